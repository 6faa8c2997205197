// The console command of the container self-tests.
#pragma once

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// Registers the command "tsContainerTest" ("long level", optional, 0 when
/// left out): runs tsContainerTest(level), which writes its report through
/// dprintf, and raises "TS_CONTAINER_TEST_FAILED" (no parameters) when it
/// answers 0, so a console run fails with it. Registered at every call (the
/// newest definition is the one found). Raises memory errors.
void ContainerTestInitCommands();

OVCORE_API_END
