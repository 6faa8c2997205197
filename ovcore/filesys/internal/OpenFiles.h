// What the file locator asks of the open-file lists beyond the public
// routines of DiskRtns.h.
#pragma once

#include <cstdint>

namespace ovcore::detail {

/// True when a record in the open-file lists holds the file that the host
/// knows by (device, fileIndex), whatever name it was opened by. Raises
/// nothing; writes nothing.
bool IsHeldInOpenFileList(uint64_t device, uint64_t fileIndex);

/// The bytes that this thread's most recent `OVWriteFile` took, also of one
/// that raised. Unlike `OVGetLastWriteCount`, which any thread's write
/// changes, it stays true for a caller that retries what a failed write left.
/// Raises nothing; writes nothing.
uint32_t ThreadLastWriteCount();

}  // namespace ovcore::detail
