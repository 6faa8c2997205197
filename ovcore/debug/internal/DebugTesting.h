// What the tests need to give a test the debug subsystems of a fresh
// process. Not installed: a host never needs it.
#pragma once

/// Forgets every registered name and flag word, frees the name pool and
/// sets the id of every declared subsystem back to 0: the table is as at
/// load (for tests; no thread may register or test a flag meanwhile, and an
/// id kept outside a declared table names nothing, or a later name). Raises
/// nothing.
void dbgResetSubSystemsForTesting();

/// Ends the process-wide stack walker as the exit of the process does (its
/// destructor runs), or, with gone false, makes it anew as at load (for
/// tests; no thread may walk a stack meanwhile). Raises nothing.
void ProgramStackAtExitForTesting(bool gone);
