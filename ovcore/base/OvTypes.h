// Fixed-width names for the value types of the library's interfaces.
// A `long` of the original interfaces is 32 bits here; anything that holds an
// address is pointer-sized. Stream and file formats never carry pointers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

using Boolean = unsigned char;
using OSErr = int16_t;
using Ptr = char*;
using Handle = char**;
using FourCharCode = int32_t;

/// printf-like routine taken by every dump, print and trace service.
using PrintfRtn = int (*)(const char* format, ...);

/// Makes a four-character code; the first character is the most significant byte.
constexpr int32_t OvFourCC(const char (&s)[5]) {
    return static_cast<int32_t>((uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
                                (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3])));
}

template <class T, size_t N>
constexpr int32_t dim(const T (&)[N]) {
    return static_cast<int32_t>(N);
}

OVCORE_API_END
