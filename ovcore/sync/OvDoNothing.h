// The sleep that lets cooperative threads run while this one waits.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// Sleeps ms milliseconds (0 yields) inside the thread server's blocking
/// bracket, and answers 1. Writes nothing. Raises nothing.
unsigned char OvDoNothing(uint32_t ms);

OVCORE_API_END
