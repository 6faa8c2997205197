#include "ovcore/mem/AltMemLock.h"

#include <sched.h>

#include "ovcore/platform/ProcessBarrier.h"
#include "ovcore/sync/OvCoreThreadServer.h"

namespace {

constexpr int32_t kLongestRun = 1 << 20;
constexpr int kPausesBeforeYield = 2000;

// ThreadSanitizer cannot see the ordering a process-wide barrier gives, so
// under it the lock stays the plain mutex.
bool RegisterForBarriers() {
#if defined(__SANITIZE_THREAD__)
    return false;
#else
    return ovcore::platform::EnableProcessWideBarrier();
#endif
}

void BarrierOnEveryThread() { ovcore::platform::ProcessWideBarrier(); }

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
    if (const uint32_t err = OvMutex_init(&cell)) return err;
    biasing = RegisterForBarriers();
    return 0;
}

void HeapLock::Destroy() {
    OvMutex_destroy(&cell);
    biasing = false;
    biased.store(nullptr, std::memory_order_relaxed);
    runOwner = nullptr;
    runLength = 0;
}

void HeapLock::LockSlow(Record& me) {
    me.depth.store(0, std::memory_order_release);
    // OvMutex_spin_lock, with its first try made here to see contention.
    const bool contended = OvMutex_acquire(&cell) != 0;
    if (contended) OvMutex_spin_lock(&cell);
    me.viaMutex = true;
    me.depth.store(1, std::memory_order_relaxed);
    if (Record* const owner = biased.load(std::memory_order_relaxed)) Withdraw(owner);
    if (contended || runOwner != &me) {
        runOwner = contended ? nullptr : &me;
        runLength = 0;
    }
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
        sched_yield();
        OvCoreThreadServer::DoneBlocking();
    }
    ++withdrawals;
    biasAfter = biasAfter < kLongestRun ? biasAfter * 2 : kLongestRun;
    runOwner = nullptr;
    runLength = 0;
}

void HeapLock::UnlockSlow(Record& me) {
    if (biasing && !me.exiting && runOwner == &me && ++runLength >= biasAfter) {
        tExitHook.locks[slot] = this;
        biased.store(&me, std::memory_order_relaxed);  // published by the release below
        ++biases;
        runLength = 0;
    }
    me.viaMutex = false;
    me.depth.store(0, std::memory_order_relaxed);
    OvMutex_release(&cell);
}

void HeapLock::DropBiasOf(Record& me) {
    // A thread that ends inside the lock by its bias abandons it, as it
    // would abandon the mutex: the next taker goes on as the owner.
    if (!me.viaMutex) me.depth.store(0, std::memory_order_release);
    OvMutex_spin_lock(&cell);
    me.exiting = true;
    // This thread is outside the lock, so no barrier is needed.
    if (biased.load(std::memory_order_relaxed) == &me) biased.store(nullptr, std::memory_order_relaxed);
    if (runOwner == &me) runOwner = nullptr;
    OvMutex_release(&cell);
}

HeapLock::Stats HeapLock::GetStats() {
    Held held(*this);
    return {biases, withdrawals};
}
