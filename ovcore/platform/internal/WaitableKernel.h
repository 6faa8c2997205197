// Internal to the waitable-object layer (Waitable_posix.cpp,
// WaitableBlocking_posix.cpp and WaitableThread_posix.cpp): the object
// records, the process-wide kernel lock and the per-thread records. Nothing
// outside platform/Waitable*.cpp includes this.
//
// One "kernel" std::mutex guards the state of every object except the owner
// word of a mutex and the count of a semaphore (see Waitable_posix.cpp). A
// blocked wait on several objects, or on one event, timer or thread,
// registers one node per object on the object's waiter list and sleeps on its
// own condition variable; whoever signals an object notifies the registered
// waiters, which re-check under the kernel lock. A single wait on a mutex or a
// semaphore sleeps on a word of the object instead (a futex), and a release
// wakes only as many of those as it can satisfy, without the kernel lock. Only PulseEventObject completes
// waits on their behalf, because the event it pulses is reset again before they run.
//
// Wake-ups are sent after the kernel lock is released (Wakeups), so that a
// woken thread does not at once block on the lock its waker still holds. The
// per-thread records are therefore recycled, never freed: a late wake-up
// reaches at worst a record now in another wait, which takes it as a spurious
// wake-up and re-checks.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/platform/Waitable.h"

namespace ovcore::platform::waitable {

/// The kernel lock's type: the library's annotated std::mutex.
using KernelMutex = ovcore::detail::Mutex;

/// The process-wide lock over every object's state (never destroyed).
KernelMutex& KernelLock();

/// Holds the kernel lock for a scope (taken now, or adopted once a try_lock
/// took it); a condition wait gives it up through Native() meanwhile.
using KernelHeld = ovcore::detail::MutexHeld;

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC

enum class Kind : uint8_t { Mutex, Semaphore, Event, Timer, Thread };

struct Waiter;

/// One registration of a blocked wait on one object (intrusive list).
struct WaitNode {
    Waiter* waiter = nullptr;
    WaitNode* prev = nullptr;
    WaitNode* next = nullptr;
};

}  // namespace ovcore::platform::waitable

namespace ovcore::platform {

struct KernelObject {
    explicit KernelObject(waitable::Kind k) : kind(k) {}
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
    virtual ~KernelObject() = default;

    const waitable::Kind kind;
    // Open handles, blocked waits and (for a thread) the running thread
    // itself; the object is deleted when the last one goes. Changed under the
    // kernel lock, except by a single wait on a mutex or a semaphore, which
    // sleeps on a word of the object (Waitable_posix.cpp): it holds a
    // reference without the lock, and the one that drops the last takes the
    // lock to delete.
    std::atomic<int32_t> refs{1};
    // Blocked waits registered on the object, oldest first. Kernel lock.
    waitable::WaitNode* first OV_GUARDED_BY(waitable::KernelLock()) = nullptr;
    waitable::WaitNode* last OV_GUARDED_BY(waitable::KernelLock()) = nullptr;
    // Length of that list; changed under the kernel lock, read without it by
    // a mutex release that must know whether anyone is to be woken.
    std::atomic<uint32_t> waiterCount{0};
    // A lock-free release has woken the registered waits and none has looked
    // again since (Waitable_posix.cpp, ReleaseAndWake).
    std::atomic<bool> wakePending{false};
};

}  // namespace ovcore::platform

namespace ovcore::platform::waitable {

struct ThreadState;
struct ThreadObject;

/// The result of a satisfied (or timed-out) wait and how many mutexes it made
/// the waiter own anew (the waiter adds them to its own count).
struct Outcome {
    uint32_t result = WAIT_TIMEOUT;
    uint32_t acquired = 0;
};

/// What a blocked wait waits for.
struct Request {
    std::span<KernelObject* const> objects;
    bool waitAll = false;
    uint32_t tid = 0;  // the waiting thread: mutexes are taken for it
    // Ends the wait, with WAIT_OBJECT_0 + the objects' count, when the
    // objects are not ready; none for a plain wait.
    KernelObject* alert = nullptr;
};

/// A thread's wait record, reused by every wait and park of that thread.
struct Waiter {
    uint32_t tid = 0;
    std::condition_variable wake;
    // While blocked (kernel lock): the request, and a completion made for the
    // waiter by PulseEventObject.
    Request request OV_GUARDED_BY(KernelLock());
    bool completed OV_GUARDED_BY(KernelLock()) = false;
    Outcome outcome OV_GUARDED_BY(KernelLock());
    std::array<WaitNode, MAXIMUM_WAIT_OBJECTS + 1> nodes;  // the objects', then the alert's
};

/// Per-thread record: taken on a thread's first blocking call, given back to
/// a free list (never freed) at its end.
struct ThreadState {
    Waiter waiter;
    ThreadObject* self OV_GUARDED_BY(KernelLock()) =
        nullptr;  // the thread's object, once it has one (kernel lock)
    ThreadState* nextFree = nullptr;
    ThreadState* nextAll OV_GUARDED_BY(KernelLock()) = nullptr;
    // The semaphore whose count the thread changes without the kernel lock
    // now, null when none (Waitable_posix.cpp): written by this thread only,
    // on a line of its own.
    alignas(64) std::atomic<KernelObject*> lockless{nullptr};
};

/// Threads to wake once the kernel lock is released: declare it before the
/// lock guard. Past its buffer it wakes at once, under the lock (still
/// correct, only slower).
class Wakeups {
public:
    Wakeups() = default;
    Wakeups(const Wakeups&) = delete;
    Wakeups& operator=(const Wakeups&) = delete;
    ~Wakeups() {
        for (size_t i = 0; i < count_; ++i) waiters_[i]->wake.notify_one();
    }
    void Add(Waiter& waiter) {
        if (count_ < waiters_.size()) {
            waiters_[count_++] = &waiter;
        } else {
            waiter.wake.notify_one();
        }
    }

private:
    std::array<Waiter*, 16> waiters_{};
    size_t count_ = 0;
};

/// A thread's object: signalled once the thread has ended.
struct ThreadObject final : KernelObject {
    ThreadObject() : KernelObject(Kind::Thread) {}
    // All fields: kernel lock.
    uint32_t tid OV_GUARDED_BY(KernelLock()) = 0;
    bool ended OV_GUARDED_BY(KernelLock()) = false;
    uint32_t result OV_GUARDED_BY(KernelLock()) =
        0;  // the proc's result, published as the exit code at the end
    uint32_t exitCode OV_GUARDED_BY(KernelLock()) = STILL_ACTIVE;
    int32_t priority OV_GUARDED_BY(KernelLock()) = 0;
    bool permit OV_GUARDED_BY(KernelLock()) = false;  // an unpark not yet consumed by a park
    bool parked OV_GUARDED_BY(KernelLock()) = false;
    ThreadState* state OV_GUARDED_BY(KernelLock()) =
        nullptr;  // the running thread's record; null once it has ended
};

/// The handle as an object of `kind`; null (last error 6) when it is not one.
template <class T>
T* As(WaitHandle handle, Kind kind) {
    if (handle != nullptr && handle->kind == kind) return static_cast<T*>(handle);
    SetLastError(kErrorInvalidHandle);
    return nullptr;
}

/// gettid() of the calling thread, cached.
uint32_t CurrentTid();
/// The calling thread's record, made on first use (arms its end-of-thread
/// hook); raises std::bad_alloc when it cannot be made.
ThreadState& CurrentThreadState();
/// The same; null when the record cannot be made (nothing changed).
ThreadState* CurrentThreadStateOrNull() noexcept;
/// Wakes every wait registered on the object. Kernel lock held.
void NotifyWaiters(KernelObject& object, Wakeups& wakeups) OV_REQUIRES(KernelLock());
/// Drops one reference; deletes the object with the last. Kernel lock held.
void DropRef(KernelObject& object) OV_REQUIRES(KernelLock());
/// Deletes an object whose last reference went. Kernel lock held.
void DeleteObject(KernelObject& object) OV_REQUIRES(KernelLock());
/// Marks the thread's object ended (exit code published, waiters woken) and
/// drops the running thread's reference. Kernel lock held.
void EndThreadObject(ThreadObject& thread, Wakeups& wakeups) OV_REQUIRES(KernelLock());

}  // namespace ovcore::platform::waitable
