// The byte-order step and core call every typed value of AStream takes
// (AStream.cpp and AStreamTags.cpp). Internal to the streams.
#pragma once

#include <algorithm>
#include <cstring>

#include "ovcore/stream/AMemStream.h"
#include "ovcore/stream/AStream.h"

// The core routine, then the swap (when on and size > 1).
inline void AStream::GetSwapped(void* bytes, int32_t size) {
    DirectCoreRead(bytes, size);
    if (swapBytes && size > 1) {
        auto* b = static_cast<unsigned char*>(bytes);
        std::reverse(b, b + size);
    }
}

inline char AStream::PutTag(char tag) {
    if (!TypedInline()) return CoreWriteTag(tag);
    if (!useTags) return 0;
    DirectCoreWrite(&tag, 1);
    return tag;
}

inline char AStream::GetTag(char wanted) {
    if (!TypedInline()) return CoreReadTag(wanted);
    if (!useTags) return 0;
    char tag = 0;
    DirectCoreRead(&tag, 1);
    if (wanted != 0 && wanted != tag) [[unlikely]]
        RaiseUnexpectedTag(tag, wanted);
    return tag;
}

// Nothing here calls out: the virtual operations' fast path needs no frame.
// Whatever does not fit takes the general path, which ends in the same core routine.
inline bool AStream::PlainPut(const void* bytes, int32_t size) {
    return ownTyped.plainMemory && AMemStream::TryWriteInline(this, bytes, size);
}

inline bool AStream::PlainGet(void* bytes, int32_t size) {
    return ownTyped.plainMemory && AMemStream::TryReadInline(this, bytes, size);
}
