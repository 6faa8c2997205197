// Replaceable allocators for error stacks: the global heap, or a pool of
// fixed blocks for raising where the heap must not be touched.
//
// Threads: HeapAllocator from any thread; a PoolAllocator takes no lock and
// serves one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// Where error stacks get their memory (ErrorStackObj::SetAllocator).
class CustomAllocator {
public:
    /// No state.
    constexpr CustomAllocator() = default;
    virtual ~CustomAllocator() = default;
    /// A block of at least `size` bytes, or null.
    virtual void* alloc(size_t size) = 0;
    /// Takes back a block alloc answered (null: nothing).
    virtual void dispose(void* block) = 0;
};

/// The global heap (operator new / operator delete).
class HeapAllocator : public CustomAllocator {
public:
    /// No state; usable from static constructors.
    constexpr HeapAllocator() = default;
    /// operator new (nothrow): null when the heap refuses. Raises nothing.
    void* alloc(size_t size) override;
    /// operator delete.
    void dispose(void* block) override;
};

/// One array of `count` blocks, handed out last-in first-out. Takes no lock:
/// one pool serves one thread at a time.
class PoolAllocator : public CustomAllocator {
public:
    /// Blocks shorter than a pointer count as a pointer (free blocks are chained through their first word).
    /// Sizes are rounded up to 16. Raises std::bad_alloc when the array
    /// cannot be had, or the rounded size passes 32 bits (above 0xFFFFFFF0).
    PoolAllocator(uint32_t count, uint32_t blockSize);
    /// Frees the array: every block handed out is gone with it.
    ~PoolAllocator() override;
    // A copy would share (and free twice) the one array.
    PoolAllocator(const PoolAllocator&) = delete;
    PoolAllocator& operator=(const PoolAllocator&) = delete;
    /// The head of the free list; null when the pool is exhausted or `size`
    /// exceeds BlockSize(). Raises nothing; writes the block's first word.
    void* alloc(size_t size) override;
    /// Pushes a non-null block back onto the head.
    void dispose(void* block) override;
    /// The rounded block size.
    uint32_t BlockSize() const { return blockSize; }

private:
    uint32_t blockSize;
    void* freeList = nullptr;
    unsigned char* pool = nullptr;
};

OVCORE_API_END
