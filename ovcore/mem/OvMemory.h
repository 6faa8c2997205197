// Pointers and allocation accounting: every block the library hands out as a
// plain pointer, the process-wide counters of pointers and handles, the
// memory mutex, queries of the system's memory state, and the names of the
// classic Macintosh memory-manager calls that have nothing to do here.
//
// Each block carries a 16-byte header whose last 4 bytes hold the requested
// size (the size word), so blocks (and objects) are 16-byte aligned. Sizes are
// 32-bit as in the original interfaces; the arithmetic is done in size_t, and
// a negative size is refused like a heap refusal, never turned into a tiny
// block.
//
// The pointer counters are exact under concurrent use on every system: the
// original changed them with interlocked operations on Windows NT and under a
// critical section on the consumer versions of Windows; that split was a
// Windows-version detail and has no counterpart here (OvMemInit has no
// section to set up). Each thread counts in a record of its own with plain
// stores; a reader stops every thread outside its change (a process-wide
// barrier) while it adds the records up, so it reads a total the counters
// had at one moment. Without the barrier (and under ThreadSanitizer) every
// change is one compare-and-swap on a shared word.
//
// Allocation debugging (core/mem/OvSlots.h) records each block
// while `DebugAllocs()` is on, inside the memory mutex.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/base/OvTypes.h"

OVCORE_API_BEGIN

// ---- Start and end ----------------------------------------------------------

/// Once (until OvMemCleanup): creates the memory mutex and starts the handle
/// manager (OrunHandleMgr::OrunHandleMgrInit). A second call without a
/// cleanup in between does nothing. When the handle manager raises
/// ("MEM_OUT_OF_MEMORY"), the start is undone and the error passed on.
void OvMemInit();
/// After OvMemInit: destroys the memory mutex and clears the once-flag. The
/// counters, the slot table and the handle manager stay as they are.
void OvMemCleanup();

// ---- Pointers ---------------------------------------------------------------

/// A block of `size` bytes (0 gives a valid pointer to no bytes). Raises
/// "MEM_OUT_OF_MEMORY" (no parameters, nothing counted) when the heap refuses
/// or the size is negative. Asks ovcore::platform::AllocShouldFail(bytes) first.
OVCORE_ALLOCATOR(1) void* OvNewPtr(int32_t size);
/// As OvNewPtr, zero-filled.
OVCORE_ALLOCATOR(1) void* OvNewPtrClear(int32_t size);
/// Asserts "maxSze > 0"; OvNewPtr(maxSize). The other two have no effect.
OVCORE_ALLOCATOR(1) void* OvNewMaxPtr(int32_t maxSize, int32_t minSize, int32_t growStep);
/// The size word of a block of this family.
int32_t OvGetPtrSize(const void* p);
/// Resizes *pp (asserts "ptr != NULL" on pp); a null *pp gets OvNewPtr(newSize).
/// Contents are kept up to the smaller size; the block may move. On a refusal
/// raises "MEM_OUT_OF_MEMORY" with *pp, the block and the counters unchanged.
void OvReallocPtr(void** pp, int32_t newSize);
/// Frees a block of this family; null is ignored.
void OvDisposePtr(void* p);
/// A new block (OvNewPtr) holding a copy of p's bytes. Raises "MEM_OUT_OF_MEMORY".
void* OvCopyPtr(const void* p);
/// Stores into *pp a zero-filled new block (OvNewPtrClear) with a copy of all
/// of *pp's bytes. The old block is not released: it stays the caller's.
void OvPtrToPtr(void** pp);

// ---- Object allocation (AObject's allocator) --------------------------------

OVCORE_ALLOCATOR(1) void* OvAllocate(int32_t size);       ///< OvNewPtr(size)
OVCORE_ALLOCATOR(1) void* OvAllocateClear(int32_t size);  ///< OvNewPtrClear(size)
/// Each asserts "p != NULL" and then does nothing more for a null pointer
/// (OvCopy then answers null and OvSize 0).
void OvDispose(void* p);
void* OvCopy(const void* p);
int32_t OvSize(const void* p);

// ---- Block utilities --------------------------------------------------------

/// Sets count bytes from dest to the low byte of value (nothing for count <= 0).
void OvSetBlock(void* dest, int32_t count, int32_t value);
void OvClearBlock(void* dest, int32_t count);
/// Reverses the byte order of each of count 32-bit words (16-bit values) in
/// place; a count of 0 or less changes nothing.
void OvInplace32bitReordering(void* words, int32_t count);
void OvInplace16bitReordering(void* halfwords, int32_t count);

// ---- The memory mutex and the handle counters --------------------------------

/// Takes and gives back the memory mutex (recursive; made by OvMemInit with
/// OvMutex_init, taken with OvMutex_spin_lock, given back with
/// OvMutex_release). Before OvMemInit (and after OvMemCleanup) they do nothing.
void OvMemLock();
void OvMemUnlock();
/// Holds the memory mutex for a scope.
class OvMemLockGuard {
public:
    OvMemLockGuard() { OvMemLock(); }
    ~OvMemLockGuard() { OvMemUnlock(); }
    OvMemLockGuard(const OvMemLockGuard&) = delete;
    OvMemLockGuard& operator=(const OvMemLockGuard&) = delete;
};

/// Adds to the handle counters of the runtime kind (count, bytes); called
/// inside the memory mutex. Raises nothing.
void OvMemCountHandles(int32_t deltaCount, int32_t deltaBytes);
/// Handle count and bytes of the runtime kind.
int32_t OvGetNumHdls();
int32_t OvGetHdlBytes();

/// Live pointer count and bytes (32-bit, as the dump prints them). Each read
/// may stop the other counting threads for a moment (see above).
int32_t OvGetNumPtrs();
int32_t OvGetPtrBytes();

// ---- System memory queries ---------------------------------------------------
// Every figure is read anew from the platform (platform/SystemMemory.h) and
// clamped to INT32_MAX (the original's figures were 32-bit).

/// The figures of OvMemPrintStats (the original's GlobalMemoryStatus and
/// GetProcessWorkingSetSize), each clamped to INT32_MAX.
struct OvMemSystemStatus {
    uint32_t memoryLoad;     ///< percent of physical memory in use
    uint32_t totalPhys;      ///< MemTotal
    uint32_t availPhys;      ///< MemAvailable (MemFree + buffers and cache on old kernels)
    uint32_t totalPageFile;  ///< commit limit (CommitLimit; physical + swap without it)
    uint32_t availPageFile;  ///< commit limit less what is committed (0 at least)
    uint32_t totalVirtual;   ///< address-space limit (RLIMIT_AS, else the user address space)
    uint32_t availVirtual;   ///< that less the process's VmSize
    bool workingSetKnown;    ///< the two below could be read
    uint32_t minWorkingSet;  ///< the process's resident set (VmRSS)
    uint32_t maxWorkingSet;  ///< RLIMIT_RSS, else the total physical memory
};
void OvMemGetSystemStatus(OvMemSystemStatus* status);

/// The available virtual address space. OvMaxBlock() = OvFreeMem().
int32_t OvFreeMem();
int32_t OvMaxBlock();
/// The available physical memory.
int32_t OvFreeMemPhysical();
/// The total virtual address space.
int32_t OvGetHeapSize();

// ---- Counters and statistics -------------------------------------------------

/// Sets the pointer counters to 0, then inside the memory mutex the handle
/// counters, and resets the slot table (OvSlotsDebugInit). Live blocks stay
/// live, so later releases can drive the counters below 0.
void OvMemClearTotals();
/// The "Memory" dump section: "\n", the four counter lines ("numPtrs",
/// "numHdls", "totalPtr", "totalHdl"), and, when DebugLocks or DebugAllocs is
/// on, "\n" and OvSlotsPrintCounts. (Registering it with the system dump
/// comes with the dump itself.)
void OvMemDumpSection(PrintfRtn printf);
/// The four counter lines alone (also printed by OvSlotsPrintState).
void OvMemPrintCounterLines(PrintfRtn printf);
/// Through dprintf: "\n...OvMemStats...", the "Memory" section and the
/// system's figures in the original's "Win32 Virtual Memory Stats" lines.
void OvMemPrintStats();

// ---- Low-memory settings (kept for callers; nothing acts on them) ------------

enum lowMemMode_t : int32_t {
    kLowMemModeNormal = 0,
    kLowMemModeLow = 1,
    kLowMemModeCritical = 2,
};
/// Raises the threshold to bytes (inside the memory mutex); never lowers it.
void RegLowMemThreshold(int32_t bytes);
int32_t GetLowMemThreshold();
/// Stores mode (inside the memory mutex) and answers the previous mode.
lowMemMode_t SwapLowMemMode(lowMemMode_t mode);
/// False.
Boolean IsMemoryBelowThresh();

// ---- Macintosh memory-manager calls that do nothing here ---------------------

using OvGrowMemProc = int32_t (*)(int32_t bytesNeeded);
void OvPurgeMem(int32_t bytes);
void OvCompactMem();
void OvMemSetMoreMasterIncr(int32_t count);
void OvMemSetPayload(int32_t bytes);
void OvMemMoreMasters(int32_t count);
void OvMemSetGrowMemProc(OvGrowMemProc proc);
void OvMemSLDisable();
void OvMemSLEnable();
/// False.
Boolean OvMemReset();
/// False.
Boolean IsPayloadDropped();

OVCORE_API_END
