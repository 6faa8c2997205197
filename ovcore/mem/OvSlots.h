// Allocation-slot debugging: while `DebugAllocs()` is on, every pointer of
// OvNewPtr's family and every handle of the runtime kind is recorded in a slot
// with its address, size, a serial number and up to five return addresses of
// the stack that made it; the record is dropped when the block is released.
// The live records can be printed at any time to find leaks.
//
// The table (32,768 slots) is made on first use with OvNewPtr, so it counts
// as one pointer, and lives as long as the process. All changes to the table
// and its counters happen inside the memory mutex (OvMemLock), which the
// memory layer holds when it calls OvSlotAdd and OvSlotRemove; the routines
// here take it too (it is recursive), so a direct call is safe as well.
//
// Return addresses are pointer-sized here. They come from the stack services
// below: by default the platform's stack capture and code symbols
// (platform/StackTrace.h), with demangled names; the stack walker can be
// put in their place.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/base/OvTypes.h"

OVCORE_API_BEGIN

/// Number of slots in the table.
constexpr int32_t kOvSlotCount = 32768;
/// Return addresses kept per record.
constexpr int32_t kOvSlotFrames = 5;

/// The two switches (both off at load).
Boolean DebugAllocs();
Boolean DebugLocks();

/// Off -> resets the table and prints "Alloc debugging gear is now on.\n";
/// on -> prints "Alloc debugging gear is now off.\n". Then flips DebugAllocs
/// and sets the serial counter to 0. Prints through dprintf.
void OvAllocDebugToggle();
/// Flips DebugLocks; now on -> resets the table and prints
/// "OvHLock debugging gear is now on.\n"; now off -> prints
/// "OvHLock debugging gear is now off.\n". Prints through dprintf.
void OvHLockDebugToggle();

/// Makes the table when it does not exist (OvNewPtr), puts every slot on the
/// free chain in table order, empties the used list, sets the six counters to
/// 0 and starts the stack sampler (nothing when it already runs).
void OvSlotsDebugInit();
/// Records a block (framesToSkip: further frames of the caller to pass over).
/// A full table is reset first (with the runtime's slot-table-full notice);
/// an address already recorded only counts a repeat.
void OvSlotAdd(void* address, int32_t size, int16_t framesToSkip);
/// Drops the record of address; without one counts a not-found release (and
/// prints the caller's stack when DebugLocks is on and DebugAllocs off).
void OvSlotRemove(void* address);
/// Counts a block that goes unrecorded on purpose.
void OvSlotDont();

/// "slots:        %05ld (hiWater=%05ld)\n", "slotNotFounds:%05ld\n",
/// "slotDonts:    %05ld\n", "slotRepeats:  %05ld\n".
void OvSlotsPrintCounts(PrintfRtn printf);
/// "\n", the memory layer's four counter lines, the slot counts, then one line
/// per live record, newest first. The records are copied inside the memory
/// mutex and printed after it, so printf may wait for a thread that allocates.
void OvSlotsPrintState(PrintfRtn printf);
/// OvSlotsPrintState(dprintf).
void OvSlotsPrintStats();

/// The counters (for tests and the dump).
struct OvSlotCounters {
    int32_t serial;
    int32_t inUse;
    int32_t hiWater;
    int32_t notFounds;
    int32_t donts;
    int32_t repeats;
};
OvSlotCounters OvSlotsGetCounters();
/// True once the table has been made.
bool OvSlotsTableExists();
/// The live record of address: its size, serial number and return addresses
/// (frames receives kOvSlotFrames values, 0 past those delivered). False
/// when there is none.
bool OvSlotFind(const void* address, int32_t* size, int32_t* serial, void** frames);

/// Shortens a symbol name to the printed width: a name of up to 22 characters
/// stays as it is. A longer one: when the text from its first ':' to the end
/// (colon included) has at most 22 characters, the cut point is 22 less that
/// length but at least 9, and when it lies before the colon the text after
/// the colon follows the head up to the cut point directly (the colon goes);
/// the result is then cut to 21 characters. `out` holds at least 23 bytes.
void OvSlotShortenSymbolName(const char* name, char* out);

/// The stack services the slots use (the stack walker's sampler functions).
struct OvSlotStackServices {
    /// Starts the sampler (nothing when it runs).
    void (*startSampler)();
    /// Stores up to max return addresses of the calling thread, the caller of
    /// OvSlotAdd first, after passing over `skip` more frames; answers the count.
    int32_t (*getCallerStack)(void** out, int32_t max, int32_t skip);
    /// "name+DISP" for a code address, or null when it has no symbol.
    const char* (*getSymbolName)(void* address);
    /// Prints the calling thread's stack with printf.
    void (*printStack)(PrintfRtn printf);
};
/// Installs services (null fields keep the defaults); answers the previous set.
OvSlotStackServices OvSlotsSetStackServices(const OvSlotStackServices& services);
/// The defaults: the platform's stack capture and code symbols.
OvSlotStackServices OvSlotsDefaultStackServices();

OVCORE_API_END
