// The physical-memory allocator of this system (see PhysicalMemoryAllocator.h).
//
// Process-wide books, under one lock: the page size; the lockable pages,
// (total physical memory - 8,192,000 bytes) x 0.6 / page size, set by the
// first allocator (0 when memory is smaller); the lock limit in pages, the
// working-set minimum / page size - 40 after every working-set change (30 at
// load); the pages locked by all allocators; the working set as the first
// allocator found it.
#pragma once

#include "ovcore/base/Export.h"
#include "ovcore/membuf/PhysicalMemoryAllocator.h"

OVCORE_API_BEGIN

class PhysicalMemoryAllocatorWin32 : public PhysicalMemoryAllocator {
public:
    /// Sets up the process-wide books with the first allocator. Raises
    /// through SysNTerrorRaise when the working set cannot be read.
    explicit PhysicalMemoryAllocatorWin32(unsigned char allocateClear);
    /// Deallocates a block still held and returns the working set; a failure
    /// there goes to the fatal routine ("PhysicalMemoryAllocatorWin32 unable
    /// to free allocation in destructor").
    ~PhysicalMemoryAllocatorWin32() noexcept(false) override;

    /// min(available address space - reserve, lockable bytes, physical
    /// memory x 0.6, half the available commit - 327,680), in whole pages.
    /// The lockable bytes are never more than the working set can still grow
    /// by (platform/LockedMemory.h: within the lock limit), so a block of
    /// this size can be locked. Traces each bound that applies. Raises
    /// nothing.
    uint32_t MemAvail() override;
    /// Raises "CORE_INVALID_VALUE" (numBytes 0), "APMA_ILLEGAL_ALLOCATOR_REUSE"
    /// (a block is held), "CORE_MEM_ALLOC_FAILED" (memAllocID 1: more than
    /// MemAvail; 2: the system refused); nothing is held after a failure. The
    /// block is zero-filled.
    void* Allocate(uint32_t numBytes, uint32_t* allocatedSizeOut) override;
    /// Unlocks and unmaps the block, returns the working set. Raises through
    /// SysNTerrorRaise when the system refuses, and
    /// "CORE_CONSISTENCY_CHECK_FAILURE" ("PhysicalMemoryAllocatorWin32",
    /// "Deallocate", -1) after printing "MEMORY LEAK" when the available
    /// address space fell across the call by more than Allocate saw it fall;
    /// the block is given back either way.
    void Deallocate() override;
    /// False without a block, when the working set could not be raised for
    /// it, or when the locked pages would pass the lock limit; the system's
    /// lock decides the rest. True when locked.
    unsigned char Lock(unsigned char flag) override;
    /// Raises through SysNTerrorRaise when the system refuses.
    unsigned char Unlock() override;

private:
    bool ModifyProcessPageLocksToAccomodateAllocation(uint32_t pages);
    bool ReturnProcessPageLocksToPriorState();
    void ReleaseAfterFailure();
    // Inside the books' section: maps and sizes the block; answers 0, or the
    // memAllocID of the failure (nothing held), which Allocate raises after
    // leaving the section.
    int32_t MapBlock(uint32_t pages, uint32_t* allocatedSizeOut);
    // Inside the books' section: Unlock without the raise; false when the
    // system refused (the block stays locked).
    bool UnlockHeld();

    uint32_t iPages = 0;
    uint64_t iMinimumRaise = 0;
    uint64_t iMaximumRaise = 0;
    uint64_t iConsumed = 0;  // the fall of the available address space across Allocate
};

OVCORE_API_END
