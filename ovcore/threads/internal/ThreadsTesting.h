// What the tests need of the thread services. Not installed: a host never
// needs it.
#pragma once

#include <cstdint>

/// Sets how long KillThead waits for a thread to end (microseconds; 0 or
/// less: the 10 s again) and answers the previous wait, so that a test on a
/// loaded machine does not hang on the wall clock. Raises nothing.
int64_t SetKillThreadWaitForTesting(int64_t microseconds);

/// The periodic-timer records not yet closed and released. Raises nothing.
int32_t PeriodicTimerRecordsForTesting();
