#include "ovcore/mem/DynamicBuffer.h"

#include <cstring>
#include <limits>

#include "ovcore/mem/OvMemory.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"

namespace {
// Positive sizes go up to the next multiple of the step, 0 stays 0 and
// negative sizes go down (C remainder: it takes the sign of t). Worked in 64
// bits so that a size near the top of the range cannot wrap.
int64_t RoundToStep(int64_t trySize, int64_t step) {
    if (step == 0) return trySize;
    const int64_t t = trySize > 0 ? trySize + step - 1 : trySize - step + 1;
    return t - t % step;
}
}  // namespace

DynamicBuffer::DynamicBuffer(int32_t growSize, Boolean allocateNow) : _growSize(growSize) {
    OV_ASSERT(_growSize > 0);
    if (allocateNow) Size(growSize);
}

DynamicBuffer::~DynamicBuffer() { Free(); }

int32_t DynamicBuffer::Size(int32_t trySize) {
    const int64_t rounded = RoundToStep(trySize, _growSize);
    // A positive size past the 32-bit range is one no block can have.
    if (rounded > std::numeric_limits<int32_t>::max()) +XError("MEM_OUT_OF_MEMORY", 0);
    trySize = rounded < std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::min()
                                                            : static_cast<int32_t>(rounded);
    if (!OV_CHECK(trySize >= 0)) return _size;
    if (trySize == 0) {
        Free();
        return 0;
    }
    if (trySize != _size) {
        // A null block is made anew; a refusal raises with the variable and
        // the old block untouched.
        OvReallocPtr(&_bufPtr, trySize);
        if (!OV_CHECK(_bufPtr)) return _size;
        _size = trySize;
    }
    return _size;
}

int32_t DynamicBuffer::Span(int32_t offset, int32_t count) const {
    if (count <= 0 || offset < 0 || offset >= _size) return 0;
    return count < _size - offset ? count : _size - offset;
}

int32_t DynamicBuffer::GiveData(int32_t offset, const void* source, int32_t count) {
    const int32_t n = Span(offset, count);
    if (n > 0) std::memcpy(static_cast<unsigned char*>(_bufPtr) + offset, source, size_t(n));
    return n;
}

int32_t DynamicBuffer::TakeData(int32_t offset, void* destination, int32_t count) const {
    const int32_t n = Span(offset, count);
    if (n > 0) std::memcpy(destination, static_cast<const unsigned char*>(_bufPtr) + offset, size_t(n));
    return n;
}

void DynamicBuffer::Free() {
    if (_bufPtr) OvDisposePtr(_bufPtr);
    _bufPtr = nullptr;
    _size = 0;
}
