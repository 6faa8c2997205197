// A stream over the caller's handle that grows it in steps of a grow size.
// It remembers how far writes, reads and moves have reached (the logical
// end) apart from the handle's size; reading may reach every byte of the
// handle, the length a reader is told (GetHeldLength). The handle stays the
// caller's unless DisposeMem is called.
//
// Error codes: "STRM_EOF" (a read beyond the handle's size, an end beyond
// 2147483647), "STRM_BAD_POSITION" (a move beyond the size without auto-grow,
// negative positions, lengths and counts), "CORE_INVALID_VALUE" ("str
// valName", "long val") for a negative grow size, "MEM_OUT_OF_MEMORY".
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/base/OvTypes.h"
#include "ovcore/stream/AStream.h"

OVCORE_API_BEGIN

class ADynamicMemStream : public AStream {
public:
    /// A stream over handle (logical end 0, grow size 0, auto-grow on).
    /// Asserts "buffer"; raises "MEM_OUT_OF_MEMORY". Writes nothing.
    static ADynamicMemStream* New(Handle handle);
    /// Beyond the size: grows the handle first (whatever auto-grow says),
    /// then count bytes at the position; lifts the logical end.
    static void CoreWrite(AStream* stream, void* buffer, int32_t count);
    /// "STRM_EOF" beyond the handle's size (nothing read); lifts the logical end.
    static void CoreRead(AStream* stream, void* buffer, int32_t count);

    ADynamicMemStream(const ADynamicMemStream&) = delete;  // would share the handle
    ADynamicMemStream& operator=(const ADynamicMemStream&) = delete;

    /// DoesNotImplement (fatal), answering null: a byte copy would share the memory.
    AObject* Copy() override;
    OV_DECLARE_CLASS(ADynamicMemStream, AStream)
    /// The object's size plus the handle's size (at most 2147483647).
    int32_t Size() override;
    /// Beyond the size: grows the handle (exactly n for grow size 0 or 1, else
    /// (n / (growSize - 1) + 1) * growSize); the logical end is kept. Otherwise
    /// lowers the logical end to n. Raises "STRM_BAD_POSITION" below 0,
    /// "MEM_OUT_OF_MEMORY" (nothing changed then).
    void SetLength(int32_t n) override;
    /// Beyond the size without auto-grow: "STRM_BAD_POSITION". Then traces,
    /// grows beyond the size, stores and lifts the logical end. Raises as
    /// SetLength and the trace routine, changing nothing.
    void SetPosition(int32_t newPosition) override;
    /// The handle's size: every byte a read can reach. (GetLength stays
    /// AStream's 2147483647.)
    int32_t GetHeldLength() override;

    /// Raises "CORE_INVALID_VALUE" for a negative size.
    virtual void SetGrowSize(int32_t size);
    virtual int32_t GetLogicalEOF();
    /// Frees the handle (OvDisposeHandle); the stream is left with no memory.
    virtual void DisposeMem();
    void DoesAutoGrow(unsigned char on) { autoGrow = on; }

protected:
    ADynamicMemStream() = default;
    void IDynamicMemStream(Handle buffer);
    virtual Handle GetBuf();

    Handle dataHandle = nullptr;
    int32_t logicalEOF = 0;
    int32_t capacity = 0;
    unsigned char autoGrow = 0;
    int32_t growSize = 0;
};

OVCORE_API_END
