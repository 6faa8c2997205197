#include "ovcore/runtime/CustomAllocator.h"

#include <algorithm>
#include <new>

void* HeapAllocator::alloc(size_t size) { return ::operator new(size, std::nothrow); }
void HeapAllocator::dispose(void* block) { ::operator delete(block); }

PoolAllocator::PoolAllocator(uint32_t count, uint32_t size)
    // Rounded up to 16 so that every block keeps the alignment of the first.
    : blockSize((std::max<uint32_t>(size, sizeof(void*)) + 15u) & ~15u) {
    pool = static_cast<unsigned char*>(::operator new (size_t(count) * blockSize, std::align_val_t{16}));
    // Chain in address order, the first block at the head.
    for (uint32_t i = count; i-- > 0;) {
        void* block = pool + size_t(i) * blockSize;
        *static_cast<void**>(block) = freeList;
        freeList = block;
    }
}

PoolAllocator::~PoolAllocator() { ::operator delete (pool, std::align_val_t{16}); }

void* PoolAllocator::alloc(size_t size) {
    // A larger request would run into the next block (or past the array).
    if (size > blockSize) return nullptr;
    void* block = freeList;
    if (block) freeList = *static_cast<void**>(block);
    return block;
}

void PoolAllocator::dispose(void* block) {
    if (!block) return;
    *static_cast<void**>(block) = freeList;
    freeList = block;
}
