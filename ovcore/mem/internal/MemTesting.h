// What the tests need of the memory layer: the state its locks keep to
// themselves, and the memory layer of a fresh process. Not installed: a host
// never needs it.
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

/// As before the first OvMemInit: ends the memory mutex (OvMemCleanup), puts
/// the low-memory threshold and mode back to 0; gives back every block of
/// the handle manager, which forgets its statistics and the forced unique
/// handles and is uninitialised again; gives back the small-block heap
/// (AltMemInit starts it again); turns both debugging switches off, frees
/// the slot table and puts back the default stack services. The pointer
/// and handle counters keep counting. For tests: no other thread may use
/// the memory layer meanwhile, and no handle of the library's own kind nor
/// block of the small-block heap may still be in use (it would be lost).
/// Raises nothing.
void OvMemResetForTesting();

namespace ovcore::detail {
// The parts of OvMemResetForTesting kept in the files of their state.
void RestartHandleMgrForTesting();
void RestartAltHeapForTesting();
void RestartSlotsForTesting();
}  // namespace ovcore::detail
