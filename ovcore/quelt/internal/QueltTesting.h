// The hook that lets the tests forget the command language's definitions
// (CallDef.cpp, with a reset in each file of a once-only registration). Not
// installed: a host never needs it.
#pragma once

/// Forgets every command and function definition, as at process start: the
/// registry and call_list begin again empty, developer mode is undecided and
/// the once-only registrations (OvtInit's base commands, the script commands,
/// the components' developer and claim commands) register again at their next
/// call; prepared lines and remembered lookups are forgotten. The old
/// definitions are kept, never freed, so handles to them stay valid (for
/// tests, between tests: no command may be running). Raises nothing.
void QueltForgetDefinitionsForTesting();

namespace ovcore::detail {
// The parts of QueltForgetDefinitionsForTesting kept in the files of the
// once-only registrations: each makes its registration's next call register.
void ForgetBaseCommandsForTesting();
void ForgetScriptCommandsForTesting();
void ForgetHandleMgrCommandsForTesting();
void ForgetDiskRtnsCommandsForTesting();
void ForgetClaimsCommandsForTesting();
}  // namespace ovcore::detail
