// Waitable objects and the wait functions: one process-wide kernel lock over
// the objects' state (WaitableKernel.h), with a lock-free path for taking and
// releasing a mutex, which the library does on every traced allocation, and
// one for a semaphore's count, which every queued item changes twice. A single
// wait on a mutex sleeps on the mutex's own word, and a release wakes one such
// wait, both without the kernel lock. The waits that need the kernel lock are
// in WaitableBlocking_posix.cpp, the spin before a single wait sleeps in
// WaitableSpin_posix.cpp; the records the files use, with their
// invariants, in internal/WaitableObjects.h.
#include "ovcore/platform/Waitable.h"

#include <algorithm>
#include <ctime>
#include <linux/futex.h>
#include <linux/membarrier.h>
#include <new>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <sys/single_threaded.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "ovcore/platform/LastError.h"
#include "ovcore/platform/ThreadId.h"
#include "ovcore/platform/internal/SanitizerBuild.h"
#include "ovcore/platform/internal/WaitableKernel.h"
#include "ovcore/platform/internal/WaitableObjects.h"

namespace ovcore::platform::waitable {
namespace {

// ---- sleeping on a word (futex) ----

uint32_t* Address(std::atomic<uint32_t>& word) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    return reinterpret_cast<uint32_t*>(&word);
}

// Wakes up to `count` threads asleep on the word.
void WakeOnWord(std::atomic<uint32_t>& word, int32_t count) {
    syscall(SYS_futex, Address(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// Sleeps while the word still holds `seen`, until a wake-up or the deadline
// (none: no limit); may also return early for no reason.
void SleepOnWord(std::atomic<uint32_t>& word, uint32_t seen,
                 const std::optional<Clock::time_point>& deadline) {
    timespec until{};
    if (deadline) {
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline->time_since_epoch()).count();
        until.tv_sec = static_cast<time_t>(ns / 1000000000);
        until.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    // An absolute time on the monotonic clock, which steady_clock reads.
    syscall(SYS_futex, Address(word), FUTEX_WAIT_BITSET_PRIVATE, seen, deadline ? &until : nullptr, nullptr,
            FUTEX_BITSET_MATCH_ANY);
}

// When a wait of timeoutMs gives up (none: it never does).
std::optional<Clock::time_point> DeadlineAfter(uint32_t timeoutMs) {
    if (timeoutMs == INFINITE) return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

struct Kernel {
    KernelMutex lock;
    MutexObject* mutexes OV_GUARDED_BY(KernelLock()) = nullptr;
    ThreadState* freeStates OV_GUARDED_BY(KernelLock()) = nullptr;  // records of ended threads, for reuse
    ThreadState* allStates OV_GUARDED_BY(KernelLock()) = nullptr;   // every record ever made (none is freed)
};

// Never destroyed: thread_local destructors at process exit still use it.
Kernel& TheKernel() {
    static Kernel* const kernel = new Kernel;
    return *kernel;
}

// ---- per-thread records ----

struct ThreadLocals {
    uint32_t tid = 0;
    uint32_t ownedMutexes = 0;  // mutexes taken (first level) and not yet released
    ThreadState* state = nullptr;
    bool hooked = false;  // the end-of-thread work will run for this thread
    bool ended = false;   // it has run; a later thread_local destructor may still call in
};
constinit thread_local ThreadLocals tLocals;

inline uint32_t Tid() {
    if (tLocals.tid == 0) tLocals.tid = CurrentThreadId();
    return tLocals.tid;
}

void OnThreadEnd();

struct ThreadEndHook {
    bool armed = false;
    ~ThreadEndHook() { OnThreadEnd(); }
};
// Constant-initialised; its destructor is registered on first use. Works for
// every thread, the main thread at exit included.
thread_local ThreadEndHook tEndHook;

// A thread that calls in again after its hook ran (from a thread_local
// destructor that runs later) is ended once more by a key destructor, which
// runs after all of them.
pthread_key_t LateEndKey() {
    static const pthread_key_t key = [] {
        pthread_key_t k{};
        pthread_key_create(&k, [](void*) { OnThreadEnd(); });
        return k;
    }();
    return key;
}

void ArmThreadEnd() {
    tLocals.hooked = true;
    if (!tLocals.ended) {
        tEndHook.armed = true;
    } else {
        pthread_setspecific(LateEndKey(), &tLocals);
    }
}

void LinkMutex(MutexObject& m) OV_REQUIRES(KernelLock()) {
    Kernel& k = TheKernel();
    m.nextMutex = k.mutexes;
    if (k.mutexes != nullptr) k.mutexes->prevMutex = &m;
    k.mutexes = &m;
}

void UnlinkMutex(MutexObject& m) OV_REQUIRES(KernelLock()) {
    (m.prevMutex != nullptr ? m.prevMutex->nextMutex : TheKernel().mutexes) = m.nextMutex;
    if (m.nextMutex != nullptr) m.nextMutex->prevMutex = m.prevMutex;
}

// Kernel lock held. Waits registered on such a mutex wake and take it.
void AbandonMutexesOf(uint32_t tid, Wakeups& wakeups) OV_REQUIRES(KernelLock()) {
    for (MutexObject* m = TheKernel().mutexes; m != nullptr; m = m->nextMutex) {
        if (OwnerOf(m->state.load()) != tid) continue;
        m->recursion = 0;
        WakeMutexSleeper(*m, m->state.exchange(kAbandoned));
        NotifyWaiters(*m, wakeups);
    }
}

void OnThreadEnd() {
    ThreadState* const state = tLocals.state;
    if (tLocals.ownedMutexes > 0 || state != nullptr) {
        Wakeups wakeups;
        KernelHeld lock(KernelLock());
        // Mutexes first: whoever sees the thread ended also sees them abandoned.
        if (tLocals.ownedMutexes > 0) AbandonMutexesOf(CurrentTid(), wakeups);
        if (state != nullptr) {
            if (state->self != nullptr) EndThreadObject(*std::exchange(state->self, nullptr), wakeups);
            state->nextFree = TheKernel().freeStates;
            TheKernel().freeStates = state;
        }
    }
    tLocals.ownedMutexes = 0;
    tLocals.state = nullptr;
    tLocals.hooked = false;
    tLocals.ended = true;
}

// While the process has one thread nothing can race, and plain loads and
// stores do the work of the locked instructions (glibc's own mutexes take the
// same shortcut). The flag is cleared before a second thread starts, and
// thread creation orders everything before it.
bool SingleThreaded() { return __libc_single_threaded != 0; }

// ---- the gate's fences ----
//
// A lock-free count change names its semaphore in its thread's record, then
// reads `closed`; a closer sets `closed`, then reads the records. Each side
// needs its store seen before its load. Count changes come with every queued
// item, closes seldom (a wait-all on a semaphore, a tie): so a change orders
// its two steps by a compiler barrier alone, and the closer makes every
// running thread of the process pass a full barrier (membarrier) before it
// reads the records, at the cost of a system call. Where the system refuses
// that, both sides fence for themselves. Decided before the first semaphore
// exists (CreateSemaphoreObject), so every change and every close of a
// semaphore agree.
std::atomic<bool> gLightChanges{false};

bool RegisterHeavyFence() {
    static const bool registered = [] {
#if OVCORE_TSAN
        const bool ok = false;  // the sanitizer does not see a membarrier order anything
#else
        const bool ok = syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
#endif
        gLightChanges.store(ok, std::memory_order_relaxed);
        return ok;
    }();
    return registered;
}

// Between the closer's store of `closed` and its loads of the records. Both
// sides' stores and loads are sequentially consistent when the changes fence
// for themselves, which needs nothing more here.
void HeavyFence() {
    if (gLightChanges.load(std::memory_order_relaxed))
        syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
}

// ---- taking objects ----

// A zero-time take without the kernel lock: WAIT_OBJECT_0 (free, or the
// caller's already), WAIT_ABANDONED_0 (the caller now owns it) or
// WAIT_TIMEOUT (held by another thread); nothing while a wait-all holds it
// reserved, which only the kernel lock shows as it is.
std::optional<uint32_t> TakeMutexNow(MutexObject& m, uint32_t tid) {
    uint32_t s = m.state.load();
    for (;;) {
        if (OwnerOf(s) == tid) {
            ++m.recursion;
            return WAIT_OBJECT_0;
        }
        if ((s & kReserved) != 0) return std::nullopt;
        if (s != kFree && s != kAbandoned) return WAIT_TIMEOUT;
        if (m.state.compare_exchange_weak(s, tid)) {
            m.recursion = 1;
            Credit(1);
            return s == kAbandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
        }
    }
}

// Drops the reference a sleeping wait held; the last one deletes the object.
void DropSleeperRef(KernelObject& object) {
    if (object.refs.fetch_sub(1) > 1) return;
    KernelHeld lock(KernelLock());
    DeleteObject(object);
}

// How long a woken wait watches for the mutex to be handed over to it.
constexpr auto kHeirWatch = std::chrono::microseconds(20);

// A woken wait that found the mutex held asks for it to be handed over at
// the next release, and watches for that a while: a woken wait that
// finds the mutex taken again by a thread that never slept would otherwise
// sleep again and again while those threads pass it among themselves (the
// queue's consumer among four producers). Nothing when another wait is the
// heir already, or when it gave up asking (the caller looks again).
std::optional<uint32_t> WaitAsHeir(MutexObject& m, uint32_t tid) {
    uint32_t none = 0;
    if (!m.heir.compare_exchange_strong(none, tid)) return std::nullopt;
    const Clock::time_point until = Clock::now() + kHeirWatch;
    for (uint32_t looks = 1;; ++looks) {
        const uint32_t s = m.state.load();
        if (OwnerOf(s) == tid) break;
        if (s == kFree || s == kAbandoned || (s & kReserved) != 0 ||
            (looks % kPausesPerClockRead == 0 && Clock::now() >= until)) {
            uint32_t me = tid;
            if (m.heir.compare_exchange_strong(me, 0)) return std::nullopt;
            while (OwnerOf(m.state.load()) != tid) __builtin_ia32_pause();  // a hand-over under way
            break;
        }
        __builtin_ia32_pause();
    }
    m.recursion = 1;
    return WAIT_OBJECT_0;
}

// One look by a counted sleeping wait: takes a free word (and answers the
// result), or sets kWaiting on a held one (`s` gets the word with the bit).
std::optional<uint32_t> TakeOrMark(MutexObject& m, uint32_t tid, uint32_t& s) {
    for (;;) {
        if (s == kFree || s == kAbandoned) {
            // Others counted may sleep on a bit the last release cleared.
            const uint32_t mine = tid | (m.sleepers.load() > 1 ? kWaiting : 0);
            if (!m.state.compare_exchange_weak(s, mine)) continue;
            m.recursion = 1;
            return s == kAbandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
        }
        if ((s & kWaiting) != 0 || m.state.compare_exchange_weak(s, s | kWaiting)) {
            s |= kWaiting;
            return std::nullopt;
        }
    }
}

// A single wait on a mutex that spinning did not take: it sleeps on the owner
// word itself with kWaiting set (see the word's invariants), so the release
// that clears the bit wakes this wait alone, without the kernel lock.
uint32_t WaitMutexAlone(MutexObject& m, uint32_t tid, uint32_t timeoutMs) {
    const std::optional<Clock::time_point> deadline = DeadlineAfter(timeoutMs);
    m.refs.fetch_add(1);      // a handle closed during the wait leaves the object alive
    m.sleepers.fetch_add(1);  // before the first look
    uint32_t result = WAIT_TIMEOUT;
    for (bool woken = false;;) {
        uint32_t s = m.state.load();
        if (const std::optional<uint32_t> taken = TakeOrMark(m, tid, s)) {
            result = *taken;
            break;
        }
        // After the bit: a look after the deadline leaves it set for the
        // sleepers a wake-up spent on this wait missed.
        if (deadline && Clock::now() >= *deadline) break;
        if (woken) {
            // The bit is set again: a hand-over keeps it for the others.
            woken = false;
            if (const std::optional<uint32_t> handed = WaitAsHeir(m, tid)) {
                result = *handed;
                break;
            }
            continue;
        }
        SleepOnWord(m.state, s, deadline);
        woken = true;
    }
    m.sleepers.fetch_sub(1);
    if (result != WAIT_TIMEOUT) Credit(1);
    DropSleeperRef(m);
    return result;
}

// One unit for a single wait on a semaphore: lock-free, or under the kernel
// lock while the semaphore is closed.
bool TakeUnitAlone(SemaphoreObject& s) {
    int32_t old = 0;
    switch (ChangeCount(s, -1, &old)) {
        case Lockless::Done: return true;
        case Lockless::Refused: return false;
        case Lockless::Closed: break;
    }
    KernelHeld lock(KernelLock());
    return TakeUnitLocked(s);
}

// A single wait on a semaphore that spinning did not satisfy: it sleeps on the
// semaphore's wakeSeq, so a release wakes as many such waits as it adds
// units, without the kernel lock.
uint32_t WaitSemaphoreAlone(SemaphoreObject& s, uint32_t timeoutMs) {
    const std::optional<Clock::time_point> deadline = DeadlineAfter(timeoutMs);
    SleepingWaits& sleeping = s.sleeping;
    s.refs.fetch_add(1);             // a handle closed during the wait leaves the object alive
    sleeping.sleepers.fetch_add(1);  // before the first look
    uint32_t result = WAIT_TIMEOUT;
    for (;;) {
        const uint32_t seen = sleeping.wakeSeq.load();
        sleeping.woken.store(false);  // this look answers any wake-up on its way
        if (TakeUnitAlone(s)) {
            result = WAIT_OBJECT_0;
            break;
        }
        // A look after the deadline comes first: a wake-up that came with it
        // is not lost.
        if (deadline && Clock::now() >= *deadline) break;
        SleepOnWord(sleeping.wakeSeq, seen, deadline);
    }
    sleeping.sleepers.fetch_sub(1);
    // Releases meanwhile may have left their units to this wait: pass on.
    if (result == WAIT_OBJECT_0 && sleeping.sleepers.load() != 0 && s.Count() > 0) WakeSleepers(sleeping, 1);
    DropSleeperRef(s);
    return result;
}

// Kept out of the releases' lock-free paths.
[[gnu::noinline]] void WakeWaiters(KernelObject& object) {
    Wakeups wakeups;
    KernelHeld lock(KernelLock());
    NotifyWaiters(object, wakeups);
}

// After a lock-free release has made the object signalled (sequentially
// consistent): wakes the blocked waits, unless a wake-up sent earlier has not
// been answered yet. A blocked wait clears wakePending before each look at its
// objects, so a release that its look missed finds it clear; and while it is
// set, the release that set it is to wake every registered wait (this one
// too) under the kernel lock, which the wait holds from its look until it
// sleeps.
inline void ReleaseAndWake(KernelObject& object) {
    if (object.waiterCount.load() != 0 && !object.wakePending.exchange(true)) WakeWaiters(object);
}

// After a release that found waits (sleepers or registered): one sleeper, and
// the registered waits as ReleaseAndWake does.
[[gnu::noinline]] bool WakeAfterRelease(MutexObject& m, uint32_t old) {
    WakeMutexSleeper(m, old);
    ReleaseAndWake(m);
    return true;
}

// Gives the mutex to the wait that asked for it (WaitAsHeir), keeping the
// waiting bit; false when none asks any more.
[[gnu::noinline]] bool HandOver(MutexObject& m) {
    uint32_t h = m.heir.load();
    if (h == 0 || !m.heir.compare_exchange_strong(h, 0)) return false;
    GiveWordTo(m, h);
    return true;
}

// The owner's last release. Out of the exported call's way: it needs no
// frame, since its calls are its last step. Every last release looks for an
// heir, not only one of a word with kWaiting: an heir watches across owners
// that took the word without the bit (measured: bench/threads, the queue).
inline bool ReleaseLastLevel(MutexObject& m) {
    if (tLocals.ownedMutexes > 0) --tLocals.ownedMutexes;
    if (SingleThreaded()) {
        m.state.store(kFree, std::memory_order_relaxed);  // and nobody else to wake
        return true;
    }
    if (m.heir.load(std::memory_order_relaxed) != 0 && HandOver(m)) return true;
    const uint32_t old = m.state.exchange(kFree);  // then the waits: see the mutex word's invariants
    if ((old & kWaiting) != 0 || m.waiterCount.load() != 0) return WakeAfterRelease(m, old);
    return true;
}

// ReleaseMutexObject's checks, when the fast path cannot tell.
[[gnu::noinline]] bool ReleaseMutexChecked(WaitHandle mutex) {
    auto* m = As<MutexObject>(mutex, Kind::Mutex);
    if (m == nullptr) return false;
    // Only the owner's own write can make the word equal its id.
    if (OwnerOf(m->state.load(std::memory_order_relaxed)) != Tid()) {
        SetLastError(kErrorNotOwner);
        return false;
    }
    if (m->recursion > 1) {
        --m->recursion;
        return true;
    }
    return ReleaseLastLevel(*m);
}

// TryTakeMutexObject on a thread that has not cached its id yet.
[[gnu::noinline]] bool TryTakeMutexUncached(MutexObject& m) { return TryTakeMutexFast(m, Tid()); }

[[gnu::noinline]] bool TakenFirstTime() {
    ArmThreadEnd();
    return true;
}

// A single wait on a mutex, lock-free as far as it can be: the common take
// inline, then spinning, then sleeping on the owner word. Nothing when the
// general path must decide (a zero-time look that found it reserved, or a
// wait with an alert, which sleeps registered on both).
inline std::optional<uint32_t> SingleMutexWait(MutexObject& m, uint32_t timeoutMs, bool alerted) {
    const uint32_t tid = Tid();
    if (TryTakeMutexFast(m, tid)) return WAIT_OBJECT_0;
    if (timeoutMs == 0) return TakeMutexNow(m, tid);
    if (auto spun = Spin(m, tid)) return spun;
    if (alerted) return std::nullopt;
    return WaitMutexAlone(m, tid, timeoutMs);
}

// A single wait on a semaphore, the same way; nothing when the general path
// must decide (a zero-time look at a closed semaphore, or a wait with an alert).
inline std::optional<uint32_t> SingleSemaphoreWait(SemaphoreObject& s, uint32_t timeoutMs, bool alerted) {
    int32_t old = 0;
    switch (ChangeCount(s, -1, &old)) {
        case Lockless::Done: return WAIT_OBJECT_0;
        case Lockless::Refused:
            if (timeoutMs == 0) return WAIT_TIMEOUT;
            break;
        case Lockless::Closed: break;
    }
    if (timeoutMs == 0) return std::nullopt;
    if (auto spun = Spin(s, Tid())) return spun;
    if (alerted) return std::nullopt;
    return WaitSemaphoreAlone(s, timeoutMs);
}

// WaitForSingleObject, with an alert or none (null): the alert changes only
// where the wait blocks, after the lock-free tries and the spin.
[[gnu::always_inline]] inline uint32_t WaitSingle(KernelObject* object, KernelObject* alert,
                                                  uint32_t timeoutMs) {
    if (object == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return WAIT_FAILED;
    }
    std::optional<uint32_t> done;
    if (object->kind == Kind::Mutex) {
        done = SingleMutexWait(static_cast<MutexObject&>(*object), timeoutMs, alert != nullptr);
    } else if (object->kind == Kind::Semaphore) {
        done = SingleSemaphoreWait(static_cast<SemaphoreObject&>(*object), timeoutMs, alert != nullptr);
    } else if (timeoutMs != 0) {
        done = Spin(*object, Tid());
    }
    if (done) return *done;
    KernelObject* const one[] = {object};
    return WaitOn(one, false, alert, timeoutMs);
}

}  // namespace

// AdjustCount without the kernel lock (see the gate's fences); Closed (nothing done) while closed.
// Its one locked instruction is the count's own compare-and-swap.
Lockless ChangeCount(SemaphoreObject& s, int32_t count, int32_t* old) {
    ThreadState* const state = tLocals.state;  // made by the first call only
    std::atomic<KernelObject*>& mine = (state != nullptr ? *state : CurrentThreadState()).lockless;
    if (gLightChanges.load(std::memory_order_relaxed)) {
        mine.store(&s, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);  // the closer's membarrier does the rest
    } else {
        mine.store(&s);
    }
    Lockless done = Lockless::Closed;
    if (!s.closed.load(std::memory_order_relaxed)) {
        done = AdjustCount(s, count, old) ? Lockless::Done : Lockless::Refused;
    }
    mine.store(nullptr, std::memory_order_release);
    return done;
}

// Lock-free take by the calling thread: a free mutex, or one it owns already.
bool TryTakeMutexFast(MutexObject& m, uint32_t tid) {
    uint32_t s = m.state.load(std::memory_order_relaxed);
    bool taken = false;
    if (s == kFree) {
        if (SingleThreaded()) {
            m.state.store(tid, std::memory_order_relaxed);
            taken = true;
        } else {
            taken =
                m.state.compare_exchange_strong(s, tid, std::memory_order_acquire, std::memory_order_relaxed);
        }
    }
    if (taken) {
        m.recursion = 1;
        Credit(1);
        return true;
    }
    if (OwnerOf(s) == tid) {
        ++m.recursion;
        return true;
    }
    return false;
}

[[gnu::noinline]] void WakeSleepers(SleepingWaits& sleeping, int32_t count) {
    if (sleeping.woken.exchange(true)) return;
    sleeping.wakeSeq.fetch_add(1);
    WakeOnWord(sleeping.wakeSeq, count);
}

void WakeMutexSleeper(MutexObject& m, uint32_t old) {
    if ((old & kWaiting) != 0) WakeOnWord(m.state, 1);
}

void Credit(uint32_t acquired) {
    if (acquired == 0) return;
    tLocals.ownedMutexes += acquired;
    if (!tLocals.hooked) ArmThreadEnd();
}

void CloseGates(std::span<KernelObject* const> objects) {
    bool any = false;
    for (KernelObject* object : objects) {
        if (object->kind != Kind::Semaphore) continue;
        static_cast<SemaphoreObject&>(*object).closed.store(true);
        any = true;
    }
    if (!any) return;
    HeavyFence();  // one for all: see the gate's fences
    for (ThreadState* state = TheKernel().allStates; state != nullptr; state = state->nextAll) {
        for (int spins = 0;; ++spins) {
            KernelObject* const named = state->lockless.load();
            if (named == nullptr || std::find(objects.begin(), objects.end(), named) == objects.end()) break;
            if (spins < 64) {
                __builtin_ia32_pause();
            } else {
                sched_yield();  // one in flight was preempted
            }
        }
    }
}

void OpenGates(std::span<KernelObject* const> objects) {
    for (KernelObject* object : objects) {
        if (object->kind == Kind::Semaphore)
            static_cast<SemaphoreObject&>(*object).closed.store(false, std::memory_order_release);
    }
}

// ---- shared with the thread half ----

KernelMutex& KernelLock() { return TheKernel().lock; }

uint32_t CurrentTid() { return Tid(); }

ThreadState* CurrentThreadStateOrNull() noexcept {
    if (tLocals.state == nullptr) {
        ThreadState* state = nullptr;
        {
            KernelHeld lock(KernelLock());
            state = TheKernel().freeStates;
            if (state != nullptr) TheKernel().freeStates = state->nextFree;
        }
        if (state == nullptr) {
            state = new (std::nothrow) ThreadState;
            if (state == nullptr) return nullptr;
            KernelHeld lock(KernelLock());
            state->nextAll = TheKernel().allStates;
            TheKernel().allStates = state;
        }
        state->nextFree = nullptr;
        state->waiter.tid = CurrentTid();
        tLocals.state = state;
        if (!tLocals.hooked) ArmThreadEnd();
    }
    return tLocals.state;
}

ThreadState& CurrentThreadState() {
    ThreadState* const state = CurrentThreadStateOrNull();
    if (state == nullptr) throw std::bad_alloc();
    return *state;
}

void NotifyWaiters(KernelObject& object, Wakeups& wakeups) {
    for (WaitNode* node = object.first; node != nullptr; node = node->next) wakeups.Add(*node->waiter);
}

void DropRef(KernelObject& object) {
    if (--object.refs > 0) return;
    DeleteObject(object);
}

void DeleteObject(KernelObject& object) {
    if (object.kind == Kind::Mutex) UnlinkMutex(static_cast<MutexObject&>(object));
    delete &object;
}

}  // namespace ovcore::platform::waitable

namespace ovcore::platform {

namespace w = waitable;

WaitHandle CreateMutexObject(bool initiallyOwned) {
    auto* m = new (std::nothrow) w::MutexObject;
    if (m == nullptr) return w::Created(m);
    if (initiallyOwned) {
        m->state.store(w::CurrentTid(), std::memory_order_relaxed);
        m->recursion = 1;
        w::Credit(1);
    }
    w::KernelHeld lock(w::KernelLock());
    w::LinkMutex(*m);
    return m;
}

// The common paths make no call that is not their last step, and store
// nothing before their one locked instruction (a locked instruction waits for
// every earlier store to leave the store buffer).
bool ReleaseMutexObject(WaitHandle mutex) {
    const uint32_t tid = w::tLocals.tid;
    if (mutex != nullptr) w::PrefetchForWrite(mutex);  // the owner word shares the header's line
    if (mutex == nullptr || mutex->kind != w::Kind::Mutex || tid == 0) return w::ReleaseMutexChecked(mutex);
    auto& m = static_cast<w::MutexObject&>(*mutex);
    if (m.state.load(std::memory_order_relaxed) != tid) return w::ReleaseMutexChecked(mutex);
    if (m.recursion > 1) {
        --m.recursion;
        return true;
    }
    return w::ReleaseLastLevel(m);
}

bool TryTakeMutexObject(WaitHandle mutex) {
    w::PrefetchForWrite(mutex);  // the owner word shares the header's line
    if (mutex->kind != w::Kind::Mutex) return false;
    auto& m = static_cast<w::MutexObject&>(*mutex);
    const uint32_t tid = w::tLocals.tid;
    if (tid == 0) return w::TryTakeMutexUncached(m);
    uint32_t s = m.state.load(std::memory_order_relaxed);
    if (w::OwnerOf(s) == tid) {
        ++m.recursion;
        return true;
    }
    if (s != w::kFree) return false;
    if (w::SingleThreaded()) {
        m.state.store(tid, std::memory_order_relaxed);
    } else if (!m.state.compare_exchange_strong(s, tid, std::memory_order_acquire,
                                                std::memory_order_relaxed)) {
        return false;
    }
    m.recursion = 1;
    ++w::tLocals.ownedMutexes;
    return w::tLocals.hooked || w::TakenFirstTime();
}

WaitHandle CreateSemaphoreObject(int32_t initial, int32_t maximum) {
    if (initial < 0 || maximum < 1 || initial > maximum) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    w::RegisterHeavyFence();  // before any change of any semaphore's count
    return w::Created(new (std::nothrow) w::SemaphoreObject(initial, maximum));
}

bool ReleaseSemaphoreObject(WaitHandle semaphore, int32_t count, int32_t* previous) {
    auto* s = w::As<w::SemaphoreObject>(semaphore, w::Kind::Semaphore);
    if (s == nullptr) return false;
    if (count <= 0) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    int32_t old = 0;
    w::Lockless done = w::ChangeCount(*s, count, &old);
    if (done == w::Lockless::Closed) {
        w::KernelHeld lock(w::KernelLock());  // open again once the lock is ours
        done = w::AdjustCount(*s, count, &old) ? w::Lockless::Done : w::Lockless::Refused;
    }
    if (done != w::Lockless::Done) {
        SetLastError(ERROR_TOO_MANY_POSTS);
        return false;
    }
    if (previous != nullptr) *previous = old;
    // After the count: see the semaphore count and its sleepers.
    if (s->sleeping.sleepers.load() != 0) w::WakeSleepers(s->sleeping, count);
    w::ReleaseAndWake(*s);
    return true;
}

bool TieSemaphoreCount(WaitHandle semaphore, std::atomic<uint32_t>* counter) {
    auto* s = w::As<w::SemaphoreObject>(semaphore, w::Kind::Semaphore);
    if (s == nullptr) return false;
    KernelObject* const one[] = {s};
    w::KernelHeld lock(w::KernelLock());
    w::CloseGates(one);
    // The word left keeps the count it had (an untied counter stays as it was).
    std::atomic<uint32_t>* const word = counter != nullptr ? counter : &s->own;
    word->store(s->cell.load()->load());
    s->cell.store(word);
    w::OpenGates(one);
    return true;
}

bool CloseHandle(WaitHandle object) {
    if (object == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    w::KernelHeld lock(w::KernelLock());
    w::DropRef(*object);
    return true;
}

uint32_t WaitForSingleObject(WaitHandle object, uint32_t timeoutMs) {
    return w::WaitSingle(object, nullptr, timeoutMs);
}

uint32_t WaitForSingleObjectOrAlert(WaitHandle object, WaitHandle alert, uint32_t timeoutMs) {
    return w::WaitSingle(object, alert, timeoutMs);
}

uint32_t MutexObjectOwner(WaitHandle mutex) {
    if (mutex == nullptr || mutex->kind != w::Kind::Mutex) return 0;
    const uint32_t s = static_cast<w::MutexObject&>(*mutex).state.load();
    return s == w::kAbandoned ? 0 : w::OwnerOf(s);
}

uint32_t BlockedWaitCount(WaitHandle object) {
    if (object == nullptr) return 0;
    w::KernelHeld lock(w::KernelLock());
    uint32_t count = object->waiterCount.load();
    if (object->kind == w::Kind::Mutex) count += static_cast<w::MutexObject&>(*object).sleepers.load();
    if (object->kind == w::Kind::Semaphore)
        count += static_cast<w::SemaphoreObject&>(*object).sleeping.sleepers.load();
    return count;
}

}  // namespace ovcore::platform
