/*
 * Keeps the process-wide counters behind AllocShouldFail, all lock-free atomics shared by every
 * thread. One pair runs the countdown to a forced failure, the other remembers the largest
 * request.
 */
#include "ovcore/platform/AllocFault.h"

namespace ovcore::platform {
namespace detail {
std::atomic<int32_t> gAllocFailCountdown{0};
std::atomic<int32_t> gAllocCounted{0};
std::atomic<bool> gTrackAllocSizes{false};
std::atomic<size_t> gLargestAlloc{0};

void NoteAllocSize(size_t bytes) {
    size_t seen = gLargestAlloc.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once another thread has recorded a size at
    // least as large.
    while (bytes > seen && !gLargestAlloc.compare_exchange_weak(seen, bytes, std::memory_order_relaxed)) {
    }
}

bool AllocShouldFailSlow() {
    gAllocCounted.fetch_add(1, std::memory_order_relaxed);
    int32_t n = gAllocFailCountdown.load(std::memory_order_relaxed);
    while (n > 0) {
        // Only the thread that moves 1 to 0 answers true: armed with 3, the calls give false,
        // false, true, and the hook is then off.
        if (gAllocFailCountdown.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return n == 1;
    }
    return false;
}
}  // namespace detail

void SetAllocFailAfterForTesting(int32_t n) {
    detail::gAllocCounted.store(0, std::memory_order_relaxed);
    detail::gAllocFailCountdown.store(n > 0 ? n : 0, std::memory_order_relaxed);
}

void TrackLargestAllocationForTesting(bool on) {
    detail::gLargestAlloc.store(0, std::memory_order_relaxed);
    detail::gTrackAllocSizes.store(on, std::memory_order_relaxed);
}

size_t LargestAllocationForTesting() { return detail::gLargestAlloc.load(std::memory_order_relaxed); }

int32_t AllocationsSinceArmedForTesting() { return detail::gAllocCounted.load(std::memory_order_relaxed); }

}  // namespace ovcore::platform
