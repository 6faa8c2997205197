// A guarded buffer in page-lockable physical memory: the block comes from a
// PhysicalMemoryAllocator that the buffer owns.
#pragma once

#include "ovcore/base/Export.h"
#include "ovcore/membuf/GuardedBuffer.h"

OVCORE_API_BEGIN

class PhysicalMemoryAllocator;

class GuardedPhysicalMemoryBuffer : public GuardedBuffer {
public:
    /// Makes the allocator (no clearing) and no block; the buffer is then
    /// made with ResizeGuardedBuffer. Raises "MEM_OUT_OF_MEMORY" when the
    /// allocator cannot be made, and what its constructor raises.
    GuardedPhysicalMemoryBuffer();
    /// Makes the allocator (no clearing); then the buffer as
    /// ResizeGuardedBuffer does. Raises as it and the allocator do.
    GuardedPhysicalMemoryBuffer(int32_t bufferLen, unsigned char alwaysCheckGuardbands,
                                unsigned char fillBuffer, int32_t guardbandSize, int32_t extraBytes);
    /// Releases the block and deletes the allocator; damaged bands raise
    /// "CORE_CONSISTENCY_CHECK_FAILURE" ("GuardedPhysicalMemoryBuffer",
    /// "~GuardedPhysicalMemoryBuffer", -1), logged while another error
    /// unwinds.
    // NOLINTNEXTLINE(bugprone-exception-escape): noexcept(false), raises by design
    ~GuardedPhysicalMemoryBuffer() noexcept(false) override;

    /// The allocator's Lock(flag) / Unlock().
    unsigned char Lock(unsigned char flag);
    unsigned char Unlock();

protected:
    /// Raises "CORE_UNABLE_TO_DO" ("buffer already allocated") while a block
    /// is held; otherwise the allocator's Allocate(count).
    void* AllocateBufferBytes(uint32_t count) override;
    /// Raises "CORE_UNABLE_TO_DO" for another block than the one held.
    void DeallocateBufferBytes(void* block) override;

private:
    PhysicalMemoryAllocator* iAllocator = nullptr;
    void* iBlock = nullptr;
};

OVCORE_API_END
