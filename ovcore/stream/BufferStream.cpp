#include "ovcore/stream/BufferStream.h"

#include <algorithm>
#include <cstring>

#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"

BufferStream::BufferStream(int32_t growSize, int32_t newMaxLength, Boolean allocateNow)
    : _dynamicBuffer(growSize, allocateNow), maxLength(newMaxLength), length(0), extent(0) {
    IStream();
    SetCoreReadFunc(BufferStream::CoreRead);
    SetCoreWriteFunc(BufferStream::CoreWrite);
}

AObject* BufferStream::Copy() {
    DoesNotImplement();
    return nullptr;
}

int32_t BufferStream::GetLength() { return length; }

void BufferStream::SetLength(int32_t newlen) {
    if (newlen < 0) +XError("STRM_BAD_POSITION", 0);
    if (newlen > maxLength) +XError("STRM_INCORRECT_LENGTH", 0);
    if (newlen > _dynamicBuffer.Size() || newlen == 0) _dynamicBuffer.Size(newlen);
    if (!OV_CHECK(_dynamicBuffer.Size() >= newlen)) return;
    // What lengthening exposes reads as zeros: fresh bytes of a grown buffer
    // are not initialised, and bytes past an earlier, longer length are stale.
    ZeroRange(length, newlen);
    length = newlen;
    extent = std::min(extent, newlen);
}

void BufferStream::ZeroRange(int32_t from, int32_t to) {
    static const unsigned char kZeros[1024] = {};
    while (from < to) {
        const int32_t n = std::min<int32_t>(to - from, static_cast<int32_t>(sizeof kZeros));
        if (_dynamicBuffer.GiveData(from, kZeros, n) != n) return;
        from += n;
    }
}

void BufferStream::SetPosition(int32_t newPosition) {
    if (newPosition < 0) +XError("STRM_BAD_POSITION", 0);
    // Traced before anything changes: a raising trace routine leaves the
    // stream as it was, not lengthened.
    TracePosition(newPosition);
    if (newPosition > GetLength()) SetLength(newPosition);
    MoveTo(newPosition);
}

void BufferStream::TracePosition(int32_t newPosition) {
    if (traceFunc)
        Trace("%*sSetPosition(%ld)\n", static_cast<int>(traceIndent), "", static_cast<long>(newPosition));
}

void BufferStream::MoveTo(int32_t newPosition) {
    position = newPosition;
    extent = std::max(extent, newPosition);
}

void BufferStream::InternalWrite(const void* buffer, int32_t len) {
    if (len < 0) +XError("STRM_BAD_POSITION", 0);
    // Wide, so that no end can wrap below the maximum.
    const int64_t end = int64_t{GetPosition()} + len;
    if (end > maxLength) +XError("STRM_INCORRECT_LENGTH", 0);
    // The position's trace line comes first: a raising trace routine then
    // leaves nothing written, not bytes beyond the extent reads stop at.
    TracePosition(static_cast<int32_t>(end));
    if (end >= GetLength()) SetLength(static_cast<int32_t>(end));
    const int32_t numBytes = _dynamicBuffer.GiveData(GetPosition(), buffer, len);
    if (!OV_CHECK(numBytes == len)) return;
    MoveTo(static_cast<int32_t>(end));
}

void BufferStream::InternalRead(void* buffer, int32_t len) {
    if (len < 0) +XError("STRM_BAD_POSITION", 0);
    const int64_t end = int64_t{GetPosition()} + len;
    if (end > extent) +XError("STRM_EOF", 0);
    const int32_t numBytes = _dynamicBuffer.TakeData(GetPosition(), buffer, len);
    if (!OV_CHECK(numBytes == len)) return;
    SetPosition(static_cast<int32_t>(end));
}

void BufferStream::CoreWrite(AStream* stream, void* buffer, int32_t count) {
    if (!OV_CHECK(stream)) return;
    static_cast<BufferStream*>(stream)->InternalWrite(buffer, count);
}

void BufferStream::CoreRead(AStream* stream, void* buffer, int32_t count) {
    if (!OV_CHECK(stream)) return;
    static_cast<BufferStream*>(stream)->InternalRead(buffer, count);
}
