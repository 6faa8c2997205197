// Internal to sync, for tests: the layer's process-wide state, and what the
// library's own waits look like from outside, so a test knows a thread waits
// before it lets it go on.
#pragma once

#include <cstdint>

namespace ovcore::detail {

/// Puts the interrupts section back as before its first start (its mutex
/// closed). Only while no thread is in it or waits for it. Raises nothing.
void ForgetInterruptsForTesting();

/// How many threads wait now to enter the interrupts section.
uint32_t InterruptsWaitingForTesting();

}  // namespace ovcore::detail
