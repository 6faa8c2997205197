#include "ovcore/runtime/CustomAllocator.h"

#include <algorithm>
#include <cstdint>
#include <new>

void* HeapAllocator::alloc(size_t size) { return ::operator new(size, std::nothrow); }
void HeapAllocator::dispose(void* block) { ::operator delete(block); }

namespace {
// Rounded up to 16 so that every block keeps the alignment of the first;
// summed wide, and refused when the rounded size passes 32 bits (it would
// wrap to 0 and every block would be the same one).
uint32_t RoundedBlockSize(uint32_t size) {
    const uint64_t rounded = (uint64_t{std::max<uint32_t>(size, sizeof(void*))} + 15u) & ~uint64_t{15};
    if (rounded > UINT32_MAX) throw std::bad_alloc();
    return static_cast<uint32_t>(rounded);
}
}  // namespace

PoolAllocator::PoolAllocator(uint32_t count, uint32_t size) : blockSize(RoundedBlockSize(size)) {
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
