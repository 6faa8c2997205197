// The waits that take the kernel lock: deciding a wait on several objects (any
// or all) or on an event, timer or thread, blocking until one is ready, and
// the calls on events and timers, which change only under the lock.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <new>
#include <optional>

#include "ovcore/platform/LastError.h"
#include "ovcore/platform/Waitable.h"
#include "ovcore/platform/internal/WaitableObjects.h"

namespace ovcore::platform::waitable {
namespace {

// Closes the semaphores among a wait-all's objects to lock-free changes for
// as long as it decides and takes. Kernel lock held.
class ClosedGates {
public:
    explicit ClosedGates(std::span<KernelObject* const> objects) : objects_(objects) { CloseGates(objects_); }
    ClosedGates(const ClosedGates&) = delete;
    ClosedGates& operator=(const ClosedGates&) = delete;
    ~ClosedGates() { OpenGates(objects_); }

private:
    std::span<KernelObject* const> objects_;
};

// ---- taking objects under the kernel lock ----

enum class MutexTake { Busy, Recursed, Taken, TakenAbandoned };

// A take for thread `tid` (the caller, or a waiter a pulse satisfies) under
// the kernel lock.
MutexTake TakeMutexLocked(MutexObject& m, uint32_t tid) OV_REQUIRES(KernelLock()) {
    uint32_t s = m.state.load();
    for (;;) {
        if (OwnerOf(s) == tid) {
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
bool IsSignalled(KernelObject& object, const KernelObject* pulsed, LazyNow& now) OV_REQUIRES(KernelLock()) {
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
void Consume(KernelObject& object) OV_REQUIRES(KernelLock()) {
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

void Unreserve(const Request& r, uint64_t reserved) {
    for (uint32_t i = 0; i < r.objects.size(); ++i) {
        if ((reserved >> i & 1) == 0) continue;
        auto& m = static_cast<MutexObject&>(*r.objects[i]);
        // Only sleepers change the word meanwhile (they add kWaiting).
        const uint32_t old = m.state.load();
        WakeMutexSleeper(m, m.state.exchange(old & ~(kReserved | kWaiting)));
    }
}

// Reserves the free mutexes among the request's objects so that no lock-free
// take slips in between; gives them back, and answers nothing, when one is held
// by another thread. Answers the reserved ones as bits by index.
std::optional<uint64_t> ReserveMutexes(const Request& r) {
    uint64_t reserved = 0;
    for (uint32_t i = 0; i < r.objects.size(); ++i) {
        if (r.objects[i]->kind != Kind::Mutex) continue;
        auto& m = static_cast<MutexObject&>(*r.objects[i]);
        uint32_t s = m.state.load();
        for (;;) {
            if (OwnerOf(s) == r.tid) break;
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
    return reserved;
}

// Takes every object once the check and the reservation succeeded.
Outcome TakeAll(const Request& r, uint64_t reserved) OV_REQUIRES(KernelLock()) {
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
        GiveWordTo(m, r.tid);  // keeps the bit of the waits asleep on the reservation
        ++outcome.acquired;
    }
    return outcome;
}

// Every object at once or none (the objects are distinct).
std::optional<Outcome> TryWaitAll(const Request& r, const KernelObject* pulsed) OV_REQUIRES(KernelLock()) {
    LazyNow now;
    const ClosedGates gates(r.objects);
    // All but the mutexes change only under the kernel lock now: check them
    // first, touching nothing.
    for (KernelObject* object : r.objects) {
        if (object->kind != Kind::Mutex && !IsSignalled(*object, pulsed, now)) return std::nullopt;
    }
    const std::optional<uint64_t> reserved = ReserveMutexes(r);
    if (!reserved) return std::nullopt;
    return TakeAll(r, *reserved);
}

// The objects first, then the alert, taken as a wait-any on it alone would
// take it.
std::optional<Outcome> TrySatisfy(const Request& r, const KernelObject* pulsed) OV_REQUIRES(KernelLock()) {
    std::optional<Outcome> satisfied = r.waitAll ? TryWaitAll(r, pulsed) : TryWaitAny(r, pulsed);
    if (satisfied || r.alert == nullptr) return satisfied;
    KernelObject* const alert[] = {r.alert};
    satisfied = TryWaitAny(Request{alert, false, r.tid}, pulsed);
    if (satisfied) satisfied->result += static_cast<uint32_t>(r.objects.size());
    return satisfied;
}

// Calls fn(object, i) for what a blocked wait watches: its objects, then the
// alert (number objects.size()).
template <class Fn>
void ForEachWatched(const Request& r, Fn&& fn) OV_REQUIRES(KernelLock()) {
    for (size_t i = 0; i < r.objects.size(); ++i) fn(*r.objects[i], i);
    if (r.alert != nullptr) fn(*r.alert, r.objects.size());
}

// ---- blocking ----

void Register(Waiter& w) OV_REQUIRES(KernelLock()) {
    ForEachWatched(w.request, [&](KernelObject& object, size_t i) OV_REQUIRES(KernelLock()) {
        WaitNode& node = w.nodes[i];
        node.waiter = &w;
        node.next = nullptr;
        node.prev = object.last;
        (object.last != nullptr ? object.last->next : object.first) = &node;
        object.last = &node;
        ++object.refs;                    // a handle closed during the wait leaves the object alive
        object.waiterCount.fetch_add(1);  // before the re-check; see the mutex word
    });
}

void Unregister(Waiter& w) OV_REQUIRES(KernelLock()) {
    ForEachWatched(w.request, [&](KernelObject& object, size_t i) OV_REQUIRES(KernelLock()) {
        WaitNode& node = w.nodes[i];
        (node.prev != nullptr ? node.prev->next : object.first) = node.next;
        (node.next != nullptr ? node.next->prev : object.last) = node.prev;
        object.waiterCount.fetch_sub(1);
        DropRef(object);
    });
    w.request = Request{};
}

// When the next timer among the watched objects comes due (max: none will). Brings
// every timer up to date first: a wait-all stops looking at its first object
// that is not ready, and a stale due time in the past would make the wait spin.
// A timer that came due since the look (this clock reading is later) answers
// now, so that the wait looks again: it is signalled, and no wake-up will come.
Clock::time_point EarliestDue(const Request& r) OV_REQUIRES(KernelLock()) {
    LazyNow now;
    Clock::time_point earliest = Clock::time_point::max();
    ForEachWatched(r, [&](KernelObject& object, size_t) OV_REQUIRES(KernelLock()) {
        if (object.kind != Kind::Timer) return;
        auto& timer = static_cast<TimerObject&>(object);
        const bool signalledBefore = timer.signalled;
        timer.Refresh(now.Get());
        if (timer.signalled && !signalledBefore) earliest = std::min(earliest, now.Get());
        if (timer.armed && !timer.signalled) earliest = std::min(earliest, timer.due);
    });
    return earliest;
}

Outcome Block(Waiter& w, const Request& r, std::optional<Clock::time_point> deadline, KernelHeld& lock)
    OV_REQUIRES(KernelLock()) {
    w.request = r;
    w.completed = false;
    Register(w);
    Outcome outcome;
    for (;;) {
        if (w.completed) {
            outcome = w.outcome;
            break;
        }
        // Before the look.
        ForEachWatched(r, [](KernelObject& object, size_t)
                              OV_REQUIRES(KernelLock()) { object.wakePending.store(false); });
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
            w.wake.wait(lock.Native());
        } else {
            w.wake.wait_until(lock.Native(), until);
        }
    }
    Unregister(w);
    return outcome;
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

// The lowest-numbered signalled object is taken.
std::optional<Outcome> TryWaitAny(const Request& r, const KernelObject* pulsed) OV_REQUIRES(KernelLock()) {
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

uint32_t WaitOn(std::span<KernelObject* const> objects, bool waitAll, KernelObject* alert,
                uint32_t timeoutMs) {
    std::optional<Clock::time_point> deadline;
    if (timeoutMs != INFINITE && timeoutMs != 0)
        deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Waiter& waiter = CurrentThreadState().waiter;
    const Request request{objects, waitAll, waiter.tid, alert};
    Outcome outcome;
    {
        KernelHeld lock(KernelLock());
        if (auto satisfied = TrySatisfy(request, nullptr)) {
            outcome = *satisfied;
        } else if (timeoutMs != 0) {
            outcome = Block(waiter, request, deadline, lock);
        }
    }
    Credit(outcome.acquired);
    return outcome.result;
}

}  // namespace ovcore::platform::waitable

namespace ovcore::platform {

namespace w = waitable;

WaitHandle CreateEventObject(bool manualReset, bool initiallySet) {
    return w::Created(new (std::nothrow) w::EventObject(manualReset, initiallySet));
}

bool SetEventObject(WaitHandle event) {
    auto* e = w::As<w::EventObject>(event, w::Kind::Event);
    if (e == nullptr) return false;
    w::Wakeups wakeups;
    w::KernelHeld lock(w::KernelLock());
    e->set.store(true, std::memory_order_relaxed);
    w::NotifyWaiters(*e, wakeups);
    return true;
}

bool ResetEventObject(WaitHandle event) {
    auto* e = w::As<w::EventObject>(event, w::Kind::Event);
    if (e == nullptr) return false;
    w::KernelHeld lock(w::KernelLock());
    e->set.store(false, std::memory_order_relaxed);
    return true;
}

bool PulseEventObject(WaitHandle event) {
    auto* e = w::As<w::EventObject>(event, w::Kind::Event);
    if (e == nullptr) return false;
    w::Wakeups wakeups;
    w::KernelHeld lock(w::KernelLock());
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
    return w::Created(new (std::nothrow) w::TimerObject(manualReset));
}

bool SetWaitableTimerObject(WaitHandle timer, uint32_t dueMs, uint32_t periodMs) {
    auto* t = w::As<w::TimerObject>(timer, w::Kind::Timer);
    if (t == nullptr) return false;
    w::Wakeups wakeups;
    w::KernelHeld lock(w::KernelLock());
    t->signalled = false;
    t->armed = true;
    t->due = w::Clock::now() + std::chrono::milliseconds(dueMs);
    t->period = std::chrono::milliseconds(periodMs);
    t->askedDueMs = dueMs;
    t->askedPeriodMs = periodMs;
    w::NotifyWaiters(*t, wakeups);  // blocked waits recompute when to wake
    return true;
}

bool CancelWaitableTimerObject(WaitHandle timer) {
    auto* t = w::As<w::TimerObject>(timer, w::Kind::Timer);
    if (t == nullptr) return false;
    w::KernelHeld lock(w::KernelLock());
    t->Refresh(w::Clock::now());  // a signal that came due before the cancel stays
    t->armed = false;
    return true;
}

uint32_t WaitForMultipleObjects(uint32_t count, const WaitHandle* objects, bool waitAll, uint32_t timeoutMs) {
    return WaitForMultipleObjectsOrAlert(count, objects, waitAll, nullptr, timeoutMs);
}

uint32_t WaitForMultipleObjectsOrAlert(uint32_t count, const WaitHandle* objects, bool waitAll,
                                       WaitHandle alert, uint32_t timeoutMs) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || objects == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return WAIT_FAILED;
    }
    const std::span<KernelObject* const> list(objects, count);
    if (std::find(list.begin(), list.end(), nullptr) != list.end() || (waitAll && w::HasDuplicates(list))) {
        SetLastError(kErrorInvalidParameter);
        return WAIT_FAILED;
    }
    return w::WaitOn(list, waitAll, alert, timeoutMs);
}

bool GetWaitableTimerArming(WaitHandle timer, uint32_t* dueMs, uint32_t* periodMs, uint32_t* untilDueMs) {
    auto* t = w::As<w::TimerObject>(timer, w::Kind::Timer);
    if (t == nullptr) return false;
    w::KernelHeld lock(w::KernelLock());
    const w::Clock::time_point now = w::Clock::now();
    t->Refresh(now);  // a periodic timer's next due time
    if (dueMs != nullptr) *dueMs = t->askedDueMs;
    if (periodMs != nullptr) *periodMs = t->askedPeriodMs;
    if (untilDueMs != nullptr) {
        // Rounded up: just armed for n ms, it reads n.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(t->due - now).count();
        *untilDueMs = t->armed && left > 0 ? static_cast<uint32_t>(left) : 0;
    }
    return true;
}

}  // namespace ovcore::platform
