// The debugger output of the platform: one process-wide sink. It is off
// unless the host turns it on or OVCORE_DEBUG_OUTPUT=stderr is set; tests
// install a capture hook.
#pragma once

#include <string_view>

namespace ovcore::platform {

/// Writes text to the debugger output as one call.
void DebugOutput(std::string_view text);

/// True when a text written now would reach anyone (stderr or a hook).
bool DebugOutputActive();

/// Turns writing to stderr on or off (the environment setting gives the default).
void SetDebugOutputToStderr(bool on);

/// A capture hook that sees every text; null removes it. Answers the previous hook.
using DebugOutputHook = void (*)(std::string_view text);
DebugOutputHook SetDebugOutputHookForTesting(DebugOutputHook hook);

/// Stops in the debugger when one is attached; otherwise nothing.
void DebugBreakIfAttached();

}  // namespace ovcore::platform
