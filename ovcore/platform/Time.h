// Time for the whole library, in one replaceable table: the monotonic clock,
// the wall clock, sleeping, and calendar breakdowns (local and UTC) and back.
// Local time is always the zone TZ names at the call (read again each time);
// a test that wants stamps the same on every machine installs a table whose
// local breakdown is the UTC one:
//
//   pf::TimeCalls fake = pf::TimeProvider().Host();
//   fake.wallNanoseconds = &Fixed;            // the rest stays the host's
//   fake.localBreakdown = fake.utcBreakdown;  // local time taken as UTC
//   pf::ScopedProvider clock(pf::TimeProvider(), fake);
#pragma once

#include <cstdint>
#include <ctime>

#include "ovcore/platform/Provider.h"

namespace ovcore::platform {

inline constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;

struct TimeCalls {
    int64_t (*monotonicNanoseconds)();  ///< since an arbitrary fixed start; never goes back
    int64_t (*wallNanoseconds)();       ///< since 1970-01-01 00:00 UTC
    void (*sleepMs)(uint32_t ms);       ///< blocks the calling thread ms or more; 0 yields
    /// Local calendar time of `seconds` since 1970 in the zone TZ names now;
    /// false when it cannot be had.
    bool (*localBreakdown)(int64_t seconds, std::tm* out);
    /// UTC calendar time of `seconds` since 1970; false when it cannot be had.
    bool (*utcBreakdown)(int64_t seconds, std::tm* out);
    /// Local calendar time back to seconds since 1970, *tm normalised in
    /// place (mktime); -1 when it cannot be represented.
    int64_t (*localToSeconds)(std::tm* tm);
};
/// The provider of time (the host's: CLOCK_MONOTONIC, CLOCK_REALTIME,
/// nanosleep, and the C library's zone rules with TZ read at each call).
Provider<TimeCalls>& TimeProvider();

/// Nanoseconds of the monotonic clock. Raises nothing.
int64_t MonotonicNanoseconds();
/// Microseconds of the monotonic clock. Raises nothing.
int64_t MonotonicMicroseconds();
/// Milliseconds of the monotonic clock, wrapping at 2^32 like a tick count.
/// Raises nothing.
uint32_t TickCountMs();
/// Nanoseconds since 1970-01-01 00:00 UTC. Raises nothing.
int64_t WallClockNanoseconds();
/// Whole seconds since 1970-01-01 00:00 UTC (rounded down). Raises nothing.
int64_t WallClockSeconds();
/// Sleeps `ms` milliseconds (a signal does not cut it short); 0 gives the
/// processor up. Raises nothing.
void SleepMs(uint32_t ms);
/// The local breakdown of `seconds` into *out; false, with *out zero-filled,
/// when it cannot be had. Raises nothing.
[[nodiscard]] bool LocalBreakdown(int64_t seconds, std::tm* out);
/// LocalBreakdown(WallClockSeconds(), out).
[[nodiscard]] bool LocalBreakdownNow(std::tm* out);
/// The UTC breakdown of `seconds` into *out; false, with *out zero-filled,
/// when it cannot be had. Raises nothing.
[[nodiscard]] bool UtcBreakdown(int64_t seconds, std::tm* out);
/// The seconds of the local calendar time *tm, normalised in place as mktime
/// does; -1 when it cannot be represented. Raises nothing.
int64_t LocalToSeconds(std::tm* tm);

}  // namespace ovcore::platform
