// The wall clock of the platform: seconds since 1970-01-01 00:00 UTC and
// their local calendar time. Tests may replace the provider, so that what the
// library stamps with the date (documents, logs, ids) comes out the same on
// every run and every machine.
#pragma once

#include <cstdint>
#include <ctime>

#include "ovcore/platform/Provider.h"

namespace ovcore::platform {

/// Seconds since 1970-01-01 00:00 UTC (time()), or the test table's answer.
/// Raises nothing; writes nothing.
int64_t WallClockSeconds();
/// Stores the calendar time of `seconds` to *out: local time (localtime_r),
/// or UTC while a test table is installed, so that a stamp does not depend
/// on the machine's zone. False, with *out zero-filled, when it cannot be had.
[[nodiscard]] bool CalendarTime(int64_t seconds, std::tm* out);
/// CalendarTime(WallClockSeconds(), out).
[[nodiscard]] bool CalendarTimeNow(std::tm* out);

/// The wall-clock source.
struct WallClockCalls {
    int64_t (*seconds)();
};
/// The provider of the wall clock (the host's: time()).
Provider<WallClockCalls>& WallClockProvider();

}  // namespace ovcore::platform
