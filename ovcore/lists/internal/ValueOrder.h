// Reading a value of a key type from unaligned bytes, and ordering two
// values by comparison (never by subtraction, which overflows).
#pragma once

#include <cstdint>
#include <cstring>

namespace ovcore::detail {

template <class T>
T LoadValue(const void* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// 1, 0 or -1 as a is above, equal to or below b.
template <class T>
int32_t CompareValues(T a, T b) {
    return (a > b) - (a < b);
}

}  // namespace ovcore::detail
