// What the tests need to forget the host's main window between tests in
// one process. Not installed: a host never needs it.
#pragma once

#include <cstddef>

/// Forgets the main window, as before the first SetMainWindow (for tests).
/// Raises nothing.
void ResetMainWindowForTesting();
/// Makes the string handles measure their C strings with measure instead of
/// strlen (null: strlen again), so tests reach lengths past 32 bits without
/// gigabytes of text. Raises nothing.
void SetStringLengthForTesting(size_t (*measure)(const char* s));
