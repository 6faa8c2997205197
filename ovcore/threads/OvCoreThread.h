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
#pragma once

#include "ovcore/base/Export.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "ovcore/base/ACharString.h"
#include "ovcore/runtime/ThreadContext.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/runtime/ExceptionContainer.h"

class OvCoreThread;

// Internal to the library (declared before the exported region on purpose).
namespace ovcore::detail {
class ExclusiveSection;
/// Waits up to ms for a platform object on behalf of the calling thread's
/// server thread (none: a plain wait); answers as the platform's wait.
/// Raises "KILL_THREAD_SIGNAL" when the thread's object is deleted from
/// elsewhere meanwhile.
uint32_t WaitAsServerThread(OvCoreThread* thread, void* object, uint32_t ms);
}  // namespace ovcore::detail

OVCORE_API_BEGIN

class OvCoreThread;
class OvCoreThreadMutex;
class OvCoreThreadEvent;
class OvCoreThreadCriticalSection;
class OvCoreThreadResource;

using GestaltCode_t = int32_t;

enum OvCoreThreadType : int32_t { OvCoreThread_Cooperative = 1, OvCoreThread_Preemptive = 2 };

/// The creation attributes of a server thread.
struct OvCoreThreadAttr {
    uint32_t first = 0;      // carried, not interpreted
    uint32_t stackSize = 0;  // bytes (raised to a floor the platform needs)
    float priority = 0;      // 0..100
    float defaultPriority = 0;
    OvCoreThreadType threadType = OvCoreThread_Cooperative;
    unsigned char flags = 0;  // carried, not interpreted
};

/// The process-wide scheduler of server threads (platform-neutral part).
class OvCoreThreadServerBase {
public:
    OvCoreThreadServerBase();
    /// Fails "mMainThread == NULL" when one is set, "mMainThread != NULL" for null.
    virtual void SetMainThread(OvCoreThread* thread);
    virtual ~OvCoreThreadServerBase();
    virtual OvCoreThreadMutex* GetMasterMutex() { return mMasterMutex; }
    /// The calling thread's server thread; null for any other thread.
    virtual OvCoreThread* GetRunningThread();
    virtual OvCoreThread* GetMainThread() { return mMainThread.load(); }
    /// Gives up the exclusive section for microseconds; answers nothing
    /// useful (0). Ends early when an error is raised into the thread.
    virtual int64_t SleepThread(OvCoreThread* thread, int64_t microseconds);
    /// Yields for a while; answers the microseconds that passed.
    virtual int64_t RunCooperativeThreads(int64_t microseconds, unsigned char whileOthersRun);
    virtual int64_t YieldToOthers();
    virtual int64_t YieldToAllThreads();
    virtual void Join(OvCoreThread* thread);
    virtual OvCoreThread* FindThread(OSThreadID_t id);
    virtual void RegisterThread(OvCoreThread* thread);
    virtual void UnregisterThread(OvCoreThread* thread);
    virtual bool IsInServerCriticalSection() { return mDepth.load() > 0; }
    virtual void BeginServerCriticalSection(const char*, int32_t) {}
    virtual void EndServerCriticalSection(const char*, int32_t) {}
    /// Parks the running thread (only it may suspend itself; fails "0" otherwise).
    /// Raises the thread's next deferred exception when it wakes.
    virtual void SuspendThread(OvCoreThread* thread);
    virtual void ResumeThread(OvCoreThread* thread);
    /// Gives the exclusive section to target (or to whoever waits); remember
    /// makes the next yield without a target come back to the current thread.
    virtual void YieldTo(OvCoreThread* target, unsigned char remember);
    virtual void AbortThread(OvCoreThread* thread);
    virtual void TerminateThread(OvCoreThread* thread);
    virtual OvCoreThread* ChooseRunningThread() { return nullptr; }
    /// Parks the calling server thread without giving up the exclusive
    /// section and without marking it; answers it (null when it has none).
    virtual OvCoreThread* SuspendCurrentThread();
    /// Raises "CORE_OS_ERROR" when the thread cannot be started.
    virtual void ThreadIsCreated(OvCoreThread* thread);
    virtual void ThreadIsDeleted(OvCoreThread* thread);
    virtual void SwitchIn(OvCoreThread* thread) { mCurrentCoopThread.store(thread); }
    virtual void SwitchOut(OvCoreThread*) { mCurrentCoopThread.store(nullptr); }
    virtual bool ThreadIsSuspended(OvCoreThread* thread);
    virtual OvCoreThreadMutex* CreateSimpleMutex();
    virtual OvCoreThreadEvent* CreateSimpleEvent();
    virtual OvCoreThreadCriticalSection* CreateSimpleCriticalSection();
    /// Throws error at once into the caller's own thread; else defers it to
    /// target, wakes target and yields to it. Answers true.
    virtual bool RaiseException(OvCoreThread* target, const XError& error);
    virtual void DeferException(OvCoreThread* target, const XError& error);
    virtual void ClearDeferredExceptions(OvCoreThread* target);
    /// A new container with a copy of error; the caller owns it.
    virtual ExceptionContainer* CreateExceptionContainer(const XError& error);
    virtual void Shutdown() {}
    virtual float GetPriority(OvCoreThread* thread);
    virtual void SetPriority(OvCoreThread* thread, float p);
    virtual float GetDefaultPriority(OvCoreThread* thread);
    virtual void SetDefaultPriority(OvCoreThread* thread, float p);
    virtual void RestoreDefaultPriority(OvCoreThread* thread);

    /// The server's defaults by code; fails "FALSE" and answers 0 outside 0..13.
    int32_t GetDefaultValue(GestaltCode_t code) const;
    /// The body of every server thread but the main thread.
    uint32_t DriveThread(OvCoreThread* thread);
    /// Makes the server and the main thread once. Raises what creating them raises.
    static void InitPlatformThread();

    OvCoreThread* GetCurrentCoopThread() const { return mCurrentCoopThread.load(); }
    int32_t GetThreadCount() const { return mThreadCount.load(); }
    /// How many threads wait for the exclusive section now (for tests).
    virtual uint32_t ExclusiveWaiters() const { return 0; }
    /// Gives the exclusive section up when the calling thread (thread)
    /// holds it; answers whether it did. Takes it back with AcquireExclusive.
    bool ReleaseExclusiveIfHeld(OvCoreThread* thread);
    void ReacquireExclusive(OvCoreThread* thread, bool released) {
        if (released) AcquireExclusive(thread);
    }

protected:
    friend class OvCoreThread;
    virtual void ReleaseExclusive(OvCoreThread* thread);
    virtual void AcquireExclusive(OvCoreThread* thread);
    virtual void preconditions(OvCoreThread* thread);
    virtual void postconditions(OvCoreThread* thread);
    /// Whether the calling thread holds the exclusive section as thread.
    virtual bool HoldsExclusive(OvCoreThread* thread);
    /// Waits (exclusive section given up) until thread's system thread has ended.
    void WaitForThreadEnd(OvCoreThread* thread);
    void Unlink(OvCoreThread* thread);
    /// The phases of ThreadIsDeleted: a live thread of another system thread
    /// told to leave at its next safe point and waited for; at the end its
    /// context let go, by the server when the thread ended without
    /// unregistering (fromElsewhere), else by the running thread itself.
    void StopFromOutside(OvCoreThread* thread);
    void ReleaseContext(OvCoreThread* thread, bool fromElsewhere);

    std::atomic<OvCoreThread*> mMainThread{nullptr};
    std::atomic<OvCoreThread*> mCurrentCoopThread{nullptr};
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
    OvCoreThreadServerPosix();
    ~OvCoreThreadServerPosix() override;
    /// True while the calling thread holds the server section.
    bool IsInServerCriticalSection() override;
    void BeginServerCriticalSection(const char* file, int32_t line) override;
    void EndServerCriticalSection(const char* file, int32_t line) override;
    /// Same as ReleaseExclusive / AcquireExclusive.
    void AboutToBlock(OvCoreThread* thread) { ReleaseExclusive(thread); }
    void DoneBlocking(OvCoreThread* thread) { AcquireExclusive(thread); }
    uint32_t ExclusiveWaiters() const override;
    OSThreadID_t ServerSectionOwner() const { return mCriticalSectionOwner.load(); }

protected:
    void ReleaseExclusive(OvCoreThread* thread) override;
    void AcquireExclusive(OvCoreThread* thread) override;
    void preconditions(OvCoreThread* thread) override;
    void postconditions(OvCoreThread* thread) override;
    bool HoldsExclusive(OvCoreThread* thread) override;

private:
    std::recursive_mutex mServerSection;
    ovcore::detail::ExclusiveSection* mExclusive;
    std::atomic<OSThreadID_t> mCriticalSectionOwner{0};
};

class OvCoreThread {
public:
    enum : unsigned char {
        kDone = 0x01,
        kNothingToDo = 0x02,
        kParking = 0x04,
        kAlive = 0x08,
        kOutside = 0x10
    };
    enum : int32_t { kSuspended = 1, kResumed = 2 };

    /// Registers with the server and (but for the main thread) starts a
    /// system thread that waits until Resume(). Raises "CORE_OS_ERROR".
    explicit OvCoreThread(const char* name, const OvCoreThreadAttr* attr = nullptr);
    /// A live thread deleted from another thread leaves at its next safe point
    /// (no more hooks run); the destructor waits for it. A wait on a thread
    /// resource or of sync ends with "KILL_THREAD_SIGNAL" for it, which
    /// unwinds the thread's frames after the derived part is gone: code that
    /// may be waiting then uses nothing of the derived object.
    virtual ~OvCoreThread();
    OvCoreThread(const OvCoreThread&) = delete;
    OvCoreThread& operator=(const OvCoreThread&) = delete;

    virtual void SetName(const char* name) { mName.Set(name); }
    virtual OvCoreThreadType GetThreadType() { return mAttr.threadType; }
    virtual void* GetResult() { return mResult; }
    virtual bool IsMainThread() { return false; }
    virtual bool IsSuspended();
    virtual bool IsDone() { return Bits() & kDone; }
    virtual bool HasNothingToDo() { return (Bits() & (kNothingToDo | kAlive)) == (kNothingToDo | kAlive); }
    virtual bool IsParking() { return Bits() & kParking; }
    virtual bool IsThreadAlive() { return Bits() & kAlive; }
    virtual bool IsRunnable();
    virtual void Terminate();
    virtual void Abort();
    /// Raises the kill signal into the thread, marks it done and waits up to
    /// 10 s for it to end; answers whether it ended. With abort, a thread that
    /// did not end is fatal ("OVThread::KillThead() Could NOT stop my thread.").
    /// Called on the thread itself it throws the signal at once.
    virtual bool KillThead(unsigned char abort);
    virtual void ThreadStart() {}
    virtual void DoIt() { ProtectedRun(); }
    /// Empties the deferred list; a kill signal in it ends the thread.
    virtual void DoneIt();
    virtual void ProtectedRun() { Terminate(); }
    virtual void ThreadStop() {}
    virtual void StartParking() {}
    virtual void EndParking() { DoneIt(); }
    virtual bool RaiseException(const XError& error);
    /// Raises the oldest deferred error on the calling thread (clear: drops
    /// the others). Throws it; raises "THREAD_MUTEX_INTERNAL_ERROR" when
    /// called on a thread without a server thread.
    virtual void RaiseDeferredException(unsigned char clear);
    virtual void DeferException(const XError& error);
    virtual void ClearDeferredExceptions();
    virtual bool HasDeferredExceptions();
    /// The code of entry index (0 oldest); null (out untouched) when index,
    /// as unsigned, is not below the count. take: the caller owns *out.
    virtual const char* GetDeferredException(ExceptionContainer** out, int32_t index, unsigned char take);
    virtual const std::deque<ExceptionContainer*>& GetDeferredExceptions() { return mDeferred; }
    virtual void ListenTo(OvCoreThreadEvent* event);
    virtual void YieldToOthers();
    virtual void YieldTo(OvCoreThread* target, unsigned char remember);
    virtual void Sleep(int64_t microseconds);
    virtual void Suspend();
    virtual void Resume();
    virtual void SaveContext() {}
    virtual void RestoreContext() {}
    virtual void SetPlatformSpecific(void*) {}
    virtual void* GetPlatformSpecific() { return nullptr; }
    /// The thread owns the resource from now on (deleted with the thread).
    virtual void AddThreadResource(OvCoreThreadResource* resource);
    virtual void RemoveThreadResource(OvCoreThreadResource* resource);

    OSThreadID_t GetID() const {
        ThreadContext* c = mContext.load();
        return c ? c->GetThreadID() : 0;
    }
    bool IsCooperativeThread() const {
        ThreadContext* c = mContext.load();
        return c && c->IsCoopThread();
    }
    const char* GetException() { return GetDeferredException(nullptr, 0, false); }
    void MarkToWakeUp() { Resume(); }
    void SetWin32Priority(uint32_t level);
    const char* GetName() const { return mName; }
    ThreadContext* GetContext() const { return mContext; }
    /// Whether the thread procedure ended by the kill signal.
    bool WasKilled() const { return mKilled.load(); }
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
    std::mutex mLock;
    std::condition_variable mWake;
    bool mParked = false;  // mLock
    bool mAlert = false;   // mLock: an error was raised into the thread
    std::atomic<bool> mTerminateNow{false};
    std::atomic<bool> mKilled{false};
    // Manual-reset; set with mTerminateNow, so that waits on resources end too.
    void* mLeave = nullptr;
    friend uint32_t ovcore::detail::WaitAsServerThread(OvCoreThread*, void*, uint32_t);
};

/// The thread object of the host's main thread (made by OvCoreThreadInit).
class OvCoreMainThread : public OvCoreThread {
public:
    OvCoreMainThread();
    bool IsMainThread() override { return true; }
    void DoIt() override {}
};

/// Creates the server and the main thread once (from the host's main thread).
void OvCoreThreadInit();
OvCoreThreadServerBase* GetCoreThreadServer();
void SetCoreThreadServer(OvCoreThreadServerBase* server);
bool OvCoreThreadRunning();
OvCoreThreadMutex* GetCoreThreadMasterMutex();
/// Yields, then raises the caller's next deferred error; fails "current"
/// without a server thread.
void SafeThreadYield();
/// The same without the assertion.
void YieldOutToOthers();
/// Copies at most n characters and terminates within n (n >= 1). Writes n bytes.
void strncpyz(char* dst, const char* src, int32_t n);

OVCORE_API_END
