// What the tests need to change the monitors between tests. Not installed: a
// host never needs it.
#pragma once

/// Forgets the measured screen depths. Raises nothing.
void ResetScreenDepthsForTesting();
