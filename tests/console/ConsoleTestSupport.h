// Shared by the console's tests.
#pragma once

#include "ovcore/quelt/UnitTest.h"
#include "ovcore/quelt/internal/QueltTesting.h"

#include "console/ConsoleHost.h"

namespace consoletest {

/// The console as in a process of its own, before it is brought up: no
/// command definitions, no log file open.
inline void ForgetTheConsole() {
    QueltForgetDefinitionsForTesting();
    UnitTestBase::CloseLog();
    ovconsole::ResetForTesting();
}

}  // namespace consoletest
