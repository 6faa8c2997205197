// A guarded buffer laid into a region the caller owns: the bands and the
// buffer live in the region, which the wrapper never frees or deletes.
#pragma once

#include "ovcore/base/Export.h"
#include "ovcore/membuf/GuardedBuffer.h"

OVCORE_API_BEGIN

class GuardWrapperForBuffer : public GuardedBuffer {
public:
    /// Wraps the region; the caller then lays the buffer into it with
    /// ResizeGuardedBuffer. Raises "CORE_PTR_IS_NULL" ("bufferToWrap") and
    /// "CORE_INVALID_VALUE" ("bufferLenInBytes") for a null or empty region.
    GuardWrapperForBuffer(void* bufferToWrap, uint32_t bufferLenInBytes);
    /// A region still held (not taken back with RemoveWrappedBufferForDeletion)
    /// is released without being freed, then "CORE_UNABLE_TO_DO" ("wrapped
    /// buffer still in use") is raised, or logged while another error
    /// unwinds.
    // NOLINTNEXTLINE(bugprone-exception-escape): noexcept(false), raises by design
    ~GuardWrapperForBuffer() noexcept(false) override;

    /// Releases the guarded buffer, forgets the region and answers it, for
    /// the caller to free.
    void* RemoveWrappedBufferForDeletion();
    void* GetWrappedBufferBase() const { return iWrapped; }

protected:
    /// The region. Raises "CORE_UNABLE_TO_DO" while in use and
    /// "CORE_INTEGER_TOO_BIG" when count exceeds the region.
    void* AllocateBufferBytes(uint32_t count) override;
    /// Marks the region free. Raises "CORE_UNABLE_TO_DO" for another block.
    void DeallocateBufferBytes(void* block) override;

private:
    void* iWrapped = nullptr;
    uint32_t iWrappedLength = 0;
    bool iInUse = false;
};

OVCORE_API_END
