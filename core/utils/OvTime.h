// The library's clocks: microseconds, ticks (sixtieths of a second).
#pragma once

#include <cstdint>

/// Stores a 64-bit count of microseconds (monotonic).
void OvMicroseconds(int64_t* out);
/// System tick count (ms) x 60 in 32-bit unsigned arithmetic (wrapping), / 1000.
int32_t OvGetTicks();
/// ticks x 1000 in 32-bit signed arithmetic, / 60 (truncated).
int32_t TicksToMilliseconds(int32_t ticks);
