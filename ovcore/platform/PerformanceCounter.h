// The high-resolution performance counter (CLOCK_MONOTONIC in nanoseconds)
// with its frequency, and the millisecond sleep the timer device waits with.
// Tests replace the provider to drive the counter and count the sleeps.
#pragma once

#include <cstdint>

#include "ovcore/platform/Provider.h"

namespace ovcore::platform {

struct PerformanceCounterCalls {
    int64_t (*counter)();          ///< counts since an arbitrary start
    int64_t (*frequency)();        ///< counts per second, above 0
    void (*sleepMs)(uint32_t ms);  ///< blocks the calling thread
};

/// The counter now. Raises nothing.
int64_t PerformanceCounter();
/// Counts per second of the counter. Raises nothing.
int64_t PerformanceFrequency();
/// Sleeps `ms` milliseconds. Raises nothing.
void PerformanceSleepMs(uint32_t ms);

/// The provider (the host's: CLOCK_MONOTONIC at 1 GHz, nanosleep).
Provider<PerformanceCounterCalls>& PerformanceCounterProvider();

}  // namespace ovcore::platform
