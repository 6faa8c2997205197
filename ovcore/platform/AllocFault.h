// Fault injection for allocation failure: makes the Nth allocation of the
// memory layer fail (pointers, both kinds of handle, the small-block heap),
// so that tests can walk a sequence of allocations through out-of-memory.
// Compiled into every build; one relaxed load when off.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ovcore::platform {

namespace detail {
extern std::atomic<int32_t> gAllocFailCountdown;
extern std::atomic<bool> gTrackAllocSizes;
bool AllocShouldFailSlow();
void NoteAllocSize(size_t bytes);
}  // namespace detail

/// From now on, the nth allocation (1 = the next one) fails, once; 0 turns
/// the hook off. Counts allocations of every thread.
void SetAllocFailAfterForTesting(int32_t n);
/// Allocations counted since the last SetAllocFailAfterForTesting (for tests).
int32_t AllocationsSinceArmedForTesting();

/// Starts (true) or stops recording the largest single request; starting
/// clears the record. Lets tests bound what untrusted input can make the
/// library allocate.
void TrackLargestAllocationForTesting(bool on);
/// The largest request (bytes) seen since tracking started; 0 when none.
size_t LargestAllocationForTesting();

/// Asked by every allocation path before it allocates `bytes`: true means
/// "fail this one".
inline bool AllocShouldFail(size_t bytes) {
    if (detail::gTrackAllocSizes.load(std::memory_order_relaxed)) detail::NoteAllocSize(bytes);
    return detail::gAllocFailCountdown.load(std::memory_order_relaxed) != 0 && detail::AllocShouldFailSlow();
}

}  // namespace ovcore::platform
