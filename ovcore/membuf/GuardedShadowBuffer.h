// A guarded copy of one of the caller's buffers: the caller's bytes are
// copied in, worked on inside the guard bands, and written back to the very
// buffer they came from, never elsewhere.
#pragma once

#include "ovcore/base/Export.h"
#include "ovcore/membuf/GuardedBuffer.h"

OVCORE_API_BEGIN

class GuardedShadowBuffer : public GuardedBuffer {
public:
    /// A guarded buffer of bufferLen bytes (the largest buffer it can
    /// shadow), no extra bytes; nothing shadowed. Raises as GuardedBuffer.
    GuardedShadowBuffer(int32_t bufferLen, unsigned char alwaysCheckGuardbands, unsigned char fillBuffer,
                        int32_t guardbandSize);
    /// A buffer still shadowed raises "CORE_CONSISTENCY_CHECK_FAILURE"
    /// ("GuardedShadowBuffer", "~GuardedShadowBuffer", idNum the address's
    /// low 32 bits), logged while another error unwinds.
    // NOLINTNEXTLINE(bugprone-exception-escape): noexcept(false), raises by design
    ~GuardedShadowBuffer() noexcept(false) override;

    /// Copies size bytes of inSourceBuffer into the guarded buffer, whose
    /// effective size becomes size. Raises "CORE_PTR_IS_NULL"
    /// ("inSourceBuffer"), "CORE_CONSISTENCY_CHECK_FAILURE" (10: already
    /// shadowing), and SetEffectiveBufferSize's range error, in that order.
    void SetShadowedBuffer(void* inSourceBuffer, int32_t size);
    /// Writes the guarded copy back into inDestBuffer and forgets it. Raises
    /// "CORE_PTR_IS_NULL" ("inDestBuffer"), "CORE_INTEGER_OUT_OF_RANGE"
    /// ("inSourceBufferSize": size is not the effective size),
    /// "CORE_PTR_IS_NULL" ("iShadowedBufferPtr": nothing shadowed) and
    /// "CORE_CONSISTENCY_CHECK_FAILURE" (111: another buffer), in that order,
    /// keeping the shadow.
    void CopyShadowToDest(void* inDestBuffer, int32_t size);
    /// Forgets the shadowed buffer without copying.
    void ForgetShadowedBuffer() { iShadowedBufferPtr = nullptr; }
    void DumpStateToConsole() override;
    /// The self-test through dprintf; true when every check passed.
    static bool Test(int32_t size);

private:
    void* iShadowedBufferPtr = nullptr;
};

OVCORE_API_END
