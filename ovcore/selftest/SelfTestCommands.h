// The console commands of the self-tests: one command per entry point,
// named after it.
#pragma once

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// Registers "TestObjSysInit", "TestObjDocCopyIn", "TestObjDocCopyOut",
/// "TestBlockMemStream", "TestUndo" and "TestObjSys", and "tsContainerTest"
/// ("long level", optional, 0 when left out).
///
/// Each of the first six runs its test with the test framework's fatal
/// routine (FtlErrProc) installed for the main thread while it runs: a
/// failed check prints its framed message, reads one line from standard
/// input and stops the process; the routine installed before comes back when
/// the test returns or raises. A test's error passes out of the command
/// unchanged. "tsContainerTest" runs tsContainerTest(level), which writes its
/// report through dprintf, and raises "TS_CONTAINER_TEST_FAILED" (no
/// parameters) when it answers 0.
///
/// Call once, after OvtInit (as every component's command registration).
/// Raises what RegisterCommands raises ("OVT_HANDLER_MISMATCH", memory
/// errors). Writes nothing.
void SelfTestInitCommands();

OVCORE_API_END
