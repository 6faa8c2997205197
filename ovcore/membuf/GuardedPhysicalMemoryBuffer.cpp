/*
 * Backs a guarded buffer with one block from a PhysicalMemoryAllocator that each object makes and
 * owns. The base class obtains and returns the block through the two overrides at the end, which
 * record the held block in iBlock, while Lock and Unlock go straight to the allocator. The block
 * has to go back before the allocator is deleted.
 */
#include "ovcore/membuf/GuardedPhysicalMemoryBuffer.h"

#include "ovcore/membuf/PhysicalMemoryAllocator.h"
#include "ovcore/membuf/internal/MembufErrors.h"
#include "ovcore/runtime/XError.h"

namespace od = ovcore::detail;

namespace {
constexpr const char* kPhysicalClass = "GuardedPhysicalMemoryBuffer";

PhysicalMemoryAllocator* NewAllocator() {
    PhysicalMemoryAllocator* allocator = PhysicalMemoryAllocator::InstantiatePlatformSpecificAllocator(false);
    // Unary plus raises the error, so the constructors never store a null allocator.
    if (!allocator) +XError("MEM_OUT_OF_MEMORY", 0);
    return allocator;
}
}  // namespace

GuardedPhysicalMemoryBuffer::GuardedPhysicalMemoryBuffer() : iAllocator(NewAllocator()) {}

GuardedPhysicalMemoryBuffer::GuardedPhysicalMemoryBuffer(int32_t bufferLen,
                                                         unsigned char alwaysCheckGuardbands,
                                                         unsigned char fillBuffer, int32_t guardbandSize,
                                                         int32_t extraBytes)
    : iAllocator(NewAllocator()) {
    // A constructor that raises gets no destructor call, so the allocator must be deleted here
    // when the resize fails.
    OvCatchGuard(
        [&] { ResizeGuardedBuffer(bufferLen, alwaysCheckGuardbands, fillBuffer, guardbandSize, extraBytes); },
        [&] { delete iAllocator; });
}

// NOLINTNEXTLINE(bugprone-exception-escape): noexcept(false), raises by design
GuardedPhysicalMemoryBuffer::~GuardedPhysicalMemoryBuffer() noexcept(false) {
    // Released here, where the calls reach this class's own deallocation.
    const bool intact = ReleaseGuardedBuffer();
    delete iAllocator;
    iAllocator = nullptr;
    // Raised last, so damaged bands do not leak the allocator.
    if (!intact)
        od::RaiseFromDestructor(od::ConsistencyError(kPhysicalClass, "~GuardedPhysicalMemoryBuffer", -1));
}

unsigned char GuardedPhysicalMemoryBuffer::Lock(unsigned char flag) { return iAllocator->Lock(flag); }

unsigned char GuardedPhysicalMemoryBuffer::Unlock() { return iAllocator->Unlock(); }

void* GuardedPhysicalMemoryBuffer::AllocateBufferBytes(uint32_t count) {
    if (iBlock)
        od::RaiseUnableToDo(kPhysicalClass, "AllocateBufferBytes", "buffer already allocated",
                            od::PointerWord(iBlock));
    iBlock = iAllocator->Allocate(count, nullptr);
    return iBlock;
}

void GuardedPhysicalMemoryBuffer::DeallocateBufferBytes(void* block) {
    od::CheckDeallocating(kPhysicalClass, block, iBlock);
    // Cleared before the allocator is called, so an error from Deallocate leaves no stale block
    // recorded here.
    iBlock = nullptr;
    iAllocator->Deallocate();
}
