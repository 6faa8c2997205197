// Waitable objects and the wait functions: one process-wide kernel lock over
// the objects' state (WaitableKernel.h), with a lock-free path for taking and
// releasing a mutex, which the library does on every traced allocation, and
// one for a semaphore's count, which every queued item changes twice. A single
// wait on a mutex sleeps on the mutex's own word, and a release wakes one such
// wait, both without the kernel lock.
#include "ovcore/platform/Waitable.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/single_threaded.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include "ovcore/platform/LastError.h"
#include "ovcore/platform/ThreadId.h"
#include "ovcore/platform/WaitableKernel.h"

namespace ovcore::platform::waitable {
namespace {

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
//   then reports the abandonment) and id -> kFree (the owner's last release).
//   All other transitions are made under the kernel lock.
// - kReserved (with kFree or kAbandoned) exists only while a wait-all holds
//   the kernel lock and decides whether it can take all its objects at once.
//   A lock-free taker sees a busy mutex, takes the slow path and queues on the
//   kernel lock, so it observes the wait-all as one step: the wait-all takes
//   every object or none, and a free mutex never looks held to anyone.
// - waiterCount (KernelObject) counts the waits registered on the mutex. A
//   wait registers, then looks at the word; a release stores kFree, then reads
//   waiterCount (all sequentially consistent). So either the wait sees the
//   mutex free, or the release sees the wait and wakes it under the kernel lock.
// - sleeping.sleepers counts the single waits that sleep on sleeping.wakeSeq
//   (a futex, SleepAlone) or are about to. Such a wait counts itself; then,
//   before each look at the owner word, it reads wakeSeq and clears
//   sleeping.woken, and it sleeps only while wakeSeq still holds what it read. Every change
//   that makes the mutex takeable (a release, an abandonment, a reservation
//   given back) is followed by a read of sleepers and, when it is not 0 and
//   no wake-up is on its way (woken was clear; it sets it), bumps
//   wakeSeq and wakes one sleeper (all sequentially consistent). So while one
//   woken wait has not looked yet, later releases make no system call; and a
//   wait that looks after them either finds the mutex takeable, or finds it
//   held and the mark clear, so the holder's release wakes a sleeper again.
//   wakeSeq only grows, so a wait never sleeps through a bump it missed.
constexpr uint32_t kFree = 0;
constexpr uint32_t kAbandoned = 0x80000000u;
constexpr uint32_t kReserved = 0x40000000u;  // thread ids stay below 2^22

// The single waits that sleep on an object's word of their own (a futex)
// instead of registering on its list, with what wakes them; see the mutex's
// owner word and the semaphore's count for how they meet the releases.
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
    SleepingWaits sleeping;
    // Every live mutex, so that a thread's end finds those it still owns.
    // Kernel lock.
    MutexObject* prevMutex = nullptr;
    MutexObject* nextMutex = nullptr;
};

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

// After the object became takeable, with sleepers: wakes up to `count` of
// them, unless a wake-up is on its way already.
[[gnu::noinline]] void WakeSleepers(SleepingWaits& sleeping, int32_t count) {
    if (sleeping.woken.exchange(true)) return;
    sleeping.wakeSeq.fetch_add(1);
    WakeOnWord(sleeping.wakeSeq, count);
}

void WakeOneSleeper(MutexObject& m) { WakeSleepers(m.sleeping, 1); }

// Sleeps on the object's word until `tryTake` answers a result (which this
// answers) or the time-out passes (WAIT_TIMEOUT). The caller gives back the
// reference taken here (DropSleeperRef), after its last look at the object.
template <class TryTake>
uint32_t SleepAlone(KernelObject& object, SleepingWaits& sleeping, uint32_t timeoutMs, TryTake tryTake) {
    std::optional<Clock::time_point> deadline;
    if (timeoutMs != INFINITE) deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    object.refs.fetch_add(1);        // a handle closed during the wait leaves the object alive
    sleeping.sleepers.fetch_add(1);  // before the first look
    uint32_t result = WAIT_TIMEOUT;
    for (;;) {
        const uint32_t seen = sleeping.wakeSeq.load();
        sleeping.woken.store(false);  // this look answers any wake-up on its way
        if (const std::optional<uint32_t> taken = tryTake()) {
            result = *taken;
            break;
        }
        // A look after the deadline comes first: a wake-up that came with it
        // is not lost.
        if (deadline && Clock::now() >= *deadline) break;
        SleepOnWord(sleeping.wakeSeq, seen, deadline);
    }
    sleeping.sleepers.fetch_sub(1);
    return result;
}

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
//   then waits until no thread's record names the semaphore (all sequentially
//   consistent), and clears it before it lets the kernel lock go. So an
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
    bool armed = false;
    bool signalled = false;
    Clock::time_point due{};
    Clock::duration period{};

    void Refresh(Clock::time_point now) {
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

struct Kernel {
    std::mutex lock;
    MutexObject* mutexes = nullptr;
    ThreadState* freeStates = nullptr;  // records of ended threads, for reuse
    ThreadState* allStates = nullptr;   // every record ever made (none is freed)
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

// Counts mutexes that the calling thread now owns anew.
void Credit(uint32_t acquired) {
    if (acquired == 0) return;
    tLocals.ownedMutexes += acquired;
    if (!tLocals.hooked) ArmThreadEnd();
}

void LinkMutex(MutexObject& m) {
    Kernel& k = TheKernel();
    m.nextMutex = k.mutexes;
    if (k.mutexes != nullptr) k.mutexes->prevMutex = &m;
    k.mutexes = &m;
}

void UnlinkMutex(MutexObject& m) {
    (m.prevMutex != nullptr ? m.prevMutex->nextMutex : TheKernel().mutexes) = m.nextMutex;
    if (m.nextMutex != nullptr) m.nextMutex->prevMutex = m.prevMutex;
}

// Kernel lock held. Waits registered on such a mutex wake and take it.
void AbandonMutexesOf(uint32_t tid, Wakeups& wakeups) {
    for (MutexObject* m = TheKernel().mutexes; m != nullptr; m = m->nextMutex) {
        if (m->state.load() != tid) continue;
        m->recursion = 0;
        m->state.store(kAbandoned);
        if (m->sleeping.sleepers.load() != 0) WakeOneSleeper(*m);
        NotifyWaiters(*m, wakeups);
    }
}

void OnThreadEnd() {
    ThreadState* const state = tLocals.state;
    if (tLocals.ownedMutexes > 0 || state != nullptr) {
        Wakeups wakeups;
        std::lock_guard lock(TheKernel().lock);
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

// Kernel lock held. Leaves every change of the count to the caller.
void CloseGate(SemaphoreObject& s) {
    s.closed.store(true);
    for (ThreadState* state = TheKernel().allStates; state != nullptr; state = state->nextAll) {
        for (int spins = 0; state->lockless.load() == &s; ++spins) {
            if (spins < 64) {
                __builtin_ia32_pause();
            } else {
                sched_yield();  // one in flight was preempted
            }
        }
    }
}

void OpenGate(SemaphoreObject& s) { s.closed.store(false, std::memory_order_release); }

// Adds `count` (up to the maximum) or takes one (count < 0: -1 only) by
// compare-and-swap; false when the count does not allow it. *old gets the
// count before. Not closed: the caller holds the kernel lock or has named the
// semaphore in its record.
bool AdjustCount(SemaphoreObject& s, int32_t count, int32_t* old) {
    std::atomic<uint32_t>& word = *s.cell.load(std::memory_order_relaxed);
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

enum class Lockless { Done, Refused, Closed };

// AdjustCount without the kernel lock; Closed (nothing done) while closed.
Lockless ChangeCount(SemaphoreObject& s, int32_t count, int32_t* old) {
    std::atomic<KernelObject*>& mine = CurrentThreadState().lockless;
    mine.store(&s);
    Lockless done = Lockless::Closed;
    if (!s.closed.load()) done = AdjustCount(s, count, old) ? Lockless::Done : Lockless::Refused;
    mine.store(nullptr, std::memory_order_release);
    return done;
}

// Kernel lock held.
bool TakeUnitLocked(SemaphoreObject& s) {
    int32_t old = 0;
    return AdjustCount(s, -1, &old);
}

// Closes the semaphores among a wait-all's objects to lock-free changes for
// as long as it decides and takes. Kernel lock held.
class ClosedGates {
public:
    explicit ClosedGates(std::span<KernelObject* const> objects) : objects_(objects) {
        for (KernelObject* object : objects_)
            if (object->kind == Kind::Semaphore) CloseGate(static_cast<SemaphoreObject&>(*object));
    }
    ClosedGates(const ClosedGates&) = delete;
    ClosedGates& operator=(const ClosedGates&) = delete;
    ~ClosedGates() {
        for (KernelObject* object : objects_)
            if (object->kind == Kind::Semaphore) OpenGate(static_cast<SemaphoreObject&>(*object));
    }

private:
    std::span<KernelObject* const> objects_;
};

// ---- taking objects ----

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
    if (s == tid) {
        ++m.recursion;
        return true;
    }
    return false;
}

// A zero-time take without the kernel lock: WAIT_OBJECT_0 (free, or the
// caller's already), WAIT_ABANDONED_0 (the caller now owns it) or
// WAIT_TIMEOUT (held by another thread); nothing while a wait-all holds it
// reserved, which only the kernel lock shows as it is.
std::optional<uint32_t> TakeMutexNow(MutexObject& m, uint32_t tid) {
    uint32_t s = m.state.load();
    for (;;) {
        if (s == tid) {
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
    std::lock_guard lock(TheKernel().lock);
    DeleteObject(object);
}

// A single wait on a mutex that spinning did not take: it sleeps on the owner
// word (see sleepers), so a release wakes this wait alone, without the kernel
// lock, instead of every registered wait through it.
uint32_t WaitMutexAlone(MutexObject& m, uint32_t tid, uint32_t timeoutMs) {
    const uint32_t result = SleepAlone(m, m.sleeping, timeoutMs, [&]() -> std::optional<uint32_t> {
        for (uint32_t s = m.state.load();;) {
            if (s != kFree && s != kAbandoned) return std::nullopt;
            if (m.state.compare_exchange_weak(s, tid)) {
                m.recursion = 1;
                return s == kAbandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
            }
        }
    });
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
    std::lock_guard lock(TheKernel().lock);
    return TakeUnitLocked(s);
}

// A single wait on a semaphore that spinning did not satisfy: it sleeps on the
// semaphore's wakeSeq, so a release wakes as many such waits as it adds
// units, without the kernel lock.
uint32_t WaitSemaphoreAlone(SemaphoreObject& s, uint32_t timeoutMs) {
    const uint32_t result = SleepAlone(s, s.sleeping, timeoutMs, [&]() -> std::optional<uint32_t> {
        if (TakeUnitAlone(s)) return WAIT_OBJECT_0;
        return std::nullopt;
    });
    // Releases meanwhile may have left their units to this wait: pass on.
    if (result == WAIT_OBJECT_0 && s.sleeping.sleepers.load() != 0 && s.Count() > 0) {
        WakeSleepers(s.sleeping, 1);
    }
    DropSleeperRef(s);
    return result;
}

// Kept out of the releases' lock-free paths.
[[gnu::noinline]] void WakeWaiters(KernelObject& object) {
    Wakeups wakeups;
    std::lock_guard lock(TheKernel().lock);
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
[[gnu::noinline]] bool WakeAfterRelease(MutexObject& m) {
    if (m.sleeping.sleepers.load() != 0) WakeOneSleeper(m);
    ReleaseAndWake(m);
    return true;
}

// The owner's last release. Out of the exported call's way: it needs no
// frame, since its calls are its last step.
inline bool ReleaseLastLevel(MutexObject& m) {
    if (tLocals.ownedMutexes > 0) --tLocals.ownedMutexes;
    if (SingleThreaded()) {
        m.state.store(kFree, std::memory_order_relaxed);  // and nobody else to wake
        return true;
    }
    m.state.exchange(kFree);  // then the waits: see the mutex word's invariants
    if (m.waiterCount.load() != 0 || m.sleeping.sleepers.load() != 0) return WakeAfterRelease(m);
    return true;
}

// ReleaseMutexObject's checks, when the fast path cannot tell.
[[gnu::noinline]] bool ReleaseMutexChecked(WaitHandle mutex) {
    auto* m = As<MutexObject>(mutex, Kind::Mutex);
    if (m == nullptr) return false;
    // Only the owner's own write can make the word equal its id.
    if (m->state.load(std::memory_order_relaxed) != Tid()) {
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

enum class MutexTake { Busy, Recursed, Taken, TakenAbandoned };

// A take for thread `tid` (the caller, or a waiter a pulse satisfies) under
// the kernel lock.
MutexTake TakeMutexLocked(MutexObject& m, uint32_t tid) {
    uint32_t s = m.state.load();
    for (;;) {
        if (s == tid) {
            ++m.recursion;
            return MutexTake::Recursed;
        }
        if (s != kFree && s != kAbandoned) return MutexTake::Busy;
        if (m.state.compare_exchange_weak(s, tid)) {
            m.recursion = 1;
            return s == kAbandoned ? MutexTake::TakenAbandoned : MutexTake::Taken;
        }
    }
}

// Reads the clock at most once per check, and only when a timer needs it.
class LazyNow {
public:
    Clock::time_point Get() {
        if (!now_) now_ = Clock::now();
        return *now_;
    }

private:
    std::optional<Clock::time_point> now_;
};

// Every kind but the mutex; kernel lock held. `pulsed` counts as set.
bool IsSignalled(KernelObject& object, const KernelObject* pulsed, LazyNow& now) {
    switch (object.kind) {
        case Kind::Semaphore: return static_cast<SemaphoreObject&>(object).Count() > 0;
        case Kind::Event:
            return &object == pulsed || static_cast<EventObject&>(object).set.load(std::memory_order_relaxed);
        case Kind::Timer: {
            auto& timer = static_cast<TimerObject&>(object);
            timer.Refresh(now.Get());
            return timer.signalled;
        }
        case Kind::Thread: return static_cast<ThreadObject&>(object).ended;
        case Kind::Mutex: break;
    }
    return false;
}

// What a satisfied wait takes from a signalled object; kernel lock held (and
// a semaphore closed).
void Consume(KernelObject& object) {
    switch (object.kind) {
        case Kind::Semaphore: {
            std::atomic<uint32_t>& word = *static_cast<SemaphoreObject&>(object).cell.load();
            word.store(word.load() - 1);
            break;
        }
        case Kind::Event: {
            auto& event = static_cast<EventObject&>(object);
            if (!event.manualReset) event.set.store(false, std::memory_order_relaxed);
            break;
        }
        case Kind::Timer: {
            auto& timer = static_cast<TimerObject&>(object);
            if (!timer.manualReset) timer.signalled = false;
            break;
        }
        case Kind::Thread:
        case Kind::Mutex: break;
    }
}

// The lowest-numbered signalled object is taken.
std::optional<Outcome> TryWaitAny(const Request& r, const KernelObject* pulsed) {
    LazyNow now;
    for (uint32_t i = 0; i < r.objects.size(); ++i) {
        KernelObject& object = *r.objects[i];
        if (object.kind == Kind::Semaphore) {
            // One step: a lock-free taker may want the same unit.
            if (!TakeUnitLocked(static_cast<SemaphoreObject&>(object))) continue;
            return Outcome{WAIT_OBJECT_0 + i, 0};
        }
        if (object.kind != Kind::Mutex) {
            if (!IsSignalled(object, pulsed, now)) continue;
            Consume(object);
            return Outcome{WAIT_OBJECT_0 + i, 0};
        }
        switch (TakeMutexLocked(static_cast<MutexObject&>(object), r.tid)) {
            case MutexTake::Busy: continue;
            case MutexTake::Recursed: return Outcome{WAIT_OBJECT_0 + i, 0};
            case MutexTake::Taken: return Outcome{WAIT_OBJECT_0 + i, 1};
            case MutexTake::TakenAbandoned: return Outcome{WAIT_ABANDONED_0 + i, 1};
        }
    }
    return std::nullopt;
}

void Unreserve(const Request& r, uint64_t reserved) {
    for (uint32_t i = 0; i < r.objects.size(); ++i) {
        if ((reserved >> i & 1) == 0) continue;
        auto& m = static_cast<MutexObject&>(*r.objects[i]);
        m.state.store(m.state.load() & ~kReserved);
        if (m.sleeping.sleepers.load() != 0) WakeOneSleeper(m);
    }
}

// Every object at once or none (the objects are distinct).
std::optional<Outcome> TryWaitAll(const Request& r, const KernelObject* pulsed) {
    LazyNow now;
    const ClosedGates gates(r.objects);
    // All but the mutexes change only under the kernel lock now: check them
    // first, touching nothing.
    for (KernelObject* object : r.objects) {
        if (object->kind != Kind::Mutex && !IsSignalled(*object, pulsed, now)) return std::nullopt;
    }
    // Reserve the free mutexes so that no lock-free take slips in between;
    // give them back when one is held by another thread.
    uint64_t reserved = 0;
    for (uint32_t i = 0; i < r.objects.size(); ++i) {
        if (r.objects[i]->kind != Kind::Mutex) continue;
        auto& m = static_cast<MutexObject&>(*r.objects[i]);
        uint32_t s = m.state.load();
        for (;;) {
            if (s == r.tid) break;
            if (s != kFree && s != kAbandoned) {
                Unreserve(r, reserved);
                return std::nullopt;
            }
            if (m.state.compare_exchange_weak(s, s | kReserved)) {
                reserved |= uint64_t{1} << i;
                break;
            }
        }
    }
    Outcome outcome{WAIT_OBJECT_0, 0};
    bool abandoned = false;
    for (uint32_t i = 0; i < r.objects.size(); ++i) {
        KernelObject& object = *r.objects[i];
        if (object.kind != Kind::Mutex) {
            Consume(object);
            continue;
        }
        auto& m = static_cast<MutexObject&>(object);
        if ((reserved >> i & 1) == 0) {
            ++m.recursion;  // the waiter owns it already
            continue;
        }
        if ((m.state.load() & kAbandoned) != 0 && !abandoned) {
            abandoned = true;
            outcome.result = WAIT_ABANDONED_0 + i;
        }
        m.recursion = 1;
        m.state.store(r.tid);
        ++outcome.acquired;
    }
    return outcome;
}

std::optional<Outcome> TrySatisfy(const Request& r, const KernelObject* pulsed) {
    return r.waitAll ? TryWaitAll(r, pulsed) : TryWaitAny(r, pulsed);
}

// ---- blocking ----

void Register(Waiter& w) {
    for (size_t i = 0; i < w.request.objects.size(); ++i) {
        KernelObject& object = *w.request.objects[i];
        WaitNode& node = w.nodes[i];
        node.waiter = &w;
        node.next = nullptr;
        node.prev = object.last;
        (object.last != nullptr ? object.last->next : object.first) = &node;
        object.last = &node;
        ++object.refs;                    // a handle closed during the wait leaves the object alive
        object.waiterCount.fetch_add(1);  // before the re-check; see the mutex word
    }
}

void Unregister(Waiter& w) {
    for (size_t i = 0; i < w.request.objects.size(); ++i) {
        KernelObject& object = *w.request.objects[i];
        WaitNode& node = w.nodes[i];
        (node.prev != nullptr ? node.prev->next : object.first) = node.next;
        (node.next != nullptr ? node.next->prev : object.last) = node.prev;
        object.waiterCount.fetch_sub(1);
        DropRef(object);
    }
    w.request = Request{};
}

// When the next timer among the objects comes due (max: none will). Brings
// every timer up to date first: a wait-all stops looking at its first object
// that is not ready, and a stale due time in the past would make the wait spin.
Clock::time_point EarliestDue(const Request& r) {
    LazyNow now;
    Clock::time_point earliest = Clock::time_point::max();
    for (KernelObject* object : r.objects) {
        if (object->kind != Kind::Timer) continue;
        auto& timer = static_cast<TimerObject&>(*object);
        timer.Refresh(now.Get());
        if (timer.armed && !timer.signalled) earliest = std::min(earliest, timer.due);
    }
    return earliest;
}

Outcome Block(Waiter& w, const Request& r, std::optional<Clock::time_point> deadline,
              std::unique_lock<std::mutex>& lock) {
    w.request = r;
    w.completed = false;
    Register(w);
    Outcome outcome;
    for (;;) {
        if (w.completed) {
            outcome = w.outcome;
            break;
        }
        for (KernelObject* object : r.objects) object->wakePending.store(false);  // before the look
        if (auto satisfied = TrySatisfy(r, nullptr)) {
            outcome = *satisfied;
            break;
        }
        Clock::time_point until = EarliestDue(r);
        if (deadline) {
            if (Clock::now() >= *deadline) break;
            until = std::min(until, *deadline);
        }
        if (until == Clock::time_point::max()) {
            w.wake.wait(lock);
        } else {
            w.wake.wait_until(lock, until);
        }
    }
    Unregister(w);
    return outcome;
}

uint32_t WaitOn(std::span<KernelObject* const> objects, bool waitAll, uint32_t timeoutMs) {
    std::optional<Clock::time_point> deadline;
    if (timeoutMs != INFINITE && timeoutMs != 0)
        deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Waiter& waiter = CurrentThreadState().waiter;
    const Request request{objects, waitAll, waiter.tid};
    Outcome outcome;
    {
        std::unique_lock lock(TheKernel().lock);
        if (auto satisfied = TrySatisfy(request, nullptr)) {
            outcome = *satisfied;
        } else if (timeoutMs != 0) {
            outcome = Block(waiter, request, deadline, lock);
        }
    }
    Credit(outcome.acquired);
    return outcome.result;
}

// ---- spinning ----

// Before a single wait blocks: a few microseconds of pauses (timed, as a pause
// lasts 10 to 140 cycles depending on the processor), then, for an event, a
// few yields. That catches a mutex held for a short section or a semaphore
// handed straight back, so two threads passing work back and forth stay awake
// instead of paying a wake-up on every pass; a wait that must sleep loses
// little. A mutex or semaphore wait does not yield: it sleeps on the object's
// own word and is woken alone, and on a loaded machine each yield hands the
// processor to another process while the holder of a contended mutex waits
// behind it.
constexpr auto kSpinPausing = std::chrono::microseconds(4);
constexpr int kSpinYieldsForAnEvent = 10;

bool SpinningPays() {
    static const bool manyCores = std::thread::hardware_concurrency() > 1;
    return manyCores;
}

enum class SpinTry { Taken, NotYet, GiveUp };

// One lock-free peek, and a take when the object looks signalled. The kernel
// lock is taken only with try_lock, so a spinner never sleeps on it.
SpinTry TryWhileSpinning(KernelObject& object, uint32_t tid, uint32_t& result) {
    if (object.kind == Kind::Mutex) {
        auto& m = static_cast<MutexObject&>(object);
        const uint32_t s = m.state.load(std::memory_order_relaxed);
        if (s == kAbandoned) return SpinTry::GiveUp;  // the slow path reports it
        if (s != kFree || !TryTakeMutexFast(m, tid)) return SpinTry::NotYet;
        result = WAIT_OBJECT_0;
        return SpinTry::Taken;
    }
    if (object.kind == Kind::Semaphore) {
        auto& s = static_cast<SemaphoreObject&>(object);
        int32_t old = 0;
        // A read first: only a take writes to the word the releaser writes.
        if (s.cell.load(std::memory_order_relaxed)->load(std::memory_order_relaxed) == 0 ||
            ChangeCount(s, -1, &old) != Lockless::Done) {
            return SpinTry::NotYet;
        }
        result = WAIT_OBJECT_0;
        return SpinTry::Taken;
    }
    std::mutex& kernelLock = TheKernel().lock;
    if (!static_cast<EventObject&>(object).set.load(std::memory_order_relaxed) || !kernelLock.try_lock()) {
        return SpinTry::NotYet;
    }
    std::lock_guard guard(kernelLock, std::adopt_lock);
    KernelObject* const one[] = {&object};
    const auto satisfied = TryWaitAny(Request{one, false, tid}, nullptr);
    if (!satisfied) return SpinTry::NotYet;
    result = satisfied->result;
    return SpinTry::Taken;
}

// Out of line: it would weigh on the lock-free path it follows.
[[gnu::noinline]] std::optional<uint32_t> Spin(KernelObject& object, uint32_t tid) {
    if (!SpinningPays()) return std::nullopt;
    if (object.kind != Kind::Mutex && object.kind != Kind::Semaphore && object.kind != Kind::Event) {
        return std::nullopt;
    }
    const Clock::time_point pauseUntil = Clock::now() + kSpinPausing;
    bool pausing = true;
    int yields = object.kind == Kind::Event ? 0 : kSpinYieldsForAnEvent;
    for (uint32_t round = 1;; ++round) {
        uint32_t result = WAIT_FAILED;
        switch (TryWhileSpinning(object, tid, result)) {
            case SpinTry::Taken: return result;
            case SpinTry::GiveUp: return std::nullopt;
            case SpinTry::NotYet: break;
        }
        if (pausing && round % 16 == 0) pausing = Clock::now() < pauseUntil;
        if (pausing) {
            __builtin_ia32_pause();
        } else if (yields++ < kSpinYieldsForAnEvent) {
            sched_yield();
        } else {
            return std::nullopt;
        }
    }
}

bool HasDuplicates(std::span<KernelObject* const> objects) {
    for (size_t i = 0; i < objects.size(); ++i) {
        for (size_t j = i + 1; j < objects.size(); ++j) {
            if (objects[i] == objects[j]) return true;
        }
    }
    return false;
}

}  // namespace

// ---- shared with the thread half ----

std::mutex& KernelLock() { return TheKernel().lock; }

uint32_t CurrentTid() { return Tid(); }

ThreadState& CurrentThreadState() {
    if (tLocals.state == nullptr) {
        ThreadState* state = nullptr;
        {
            std::lock_guard lock(TheKernel().lock);
            state = TheKernel().freeStates;
            if (state != nullptr) TheKernel().freeStates = state->nextFree;
        }
        if (state == nullptr) {
            state = new ThreadState;
            std::lock_guard lock(TheKernel().lock);
            state->nextAll = TheKernel().allStates;
            TheKernel().allStates = state;
        }
        state->nextFree = nullptr;
        state->waiter.tid = CurrentTid();
        tLocals.state = state;
        if (!tLocals.hooked) ArmThreadEnd();
    }
    return *tLocals.state;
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

namespace {
template <class T>
WaitHandle Created(T* object) {
    if (object == nullptr) SetLastError(kErrorNotEnoughMemory);
    return object;
}
}  // namespace

WaitHandle CreateMutexObject(bool initiallyOwned) {
    auto* m = new (std::nothrow) w::MutexObject;
    if (m == nullptr) return Created(m);
    if (initiallyOwned) {
        m->state.store(w::CurrentTid(), std::memory_order_relaxed);
        m->recursion = 1;
        w::Credit(1);
    }
    std::lock_guard lock(w::KernelLock());
    w::LinkMutex(*m);
    return m;
}

// The common paths make no call that is not their last step, and store
// nothing before their one locked instruction (a locked instruction waits for
// every earlier store to leave the store buffer).
bool ReleaseMutexObject(WaitHandle mutex) {
    const uint32_t tid = w::tLocals.tid;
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
    if (mutex->kind != w::Kind::Mutex) return false;
    auto& m = static_cast<w::MutexObject&>(*mutex);
    const uint32_t tid = w::tLocals.tid;
    if (tid == 0) return w::TryTakeMutexUncached(m);
    uint32_t s = m.state.load(std::memory_order_relaxed);
    if (s == tid) {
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
    return Created(new (std::nothrow) w::SemaphoreObject(initial, maximum));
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
        std::lock_guard lock(w::KernelLock());  // open again once the lock is ours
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
    std::lock_guard lock(w::KernelLock());
    w::CloseGate(*s);
    // The word left keeps the count it had (an untied counter stays as it was).
    std::atomic<uint32_t>* const word = counter != nullptr ? counter : &s->own;
    word->store(s->cell.load()->load());
    s->cell.store(word);
    w::OpenGate(*s);
    return true;
}

WaitHandle CreateEventObject(bool manualReset, bool initiallySet) {
    return Created(new (std::nothrow) w::EventObject(manualReset, initiallySet));
}

bool SetEventObject(WaitHandle event) {
    auto* e = w::As<w::EventObject>(event, w::Kind::Event);
    if (e == nullptr) return false;
    w::Wakeups wakeups;
    std::lock_guard lock(w::KernelLock());
    e->set.store(true, std::memory_order_relaxed);
    w::NotifyWaiters(*e, wakeups);
    return true;
}

bool ResetEventObject(WaitHandle event) {
    auto* e = w::As<w::EventObject>(event, w::Kind::Event);
    if (e == nullptr) return false;
    std::lock_guard lock(w::KernelLock());
    e->set.store(false, std::memory_order_relaxed);
    return true;
}

bool PulseEventObject(WaitHandle event) {
    auto* e = w::As<w::EventObject>(event, w::Kind::Event);
    if (e == nullptr) return false;
    w::Wakeups wakeups;
    std::lock_guard lock(w::KernelLock());
    // The waits present now are completed here, for their threads: by the
    // time those run, the event is reset again.
    for (w::WaitNode* node = e->first; node != nullptr; node = node->next) {
        w::Waiter& waiter = *node->waiter;
        if (waiter.completed) continue;
        auto satisfied = w::TrySatisfy(waiter.request, e);
        if (!satisfied) continue;  // a wait-all whose other objects are not ready
        waiter.completed = true;
        waiter.outcome = *satisfied;
        wakeups.Add(waiter);
        if (!e->manualReset) break;
    }
    e->set.store(false, std::memory_order_relaxed);
    return true;
}

WaitHandle CreateWaitableTimerObject(bool manualReset) {
    return Created(new (std::nothrow) w::TimerObject(manualReset));
}

bool SetWaitableTimerObject(WaitHandle timer, uint32_t dueMs, uint32_t periodMs) {
    auto* t = w::As<w::TimerObject>(timer, w::Kind::Timer);
    if (t == nullptr) return false;
    w::Wakeups wakeups;
    std::lock_guard lock(w::KernelLock());
    t->signalled = false;
    t->armed = true;
    t->due = w::Clock::now() + std::chrono::milliseconds(dueMs);
    t->period = std::chrono::milliseconds(periodMs);
    w::NotifyWaiters(*t, wakeups);  // blocked waits recompute when to wake
    return true;
}

bool CancelWaitableTimerObject(WaitHandle timer) {
    auto* t = w::As<w::TimerObject>(timer, w::Kind::Timer);
    if (t == nullptr) return false;
    std::lock_guard lock(w::KernelLock());
    t->Refresh(w::Clock::now());  // a signal that came due before the cancel stays
    t->armed = false;
    return true;
}

bool CloseHandle(WaitHandle object) {
    if (object == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return false;
    }
    std::lock_guard lock(w::KernelLock());
    w::DropRef(*object);
    return true;
}

uint32_t WaitForSingleObject(WaitHandle object, uint32_t timeoutMs) {
    if (object == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return WAIT_FAILED;
    }
    if (object->kind == w::Kind::Mutex) {
        auto& m = static_cast<w::MutexObject&>(*object);
        const uint32_t tid = w::Tid();
        if (w::TryTakeMutexFast(m, tid)) return WAIT_OBJECT_0;
        if (timeoutMs == 0) {
            if (auto now = w::TakeMutexNow(m, tid)) return *now;
        } else {
            if (auto spun = w::Spin(*object, tid)) return *spun;
            return w::WaitMutexAlone(m, tid, timeoutMs);
        }
    }
    if (object->kind == w::Kind::Semaphore) {
        int32_t old = 0;
        switch (w::ChangeCount(static_cast<w::SemaphoreObject&>(*object), -1, &old)) {
            case w::Lockless::Done: return WAIT_OBJECT_0;
            case w::Lockless::Refused:
                if (timeoutMs == 0) return WAIT_TIMEOUT;
                break;
            case w::Lockless::Closed: break;
        }
        if (timeoutMs != 0) {
            if (auto spun = w::Spin(*object, w::Tid())) return *spun;
            return w::WaitSemaphoreAlone(static_cast<w::SemaphoreObject&>(*object), timeoutMs);
        }
    }
    if (timeoutMs != 0) {
        if (auto spun = w::Spin(*object, w::Tid())) return *spun;
    }
    KernelObject* const one[] = {object};
    return w::WaitOn(one, false, timeoutMs);
}

uint32_t WaitForMultipleObjects(uint32_t count, const WaitHandle* objects, bool waitAll, uint32_t timeoutMs) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || objects == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return WAIT_FAILED;
    }
    const std::span<KernelObject* const> list(objects, count);
    if (std::find(list.begin(), list.end(), nullptr) != list.end() || (waitAll && w::HasDuplicates(list))) {
        SetLastError(kErrorInvalidParameter);
        return WAIT_FAILED;
    }
    return w::WaitOn(list, waitAll, timeoutMs);
}

uint32_t BlockedWaitCount(WaitHandle object) {
    if (object == nullptr) return 0;
    std::lock_guard lock(w::KernelLock());
    uint32_t count = object->waiterCount.load();
    if (object->kind == w::Kind::Mutex)
        count += static_cast<w::MutexObject&>(*object).sleeping.sleepers.load();
    if (object->kind == w::Kind::Semaphore)
        count += static_cast<w::SemaphoreObject&>(*object).sleeping.sleepers.load();
    return count;
}

}  // namespace ovcore::platform
