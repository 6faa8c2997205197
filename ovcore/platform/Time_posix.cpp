/*
 * Serves clocks, sleeping and calendar conversion through one table of function pointers held by a
 * provider. The public functions fetch the table at each call, so a replacement takes effect at
 * once, and the derived ones (microseconds, ticks, whole seconds, the breakdown of now) build on
 * the basic ones and follow it too. Breakdown sits between the table and the caller to keep failed
 * results out of *out.
 */
#include "ovcore/platform/Time.h"

#include <sched.h>
#include <time.h>

namespace ovcore::platform {
namespace {

int64_t Nanoseconds(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return int64_t{now.tv_sec} * kNanosecondsPerSecond + now.tv_nsec;
}
int64_t HostMonotonic() { return Nanoseconds(CLOCK_MONOTONIC); }
int64_t HostWall() { return Nanoseconds(CLOCK_REALTIME); }

void HostSleep(uint32_t ms) {
    if (ms == 0) {
        ::sched_yield();
        return;
    }
    // Until a point of the monotonic clock: a signal that cuts the sleep
    // short leaves the rest to sleep, without drift.
    const int64_t until = HostMonotonic() + int64_t{ms} * 1'000'000;
    // The nanosecond part must stay below one second, so the deadline is split: 2,500,000,000 ns
    // becomes 2 s and 500,000,000 ns.
    const timespec at{static_cast<time_t>(until / kNanosecondsPerSecond),
                      static_cast<long>(until % kNanosecondsPerSecond)};
    // clock_nanosleep returns the error number itself and does not set errno, hence the direct
    // comparison.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

bool HostLocal(int64_t seconds, std::tm* out) {
    const time_t t = static_cast<time_t>(seconds);
    ::tzset();  // localtime_r need not look at TZ again by itself
    return ::localtime_r(&t, out) != nullptr;
}

bool HostUtc(int64_t seconds, std::tm* out) {
    const time_t t = static_cast<time_t>(seconds);
    return ::gmtime_r(&t, out) != nullptr;
}

int64_t HostLocalToSeconds(std::tm* tm) { return static_cast<int64_t>(::mktime(tm)); }

// The entries go by position. The two clocks share one type, and so do the two breakdowns, so
// swapping either pair would still compile.
constexpr TimeCalls kHostTime{&HostMonotonic, &HostWall, &HostSleep,
                              &HostLocal,     &HostUtc,  &HostLocalToSeconds};
constinit Provider<TimeCalls> gTime{&kHostTime};

// A breakdown into a fresh record: *out zero-filled when it fails.
bool Breakdown(bool (*split)(int64_t, std::tm*), int64_t seconds, std::tm* out) {
    std::tm result{};
    const bool known = split(seconds, &result);
    *out = known ? result : std::tm{};
    return known;
}

}  // namespace

Provider<TimeCalls>& TimeProvider() { return gTime; }

int64_t MonotonicNanoseconds() { return gTime.Get().monotonicNanoseconds(); }

int64_t MonotonicMicroseconds() { return MonotonicNanoseconds() / 1000; }

// The cast keeps the low 32 bits, so the count returns to 0 after 4294967296 ms, about 49.7 days.
// Unsigned subtraction of two ticks stays right across one wrap.
uint32_t TickCountMs() { return static_cast<uint32_t>(MonotonicNanoseconds() / 1'000'000); }

int64_t WallClockNanoseconds() { return gTime.Get().wallNanoseconds(); }

int64_t WallClockSeconds() {
    const int64_t ns = WallClockNanoseconds();
    // Division truncates toward zero, so a negative remainder takes one more off: -1 ns gives 0 -
    // 1 = -1, while exactly -1,000,000,000 ns gives -1 - 0 = -1.
    return ns / kNanosecondsPerSecond - (ns % kNanosecondsPerSecond < 0 ? 1 : 0);
}

void SleepMs(uint32_t ms) { gTime.Get().sleepMs(ms); }

bool LocalBreakdown(int64_t seconds, std::tm* out) {
    return Breakdown(gTime.Get().localBreakdown, seconds, out);
}

bool LocalBreakdownNow(std::tm* out) { return LocalBreakdown(WallClockSeconds(), out); }

bool UtcBreakdown(int64_t seconds, std::tm* out) { return Breakdown(gTime.Get().utcBreakdown, seconds, out); }

int64_t LocalToSeconds(std::tm* tm) { return gTime.Get().localToSeconds(tm); }

}  // namespace ovcore::platform
