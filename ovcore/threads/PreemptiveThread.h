// A worker-thread object the host derives from. Its constructor starts one
// system thread that runs a small state machine (idle, starting, running,
// stopping, exiting, exception; ended once its loop is over), calling one
// virtual hook per pass for the state it is in. The owner requests states
// and can wait until the worker reaches one.
//
// The worker calls no virtual operation before the object is fully built: it
// waits at a gate that the first public call (Start, Stop, Pause,
// AwaitThreadState) opens. An object destroyed before any such call ends its
// worker without a hook. The destructor always waits for the worker to end
// before it frees anything; derived classes should stop the worker in their
// own destructors (while the base destructor waits, the worker runs only
// base-class hooks).
//
// Threads: the owner's calls (Start, Stop, Pause, AwaitThreadState, the
// destructor) come from any thread but the worker (fatal from it); the
// hooks run on the worker only. States are atomics; the requested and
// awaited states change under the object's OvMutex.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/base/Export.h"
#include "ovcore/object/AObject.h"

OVCORE_API_BEGIN

class OvMutex;
class OvSema;

/// The worker's states; ended (7) once its loop is over.
enum PT_state_t : int32_t {
    PT_state_idle = 1,
    PT_state_starting = 2,
    PT_state_running = 3,
    PT_state_stopping = 4,
    PT_state_exiting = 5,
    PT_state_exception = 6,
    PT_state_ended = 7,
};

/// "PT_state_idle" ... "PT_state_exception" for 1..6, else "undefined_state".
const char* GetThreadStateString(PT_state_t state);

/// A worker thread driven by requested states. Derive, override the hooks,
/// Start() it; the hooks' errors end the loop (logged, state exiting).
class PreemptiveThread : public AObject {
public:
    /// Starts the worker (it waits at the gate); priority > 0 one step above
    /// normal, < 0 one below (tried; kept normal when refused). Raises what
    /// making the mutex or the semaphore raises, and "CORE_OS_ERROR" ("str
    /// classname" "PreemptiveThread", "str methodName", "str doingWhat",
    /// "long theOSError") when the worker cannot be started, also for want
    /// of memory as it starts; nothing is left behind then.
    explicit PreemptiveThread(int32_t priority = 0);
    /// Stops the worker and waits for it to end (a trace after 4000 ms, then
    /// on without limit; a cooperative caller gives the exclusive section up
    /// meanwhile). Fatal from the worker itself; when the fatal
    /// routine lets it go on, the worker leaves once the hook that deleted
    /// the object returns, touching it no more.
    ~PreemptiveThread() noexcept(false) override;
    PreemptiveThread(const PreemptiveThread&) = delete;
    PreemptiveThread& operator=(const PreemptiveThread&) = delete;

    /// Run once on the worker before its loop. Nothing here.
    virtual void ThreadPreprocess() {}
    /// Called by Stop or Pause from outside while the worker runs; traces.
    virtual void ThreadAborting();
    /// The hooks of the states, each on the worker (fatal "PreemptiveThread::
    /// ThreadIdle: don't call from outside thread!!" and the like otherwise):
    /// idle waits on the semaphore for the next Start or Stop; starting and
    /// stopping do nothing (the loop then moves to running, exiting; after
    /// starting, only when no other state was requested during the hook);
    /// running sleeps 1000 ms per pass.
    virtual void ThreadIdle();
    virtual void ThreadStarting();
    virtual void ThreadRunning();
    virtual void ThreadStopping();
    /// A state outside 1..6: fatal "PreemptiveThread::HandleThreadState: Bad Thread State!".
    virtual void HandleThreadState(PT_state_t state);
    /// Sleeps ms on the worker; fatal from any other thread.
    virtual void ThreadSleep(uint32_t ms);

    /// Fatal from the worker. Requests starting and signals the worker.
    void Start();
    /// Requests stopping (the worker then exits and ends) and signals the
    /// worker; nothing once it is stopping or later. Opens the gate. Raises
    /// nothing (a lock failure of the state mutex raises as OvMutexTenure).
    void Stop();
    /// Requests idle, as Stop, without signalling the worker.
    void Pause();
    /// 0 reached, 1 timed out, -1 cannot be reached (ended, exception, or
    /// another wait pending). Fatal from the worker. Called on a server
    /// thread whose object is deleted meanwhile, the wait ends within a
    /// slice of 20 ms and raises "KILL_THREAD_SIGNAL"; nothing stays
    /// pending. While an error unwinds (a destructor) it waits on for the
    /// worker, which is never a deleted thread. A cooperative caller gives
    /// the exclusive section up while it waits, as the destructor does.
    int32_t AwaitThreadState(PT_state_t state, uint32_t timeout);
    /// The state the worker is in now (a snapshot).
    PT_state_t GetThreadState() const { return iThreadState.load(); }
    /// The calling thread's system id.
    static uint32_t GetCurOSThreadID();
    /// The worker's id, set by the worker as it starts (0 before); the
    /// worker checks are made against it.
    void SetThreadID(uint32_t id) { iThreadID.store(id); }
    uint32_t GetMyThreadID() const { return iThreadID.load(); }
    /// The worker's loop (called by the worker only).
    void MainThreadLoop();

    /// Set when a destructor's 4 s wait ran out (cleared by each new
    /// object); read by the worker's last report.
    static std::atomic<unsigned char> cDestructorTimedOut;

    OV_DECLARE_CLASS(PreemptiveThread, AObject)

protected:
    /// Stores the requested state; answers the current one.
    PT_state_t SetNewThreadState(PT_state_t state);
    /// A derived class sets it before it requests PT_state_exception.
    std::atomic<const char*> iExceptionText{nullptr};

private:
    friend uint32_t PreemptiveThreadJacket(void* object);
    bool IsWorker() const { return GetCurOSThreadID() == iThreadID.load(); }
    void CheckWorker(const char* message) const;
    void OpenGate(bool run);
    /// Stop and Pause: requests state unless the worker is stopping already.
    void RequestBeforeStopping(PT_state_t state);
    void Entered();  // the worker entered a new state: wake waiters
    /// The worker at the gate; false when the object was destroyed before
    /// anyone used it (the state is then ended and waiters are woken).
    bool PassGate();
    /// The worker tells the constructor whether it could start.
    void ReportStart(bool started);
    /// The constructor waits for that answer.
    bool WorkerStarted();
    /// AwaitThreadState's phases: state posted as the one awaited (false
    /// while another wait is pending; a mutex that cannot be had is
    /// reported and passed over), then the wait until it is reached, an
    /// exception or the end (false when the deadline passed first).
    bool PostAwaitedState(PT_state_t state, uint32_t timeout);
    /// killed: the calling server thread's object is being deleted.
    bool WaitForEntered(std::chrono::steady_clock::time_point deadline, bool& killed);
    /// MainThreadLoop's phases: a waiter for current told it is reached,
    /// then current's hook run.
    void NoteReached(PT_state_t current);
    void RunState(PT_state_t current);
    /// After the starting hook: requests running unless another state was
    /// requested meanwhile (a Stop or Pause from the owner).
    void MoveOnFromStarting();

    OvMutex* iMutex;
    OvSema* iSema;
    std::atomic<uint32_t> iThreadID{0};
    std::atomic<PT_state_t> iThreadState{PT_state_idle};
    std::atomic<PT_state_t> iRequestedState{PT_state_idle};
    std::atomic<int32_t> iAwaitingState{0};  // changed under iMutex; the worker peeks
    std::atomic<unsigned char> iReached{0};
    void* iThreadHandle = nullptr;
    // The worker's flag for an object gone during a hook (on its stack while
    // it runs the hooks): a destructor that cannot wait for the worker, whose
    // hook waits for the destructor's thread, sets it.
    std::atomic<std::atomic<bool>*> iWorkerGone{nullptr};
    /// The destructor's wait for the worker's end; false when given up
    /// because the worker waits for the caller (ms: 0xFFFFFFFF no limit;
    /// timedOut set when they passed).
    bool AwaitWorkerEnd(uint32_t ms, bool& timedOut);
    /// The destructor's stop of its worker and wait for its end (used: its
    /// gate was opened); closes the worker's handle.
    void EndWorker(bool used);

    // The gate and the waiters' wake-ups.
    ovcore::detail::Mutex iGateLock;
    std::condition_variable iGateChanged;
    int iGate OV_GUARDED_BY(iGateLock) = 0;   // 0 closed, 1 run, 2 end without hooks
    int iStart OV_GUARDED_BY(iGateLock) = 0;  // the worker's start: 0 under way, 1 done, 2 failed
};

OVCORE_API_END
