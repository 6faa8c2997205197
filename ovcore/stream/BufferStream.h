// A stream that keeps what is written in a growable byte buffer, up to a
// maximum length fixed at construction, and reads it back. Reading stops at
// the extent: the highest position writing, reading or moving has reached,
// lowered only by SetLength.
//
// Error codes: "STRM_INCORRECT_LENGTH" (no parameters) for a length beyond the
// maximum, "STRM_EOF" for a read beyond the extent, "STRM_BAD_POSITION" for
// negative positions, lengths and counts, "MEM_OUT_OF_MEMORY".
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/base/OvTypes.h"
#include "ovcore/mem/DynamicBuffer.h"
#include "ovcore/stream/AStream.h"

OVCORE_API_BEGIN

class BufferStream : public AStream {
public:
    /// An empty stream (length 0) whose buffer grows in steps of growSize
    /// (asserts "_growSize > 0"); allocateNow makes the first step at once.
    /// Raises "MEM_OUT_OF_MEMORY". Released with Dispose.
    BufferStream(int32_t growSize, int32_t maxLength, Boolean allocateNow);
    BufferStream(const BufferStream&) = delete;  // a copy would free the buffer twice
    BufferStream& operator=(const BufferStream&) = delete;

    /// Asserts "stream"; InternalWrite of the stream.
    static void CoreWrite(AStream* stream, void* buffer, int32_t count);
    /// Asserts "stream"; InternalRead of the stream.
    static void CoreRead(AStream* stream, void* buffer, int32_t count);

    /// DoesNotImplement (fatal), answering null: a byte copy would share the memory.
    AObject* Copy() override;
    OV_DECLARE_CLASS(BufferStream, AStream)
    int32_t GetLength() override;
    /// Grows the buffer when needed (0 frees it); length = newlen, the bytes
    /// from the old length to newlen being zeros; lowers the extent to newlen. Raises "STRM_INCORRECT_LENGTH"
    /// beyond the maximum and "STRM_BAD_POSITION" below 0, changing nothing.
    void SetLength(int32_t newlen) override;
    /// Traces, then lengthens the stream to a position beyond its length,
    /// stores and lifts the extent. Raises as SetLength and the trace
    /// routine, changing nothing.
    void SetPosition(int32_t newPosition) override;

protected:
    ~BufferStream() override = default;

private:
    void InternalWrite(const void* buffer, int32_t len);
    void InternalRead(void* buffer, int32_t len);
    // The trace line of a move to newPosition, when tracing.
    void TracePosition(int32_t newPosition);
    // Stores the position and lifts the extent to it, untraced.
    void MoveTo(int32_t newPosition);
    // Writes zeros over [from, to) of the buffer (within its size).
    void ZeroRange(int32_t from, int32_t to);

    DynamicBuffer _dynamicBuffer;
    int32_t maxLength = 0;
    int32_t length = 0;
    int32_t extent = 0;
};

OVCORE_API_END
