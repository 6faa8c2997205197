// Physical memory: an allocator hands out one block of whole pages at a time
// that can be locked into physical memory, for buffers that must not be paged
// out. The one implementation, PhysicalMemoryAllocatorWin32, maps the block,
// raises the process's working set by its size so that it may be locked
// (platform/LockedMemory.h: within the process's lock limit), locks it on
// request, and keeps process-wide books of the pages all allocators have
// locked. MemAvail estimates the largest block worth asking for.
//
// Figures are unsigned 32-bit, as the system reported them to a 32-bit
// process: each is clamped to 0xFFFFFFFF, and a difference that would fall
// below zero is 0. An allocator is used by one thread at a time; all of them
// share one lock for the process-wide books.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

class PhysicalMemoryAllocator {
public:
    virtual ~PhysicalMemoryAllocator() noexcept(false);
    PhysicalMemoryAllocator(const PhysicalMemoryAllocator&) = delete;
    PhysicalMemoryAllocator& operator=(const PhysicalMemoryAllocator&) = delete;

    /// A new PhysicalMemoryAllocatorWin32, owned by the caller; null when
    /// memory runs out. Raises what its constructor raises.
    static PhysicalMemoryAllocator* InstantiatePlatformSpecificAllocator(unsigned char allocateClear);

    /// Bytes MemAvail keeps back.
    virtual void SetNumBytesToReserve(uint32_t bytes) { iBytesToReserve = bytes; }
    uint32_t GetNumBytesToReserve() const { return iBytesToReserve; }
    /// The largest block worth asking for, a whole number of pages.
    virtual uint32_t MemAvail() = 0;
    /// Maps a block of numBytes rounded up to whole pages and answers it;
    /// stores its size through allocatedSizeOut when given.
    virtual void* Allocate(uint32_t numBytes, uint32_t* allocatedSizeOut) = 0;
    /// Gives the block back (nothing without one).
    virtual void Deallocate() = 0;
    /// Locks the block into physical memory; answers whether it is locked.
    virtual unsigned char Lock(unsigned char flag) = 0;
    /// Unlocks the block; false without one.
    virtual unsigned char Unlock() = 0;

    unsigned char GetAllocClear() const { return iAllocateClear; }
    void SetAllocateClear(unsigned char on) { iAllocateClear = on; }
    uint32_t GetAllocatedSize() const { return iAllocatedSize; }
    unsigned char IsLocked() const { return iIsLocked; }
    unsigned char GetAllocationCanLock() const { return iAllocationCanLock; }
    void* GetBaseAddress() const { return iBaseAddress; }

    static void SetLogDebugInfoToConsole(unsigned char on);
    static unsigned char GetLogDebugInfoToConsole();

    /// The self-test through dprintf; true when nothing failed. The usage
    /// part allocates MemAvail() bytes twenty times; nothing is touched but
    /// the first `size` bytes of its last block.
    static bool Test(uint32_t size);

protected:
    explicit PhysicalMemoryAllocator(unsigned char allocateClear) : iAllocateClear(allocateClear) {}
    void SetAllocatedSize(uint32_t size) { iAllocatedSize = size; }
    void SetBaseAddress(void* base) { iBaseAddress = base; }
    void SetIsLocked(unsigned char on) { iIsLocked = on; }
    void SetAllocationCanLock(unsigned char on) { iAllocationCanLock = on; }

private:
    unsigned char iAllocateClear;
    uint32_t iBytesToReserve = 0;
    unsigned char iIsLocked = 0;
    void* iBaseAddress = nullptr;
    uint32_t iAllocatedSize = 0;
    unsigned char iAllocationCanLock = 0;
};

OVCORE_API_END
