#include "ovcore/threads/PreemptiveThread.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <new>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/base/HostCall.h"
#include "ovcore/base/OsLog.h"
#include "ovcore/base/ScopeExit.h"
#include "ovcore/diag/ExceptionReport.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/platform/ThreadId.h"
#include "ovcore/platform/Time.h"
#include "ovcore/platform/Waitable.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/ThreadContext.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/sync/OvCoreThreadServer.h"
#include "ovcore/sync/OvMutex.h"
#include "ovcore/sync/OvSema.h"
#include "ovcore/sync/internal/KillWatch.h"
#include "ovcore/threads/OvCoreThread.h"

namespace w = ovcore::platform;

namespace {
// How long a server thread's AwaitThreadState waits before it looks whether
// its object is being deleted.
constexpr std::chrono::milliseconds kKillSlice{20};

// The worker's flag for an object deleted by one of its own hooks (the
// destructor refuses it, but a fatal routine may let it go on): the worker
// touches the object no more once it is set. Null outside a worker.
thread_local std::atomic<bool>* tWorkerGone = nullptr;
bool WorkerGone() { return tWorkerGone && tWorkerGone->load(); }
}  // namespace

std::atomic<unsigned char> PreemptiveThread::cDestructorTimedOut{0};

const char* GetThreadStateString(PT_state_t state) {
    switch (state) {
        case PT_state_idle: return "PT_state_idle";
        case PT_state_starting: return "PT_state_starting";
        case PT_state_running: return "PT_state_running";
        case PT_state_stopping: return "PT_state_stopping";
        case PT_state_exiting: return "PT_state_exiting";
        case PT_state_exception: return "PT_state_exception";
        default: return "undefined_state";
    }
}

namespace {
// The worker's last words: how its loop ended.
void ReportEnd(XError& held, const char* className, uint32_t id) {
    StSetCurrentException scope(&held);
    if (!held.GetCode()) {
        OsLog("PreemptiveThreadJacket: thread ending w/o exception.");
    } else if (PreemptiveThread::cDestructorTimedOut.load()) {
        OsPrintf("Exception (%s) in thread & destructor timed out!\n", held.GetCode());
    } else {
        OsPrintf("Exception (%s) in thread of classname (%s), & threadid (%#x)", held.GetCode(), className,
                 unsigned(id));
    }
}
// Runs the host's preprocess and loop and reports how they ended; false when
// the object went during them (its end is then its deleter's).
bool RunHostLoop(PreemptiveThread* theThread, std::atomic<bool>& gone) {
    const uint32_t id = theThread->GetMyThreadID();
    char className[256];
    strncpyz(className, theThread->ClassName(), sizeof className);
    XError held;
    tWorkerGone = &gone;
    try {
        ovcore::CallHost(&PreemptiveThread::ThreadPreprocess, theThread);
        if (!gone.load()) theThread->MainThreadLoop();
    } catch (...) {
        held = OvCurrentExceptionAsXError();
    }
    tWorkerGone = nullptr;
    ReportEnd(held, className, id);
    return !gone.load();
}
}  // namespace

bool PreemptiveThread::PassGate() {
    {
        ovcore::detail::MutexHeld lock(iGateLock);
        iGateChanged.wait(lock.Native(), [&]() OV_REQUIRES(iGateLock) { return iGate != 0; });
        if (iGate != 2) return true;
        // Destroyed before anyone used it: no hook may run any more.
        iThreadState.store(PT_state_ended);
    }
    Entered();
    return false;
}

void PreemptiveThread::ReportStart(bool started) {
    {
        ovcore::detail::MutexHeld lock(iGateLock);
        iStart = started ? 1 : 2;
    }
    iGateChanged.notify_all();
}

uint32_t PreemptiveThreadJacket(void* object) {
    StInstallSETranslator translator;
    bool registered = true;
    try {
        ThreadContext::Register();
    } catch (const std::bad_alloc&) {
        registered = false;  // no memory for the context: the worker cannot start
    }
    auto* theThread = static_cast<PreemptiveThread*>(object);
    if (!theThread) {
        if (__FtlAbortm("requires object", __FILE__, __LINE__)) std::abort();
        if (registered) ThreadContext::Unregister();
        return 0;
    }
    if (!registered) {
        // The constructor raises, having waited for this thread's end.
        theThread->ReportStart(false);
        return 0;
    }
    theThread->SetThreadID(PreemptiveThread::GetCurOSThreadID());
    theThread->ReportStart(true);
    if (!theThread->PassGate()) {
        ThreadContext::Unregister();
        return 0;
    }
    if (!theThread->IsInstanceOf("PreemptiveThread")) OV_ASSERT_FAILED("member(theThread, PreemptiveThread)");
    // On this stack for the hooks' time: a destructor that cannot wait for
    // this thread sets it (see AwaitWorkerEnd).
    std::atomic<bool> gone{false};
    theThread->iWorkerGone.store(&gone);
    if (!RunHostLoop(theThread, gone)) {
        ThreadContext::Unregister();
        return 0;
    }
    theThread->iWorkerGone.store(nullptr);
    theThread->iThreadState.store(PT_state_ended);
    theThread->Entered();
    ThreadContext::Unregister();
    return 0;
}

PreemptiveThread::PreemptiveThread(int32_t priority) : iMutex(new OvMutex(0, nullptr)), iSema(nullptr) {
    // Not made: the destructor never runs, so what was made goes here.
    ovcore::ScopeExit dropMutex([this] { delete iMutex; });
    iSema = new OvSema(1);
    ovcore::ScopeExit dropSema([this] { delete iSema; });
    // A semaphore without its system object would let the worker's pauses fail.
    if (!iSema->GetPlatformObject())
        +XError("CORE_OS_ERROR", "str classname", "PreemptiveThread", "str methodName",
                "PreemptiveThread(priority)", "str doingWhat", "calling CreateSemaphore", "long theOSError",
                w::GetLastError(), 0);
    OsLog("PreemptiveThread::PreemptiveThread (Constructor) beginning...\n");
    cDestructorTimedOut.store(0);
    w::WaitHandle const worker = w::CreateThreadObject(0, &PreemptiveThreadJacket, this, nullptr);
    uint32_t failure = worker ? 0 : w::GetLastError();
    if (worker && !WorkerStarted()) {
        // Its start ran out of memory: it ends at once, touching the object no more.
        (void)w::JoinThreadObject(worker);
        w::CloseHandle(worker);
        failure = w::kErrorNotEnoughMemory;
    }
    if (failure)
        +XError("CORE_OS_ERROR", "str classname", "PreemptiveThread", "str methodName",
                "PreemptiveThread(priority)", "str doingWhat", "calling _beginthreadex", "long theOSError",
                failure, 0);
    iThreadHandle = worker;
    dropSema.Release();
    dropMutex.Release();
    if (priority != 0)
        (void)w::SetThreadObjectPriority(static_cast<w::WaitHandle>(iThreadHandle), priority > 0 ? 1 : -1);
}

PreemptiveThread::~PreemptiveThread() noexcept(false) {
    OsLog("PreemptiveThread::~PreemptiveThread (Destructor) starting...\n");
    if (iThreadHandle && IsWorker()) {
        if (__FtlAbortm("PreemptiveThread::~PreemptiveThread: don't initiate from within thread!!", __FILE__,
                        __LINE__))
            std::abort();
        // Let go on: the worker cannot wait for itself. It leaves at once and
        // touches the object no more; what the object owns goes now.
        if (tWorkerGone) *tWorkerGone = true;
        w::CloseHandle(static_cast<w::WaitHandle>(iThreadHandle));
        delete iSema;
        delete iMutex;
        return;
    }
    bool used;
    {
        ovcore::detail::MutexHeld lock(iGateLock);
        used = iGate == 1;
        if (iGate == 0) iGate = 2;
    }
    iGateChanged.notify_all();
    EndWorker(used);
    delete iSema;
    delete iMutex;
    OsLog("PreemptiveThread::~PreemptiveThread (Destructor) complete!\n");
}

void PreemptiveThread::EndWorker(bool used) {
    auto* handle = static_cast<w::WaitHandle>(iThreadHandle);
    const PT_state_t state = iThreadState.load();
    // Waits for the worker itself: an earlier wait's stored state cannot
    // cut this one short, and nothing is freed while the worker runs. Only a
    // worker whose hook waits for this thread (it deletes it, say) is not
    // waited for: it touches the object no more once its hook returns.
    bool ended = true;
    bool timedOut = false;
    if (used && state <= PT_state_running && handle) {
        Stop();
        ended = AwaitWorkerEnd(4000, timedOut);
        if (timedOut) {
            cDestructorTimedOut.store(1);
            OsPrintf("~PreemptiveThread: AwaitThreadState timed out!!");
        }
    } else {
        OsLog("~PreemptiveThread: thread already gone!");
    }
    if (handle && ended) {
        bool never = false;  // no limit
        ended = AwaitWorkerEnd(w::INFINITE, never);
    }
    if (!ended) {
        if (std::atomic<bool>* gone = iWorkerGone.load()) gone->store(true);
    }
    if (handle) w::CloseHandle(handle);
}

bool PreemptiveThread::AwaitWorkerEnd(uint32_t ms, bool& timedOut) {
    auto* handle = static_cast<w::WaitHandle>(iThreadHandle);
    const uint32_t worker = iThreadID.load();
    const ovcore::detail::WaitingFor edge(worker, true);
    // A cooperative caller gives the exclusive section up meanwhile: the
    // worker's hook may wait for another cooperative thread (for a lock it
    // holds across a blocking call), which needs a turn to let go.
    OvCoreThreadServer::AboutToBlock();
    const ovcore::ScopeExit takeBack([] { OvCoreThreadServer::DoneBlocking(); });
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (w::WaitForSingleObject(handle, uint32_t(kKillSlice.count())) != w::WAIT_TIMEOUT) return true;
        if (ovcore::detail::ClosesCycle(worker)) return false;
        if (ms != w::INFINITE && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(ms)) {
            timedOut = true;
            return true;
        }
    }
}

bool PreemptiveThread::WorkerStarted() {
    ovcore::detail::MutexHeld lock(iGateLock);
    iGateChanged.wait(lock.Native(), [&]() OV_REQUIRES(iGateLock) { return iStart != 0; });
    return iStart == 1;
}

uint32_t PreemptiveThread::GetCurOSThreadID() { return w::CurrentThreadId(); }

void PreemptiveThread::CheckWorker(const char* message) const {
    if (!IsWorker() && __FtlAbortm(message, __FILE__, __LINE__)) std::abort();
}

void PreemptiveThread::OpenGate(bool run) {
    {
        ovcore::detail::MutexHeld lock(iGateLock);
        if (iGate != 0) return;
        iGate = run ? 1 : 2;
    }
    iGateChanged.notify_all();
}

void PreemptiveThread::Entered() {
    { ovcore::detail::MutexHeld lock(iGateLock); }  // orders the change before the wake-up
    iGateChanged.notify_all();
}

PT_state_t PreemptiveThread::SetNewThreadState(PT_state_t state) {
    OvMutexTenure tenure(iMutex, kOvWaitForever, __FILE__, __LINE__);
    iRequestedState.store(state);
    return iThreadState.load();
}

void PreemptiveThread::MoveOnFromStarting() {
    // A Stop or Pause the owner made during the hook is not overwritten:
    // running follows only while starting is still what was asked for.
    OvMutexTenure tenure(iMutex, kOvWaitForever, __FILE__, __LINE__);
    if (iRequestedState.load() == PT_state_starting) iRequestedState.store(PT_state_running);
}

void PreemptiveThread::ThreadAborting() {
    OsPrintf("PreemptiveThread::ThreadAborting: aborting a running thread...");
}

void PreemptiveThread::ThreadIdle() {
    CheckWorker("PreemptiveThread::ThreadIdle: don't call from outside thread!!");
    OsPrintf("PreemptiveThread::ThreadIdle: pausing thread...");
    iSema->Reset();
    // A Start or Stop made while the worker was getting here is not lost:
    // its request is seen now, and a later one finds the semaphore set.
    if (iRequestedState.load() == PT_state_idle) (void)iSema->Lock(kOvWaitForever, __FILE__, __LINE__);
    OsPrintf("PreemptiveThread::ThreadIdle: releasing thread from paused state...");
}

void PreemptiveThread::ThreadStarting() {
    CheckWorker("PreemptiveThread::ThreadStarting: don't call from outside thread!!");
}

void PreemptiveThread::ThreadRunning() {
    CheckWorker("PreemptiveThread::ThreadRunning: don't call from outside thread!!");
    ThreadSleep(1000);
}

void PreemptiveThread::ThreadStopping() {
    CheckWorker("PreemptiveThread::ThreadStopping: don't call from outside thread!!");
}

void PreemptiveThread::HandleThreadState(PT_state_t) {
    if (__FtlAbortm("PreemptiveThread::HandleThreadState: Bad Thread State!", __FILE__, __LINE__))
        std::abort();
}

void PreemptiveThread::ThreadSleep(uint32_t ms) {
    CheckWorker("PreemptiveThread::ThreadSleep: don't call from outside thread!!");
    ovcore::platform::SleepMs(ms);
}

void PreemptiveThread::Start() {
    OpenGate(true);
    if (IsWorker() &&
        __FtlAbortm("PreemptiveThread::Start: don't call from within thread!!", __FILE__, __LINE__))
        std::abort();
    SetNewThreadState(PT_state_starting);
    iSema->Set(__FILE__, __LINE__);
    OsPrintf("PreemptiveThread::Start: starting thread...");
}

void PreemptiveThread::RequestBeforeStopping(PT_state_t state) {
    OpenGate(true);
    const PT_state_t current = iThreadState.load();
    if (current < PT_state_stopping) {
        if (current == PT_state_running && !IsWorker())
            ovcore::CallHost(&PreemptiveThread::ThreadAborting, this);
        SetNewThreadState(state);
    }
}

void PreemptiveThread::Stop() {
    RequestBeforeStopping(PT_state_stopping);
    iSema->Set(__FILE__, __LINE__);
    OsPrintf("PreemptiveThread::Stop: stopping thread...");
}

void PreemptiveThread::Pause() { RequestBeforeStopping(PT_state_idle); }

int32_t PreemptiveThread::AwaitThreadState(PT_state_t state, uint32_t timeout) {
    OpenGate(true);
    if (IsWorker() && __FtlAbortm("PreemptiveThread::AwaitThreadState: don't call from within thread!!",
                                  __FILE__, __LINE__))
        std::abort();
    const auto start = std::chrono::steady_clock::now();
    if (iThreadState.load() == PT_state_ended) return state == PT_state_ended ? 0 : -1;
    if (!PostAwaitedState(state, timeout)) return -1;
    if (iReached.load()) return 0;
    bool killed = false;
    bool timedOut = false;
    {
        // A cooperative caller gives the exclusive section up meanwhile, as a
        // delete's wait for the worker does: the worker may be on its way to
        // the state through a lock another cooperative thread holds across a
        // blocking call.
        OvCoreThreadServer::AboutToBlock();
        const ovcore::ScopeExit takeBack([] { OvCoreThreadServer::DoneBlocking(); });
        timedOut = !WaitForEntered(start + std::chrono::milliseconds(timeout), killed);
    }
    if (iReached.load()) return 0;
    if (killed) {
        // The caller's server thread is deleted: its wait is no longer pending.
        int32_t awaited = state;
        (void)iAwaitingState.compare_exchange_strong(awaited, 0);
        ovcore::detail::EndWaitForKill(__FILE__, __LINE__);
        return -1;  // while an error unwinds: its failure instead
    }
    if (iThreadState.load() == PT_state_ended && state == PT_state_ended) return 0;
    if (timedOut) return 1;
    return -1;
}

bool PreemptiveThread::PostAwaitedState(PT_state_t state, uint32_t timeout) {
    const int32_t lockStatus = iMutex->Lock(timeout, __FILE__, __LINE__);
    if (lockStatus == 0) {
        const bool pending = iAwaitingState.load() != 0;
        if (!pending) {
            iReached.store(0);
            iAwaitingState.store(state);
            // A worker already in the state (idle waits there) has entered it.
            if (iThreadState.load() == state) {
                iReached.store(1);
                iAwaitingState.store(0);
            }
        }
        iMutex->Unlock(__FILE__, __LINE__);
        return !pending;
    }
    if (lockStatus < 0) {
        try {
            +XError("PreemptiveThread::AwaitThreadState: iPreemptiveThreadMutex error", "long lockStatus",
                    lockStatus, 0);
        } catch (const XError&) {
        }
    }
    return true;
}

bool PreemptiveThread::WaitForEntered(std::chrono::steady_clock::time_point deadline, bool& killed) {
    // Woken at every state the worker enters instead of polling. While an
    // error unwinds (a destructor) the kill is not watched: the worker, never
    // a deleted thread, is waited for.
    const auto kill = static_cast<w::WaitHandle>(
        ovcore::detail::KillCannotRaise() ? nullptr : ovcore::detail::WatchedKillWaitable());
    ovcore::detail::MutexHeld lock(iGateLock);
    const auto entered = [&] {
        return iReached.load() || iExceptionText.load() || iThreadState.load() >= PT_state_ended;
    };
    if (!kill) return iGateChanged.wait_until(lock.Native(), deadline, entered);
    // A server thread's wait ends when its object is deleted too; that
    // request is a platform event, looked at between slices of the wait.
    for (;;) {
        const auto slice = std::min(deadline, std::chrono::steady_clock::now() + kKillSlice);
        if (iGateChanged.wait_until(lock.Native(), slice, entered)) return true;
        if (w::WaitForSingleObject(kill, 0) == w::WAIT_OBJECT_0) {
            killed = true;
            return false;
        }
        if (slice >= deadline) return false;
    }
}

void PreemptiveThread::MainThreadLoop() {
    while (iThreadState.load() != PT_state_exiting) {
        try {
            const PT_state_t requested = iRequestedState.load();
            if (requested != iThreadState.load())
                OsPrintf("PreemptiveThread::MainThreadLoop: threadState about to change from %s to %s.",
                         GetThreadStateString(iThreadState.load()), GetThreadStateString(requested));
            iThreadState.store(requested);
            const PT_state_t current = requested;
            if (current == iAwaitingState.load()) NoteReached(current);
            Entered();
            RunState(current);
            if (WorkerGone()) return;
        } catch (...) {
            XError e = OvCurrentExceptionAsXError();
            StSetCurrentException scope(&e);
            OsPrintf("PreemptiveThread::MainThreadLoop: exception");
            if (WorkerGone()) return;
            SetNewThreadState(PT_state_exiting);
        }
    }
    iThreadState.store(PT_state_ended);
    Entered();
}

void PreemptiveThread::NoteReached(PT_state_t current) {
    const int32_t status = iMutex->Lock(kOvWaitForever, __FILE__, __LINE__);
    if (status != 0) {
        try {
            +XError(
                "PreemptiveThread::MainThreadLoop: (iThreadState == iAwaitingState) "
                "iPreemptiveThreadMutex error",
                "long status", status, 0);
        } catch (const XError&) {
        }
        return;
    }
    if (iAwaitingState.load() == current) {
        iReached.store(1);
        iAwaitingState.store(0);
    }
    iMutex->Unlock(__FILE__, __LINE__);
}

void PreemptiveThread::RunState(PT_state_t current) {
    switch (current) {
        case PT_state_idle: ovcore::CallHost(&PreemptiveThread::ThreadIdle, this); break;
        case PT_state_starting:
            ovcore::CallHost(&PreemptiveThread::ThreadStarting, this);
            if (!WorkerGone()) MoveOnFromStarting();
            break;
        case PT_state_running: ovcore::CallHost(&PreemptiveThread::ThreadRunning, this); break;
        case PT_state_stopping:
            ovcore::CallHost(&PreemptiveThread::ThreadStopping, this);
            if (!WorkerGone()) SetNewThreadState(PT_state_exiting);
            break;
        case PT_state_exiting: break;
        case PT_state_exception: {
            const char* text = iExceptionText.load();
            OsPrintf("PreemptiveThread::MainThreadLoop: exception = %s", text ? text : "(not set)");
            SetNewThreadState(PT_state_exiting);
            break;
        }
        default: ovcore::CallHost(&PreemptiveThread::HandleThreadState, this, current); break;
    }
}
