// What the sync tests reach of the layer's process-wide state.
#pragma once

namespace ovcore::detail {
/// Puts the interrupts section back as before its first start (its mutex
/// closed). Only while no thread is in it or waits for it. Raises nothing.
void ForgetInterruptsForTesting();
}  // namespace ovcore::detail
