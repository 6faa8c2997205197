/*
 * Hands out heap blocks that carry their own size, and keeps totals of what is live. The
 * allocating calls meet in NewPtr, which stores the size and raises the totals. OvDisposePtr reads
 * that size back to lower them by the same amount, so it needs exactly a pointer that NewPtr
 * answered. Handle totals are only stored here: callers report each change.
 */
#include "core/mem/OvMemory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/error/Fatal.h"
#include "core/error/XError.h"
#include "platform/AllocFault.h"

namespace {
// A block is a 16-byte header (the size word in its last 4 bytes) and the
// caller's bytes; the caller's pointer keeps the heap block's 16-byte alignment.
constexpr size_t kHeader = 16;

std::atomic<int32_t> gPtrCount{0};
std::atomic<int32_t> gPtrBytes{0};

unsigned char* HeapBlock(const void* p) { return static_cast<unsigned char*>(const_cast<void*>(p)) - kHeader; }

void* NewPtr(int32_t size, bool clear) {
    // Added to the header, a size of -8 would wrap to an 8-byte request that the heap could grant,
    // so negatives are turned away first.
    if (size < 0) +XError("MEM_OUT_OF_MEMORY", 0);
    void* block = platform::AllocShouldFail()
                      ? nullptr
                      : clear ? std::calloc(1, kHeader + size_t(size)) : std::malloc(kHeader + size_t(size));
    if (!block) +XError("MEM_OUT_OF_MEMORY", 0);
    unsigned char* p = static_cast<unsigned char*>(block) + kHeader;
    // A size of 100 asks the heap for 116 bytes, puts p at offset 16 and the size word at offsets
    // 12 to 15.
    std::memcpy(p - 4, &size, 4);
    gPtrBytes.fetch_add(size, std::memory_order_relaxed);
    gPtrCount.fetch_add(1, std::memory_order_relaxed);
    return p;
}
}  // namespace

void* OvNewPtr(int32_t size) { return NewPtr(size, false); }
void* OvNewPtrClear(int32_t size) { return NewPtr(size, true); }

int32_t OvGetPtrSize(const void* p) {
    int32_t size;
    std::memcpy(&size, static_cast<const unsigned char*>(p) - 4, 4);
    return size;
}

void OvDisposePtr(void* p) {
    if (!p) return;
    // Read before the free, because the size lives in the block being freed.
    const int32_t size = OvGetPtrSize(p);
    std::free(HeapBlock(p));
    gPtrBytes.fetch_sub(size, std::memory_order_relaxed);
    gPtrCount.fetch_sub(1, std::memory_order_relaxed);
}

void* OvCopyPtr(const void* p) {
    const int32_t size = OvGetPtrSize(p);
    void* copy = OvNewPtr(size);
    std::memcpy(copy, p, size_t(size));
    return copy;
}

void* OvAllocate(int32_t size) { return OvNewPtr(size); }
void* OvAllocateClear(int32_t size) { return OvNewPtrClear(size); }

void OvDispose(void* p) {
    if (OV_CHECK(p != NULL)) OvDisposePtr(p);
}
// When the check answers false, nothing is read through null: this answers null and OvSize 0.
void* OvCopy(const void* p) { return OV_CHECK(p != NULL) ? OvCopyPtr(p) : nullptr; }
int32_t OvSize(const void* p) { return OV_CHECK(p != NULL) ? OvGetPtrSize(p) : 0; }

int32_t OvGetNumPtrs() { return gPtrCount.load(std::memory_order_relaxed); }
int32_t OvGetPtrBytes() { return gPtrBytes.load(std::memory_order_relaxed); }

// Until the memory layer's start-up is complete, these keep the counters only.
namespace {
std::atomic<int32_t> gHdlCount{0};
std::atomic<int32_t> gHdlBytes{0};
}  // namespace

void OvMemLock() {}
void OvMemUnlock() {}
// Negative deltas take away: (-1, -64) removes one handle of 64 bytes.
void OvMemCountHandles(int32_t deltaCount, int32_t deltaBytes) {
    gHdlCount.fetch_add(deltaCount, std::memory_order_relaxed);
    gHdlBytes.fetch_add(deltaBytes, std::memory_order_relaxed);
}
int32_t OvGetNumHdls() { return gHdlCount.load(std::memory_order_relaxed); }
int32_t OvGetHdlBytes() { return gHdlBytes.load(std::memory_order_relaxed); }
