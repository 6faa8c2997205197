// Internal to sync, for tests: what the library's own waits look like from
// outside, so a test knows a thread waits before it lets it go on.
#pragma once

#include <cstdint>

namespace ovcore::detail {

/// How many threads wait now to enter the interrupts section.
uint32_t InterruptsWaitingForTesting();

}  // namespace ovcore::detail
