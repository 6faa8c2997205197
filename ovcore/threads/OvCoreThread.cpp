#include "ovcore/threads/OvCoreThread.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/base/HostCall.h"
#include "ovcore/base/OvTime.h"
#include "ovcore/base/ScopeExit.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/platform/Waitable.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/sync/OvCoreThreadServer.h"
#include "ovcore/sync/internal/KillWatch.h"
#include "ovcore/threads/OvCoreThreadResource.h"
#include "ovcore/threads/internal/ExclusiveSection.h"
#include "ovcore/threads/internal/ThreadsInternal.h"
#include "ovcore/threads/internal/ThreadsTesting.h"

namespace w = ovcore::platform;

namespace {
const char* const kKillSignal = "KILL_THREAD_SIGNAL";
constexpr int64_t kKillWait = 10000000;  // microseconds
std::atomic<int64_t> gKillWait{kKillWait};

OvCoreThreadServerBase& Server() { return *GetCoreThreadServer(); }

// Runs a step; answers the error it raised (converted to an XError), the
// empty error when it raised nothing.
template <class Step>
XError Guarded(Step&& step) {
    try {
        step();
    } catch (...) {
        return OvCurrentExceptionAsXError();
    }
    return XError();
}
}  // namespace

// ---------------------------------------------------------------- the thread object

OvCoreThreadAttr* OvCoreThread::GetDefaultThreadAttr() {
    static OvCoreThreadAttr attr;
    OvCoreThreadServerBase* s = GetCoreThreadServer();
    attr.first = 0;
    attr.stackSize = s ? uint32_t(s->GetDefaultValue(4)) : 32768;
    attr.priority = s ? float(s->GetDefaultValue(13)) : 0.0f;
    attr.defaultPriority = attr.priority;
    attr.threadType = OvCoreThreadType(s ? s->GetDefaultValue(7) : 1);
    attr.flags = static_cast<unsigned char>(s ? (s->GetDefaultValue(10) & 1) << 1 : 0);
    return &attr;
}

namespace {
// The event a thread object owns until it is whole (a constructor that
// raises runs no destructor).
class EventOwner {
public:
    explicit EventOwner(w::WaitHandle event) : event_(event) {}
    ~EventOwner() {
        if (event_) w::CloseHandle(event_);
    }
    EventOwner(const EventOwner&) = delete;
    EventOwner& operator=(const EventOwner&) = delete;
    w::WaitHandle Get() const { return event_; }
    void Release() { event_ = nullptr; }

private:
    w::WaitHandle event_;
};
}  // namespace

OvCoreThread::OvCoreThread(const char* name, const OvCoreThreadAttr* attr)
    : mName(name ? name : ""), mAttr(attr ? *attr : *GetDefaultThreadAttr()) {
    mState.store(kNothingToDo);
    // Made first: without it a deletion could not end the thread's waits.
    EventOwner leave(w::CreateEventObject(true, false));
    if (!leave.Get())
        +XError("CORE_OS_ERROR", "str classname", "OvCoreThread", "str methodName", "OvCoreThread(attr)",
                "str doingWhat", "calling CreateEvent", "long theOSError", w::GetLastError(), 0);
    mLeave = leave.Get();
    Server().ThreadIsCreated(this);
    leave.Release();
}

OvCoreThread::~OvCoreThread() {
    if (OvCoreThreadServerBase* s = GetCoreThreadServer()) s->ThreadIsDeleted(this);
    for (ExceptionContainer* c : mDeferred) delete c;
    mDeferred.clear();
    if (mHandle) w::CloseHandle(static_cast<w::WaitHandle>(mHandle));
    if (mLeave) w::CloseHandle(static_cast<w::WaitHandle>(mLeave));
}

uint32_t ovcore::detail::WaitAsServerThread(OvCoreThread* thread, void* object, uint32_t ms) {
    const auto leave = static_cast<w::WaitHandle>(thread ? thread->mLeave : nullptr);
    // The object first: what is there is taken before the request to leave.
    const uint32_t r = w::WaitForSingleObjectOrAlert(static_cast<w::WaitHandle>(object), leave, ms);
    // While an error unwinds (a wait in a destructor) the wait ends with its
    // result instead.
    if (leave && r == w::WAIT_OBJECT_0 + 1) ovcore::detail::EndWaitForKill(__FILE__, __LINE__);
    return r;
}

bool OvCoreThread::IsSuspended() { return Server().ThreadIsSuspended(this); }
bool OvCoreThread::IsRunnable() {
    const unsigned char b = Bits();
    return (b & kAlive) && !(b & (kParking | kOutside)) && !IsSuspended();
}
void OvCoreThread::Terminate() { Server().TerminateThread(this); }
void OvCoreThread::Abort() { Server().AbortThread(this); }
void OvCoreThread::Suspend() { Server().SuspendThread(this); }
void OvCoreThread::Resume() { Server().ResumeThread(this); }
void OvCoreThread::ListenTo(OvCoreThreadEvent* event) { event->AddSubscriber(this, nullptr); }

void OvCoreThread::YieldToOthers() {
    Server().YieldTo(nullptr, false);
    RaiseDeferredException(false);
}
void OvCoreThread::YieldTo(OvCoreThread* target, unsigned char remember) {
    Server().YieldTo(target, remember);
    RaiseDeferredException(false);
}
void OvCoreThread::Sleep(int64_t microseconds) {
    Server().SleepThread(this, microseconds);
    RaiseDeferredException(false);
}

void OvCoreThread::SetWin32Priority(uint32_t level) {
    if (mHandle) (void)w::SetThreadObjectPriority(static_cast<w::WaitHandle>(mHandle), int32_t(level));
}

void OvCoreThread::AddThreadResource(OvCoreThreadResource* resource) {
    // (An allocation that fails leaves through the holder, the list unchanged.)
    const ovcore::detail::ServerSectionHeld section(Server());
    mResources.push_back(resource);
}
void OvCoreThread::RemoveThreadResource(OvCoreThreadResource* resource) {
    const ovcore::detail::ServerSectionHeld section(Server());
    mResources.erase(std::remove(mResources.begin(), mResources.end(), resource), mResources.end());
}

// ---------------------------------------------------------------- deferred exceptions

bool OvCoreThread::RaiseException(const XError& error) { return Server().RaiseException(this, error); }
void OvCoreThread::DeferException(const XError& error) { Server().DeferException(this, error); }
void OvCoreThread::ClearDeferredExceptions() { Server().ClearDeferredExceptions(this); }

bool OvCoreThread::HasDeferredExceptions() {
    const ovcore::detail::ServerSectionHeld section(Server());
    return !mDeferred.empty();
}

const char* OvCoreThread::GetDeferredException(ExceptionContainer** out, int32_t index, unsigned char take) {
    const ovcore::detail::ServerSectionHeld section(Server());
    if (uint32_t(index) >= mDeferred.size()) return nullptr;
    ExceptionContainer* c = mDeferred[size_t(index)];
    if (out) *out = c;
    if (take) mDeferred.erase(mDeferred.begin() + index);
    return c->GetException();
}

void OvCoreThread::RaiseDeferredException(unsigned char clear) {
    // While an error unwinds (a destructor) a second raise would end the
    // process: what is deferred waits for the next safe point, and the
    // master mutex, which another thread may hold, is not waited for.
    if (ovcore::detail::KillCannotRaise()) return;
    // Deleted from elsewhere: every safe point ends the thread, as the kill
    // signal on its list does.
    if (mTerminateNow.load()) XError::FileLine(__FILE__, __LINE__) + XError(kKillSignal, 0);
    OvCoreThreadMutex* master = Server().GetMasterMutex();
    master->Lock(__FILE__, __LINE__);
    ExceptionContainer* container = nullptr;
    GetDeferredException(&container, 0, true);
    if (!container) {
        master->Unlock(__FILE__, __LINE__);
        return;
    }
    if (clear) ClearDeferredExceptions();
    XError caught = Guarded([&] { container->DoStoredException(); });
    {
        StSetCurrentException scope(&caught);
        master->Unlock(__FILE__, __LINE__);
        delete container;
    }
    if (caught.GetCode()) xraisexerror(caught);
}

void OvCoreThread::DoneIt() {
    for (;;) {
        ExceptionContainer* c = nullptr;
        GetDeferredException(&c, 0, true);
        if (!c) return;
        const char* code = c->GetException();
        if (code && std::strcmp(code, kKillSignal) == 0) Terminate();
        delete c;
    }
}

bool OvCoreThread::KillThead(unsigned char abort) {
    if (!IsThreadAlive()) return true;
    if (!Server().ContextNames(this))
        OV_ASSERT_FAILED("this->mContext && this->mContext->GetCoreThreadObject() == this");
    RaiseException(XError(kKillSignal));
    if (abort)
        Abort();
    else
        Terminate();
    int64_t start = 0, now = 0;
    OvMicroseconds(&start);
    const int64_t limit = gKillWait.load();
    const uint32_t victim = ovcore::detail::IdOfThread(Server(), this);
    ovcore::detail::WaitingFor edge(victim, false);
    while (IsThreadAlive()) {
        SafeThreadYield();
        OvMicroseconds(&now);
        if (now - start > limit) break;
        // Killed from a destructor while the caller's own kill unwinds: one
        // that waits for the caller (its deleter, say) is not waited for.
        if (!ovcore::detail::KillUnwinding()) continue;
        edge.MayGiveUp();
        if (ovcore::detail::ClosesCycle(victim)) break;
    }
    if (abort) {
        if (IsThreadAlive()) {
            if (__FtlAbortm("OVThread::KillThead() Could NOT stop my thread.", __FILE__, __LINE__))
                std::abort();
        } else {
            dprintf(
                "OVThread::KillThead()  Thread aborted (not gracefully).  Please save your work and restart");
        }
    }
    return !IsThreadAlive();
}

int64_t SetKillThreadWaitForTesting(int64_t microseconds) {
    return gKillWait.exchange(microseconds > 0 ? microseconds : kKillWait);
}

// ---------------------------------------------------------------- the main thread

namespace {
const OvCoreThreadAttr& MainAttr() {
    static const OvCoreThreadAttr attr = *OvCoreThread::GetDefaultThreadAttr();
    return attr;
}
}  // namespace

OvCoreMainThread::OvCoreMainThread() : OvCoreThread("MAIN", &MainAttr()) {}

// ---------------------------------------------------------------- the thread procedure

// The phases of the thread procedure and what they share. Every call into
// the object is made inside the exclusive section: a cooperative thread that
// deletes it holds the section meanwhile.
struct OvCoreThreadServerBase::ThreadDrive {
    OvCoreThreadServerBase& server;
    OvCoreThread* thread;
    bool killed = false;
    // Set by ThreadIsDeleted when a hook deletes the thread's own object:
    // after each hook the procedure looks here before it touches the object.
    bool gone = false;

    bool Leaving() const { return thread->mTerminateNow.load(); }
    bool Done() const { return (thread->Bits() & OvCoreThread::kDone) != 0; }

    // Leaves without another hook; the deleting thread frees the context.
    static uint32_t Leave() {
        ovcore::detail::tRunning = nullptr;
        return 0;
    }

    // (Terminate on itself only marks the thread done; done here without a
    // virtual call, since it may run outside the exclusive section.)
    void KillCheck(const XError& e) {
        if (e.GetCode() && e.FindCode(kKillSignal)) {
            killed = true;
            thread->mKilled.store(true);
            thread->SetBits(OvCoreThread::kDone);
        }
    }

    // An error out of a hook: the kill signal ends the thread, any error is
    // deferred to it.
    void Defer(XError& e) {
        if (!e.GetCode()) return;
        StSetCurrentException scope(&e);
        KillCheck(e);
        thread->DeferException(e);
    }

    // Answers false when the context cannot be made: the creator is told,
    // takes the thread back and raises; the procedure ends at once.
    bool Register() {
        const bool coop = thread->mAttr.threadType == OvCoreThread_Cooperative;
        ThreadContext* context = nullptr;
        try {
            context = ThreadContext::Register(coop ? 0x06 : 0x00);
        } catch (const std::bad_alloc&) {
            {
                ovcore::detail::MutexHeld lock(thread->mLock);
                thread->mStartFailed = true;
            }
            thread->mWake.notify_all();
            return false;
        }
        context->SetCoreThreadObject(thread);
        thread->mContext = context;
        ovcore::detail::tRunning = thread;
        thread->SetBits(OvCoreThread::kOutside);
        return true;
    }

    // Parks until Resume(): nothing of the object is touched before the
    // creator has finished constructing it and resumed it. Answers false
    // when it was deleted before it ever ran.
    bool ParkUntilResumed() {
        ovcore::detail::MutexHeld lock(thread->mLock);
        thread->mParked = true;
        thread->mWake.notify_all();
        thread->mWake.wait(lock.Native(), [&] {
            return thread->mSuspendState.load() == OvCoreThread::kResumed || thread->mTerminateNow.load();
        });
        thread->mParked = false;
        return !thread->mTerminateNow.load();
    }

    // The errors raised into it before it ran, then ThreadStart.
    void Start() {
        server.AcquireExclusive(thread);
        if (!Leaving()) {
            XError e = Guarded([&] { thread->RaiseDeferredException(false); });
            Defer(e);
        }
        if (!killed && !Leaving()) {
            XError s = Guarded([&] { ovcore::CallHost(&OvCoreThread::ThreadStart, thread); });
            StSetCurrentException scope(&s);
        }
        if (gone) return;
        server.ReleaseExclusive(thread);
    }

    // One DoIt and DoneIt; answers false when the thread is to leave.
    bool Step() {
        server.AcquireExclusive(thread);
        if (Leaving()) {
            server.ReleaseExclusive(thread);
            return false;
        }
        XError step = Guarded([&] { ovcore::CallHost(&OvCoreThread::DoIt, thread); });
        if (gone) return false;
        Defer(step);
        // Deleted meanwhile (a wait woke it): no more hooks.
        if (!Leaving()) ovcore::CallHost(&OvCoreThread::DoneIt, thread);
        if (gone) return false;
        server.ReleaseExclusive(thread);
        return true;
    }

    // Suspends the thread while it has nothing to do.
    void ParkIfIdle() {
        server.AcquireExclusive(thread);
        bool parking = false;
        XError park;
        if (!Leaving())
            park = Guarded([&] {
                if (ovcore::CallHost(&OvCoreThread::HasNothingToDo, thread) && !gone) {
                    ovcore::CallHost(&OvCoreThread::StartParking, thread);
                    if (gone) return;
                    thread->SetBits(OvCoreThread::kParking);
                    parking = true;
                    server.SuspendThread(thread);
                }
            });
        if (gone) return;
        thread->ClearBits(OvCoreThread::kParking);
        if (parking && !Leaving()) {
            StSetCurrentException scope(&park);
            KillCheck(park);
            if (park.GetCode()) thread->DeferException(park);
            ovcore::CallHost(&OvCoreThread::EndParking, thread);
            if (gone) return;
        }
        server.ReleaseExclusive(thread);
    }

    void Loop() {
        while (!gone && !killed && !Done() && !Leaving()) {
            if (!Step() || gone) break;
            if (!Done()) ParkIfIdle();
        }
    }

    // ThreadStop; answers the thread's result.
    uint32_t Stop() {
        uint32_t result = 0;
        server.AcquireExclusive(thread);
        if (!Leaving()) {
            XError s = Guarded([&] {
                ovcore::CallHost(&OvCoreThread::ThreadStop, thread);
                if (gone) return;
                result =
                    uint32_t(reinterpret_cast<uintptr_t>(ovcore::CallHost(&OvCoreThread::GetResult, thread)));
            });
            StSetCurrentException scope(&s);
        }
        if (!gone) server.ReleaseExclusive(thread);
        return result;
    }
};

uint32_t OvCoreThreadServerBase::DriveThread(OvCoreThread* thread) {
    ThreadDrive drive{*this, thread};
    if (!drive.Register()) return 0;
    ovcore::detail::tDriveGone = &drive.gone;
    const ovcore::ScopeExit forget([] { ovcore::detail::tDriveGone = nullptr; });
    if (!drive.ParkUntilResumed()) return ThreadDrive::Leave();
    uint32_t result = 0;
    {
        // The object is whole now (it was resumed): the request to leave
        // ends the sync layer's waits on this thread too, while it runs hooks.
        OvCoreThreadServer::SetKillWaitable(thread->mLeave);
        const ovcore::ScopeExit unwatch([] { OvCoreThreadServer::SetKillWaitable(nullptr); });
        drive.Start();
        if (drive.gone) return ThreadDrive::Leave();
        XError loopError = Guarded([&] { drive.Loop(); });
        if (drive.gone) return ThreadDrive::Leave();
        // An error out of a hook may leave the section held: give it back.
        (void)ReleaseExclusiveIfHeld(thread);
        if (loopError.GetCode()) {
            StSetCurrentException scope(&loopError);
            drive.KillCheck(loopError);
        }
        if (drive.Leaving()) return ThreadDrive::Leave();
        result = drive.killed ? 0 : drive.Stop();
        if (drive.gone) return result;
        if (drive.Leaving()) return ThreadDrive::Leave();
    }
    ThreadIsDeleted(thread);
    return result;
}

// ---------------------------------------------------------------- the server of this platform

OvCoreThreadServerPosix::OvCoreThreadServerPosix() : mExclusive(new ovcore::detail::ExclusiveSection) {}
OvCoreThreadServerPosix::~OvCoreThreadServerPosix() { delete mExclusive; }

bool OvCoreThreadServerPosix::IsInServerCriticalSection() {
    // Held by the calling thread: another thread's short stay is no reason
    // to refuse a yield.
    return mDepth.load() > 0 && mCriticalSectionOwner.load() == GetCurrentOSThreadID();
}

void OvCoreThreadServerPosix::BeginServerCriticalSection(const char*, int32_t) {
    if (!mMainThread.load()) return;
    const OSThreadID_t me = GetCurrentOSThreadID();
    if (mCriticalSectionOwner.load() != me) mServerSection.lock();
    ++mDepth;
    mCriticalSectionOwner.store(me);
}

void OvCoreThreadServerPosix::EndServerCriticalSection(const char*, int32_t) {
    if (!mMainThread.load()) return;
    if (mCriticalSectionOwner.load() != GetCurrentOSThreadID()) return;  // never entered by this thread
    if (mDepth.load() > 0) --mDepth;
    if (mDepth.load() == 0) {
        mCriticalSectionOwner.store(0);
        mServerSection.unlock();
    }
}

uint32_t OvCoreThreadServerPosix::ExclusiveWaiters() const { return mExclusive->Waiters(); }

bool OvCoreThreadServerPosix::HoldsExclusive(OvCoreThread* thread) {
    if (thread->IsCooperativeThread()) return mExclusive->HeldBy(GetCurrentOSThreadID());
    return OvCoreThreadServerBase::HoldsExclusive(thread);
}

void OvCoreThreadServerPosix::preconditions(OvCoreThread* thread) {
    if (!thread) {
        OV_ASSERT_FAILED("thread");
        return;
    }
    // Only a cooperative thread can expect to be the current one: a
    // preemptive thread's switch may land between another's two steps.
    if (thread->mAttr.threadType == OvCoreThread_Cooperative && CurrentIsOtherCooperative(thread))
        OV_ASSERT_FAILED("thread == mCurrentCoopThread");
}

void OvCoreThreadServerPosix::postconditions(OvCoreThread* thread) {
    preconditions(thread);
    if (!thread) return;
    if (thread->mAttr.threadType == OvCoreThread_Cooperative && CurrentIsOtherCooperative(GetRunningThread()))
        OV_ASSERT_FAILED("mCurrentCoopThread == SERVERNAME_ GetRunningThread()");
}

void OvCoreThreadServerPosix::AcquireExclusive(OvCoreThread* thread) {
    if (!thread) return;
    if (thread->IsCooperativeThread()) mExclusive->Enter(GetCurrentOSThreadID());
    SwitchIn(thread);
    preconditions(thread);
    OvCoreThreadServerBase::preconditions(thread);
    OvCoreThreadServerBase::AcquireExclusive(thread);
}

void OvCoreThreadServerPosix::ReleaseExclusive(OvCoreThread* thread) {
    if (!thread) return;
    OvCoreThreadServerBase::ReleaseExclusive(thread);
    postconditions(thread);
    SwitchOut(thread);
    if (thread->IsCooperativeThread()) mExclusive->Leave(GetCurrentOSThreadID(), ovcore::detail::tYielding);
}
