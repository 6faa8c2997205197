#include "ovcore/sync/OvCoreThreadServer.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/base/OvTime.h"
#include "ovcore/base/ScopeExit.h"
#include "ovcore/diag/ExceptionReport.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/platform/Waitable.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/sync/internal/KillWatch.h"
#include "ovcore/threads/OvCoreThread.h"
#include "ovcore/threads/OvCoreThreadResource.h"
#include "ovcore/threads/internal/ExclusiveSection.h"
#include "ovcore/threads/internal/ThreadsInternal.h"

// One per thread; a definition in one file keeps it out of the exported symbols.
thread_local int64_t ovcore::detail::ExclusiveSection::reserved_ = -1;

namespace w = ovcore::platform;

namespace {
std::atomic<OvCoreThreadServerBase*> gServer{nullptr};
std::once_flag gInitOnce;

int64_t Now() {
    int64_t t = 0;
    OvMicroseconds(&t);
    return t;
}

// The blocking bracket: gives the exclusive section up only when the caller
// holds it, and takes it back only when it gave it up (brackets nest).
thread_local uint64_t tBracketReleased = 0;
thread_local uint32_t tBracketDepth = 0;

void BracketAboutToBlock() {
    OvCoreThreadServerBase* server = gServer.load();
    OvCoreThread* t = ovcore::detail::RunningServerThread();
    bool released = false;
    if (server && t && t->IsCooperativeThread()) released = server->ReleaseExclusiveIfHeld(t);
    if (tBracketDepth < 64) tBracketReleased = (tBracketReleased << 1) | (released ? 1 : 0);
    ++tBracketDepth;
}

void BracketDoneBlocking() {
    if (tBracketDepth == 0) return;
    --tBracketDepth;
    bool released = false;
    if (tBracketDepth < 64) {
        released = tBracketReleased & 1;
        tBracketReleased >>= 1;
    }
    OvCoreThreadServerBase* server = gServer.load();
    if (released && server) server->ReacquireExclusive(ovcore::detail::RunningServerThread(), true);
}

int32_t LevelFor(float p) {
    if (p < 20) return -2;
    if (p < 40) return -1;
    if (p < 60) return 0;
    if (p < 80) return 1;
    return 2;
}

float PriorityFor(int32_t level) {
    if (level <= -2) return 10;
    if (level == -1) return 30;
    if (level == 0) return 50;
    if (level == 1) return 70;
    return 90;
}

// Set while Join yields to the thread it joins.
thread_local bool tJoining = false;

// Stack sizes below this do not hold the unwinder and the sanitizers' frames.
constexpr uint32_t kStackFloor = 512 * 1024;

// After a yield gave the section up: leaves the processor to target until it
// runs (bounded), or to anyone without a target.
void LeaveProcessorTo(const OvCoreThread* target, const std::atomic<OvCoreThread*>& current) {
    if (target && target != current.load()) {
        for (int count = 1000; --count > 0 && target != current.load();) std::this_thread::yield();
    } else if (!target) {
        std::this_thread::yield();
    }
}
}  // namespace

namespace ovcore::detail {
thread_local OvCoreThread* tRunning = nullptr;
OvCoreThread* RunningServerThread() { return tRunning; }
thread_local bool tYielding = false;
thread_local bool* tDriveGone = nullptr;

bool LeaveIfDeleted(OvCoreThread* running) {
    if (!running || !running->mTerminateNow.load()) return false;
    EndWaitForKill(__FILE__, __LINE__);
    return true;  // an error unwinds: the caller stops its loop instead
}
}  // namespace ovcore::detail

// ---------------------------------------------------------------- free functions

OvCoreThreadServerBase* GetCoreThreadServer() { return gServer.load(); }
void SetCoreThreadServer(OvCoreThreadServerBase* server) { gServer.store(server); }
bool OvCoreThreadRunning() { return gServer.load() != nullptr; }
OvCoreThreadMutex* GetCoreThreadMasterMutex() {
    OvCoreThreadServerBase* s = gServer.load();
    return s ? s->GetMasterMutex() : nullptr;
}

void OvCoreThreadInit() { OvCoreThreadServerBase::InitPlatformThread(); }

void OvCoreThreadServerBase::InitPlatformThread() {
    // A start that raises (a platform object or memory that cannot be had)
    // leaves no server: the next call tries again.
    std::call_once(gInitOnce, [] {
        std::unique_ptr<OvCoreThreadServerPosix> server(new OvCoreThreadServerPosix);
        gServer.store(server.get());
        ovcore::ScopeExit unpublish([] { gServer.store(nullptr); });
        OvCoreThreadServer::InstallBracket(&BracketAboutToBlock, &BracketDoneBlocking);
        new OvCoreMainThread;  // lives as long as the process
        unpublish.Release();
        (void)server.release();
    });
}

void SafeThreadYield() {
    OvCoreThreadServerBase* server = gServer.load();
    if (!server) return;
    server->YieldTo(nullptr, false);
    OvCoreThread* current = server->GetRunningThread();
    if (!OV_CHECK(current)) return;
    current->RaiseDeferredException(false);
}

void YieldOutToOthers() {
    OvCoreThreadServerBase* server = gServer.load();
    if (!server) return;
    server->YieldTo(nullptr, false);
    if (OvCoreThread* current = server->GetRunningThread()) current->RaiseDeferredException(false);
}

void strncpyz(char* dst, const char* src, int32_t n) {
    if (n < 1) return;
    int32_t i = 0;
    for (; i < n && src[i]; ++i) dst[i] = src[i];
    for (; i < n; ++i) dst[i] = 0;
    dst[n - 1] = 0;
}

// ---------------------------------------------------------------- base server

OvCoreThreadServerBase::OvCoreThreadServerBase()
    : mMasterMutex(new OvCoreThreadMutex(OvCoreThreadMutex::Recursive)),
      mDefaults{{1, 4096, 32768, 1}, {0, 0, 50, 0}, 0.0f} {}

OvCoreThreadServerBase::~OvCoreThreadServerBase() { delete mMasterMutex; }

void OvCoreThreadServerBase::SetMainThread(OvCoreThread* thread) {
    if (mMainThread.load()) OV_ASSERT_FAILED("mMainThread == NULL");
    mMainThread.store(thread);
    if (!thread) OV_ASSERT_FAILED("mMainThread != NULL");
}

OvCoreThread* OvCoreThreadServerBase::GetRunningThread() { return ovcore::detail::RunningServerThread(); }

int32_t OvCoreThreadServerBase::GetDefaultValue(GestaltCode_t code) const {
    switch (code) {
        case 0:
        case 1:
        case 5:
        case 6: return 1;
        case 2: return int32_t(mDefaults.v[0]);
        case 3: return int32_t(mDefaults.v[1]);
        case 4: return int32_t(mDefaults.v[2]);
        case 7: return int32_t(mDefaults.v[3]);
        case 8: return 0;
        case 9: return 1000000;
        case 10: return mDefaults.b[0];
        case 11: return mDefaults.b[1];
        case 12: return mDefaults.b[2];
        case 13: return int32_t(mDefaults.f);
        default: OV_ASSERT_FAILED("FALSE"); return 0;
    }
}

bool OvCoreThreadServerBase::ContextNames(OvCoreThread* thread) {
    const ovcore::detail::ServerSectionHeld section(*this);
    return ContextNamesHeld(thread);
}

bool OvCoreThreadServerBase::ContextNamesHeld(const OvCoreThread* thread) {
    const ThreadContext* const context = thread ? thread->mContext.load() : nullptr;
    return context && context->GetCoreThreadObject() == thread;
}

void OvCoreThreadServerBase::preconditions(OvCoreThread* thread) {
    if (!ContextNames(thread))
        OV_ASSERT_FAILED("thread->mContext && thread->mContext->GetCoreThreadObject() == thread");
}
void OvCoreThreadServerBase::postconditions(OvCoreThread* thread) {
    OvCoreThreadServerBase::preconditions(thread);
}

void OvCoreThreadServerBase::SetCurrent(OvCoreThread* thread) {
    const bool coop = thread && thread->mAttr.threadType == OvCoreThread_Cooperative;
    mCurrentTagged.store(reinterpret_cast<uintptr_t>(thread) | (coop ? 1 : 0));
    mCurrentCoopThread.store(thread);
}

bool OvCoreThreadServerBase::CurrentIsOtherCooperative(const OvCoreThread* thread) const {
    const uintptr_t current = mCurrentTagged.load();
    return (current & 1) != 0 && (current & ~uintptr_t(1)) != reinterpret_cast<uintptr_t>(thread);
}

bool OvCoreThreadServerBase::HoldsExclusive(OvCoreThread* thread) {
    return !(thread->Bits() & OvCoreThread::kOutside);
}

bool OvCoreThreadServerBase::ReleaseExclusiveIfHeld(OvCoreThread* thread) {
    if (!thread || !HoldsExclusive(thread)) return false;
    ReleaseExclusive(thread);
    return true;
}

void OvCoreThreadServerBase::AcquireExclusive(OvCoreThread* thread) {
    preconditions(thread);
    if (!thread) return;
    thread->ClearBits(OvCoreThread::kOutside);
    thread->RestoreContext();
}

void OvCoreThreadServerBase::ReleaseExclusive(OvCoreThread* thread) {
    if (!thread) return;
    thread->SaveContext();
    thread->SetBits(OvCoreThread::kOutside);
    postconditions(thread);
}

OvCoreThread* OvCoreThreadServerBase::FindThread(OSThreadID_t id) {
    const ovcore::detail::ServerSectionHeld section(*this);
    int32_t n = mThreadCount.load();
    for (OvCoreThread* t = mHead; t && n > 0; t = t->mNext, --n)
        if (t->mContext && t->mContext.load()->GetThreadID() == id) return t;
    return nullptr;
}

void OvCoreThreadServerBase::RegisterThread(OvCoreThread* thread) {
    const ovcore::detail::ServerSectionHeld section(*this);
    thread->mNext = mHead;
    mHead = thread;
}

void OvCoreThreadServerBase::Unlink(OvCoreThread* thread) {
    for (OvCoreThread** p = &mHead; *p; p = &(*p)->mNext)
        if (*p == thread) {
            *p = thread->mNext;
            thread->mNext = nullptr;
            return;
        }
}

void OvCoreThreadServerBase::UnregisterThread(OvCoreThread* thread) {
    const ovcore::detail::ServerSectionHeld section(*this);
    Unlink(thread);
}

void OvCoreThreadServerBase::Join(OvCoreThread* thread) {
    OvCoreThread* const running = GetRunningThread();
    {
        // The caller's deletion does not end the wait at once: the caller's
        // owners, which the joined thread may use, are unwound only once it
        // is done, or where waiting would close a cycle (it waits for the
        // caller: it is the deleting one, say). The kill is raised after.
        const ovcore::detail::KillHeld held;
        ovcore::detail::WaitingFor edge(ovcore::detail::IdOfThread(*this, thread), false);
        while (!thread->IsDone()) {
            // A thread that gets done and ends between the test and the yield
            // has let its context go: the yield then has no target.
            {
                tJoining = true;
                const ovcore::ScopeExit joined([] { tJoining = false; });
                YieldTo(thread, false);
            }
            if (!ovcore::detail::LeaveIfDeleted(running)) continue;
            edge.MayGiveUp();
            if (ovcore::detail::ClosesCycle(ovcore::detail::IdOfThread(*this, thread))) break;
        }
    }
    (void)ovcore::detail::LeaveIfDeleted(running);
}

bool OvCoreThreadServerBase::ThreadIsSuspended(OvCoreThread* thread) {
    return thread->mSuspendState.load() == OvCoreThread::kSuspended;
}

void OvCoreThreadServerBase::YieldTo(OvCoreThread* target, unsigned char remember) {
    YieldToChosen(target, 0, remember);
}

void OvCoreThreadServerBase::YieldToChosen(OvCoreThread* target, OSThreadID_t targetId,
                                           unsigned char remember) {
    OvCoreThread* running = GetRunningThread();
    OvCoreThreadServerBase::postconditions(running);
    if (!running) return;
    if (!ChooseYieldTarget(target, targetId, remember)) return;
    ovcore::detail::tYielding = true;
    ReleaseExclusive(running);
    ovcore::detail::tYielding = false;
    LeaveProcessorTo(target, mCurrentCoopThread);
    AcquireExclusive(running);
    // A yield is a safe point: a thread deleted meanwhile leaves here.
    (void)ovcore::detail::LeaveIfDeleted(running);
}

bool OvCoreThreadServerBase::ChooseYieldTarget(OvCoreThread*& target, OSThreadID_t targetId,
                                               unsigned char remember) {
    bool linked = true;
    {
        const ovcore::detail::ServerSectionHeld section(*this);
        if (targetId != 0) {
            // Looked up where no deletion can unlist it meanwhile; one that is
            // gone, or no longer a cooperative thread other than the current
            // one, is skipped.
            target = FindThread(targetId);
            if (!target || target == mCurrentCoopThread.load() || !target->IsCooperativeThread())
                return false;
        } else if (!target && mYieldBackId != 0) {
            target = FindThread(mYieldBackId);
            mYieldBackId = 0;
        }
        if (target && tJoining && (target->Bits() & OvCoreThread::kDone) && !ContextNamesHeld(target))
            target = nullptr;  // joined, done and ended meanwhile
        if (target) {
            linked = ContextNamesHeld(target);
            target->SetWin32Priority(1);
        }
        if (remember)
            if (OvCoreThread* current = mCurrentCoopThread.load()) mYieldBackId = current->GetID();
    }
    // The host's assertion routine runs with the section given up.
    if (!linked) OV_ASSERT_FAILED("target->mContext && target->mContext->GetCoreThreadObject() == target");
    return true;
}

int64_t OvCoreThreadServerBase::YieldToOthers() {
    if (IsInServerCriticalSection()) OV_ASSERT_FAILED("!IsInServerCriticalSection()");
    const int64_t start = Now();
    YieldTo(nullptr, false);
    const int64_t d = Now() - start;
    return d > 0 ? d : 0;
}

int64_t OvCoreThreadServerBase::YieldToAllThreads() {
    if (IsInServerCriticalSection()) OV_ASSERT_FAILED("!IsInServerCriticalSection()");
    const int64_t start = Now();
    // Ids, not objects: a thread the walk yields to may delete another one
    // of the snapshot.
    std::vector<OSThreadID_t> snapshot;
    {
        // (An allocation that fails here leaves through the holder.)
        const ovcore::detail::ServerSectionHeld section(*this);
        for (OvCoreThread* t = mHead; t; t = t->mNext)
            if (!ThreadIsSuspended(t) && t->GetID() != 0) snapshot.push_back(t->GetID());
    }
    OvCoreThread* const running = GetRunningThread();
    // (While an error unwinds the kill raises nothing, and the walk goes on.)
    for (const OSThreadID_t id : snapshot) {
        YieldToChosen(nullptr, id, false);
        (void)ovcore::detail::LeaveIfDeleted(running);
    }
    // Also when it yielded to nobody (it is the only one resumed).
    (void)ovcore::detail::LeaveIfDeleted(running);
    const int64_t d = Now() - start;
    return d > 0 ? d : 0;
}

int64_t OvCoreThreadServerBase::RunCooperativeThreads(int64_t duration, unsigned char whileOthersRun) {
    if (IsInServerCriticalSection()) OV_ASSERT_FAILED("!IsInServerCriticalSection()");
    const int64_t start = Now();
    // Saturated: a duration near the largest would wrap to the past.
    const int64_t end = duration > INT64_MAX - start ? INT64_MAX : start + duration;
    OvCoreThread* const caller = GetRunningThread();
    while (end > Now()) {
        if (whileOthersRun) {
            int running = 0;
            {
                const ovcore::detail::ServerSectionHeld section(*this);
                for (OvCoreThread* t = mHead; t; t = t->mNext)
                    if (!ThreadIsSuspended(t)) ++running;
            }
            if (running < 2) break;
        }
        YieldTo(nullptr, false);
        // (While an error unwinds the kill raises nothing: the time runs out.)
        (void)ovcore::detail::LeaveIfDeleted(caller);
    }
    const int64_t d = Now() - start;
    return d > 0 ? d : 0;
}

int64_t OvCoreThreadServerBase::SleepThread(OvCoreThread* thread, int64_t microseconds) {
    double ms = double(microseconds) * 0.001;
    // While an error unwinds (a sleep in a destructor) nothing can be raised
    // when it ends: it sleeps its whole time.
    const bool unwinding = ovcore::detail::KillCannotRaise();
    const bool released = ReleaseExclusiveIfHeld(thread);
    {
        ovcore::detail::MutexHeld lock(thread->mLock);
        // A deletion's wake-up is kept: the thread is to leave, not sleep.
        thread->mAlert = thread->mTerminateNow.load() && !unwinding;
    }
    // An error already raised into the thread ends the sleep at once, as a
    // later one does (the thread raises it when the sleep is over). The list
    // is read outside the thread's lock: the server section comes first.
    // Not through the virtual: outside the exclusive section the object may
    // be in its destructor on the deleting thread.
    const bool pending = !unwinding && thread->OvCoreThread::HasDeferredExceptions();
    {
        ovcore::detail::MutexHeld lock(thread->mLock);
        if (pending) thread->mAlert = true;
        while (ms > 0 && (unwinding || !thread->mAlert)) {
            uint32_t slice = ms > 2147483647.0 ? 0x7FFFFFFFu : uint32_t(ms);
            if (slice == 0) break;  // a remainder below 1 ms: slices are whole milliseconds
            if (slice == 0xFFFFFFFFu) slice = 0xFFFFFFFEu;
            if (thread->mWake.wait_for(
                    lock.Native(), std::chrono::milliseconds(slice),
                    [&]() OV_REQUIRES(thread->mLock) { return thread->mAlert && !unwinding; }))
                break;
            ms -= slice;
        }
        thread->mAlert = false;
    }
    ReacquireExclusive(thread, released);
    // A sleep is a safe point: one that a deletion ended leaves here.
    if (thread == GetRunningThread()) (void)ovcore::detail::LeaveIfDeleted(thread);
    return 0;
}

namespace {
// Waits in the thread's own record until it is resumed or told to leave.
void Park(OvCoreThread* thread, ovcore::detail::Mutex& lock, std::condition_variable& wake, bool& parked,
          const std::atomic<int32_t>& state, const std::atomic<bool>& leave) {
    ovcore::detail::MutexHeld guard(lock);
    parked = true;
    wake.notify_all();
    wake.wait(guard.Native(), [&] { return state.load() == OvCoreThread::kResumed || leave.load(); });
    parked = false;
    (void)thread;
}
}  // namespace

// Hands the thread's parked flag to Park, which takes the thread's lock
// before it touches it: the analysis cannot follow the flag through.
void OvCoreThreadServerBase::SuspendThread(OvCoreThread* thread) OV_NO_THREAD_SAFETY_ANALYSIS {
    {
        ovcore::detail::MutexHeld lock(thread->mLock);
        thread->mSuspendState.store(OvCoreThread::kSuspended);
    }
    OvCoreThread* running = GetRunningThread();
    if (thread != running) {
        OV_ASSERT_FAILED("0");
        return;
    }
    const bool released = ReleaseExclusiveIfHeld(running);
    Park(thread, thread->mLock, thread->mWake, thread->mParked, thread->mSuspendState, thread->mTerminateNow);
    ReacquireExclusive(running, released);
    // Deleted meanwhile: the thread leaves (a host loop around Suspend
    // would otherwise wake at once for ever); no virtual call then.
    if (thread->mTerminateNow.load()) {
        ovcore::detail::EndWaitForKill(__FILE__, __LINE__);
        return;
    }
    running->RaiseDeferredException(false);
}

void OvCoreThreadServerBase::ResumeThread(OvCoreThread* thread) {
    {
        ovcore::detail::MutexHeld lock(thread->mLock);
        thread->mSuspendState.store(OvCoreThread::kResumed);
    }
    thread->mWake.notify_all();
}

OvCoreThread* OvCoreThreadServerBase::SuspendCurrentThread() {
    OvCoreThread* thread = FindThread(GetCurrentOSThreadID());
    if (!thread) return nullptr;
    {
        // Stops here, keeping the exclusive section, until ResumeThread.
        ovcore::detail::MutexHeld lock(thread->mLock);
        thread->mSuspendState.store(OvCoreThread::kSuspended);
        thread->mParked = true;
        thread->mWake.notify_all();
        thread->mWake.wait(lock.Native(), [&] {
            return thread->mSuspendState.load() == OvCoreThread::kResumed || thread->mTerminateNow.load();
        });
        thread->mParked = false;
    }
    // Woken by a deletion: the thread leaves (a loop around this call
    // would otherwise wake at once for ever).
    (void)ovcore::detail::LeaveIfDeleted(thread);
    return thread;
}

void OvCoreThreadServerBase::TerminateThread(OvCoreThread* thread) {
    thread->SetBits(OvCoreThread::kDone);
    if (ThreadIsSuspended(thread) || (thread->HasNothingToDo() && thread->IsParking())) ResumeThread(thread);
}

void OvCoreThreadServerBase::AbortThread(OvCoreThread* thread) { TerminateThread(thread); }

OvCoreThreadMutex* OvCoreThreadServerBase::CreateSimpleMutex() {
    return new OvCoreThreadMutex(OvCoreThreadMutex::NonRecursive);
}
OvCoreThreadEvent* OvCoreThreadServerBase::CreateSimpleEvent() { return new OvCoreThreadEvent; }
OvCoreThreadCriticalSection* OvCoreThreadServerBase::CreateSimpleCriticalSection() {
    return new OvCoreThreadCriticalSection;
}

float OvCoreThreadServerBase::GetPriority(OvCoreThread* thread) {
    return PriorityFor(w::GetThreadObjectPriority(static_cast<w::WaitHandle>(thread->mHandle)));
}
void OvCoreThreadServerBase::SetPriority(OvCoreThread* thread, float p) {
    thread->mAttr.priority = p;
    thread->SetWin32Priority(uint32_t(LevelFor(p)));
}
float OvCoreThreadServerBase::GetDefaultPriority(OvCoreThread* thread) {
    return thread->mAttr.defaultPriority;
}
void OvCoreThreadServerBase::SetDefaultPriority(OvCoreThread* thread, float p) {
    thread->mAttr.defaultPriority = p;
}
void OvCoreThreadServerBase::RestoreDefaultPriority(OvCoreThread* thread) {
    SetPriority(thread, thread->mAttr.defaultPriority);
}

// ---------------------------------------------------------------- deferred exceptions

ExceptionContainer* OvCoreThreadServerBase::CreateExceptionContainer(const XError& error) {
    auto* container = new ExceptionContainer;
    container->StoreExceptionMessage(error);
    return container;
}

bool OvCoreThreadServerBase::RaiseException(OvCoreThread* target, const XError& error) {
    if (!error.GetCode()) return true;
    if (!ContextNames(target))
        OV_ASSERT_FAILED("target->mContext && target->mContext->GetCoreThreadObject() == target");
    if (!target) return true;
    if (target == GetRunningThread()) throw XError(error);
    DeferException(target, error);
    if (ThreadIsSuspended(target)) ResumeThread(target);
    YieldTo(target, false);
    return true;
}

void OvCoreThreadServerBase::DeferException(OvCoreThread* target, const XError& error) {
    if (!error.GetCode()) return;
    std::unique_ptr<ExceptionContainer> container(CreateExceptionContainer(error));
    {
        const ovcore::detail::ServerSectionHeld section(*this);
        target->mDeferred.push_back(container.get());  // may fail: the list unchanged
        (void)container.release();
    }
    {
        // Like an asynchronous call to a sleeping thread: its sleep ends.
        ovcore::detail::MutexHeld lock(target->mLock);
        target->mAlert = true;
    }
    target->mWake.notify_all();
}

void OvCoreThreadServerBase::ClearDeferredExceptions(OvCoreThread* target) {
    std::deque<ExceptionContainer*> taken;
    {
        const ovcore::detail::ServerSectionHeld section(*this);
        taken.swap(target->mDeferred);
    }
    for (ExceptionContainer* c : taken) delete c;
}

// ---------------------------------------------------------------- life of a thread

void OvCoreThreadServerBase::ThreadIsCreated(OvCoreThread* thread) {
    const bool isMain = mMainThread.load() == nullptr;
    uint32_t failure = 0;
    bool linked = true;
    {
        const ovcore::detail::ServerSectionHeld section(*this);
        RegisterThread(thread);
        // Unlisted again on a failure (an allocation too): the server as before.
        ovcore::ScopeExit unlist([&] { Unlink(thread); });
        if (isMain)
            AdoptMainThread(thread);
        else if (!StartSystemThread(thread))
            failure = w::GetLastError();
        if (!failure) {
            unlist.Release();
            linked = ContextNamesHeld(thread);
            thread->SetBits(OvCoreThread::kAlive);
            thread->ClearBits(OvCoreThread::kOutside);
            ++mThreadCount;
        }
    }
    // Asserted and raised with the section given up: the host's routines run.
    if (!linked) OV_ASSERT_FAILED("thread->mContext->GetCoreThreadObject() == thread");
    if (failure)
        +XError("CORE_OS_ERROR", "str classname", "OvCoreThread", "str methodName", "OvCoreThread(attr)",
                "str doingWhat", "calling _beginthreadex", "long theOSError", failure, 0);
    if (isMain) SetMainThread(thread);
}

void OvCoreThreadServerBase::AdoptMainThread(OvCoreThread* thread) {
    thread->mHandle = w::OpenCurrentThread();
    thread->mContext = ThreadContext::Find();
    if (thread->mContext) thread->mContext.load()->SetCoreThreadObject(thread);
    ovcore::detail::tRunning = thread;
    SetCurrent(thread);
    if (thread->mAttr.threadType != OvCoreThread_Cooperative)
        OV_ASSERT_FAILED("thread->mAttr.threadType ==OvCoreThread_Cooperative");
    AcquireExclusive(thread);
}

bool OvCoreThreadServerBase::StartSystemThread(OvCoreThread* thread) {
    const uint32_t stack = std::max(thread->mAttr.stackSize, kStackFloor);
    w::WaitHandle h = w::CreateThreadObject(
        stack,
        [](void* t) {
            // Faults of the thread become reports (and errors where enabled).
            StInstallSETranslator translator;
            return GetCoreThreadServer()->DriveThread(static_cast<OvCoreThread*>(t));
        },
        thread, nullptr);
    if (!h) return false;
    // The new thread registers and parks without the server section or
    // the exclusive section; it needs nothing the creator holds.
    bool started = false;
    {
        ovcore::detail::MutexHeld lock(thread->mLock);
        thread->mWake.wait(lock.Native(), [&]() OV_REQUIRES(thread->mLock) {
            return thread->mParked || thread->mStartFailed;
        });
        started = !thread->mStartFailed;
    }
    if (!started) {
        // It could not register (no memory for its context) and ends
        // without touching the object again: waited for, it is as if never
        // made.
        (void)w::JoinThreadObject(h);
        w::CloseHandle(h);
        w::SetLastError(w::kErrorNotEnoughMemory);
        return false;
    }
    thread->mHandle = h;
    return true;
}

void OvCoreThreadServerBase::WaitForThreadEnd(OvCoreThread* thread) {
    OvCoreThread* me = GetRunningThread();
    const bool released = me && me != thread && ReleaseExclusiveIfHeld(me);
    w::JoinThreadObject(static_cast<w::WaitHandle>(thread->mHandle));
    ReacquireExclusive(me, released);
}

void OvCoreThreadServerBase::ThreadIsDeleted(OvCoreThread* thread) {
    // No virtual call here: the object may be in its destructor on another thread.
    if (ovcore::detail::tRunning == thread && ovcore::detail::tDriveGone) {
        // Deleted by a hook of its own procedure: the procedure touches the
        // object no more, the thread stops watching its request to leave
        // (freed with it) and gives up the exclusive section it holds in the
        // object's name; the rest of the hook runs outside it.
        *std::exchange(ovcore::detail::tDriveGone, nullptr) = true;
        OvCoreThreadServer::SetKillWaitable(nullptr);
        (void)ReleaseExclusiveIfHeld(thread);
    }
    if (!(thread->Bits() & OvCoreThread::kAlive)) {
        // Ended by itself: its system thread may still be on its way out.
        if (thread->mHandle && ovcore::detail::tRunning != thread) WaitForThreadEnd(thread);
        return;
    }
    // (Compared by the running thread, not through the context, which the
    // thread itself may be freeing as it ends.)
    const bool fromElsewhere =
        thread != mMainThread.load() && thread->mHandle && ovcore::detail::tRunning != thread;
    if (fromElsewhere) {
        StopFromOutside(thread);
        if (!(thread->Bits() & OvCoreThread::kAlive)) return;  // it was already ending by itself
    }
    if (!ContextNames(thread)) OV_ASSERT_FAILED("thread->mContext->GetCoreThreadObject() == thread");
    std::vector<OvCoreThreadResource*> resources;
    {
        const ovcore::detail::ServerSectionHeld section(*this);
        Unlink(thread);
        resources.swap(thread->mResources);
    }
    for (OvCoreThreadResource* r : resources) delete r;
    ClearDeferredExceptions(thread);
    --mThreadCount;
    // Its context let go first: a thread seen ended no longer names one.
    ReleaseContext(thread, fromElsewhere);
    thread->ClearBits(OvCoreThread::kAlive);
}

void OvCoreThreadServerBase::StopFromOutside(OvCoreThread* thread) {
    // Never ended from outside: it leaves at its next safe point, calling
    // no more hooks, and this thread waits for it.
    // Known as under way before the thread is asked to leave: its clean-up's
    // waits give up on this thread and on those that wait for it.
    const ovcore::detail::DeletionUnderWay underWay(ovcore::detail::IdOfThread(*this, thread));
    {
        ovcore::detail::MutexHeld lock(thread->mLock);
        thread->mTerminateNow.store(true);
        thread->mKilled.store(true);
        thread->SetBits(OvCoreThread::kDone);
        thread->mSuspendState.store(OvCoreThread::kResumed);
        thread->mAlert = true;
    }
    thread->mWake.notify_all();
    if (thread->mLeave)
        (void)w::SetEventObject(static_cast<w::WaitHandle>(thread->mLeave));  // ends a resource wait
    WaitForThreadEnd(thread);
}

void OvCoreThreadServerBase::ReleaseContext(OvCoreThread* thread, bool fromElsewhere) {
    // Unlinked inside the server section, where other threads read it
    // (ContextNames, FindThread), so none reads a context being freed.
    ThreadContext* context = nullptr;
    {
        const ovcore::detail::ServerSectionHeld section(*this);
        context = thread->mContext.exchange(nullptr);
        if (context && !fromElsewhere) context->SetCoreThreadObject(nullptr);
    }
    if (fromElsewhere) {
        // Its thread has ended without unregistering: the server frees its context.
        // (The collection of ended threads leaves contexts of server threads alone.)
        ThreadContext::ThreadTerminated(context);
        w::CloseHandle(static_cast<w::WaitHandle>(thread->mHandle));
        thread->mHandle = nullptr;
        return;
    }
    if (ovcore::detail::tRunning == thread) ovcore::detail::tRunning = nullptr;
    if (mCurrentCoopThread.load() == thread) SetCurrent(nullptr);
    ThreadContext::Unregister();
}
