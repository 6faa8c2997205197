#include "ovcore/membuf/GuardedShadowBuffer.h"

#include <cstring>

#include "ovcore/membuf/internal/MembufErrors.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"

namespace od = ovcore::detail;

namespace {
constexpr const char* kClass = "GuardedShadowBuffer";
}  // namespace

GuardedShadowBuffer::GuardedShadowBuffer(int32_t bufferLen, unsigned char alwaysCheckGuardbands,
                                         unsigned char fillBuffer, int32_t guardbandSize)
    : GuardedBuffer(bufferLen, alwaysCheckGuardbands, fillBuffer, guardbandSize, 0) {}

GuardedShadowBuffer::~GuardedShadowBuffer() noexcept(false) {
    if (iShadowedBufferPtr)
        od::RaiseFromDestructor(
            od::ConsistencyError(kClass, "~GuardedShadowBuffer", od::PointerWord(iShadowedBufferPtr)));
}

void GuardedShadowBuffer::SetShadowedBuffer(void* inSourceBuffer, int32_t size) {
    if (!inSourceBuffer) od::RaisePtrIsNull(kClass, "SetShadowedBuffer", "inSourceBuffer");
    if (iShadowedBufferPtr) od::RaiseConsistency(kClass, "SetShadowedBuffer", 10);
    SetEffectiveBufferSize(size);
    iShadowedBufferPtr = inSourceBuffer;
    std::memcpy(GetGuardbandedBuffer(), inSourceBuffer, static_cast<size_t>(size));
}

void GuardedShadowBuffer::CopyShadowToDest(void* inDestBuffer, int32_t size) {
    if (!inDestBuffer) od::RaisePtrIsNull(kClass, "CopyShadowToDest", "inDestBuffer");
    const int32_t effective = GetGuardbandedBufferSize();
    if (size != effective)
        od::RaiseOutOfRange(kClass, "CopyShadowToDest", "inSourceBufferSize", size, effective, effective);
    if (!iShadowedBufferPtr) od::RaisePtrIsNull(kClass, "CopyShadowToDest", "iShadowedBufferPtr");
    if (inDestBuffer != iShadowedBufferPtr) od::RaiseConsistency(kClass, "CopyShadowToDest", 111);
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
