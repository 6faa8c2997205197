// 16.16 fixed-point quotient and product of the toolbox runtime: the high 16
// bits are the integer part (two's complement), the low 16 bits the fraction
// in units of 1/65536. Both work in 64 bits and saturate instead of wrapping.
#pragma once

#include <cstdint>

namespace ovcore::platform::toolbox {

using Fixed = int32_t;

inline constexpr Fixed kFixedOne = 0x00010000;
inline constexpr Fixed kFixedMax = INT32_MAX;  // 0x7FFFFFFF
inline constexpr Fixed kFixedMin = INT32_MIN;  // 0x80000000

/// Fixed-point quotient: dividend / divisor, rounded toward zero. A quotient
/// out of range saturates to kFixedMax or kFixedMin by its sign; a zero
/// divisor answers kFixedMin for a negative dividend and kFixedMax otherwise
/// (so 0 / 0 is kFixedMax).
Fixed FixedDivide(Fixed dividend, Fixed divisor);

/// Fixed-point product: a * b, rounded toward zero. A product out of range
/// saturates to kFixedMax or kFixedMin by its sign.
Fixed FixedMultiply(Fixed a, Fixed b);

}  // namespace ovcore::platform::toolbox
