// Monotonic clocks of the platform: a millisecond tick count and a
// microsecond counter, both from CLOCK_MONOTONIC. Tests may replace the
// provider to make time-dependent code deterministic.
#pragma once

#include <cstdint>

#include "ovcore/platform/Provider.h"

namespace ovcore::platform {

/// Microseconds since an arbitrary fixed start (monotonic). Raises nothing.
int64_t MonotonicMicroseconds();
/// Milliseconds since an arbitrary start, wrapping at 2^32 like a tick count.
/// Raises nothing.
uint32_t TickCountMs();

/// The clock source: microseconds from an arbitrary fixed start; TickCountMs
/// derives from it.
struct ClockCalls {
    int64_t (*microseconds)();
};
/// The provider of the clocks (the host's: CLOCK_MONOTONIC).
Provider<ClockCalls>& ClockProvider();

}  // namespace ovcore::platform
