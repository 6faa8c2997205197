// The byte-order step and core call every typed value of AStream takes
// (AStream.cpp and AStreamTags.cpp). Internal to the streams.
#pragma once

#include <algorithm>
#include <cstring>

#include "ovcore/stream/AMemStream.h"
#include "ovcore/stream/AStream.h"

// Swap a copy (when on and size > 1), then the core routine: the memory
// streams' own one inline, any other (a host's included) through its pointer.
inline void AStream::PutSwapped(const void* bytes, int32_t size) {
    unsigned char copy[8];
    std::memcpy(copy, bytes, static_cast<size_t>(size));
    if (swapBytes && size > 1) std::reverse(copy, copy + size);
    if (coreWriteFunc == AMemStream::CoreWrite)
        AMemStream::CoreWriteInline(this, copy, size);
    else
        coreWriteFunc(this, copy, size);
}

// The core routine as above, then the swap (when on and size > 1).
inline void AStream::GetSwapped(void* bytes, int32_t size) {
    if (coreReadFunc == AMemStream::CoreRead)
        AMemStream::CoreReadInline(this, bytes, size);
    else
        coreReadFunc(this, bytes, size);
    if (swapBytes && size > 1) {
        auto* b = static_cast<unsigned char*>(bytes);
        std::reverse(b, b + size);
    }
}
