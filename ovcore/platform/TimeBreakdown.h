// Calendar breakdowns of a count of seconds since 1970 in the C library's
// time-zone rules (TZ is read again at each call, so a test may set it):
// local time, UTC, and local calendar time back to seconds. Thread-safe (the
// reentrant forms).
#pragma once

#include <cstdint>
#include <ctime>

namespace ovcore::platform {

/// The local breakdown of `seconds` into *out; false, *out unchanged, when it
/// cannot be had. Raises nothing.
[[nodiscard]] bool LocalBreakdown(int64_t seconds, std::tm* out);
/// The UTC breakdown of `seconds` into *out; false, *out unchanged, when it
/// cannot be had. Raises nothing.
[[nodiscard]] bool UtcBreakdown(int64_t seconds, std::tm* out);
/// The seconds of the local calendar time *tm (normalised in place, as
/// mktime does); -1 when it cannot be represented. Raises nothing.
int64_t LocalToSeconds(std::tm* tm);

}  // namespace ovcore::platform
