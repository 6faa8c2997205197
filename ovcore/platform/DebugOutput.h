// The debugger output of the platform: one process-wide sink. It is off
// unless the host turns it on or OVCORE_DEBUG_OUTPUT=stderr is set; tests
// replace the provider to capture it.
#pragma once

#include <string_view>

#include "ovcore/platform/Provider.h"

namespace ovcore::platform {

/// Writes text to the debugger output as one call. Raises nothing.
void DebugOutput(std::string_view text);

/// True when a text written now would reach anyone (stderr or a test's table).
bool DebugOutputActive();

/// Turns writing to stderr on or off (the environment setting gives the default).
void SetDebugOutputToStderr(bool on);

/// The sink: `write` sees every text, `active` says whether anyone reads it.
/// A capture usually forwards to the host's table as well.
struct DebugOutputCalls {
    void (*write)(std::string_view text);
    bool (*active)();
};
/// The provider of the sink (the host's: stderr when turned on).
Provider<DebugOutputCalls>& DebugOutputProvider();

/// Stops in the debugger when one is attached; otherwise nothing.
void DebugBreakIfAttached();

}  // namespace ovcore::platform
