// The memory layer's locks (the small-block heap's, the memory mutex and the
// handle manager's): each a recursive OvMutex_init mutex, taken with
// OvMutex_spin_lock, with a biased fast path in front of it. Each hold
// counts as a library lock for the host-call door, as ovcore::detail::Mutex does.
//
// Most hosts allocate small blocks from one thread at a time, and a locked
// instruction costs more than the heap's own work. So once one thread has
// taken the lock many times (since the last withdrawal), the lock is biased
// to it: that thread enters by marking its own depth word and checking that
// the bias is still its own, with no locked instruction and without the
// mutex. Any other thread takes the mutex, withdraws the bias, makes every
// thread of the process pass a full memory barrier (membarrier), and waits
// until the biased thread is outside; from then on the former owner goes
// through the mutex too. Each withdrawal doubles the run needed before the
// next bias, so threads that take turns at the heap settle on the mutex.
//
// When two threads keep using the lock at once, the taker asks the biased
// thread to give the bias up instead of withdrawing it: the holder gives it
// up itself at a release, after a run of its own calls, so no barrier is
// needed, and the bias then passes to the taker. The lock so moves between
// the threads in runs instead of on every call; each hand-off halves the
// run needed again. A holder that does not answer within a bounded wait (it
// no longer takes the lock) has its bias withdrawn as before.
//
// Where membarrier is missing (or under ThreadSanitizer, which cannot see
// its ordering) the lock is never biased and is the plain mutex.
//
// Each lock has its own per-thread record, chosen by the lock's slot; the
// slots are fixed (kHeapLockSlots of them), one per lock of the layer.
#pragma once

#include <atomic>
#include <cstdint>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/base/Export.h"
#include "ovcore/sync/OvMutex.h"

OVCORE_API_BEGIN

// One per thread; only its thread writes it. depth counts the thread's nested
// holds of the heap lock, whether it entered by the bias or through the mutex.
struct HeapLockRecord {
    std::atomic<int32_t> depth{0};
    bool viaMutex = false;
    bool exiting = false;       // the thread's exit hook has run: never bias to it
    int32_t runSinceAsked = 0;  // releases by the bias since a taker asked for it
    // Takes through the mutex since the last withdrawal (the lock's epoch);
    // written inside the mutex.
    int32_t takes = 0;
    uint32_t takesEpoch = 0;
};
/// The slots: the small-block heap, the memory mutex, the handle manager.
constexpr int32_t kHeapLockSlots = 3;
constexpr int32_t kAltHeapLockSlot = 0;
constexpr int32_t kMemMutexSlot = 1;
constexpr int32_t kHandleMgrLockSlot = 2;
inline thread_local HeapLockRecord tHeapLockRecord[kHeapLockSlots];

class alignas(64) OV_CAPABILITY("mutex") HeapLock {
public:
    /// A lock using the per-thread records of `slot` (no other lock may use it).
    constexpr explicit HeapLock(int32_t slot = kAltHeapLockSlot) : slot(slot) {}
    HeapLock(const HeapLock&) = delete;
    HeapLock& operator=(const HeapLock&) = delete;

    /// Makes the mutex: 0, or OvMutex_init's error (nothing made).
    [[nodiscard]] uint32_t Init();
    /// Closes the mutex and withdraws any bias; made again, the lock waits
    /// for the first run again before it biases (the counts of GetStats go on).
    void Destroy();

    /// Takes the lock (again, when the caller holds it); each take counts
    /// as a library lock held (LibraryLocksHeld). Raises nothing.
    void Lock() OV_ACQUIRE() {
        ovcore::detail::Mutex::Count(1);
        Record& me = tHeapLockRecord[slot];
        const int32_t depth = me.depth.load(std::memory_order_relaxed);
        if (depth > 0) {  // taken again by its holder
            me.depth.store(depth + 1, std::memory_order_relaxed);
            return;
        }
        me.depth.store(1, std::memory_order_relaxed);
        // The store must precede the check; the processor's part of that
        // ordering comes from the barrier a withdrawing thread forces.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (biased.load(std::memory_order_acquire) == &me) return;
        LockSlow(me);
    }

    /// Gives up one level of the caller's hold. Raises nothing.
    void Unlock() OV_RELEASE() {
        ovcore::detail::Mutex::Count(-1);
        Record& me = tHeapLockRecord[slot];
        const int32_t depth = me.depth.load(std::memory_order_relaxed);
        if (depth > 1) {
            me.depth.store(depth - 1, std::memory_order_relaxed);
        } else if (me.viaMutex) {
            UnlockSlow(me);
        } else {
            me.depth.store(0, std::memory_order_release);
            if (handOffAsked.load(std::memory_order_relaxed)) [[unlikely]]
                HandOff(me);
        }
    }

    /// Holds the lock for a scope; Unlock and Relock give it up for a while
    /// (around a fatal report).
    class OV_SCOPED_CAPABILITY Held {
    public:
        explicit Held(HeapLock& lock) OV_ACQUIRE(lock) : lock(lock) { lock.Lock(); }
        ~Held() OV_RELEASE() {
            if (held) lock.Unlock();
        }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        void Unlock() OV_RELEASE() {
            lock.Unlock();
            held = false;
        }
        void Relock() OV_ACQUIRE() {
            lock.Lock();
            held = true;
        }

    private:
        HeapLock& lock;
        bool held = true;
    };

    /// How many times this thread holds the lock now (0: not at all).
    [[nodiscard]] int32_t HoldsOfThisThread() const {
        return tHeapLockRecord[slot].depth.load(std::memory_order_relaxed);
    }

    /// Biases granted and withdrawn so far (for tests and diagnostics; takes the lock).
    struct Stats {
        int32_t biases;
        int32_t withdrawals;
        int32_t handOffs;  // biases given up by their holder on a taker's request
    };
    Stats GetStats();

private:
    using Record = HeapLockRecord;
    friend struct HeapLockExitHook;
    friend struct HeapLockTestPeer;

    // The mutex behind the bias, named for the lock annotations.
    struct OV_CAPABILITY("mutex") Cell {
        OvMutex_t handle = nullptr;
        void Lock() OV_ACQUIRE() { OvMutex_spin_lock(&handle); }
        void Release() OV_RELEASE() { OvMutex_release(&handle); }
    };

    void LockSlow(Record& me) OV_ACQUIRE(cell);
    void UnlockSlow(Record& me) OV_RELEASE(cell);
    void Withdraw(Record* owner) OV_REQUIRES(cell);
    bool AwaitHandOff(const Record* owner) OV_REQUIRES(cell);
    void HandOff(Record& me);
    void DropBiasOf(Record& me) OV_EXCLUDES(cell);

    std::atomic<Record*> biased{nullptr};
    // Set by a taker (inside the mutex) while it waits for the biased thread
    // to give the bias up; read by that thread at each release.
    std::atomic<bool> handOffAsked{false};
    const int32_t slot;
    Cell cell;
    bool biasing = false;  // membarrier is available
    // Written by the biased thread while a taker waits for its hand-off, read
    // by the taker now and then: the holder is still releasing the lock.
    alignas(64) std::atomic<uint32_t> handOffBeat{0};
    // Under the mutex; on a line of their own, as every slow take writes them.
    alignas(64) uint32_t epoch
        OV_GUARDED_BY(cell) = 0;  // withdrawals so far: a new one restarts every thread's takes
    int32_t biasAfter OV_GUARDED_BY(cell) = 64;
    int32_t biases OV_GUARDED_BY(cell) = 0;
    int32_t withdrawals OV_GUARDED_BY(cell) = 0;
    int32_t handOffs OV_GUARDED_BY(cell) = 0;
};

/// The heap's lock (for tests and diagnostics).
HeapLock& AltHeapLock();

OVCORE_API_END
