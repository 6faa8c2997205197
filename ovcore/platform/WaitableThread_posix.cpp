// Threads of the waitable layer: detached pthreads whose objects become
// signalled when the thread ends (from its end-of-thread hook, after its
// mutexes are abandoned), with exit codes, parking, priorities and affinity.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "ovcore/platform/LastError.h"
#include "ovcore/platform/Waitable.h"
#include "ovcore/platform/internal/WaitableKernel.h"

namespace ovcore::platform::waitable {

void EndThreadObject(ThreadObject& thread, Wakeups& wakeups) {
    thread.ended = true;
    thread.exitCode = thread.result;
    thread.state = nullptr;
    thread.parked = false;
    NotifyWaiters(thread, wakeups);
    DropRef(thread);  // the running thread's reference
}

namespace {

ThreadObject* AsThread(WaitHandle handle) { return As<ThreadObject>(handle, Kind::Thread); }

// The calling thread's object, made on first need; kernel lock held. Its one
// reference is the running thread's, dropped when the thread ends. Null
// when it cannot be made.
ThreadObject* SelfObject(ThreadState& self) OV_REQUIRES(KernelLock()) {
    if (self.self == nullptr) {
        auto* thread = new (std::nothrow) ThreadObject;
        if (thread == nullptr) return nullptr;
        thread->tid = self.waiter.tid;
        thread->state = &self;
        self.self = thread;
    }
    return self.self;
}

// What the creator hands its new thread. The thread copies it before it
// publishes its id (or its failure to start); the creator's copy is gone
// after that.
struct StartRecord {
    ThreadObject* thread;
    ThreadProc proc;
    void* argument;
    std::condition_variable* creatorWake;
    bool* refused;  // set when the thread cannot start (its record cannot be made)
};

// The test's hook run first on every thread started here; null: none.
std::atomic<void (*)()> gStartHook{nullptr};

void* ThreadMain(void* raw) {
    const StartRecord start = *static_cast<const StartRecord*>(raw);
    if (void (*hook)() = gStartHook.load(std::memory_order_relaxed)) hook();
    ThreadState* const self = CurrentThreadStateOrNull();  // arms the end-of-thread hook
    {
        KernelHeld lock(KernelLock());
        if (self == nullptr) {
            // The creator answers the failure; the object stays its own.
            *start.refused = true;
            start.creatorWake->notify_one();
            return nullptr;
        }
        self->self = start.thread;  // takes over the running thread's reference
        start.thread->state = self;
        start.thread->tid = self->waiter.tid;
        start.creatorWake->notify_one();
    }
    const uint32_t result = start.proc(start.argument);
    KernelHeld lock(KernelLock());
    start.thread->result = result;  // published as the exit code when the thread ends
    return nullptr;
}

class ThreadAttributes {
public:
    ThreadAttributes() : error_(pthread_attr_init(&attr_)) {}
    ~ThreadAttributes() {
        if (error_ == 0) pthread_attr_destroy(&attr_);
    }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;

    int Error() const { return error_; }
    pthread_attr_t* Get() { return &attr_; }

private:
    pthread_attr_t attr_{};
    int error_;
};

// At least the platform minimum, whole pages; nullopt when it overflows.
std::optional<size_t> StackSizeFor(size_t requested) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t size = std::max<size_t>(requested, PTHREAD_STACK_MIN);
    if (size > SIZE_MAX - page) return std::nullopt;
    return (size + page - 1) / page * page;
}

// The create-failure seam: creates left before the one that fails (0: off),
// the error it fails with, and the creates counted since it was set.
std::atomic<int32_t> gCreateFailCountdown{0};
std::atomic<int> gCreateFailError{0};
std::atomic<int32_t> gCreatesSinceArmed{0};

// The errno value this create fails with by the seam; 0 for none.
int SeamCreateError() {
    gCreatesSinceArmed.fetch_add(1, std::memory_order_relaxed);
    int32_t left = gCreateFailCountdown.load(std::memory_order_relaxed);
    while (left > 0) {
        if (gCreateFailCountdown.compare_exchange_weak(left, left - 1))
            return left == 1 ? gCreateFailError.load() : 0;
    }
    return 0;
}

// Sets attributes up for a detached thread of stackSize bytes (0: the
// default); answers the errno value of what failed, 0 when all is set.
int DetachedWithStack(ThreadAttributes& attributes, size_t stackSize) {
    int error = attributes.Error();
    if (error == 0) error = pthread_attr_setdetachstate(attributes.Get(), PTHREAD_CREATE_DETACHED);
    if (error == 0 && stackSize != 0) {
        const std::optional<size_t> size = StackSizeFor(stackSize);
        error = size ? pthread_attr_setstacksize(attributes.Get(), *size) : EINVAL;
    }
    return error;
}

// Win32 levels (idle -15, lowest -2 .. highest 2, time-critical 15) as nice
// values: five nice steps per level.
int NiceFor(int32_t priority) {
    if (priority >= 15) return -20;
    if (priority <= -15) return 19;
    return std::clamp(-5 * priority, -20, 19);
}

}  // namespace
}  // namespace ovcore::platform::waitable

namespace ovcore::platform {

namespace w = waitable;

WaitHandle CreateThreadObject(size_t stackSize, ThreadProc proc, void* argument, uint32_t* threadId) {
    if (proc == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    w::ThreadAttributes attributes;
    int error = w::DetachedWithStack(attributes, stackSize);
    if (error != 0) {
        SetLastError(ErrorFromErrno(error));
        return nullptr;
    }
    w::ThreadState* const creator = w::CurrentThreadStateOrNull();
    std::unique_ptr<w::ThreadObject> thread(creator ? new (std::nothrow) w::ThreadObject : nullptr);
    if (thread == nullptr) {
        SetLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    thread->refs = 2;  // the handle returned and the running thread
    bool refused = false;
    w::StartRecord start{thread.get(), proc, argument, &creator->waiter.wake, &refused};
    pthread_t id{};
    error = w::SeamCreateError();
    if (error == 0) error = pthread_create(&id, attributes.Get(), w::ThreadMain, &start);
    if (error != 0) {
        SetLastError(ErrorFromErrno(error));
        return nullptr;
    }
    uint32_t tid = 0;
    {
        w::KernelHeld lock(w::KernelLock());
        while (thread->tid == 0 && !refused) creator->waiter.wake.wait(lock.Native());
        tid = thread->tid;
    }
    // A thread that could not start ends without running proc or touching
    // its object again; it answers as a refused create.
    if (refused) {
        SetLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    if (threadId != nullptr) *threadId = tid;
    return thread.release();
}

void SetThreadStartHookForTesting(void (*hook)()) { w::gStartHook.store(hook); }

void FailThreadCreateForTesting(int32_t n, int error) {
    w::gCreateFailError.store(error);
    w::gCreatesSinceArmed.store(0);
    w::gCreateFailCountdown.store(n > 0 ? n : 0);
}

int32_t ThreadCreatesSinceArmedForTesting() { return w::gCreatesSinceArmed.load(); }

WaitHandle OpenCurrentThread() {
    w::ThreadState* const self = w::CurrentThreadStateOrNull();
    w::KernelHeld lock(w::KernelLock());
    w::ThreadObject* const thread = self ? w::SelfObject(*self) : nullptr;
    if (thread == nullptr) {
        SetLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    ++thread->refs;
    return thread;
}

bool GetExitCodeThreadObject(WaitHandle thread, uint32_t* exitCode) {
    w::ThreadObject* t = w::AsThread(thread);
    if (t == nullptr) return false;
    if (exitCode == nullptr) {
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    w::KernelHeld lock(w::KernelLock());
    *exitCode = t->exitCode;
    return true;
}

uint32_t GetThreadObjectId(WaitHandle thread) {
    w::ThreadObject* t = w::AsThread(thread);
    if (t == nullptr) return 0;
    w::KernelHeld lock(w::KernelLock());
    return t->tid;
}

bool JoinThreadObject(WaitHandle thread) {
    if (w::AsThread(thread) == nullptr) return false;
    return WaitForSingleObject(thread, INFINITE) == WAIT_OBJECT_0;
}

bool SetThreadObjectPriority(WaitHandle thread, int32_t priority) {
    w::ThreadObject* t = w::AsThread(thread);
    if (t == nullptr) return false;
    w::KernelHeld lock(w::KernelLock());
    t->priority = priority;
    // Under the kernel lock a thread not marked ended has not run its end
    // hook, so its id is still its own. Raising a priority needs privileges:
    // a refusal (EPERM, EACCES) is ignored.
    if (!t->ended) setpriority(PRIO_PROCESS, static_cast<id_t>(t->tid), w::NiceFor(priority));
    return true;
}

int32_t GetThreadObjectPriority(WaitHandle thread) {
    w::ThreadObject* t = w::AsThread(thread);
    if (t == nullptr) return THREAD_PRIORITY_ERROR_RETURN;
    w::KernelHeld lock(w::KernelLock());
    return t->priority;
}

namespace {

// The set of the CPUs whose bits are set in mask (CPUs 0 to 63).
cpu_set_t CpuSetOf(uint64_t mask) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < 64; ++cpu) {
        if ((mask >> cpu & 1) != 0) CPU_SET(cpu, &set);
    }
    return set;
}

// The mask of the CPUs 0 to 63 in set.
uint64_t MaskOf(const cpu_set_t& set) {
    uint64_t mask = 0;
    for (int cpu = 0; cpu < 64; ++cpu) {
        if (CPU_ISSET(cpu, &set)) mask |= uint64_t{1} << cpu;
    }
    return mask;
}

}  // namespace

uint64_t SetThreadObjectAffinity(WaitHandle thread, uint64_t mask) {
    w::ThreadObject* t = w::AsThread(thread);
    if (t == nullptr) return 0;
    if (mask == 0) {
        SetLastError(kErrorInvalidParameter);
        return 0;
    }
    w::KernelHeld lock(w::KernelLock());  // keeps the id the thread's own, as above
    if (t->ended) {
        SetLastError(kErrorInvalidHandle);
        return 0;
    }
    const auto tid = static_cast<pid_t>(t->tid);
    cpu_set_t old;
    CPU_ZERO(&old);
    if (sched_getaffinity(tid, sizeof old, &old) != 0) {
        SetLastErrorFromErrno();
        return 0;
    }
    const cpu_set_t wanted = CpuSetOf(mask);
    if (sched_setaffinity(tid, sizeof wanted, &wanted) != 0) {
        SetLastErrorFromErrno();
        return 0;
    }
    return MaskOf(old);
}

bool ParkCurrentThread(uint32_t timeoutMs) {
    std::optional<w::Clock::time_point> deadline;
    if (timeoutMs != INFINITE) deadline = w::Clock::now() + std::chrono::milliseconds(timeoutMs);
    w::ThreadState& self = w::CurrentThreadState();
    w::KernelHeld lock(w::KernelLock());
    w::ThreadObject* const made = w::SelfObject(self);
    if (made == nullptr) throw std::bad_alloc();  // as CurrentThreadState
    w::ThreadObject& thread = *made;
    if (!thread.permit && timeoutMs != 0) {
        thread.parked = true;
        while (!thread.permit) {
            if (!deadline) {
                self.waiter.wake.wait(lock.Native());
            } else if (w::Clock::now() >= *deadline ||
                       self.waiter.wake.wait_until(lock.Native(), *deadline) == std::cv_status::timeout) {
                break;
            }
        }
        thread.parked = false;
    }
    const bool woken = thread.permit;
    thread.permit = false;
    return woken;
}

bool UnparkThread(WaitHandle thread) {
    w::ThreadObject* t = w::AsThread(thread);
    if (t == nullptr) return false;
    w::Wakeups wakeups;
    w::KernelHeld lock(w::KernelLock());
    t->permit = true;
    if (t->parked && t->state != nullptr) wakeups.Add(t->state->waiter);
    return true;
}

bool IsThreadObjectParked(WaitHandle thread) {
    w::ThreadObject* t = w::AsThread(thread);
    if (t == nullptr) return false;
    w::KernelHeld lock(w::KernelLock());
    return t->parked;
}

}  // namespace ovcore::platform
