// Hooks that let the tests compare the command language's ways of running a
// script line. Not installed: a host never needs them.
#pragma once

#include <cstdint>

/// On (the default): script lines run from their prepared form after their
/// first pass. Off: every line is read from its text on every pass. Either
/// way the prepared forms kept so far are forgotten.
void QueltUsePreparedLinesForTesting(bool on);
/// How many lines have run from their prepared form in this process.
int64_t QueltPreparedRunsForTesting();
