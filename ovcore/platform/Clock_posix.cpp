#include "ovcore/platform/Clock.h"

#include <atomic>
#include <ctime>

namespace ovcore::platform {
namespace {
int64_t SystemMicroseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
std::atomic<ClockSource> gSource{nullptr};
}  // namespace

int64_t MonotonicMicroseconds() {
    ClockSource s = gSource.load(std::memory_order_acquire);
    return s ? s() : SystemMicroseconds();
}

uint32_t TickCountMs() { return static_cast<uint32_t>(MonotonicMicroseconds() / 1000); }

ClockSource SetClockSourceForTesting(ClockSource source) { return gSource.exchange(source); }

}  // namespace ovcore::platform
