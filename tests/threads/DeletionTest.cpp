// Deleting a server thread from another thread: the deletion reaches every
// safe point of a work step that polls or waits, and a lock taken in a
// destructor while the kill unwinds is either had or answers its failure.
#include <cstring>

#include <gtest/gtest.h>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/base/ScopeExit.h"
#include "ovcore/lists/OvQueue.h"
#include "ovcore/platform/Waitable.h"
#include "ovcore/sync/OvDoNothing.h"
#include "ovcore/sync/OvMutex.h"
#include "ovcore/sync/OvSema.h"
#include "ovcore/sync/OvWait.h"
#include "ovcore/sync/internal/SyncTesting.h"
#include "ovcore/threads/OvCoreThreadResource.h"
#include "ovcore/threads/PeriodicTimer.h"
#include "ovcore/threads/PreemptiveThread.h"

#include "ThreadsTestSupport.h"

namespace {
namespace OVTEST_FILE {

// What the threads below report. Static: a thread deleted from elsewhere
// keeps running after its derived part is gone, so it writes nothing of it.
struct Probe {
    std::atomic<int> rounds{0};
    std::atomic<int> stops{0};
    std::atomic<bool> killSeen{false};
};
Probe gProbe;

class Deletion : public ::testing::Test {
protected:
    void SetUp() override {
        threadtest::BringUpServer();
        gProbe.rounds = 0;
        gProbe.stops = 0;
        gProbe.killSeen = false;
    }
    OvCoreThreadServerBase* S() { return GetCoreThreadServer(); }
    // Deletes t on the main thread, which fails the test instead of hanging.
    static void DeleteOrFail(OvCoreThread* t, const char* what) {
        ovtest::Deadline deadline(what);
        delete t;
    }
};

// A work step that polls one way for ever; the kill that ends it passes
// through the step (recorded) on its way out.
struct Poller : OvCoreThread {
    Poller(std::function<void(Poller&)> poll, OvCoreThreadType type)
        : OvCoreThread("P", Attr(type)), poll(std::move(poll)) {}
    static const OvCoreThreadAttr* Attr(OvCoreThreadType type) {
        static OvCoreThreadAttr attr[2];
        OvCoreThreadAttr& a = attr[type == OvCoreThread_Cooperative ? 0 : 1];
        a = *GetDefaultThreadAttr();
        a.threadType = type;
        return &a;
    }
    void DoIt() override {
        const std::function<void(Poller&)> step = poll;  // a copy: the object may go meanwhile
        try {
            for (;;) {
                ++gProbe.rounds;
                step(*this);
            }
        } catch (const XError& e) {
            if (e.FindCode("KILL_THREAD_SIGNAL")) gProbe.killSeen = true;
            throw;
        }
    }
    void ThreadStop() override { ++gProbe.stops; }
    std::function<void(Poller&)> poll;
};

// A preemptive worker that never reaches "running": AwaitThreadState for it waits without limit.
struct IdleWorker : PreemptiveThread {
    IdleWorker() : PreemptiveThread(0) {}
    ~IdleWorker() noexcept(false) override {
        // Stops the worker before this part is gone (it calls this part's hooks).
        Stop();
        const ovtest::Deadline deadline("the idle worker ends");
        while (GetThreadState() != PT_state_ended) std::this_thread::yield();
    }
};

// A periodic timer whose tick holds its thread while gTickHeld is set, or,
// with gTickUntilDelete, until the main thread has begun a delete: a command
// waits for the tick to end, and its caller's delete waits with it.
std::atomic<bool> gTickHeld{false};
std::atomic<bool> gTickUntilDelete{false};
std::atomic<bool> gDeleting{false};
std::atomic<bool> gInTick{false};
std::atomic<bool> gTickReturned{false};
// Set by the stop's own callback: the record's state is the timer thread's
// alone, so the test learns of a stop from the callback, not by reading it.
std::atomic<bool> gTimerStopped{false};

void HoldingTick(int32_t event, _TIMER_HANDLE*) {
    if (event == 3) gTimerStopped = true;
    if (event != 2) return;
    gInTick = true;
    gTickReturned = false;
    while (gTickHeld.load() && !(gTickUntilDelete.load() && gDeleting.load())) std::this_thread::yield();
    gInTick = false;
    gTickReturned = true;
}

// Which kinds of thread a row of the safe points runs on; kPartner: with
// another resumed cooperative thread (the main thread object counts as
// suspended, and these calls yield only to resumed threads).
enum Kinds { kCoop = 1, kPreemptive = 2, kBoth = 3, kPartner = 4 };

// A resumed cooperative thread that yields until it is terminated.
struct Partner : OvCoreThread {
    Partner() : OvCoreThread("Partner") {}
    void DoIt() override {
        while (!IsDone()) OvCoreThread::YieldToOthers();
    }
};

// Every call of docs/blocking-calls.md, as a row: a work step that polls
// with it (or waits in it, for something held by the main thread or never
// given). Yields and sleeps run on cooperative threads only: a preemptive
// thread's yield calls its object's virtual context hooks, so its object is
// deleted only while it waits (docs/components/threads.md).
OVTEST_LOCK_ANALYSIS_OFF  // the main thread holds the locks across the walk, taken by a status
TEST_F(Deletion, ADeleteEndsAWorkStepThatPollsAtAnySafePoint) {
    IdleWorker idle;
    // Held by the main thread for the whole walk, or never given.
    OvCoreThreadMutex threadMutex;
    OvCoreThreadCriticalSection section;
    OvMutex ovMutex;
    OvSema empty(1);
    std::unique_ptr<OvCoreThreadEvent> never(S()->CreateSimpleEvent());
    threadMutex.Lock(__FILE__, __LINE__);
    section.Lock(__FILE__, __LINE__);
    ASSERT_EQ(ovMutex.Lock(0, __FILE__, __LINE__), 0);
    ASSERT_EQ(InterruptsOff(), 0u);
    // A timer thread held in its tick: a command waits for it.
    gTickHeld = true;
    gTickUntilDelete = true;
    gTimerStopped = false;  // another test's timer may have stopped
    _TIMER_HANDLE* const timer = InitPeriodicTimer(reinterpret_cast<void*>(&HoldingTick), 0, 1);
    ASSERT_NE(timer, nullptr);
    StartPeriodicTimer(timer);
    ASSERT_TRUE(threadtest::SpinUntil([] { return gInTick.load(); }));
    const auto timerCallers = [timer] {
        const std::lock_guard<decltype(timer->lock)> lock(timer->lock);
        return uint32_t(timer->callers);
    };
    const auto platformWaiting = [](void* h) {
        return ovcore::platform::BlockedWaitCount(static_cast<ovcore::platform::WaitHandle>(h));
    };
    const auto ran = [](int n) { return [n](OvCoreThread*) { return gProbe.rounds.load() >= n; }; };
    const auto waiting = [](std::function<uint32_t()> count) {
        return [count](OvCoreThread*) { return gProbe.rounds.load() >= 1 && count() > 0; };
    };
    // Resumed a few times, then deleted while it is suspended again.
    const auto suspendedAgain = [](OvCoreThread* t) {
        if (gProbe.rounds.load() >= 3) return t->IsSuspended();
        if (t->IsSuspended()) t->Resume();
        return false;
    };
    OvCoreThreadServerBase* const s = S();
    struct Case {
        const char* poll;
        int kinds;
        std::function<void(Poller&)> step;
        std::function<bool(OvCoreThread*)> polling;  // yielded for until true
    } cases[] = {
        // Yields and sleeps of the thread and of the server.
        {"OvCoreThread::Sleep", kCoop, [](Poller& p) { p.OvCoreThread::Sleep(2000); }, ran(3)},
        {"OvCoreThread::YieldToOthers", kCoop, [](Poller& p) { p.OvCoreThread::YieldToOthers(); }, ran(3)},
        {"OvCoreThread::YieldTo(main)", kCoop,
         [s](Poller& p) { p.OvCoreThread::YieldTo(s->GetMainThread(), false); }, ran(3)},
        {"OvCoreThread::Suspend", kCoop, [](Poller& p) { p.OvCoreThread::Suspend(); }, suspendedAgain},
        {"SafeThreadYield", kCoop, [](Poller&) { SafeThreadYield(); }, ran(3)},
        {"YieldOutToOthers", kCoop, [](Poller&) { YieldOutToOthers(); }, ran(3)},
        {"server YieldToOthers", kCoop, [s](Poller&) { (void)s->YieldToOthers(); }, ran(3)},
        {"server YieldTo(null)", kCoop, [s](Poller&) { s->YieldTo(nullptr, false); }, ran(3)},
        {"server YieldToAllThreads", kCoop | kPartner, [s](Poller&) { (void)s->YieldToAllThreads(); },
         ran(3)},
        {"server RunCooperativeThreads", kCoop, [s](Poller&) { (void)s->RunCooperativeThreads(1000, 0); },
         ran(3)},
        {"server RunCooperativeThreads (while others run)", kCoop | kPartner,
         [s](Poller&) { (void)s->RunCooperativeThreads(1000, 1); }, ran(3)},
        {"server SleepThread", kCoop, [s](Poller& p) { (void)s->SleepThread(&p, 2000); }, ran(3)},
        {"server SuspendThread", kCoop, [s](Poller& p) { s->SuspendThread(&p); }, suspendedAgain},
        {"server Join(main)", kCoop, [s](Poller&) { s->Join(s->GetMainThread()); }, ran(1)},
        {"OvDoNothing(1)", kCoop, [](Poller&) { OvDoNothing(1); }, ran(3)},
        {"OvDoNothing(0)", kCoop, [](Poller&) { OvDoNothing(0); }, ran(3)},
        // Parks that keep the exclusive section: preemptive only.
        {"server SuspendCurrentThread", kPreemptive, [s](Poller&) { (void)s->SuspendCurrentThread(); },
         suspendedAgain},
        // Waits for what the main thread holds or nobody gives.
        {"OvCoreThread::ListenTo", kBoth, [&](Poller& p) { p.OvCoreThread::ListenTo(never.get()); },
         waiting([&] { return never->Waiting(); })},
        {"OvCoreThreadMutex::Lock", kBoth, [&](Poller&) { threadMutex.Lock(__FILE__, __LINE__); },
         waiting([&] { return threadMutex.Waiting(); })},
        {"OvAutoLockThreadMutex", kBoth, [&](Poller&) { OvAutoLockThreadMutex held(&threadMutex); },
         waiting([&] { return threadMutex.Waiting(); })},
        {"OvCoreThreadCriticalSection::Lock", kBoth, [&](Poller&) { section.Lock(__FILE__, __LINE__); },
         waiting([&] { return section.Waiting(); })},
        {"OvAutoLockCS", kBoth, [&](Poller&) { OvAutoLockCS held(&section); },
         waiting([&] { return section.Waiting(); })},
        {"OvMutex::Lock", kBoth, [&](Poller&) { (void)ovMutex.Lock(kOvWaitForever, __FILE__, __LINE__); },
         waiting([&] { return platformWaiting(ovMutex.GetPlatformObject()); })},
        {"OvMutexTenure", kBoth,
         [&](Poller&) { OvMutexTenure tenure(&ovMutex, kOvWaitForever, __FILE__, __LINE__); },
         waiting([&] { return platformWaiting(ovMutex.GetPlatformObject()); })},
        {"OvMutex_wait", kBoth,
         [&](Poller&) {
             OvMutex_t cell = ovMutex.GetPlatformObject();
             (void)OvMutex_wait(&cell, kOvWaitForever);
         },
         waiting([&] { return platformWaiting(ovMutex.GetPlatformObject()); })},
        // Waits that keep the exclusive section: preemptive only.
        {"OvSema::Lock", kPreemptive, [&](Poller&) { (void)empty.Lock(kOvWaitForever, __FILE__, __LINE__); },
         waiting([&] { return platformWaiting(empty.GetPlatformObject()); })},
        {"OvSema::Decrement", kPreemptive,
         [&](Poller&) { (void)empty.Decrement(kOvWaitForever, __FILE__, __LINE__); },
         waiting([&] { return platformWaiting(empty.GetPlatformObject()); })},
        {"OvWaitForEither", kPreemptive,
         [&](Poller&) { (void)OvWaitForEither(&empty, &ovMutex, nullptr, kOvWaitForever); },
         waiting([&] { return platformWaiting(empty.GetPlatformObject()); })},
        {"OvWaitForBoth", kPreemptive,
         [&](Poller&) { (void)OvWaitForBoth(&empty, &ovMutex, kOvWaitForever); },
         waiting([&] { return platformWaiting(empty.GetPlatformObject()); })},
        {"InterruptsOff", kPreemptive, [](Poller&) { (void)InterruptsOff(); }, ran(1)},
        {"StartPeriodicTimer", kBoth, [timer](Poller&) { StartPeriodicTimer(timer); }, waiting(timerCallers)},
        {"StopPeriodicTimer", kBoth, [timer](Poller&) { StopPeriodicTimer(timer); }, waiting(timerCallers)},
        {"PreemptiveThread::AwaitThreadState(running, 0xFFFFFFFF)", kBoth,
         [&idle](Poller&) { (void)idle.AwaitThreadState(PT_state_running, 0xFFFFFFFF); }, ran(1)},
    };
    for (const Case& c : cases) {
        for (const OvCoreThreadType type : {OvCoreThread_Cooperative, OvCoreThread_Preemptive}) {
            if (!(c.kinds & (type == OvCoreThread_Cooperative ? kCoop : kPreemptive))) continue;
            const char* const kind = type == OvCoreThread_Cooperative ? " (cooperative)" : " (preemptive)";
            SCOPED_TRACE(ovtest::Cat({c.poll, kind}));
            gProbe.rounds = 0;
            gProbe.killSeen = false;
            std::unique_ptr<Partner> partner;
            if (c.kinds & kPartner) {
                partner = std::make_unique<Partner>();
                partner->Resume();
            }
            auto* t = new Poller(c.step, type);
            t->Resume();
            ASSERT_TRUE(threadtest::YieldUntil([&] { return c.polling(t); }));
            gDeleting = true;
            DeleteOrFail(t, ovtest::Cat({"deleting a thread that polls with ", c.poll, kind}).c_str());
            gDeleting = false;
            // A timer command finished before its kill left it (the held tick
            // returned): the timer is held in a tick again for the next rows.
            if (gTickUntilDelete.load()) {
                if (gTimerStopped.exchange(false)) StartPeriodicTimer(timer);
                ASSERT_TRUE(threadtest::SpinUntil([] { return gInTick.load(); }));
            }
            EXPECT_TRUE(gProbe.killSeen.load()) << "the step did not end with the kill";
            EXPECT_EQ(gProbe.stops.load(), 0);
            if (partner) {
                partner->Terminate();
                ASSERT_TRUE(threadtest::YieldUntil([&] { return !partner->IsThreadAlive(); }));
                partner.reset();
            }
            EXPECT_EQ(S()->GetThreadCount(), 1);
        }
    }
    gTickHeld = false;
    gTickUntilDelete = false;
    {
        const ovtest::Deadline deadline("closing the timer");
        ClosePeriodicTimer(timer);
    }
    InterruptsOn(0);
    ovMutex.Unlock(__FILE__, __LINE__);
    section.Unlock(__FILE__, __LINE__);
    threadMutex.Unlock(__FILE__, __LINE__);
    // Nothing was left held or pending: the locks are free and the next wait is served.
    EXPECT_FALSE(threadMutex.WasLocked());
    EXPECT_EQ(section.GetOwner(), 0u);
    EXPECT_EQ(InterruptsOff(), 0u);
    InterruptsOn(0);
    EXPECT_EQ(idle.AwaitThreadState(PT_state_idle, 0xFFFFFFFF), 0);
}
OVTEST_LOCK_ANALYSIS_ON

// A closer deleted while it waits for the timer's tick finishes the close
// first: the kill leaves the call only once the callback has returned (the
// step's owners, which the callback may use, go after it), the record is
// released and the handle is stale.
TEST_F(Deletion, ACloserDeletedWhileItWaitsFinishesTheCloseFirst) {
    const int32_t records = PeriodicTimerRecordsForTesting();
    gTickHeld = true;
    gTickUntilDelete = true;
    gTimerStopped = false;  // another test's timer may have stopped
    _TIMER_HANDLE* const timer = InitPeriodicTimer(reinterpret_cast<void*>(&HoldingTick), 0, 1);
    ASSERT_NE(timer, nullptr);
    StartPeriodicTimer(timer);
    ASSERT_TRUE(threadtest::SpinUntil([] { return gInTick.load(); }));
    gProbe.rounds = 0;
    gProbe.killSeen = false;
    // Closes once (the tick may let go before the kill comes), then waits
    // for the kill at a safe point.
    std::atomic<bool> returnedFirst{false};
    std::atomic<bool> closed{false};
    auto* closer = new Poller(
        [timer, &returnedFirst, &closed](Poller&) {
            if (closed.exchange(true)) {
                OvDoNothing(1);
                return;
            }
            const ovcore::ScopeExit seen([&] { returnedFirst = gTickReturned.load(); });
            ClosePeriodicTimer(timer);
        },
        OvCoreThread_Preemptive);
    closer->Resume();
    ASSERT_TRUE(threadtest::YieldUntil([timer] {
        const std::lock_guard<decltype(timer->lock)> lock(timer->lock);
        return timer->callers > 0;
    }));
    gDeleting = true;
    DeleteOrFail(closer, "deleting a thread that waits in ClosePeriodicTimer");
    gDeleting = false;
    gTickHeld = false;
    gTickUntilDelete = false;
    EXPECT_TRUE(gProbe.killSeen.load());
    EXPECT_TRUE(returnedFirst.load()) << "the kill left the close while its callback ran";
    EXPECT_EQ(PeriodicTimerRecordsForTesting(), records);
    try {
        ClosePeriodicTimer(timer);
        ADD_FAILURE() << "a closed timer's handle was taken";
    } catch (const XError& e) {
        EXPECT_STREQ(e.GetCode(), "CORE_INVALID_VALUE");
    }
}

// ---------------------------------------------------------------- locks in a destructor

// One kind of lock, as a table row: how a holder takes and gives it back,
// how many wait for it, and what a destructor running in the kill's unwind
// does with it. Each row's answer: the destructor waits for the holder and
// takes the lock, or it takes nothing and goes on (the master mutex, which
// protects no host code).
enum class Answer { kWaitsAndTakes, kTakesNothing };

struct LockRow {
    const char* lock;
    Answer answer;
    std::function<void()> hold, release;
    std::function<uint32_t()> waiting;
    // In the destructor: answers whether the lock was had; runs critical() while held.
    std::function<bool(const std::function<void()>& critical)> takeInDestructor;
};

struct LockProbe {
    std::atomic<bool> holding{false};
    std::atomic<bool> inDestructor{false};
    std::atomic<bool> criticalRan{false};
    std::atomic<bool> criticalWhileHeld{false};
    std::atomic<bool> taken{false};
    std::atomic<bool> destructorDone{false};
    const LockRow* row = nullptr;
};
LockProbe gLock;

// Holds the row's lock until the victim's destructor waits for it (or ran
// its critical code without it, the fault).
struct Holder : OvCoreThread {
    Holder() : OvCoreThread("H", Poller::Attr(OvCoreThread_Preemptive)) {}
    void DoIt() override {
        gLock.row->hold();
        gLock.holding = true;
        EXPECT_TRUE(threadtest::SpinUntil([] { return gLock.inDestructor.load(); }));
        if (gLock.row->answer == Answer::kWaitsAndTakes)
            EXPECT_TRUE(
                threadtest::SpinUntil([] { return gLock.row->waiting() > 0 || gLock.criticalRan.load(); }));
        else
            EXPECT_TRUE(threadtest::SpinUntil([] { return gLock.destructorDone.load(); }));
        gLock.holding = false;
        gLock.row->release();
        Terminate();
    }
};

// Its destructor runs while the kill unwinds the victim's work step.
struct TakesTheLockWhenDestroyed {
    ~TakesTheLockWhenDestroyed() {
        EXPECT_GT(std::uncaught_exceptions(), 0);
        gLock.inDestructor = true;
        gLock.taken = gLock.row->takeInDestructor([] {
            gLock.criticalRan = true;
            if (gLock.holding.load()) gLock.criticalWhileHeld = true;
        });
        gLock.destructorDone = true;
    }
};

// Waits for an event that never comes, with a Guard on its stack, whose
// destructor runs while the kill unwinds the wait.
template <class Guard>
struct ListensWith : OvCoreThread {
    explicit ListensWith(OvCoreThreadEvent* e)
        : OvCoreThread("V", Poller::Attr(OvCoreThread_Preemptive)), never(e) {}
    void DoIt() override {
        OvCoreThreadEvent* const event = never;
        Guard guard;
        OvCoreThread::ListenTo(event);
    }
    OvCoreThreadEvent* never;
};

OVTEST_LOCK_ANALYSIS_OFF  // the rows take locks on one thread and give them back on another
TEST_F(Deletion, ALockTakenInADestructorWhileTheKillUnwindsWaitsForItsHolder) {
    OvCoreThreadMutex threadMutex;
    OvCoreThreadCriticalSection section;
    OvMutex ovMutex;
    OvCoreThreadMutex* master = S()->GetMasterMutex();
    const auto platformWaiting = [](void* h) {
        return ovcore::platform::BlockedWaitCount(static_cast<ovcore::platform::WaitHandle>(h));
    };
    const LockRow rows[] = {
        {"OvCoreThreadMutex::Lock", Answer::kWaitsAndTakes, [&] { threadMutex.Lock(__FILE__, __LINE__); },
         [&] { threadMutex.Unlock(__FILE__, __LINE__); }, [&] { return threadMutex.Waiting(); },
         [&](const std::function<void()>& critical) {
             threadMutex.Lock(__FILE__, __LINE__);
             const bool had = threadMutex.IsLockedByRunning();
             critical();
             threadMutex.Unlock(__FILE__, __LINE__);
             return had;
         }},
        {"OvAutoLockThreadMutex", Answer::kWaitsAndTakes, [&] { threadMutex.Lock(__FILE__, __LINE__); },
         [&] { threadMutex.Unlock(__FILE__, __LINE__); }, [&] { return threadMutex.Waiting(); },
         [&](const std::function<void()>& critical) {
             OvAutoLockThreadMutex held(&threadMutex);
             critical();
             return threadMutex.IsLockedByRunning();
         }},
        {"OvCoreThreadCriticalSection::Lock", Answer::kWaitsAndTakes,
         [&] { section.Lock(__FILE__, __LINE__); }, [&] { section.Unlock(__FILE__, __LINE__); },
         [&] { return section.Waiting(); },
         [&](const std::function<void()>& critical) {
             section.Lock(__FILE__, __LINE__);
             const bool had = section.GetOwner() == GetCoreThreadServer()->GetRunningThread()->GetID();
             critical();
             section.Unlock(__FILE__, __LINE__);
             return had;
         }},
        {"OvAutoLockCS", Answer::kWaitsAndTakes, [&] { section.Lock(__FILE__, __LINE__); },
         [&] { section.Unlock(__FILE__, __LINE__); }, [&] { return section.Waiting(); },
         [&](const std::function<void()>& critical) {
             OvAutoLockCS held(&section);
             critical();
             return section.GetOwner() == GetCoreThreadServer()->GetRunningThread()->GetID();
         }},
        {"OvMutexTenure", Answer::kWaitsAndTakes,
         [&] { (void)ovMutex.Lock(kOvWaitForever, __FILE__, __LINE__); },
         [&] { ovMutex.Unlock(__FILE__, __LINE__); },
         [&] { return platformWaiting(ovMutex.GetPlatformObject()); },
         [&](const std::function<void()>& critical) {
             OvMutexTenure tenure(&ovMutex, kOvWaitForever, __FILE__, __LINE__);
             critical();
             return true;
         }},
        {"OvMutex::Lock", Answer::kWaitsAndTakes,
         [&] { (void)ovMutex.Lock(kOvWaitForever, __FILE__, __LINE__); },
         [&] { ovMutex.Unlock(__FILE__, __LINE__); },
         [&] { return platformWaiting(ovMutex.GetPlatformObject()); },
         [&](const std::function<void()>& critical) {
             if (ovMutex.Lock(kOvWaitForever, __FILE__, __LINE__) != 0) return false;
             critical();
             ovMutex.Unlock(__FILE__, __LINE__);
             return true;
         }},
        {"InterruptsOff", Answer::kWaitsAndTakes, [] { ASSERT_EQ(InterruptsOff(), 0u); },
         [] { InterruptsOn(0); }, [] { return ovcore::detail::InterruptsWaitingForTesting(); },
         [](const std::function<void()>& critical) {
             const uint32_t off = InterruptsOff();
             if (off == 0) critical();
             InterruptsOn(int32_t(off));
             return off == 0;
         }},
        {"SafeThreadYield with the master mutex held elsewhere", Answer::kTakesNothing,
         [&] { master->Lock(__FILE__, __LINE__); }, [&] { master->Unlock(__FILE__, __LINE__); },
         [&] { return master->Waiting(); },
         [&](const std::function<void()>&) {
             SafeThreadYield();
             return false;
         }},
    };
    for (const LockRow& row : rows) {
        SCOPED_TRACE(row.lock);
        gLock.holding = gLock.inDestructor = gLock.criticalRan = gLock.criticalWhileHeld = false;
        gLock.taken = gLock.destructorDone = false;
        gLock.row = &row;
        ovtest::RecordingFatal fatal;
        std::unique_ptr<OvCoreThreadEvent> never(S()->CreateSimpleEvent());
        // The victim waits first: its start takes the master mutex.
        auto* victim = new ListensWith<TakesTheLockWhenDestroyed>(never.get());
        victim->Resume();
        ASSERT_TRUE(threadtest::YieldUntil([&] { return never->Waiting() == 1; }));
        auto* holder = new Holder;
        holder->Resume();
        ASSERT_TRUE(threadtest::YieldUntil([] { return gLock.holding.load(); }));
        DeleteOrFail(victim, ovtest::Cat({"deleting a thread whose destructor takes ", row.lock}).c_str());
        EXPECT_TRUE(gLock.destructorDone.load());
        EXPECT_FALSE(gLock.criticalWhileHeld.load())
            << "the critical code ran while another thread held the lock";
        EXPECT_EQ(gLock.taken.load(), row.answer == Answer::kWaitsAndTakes);
        EXPECT_EQ(gLock.criticalRan.load(), row.answer == Answer::kWaitsAndTakes);
        EXPECT_EQ(fatal.Count(), 0u) << fatal.LastMessage();
        ASSERT_TRUE(threadtest::YieldUntil([&] { return !holder->IsThreadAlive(); }));
        delete holder;
    }
    // Every lock is free again.
    EXPECT_FALSE(threadMutex.WasLocked());
    EXPECT_EQ(section.GetOwner(), 0u);
    EXPECT_EQ(ovMutex.Lock(0, __FILE__, __LINE__), 0);
    ovMutex.Unlock(__FILE__, __LINE__);
}
OVTEST_LOCK_ANALYSIS_ON

// ---------------------------------------------------------------- other waits in a destructor

// A wait of another kind, as a table row: a destructor running in the
// kill's unwind waits for another thread (the party), which lets it go only
// once it sees the wait under way. The wait must not return before.
struct PartyRow {
    const char* wait;
    OvCoreThreadType victim;
    std::function<void()> setUp;  // the party busy, on the main thread
    std::function<void()> waitInDestructor;
    std::function<bool()> waitedFor;  // the victim's wait is under way
    std::function<void()> letGo;      // the party lets the wait end (gParty.letGo first)
    std::function<void()> tearDown;
};

struct PartyProbe {
    const PartyRow* row = nullptr;
    std::atomic<bool> inDestructor{false};
    std::atomic<bool> letGo{false};
    std::atomic<bool> returnedBeforeLetGo{false};
    std::atomic<bool> destructorDone{false};
};
PartyProbe gParty;

// Its destructor runs while the kill unwinds the victim's work step.
struct WaitsForThePartyWhenDestroyed {
    ~WaitsForThePartyWhenDestroyed() {
        gParty.inDestructor = true;
        gParty.row->waitInDestructor();
        if (!gParty.letGo.load()) gParty.returnedBeforeLetGo = true;
        gParty.destructorDone = true;
    }
};

// The victim of a row, of the row's kind, waiting for an event that never comes.
struct PartyVictim : OvCoreThread {
    PartyVictim(OvCoreThreadEvent* e, OvCoreThreadType type)
        : OvCoreThread("V", Poller::Attr(type)), never(e) {}
    void DoIt() override {
        OvCoreThreadEvent* const event = never;
        WaitsForThePartyWhenDestroyed guard;
        OvCoreThread::ListenTo(event);
    }
    OvCoreThreadEvent* never;
};

// The party of the Join row: a cooperative thread that gets turns only while
// the victim yields to it, and ends once it had a few of them after the
// victim's destructor began.
struct Joined : OvCoreThread {
    Joined() : OvCoreThread("J") {}
    void DoIt() override {
        int turns = 0;
        while (!gParty.inDestructor.load() || ++turns < 20) OvCoreThread::YieldToOthers();
        gParty.letGo = true;
        Terminate();
    }
};

TEST_F(Deletion, AWaitInADestructorWhileTheKillUnwindsWaitsForItsOtherParty) {
    std::unique_ptr<OvCoreThreadEvent> event(S()->CreateSimpleEvent());
    Joined* joined = nullptr;
    _TIMER_HANDLE* timer = nullptr;
    const auto timerCallers = [&timer] {
        const std::lock_guard<decltype(timer->lock)> lock(timer->lock);
        return timer->callers > 0;
    };
    const auto heldTimer = [&timer] {
        gTickHeld = true;
        timer = InitPeriodicTimer(reinterpret_cast<void*>(&HoldingTick), 0, 1);
        ASSERT_NE(timer, nullptr);
        StartPeriodicTimer(timer);
        ASSERT_TRUE(threadtest::SpinUntil([] { return gInTick.load(); }));
    };
    const auto letTicksGo = [] {
        gParty.letGo = true;
        gTickHeld = false;
    };
    const PartyRow rows[] = {
        {"server Join", OvCoreThread_Cooperative,
         [&] {
             joined = new Joined;
             joined->Resume();
         },
         [&] { S()->Join(joined); }, [] { return true; }, [] {},
         [&] {
             ASSERT_TRUE(threadtest::YieldUntil([&] { return !joined->IsThreadAlive(); }));
             delete joined;
         }},
        // Signalled once before by a thread that then ended: a rare party,
        // known, waited for (an event nobody ever set is given up on).
        {"OvCoreThread::ListenTo (signalled by another thread)", OvCoreThread_Preemptive,
         [&] { std::thread([&] { event->SignalSubscriber(); }).join(); },
         [&] { GetCoreThreadServer()->GetRunningThread()->ListenTo(event.get()); },
         [&] { return event->Waiting() > 0; },
         [&] {
             gParty.letGo = true;
             event->BroadcastSubscribers();
         },
         [] {}},
        {"StopPeriodicTimer (a tick under way)", OvCoreThread_Preemptive, heldTimer,
         [&] {
             StopPeriodicTimer(timer);
             EXPECT_FALSE(gInTick.load()) << "a tick runs on after the stop";
         },
         timerCallers, letTicksGo, [&] { ClosePeriodicTimer(timer); }},
        {"ClosePeriodicTimer (a tick under way)", OvCoreThread_Preemptive, heldTimer,
         [&] {
             ClosePeriodicTimer(timer);
             EXPECT_FALSE(gInTick.load()) << "the callback runs on after the close";
         },
         timerCallers, letTicksGo, [] {}},
    };
    for (const PartyRow& row : rows) {
        SCOPED_TRACE(row.wait);
        gParty.row = &row;
        gParty.inDestructor = gParty.letGo = gParty.returnedBeforeLetGo = gParty.destructorDone = false;
        std::unique_ptr<OvCoreThreadEvent> never(S()->CreateSimpleEvent());
        row.setUp();
        auto* victim = new PartyVictim(never.get(), row.victim);
        victim->Resume();
        ASSERT_TRUE(threadtest::YieldUntil([&] { return never->Waiting() == 1; }));
        // The party's side, off the server: it lets go once the wait is under
        // way and has outlasted a few of its own looks at the kill (or has
        // ended, the fault).
        std::thread party([&] {
            if (!threadtest::SpinUntil([&] { return gParty.inDestructor.load() && row.waitedFor(); })) return;
            const auto since = std::chrono::steady_clock::now();
            (void)threadtest::SpinUntil([&] {
                return gParty.destructorDone.load() ||
                       std::chrono::steady_clock::now() - since > std::chrono::milliseconds(200);
            });
            row.letGo();
        });
        DeleteOrFail(victim, ovtest::Cat({"deleting a thread whose destructor waits in ", row.wait}).c_str());
        party.join();
        EXPECT_TRUE(gParty.destructorDone.load());
        EXPECT_FALSE(gParty.returnedBeforeLetGo.load()) << "the wait returned before its party let it go";
        row.tearDown();
    }
    gTickHeld = false;
}

// ---------------------------------------------------------------- a lock the deleter holds

// One plain lock and unlock, as a table row, of a lock the deleting thread holds.
struct DeleterLockRow {
    const char* lock;
    std::function<void()> lockIt, unlockIt;
};

struct DeleterLockProbe {
    const DeleterLockRow* row = nullptr;
    std::atomic<bool> cleanedUp{false};
};
DeleterLockProbe gDeleterLock;

// Its destructor, run while the kill unwinds, locks and unlocks the row's lock.
struct LocksAndUnlocksWhenDestroyed {
    ~LocksAndUnlocksWhenDestroyed() {
        gDeleterLock.row->lockIt();
        gDeleterLock.row->unlockIt();
        gDeleterLock.cleanedUp = true;
    }
};

// The lock is not taken (its holder waits for this thread to end), and the
// unlock that follows has nothing to give back: no "THREAD_NOT_OWNER", no
// failed assertion, the holder's lock untouched.
TEST_F(Deletion, AVictimsPlainUnlockOfALockItsDeleterHoldsIsNoFault) {
    OvCoreThreadMutex threadMutex;
    OvCoreThreadCriticalSection section;
    const DeleterLockRow rows[] = {
        {"OvCoreThreadMutex", [&] { threadMutex.Lock(__FILE__, __LINE__); },
         [&] { threadMutex.Unlock(__FILE__, __LINE__); }},
        {"OvCoreThreadCriticalSection", [&] { section.Lock(__FILE__, __LINE__); },
         [&] { section.Unlock(__FILE__, __LINE__); }},
    };
    for (const DeleterLockRow& row : rows) {
        SCOPED_TRACE(row.lock);
        gDeleterLock.row = &row;
        gDeleterLock.cleanedUp = false;
        ovtest::RecordingFatal fatal;
        std::unique_ptr<OvCoreThreadEvent> never(S()->CreateSimpleEvent());
        auto* victim = new ListensWith<LocksAndUnlocksWhenDestroyed>(never.get());
        victim->Resume();
        ASSERT_TRUE(threadtest::YieldUntil([&] { return never->Waiting() == 1; }));
        row.lockIt();
        DeleteOrFail(victim, ovtest::Cat({"deleting a thread whose clean-up takes ", row.lock}).c_str());
        EXPECT_TRUE(gDeleterLock.cleanedUp.load());
        EXPECT_EQ(fatal.Count(), 0u) << fatal.LastMessage();
        row.unlockIt();
    }
    EXPECT_FALSE(threadMutex.WasLocked());
    EXPECT_EQ(section.GetOwner(), 0u);
}

// ---------------------------------------------------------------- a consumer deleted in WaitDequeue

// Its enqueue stops, holding the queue's mutex, until told to go on.
struct StallingQueue : DynamicQueue {
    bool DoEnqueue(QueueItem* item) override {
        stalled = true;
        EXPECT_TRUE(threadtest::SpinUntil([this] { return go.load(); }));
        return DynamicQueue::DoEnqueue(item);
    }
    std::atomic<bool> stalled{false}, go{false};
};

struct Consumer : OvCoreThread {
    explicit Consumer(OvQueue* q) : OvCoreThread("C", Poller::Attr(OvCoreThread_Preemptive)), queue(q) {}
    void DoIt() override {
        OvQueue* const q = queue;
        QueueItem* item = nullptr;
        ++gProbe.rounds;
        (void)q->WaitDequeue(&item, 0xFFFFFFFF);  // the kill comes out of the wait for the mutex
        delete item;
        Terminate();
    }
    OvQueue* queue;
};

TEST_F(Deletion, AConsumerDeletedWhileWaitDequeueWaitsForTheMutexGivesItsUnitBack) {
    StallingQueue q;
    q.go = true;
    auto* first = new QueueItem;
    q.Enqueue(first);
    q.go = false;
    q.stalled = false;
    auto* second = new QueueItem;
    std::thread producer([&] { q.Enqueue(second); });  // holds the mutex, stalled
    ASSERT_TRUE(threadtest::SpinUntil([&] { return q.stalled.load(); }));
    auto* consumer = new Consumer(&q);
    consumer->Resume();
    // It took the first item's unit and waits for the mutex.
    ASSERT_TRUE(threadtest::YieldUntil([&] { return q.HasData() == 0 && gProbe.rounds.load() == 1; }));
    DeleteOrFail(consumer, "deleting a consumer that waits for the queue's mutex");
    q.go = true;
    producer.join();
    // Two items held, and two units: both come out without waiting.
    QueueItem* got[2] = {};
    EXPECT_EQ(q.WaitDequeue(&got[0], 0), 0);
    EXPECT_EQ(q.WaitDequeue(&got[1], 0), 0);
    EXPECT_EQ(got[0], first);
    EXPECT_EQ(got[1], second);
    QueueItem* none = nullptr;
    EXPECT_EQ(q.WaitDequeue(&none, 0), 1);
    for (QueueItem* i : got) delete i;
    if (!got[0]) delete first;
    if (!got[1]) delete second;
}

}  // namespace OVTEST_FILE
}  // namespace
