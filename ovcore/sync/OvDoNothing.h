// The sleep that lets cooperative threads run while this one waits.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// Sleeps ms milliseconds (0 yields) inside the thread server's blocking
/// bracket, and answers 1. Writes nothing. On a thread with a kill waitable
/// (OvCoreThreadServer::SetKillWaitable) the sleep ends once it is
/// signalled and raises "KILL_THREAD_SIGNAL" (while an error unwinds it
/// sleeps its whole time instead); it raises nothing else.
unsigned char OvDoNothing(uint32_t ms);

OVCORE_API_END
