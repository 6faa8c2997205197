// The memory layer's own quick reads of its debug switch and its own way into
// the memory mutex, inline on the paths every allocation takes. Hosts keep
// the exported DebugAllocs, OvMemLock and OvMemUnlock; these do the same.
#pragma once

#include <atomic>

#include "ovcore/mem/AltMemLock.h"

namespace ovcore::detail {

// Defined with the allocation slots (OvSlots.cpp).
extern std::atomic<bool> gDebugAllocsSwitch;
// Defined with the memory mutex (OvMemory.cpp): the mutex, and whether
// OvMemInit has made it (calls before that take nothing).
extern HeapLock gMemoryMutex;
extern std::atomic<bool> gMemoryMutexReady;

// The handle counters of the runtime kind (OvMemory.cpp).
extern std::atomic<int32_t> gHandleCount;
extern std::atomic<int32_t> gHandleBytes;

/// OvMemCountHandles, inline: inside the memory mutex, so a read and a write
/// are exact; atomic only so that the printers can read them without it.
inline void CountHandles(int32_t deltaCount, int32_t deltaBytes) {
    gHandleCount.store(gHandleCount.load(std::memory_order_relaxed) + deltaCount, std::memory_order_relaxed);
    gHandleBytes.store(gHandleBytes.load(std::memory_order_relaxed) + deltaBytes, std::memory_order_relaxed);
}

/// OvNewPtr(size) that answers null where OvNewPtr raises "MEM_OUT_OF_MEMORY",
/// for a caller that holds a memory-layer lock and raises once it is given
/// back (OvMemory.cpp). Raises nothing.
void* TryNewPtr(int32_t size);

/// DebugAllocs(), inline.
inline bool AllocsDebugged() { return gDebugAllocsSwitch.load(std::memory_order_relaxed); }

/// OvMemLockGuard, inline: holds the memory mutex for a scope.
class OV_SCOPED_CAPABILITY MemMutexHeld {
public:
    // Unchecked: before OvMemInit makes the mutex, nothing is taken.
    MemMutexHeld() OV_ACQUIRE(gMemoryMutex) OV_NO_THREAD_SAFETY_ANALYSIS
        : held(gMemoryMutexReady.load(std::memory_order_acquire)) {
        if (held) gMemoryMutex.Lock();
    }
    ~MemMutexHeld() OV_RELEASE() {
        if (held) gMemoryMutex.Unlock();
    }
    MemMutexHeld(const MemMutexHeld&) = delete;
    MemMutexHeld& operator=(const MemMutexHeld&) = delete;

private:
    const bool held;
};

}  // namespace ovcore::detail
