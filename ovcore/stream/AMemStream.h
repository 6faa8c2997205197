// Memory streams over the caller's memory. AMemStream writes into a block of
// fixed capacity (a handle or a plain pointer); AVariMemStream grows its
// handle when a write passes the end. The data is reached through dataHandle
// on every transfer, so a handle moved by the memory layer is followed.
//
// Error codes: "STRM_EOF" (a write beyond the capacity of a fixed stream or
// of one over a pointer, a read beyond the length, a length beyond the
// capacity, an end beyond 2147483647), "STRM_BAD_POSITION" (a position beyond
// the length, a negative position, length or count), "MEM_OUT_OF_MEMORY" (a
// growth beyond 2147483647 bytes, or refused by the memory layer).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ovcore/base/Export.h"
#include "ovcore/base/OvTypes.h"
#include "ovcore/stream/AStream.h"

OVCORE_API_BEGIN

class AMemStream : public AStream {
public:
    /// A stream over handle (capacity its size, `length` bytes valid, position 0).
    /// Asserts "buffer"; raises "STRM_BAD_POSITION" (negative length), "STRM_EOF"
    /// (length beyond the capacity), "MEM_OUT_OF_MEMORY". Writes nothing.
    static AMemStream* New(Handle handle, int32_t length);
    /// A stream over ptr of `capacity` bytes; raises and asserts as New.
    static AMemStream* NewFromPtr(void* ptr, int32_t length, int32_t capacity);
    /// The core routines of both memory streams. Write: "STRM_BAD_POSITION" for
    /// a negative count; beyond the capacity the virtual SetLength first
    /// ("STRM_EOF" on a fixed stream, nothing written); count bytes at the position.
    static void CoreWrite(AStream* stream, void* buffer, int32_t count);
    /// "STRM_BAD_POSITION" for a negative count, "STRM_EOF" beyond the length
    /// (nothing read); else count bytes into buffer.
    static void CoreRead(AStream* stream, void* buffer, int32_t count);
    /// CoreWrite and CoreRead with their common case inline (the bytes fit
    /// the capacity, or the length): the same bytes, position, length and
    /// errors as the routines above, which they call for everything else.
    static void CoreWriteInline(AStream* stream, const void* buffer, int32_t count) {
        if (!TryWriteInline(stream, buffer, count)) [[unlikely]]
            CoreWrite(stream, const_cast<void*>(buffer), count);
    }
    static void CoreReadInline(AStream* stream, void* buffer, int32_t count) {
        if (!TryReadInline(stream, buffer, count)) [[unlikely]]
            CoreRead(stream, buffer, count);
    }
    /// The common case alone: when the bytes fit, moves them as CoreWrite or
    /// CoreRead would and answers true; otherwise changes nothing and
    /// answers false. Calls nothing, so a caller's fast path needs no frame.
    static bool TryWriteInline(AStream* stream, const void* buffer, int32_t count) {
        auto* self = static_cast<AMemStream*>(stream);
        const int64_t end = int64_t{self->position} + count;
        if (count <= 0 || end > self->capacity) return false;
        std::memcpy(*self->dataHandle + self->position, buffer, static_cast<size_t>(count));
        self->position = static_cast<int32_t>(end);
        if (end > self->length) self->length = static_cast<int32_t>(end);
        return true;
    }
    static bool TryReadInline(AStream* stream, void* buffer, int32_t count) {
        auto* self = static_cast<AMemStream*>(stream);
        const int64_t end = int64_t{self->position} + count;
        if (count <= 0 || end > self->length) return false;
        std::memcpy(buffer, *self->dataHandle + self->position, static_cast<size_t>(count));
        self->position = static_cast<int32_t>(end);
        return true;
    }
    /// As SetPosition(position + count) when the new position lies within
    /// the length (true); otherwise changes nothing and answers false.
    static bool TrySkipInline(AStream* stream, int32_t count) {
        auto* self = static_cast<AMemStream*>(stream);
        const int64_t end = int64_t{self->position} + count;
        if (end < 0 || end > self->length) return false;
        self->position = static_cast<int32_t>(end);
        return true;
    }

    AMemStream(const AMemStream&) = delete;  // a copy would free the memory twice
    AMemStream& operator=(const AMemStream&) = delete;

    /// DisposeMem when disposeMem is set, then the object goes.
    void Dispose() override;
    /// DoesNotImplement (fatal), answering null: a byte copy would share the memory.
    AObject* Copy() override;
    OV_DECLARE_CLASS(AMemStream, AStream)
    /// The object's size plus the capacity (at most 2147483647).
    int32_t Size() override;
    int32_t GetLength() override;
    /// "STRM_BAD_POSITION" below 0, "STRM_EOF" beyond the capacity; the
    /// position is not moved.
    void SetLength(int32_t n) override;
    /// "STRM_BAD_POSITION" below 0 or beyond the length; then traces and stores.
    void SetPosition(int32_t newPosition) override;

    /// Frees the memory (OvDisposePtr or OvDisposeHandle); the stream is left
    /// empty (length and capacity 0, GetBuf null). Raises what the memory layer raises.
    virtual void DisposeMem();
    virtual void SetDisposeMem(unsigned char on);
    /// Moves the stream onto ptr; answers the previous pointer (null over a
    /// handle). Keeps the position; clears disposeMem. Raises as NewFromPtr
    /// (before anything changes).
    virtual void* AdoptPtr(void* ptr, int32_t length, int32_t capacity);
    /// Moves the stream onto handle; answers the previous dataHandle. As AdoptPtr.
    virtual Handle AdoptHandle(Handle handle, int32_t length, int32_t capacity);
    /// The handle, or over a pointer the address of the stream's own pointer
    /// (no handle of the memory layer: never resize or dispose of it).
    virtual Handle GetBuf();
    virtual void* GetPtr();

protected:
    AMemStream() = default;

    void IMemStream(Handle handle, int32_t length, int32_t capacity);
    void IMemStreamFromPtr(void* ptr, int32_t length, int32_t capacity);
    /// Assert "buffer"; refuse a bad length/capacity before changing anything.
    void PrivateInitForHandle(Handle buffer, int32_t length, int32_t capacity);
    void PrivateInitForPtr(void* buffer, int32_t length, int32_t capacity);
    /// True while the stream's memory is the caller's pointer (not a handle).
    bool IsOverPtr() const {
        return static_cast<const void*>(dataHandle) == static_cast<const void*>(&dataPtr);
    }

    void* dataPtr = nullptr;
    Handle dataHandle = nullptr;
    int32_t length = 0;
    int32_t capacity = 0;
    unsigned char disposeMem = 0;

private:
    void InstallCore(int32_t newLength, int32_t newCapacity);
};

class AVariMemStream : public AMemStream {
public:
    /// NewWithEOF(handle, OvGetHandleSize(handle)): all of the handle valid.
    static AVariMemStream* New(Handle handle);
    /// A growing stream over handle with `length` bytes valid; raises as AMemStream::New.
    static AVariMemStream* NewWithEOF(Handle handle, int32_t length);

    AVariMemStream(const AVariMemStream&) = delete;
    AVariMemStream& operator=(const AVariMemStream&) = delete;

    OV_DECLARE_CLASS(AVariMemStream, AMemStream)
    /// Beyond the capacity, grows the handle to the smallest multiple of twice
    /// the capacity that holds n (exactly n over an empty handle), the new
    /// bytes zeroed; then length = n. Raises "STRM_BAD_POSITION" below 0, "STRM_EOF" over a
    /// pointer or after DisposeMem, "MEM_OUT_OF_MEMORY" (nothing changed then).
    void SetLength(int32_t n) override;

protected:
    AVariMemStream() = default;
};

OVCORE_API_END

// ---- AStream's Inline* typed operations (declared in AStream.h) ------------

// The memory streams' routine and the null stream's count inline.
inline void AStream::DirectCoreWrite(const void* bytes, int32_t count) {
    if (coreWriteFunc == AMemStream::CoreWrite)
        AMemStream::CoreWriteInline(this, bytes, count);
    else if (coreWriteFunc == AStream::CoreWrite)
        position = static_cast<int32_t>(static_cast<uint32_t>(position) + static_cast<uint32_t>(count));
    else
        coreWriteFunc(this, const_cast<void*>(bytes), count);
}

inline void AStream::DirectCoreRead(void* bytes, int32_t count) {
    if (coreReadFunc == AMemStream::CoreRead)
        AMemStream::CoreReadInline(this, bytes, count);
    else if (coreReadFunc == AStream::CoreRead)
        position = static_cast<int32_t>(static_cast<uint32_t>(position) + static_cast<uint32_t>(count));
    else
        coreReadFunc(this, bytes, count);
}

// As StageFieldTag and PutStaged with no trace routine.
template <class T>
inline void AStream::DirectPut(char tag, T value) {
    // The tag and the value in one core call where the typed operations
    // make one.
    unsigned char bytes[1 + sizeof(T)];
    int32_t at = inObjectTags && useTags ? 1 : 0;
    if (at && !WritesWhole()) {
        DirectCoreWrite(&tag, 1);
        at = 0;
    }
    bytes[0] = static_cast<unsigned char>(tag);
    std::memcpy(bytes + at, &value, sizeof(T));
    if (sizeof(T) > 1 && swapBytes) std::reverse(bytes + at, bytes + at + sizeof(T));
    DirectCoreWrite(bytes, at + static_cast<int32_t>(sizeof(T)));
}

// As CheckFieldTag, CoreReadTag and GetSwapped with no trace routine.
template <class T>
inline T AStream::DirectGet(char tag) {
    if (inObjectTags && useTags) {
        char got = 0;
        DirectCoreRead(&got, 1);
        if (got != tag) [[unlikely]]
            RaiseUnexpectedTag(got, tag);
    }
    unsigned char bytes[sizeof(T)] = {};  // a core routine that only counts leaves 0
    DirectCoreRead(bytes, static_cast<int32_t>(sizeof(T)));
    if (sizeof(T) > 1 && swapBytes) std::reverse(bytes, bytes + sizeof(T));
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

// The plain case first: one flag, then the memory streams' own routine.
#define OV_INLINE_TYPED(Name, Type, Tag)                                    \
    inline void AStream::InlineWrite##Name(const char* label, Type value) { \
        if (ownTyped.plainMemory) [[likely]]                                \
            AMemStream::CoreWriteInline(this, &value, sizeof(Type));        \
        else if (TypedInline())                                             \
            DirectPut<Type>(Tag, value);                                    \
        else                                                                \
            Write##Name(label, value);                                      \
    }                                                                       \
    inline Type AStream::InlineRead##Name(const char* label) {              \
        if (ownTyped.plainMemory) [[likely]] {                              \
            Type value;                                                     \
            AMemStream::CoreReadInline(this, &value, sizeof(Type));         \
            return value;                                                   \
        }                                                                   \
        return TypedInline() ? DirectGet<Type>(Tag) : Read##Name(label);    \
    }
OV_INLINE_TYPED(Char, char, 'C')
OV_INLINE_TYPED(UChar, unsigned char, 'D')
OV_INLINE_TYPED(Short, int16_t, 'E')
OV_INLINE_TYPED(UShort, uint16_t, 'F')
OV_INLINE_TYPED(Long, int32_t, 'G')
OV_INLINE_TYPED(ULong, uint32_t, 'H')
OV_INLINE_TYPED(Char4, uint32_t, 'I')
OV_INLINE_TYPED(Double, double, 'K')
#undef OV_INLINE_TYPED

// The own classes override neither Skip nor CoreSkip, and AMemStream's
// SetPosition only checks the range and traces.
inline void AStream::InlineSkip(int32_t count) {
    if (ownTyped.on == 2 && !traceFunc && AMemStream::TrySkipInline(this, count)) [[likely]]
        return;
    Skip(count);
}
