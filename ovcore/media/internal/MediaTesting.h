// What the tests need to put the timecode defaults back between tests in
// one process. Not installed: a host never needs it.
#pragma once

/// Puts back the default format of load ({0, 30}) and forgets the loop mode,
/// as in a process of its own (for tests). Raises nothing.
void TCResetForTesting();
