// The checks every memory stream's core routine makes before it moves bytes.
// Internal to the object system's streams; not part of the public headers.
#pragma once

#include <climits>
#include <cstddef>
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

// Where a transfer's buffer lies in a handle's data of size bytes, -1 when
// outside it (or no data): bytes a stream is given from its own handle are
// found again there once a growth has moved it.
inline ptrdiff_t OffsetInData(const void* buffer, const char* const* handle, int32_t size) {
    if (!handle || !*handle) return -1;
    const auto first = reinterpret_cast<uintptr_t>(*handle);
    const auto at = reinterpret_cast<uintptr_t>(buffer);
    return at >= first && at - first < static_cast<uintptr_t>(size) ? static_cast<ptrdiff_t>(at - first) : -1;
}

// Typed values are 1, 2, 4 or 8 bytes: those sizes compile to single moves
// instead of a library call. A move, since a host may hand a memory stream
// bytes of its own data that overlap the transfer.
inline void MoveBytes(void* dest, const void* source, int32_t count) {
    switch (count) {
        case 1: std::memmove(dest, source, 1); break;
        case 2: std::memmove(dest, source, 2); break;
        case 4: std::memmove(dest, source, 4); break;
        case 8: std::memmove(dest, source, 8); break;
        default: std::memmove(dest, source, static_cast<size_t>(count)); break;
    }
}

}  // namespace ovcore::detail
