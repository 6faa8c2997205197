// The library's clocks: microseconds and ticks (sixtieths of a second). The
// sleep that lets cooperative threads run is OvDoNothing, in sync.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// Stores a 64-bit count of microseconds (monotonic) to *out when out is not
/// null. Raises nothing.
void OvMicroseconds(int64_t* out);
/// Milliseconds since start x 60 / 1000, in 64 bits and then cut to 32, so
/// the count keeps rising instead of restarting after about 19.9 hours.
/// Writes nothing. Raises nothing.
int32_t OvGetTicks();
/// ticks x 1000 / 60 (truncated toward zero), in 64 bits and then cut to 32.
/// Writes nothing. Raises nothing.
int32_t TicksToMilliseconds(int32_t ticks);

OVCORE_API_END
