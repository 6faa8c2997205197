// The small-block heap offered to the host: requests of up to 4,092 bytes are
// cut from 128-kilobyte master blocks and recycled through 1,024 free lists,
// one per size class of four bytes; larger requests, up to 65,535 bytes, are
// plain pointers of OvNewPtr's family. Empty master blocks are swept and
// reused, and AltReturnMemToMac hands fresh ones back to the pointer layer.
//
// Every block starts with a 32-bit header (high half: master-block table
// index, or 0xFFFF for a large block; low half: the size asked for), and the
// caller's pointer lies just behind it. The size arithmetic is the 32-bit
// heap's: gross size = size + 4 rounded up to 4, at least 12, so blocks are
// only 4-byte aligned. A free block links its list through two 32-bit
// references (master-block index and offset), not pointers, so the 12-byte
// minimum still holds with 64-bit addresses.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/base/OvTypes.h"

OVCORE_API_BEGIN

/// Starts the heap once: its mutex, the size-class table and the master-block
/// table (two zero-filled pointers). Raises "MEM_OUT_OF_MEMORY" when a table
/// cannot be made (the heap then stays unstarted and a later call retries).
void AltMemInit();

/// A block of at least size bytes (contents undefined), or null for a negative
/// size. Fails the assertion "sz < MAX_BLK_SIZE" for 65,536 or more (null when
/// the process goes on). Raises "MEM_OUT_OF_MEMORY" with no counter changed
/// when the pointer layer refuses or the allocation-fault hook says so.
OVCORE_ALLOCATOR(1) void* AltMalloc(int32_t size);
/// AltMalloc, then size bytes set to 0. Raises as AltMalloc.
OVCORE_ALLOCATOR(1) void* AltMallocClear(int32_t size);
/// Gives back a block of this heap; null does nothing. Raises nothing; a
/// small block's two words behind its header become its list links, a large
/// block goes back to the pointer layer.
void AltFree(void* p);
/// A new block of AltGetBlockSize(p) bytes holding p's bytes. Raises as AltMalloc.
void* AltCopy(const void* p);
/// The size asked for when p was allocated (its header's low 16 bits). Raises nothing.
int32_t AltGetBlockSize(const void* p);
/// True when p lies inside a master block of the table (large blocks never
/// do). Raises nothing.
bool AltIsInAltRange(const void* p);

/// The three counters (raise nothing): free bytes of the master blocks, total
/// bytes (master blocks and large blocks), blocks handed out and not given back.
int32_t AltGetFreeBytes();
int32_t AltGetTotalBytes();
int32_t AltGetNumBlocks();

/// Sweeps every master block with no block in use that is neither current
/// nor fresh. Raises nothing.
void AltFreshen();
/// Hands fresh master blocks back to the pointer layer until at least bytes
/// bytes went back; answers the bytes handed back (a multiple of 131,072).
/// Raises nothing.
int32_t AltReturnMemToMac(int32_t bytes);

/// The usage report, every line through printf and starting with the byte
/// 0xC5. options (may be null): "f" lists every class with blocks, otherwise
/// "b" only classes with more than 999 blocks (default: more than 99); "m"
/// adds the master blocks. Raises only what printf raises.
void AltPrintStats(PrintfRtn printf, const char* options);

/// The host's debug level: stored sign-extended, answered as its low 16 bits.
/// Raise nothing.
void AltSetDebugLevel(int16_t level);
int16_t AltGetDebugLevel();
/// Keeps the freed-object trap's virtual-table value (all ones until set).
/// Raise nothing.
void AltSetBogusVtableValue(void* value);
void* AltGetBogusVtableValue();

/// The counts of one size class, and of one master-block table entry, as the
/// report prints them (for tests and diagnostics; raise nothing). A class
/// outside 0..1,023 answers zeros; an entry that is null or outside the
/// table answers present = false.
struct AltClassStats {
    int32_t dataSize;
    int32_t numUsed;
    int32_t numFree;
};
AltClassStats AltGetClassStats(int32_t sizeClass);
struct AltMblkStats {
    bool present;
    bool current;
    int32_t numUsed;
    int32_t numCarved;
    int32_t bytesAvail;
    const void* start;
};
AltMblkStats AltGetMblkStats(int32_t index);
/// Table entries in use (one past the highest entry ever filled) and the
/// count of master blocks fallen empty less those handed back.
int32_t AltGetMblkSlotsUsed();
int32_t AltGetNumDeadMblks();

OVCORE_API_END
