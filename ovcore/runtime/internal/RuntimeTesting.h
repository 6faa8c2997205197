// What the tests need to give each test the runtime of a fresh process:
// the value table, the installed routines and the thread contexts. Not
// installed: a host never needs it.
#pragma once

/// Deletes every context and forgets the main thread, the policy and
/// automatic creation; the ten seconds of collection start again: the
/// registry is as at load (for tests; no other registered thread may be
/// running, and the calling thread's context goes too). Raises nothing.
void ResetThreadContextsForTesting();
/// Puts back the defaults of load and has both sets copy them again at
/// their next use, as in a process of its own (for tests; no other thread
/// may install meanwhile). Raises nothing.
void ResetUIThreadSafeInstallsForTesting();
/// Empties the table (as at process start), so a test runner that runs
/// many tests in one process gives each a fresh table. Writes only the table.
void MBResetForTesting();
