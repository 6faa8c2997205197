/*
 * Lends the caller a guarded working copy of its own buffer. SetShadowedBuffer copies the bytes in
 * and remembers their address; CopyShadowToDest writes them back to that address alone and ends
 * the pairing. A non-null iShadowedBufferPtr means a pairing is open, and it must be closed by
 * copying back or forgetting before destruction.
 */
#include "ovcore/membuf/GuardedShadowBuffer.h"

#include <cstring>

#include "ovcore/membuf/internal/MembufErrors.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"

namespace od = ovcore::detail;

namespace {
constexpr const char* kShadowClass = "GuardedShadowBuffer";
}  // namespace

GuardedShadowBuffer::GuardedShadowBuffer(int32_t bufferLen, unsigned char alwaysCheckGuardbands,
                                         unsigned char fillBuffer, int32_t guardbandSize)
    : GuardedBuffer(bufferLen, alwaysCheckGuardbands, fillBuffer, guardbandSize, 0) {}

// NOLINTNEXTLINE(bugprone-exception-escape): noexcept(false), raises by design
GuardedShadowBuffer::~GuardedShadowBuffer() noexcept(false) {
    if (iShadowedBufferPtr)
        od::RaiseFromDestructor(
            od::ConsistencyError(kShadowClass, "~GuardedShadowBuffer", od::PointerWord(iShadowedBufferPtr)));
}

void GuardedShadowBuffer::SetShadowedBuffer(void* inSourceBuffer, int32_t size) {
    if (!inSourceBuffer) od::RaisePtrIsNull(kShadowClass, "SetShadowedBuffer", "inSourceBuffer");
    if (iShadowedBufferPtr) od::RaiseConsistency(kShadowClass, "SetShadowedBuffer", 10);
    // Checks the size before the pointer is stored, so a refused size leaves nothing shadowed and
    // never reaches memcpy.
    SetEffectiveBufferSize(size);
    iShadowedBufferPtr = inSourceBuffer;
    std::memcpy(GetGuardbandedBuffer(), inSourceBuffer, static_cast<size_t>(size));
}

void GuardedShadowBuffer::CopyShadowToDest(void* inDestBuffer, int32_t size) {
    if (!inDestBuffer) od::RaisePtrIsNull(kShadowClass, "CopyShadowToDest", "inDestBuffer");
    const int32_t effective = GetGuardbandedBufferSize();
    // The effective size serves as both bounds: after shadowing 16 bytes, only 16 is accepted.
    if (size != effective)
        od::RaiseOutOfRange(kShadowClass, "CopyShadowToDest", "inSourceBufferSize", size, effective,
                            effective);
    if (!iShadowedBufferPtr) od::RaisePtrIsNull(kShadowClass, "CopyShadowToDest", "iShadowedBufferPtr");
    if (inDestBuffer != iShadowedBufferPtr) od::RaiseConsistency(kShadowClass, "CopyShadowToDest", 111);
    // Cleared only once the checks have passed; a second copy back needs a new SetShadowedBuffer.
    iShadowedBufferPtr = nullptr;
    std::memcpy(inDestBuffer, GetGuardbandedBuffer(), static_cast<size_t>(effective));
}

void GuardedShadowBuffer::DumpStateToConsole() {
    dprintf("\n GuardedShadowBuffer - guts ");
    GuardedBuffer::DumpStateToConsole();
    dprintf("\n ---------------------------");
    dprintf("\n iShadowedBufferPtr\t\t %lX",
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(iShadowedBufferPtr)));
}
