// Internal to the waitable-object layer (Waitable_posix.cpp,
// WaitableBlocking_posix.cpp and WaitableSpin_posix.cpp): the records of the
// mutex, the semaphore, the event and the timer, the invariants of their
// lock-free words, and what the files share. WaitableKernel.h holds what the thread half shares too.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <optional>
#include <span>

#include "ovcore/platform/LastError.h"
#include "ovcore/platform/Waitable.h"
#include "ovcore/platform/internal/WaitableKernel.h"

namespace ovcore::platform::waitable {

// ---- the mutex owner word ----
//
// Invariants:
// - kFree: nobody owns the mutex. kAbandoned: nobody owns it, and the next
//   taker is told that its owner ended while holding it.
// - a thread id: that thread owns it, `recursion` levels deep. Only the owner
//   moves the word away from its own id (its last release, or abandonment when
//   it ends), so the owner tests ownership and counts levels without a lock.
// - The only transitions made without the kernel lock are kFree -> id (a take
//   by compare-and-swap), kAbandoned -> id (the same, by a single wait, which
//   then reports the abandonment), id -> kFree or id -> the heir's id (the
//   owner's last release) and a sleeping wait's kWaiting added to a held or
//   reserved word. All other transitions are made under the kernel lock.
// - kReserved (with kFree or kAbandoned) exists only while a wait-all holds
//   the kernel lock and decides whether it can take all its objects at once.
//   A lock-free taker sees a busy mutex, takes the slow path and queues on the
//   kernel lock, so it observes the wait-all as one step: the wait-all takes
//   every object or none, and a free mutex never looks held to anyone.
// - waiterCount (KernelObject) counts the waits registered on the mutex. A
//   wait registers, then looks at the word; a release stores kFree, then reads
//   waiterCount (all sequentially consistent). So either the wait sees the
//   mutex free, or the release sees the wait and wakes it under the kernel lock.
// - kWaiting, or'd into a held (or reserved) word: a single wait may be
//   asleep on the word itself (a futex), so the release that clears the word
//   wakes one. Such a wait counts itself in `sleepers`, then looks: it takes a
//   free word (with kWaiting while another wait is counted), or sets kWaiting
//   on a held one and sleeps only while the word still holds that value. A
//   woken wait always looks once more, so it either takes the mutex or sets
//   the bit again before it leaves on a time-out; the word is never left
//   without the bit while a sleeper that the last wake-up missed remains.
//   Every move of the word that clears the bit (a release, an abandonment, a
//   reservation given back) wakes one sleeper; one locked instruction
//   releases and tells whether to. Only the owner's id is compared with the
//   bit masked (OwnerOf).
// - `heir`: a woken wait that found the word held may name itself there
//   (only while nobody is named) and watch the word. The owner's last release
//   that finds a name claims it (compare-and-swap to 0) and moves the word
//   straight to the heir's id, keeping kWaiting, instead of freeing it. An
//   heir that stops watching (the word free, abandoned or reserved, or its
//   watch over) withdraws by the same compare-and-swap; when that fails, a
//   release has claimed it and the word is about to hold the heir's id.
constexpr uint32_t kFree = 0;
constexpr uint32_t kAbandoned = 0x80000000u;
constexpr uint32_t kReserved = 0x40000000u;  // thread ids stay below 2^22
constexpr uint32_t kWaiting = 0x20000000u;

/// The owning thread's id of a held word (or kFree, kAbandoned, kReserved).
inline uint32_t OwnerOf(uint32_t word) { return word & ~kWaiting; }

// The single waits on a semaphore that sleep on a word of their own (a futex)
// instead of registering on its list, with what wakes them; see the
// semaphore's count for how they meet the releases. (A mutex's sleep on its
// owner word itself.)
struct SleepingWaits {
    std::atomic<uint32_t> sleepers{0};  // asleep, or about to be
    std::atomic<uint32_t> wakeSeq{0};   // the word they sleep on; only grows
    std::atomic<bool> woken{false};     // a wake-up is on its way
};

// The owner word, the level count and the sleepers share the line of the
// object's wait-list head, so a take and a release touch one line.
struct alignas(64) MutexObject final : KernelObject {
    MutexObject() : KernelObject(Kind::Mutex) {}
    std::atomic<uint32_t> state{kFree};
    // The owner's; left as it was by the last release (the next take sets it).
    uint32_t recursion = 0;
    std::atomic<uint32_t> sleepers{0};  // single waits asleep on `state`, or about to be
    std::atomic<uint32_t> heir{0};      // a woken wait to hand the mutex to, or 0
    // Every live mutex, so that a thread's end finds those it still owns.
    // Kernel lock.
    MutexObject* prevMutex OV_GUARDED_BY(KernelLock()) = nullptr;
    MutexObject* nextMutex OV_GUARDED_BY(KernelLock()) = nullptr;
};

// ---- the semaphore count ----
//
// The count lives in one word, `cell`: the semaphore's own, or the counter
// tied to it (TieSemaphoreCount), so the counter changes in the same step as
// the count. Every change is a compare-and-swap on that word, with or without
// the kernel lock: a release or a take that finds the word as it needs it
// changes it without the lock, which it takes only to wake blocked waits.
// - `closed` is set by a holder of the kernel lock that needs the count to
//   change only under that lock for a while (a wait-all deciding whether it
//   can take every object, a tie moving the count to another word). A
//   lock-free operation first names the semaphore in its thread's record
//   (ThreadState::lockless), then reads `closed`; the closer sets `closed`,
//   then waits until no thread's record names the semaphore (each side's
//   store seen before its load: an asymmetric fence, see Waitable_posix.cpp,
//   so that the operation's one locked instruction is its compare-and-swap),
//   and clears it before it lets the kernel lock go. So an
//   operation either sees it closed, and takes the kernel lock instead, or
//   ends before the closer looks at the count. The records are the threads'
//   own: the lock-free path writes no word that the other threads write,
//   except the count.
// - waiterCount (KernelObject) counts the blocked waits, as for the mutex: a
//   wait registers, then reads the count; a release changes the count, then
//   reads waiterCount (all sequentially consistent), so either the wait sees
//   the unit or the release sees the wait and wakes it.
// - wakePending (KernelObject) spares a release the kernel lock while an
//   earlier release's wake-up is still on its way (see ReleaseAndWake).
struct alignas(64) SemaphoreObject final : KernelObject {
    SemaphoreObject(int32_t initial, int32_t max)
        : KernelObject(Kind::Semaphore), maximum(max), own(static_cast<uint32_t>(initial)) {}
    // Read on every operation, written seldom.
    const int32_t maximum;
    std::atomic<bool> closed{false};
    std::atomic<std::atomic<uint32_t>*> cell{&own};  // moved only while closed
    // Single waits asleep on sleeping.wakeSeq (a futex) or about to be, as
    // for the mutex: such a wait counts itself; before each try it reads
    // wakeSeq and clears sleeping.woken, and it sleeps only while wakeSeq
    // still holds what it read. A release that finds sleepers after it changed the count, and
    // no wake-up on its way, bumps wakeSeq and wakes as many as it added
    // units (all sequentially consistent). A release that found a wake-up on
    // its way leaves its units to the woken wait, which, once it has taken
    // its own, wakes another sleeper while units are left. The count itself
    // may move to another word (a tie), so the waits sleep on a word of
    // their own.
    SleepingWaits sleeping;
    // Written on every operation: a line of its own.
    alignas(64) std::atomic<uint32_t> own;

    // The count; a snapshot unless closed.
    int32_t Count() const { return static_cast<int32_t>(cell.load()->load()); }
};

struct EventObject final : KernelObject {
    EventObject(bool manual, bool initiallySet)
        : KernelObject(Kind::Event), manualReset(manual), set(initiallySet) {}
    const bool manualReset;
    std::atomic<bool> set;  // as the semaphore's count
};

struct TimerObject final : KernelObject {
    explicit TimerObject(bool manual) : KernelObject(Kind::Timer), manualReset(manual) {}
    const bool manualReset;
    // Kernel lock. The state is computed from the clock whenever a wait looks.
    bool armed OV_GUARDED_BY(KernelLock()) = false;
    bool signalled OV_GUARDED_BY(KernelLock()) = false;
    Clock::time_point due OV_GUARDED_BY(KernelLock()){};
    Clock::duration period OV_GUARDED_BY(KernelLock()){};
    // The last arming as asked (GetWaitableTimerArming).
    uint32_t askedDueMs = 0;
    uint32_t askedPeriodMs = 0;

    void Refresh(Clock::time_point now) OV_REQUIRES(KernelLock()) {
        if (!armed || now < due) return;
        signalled = true;
        if (period == Clock::duration::zero()) {
            armed = false;
        } else {
            // Periods that passed while nobody looked fold into one signal:
            // the state is one bit, not a count.
            due += period * ((now - due) / period + 1);
        }
    }
};

// ---- shared by the two files ----

/// Asks for the line at p in the exclusive state before a read that a
/// locked instruction on the same line follows: one transfer of the line
/// instead of two (a shared copy for the read, then the exclusive one) when
/// another processor touched it last. A hint: an older processor ignores it.
inline void PrefetchForWrite(const void* p) {
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(p)));
}

/// After the object became takeable, with sleepers: wakes up to `count` of
/// them, unless a wake-up is on its way already.
void WakeSleepers(SleepingWaits& sleeping, int32_t count);
/// After a move of the mutex word that cleared kWaiting from `old`: wakes one
/// wait asleep on the word.
void WakeMutexSleeper(MutexObject& m, uint32_t old);

/// Makes `tid` the owner of a word nobody else may take meanwhile (held by
/// the caller, or reserved), keeping the kWaiting that sleepers may add.
inline void GiveWordTo(MutexObject& m, uint32_t tid) {
    uint32_t s = m.state.load();
    while (!m.state.compare_exchange_weak(s, tid | (s & kWaiting))) {
    }
}

// Adds `count` (up to the maximum) or takes one (count < 0: -1 only) by
// compare-and-swap; false when the count does not allow it. *old gets the
// count before. Not closed: the caller holds the kernel lock or has named the
// semaphore in its record.
inline bool AdjustCount(SemaphoreObject& s, int32_t count, int32_t* old) {
    std::atomic<uint32_t>& word = *s.cell.load(std::memory_order_relaxed);
    PrefetchForWrite(&word);
    uint32_t now = word.load();
    bool done = false;
    for (;;) {
        const int32_t n = static_cast<int32_t>(now);
        if (count < 0 ? n == 0 : count > s.maximum - n) break;
        if (word.compare_exchange_weak(now, static_cast<uint32_t>(n + (count < 0 ? -1 : count)))) {
            done = true;
            break;
        }
    }
    *old = static_cast<int32_t>(now);
    return done;
}

// Kernel lock held.
inline bool TakeUnitLocked(SemaphoreObject& s) OV_REQUIRES(KernelLock()) {
    int32_t old = 0;
    return AdjustCount(s, -1, &old);
}

/// Counts mutexes that the calling thread now owns anew.
void Credit(uint32_t acquired);

/// Pauses between two reads of the clock, by watching heirs and spinning
/// semaphore and event waits.
inline constexpr uint32_t kPausesPerClockRead = 64;
/// How a count change without the kernel lock ended.
enum class Lockless { Done, Refused, Closed };
/// AdjustCount without the kernel lock; Closed (nothing done) while the
/// semaphore's gate is closed.
Lockless ChangeCount(SemaphoreObject& s, int32_t count, int32_t* old);
/// Lock-free take by the calling thread (tid): a free mutex, or one it owns
/// already; answers whether it took it.
bool TryTakeMutexFast(MutexObject& m, uint32_t tid);
/// Spins a few microseconds looking at the object before a single wait
/// sleeps (Waitable_posix.cpp); the wait's result when it took it, nothing
/// when the wait is to go on.
std::optional<uint32_t> Spin(KernelObject& object, uint32_t tid);
/// Closes the semaphores among the objects to lock-free changes of their
/// counts (one system call for all); kernel lock held. Leaves every change of
/// the counts to the caller.
void CloseGates(std::span<KernelObject* const> objects) OV_REQUIRES(KernelLock());
/// Opens them again, before the kernel lock is let go.
void OpenGates(std::span<KernelObject* const> objects);

/// The lowest-numbered signalled object among the request's is taken;
/// nothing when none is. `pulsed` counts as set. Kernel lock held.
std::optional<Outcome> TryWaitAny(const Request& r, const KernelObject* pulsed) OV_REQUIRES(KernelLock());
/// A wait on the objects (blocking up to timeoutMs), without the lock-free
/// paths, also ended by the alert (none: not); credits the mutexes it takes.
uint32_t WaitOn(std::span<KernelObject* const> objects, bool waitAll, KernelObject* alert,
                uint32_t timeoutMs);

/// The handle of a new object; null (last error 8) when it could not be made.
template <class T>
WaitHandle Created(T* object) {
    if (object == nullptr) SetLastError(kErrorNotEnoughMemory);
    return object;
}

}  // namespace ovcore::platform::waitable
