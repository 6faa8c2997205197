#include "core/utils/OvTime.h"

#include "platform/Clock.h"

void OvMicroseconds(int64_t* out) {
    if (out) *out = platform::MonotonicMicroseconds();
}

int32_t OvGetTicks() {
    // The product wraps in 32 bits after about 19.9 hours of uptime, and the
    // tick count starts again near 0; callers only take differences.
    const uint32_t ms = platform::TickCountMs();
    return static_cast<int32_t>(ms * 60u / 1000u);
}

int32_t TicksToMilliseconds(int32_t ticks) {
    // Multiplied unsigned so that a large count wraps instead of overflowing.
    const auto product = static_cast<int32_t>(static_cast<uint32_t>(ticks) * 1000u);
    return product / 60;
}
