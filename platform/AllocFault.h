// Fault injection for allocation failure: makes the Nth allocation of the
// memory layer fail (pointers, both kinds of handle, the small-block heap),
// so that tests can walk a sequence of allocations through out-of-memory.
// Compiled into every build; one relaxed load when off.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

namespace detail {
extern std::atomic<int32_t> gAllocFailCountdown;
bool AllocShouldFailSlow();
}  // namespace detail

/// From now on, the nth allocation (1 = the next one) fails, once; 0 turns
/// the hook off. Counts allocations of every thread.
void SetAllocFailAfter(int32_t n);
/// Allocations counted since the last SetAllocFailAfter (for tests).
int32_t AllocationsSinceArmed();

/// Asked by every allocation path before it allocates: true means "fail this one".
inline bool AllocShouldFail() {
    return detail::gAllocFailCountdown.load(std::memory_order_relaxed) != 0 && detail::AllocShouldFailSlow();
}

}  // namespace platform
