// What the tests need to see of the memory layer's locks. Not installed: a
// host never needs it.
#pragma once

#include <atomic>

#include "ovcore/mem/AltMemLock.h"

/// Reads the state of a heap lock that its interface keeps to itself.
struct HeapLockTestPeer {
    /// Whether some thread has the bias now. Takes nothing, raises nothing.
    static bool IsBiased(const HeapLock& lock) {
        return lock.biased.load(std::memory_order_relaxed) != nullptr;
    }
};
