// The thread server and its threads. The server schedules the library's
// server threads: cooperative ones run one at a time inside its exclusive
// section and take turns when they yield, sleep, park or block; preemptive
// ones run freely. Each server thread runs a body of virtual steps (start,
// work, park, stop) and carries a list of errors that other threads raised
// into it, which it raises itself at its next safe point.
//
// On this platform nothing is ever stopped or ended from outside: a thread
// suspends by parking itself, and deleting the object of a live thread asks
// it to leave at its next safe point and waits for it (giving up the
// exclusive section meanwhile), so no lock is ever left held by a dead thread.
// A thread blocked in a wait on a thread resource (an event, a thread mutex,
// a critical section) or in a wait of sync (OvMutex, OvSema, OvWaitMultiple)
// is woken for it: the wait raises "KILL_THREAD_SIGNAL".
//
// Threads: any thread. The server's thread list, each thread's deferred list
// and resource list change only inside the server section (a recursive
// mutex); state bits and the current thread are atomics. Operations on "the
// running thread" (yields, sleeps, SuspendThread, RaiseDeferredException)
// act for the calling thread and must be called by it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/base/ACharString.h"
#include "ovcore/base/Export.h"
#include "ovcore/runtime/ExceptionContainer.h"
#include "ovcore/runtime/ThreadContext.h"
#include "ovcore/runtime/XError.h"

class OvCoreThread;

// Internal to the library (declared before the exported region on purpose).
namespace ovcore::detail {
class ExclusiveSection;
/// Waits up to ms for a platform object on behalf of the calling thread's
/// server thread (none: a plain wait); answers as the platform's wait.
/// Raises "KILL_THREAD_SIGNAL" when the thread's object is deleted from
/// elsewhere meanwhile; while an error unwinds it answers WAIT_OBJECT_0 + 1
/// for it instead.
uint32_t WaitAsServerThread(OvCoreThread* thread, void* object, uint32_t ms);
/// Ends a yield, sleep or park of the calling thread (running, its own
/// server thread; null: nothing) when its object is being deleted from
/// elsewhere: raises "KILL_THREAD_SIGNAL", or, while an error unwinds,
/// answers true (a caller waiting for another party then asks
/// GivesUpOn whether to stop). False when it is not.
bool LeaveIfDeleted(OvCoreThread* running);
}  // namespace ovcore::detail

OVCORE_API_BEGIN

class OvCoreThread;
class OvCoreThreadMutex;
class OvCoreThreadEvent;
class OvCoreThreadCriticalSection;
class OvCoreThreadResource;

/// A key of OvCoreThreadServerBase::GetDefaultValue (0..13).
using GestaltCode_t = int32_t;

/// Cooperative threads run inside the exclusive section, one at a time;
/// preemptive ones run freely.
enum OvCoreThreadType : int32_t { OvCoreThread_Cooperative = 1, OvCoreThread_Preemptive = 2 };

/// The creation attributes of a server thread.
struct OvCoreThreadAttr {
    uint32_t first = 0;                                      ///< carried, not interpreted
    uint32_t stackSize = 0;                                  ///< bytes (raised to a floor the platform needs)
    float priority = 0;                                      ///< 0..100
    float defaultPriority = 0;                               ///< restored by RestoreDefaultPriority
    OvCoreThreadType threadType = OvCoreThread_Cooperative;  ///< fixed for the thread's life
    unsigned char flags = 0;                                 ///< carried, not interpreted
};

/// The process-wide scheduler of server threads (platform-neutral part).
/// The server is made once and never deleted. Its own failures are failed
/// assertions; it raises only "CORE_OS_ERROR" (ThreadIsCreated),
/// std::bad_alloc (the change not made), the errors meant for the calling
/// thread (SuspendThread's deferred one, RaiseException's on itself), and
/// "KILL_THREAD_SIGNAL" out of every yield, sleep and park (YieldTo,
/// YieldToOthers, YieldToAllThreads, RunCooperativeThreads, Join,
/// SleepThread, SuspendThread, SuspendCurrentThread) of a thread whose
/// object is being deleted from elsewhere; while an error unwinds those
/// raise nothing and wait on (docs/blocking-calls.md). None of its
/// operations writes to the caller's memory.
class OvCoreThreadServerBase {
public:
    /// Makes the master mutex (recursive; owned) and the defaults record.
    /// Raises what making the mutex raises.
    OvCoreThreadServerBase();
    /// Fails "mMainThread == NULL" when one is set, "mMainThread != NULL" for null.
    virtual void SetMainThread(OvCoreThread* thread);
    /// Deletes the master mutex. Never called by the library.
    virtual ~OvCoreThreadServerBase();
    /// The master mutex, held while a thread takes its deferred exception.
    virtual OvCoreThreadMutex* GetMasterMutex() { return mMasterMutex; }
    /// The calling thread's server thread; null for any other thread.
    virtual OvCoreThread* GetRunningThread();
    /// The host's main thread; null before OvCoreThreadInit.
    virtual OvCoreThread* GetMainThread() { return mMainThread.load(); }
    /// Gives up the exclusive section (when thread holds it) for
    /// microseconds, in whole milliseconds (a remainder below 1 ms is not
    /// slept), and takes it back; answers 0. Ends at once when an error is
    /// deferred to thread before or during the sleep; raises only
    /// "KILL_THREAD_SIGNAL", for a thread being deleted (OvCoreThread::Sleep
    /// raises the deferred error). 0 or less does not sleep.
    virtual int64_t SleepThread(OvCoreThread* thread, int64_t microseconds);
    /// Yields without a target until microseconds have passed (with
    /// whileOthersRun, also stops once fewer than 2 registered threads are
    /// resumed); 0 or less yields nothing, and a time past the clock's range
    /// has no end. Answers the microseconds that
    /// passed (0 when the clock did not advance). Fails
    /// "!IsInServerCriticalSection()" when the caller holds the server section.
    virtual int64_t RunCooperativeThreads(int64_t microseconds, unsigned char whileOthersRun);
    /// One YieldTo(nullptr, false); answers the microseconds it took. Fails
    /// as RunCooperativeThreads. Raises no deferred error (OvCoreThread's
    /// does); only "KILL_THREAD_SIGNAL", as every yield.
    virtual int64_t YieldToOthers();
    /// Yields in turn to each resumed cooperative thread registered now (a
    /// snapshot of ids, newest first), but the current one, skipping those
    /// deleted meanwhile; answers the microseconds that passed. Fails as
    /// RunCooperativeThreads. Raises std::bad_alloc when the snapshot cannot
    /// be made (no yield made).
    virtual int64_t YieldToAllThreads();
    /// Yields to thread (YieldTo(thread, false)) until it is marked done
    /// (Terminate, Abort, a kill, or the end of its loop); its system
    /// thread may still be running its last hook (ThreadStop) then; one that
    /// gets done and ends between its test and the yield is not yielded to
    /// (its context is gone, which YieldTo would assert). Raises
    /// nothing and takes none of the caller's deferred errors. Call it from
    /// a server thread: from any other, each pass fails the context
    /// assertion of YieldTo. thread not null; one never done keeps the
    /// caller here, unless the caller's own object is deleted (then it
    /// raises "KILL_THREAD_SIGNAL"; while an error unwinds it waits on, and
    /// returns early only when thread is the one deleting the caller or is
    /// being deleted itself).
    virtual void Join(OvCoreThread* thread);
    /// The registered thread whose system thread has id; null when none.
    /// Inside the server section. Raises nothing.
    virtual OvCoreThread* FindThread(OSThreadID_t id);
    /// Puts thread at the head of the list (RegisterThread) or unlinks it
    /// (UnregisterThread; absent: nothing), inside the server section. The
    /// list does not own the threads. Raises nothing.
    virtual void RegisterThread(OvCoreThread* thread);
    virtual void UnregisterThread(OvCoreThread* thread);
    /// Base: true while any thread is inside the server section.
    virtual bool IsInServerCriticalSection() { return mDepth.load() > 0; }
    /// Base: nothing (the platform's server enters and leaves its section).
    virtual void BeginServerCriticalSection(const char*, int32_t) {}
    virtual void EndServerCriticalSection(const char*, int32_t) {}
    /// Parks the running thread (only it may suspend itself; fails "0" otherwise).
    /// Raises the thread's next deferred exception when it wakes.
    virtual void SuspendThread(OvCoreThread* thread);
    /// Marks thread resumed and wakes it when parked; one that marked itself
    /// suspended and has not parked yet does not park. A Resume before a
    /// SuspendThread call is overwritten by it. Any thread; raises nothing.
    virtual void ResumeThread(OvCoreThread* thread);
    /// Gives the exclusive section to target (or to whoever waits); remember
    /// makes the next yield without a target come back to the current thread.
    /// Waits for target to run for at most 999 processor yields. Does nothing
    /// from a thread without a server thread (failing the context assertion);
    /// fails "target->mContext && target->mContext->GetCoreThreadObject() ==
    /// target" for a target without a live context. Raises only
    /// "KILL_THREAD_SIGNAL", when the calling thread's object is being
    /// deleted from elsewhere (a safe point).
    virtual void YieldTo(OvCoreThread* target, unsigned char remember);
    /// Same as TerminateThread: nothing is ended by force on this platform.
    virtual void AbortThread(OvCoreThread* thread);
    /// Marks thread done and resumes it when it is suspended or parked idle,
    /// so that its loop ends after the current step (ThreadStop still runs,
    /// then it unregisters). Neither stops the thread at once nor waits for
    /// it (see Join, KillThead). A thread never resumed is started by it:
    /// ThreadStart and ThreadStop run, DoIt does not. Any thread; raises
    /// nothing; thread not null.
    virtual void TerminateThread(OvCoreThread* thread);
    /// Null: a hook for derived servers.
    virtual OvCoreThread* ChooseRunningThread() { return nullptr; }
    /// Parks the calling server thread without giving up the exclusive
    /// section and without marking it; answers it (null when it has none).
    /// Its deletion wakes it, and it raises "KILL_THREAD_SIGNAL" then.
    virtual OvCoreThread* SuspendCurrentThread();
    /// Registers thread. The first thread (the main thread) is the caller's
    /// own and takes the exclusive section; any other gets a system thread
    /// (stack at least 512 KB) that parks until Resume. Raises
    /// "CORE_OS_ERROR" ("str classname", "str methodName", "str doingWhat",
    /// "long theOSError") when the thread cannot be started (thread
    /// unregistered again).
    virtual void ThreadIsCreated(OvCoreThread* thread);
    /// Called by ~OvCoreThread: a live thread of another system thread is told
    /// to leave and waited for (exclusive section given up meanwhile); then
    /// unlinked, its resources and deferred errors deleted and its context
    /// let go. Raises nothing.
    virtual void ThreadIsDeleted(OvCoreThread* thread);
    /// Sets (clears) the current cooperative thread. Raises nothing.
    virtual void SwitchIn(OvCoreThread* thread) { SetCurrent(thread); }
    virtual void SwitchOut(OvCoreThread*) { SetCurrent(nullptr); }
    /// Whether thread's suspension state is suspended (new threads are).
    virtual bool ThreadIsSuspended(OvCoreThread* thread);
    /// A new non-recursive mutex, event or critical section; the caller owns
    /// it. Raises what making the platform object raises.
    virtual OvCoreThreadMutex* CreateSimpleMutex();
    virtual OvCoreThreadEvent* CreateSimpleEvent();
    virtual OvCoreThreadCriticalSection* CreateSimpleCriticalSection();
    /// Throws error at once into the caller's own thread; else defers it to
    /// target, wakes target and yields to it. Answers true. An empty error
    /// (no code) does nothing; fails the context assertion for a target
    /// without a live context.
    virtual bool RaiseException(OvCoreThread* target, const XError& error);
    /// Appends a copy of error (no code: nothing) to target's deferred list,
    /// inside the server section, and ends target's sleep. Raises nothing
    /// but an allocation failure (target's list unchanged then).
    virtual void DeferException(OvCoreThread* target, const XError& error);
    /// Deletes every entry of target's deferred list. Raises nothing.
    virtual void ClearDeferredExceptions(OvCoreThread* target);
    /// A new container with a copy of error; the caller owns it.
    virtual ExceptionContainer* CreateExceptionContainer(const XError& error);
    /// Nothing.
    virtual void Shutdown() {}
    /// The priority read back from thread's system priority level: 10, 30,
    /// 50, 70 or 90.
    virtual float GetPriority(OvCoreThread* thread);
    /// Stores p (0..100) as thread's priority and sets the mapped system level
    /// (below 20, 40, 60, 80: lowest .. highest; refused: kept). Raises nothing.
    virtual void SetPriority(OvCoreThread* thread, float p);
    /// Thread's default-priority field, read or written.
    virtual float GetDefaultPriority(OvCoreThread* thread);
    virtual void SetDefaultPriority(OvCoreThread* thread, float p);
    /// SetPriority(thread, its default priority).
    virtual void RestoreDefaultPriority(OvCoreThread* thread);

    /// The server's defaults by code; fails "FALSE" and answers 0 outside 0..13.
    int32_t GetDefaultValue(GestaltCode_t code) const;
    /// The body of every server thread but the main thread: parks until
    /// Resume, then ThreadStart, DoIt/DoneIt and parking while idle until
    /// done, then ThreadStop; errors out of the hooks are deferred to the
    /// thread. Answers the thread's result (0 when killed). Raises nothing.
    uint32_t DriveThread(OvCoreThread* thread);
    /// Makes the server and the main thread once. Raises what creating them raises.
    static void InitPlatformThread();

    /// The cooperative thread now inside the exclusive section; may be stale
    /// by the time it is read from another thread.
    OvCoreThread* GetCurrentCoopThread() const { return mCurrentCoopThread.load(); }
    /// Live registered threads.
    int32_t GetThreadCount() const { return mThreadCount.load(); }
    /// How many threads wait for the exclusive section now (for tests).
    virtual uint32_t ExclusiveWaiters() const { return 0; }
    /// Gives the exclusive section up when the calling thread (thread)
    /// holds it; answers whether it did. Takes it back with AcquireExclusive.
    bool ReleaseExclusiveIfHeld(OvCoreThread* thread);
    /// Takes the exclusive section back for thread when released is true
    /// (ReleaseExclusiveIfHeld's answer); waits for its turn.
    void ReacquireExclusive(OvCoreThread* thread, bool released) {
        if (released) AcquireExclusive(thread);
    }

protected:
    friend class OvCoreThread;
    /// Leaves (enters, waiting for its turn) the exclusive section for
    /// thread, the calling thread's own; null does nothing. Fails the
    /// pre- and postcondition assertions below. Raises nothing.
    virtual void ReleaseExclusive(OvCoreThread* thread);
    virtual void AcquireExclusive(OvCoreThread* thread);
    /// Fail "thread->mContext && thread->mContext->GetCoreThreadObject() ==
    /// thread" unless thread is live and its context names it.
    virtual void preconditions(OvCoreThread* thread);
    virtual void postconditions(OvCoreThread* thread);
    /// Whether thread's context names it, read inside the server section,
    /// where the thread cannot let its context go meanwhile (null: false).
    bool ContextNames(OvCoreThread* thread);
    /// ContextNames for a caller that holds the server section already.
    static bool ContextNamesHeld(const OvCoreThread* thread);
    /// Whether the calling thread holds the exclusive section as thread.
    virtual bool HoldsExclusive(OvCoreThread* thread);
    /// Waits (exclusive section given up) until thread's system thread has ended.
    void WaitForThreadEnd(OvCoreThread* thread);
    void Unlink(OvCoreThread* thread);
    /// YieldTo; with a targetId (not 0), to the registered thread of that
    /// id, looked up inside the server section, and nothing when there is
    /// none or it is the current or not a cooperative thread.
    void YieldToChosen(OvCoreThread* target, OSThreadID_t targetId, unsigned char remember);
    /// YieldToChosen's steps inside the server section: the target found
    /// (false: none to yield to) and the yield-back id kept.
    bool ChooseYieldTarget(OvCoreThread*& target, OSThreadID_t targetId, unsigned char remember);
    /// ThreadIsCreated's steps inside the server section: the caller's own
    /// thread made the main thread, or a system thread started for thread
    /// and waited for until it parks (false, last error set: none started).
    void AdoptMainThread(OvCoreThread* thread);
    bool StartSystemThread(OvCoreThread* thread);
    /// The phases of ThreadIsDeleted: a live thread of another system thread
    /// told to leave at its next safe point and waited for; at the end its
    /// context let go, by the server when the thread ended without
    /// unregistering (fromElsewhere), else by the running thread itself.
    void StopFromOutside(OvCoreThread* thread);
    void ReleaseContext(OvCoreThread* thread, bool fromElsewhere);

    std::atomic<OvCoreThread*> mMainThread{nullptr};
    std::atomic<OvCoreThread*> mCurrentCoopThread{nullptr};
    // The same thread, its low bit set when it is cooperative: what the
    // checks read, so that they never look into an object that another
    // thread may be deleting (a preemptive thread switches in too).
    std::atomic<uintptr_t> mCurrentTagged{0};
    /// Sets the current thread and its tag (thread: the caller's own, or null).
    void SetCurrent(OvCoreThread* thread);
    /// Whether the current thread is a cooperative one other than thread.
    bool CurrentIsOtherCooperative(const OvCoreThread* thread) const;
    OvCoreThread* mHead = nullptr;  // server section
    uint32_t mYieldBackId = 0;      // server section
    std::atomic<int32_t> mThreadCount{0};
    std::atomic<int32_t> mDepth{0};
    OvCoreThreadMutex* mMasterMutex = nullptr;
    struct Defaults {
        uint32_t v[4];
        unsigned char b[4];
        float f;
    } mDefaults;

private:
    struct ThreadDrive;  // the phases of DriveThread
};

/// The server of this platform: a recursive server section and the
/// exclusive section, which hands over in the order threads asked for it.
class OvCoreThreadServerPosix : public OvCoreThreadServerBase {
public:
    /// Made by InitPlatformThread; raises what the base raises.
    OvCoreThreadServerPosix();
    /// Frees the exclusive section. Never called by the library.
    ~OvCoreThreadServerPosix() override;
    /// True while the calling thread holds the server section.
    bool IsInServerCriticalSection() override;
    /// Enters (leaves) the server section for the calling thread, recursively;
    /// file and line are not used. Nothing before the main thread exists; an
    /// end by a thread that does not hold it does nothing. Raises nothing.
    void BeginServerCriticalSection(const char* file, int32_t line) override;
    void EndServerCriticalSection(const char* file, int32_t line) override;
    /// Same as ReleaseExclusive / AcquireExclusive.
    void AboutToBlock(OvCoreThread* thread) { ReleaseExclusive(thread); }
    void DoneBlocking(OvCoreThread* thread) { AcquireExclusive(thread); }
    /// Threads waiting for the exclusive section now.
    uint32_t ExclusiveWaiters() const override;
    /// The system id of the server section's holder; 0 when free.
    OSThreadID_t ServerSectionOwner() const { return mCriticalSectionOwner.load(); }

protected:
    void ReleaseExclusive(OvCoreThread* thread) override;
    void AcquireExclusive(OvCoreThread* thread) override;
    void preconditions(OvCoreThread* thread) override;
    void postconditions(OvCoreThread* thread) override;
    bool HoldsExclusive(OvCoreThread* thread) override;

private:
    ovcore::detail::CountedLock<std::recursive_mutex> mServerSection;  // counted by the host-call door
    ovcore::detail::ExclusiveSection* mExclusive;
    std::atomic<OSThreadID_t> mCriticalSectionOwner{0};
};

/// A server thread. Derive from it, override the hooks (ThreadStart, DoIt,
/// StartParking, EndParking, ThreadStop) and Resume() it once built. Its
/// operations may be called from any thread unless they say "the calling
/// thread"; its hooks run on its own system thread.
class OvCoreThread {
public:
    /// The state bits (done, nothing to do, parking, alive, outside the
    /// exclusive section), atomic.
    enum : unsigned char {
        kDone = 0x01,
        kNothingToDo = 0x02,
        kParking = 0x04,
        kAlive = 0x08,
        kOutside = 0x10
    };
    /// The suspension states.
    enum : int32_t { kSuspended = 1, kResumed = 2 };

    /// Registers with the server and (but for the main thread) starts a
    /// system thread that waits until Resume(). Raises "CORE_OS_ERROR" when
    /// the system thread, or the event that asks it to leave, cannot be made
    /// (also for want of memory on the new thread), std::bad_alloc or
    /// "MEM_OUT_OF_MEMORY" for the object's own parts; nothing is left then.
    explicit OvCoreThread(const char* name, const OvCoreThreadAttr* attr = nullptr);
    /// A live thread deleted from another thread leaves at its next safe point
    /// (no more hooks run); the destructor waits for it. A wait on a thread
    /// resource or of sync ends with "KILL_THREAD_SIGNAL" for it, which
    /// unwinds the thread's frames after the derived part is gone: code that
    /// may be waiting then uses nothing of the derived object.
    virtual ~OvCoreThread();
    OvCoreThread(const OvCoreThread&) = delete;
    OvCoreThread& operator=(const OvCoreThread&) = delete;

    /// Copies name (null: ""); the name is not locked, so no other thread
    /// may read it meanwhile. Raises std::bad_alloc (the name unchanged).
    virtual void SetName(const char* name) { mName.Set(name); }
    /// As given at creation.
    virtual OvCoreThreadType GetThreadType() { return mAttr.threadType; }
    /// The result a derived class stored (mResult); DriveThread answers it.
    virtual void* GetResult() { return mResult; }
    /// True only for OvCoreMainThread.
    virtual bool IsMainThread() { return false; }
    /// Whether the suspension state is suspended (true until Resume).
    virtual bool IsSuspended();
    /// Marked done: Terminate, Abort, a kill, or the end of its loop.
    virtual bool IsDone() { return Bits() & kDone; }
    /// Alive and idle (kNothingToDo, set at creation; a derived class clears
    /// it while it has work): the loop parks after each step.
    virtual bool HasNothingToDo() { return (Bits() & (kNothingToDo | kAlive)) == (kNothingToDo | kAlive); }
    /// Between StartParking and EndParking.
    virtual bool IsParking() { return Bits() & kParking; }
    /// Registered and not yet let go by ThreadIsDeleted.
    virtual bool IsThreadAlive() { return Bits() & kAlive; }
    /// Alive, not parking, inside the exclusive section and resumed.
    virtual bool IsRunnable();
    /// The server's TerminateThread(this) (AbortThread(this)): marks the
    /// thread done and wakes it when suspended or idle; it ends after its
    /// current step. Returns at once; raises nothing.
    virtual void Terminate();
    virtual void Abort();
    /// Raises the kill signal into the thread, marks it done and waits up to
    /// 10 s for it to end; answers whether it ended. With abort, a thread that
    /// did not end is fatal ("OVThread::KillThead() Could NOT stop my thread.").
    /// Called on the thread itself it throws the signal at once.
    virtual bool KillThead(unsigned char abort);
    /// Hooks run on the thread itself inside the exclusive section (when
    /// cooperative): once at start; one step of work (base: ProtectedRun);
    /// once at the end (not after a kill or a delete from outside). An error
    /// out of a hook is deferred to the thread.
    virtual void ThreadStart() {}
    virtual void DoIt() { ProtectedRun(); }
    /// Empties the deferred list; a kill signal in it ends the thread.
    virtual void DoneIt();
    /// Base: Terminate() (a thread that does nothing ends after one step).
    virtual void ProtectedRun() { Terminate(); }
    virtual void ThreadStop() {}
    /// Hooks around a park while idle; EndParking's base is DoneIt.
    virtual void StartParking() {}
    virtual void EndParking() { DoneIt(); }
    /// The server's RaiseException(this, error): thrown at once on the thread
    /// itself, else deferred to it, which is woken and yielded to. Answers true.
    virtual bool RaiseException(const XError& error);
    /// Raises the oldest deferred error on the calling thread (clear: drops
    /// the others). Throws it; raises "THREAD_MUTEX_INTERNAL_ERROR" when
    /// called on a thread without a server thread.
    virtual void RaiseDeferredException(unsigned char clear);
    /// The server's DeferException and ClearDeferredExceptions on this
    /// thread; HasDeferredExceptions: whether the list is not empty. Inside
    /// the server section; raise nothing.
    virtual void DeferException(const XError& error);
    virtual void ClearDeferredExceptions();
    virtual bool HasDeferredExceptions();
    /// The code of entry index (0 oldest); null (out untouched) when index,
    /// as unsigned, is not below the count. take: the caller owns *out.
    virtual const char* GetDeferredException(ExceptionContainer** out, int32_t index, unsigned char take);
    /// The list itself, unlocked: read it only on the thread, without
    /// other threads deferring meanwhile.
    virtual const std::deque<ExceptionContainer*>& GetDeferredExceptions() { return mDeferred; }
    /// Waits (the calling thread, which must be this one) without limit for
    /// event, the exclusive section given up. Raises "KILL_THREAD_SIGNAL"
    /// when the thread is deleted from elsewhere meanwhile.
    virtual void ListenTo(OvCoreThreadEvent* event);
    /// The server's yield (to target, remember as YieldTo), then raises the
    /// calling thread's oldest deferred error. Call on the thread itself.
    virtual void YieldToOthers();
    virtual void YieldTo(OvCoreThread* target, unsigned char remember);
    /// The server's SleepThread(this, microseconds), then raises the oldest
    /// deferred error (which also ends the sleep early). On the thread itself.
    virtual void Sleep(int64_t microseconds);
    /// The server's SuspendThread(this): parks until Resume; only the thread
    /// itself may call it (fails "0" otherwise). Raises the oldest deferred
    /// error when it wakes.
    virtual void Suspend();
    /// The server's ResumeThread(this); any thread. The first Resume starts
    /// a new thread (one resumed before it parks starts at once).
    virtual void Resume();
    /// Hooks around leaving and entering the exclusive section; nothing here.
    virtual void SaveContext() {}
    virtual void RestoreContext() {}
    /// Not used on this platform: nothing, and null.
    virtual void SetPlatformSpecific(void*) {}
    virtual void* GetPlatformSpecific() { return nullptr; }
    /// The thread owns the resource from now on (deleted with the thread).
    /// Raises std::bad_alloc (the caller still owns the resource).
    virtual void AddThreadResource(OvCoreThreadResource* resource);
    /// Forgets resource (every entry; absent: nothing); the caller owns it again.
    virtual void RemoveThreadResource(OvCoreThreadResource* resource);

    /// The system thread's id; 0 once the thread has let its context go.
    OSThreadID_t GetID() const {
        ThreadContext* c = mContext.load();
        return c ? c->GetThreadID() : 0;
    }
    /// Whether its context is cooperative; false once the context is gone.
    bool IsCooperativeThread() const {
        ThreadContext* c = mContext.load();
        return c && c->IsCoopThread();
    }
    /// The code of the oldest deferred error, null when none; kept in the list.
    const char* GetException() { return GetDeferredException(nullptr, 0, false); }
    /// Resume().
    void MarkToWakeUp() { Resume(); }
    /// Sets the system thread's priority level (as signed, -2..2); refused
    /// or no system thread: nothing. Raises nothing.
    void SetWin32Priority(uint32_t level);
    /// The name ("" for null); the thread owns it.
    const char* GetName() const { return mName; }
    /// The thread's context; null before it registered and after it let go.
    ThreadContext* GetContext() const { return mContext; }
    /// Whether the thread procedure ended by the kill signal.
    bool WasKilled() const { return mKilled.load(); }
    /// The defaults (stack 32768, priority 0, cooperative) refreshed from the
    /// server in one static record: not safe against a concurrent call.
    static OvCoreThreadAttr* GetDefaultThreadAttr();

protected:
    friend class OvCoreThreadServerBase;
    friend class OvCoreThreadServerPosix;
    unsigned char Bits() const { return mState.load(); }
    void SetBits(unsigned char b) { mState.fetch_or(b); }
    void ClearBits(unsigned char b) { mState.fetch_and(static_cast<unsigned char>(~b)); }

    ACharString mName;
    std::atomic<ThreadContext*> mContext{nullptr};  // cleared by the thread itself as it ends
    OvCoreThreadAttr mAttr;
    std::atomic<int32_t> mSuspendState{kSuspended};
    OvCoreThread* mNext = nullptr;
    std::deque<ExceptionContainer*> mDeferred;      // server section
    std::vector<OvCoreThreadResource*> mResources;  // server section
    void* mResult = nullptr;
    std::atomic<unsigned char> mState{0};
    void* mHandle = nullptr;  // the system thread

private:
    // Parking: the thread waits on mWake for the resumed state, a wake-up
    // from a raised error, or the request to leave.
    ovcore::detail::Mutex mLock;
    std::condition_variable mWake;
    bool mParked OV_GUARDED_BY(mLock) = false;
    bool mStartFailed OV_GUARDED_BY(mLock) = false;  // the system thread could not register
    bool mAlert OV_GUARDED_BY(mLock) = false;        // an error was raised into the thread
    std::atomic<bool> mTerminateNow{false};
    std::atomic<bool> mKilled{false};
    // Manual-reset; set with mTerminateNow, so that waits on resources end too.
    void* mLeave = nullptr;
    friend uint32_t ovcore::detail::WaitAsServerThread(OvCoreThread*, void*, uint32_t);
    friend bool ovcore::detail::LeaveIfDeleted(OvCoreThread*);
};

/// The thread object of the host's main thread (made by OvCoreThreadInit).
class OvCoreMainThread : public OvCoreThread {
public:
    /// Named "MAIN"; registers the calling thread and takes the exclusive
    /// section for it (no system thread is made).
    OvCoreMainThread();
    /// True.
    bool IsMainThread() override { return true; }
    /// Nothing: the host drives its own main thread.
    void DoIt() override {}
};

/// Creates the server and the main thread once (from the host's main thread).
/// Later calls return at once. Raises as InitPlatformThread.
void OvCoreThreadInit();
/// The process-wide server; null before OvCoreThreadInit. Atomic.
OvCoreThreadServerBase* GetCoreThreadServer();
/// Replaces the process-wide server (the old one is not deleted). Atomic.
void SetCoreThreadServer(OvCoreThreadServerBase* server);
/// Whether a process-wide server exists.
bool OvCoreThreadRunning();
/// The server's master mutex; null without a server.
OvCoreThreadMutex* GetCoreThreadMasterMutex();
/// Yields, then raises the caller's next deferred error; fails "current"
/// without a server thread.
void SafeThreadYield();
/// The same without the assertion.
void YieldOutToOthers();
/// Copies at most n characters and terminates within n (n >= 1). Writes n
/// bytes: the copy, then zeros to the end, dst[n - 1] always 0; n below 1
/// writes nothing. Raises nothing.
void strncpyz(char* dst, const char* src, int32_t n);

OVCORE_API_END
