// The spin of a single wait before it sleeps: a few microseconds of looks
// at the object, lock-free (the kernel lock only with try_lock), so that a
// mutex held for a short section or a semaphore handed straight back is
// taken without a sleep and a wake-up. Waitable_posix.cpp calls it.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <sched.h>
#include <thread>

#include "ovcore/platform/Waitable.h"
#include "ovcore/platform/internal/WaitableKernel.h"
#include "ovcore/platform/internal/WaitableObjects.h"

namespace ovcore::platform::waitable {
namespace {

// Before a single wait blocks: a few microseconds of pauses (timed, as a pause
// lasts 10 to 140 cycles depending on the processor), then, for an event, a
// few yields. That catches a mutex held for a short section or a semaphore
// handed straight back, so two threads passing work back and forth stay awake
// instead of paying a wake-up on every pass; a wait that must sleep loses
// little. A mutex or semaphore wait does not yield: it sleeps on the object's
// own word and is woken alone, and on a loaded machine each yield hands the
// processor to another process while the holder of a contended mutex waits
// behind it. 8 µs rather than 4: a wake-up on a virtual machine costs about
// as much, and the queue's consumer among four producers slept more often
// and ran slower with 4 (bench/threads).
constexpr auto kSpinPausing = std::chrono::microseconds(8);
// A semaphore's or an event's looks back off: each failed look waits one
// pause more, up to this many. A spinner's look pulls the object's line from
// the holder, which then waits for it back to release; fewer looks let a
// holder in a short section finish sooner (measured: bench/threads, the queue
// rows).
constexpr uint32_t kMostPausesPerLook = 64;
// A mutex wait looks at the owner word only this often. Its holders are busy
// with the line: every look in the middle of a section makes the release wait
// for the line to come back, and with several waits looking, a busy mutex's
// sections (the queue's four producers and its consumer) grew by half. A
// look this late still costs less than the sleep and wake-up that a standard
// mutex pays at once; a semaphore handed straight back would lose by it
// (bench/sync, the ping-pong: four times slower), so they keep the back-off.
constexpr auto kMutexLookGap = std::chrono::microseconds(2);
// Pauses between two reads of the clock while a mutex wait waits for its next
// look: a small part of the gap even where a pause lasts 140 cycles.
constexpr uint32_t kPausesPerGapCheck = 4;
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
    if (!static_cast<EventObject&>(object).set.load(std::memory_order_relaxed) || !KernelLock().try_lock()) {
        return SpinTry::NotYet;
    }
    KernelHeld guard(KernelLock(), std::adopt_lock);
    KernelObject* const one[] = {&object};
    const auto satisfied = TryWaitAny(Request{one, false, tid}, nullptr);
    if (!satisfied) return SpinTry::NotYet;
    result = satisfied->result;
    return SpinTry::Taken;
}

// A mutex wait's spin: a look every kMutexLookGap until kSpinPausing has
// passed (the caller has just looked).
std::optional<uint32_t> SpinOnMutex(MutexObject& m, uint32_t tid) {
    const Clock::time_point start = Clock::now();
    const Clock::time_point until = start + kSpinPausing;
    for (Clock::time_point look = start + kMutexLookGap;; look += kMutexLookGap) {
        look = std::min(look, until);
        do {
            for (uint32_t i = 0; i < kPausesPerGapCheck; ++i) __builtin_ia32_pause();
        } while (Clock::now() < look);
        uint32_t result = WAIT_FAILED;
        switch (TryWhileSpinning(m, tid, result)) {
            case SpinTry::Taken: return result;
            case SpinTry::GiveUp: return std::nullopt;
            case SpinTry::NotYet: break;
        }
        if (look == until) return std::nullopt;
    }
}

}  // namespace

// Out of line: it would weigh on the lock-free path it follows.
[[gnu::noinline]] std::optional<uint32_t> Spin(KernelObject& object, uint32_t tid) {
    if (!SpinningPays()) return std::nullopt;
    if (object.kind == Kind::Mutex) return SpinOnMutex(static_cast<MutexObject&>(object), tid);
    if (object.kind != Kind::Semaphore && object.kind != Kind::Event) return std::nullopt;
    const Clock::time_point pauseUntil = Clock::now() + kSpinPausing;
    bool pausing = true;
    int yields = object.kind == Kind::Event ? 0 : kSpinYieldsForAnEvent;
    uint32_t pauses = 0;  // since the clock was last read
    for (uint32_t round = 1;; ++round) {
        uint32_t result = WAIT_FAILED;
        switch (TryWhileSpinning(object, tid, result)) {
            case SpinTry::Taken: return result;
            case SpinTry::GiveUp: return std::nullopt;
            case SpinTry::NotYet: break;
        }
        if (pausing && pauses >= kPausesPerClockRead) {
            pausing = Clock::now() < pauseUntil;
            pauses = 0;
        }
        if (pausing) {
            const uint32_t n = std::min(round, kMostPausesPerLook);
            for (uint32_t i = 0; i < n; ++i) __builtin_ia32_pause();
            pauses += n;
        } else if (yields++ < kSpinYieldsForAnEvent) {
            sched_yield();
        } else {
            return std::nullopt;
        }
    }
}

}  // namespace ovcore::platform::waitable
