// The console commands of the self-tests: one command per entry point,
// named after it, without parameters.
#pragma once

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// Registers "TestObjSysInit", "TestObjDocCopyIn", "TestObjDocCopyOut",
/// "TestBlockMemStream", "TestUndo" and "TestObjSys". Each runs its test with
/// the test framework's fatal routine (FtlErrProc) installed for the main
/// thread while it runs: a failed check prints its framed message, reads one
/// line from standard input and stops the process; the routine installed
/// before comes back when the test returns or raises. A test's error passes
/// out of the command unchanged. Call once, after OvtInit (as every
/// component's command registration). Raises what RegisterCommands raises
/// ("OVT_HANDLER_MISMATCH", memory errors). Writes nothing.
void SelfTestInitCommands();

OVCORE_API_END
