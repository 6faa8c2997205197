// The checks every memory stream's core routine makes before it moves bytes.
// Internal to the object system's streams; not part of the public headers.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ovcore/runtime/XError.h"

namespace ovcore::detail {

// Out of line and cold, so the core routines keep their fast path small.
[[noreturn, gnu::cold, gnu::noinline]] inline void Refuse(const char* code) {
    +XError(code, 0);
    std::abort();  // never reached: every code here is a real one
}

// The end of a transfer of count bytes from position, computed wide:
// "STRM_BAD_POSITION" for a negative count, "STRM_EOF" for an end past
// 2147483647, which is beyond any memory stream.
inline int32_t TransferEnd(int32_t position, int32_t count) {
    if (count < 0) [[unlikely]]
        Refuse("STRM_BAD_POSITION");
    const int64_t end = int64_t{position} + count;
    if (end > INT32_MAX) [[unlikely]]
        Refuse("STRM_EOF");
    return static_cast<int32_t>(end);
}

// Typed values are 1, 2, 4 or 8 bytes: those sizes compile to single moves
// instead of a library call.
inline void MoveBytes(void* dest, const void* source, int32_t count) {
    switch (count) {
        case 1: std::memcpy(dest, source, 1); break;
        case 2: std::memcpy(dest, source, 2); break;
        case 4: std::memcpy(dest, source, 4); break;
        case 8: std::memcpy(dest, source, 8); break;
        default: std::memcpy(dest, source, static_cast<size_t>(count)); break;
    }
}

}  // namespace ovcore::detail
