#include "ovcore/stream/ADynamicMemStream.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "ovcore/mem/OvHandle.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/internal/StreamTransfer.h"

using ovcore::detail::TransferEnd;

ADynamicMemStream* ADynamicMemStream::New(Handle handle) {
    return ovcore::NewObject(new ADynamicMemStream,
                             [&](ADynamicMemStream& stream) { stream.IDynamicMemStream(handle); });
}

void ADynamicMemStream::IDynamicMemStream(Handle buffer) {
    // Without a handle the host's fatal routine let us go on: a stream of
    // capacity 0 whose every growth and transfer fails before touching data.
    const bool haveHandle = OV_CHECK(buffer);
    IStream();
    dataHandle = haveHandle ? buffer : nullptr;
    capacity = haveHandle ? OvGetHandleSize(buffer) : 0;
    logicalEOF = 0;
    growSize = 0;
    autoGrow = 1;
    SetCoreReadFunc(ADynamicMemStream::CoreRead);
    SetCoreWriteFunc(ADynamicMemStream::CoreWrite);
}

AObject* ADynamicMemStream::Copy() {
    DoesNotImplement();
    return nullptr;
}

int32_t ADynamicMemStream::Size() {
    const int64_t size = int64_t{AStream::Size()} + capacity;
    return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

Handle ADynamicMemStream::GetBuf() { return dataHandle; }
int32_t ADynamicMemStream::GetHeldLength() { return capacity; }
int32_t ADynamicMemStream::GetLogicalEOF() { return logicalEOF; }

void ADynamicMemStream::SetGrowSize(int32_t size) {
    if (size < 0) +XError("CORE_INVALID_VALUE", "str valName", "growSize", "long val", size, 0);
    growSize = size;
}

void ADynamicMemStream::DisposeMem() {
    if (dataHandle) OvDisposeHandle(dataHandle);
    dataHandle = nullptr;
    capacity = 0;
    logicalEOF = 0;
}

void ADynamicMemStream::SetLength(int32_t n) {
    if (n < 0) +XError("STRM_BAD_POSITION", 0);
    if (n <= capacity) {
        logicalEOF = std::min(logicalEOF, n);  // the handle is never shrunk
        return;
    }
    if (!dataHandle) +XError("STRM_EOF", 0);  // its memory was given back
    // A grow size of 1 is a step of one byte: exactly the size needed, as 0.
    int64_t newCapacity = n;
    if (growSize > 1) newCapacity = (int64_t{n} / (growSize - 1) + 1) * growSize;
    if (newCapacity > INT32_MAX) +XError("MEM_OUT_OF_MEMORY", 0);
    OvSetHandleSize(GetBuf(), static_cast<int32_t>(newCapacity));
    capacity = static_cast<int32_t>(newCapacity);
}

void ADynamicMemStream::SetPosition(int32_t newPosition) {
    if (newPosition < 0) +XError("STRM_BAD_POSITION", 0);
    const bool grows = newPosition > capacity;
    if (grows && !autoGrow) +XError("STRM_BAD_POSITION", 0);
    // Traced before the handle grows: a raising trace routine leaves the
    // stream as it was.
    if (traceFunc)
        Trace("%*sSetPosition(%ld)\n", static_cast<int>(traceIndent), "", static_cast<long>(newPosition));
    if (grows) SetLength(newPosition);
    position = newPosition;
    logicalEOF = std::max(logicalEOF, newPosition);
}

void ADynamicMemStream::CoreWrite(AStream* stream, void* buffer, int32_t count) {
    auto* self = static_cast<ADynamicMemStream*>(stream);
    const int32_t end = TransferEnd(self->position, count);
    if (end > self->capacity) {
        const ptrdiff_t own = ovcore::detail::OffsetInData(buffer, self->dataHandle, self->capacity);
        self->SetLength(end);
        if (own >= 0) buffer = *self->dataHandle + own;  // the stream's own bytes moved with it
    }
    // Re-fetched after the growth: the data may have moved.
    // Moved, not copied: the bytes may be the stream's own, overlapping.
    if (count > 0) ovcore::detail::MoveBytes(*self->dataHandle + self->position, buffer, count);
    self->position = end;
    self->logicalEOF = std::max(self->logicalEOF, end);
}

void ADynamicMemStream::CoreRead(AStream* stream, void* buffer, int32_t count) {
    auto* self = static_cast<ADynamicMemStream*>(stream);
    const int32_t end = TransferEnd(self->position, count);
    if (end > self->capacity) +XError("STRM_EOF", 0);
    self->logicalEOF = std::max(self->logicalEOF, end);
    if (count > 0) ovcore::detail::MoveBytes(buffer, *self->dataHandle + self->position, count);
    self->position = end;
}
