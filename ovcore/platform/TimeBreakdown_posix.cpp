/*
 * Converts between seconds since 1970 and calendar records through the C library. Both breakdowns
 * fill a local record and copy it out only on success.
 */
#include "ovcore/platform/TimeBreakdown.h"

#include <time.h>

namespace ovcore::platform {

bool LocalBreakdown(int64_t seconds, std::tm* out) {
    const time_t t = static_cast<time_t>(seconds);
    std::tm result{};
    ::tzset();  // localtime_r need not look at TZ again by itself
    if (!::localtime_r(&t, &result)) return false;
    *out = result;
    return true;
}

bool UtcBreakdown(int64_t seconds, std::tm* out) {
    const time_t t = static_cast<time_t>(seconds);
    std::tm result{};
    if (!::gmtime_r(&t, &result)) return false;
    *out = result;
    return true;
}

// mktime reads TZ by itself, as if by tzset, so no separate call is needed.
int64_t LocalToSeconds(std::tm* tm) { return static_cast<int64_t>(::mktime(tm)); }

}  // namespace ovcore::platform
