/*
 * Reads the host clock through a replaceable table and lets that table's presence decide the zone,
 * so a time stamped under a test's clock is broken down in UTC.
 */
#include "ovcore/platform/WallClock.h"

namespace ovcore::platform {
namespace {
int64_t SystemSeconds() { return int64_t(std::time(nullptr)); }
constexpr WallClockCalls kHostWallClock{&SystemSeconds};
// Constant initialisation means static constructors in other units can already ask for the time.
constinit Provider<WallClockCalls> gWallClock{&kHostWallClock};
}  // namespace

Provider<WallClockCalls>& WallClockProvider() { return gWallClock; }

int64_t WallClockSeconds() { return gWallClock.Get().seconds(); }

bool CalendarTime(int64_t seconds, std::tm* out) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    const bool fixedZone = gWallClock.Replaced();
    if (fixedZone ? gmtime_r(&t, out) : localtime_r(&t, out)) return true;
    *out = std::tm{};
    return false;
}

bool CalendarTimeNow(std::tm* out) { return CalendarTime(WallClockSeconds(), out); }

}  // namespace ovcore::platform
