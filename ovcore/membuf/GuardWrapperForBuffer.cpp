/*
 * Lets a guarded buffer live in memory the caller owns, by answering the base class's requests for
 * a block with that one region. ResizeGuardedBuffer reaches AllocateBufferBytes, which hands out
 * the region and marks it in use; ReleaseGuardedBuffer reaches DeallocateBufferBytes, which clears
 * the mark. The caller must take the region back before destruction, or the destructor raises.
 */
#include "ovcore/membuf/GuardWrapperForBuffer.h"

#include "ovcore/membuf/internal/MembufErrors.h"
#include "ovcore/runtime/XError.h"

namespace od = ovcore::detail;

namespace {
constexpr const char* kWrapperClass = "GuardWrapperForBuffer";
}  // namespace

GuardWrapperForBuffer::GuardWrapperForBuffer(void* bufferToWrap, uint32_t bufferLenInBytes) {
    if (!bufferToWrap) od::RaisePtrIsNull(kWrapperClass, kWrapperClass, "bufferToWrap");
    if (bufferLenInBytes == 0)
        od::RaiseInvalidValue(kWrapperClass, kWrapperClass, "bufferLenInBytes",
                              static_cast<int32_t>(bufferLenInBytes));
    iWrapped = bufferToWrap;
    iWrappedLength = bufferLenInBytes;
}

// NOLINTNEXTLINE(bugprone-exception-escape): noexcept(false), raises by design
GuardWrapperForBuffer::~GuardWrapperForBuffer() noexcept(false) {
    if (!iWrapped) return;
    void* region = iWrapped;
    // Released while this class's own deallocation is still the one called:
    // it only marks the region free. The base then finds nothing to free.
    (void)ReleaseGuardedBuffer();
    od::RaiseFromDestructor(XError("CORE_UNABLE_TO_DO", "str className", kWrapperClass, "str methodName",
                                   "~GuardWrapperForBuffer", "str preventedAction",
                                   "wrapped buffer still in use", "long unableValue", od::PointerWord(region),
                                   0));
}

// The release comes first because it ends in DeallocateBufferBytes, which compares the block with
// iWrapped. A second call finds nothing held and answers null.
void* GuardWrapperForBuffer::RemoveWrappedBufferForDeletion() {
    ReleaseGuardedBuffer();
    void* region = iWrapped;
    iWrapped = nullptr;
    iWrappedLength = 0;
    // Stays set with no region left, so a later ResizeGuardedBuffer raises instead of building on
    // null.
    iInUse = true;
    return region;
}

void* GuardWrapperForBuffer::AllocateBufferBytes(uint32_t count) {
    if (iInUse)
        od::RaiseUnableToDo(kWrapperClass, "AllocateBufferBytes", "buffer already allocated",
                            od::PointerWord(iWrapped));
    // count covers bands and extra bytes too: a buffer of 100 with bands of 16 and 8 extra bytes
    // needs 140, so a region of 128 raises.
    if (count > iWrappedLength)
        +XError("CORE_INTEGER_TOO_BIG", "str className", kWrapperClass, "str methodName",
                "AllocateBufferBytes", "str intName", "numOfBytesToAllocate", "long intVal",
                static_cast<int32_t>(count), "long maxIntVal", static_cast<int32_t>(iWrappedLength), 0);
    iInUse = true;
    return iWrapped;
}

void GuardWrapperForBuffer::DeallocateBufferBytes(void* block) {
    od::CheckDeallocating(kWrapperClass, block, iWrapped);
    iInUse = false;
}
