/*
 * Serves both clocks from one replaceable microsecond source, so a substituted provider moves them
 * together.
 */
#include "ovcore/platform/Clock.h"

#include <ctime>

namespace ovcore::platform {
namespace {
int64_t SystemMicroseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
constexpr ClockCalls kHostClock{&SystemMicroseconds};
constinit Provider<ClockCalls> gClock{&kHostClock};
}  // namespace

Provider<ClockCalls>& ClockProvider() { return gClock; }

int64_t MonotonicMicroseconds() { return gClock.Get().microseconds(); }

// The cast keeps the low 32 bits: after 4294967296 ms, about 49.7 days, the count is 0 again.
uint32_t TickCountMs() { return static_cast<uint32_t>(MonotonicMicroseconds() / 1000); }

}  // namespace ovcore::platform
