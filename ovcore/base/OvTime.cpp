#include "ovcore/base/OvTime.h"

#include "ovcore/platform/Time.h"

void OvMicroseconds(int64_t* out) {
    if (out) *out = ovcore::platform::MonotonicMicroseconds();
}

int32_t OvGetTicks() {
    // Milliseconds from the 64-bit clock rather than the 32-bit tick count,
    // which would send the ticks back to 0 after 49.7 days. Beyond 2^31 ticks
    // (about 414 days) the count wraps, as a 32-bit tick count must.
    const int64_t ms = ovcore::platform::MonotonicMicroseconds() / 1000;
    return static_cast<int32_t>(ms * 60 / 1000);
}

int32_t TicksToMilliseconds(int32_t ticks) {
    // In 32 bits the product overflowed beyond about 9.9 hours of ticks.
    return static_cast<int32_t>(int64_t(ticks) * 1000 / 60);
}
