// The library's clocks: microseconds, ticks (sixtieths of a second), and a
// sleep that lets cooperative threads run.
#pragma once

#include <cstdint>

/// Stores a 64-bit count of microseconds (monotonic) to *out when out is not
/// null. Raises nothing.
void OvMicroseconds(int64_t* out);
/// Milliseconds since start x 60 / 1000, in 64 bits and then cut to 32, so
/// the count keeps rising instead of restarting after about 19.9 hours.
/// Writes nothing. Raises nothing.
int32_t OvGetTicks();
/// ticks x 1000 / 60 (truncated toward zero), in 64 bits and then cut to 32.
/// Writes nothing. Raises nothing.
int32_t TicksToMilliseconds(int32_t ticks);
/// Sleeps ms milliseconds (0 yields) inside the thread server's blocking
/// bracket, and answers 1. Writes nothing. Raises nothing.
unsigned char OvDoNothing(uint32_t ms);
