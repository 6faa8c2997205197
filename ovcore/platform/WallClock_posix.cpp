#include "ovcore/platform/WallClock.h"

#include <atomic>

namespace ovcore::platform {
namespace {
std::atomic<WallClockSource> gSource{nullptr};
}  // namespace

int64_t WallClockSeconds() {
    const WallClockSource s = gSource.load(std::memory_order_acquire);
    return s ? s() : int64_t(std::time(nullptr));
}

bool CalendarTime(int64_t seconds, std::tm* out) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    const bool fixedZone = gSource.load(std::memory_order_acquire) != nullptr;
    if (fixedZone ? gmtime_r(&t, out) : localtime_r(&t, out)) return true;
    *out = std::tm{};
    return false;
}

bool CalendarTimeNow(std::tm* out) { return CalendarTime(WallClockSeconds(), out); }

WallClockSource SetWallClockSourceForTesting(WallClockSource source) { return gSource.exchange(source); }

}  // namespace ovcore::platform
