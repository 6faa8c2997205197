#include "ovcore/threads/OvCoreThreadResource.h"

#include <exception>

#include "ovcore/platform/DebugOutput.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/platform/ThreadId.h"
#include "ovcore/platform/Waitable.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/sync/internal/KillWatch.h"
#include "ovcore/threads/OvCoreThread.h"

using ovcore::detail::WaitAsServerThread;

namespace w = ovcore::platform;

namespace {
w::WaitHandle H(void* h) { return static_cast<w::WaitHandle>(h); }
OvCoreThread* Running() {
    OvCoreThreadServerBase* s = GetCoreThreadServer();
    return s ? s->GetRunningThread() : nullptr;
}
// Gives the exclusive section up around a wait when the caller holds it.
class Released {
public:
    explicit Released(OvCoreThread* t) : thread(t) {
        OvCoreThreadServerBase* s = GetCoreThreadServer();
        released = s && t && s->ReleaseExclusiveIfHeld(t);
    }
    ~Released() {
        if (released) GetCoreThreadServer()->ReacquireExclusive(thread, true);
    }
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;

private:
    OvCoreThread* thread;
    bool released;
};

uint32_t Holder(const void* owner) { return static_cast<const std::atomic<uint32_t>*>(owner)->load(); }

// The waits of a lock (a thread mutex, a critical section), slice by slice,
// seen by the graph of waits. The thread's deletion ends them with
// "KILL_THREAD_SIGNAL"; while an error unwinds (a destructor) that cannot be
// raised and a lock answers no failure, so the wait goes on for the holder
// without the request to leave: the caller's critical code never runs while
// another thread holds the lock. Only a lock whose holder waits, directly or
// through others, for the caller (the thread deleting it, say) is not taken
// (WAIT_OBJECT_0 + 1).
struct WaitForHolder {
    OvCoreThread* running;
    void* object;
    const std::atomic<uint32_t>& owner;
    ovcore::detail::WaitingFor edge{&Holder, &owner, false};
    bool unwatched = false;
    uint32_t operator()(uint32_t ms) {
        if (!unwatched) {
            const uint32_t r = WaitAsServerThread(running, object, ms);
            if (r != w::WAIT_OBJECT_0 + 1) return r;
            unwatched = true;
        }
        const uint32_t r = ovcore::detail::WaitForParty(object, ms, true, &Holder, &owner);
        return r == ovcore::detail::kGaveUpOnParty ? w::WAIT_OBJECT_0 + 1 : r;
    }
};

// A resource without its system object would exclude or wait for nothing:
// it is not made.
void RaiseIfNotMade(void* made, const char* className, const char* methodName, const char* doingWhat) {
    if (!made)
        +XError("CORE_OS_ERROR", "str classname", className, "str methodName", methodName, "str doingWhat",
                doingWhat, "long theOSError", w::GetLastError(), 0);
}

}  // namespace

// ---------------------------------------------------------------- mutex

OvCoreThreadMutex::OvCoreThreadMutex(MutexKind kind)
    : mLockTimeout(int64_t((uint64_t(0x3FFFFFFF) << 32) | 1)),
      mKind(kind),
      mMutex(w::CreateMutexObject(false)) {
    RaiseIfNotMade(mMutex, "OvCoreThreadMutex", "OvCoreThreadMutex(kind)", "calling CreateMutex");
}

OvCoreThreadMutex::~OvCoreThreadMutex() { w::CloseHandle(H(mMutex)); }

void OvCoreThreadMutex::Taken(uint32_t id, bool abandoned, const char* file, int32_t line) {
    mOwner.store(id);
    mLockerFile = file;
    mLockerLine = line;
    // An abandoned mutex comes with one level: the ended owner's count is gone with it.
    mCount = abandoned ? 1 : mCount + 1;
}

void OvCoreThreadMutex::Lock(const char* file, int32_t line) {
    OvCoreThread* running = Running();
    if (!running) XError::FileLine(__FILE__, __LINE__) + XError("THREAD_MUTEX_INTERNAL_ERROR", 0);
    const uint32_t id = running->GetID();
    if (mOwner.load() == id && mKind != Recursive && mCount > 0)
        XError::FileLine(__FILE__, __LINE__) + XError("THREAD_NONRECURSIVE_MUTEX_SELF_DEADLOCK", 0);
    uint32_t r = w::WaitForSingleObject(H(mMutex), 0);
    if (r == w::WAIT_TIMEOUT) {
        Released released(running);
        // Rounded to whole ms, saturated: the largest time-outs would wrap.
        int64_t ms = mLockTimeout > INT64_MAX - 500 ? INT64_MAX / 1000 : (mLockTimeout + 500) / 1000;
        WaitForHolder wait{running, mMutex, mOwner};
        while (ms > 1000) {
            ms -= 1000;
            r = wait(1000);
            if (r != w::WAIT_TIMEOUT) break;
        }
        if (r == w::WAIT_TIMEOUT && ms > 0) r = wait(uint32_t(ms));
    }
    if (r == w::WAIT_OBJECT_0 || r == w::WAIT_ABANDONED_0) {
        Taken(id, r == w::WAIT_ABANDONED_0, file, line);
        return;
    }
    // While an error unwinds, held by one that waits for this thread: not taken.
    if (r == w::WAIT_OBJECT_0 + 1) {
        ovcore::detail::NoteNotTaken(this);
        return;
    }
    if (r == w::WAIT_TIMEOUT) XError::FileLine(__FILE__, __LINE__) + XError("THREAD_MUTEX_TIMEOUT", 0);
    XError::FileLine(__FILE__, __LINE__) + XError("THREAD_WAIT_FAILED", 0);
}

bool OvCoreThreadMutex::TryLock() {
    const uint32_t r = w::WaitForSingleObject(H(mMutex), 0);
    if (r != w::WAIT_OBJECT_0 && r != w::WAIT_ABANDONED_0) return false;
    OvCoreThread* running = Running();
    Taken(running ? running->GetID() : GetCurrentOSThreadID(), r == w::WAIT_ABANDONED_0, nullptr, 0);
    return true;
}

void OvCoreThreadMutex::Unlock(const char* file, int32_t line) {
    OvCoreThread* currentThread = Running();
    if (!currentThread) {
        OV_ASSERT_FAILED("currentThread");
        return;
    }
    if (currentThread->GetID() != mOwner.load()) {
        // Not taken by the caller's clean-up (its holder waited for it): nothing to give back.
        if (ovcore::detail::ForgetNotTaken(this)) return;
        if (__FtlAbortm("THREAD_NOT_OWNER", file, line)) std::abort();
        return;  // not ours to release
    }
    --mCount;
    if (mCount < 0) OV_ASSERT_FAILED("mCount >= 0");
    if (mCount <= 0) {
        mOwner.store(0);
        mLockerFile = nullptr;
        mLockerLine = 0;
    }
    // Checked while still held: after the release the fields are the next owner's.
    const bool correct = (mCount == 0 && mOwner.load() == 0) || (mCount > 0 && mOwner.load() != 0);
    (void)w::ReleaseMutexObject(H(mMutex));
    if (!correct) OV_ASSERT_FAILED("correct");
}

void OvCoreThreadMutex::Unlock(uint32_t threadID, const char*, int32_t) {
    OV_ASSERT_FAILED("0");
    if (threadID == mOwner.load()) OV_ASSERT_FAILED("thread_id != mOwner");
    if (mCount <= 0) OV_ASSERT_FAILED("mCount > 0");
    --mCount;
    if (mCount != 0) OV_ASSERT_FAILED("mCount == 0");
    mCount = 0;
    mOwner.store(0);
    mLockerFile = nullptr;
    mLockerLine = 0;
    (void)w::ReleaseMutexObject(H(mMutex));
}

bool OvCoreThreadMutex::IsLockedByRunning() const {
    OvCoreThread* t = Running();
    return t && WasLockedBy(t->GetID());
}

uint32_t OvCoreThreadMutex::Waiting() const { return w::BlockedWaitCount(H(mMutex)); }

bool IsLockedOnThisThread(OvCoreThreadMutex* mutex) { return mutex->IsLockedByRunning(); }
void ShouldOwnAndLock(OvCoreThreadMutex* mutex) { mutex->Lock(nullptr, 0); }

// ---------------------------------------------------------------- critical section

OvCoreThreadCriticalSection::OvCoreThreadCriticalSection() : mSection(w::CreateMutexObject(false)) {
    RaiseIfNotMade(mSection, "OvCoreThreadCriticalSection", "OvCoreThreadCriticalSection()",
                   "calling InitializeCriticalSection");
}

OvCoreThreadCriticalSection::~OvCoreThreadCriticalSection() {
    if (mCount != 0) OV_ASSERT_FAILED("mCount==0");
    w::CloseHandle(H(mSection));
}

void OvCoreThreadCriticalSection::Lock(const char*, int32_t) {
    OvCoreThread* running = Running();
    // Tried first: a free section needs no wait (and no look at the graph).
    uint32_t r = w::WaitForSingleObject(H(mSection), 0);
    if (r == w::WAIT_TIMEOUT) {
        Released released(running);
        r = WaitForHolder{running, mSection, mOwner}(w::INFINITE);
    }
    // Not entered: while an error unwinds, held by one that waits for this
    // thread; or a failed wait.
    if (r == w::WAIT_OBJECT_0 + 1) ovcore::detail::NoteNotTaken(this);
    if (r != w::WAIT_OBJECT_0 && r != w::WAIT_ABANDONED_0) return;
    mOwner.store(running ? running->GetID() : 0);
    ++mCount;
}

void OvCoreThreadCriticalSection::Unlock(const char*, int32_t) {
    OvCoreThread* currentThread = Running();
    if (currentThread && currentThread->GetID() != mOwner.load()) {
        if (ovcore::detail::ForgetNotTaken(this)) return;  // as the thread mutex's
        w::DebugBreakIfAttached();
        OV_ASSERT_FAILED("currentThread->GetID() == mOwner");
        return;  // a section is left only by its holder
    }
    if (mCount <= 0) return;
    --mCount;
    if (mCount == 0) mOwner.store(0);
    (void)w::ReleaseMutexObject(H(mSection));
}

uint32_t OvCoreThreadCriticalSection::Waiting() const { return w::BlockedWaitCount(H(mSection)); }

void OvCoreThreadCriticalSection::Unlock(uint32_t, const char*, int32_t) {
    mOwner.store(0);
    mCount = 0;
    (void)w::ReleaseMutexObject(H(mSection));
}

// ---------------------------------------------------------------- event

OvCoreThreadEvent::OvCoreThreadEvent() : mEvent(w::CreateEventObject(false, false)) {
    RaiseIfNotMade(mEvent, "OvCoreThreadEvent", "OvCoreThreadEvent()", "calling CreateEvent");
}
OvCoreThreadEvent::~OvCoreThreadEvent() { w::CloseHandle(H(mEvent)); }

void OvCoreThreadEvent::AddSubscriber(OvCoreThread* thread, int64_t*) {
    Released released(thread);
    const ovcore::detail::WaitingFor edge(&Holder, &mSignaller, false);
    if (WaitAsServerThread(thread, mEvent, w::INFINITE) != w::WAIT_OBJECT_0 + 1) return;
    // Deleted while an error unwinds (a destructor): it waits on for the
    // event, unless nobody ever signalled it or its last signaller waits
    // for this thread.
    (void)ovcore::detail::WaitForParty(mEvent, w::INFINITE, false, &Holder, &mSignaller);
}

void OvCoreThreadEvent::SignalSubscriber() {
    mSignaller.store(w::CurrentThreadId());
    (void)w::PulseEventObject(H(mEvent));
}
void OvCoreThreadEvent::BroadcastSubscribers() {
    mSignaller.store(w::CurrentThreadId());
    (void)w::SetEventObject(H(mEvent));
}
uint32_t OvCoreThreadEvent::Waiting() const { return w::BlockedWaitCount(H(mEvent)); }

// ---------------------------------------------------------------- holders

OvAutoLockCS::OvAutoLockCS(OvCoreThreadCriticalSection* cs) : mCS(cs) {
    if (!mCS) return;
    mCS->Lock(nullptr, 0);
    // Not entered (its holder waited for this thread): holds nothing.
    OvCoreThread* running = Running();
    if (mCS->GetOwner() != (running ? running->GetID() : 0)) {
        (void)ovcore::detail::ForgetNotTaken(mCS);
        mCS = nullptr;
    }
}
OvAutoLockCS::~OvAutoLockCS() {
    if (mCS) mCS->Unlock(nullptr, 0);
}
OvAutoLockThreadMutex::OvAutoLockThreadMutex(OvCoreThreadMutex* mutex) : mMutex(mutex) {
    if (!mMutex) return;
    mMutex->Lock(nullptr, 0);
    // Not taken (its holder waited for this thread): holds nothing.
    if (!mMutex->IsLockedByRunning()) {
        (void)ovcore::detail::ForgetNotTaken(mMutex);
        mMutex = nullptr;
    }
}
OvAutoLockThreadMutex::~OvAutoLockThreadMutex() {
    if (mMutex) mMutex->Unlock(nullptr, 0);
}
