// What the tests of the quiesce table need: the id counter set near its wrap
// without four billion registrations. Not installed: a host never needs it.
#pragma once

#include <cstdint>

/// Makes `id` the last id handed out; the next registration takes the one
/// after it (skipping 0 and ids in use). Raises nothing.
void SetLastQuiesceIdForTesting(uint32_t id);
