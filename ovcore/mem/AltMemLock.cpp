#include "ovcore/mem/AltMemLock.h"

#include <chrono>

#include "ovcore/platform/ProcessBarrier.h"
#include "ovcore/platform/Scheduling.h"
#include "ovcore/sync/OvCoreThreadServer.h"

namespace {

constexpr int32_t kLongestRun = 1 << 20;
constexpr int32_t kFirstBiasAfter = 64;
constexpr int kPausesBeforeYield = 2000;

void BarrierOnEveryThread() { ovcore::platform::ProcessWideBarrier(); }

// The biased thread's calls after a taker asks before it gives the bias up:
// long enough that passing the lock, and the heap's lines the other thread
// wrote, between processors is paid once per run (a few hundred lines of
// list blocks, classes and counters), short enough that the taker waits
// tens of microseconds.
constexpr int32_t kRunBeforeHandOff = 2048;
// How long a taker waits without seeing the biased thread release the lock
// or inside it before it withdraws the bias: the holder no longer takes the
// lock, or it is off the processor between two calls. A holder that keeps
// releasing is waited for until it gives the bias up (within its run), and
// one inside is waited for as a withdrawal would wait for it, so a loaded
// machine that slows the holder down or preempts it inside does not turn
// hand-offs into withdrawals.
constexpr auto kHandOffWait = std::chrono::microseconds(500);

}  // namespace

// Withdraws the biases of a thread that ends, before its records go away.
struct HeapLockExitHook {
    HeapLock* locks[kHeapLockSlots] = {};
    ~HeapLockExitHook() {
        for (int32_t i = 0; i < kHeapLockSlots; ++i) {
            if (locks[i]) locks[i]->DropBiasOf(tHeapLockRecord[i]);
        }
    }
};
namespace {
thread_local HeapLockExitHook tExitHook;
}

uint32_t HeapLock::Init() {
    if (const uint32_t err = OvMutex_init(&cell.handle)) return err;
    biasing = ovcore::platform::EnableProcessWideBarrier();
    return 0;
}

// Unchecked: the lock is closed, so no other thread uses it.
void HeapLock::Destroy() OV_NO_THREAD_SAFETY_ANALYSIS {
    OvMutex_destroy(&cell.handle);
    biasing = false;
    biased.store(nullptr, std::memory_order_relaxed);
    biasAfter = kFirstBiasAfter;
    ++epoch;
}

void HeapLock::LockSlow(Record& me) {
    me.depth.store(0, std::memory_order_release);
    cell.Lock();
    me.viaMutex = true;
    me.depth.store(1, std::memory_order_relaxed);
    if (Record* const owner = biased.load(std::memory_order_relaxed)) {
        if (AwaitHandOff(owner)) {
            // The bias passes to this thread at its release; a hand-off cost
            // no barrier, so the run asked before the next bias shrinks
            // again, as a withdrawal made it grow.
            ++handOffs;
            if (biasAfter > kFirstBiasAfter) biasAfter /= 2;
            me.takesEpoch = epoch;
            me.takes = biasAfter;
            return;
        }
        Withdraw(owner);
    }
    // Each thread counts its own takes, with other threads' in between or
    // not: when two threads keep the lock busy, one of them reaches the run
    // and the bias then moves between them by hand-offs. A withdrawal starts
    // every count again, so withdrawals stay one per run.
    if (me.takesEpoch != epoch) {
        me.takesEpoch = epoch;
        me.takes = 0;
    }
    ++me.takes;
}

void HeapLock::Withdraw(Record* owner) {
    biased.store(nullptr, std::memory_order_relaxed);
    // Now either the owner sees the bias gone, or its depth mark is visible here.
    BarrierOnEveryThread();
    for (int i = 0; owner->depth.load(std::memory_order_acquire) != 0; ++i) {
        if (i < kPausesBeforeYield) {
            __builtin_ia32_pause();
            continue;
        }
        OvCoreThreadServer::AboutToBlock();
        ovcore::platform::YieldToOtherThreads();
        OvCoreThreadServer::DoneBlocking();
    }
    ++withdrawals;
    biasAfter = biasAfter < kLongestRun ? biasAfter * 2 : kLongestRun;
    ++epoch;
}

bool HeapLock::AwaitHandOff(const Record* owner) {
    handOffAsked.store(true, std::memory_order_relaxed);
    const auto start = std::chrono::steady_clock::now();
    auto deadline = start + kHandOffWait;
    uint32_t beat = handOffBeat.load(std::memory_order_relaxed);
    bool given = false;
    for (uint32_t i = 1;; ++i) {
        // Only the holder's own release changes the bias while this thread
        // holds the mutex; acquire pairs with it, so its section is complete.
        if (biased.load(std::memory_order_acquire) != owner) {
            given = true;
            break;
        }
        __builtin_ia32_pause();
        if (i % 256 != 0) continue;
        const auto now = std::chrono::steady_clock::now();
        const uint32_t seen = handOffBeat.load(std::memory_order_relaxed);
        if (seen != beat || owner->depth.load(std::memory_order_relaxed) != 0) {
            // The holder is still releasing, or is inside (where a
            // withdrawal would wait for it anyway): wait on.
            beat = seen;
            deadline = now + kHandOffWait;
        } else if (now > deadline) {
            break;
        }
        if (now - start > kHandOffWait) {
            // A long wait (a slow or preempted holder): give the processor
            // up between looks, as a withdrawal's wait does.
            OvCoreThreadServer::AboutToBlock();
            ovcore::platform::YieldToOtherThreads();
            OvCoreThreadServer::DoneBlocking();
        }
    }
    handOffAsked.store(false, std::memory_order_relaxed);
    return given;
}

void HeapLock::HandOff(Record& me) {
    if (++me.runSinceAsked < kRunBeforeHandOff) {
        // Seen by the waiting taker now and then (its own line, so the
        // holder's next release does not wait for the taker's read).
        if (me.runSinceAsked % 64 == 0)
            handOffBeat.store(uint32_t(me.runSinceAsked), std::memory_order_relaxed);
        return;
    }
    me.runSinceAsked = 0;
    // The thread is outside the lock, and entering again it reads the bias it
    // gave up here, so no barrier is needed. A compare-and-swap: the bias may
    // have been withdrawn and granted to another thread meanwhile.
    Record* expected = &me;
    biased.compare_exchange_strong(expected, nullptr, std::memory_order_release, std::memory_order_relaxed);
}

void HeapLock::UnlockSlow(Record& me) {
    if (biasing && !me.exiting && me.takesEpoch == epoch && me.takes >= biasAfter) {
        tExitHook.locks[slot] = this;
        biased.store(&me, std::memory_order_relaxed);  // published by the release below
        ++biases;
        me.takes = 0;
    }
    me.viaMutex = false;
    me.depth.store(0, std::memory_order_relaxed);
    cell.Release();
}

void HeapLock::DropBiasOf(Record& me) {
    // A thread that ends inside the lock by its bias abandons it, as it
    // would abandon the mutex: the next taker goes on as the owner.
    if (!me.viaMutex) me.depth.store(0, std::memory_order_release);
    // Given up first, so that a taker waiting for it goes on at once.
    Record* expected = &me;
    biased.compare_exchange_strong(expected, nullptr, std::memory_order_release, std::memory_order_relaxed);
    cell.Lock();
    me.exiting = true;
    // This thread is outside the lock, so no barrier is needed.
    if (biased.load(std::memory_order_relaxed) == &me) biased.store(nullptr, std::memory_order_relaxed);
    cell.Release();
}

// Unchecked: the counts change only inside the mutex by the thread taking or
// giving up the heap lock, which this thread holds (by the bias or the mutex).
HeapLock::Stats HeapLock::GetStats() OV_NO_THREAD_SAFETY_ANALYSIS {
    Held held(*this);
    return {biases, withdrawals, handOffs};
}
