// A process watchdog: once armed, it ends the process after a number of
// seconds (by SIGALRM with its default action), so that work after a fault
// that may hang on a lock the fault left held cannot keep the process alive.
// Tests may replace the provider, e.g. with one that fires at once.
#pragma once

#include <cstdint>

#include "ovcore/platform/Provider.h"

namespace ovcore::platform {

/// What the call below uses.
struct WatchdogCalls {
    /// Ends the process `seconds` from now (a later call replaces the time).
    void (*arm)(uint32_t seconds);
};

/// Arms the watchdog for `seconds` (at least 1). Async-signal-safe. Raises
/// nothing; writes nothing.
void ArmProcessWatchdog(uint32_t seconds);

/// Ends the process now as an expired watchdog does (SIGALRM, default
/// action): for a test's table that fires on demand. Async-signal-safe.
[[noreturn]] void FireProcessWatchdog();

/// The provider of the watchdog (the host's: alarm()).
Provider<WatchdogCalls>& WatchdogProvider();

}  // namespace ovcore::platform
