// The scheduler's few services the library uses outside the waitable
// objects: giving up the processor, and keeping a thread on one processor.
#pragma once

namespace ovcore::platform {

/// Lets another ready thread run before the caller goes on (sched_yield).
/// Raises nothing; writes nothing.
void YieldToOtherThreads();

/// Keeps the calling thread on the first processor the process may use (a
/// container may exclude processor 0). False when the system refuses; the
/// thread then stays where it was. Raises nothing.
[[nodiscard]] bool PinToFirstAllowedProcessor();

}  // namespace ovcore::platform
