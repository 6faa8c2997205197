// Our stand-in for the Mac-style toolbox runtime that the library calls for
// resources, fixed-point arithmetic, byte order of class ids and a few
// notices. On this platform no such runtime exists, so this layer gives each
// call the result its callers rely on and nothing more. It calls only the
// standard library and POSIX.
//
// Families: this header (notices and four-character codes), the resource
// store (ToolboxResources.h) and the 16.16 arithmetic (ToolboxFixed.h).
// Including this header brings all of them.
#pragma once

#include <cstdint>

#include "ovcore/platform/toolbox/ToolboxFixed.h"
#include "ovcore/platform/toolbox/ToolboxHandles.h"
#include "ovcore/platform/toolbox/ToolboxResources.h"

namespace ovcore::platform::toolbox {

/// Process-detach notice: the library tells the runtime it is going away.
/// There is nothing to tear down here; the call is only counted.
void ShutdownNotice();
/// How many times ShutdownNotice has been called.
uint32_t ShutdownNoticeCount();

/// Allocation-slot-table-full notice: the memory layer's slot table ran out
/// and is about to be reset. Counted, with the value passed (5 from the
/// library); nothing else happens.
void SlotTableFullNotice(int32_t value);
/// How many times SlotTableFullNotice has been called.
uint32_t SlotTableFullNoticeCount();
/// The value of the latest SlotTableFullNotice (0 before the first).
int32_t SlotTableFullNoticeLastValue();

/// Sets the notice counters and the last value back to 0 (for tests).
void ResetNoticeCountersForTesting();

/// Class-id byte order: the four bytes at `fourBytes` hold a 32-bit code in
/// machine order; they are rewritten so that the code's most significant
/// byte (its first character) comes first, ready to print as text.
/// A null address does nothing.
void FourCharToReadingOrder(void* fourBytes);

}  // namespace ovcore::platform::toolbox
