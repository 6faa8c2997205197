// Monotonic clocks of the platform: a millisecond tick count and a
// microsecond counter, both from CLOCK_MONOTONIC. Tests may replace the
// source to make time-dependent code deterministic.
#pragma once

#include <cstdint>

namespace ovcore::platform {

/// Microseconds since an arbitrary fixed start (monotonic).
int64_t MonotonicMicroseconds();
/// Milliseconds since an arbitrary start, wrapping at 2^32 like a tick count.
uint32_t TickCountMs();

/// Replaces the clock source (null restores CLOCK_MONOTONIC). The source
/// answers microseconds; TickCountMs derives from it.
using ClockSource = int64_t (*)();
ClockSource SetClockSourceForTesting(ClockSource source);

}  // namespace ovcore::platform
