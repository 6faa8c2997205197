// What the tests need to forget the host's main window between tests in
// one process. Not installed: a host never needs it.
#pragma once

/// Forgets the main window, as before the first SetMainWindow (for tests).
/// Raises nothing.
void ResetMainWindowForTesting();
