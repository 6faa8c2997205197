// Deletions whose clean-ups wait, as a host meets them: a wait while the
// kill unwinds gives up only where waiting would close a cycle of waits (a
// watchdog timer or preemptive worker that deletes the waiter, the deleting
// thread), waits for a party that is being deleted but does not wait for it,
// answers its failure when no party is known at all, and a call that
// started something (a timer command, a Join) finishes it before the kill
// leaves. Each delete returns (a deadline detects a hang).
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "ovcore/sync/OvDoNothing.h"
#include "ovcore/sync/OvMutex.h"
#include "ovcore/sync/OvSema.h"
#include "ovcore/sync/OvWait.h"
#include "ovcore/sync/internal/KillWatch.h"
#include "ovcore/threads/OvCoreThreadResource.h"
#include "ovcore/threads/PeriodicTimer.h"
#include "ovcore/threads/PreemptiveThread.h"
#include "ovcore/threads/internal/ThreadsTesting.h"

#include "ThreadsTestSupport.h"

namespace {
namespace OVTEST_FILE {

const OvCoreThreadAttr* AttrOf(OvCoreThreadType type) {
    static OvCoreThreadAttr attr[2];
    OvCoreThreadAttr& a = attr[type == OvCoreThread_Cooperative ? 0 : 1];
    a = *OvCoreThread::GetDefaultThreadAttr();
    a.threadType = type;
    return &a;
}

// A server thread whose step runs once, then waits at a safe point until
// it is deleted; its clean-up runs while the kill unwinds.
struct Victim : OvCoreThread {
    Victim(std::function<void()> s, std::function<void()> c, OvCoreThreadType type = OvCoreThread_Preemptive)
        : OvCoreThread("victim", AttrOf(type)), step(std::move(s)), cleanUp(std::move(c)) {}
    struct Guard {
        std::function<void()> f;
        ~Guard() {
            if (f) f();
        }
    };
    void DoIt() override {
        // Copies on this stack: the object's derived part goes first.
        const Guard guard{cleanUp};
        const std::function<void()> run = step;
        started = true;
        if (run) run();
        for (;;) OvDoNothing(1);
    }
    // Read by its maker before it deletes it.
    bool Started() const { return started.load(); }
    std::function<void()> step, cleanUp;
    std::atomic<bool> started{false};
};

// Deletes from a thread of its own (not a server thread), as a host's
// watchdog may: the deletion's end is waited for under a deadline.
class DeleteElsewhere {
public:
    explicit DeleteElsewhere(OvCoreThread* t)
        : thread_([this, t] {
              delete t;
              done_ = true;
          }) {}
    ~DeleteElsewhere() {
        const ovtest::Deadline deadline("a deletion on another thread returns");
        thread_.join();
    }
    bool Done() const { return done_.load(); }
    DeleteElsewhere(const DeleteElsewhere&) = delete;
    DeleteElsewhere& operator=(const DeleteElsewhere&) = delete;

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

void DeleteOrFail(OvCoreThread* t, const char* what) {
    const ovtest::Deadline deadline(what);
    delete t;
}

class KillCycle : public ::testing::Test {
protected:
    void SetUp() override { threadtest::BringUpServer(); }
};

// ---------------------------------------------------------------- watchdogs

// The worker a watchdog deletes, and the timer whose tick does it.
std::atomic<OvCoreThread*> gStuck{nullptr};
std::atomic<bool> gWatchdogDeleted{false};
void WatchdogTick(int32_t event, _TIMER_HANDLE*) {
    if (event != 2) return;
    if (OvCoreThread* t = gStuck.exchange(nullptr)) {
        delete t;
        gWatchdogDeleted = true;
    }
}

// The stuck worker's clean-up stops or closes the timer whose callback is
// deleting it: waiting for that callback would close a cycle, so the command
// stays sent and the clean-up goes on; both threads go on.
TEST_F(KillCycle, AWatchdogTimerDeletesAWorkerWhoseCleanUpStopsOrClosesIt) {
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "ClosePeriodicTimer" : "StopPeriodicTimer");
        const int32_t records = PeriodicTimerRecordsForTesting();
        gWatchdogDeleted = false;
        _TIMER_HANDLE* const timer = InitPeriodicTimer(reinterpret_cast<void*>(&WatchdogTick), 0, 1);
        ASSERT_NE(timer, nullptr);
        std::atomic<bool> cleanedUp{false};
        auto* worker = new Victim(nullptr, [&, timer] {
            if (close)
                ClosePeriodicTimer(timer);
            else
                StopPeriodicTimer(timer);
            cleanedUp = true;
        });
        worker->Resume();
        ASSERT_TRUE(threadtest::YieldUntil([worker] { return worker->Started(); }));
        gStuck = worker;
        StartPeriodicTimer(timer);
        {
            const ovtest::Deadline deadline("the watchdog's delete returns");
            ASSERT_TRUE(threadtest::YieldUntil([] { return gWatchdogDeleted.load(); }));
        }
        EXPECT_TRUE(cleanedUp.load());
        if (!close) ClosePeriodicTimer(timer);
        // A close given up on is the timer thread's to finish: it releases the record.
        EXPECT_TRUE(
            threadtest::YieldUntil([records] { return PeriodicTimerRecordsForTesting() == records; }));
        EXPECT_EQ(GetCoreThreadServer()->GetThreadCount(), 1);
    }
}

// A preemptive watchdog whose worker deletes the stuck thread, whose
// clean-up deletes the watchdog: its destructor does not wait for a worker
// that waits for it, and the worker touches the object no more.
struct Watchdog : PreemptiveThread {
    Watchdog() : PreemptiveThread(0) {}
    void ThreadRunning() override {
        if (OvCoreThread* t = gStuck.exchange(nullptr)) {
            delete t;  // its clean-up deletes this object: nothing of it is touched after
            gWatchdogDeleted = true;
            return;
        }
        ThreadSleep(1);
    }
};

TEST_F(KillCycle, APreemptiveWatchdogDeletesAWorkerThatDeletesIt) {
    gWatchdogDeleted = false;
    PreemptiveThread::cDestructorTimedOut = 0;
    auto* watchdog = new Watchdog;
    auto* worker = new Victim(nullptr, [watchdog] { delete watchdog; });
    worker->Resume();
    ASSERT_TRUE(threadtest::YieldUntil([worker] { return worker->Started(); }));
    gStuck = worker;
    watchdog->Start();
    {
        const ovtest::Deadline deadline("the watchdog's delete returns");
        ASSERT_TRUE(threadtest::YieldUntil([] { return gWatchdogDeleted.load(); }));
    }
    EXPECT_EQ(PreemptiveThread::cDestructorTimedOut.load(), 0);
    EXPECT_EQ(GetCoreThreadServer()->GetThreadCount(), 1);
}

// ---------------------------------------------------------------- two deletions at once

// One victim holds a lock in its step and is deleted while inside it; the
// other's clean-up, deleted at the same time, takes that lock with a raw
// Lock/Unlock pair: it waits for the holder, which lets go as its own kill
// unwinds, so the critical code never runs beside the holder's.
TEST_F(KillCycle, TwoDeletionsAtOnceWaitForTheLockTheOtherHolds) {
    OvCoreThreadMutex lock;
    std::atomic<int> inside{0};
    std::atomic<int> broken{0};
    std::atomic<bool> otherRan{false};
    auto* holder = new Victim(
        [&] {
            lock.Lock(__FILE__, __LINE__);
            ++inside;
        },
        [&] {
            // Still inside while the other's clean-up wants the lock.
            (void)threadtest::SpinUntil([&] { return lock.Waiting() > 0 || otherRan.load(); });
            --inside;
            lock.Unlock(__FILE__, __LINE__);
        });
    auto* other = new Victim(nullptr, [&] {
        lock.Lock(__FILE__, __LINE__);
        if (++inside != 1) ++broken;
        otherRan = true;
        --inside;
        lock.Unlock(__FILE__, __LINE__);
    });
    holder->Resume();
    other->Resume();
    ASSERT_TRUE(threadtest::YieldUntil([&] { return inside.load() == 1 && other->Started(); }));
    {
        const DeleteElsewhere first(other);
        ASSERT_TRUE(threadtest::YieldUntil([&] { return lock.Waiting() > 0 || otherRan.load(); }));
        DeleteOrFail(holder, "deleting the holder");
    }
    EXPECT_TRUE(otherRan.load());
    EXPECT_EQ(broken.load(), 0) << "a clean-up's critical code ran beside the lock's holder";
    EXPECT_FALSE(lock.WasLocked());
}

// Three victims deleted at once from three threads, each holding its own
// lock in its step; each clean-up takes the next one with a raw Lock/Unlock
// pair, then lets its own go. As a chain (the last takes no lock) nobody
// gives up and each critical code runs alone; as a ring every clean-up waits
// for the next victim, so one of them gives up and the others follow. Every
// delete returns and every lock ends free.
TEST_F(KillCycle, ThreeDeletionsAtOnceWhoseCleanUpsTakeEachOthersLocks) {
    for (const bool ring : {false, true}) {
        SCOPED_TRACE(ring ? "ring" : "chain");
        OvCoreThreadMutex locks[3];
        std::atomic<int> inside[3] = {0, 0, 0};
        std::atomic<int> broken{0};
        std::atomic<int> cleanedUp{0};
        std::atomic<int> inCleanUp{0};
        OvCoreThread* victims[3] = {};
        for (int i = 0; i < 3; ++i) {
            const int next = (i + 1) % 3;
            const bool takesNext = ring || i < 2;
            victims[i] = new Victim(
                [&, i] {
                    locks[i].Lock(__FILE__, __LINE__);
                    ++inside[i];
                },
                [&, i, next, takesNext] {
                    ++inCleanUp;
                    // Each holds its own lock until all three clean-ups are under way.
                    (void)threadtest::SpinUntil([&] { return inCleanUp.load() == 3; });
                    if (takesNext) {
                        locks[next].Lock(__FILE__, __LINE__);
                        if (!ring && ++inside[next] != 1) ++broken;
                        if (!ring) --inside[next];
                        locks[next].Unlock(__FILE__, __LINE__);
                    }
                    --inside[i];
                    locks[i].Unlock(__FILE__, __LINE__);
                    ++cleanedUp;
                });
            victims[i]->Resume();
        }
        ASSERT_TRUE(threadtest::YieldUntil(
            [&] { return inside[0].load() == 1 && inside[1].load() == 1 && inside[2].load() == 1; }));
        {
            const DeleteElsewhere a(victims[0]);
            const DeleteElsewhere b(victims[1]);
            const DeleteElsewhere c(victims[2]);
        }
        EXPECT_EQ(cleanedUp.load(), 3);
        EXPECT_EQ(broken.load(), 0) << "a clean-up's critical code ran beside the lock's holder";
        for (const OvCoreThreadMutex& lock : locks) EXPECT_FALSE(lock.WasLocked());
        EXPECT_EQ(GetCoreThreadServer()->GetThreadCount(), 1);
    }
}

// A clean-up that, holding a lock, deletes another thread whose own
// clean-up wants that lock: the inner clean-up's wait would close a cycle
// (its holder waits for its end), so it gives up and both deletes return.
TEST_F(KillCycle, ACleanUpHoldingALockDeletesAThreadWhoseCleanUpWantsIt) {
    OvCoreThreadMutex lock;
    std::atomic<int> innerAnswered{0};
    auto* inner = new Victim(nullptr, [&] {
        lock.Lock(__FILE__, __LINE__);
        lock.Unlock(__FILE__, __LINE__);
        ++innerAnswered;
    });
    inner->Resume();
    auto* outer = new Victim(nullptr, [&] {
        lock.Lock(__FILE__, __LINE__);
        delete inner;
        lock.Unlock(__FILE__, __LINE__);
    });
    outer->Resume();
    ASSERT_TRUE(threadtest::YieldUntil([&] { return inner->Started() && outer->Started(); }));
    DeleteOrFail(outer, "deleting a thread whose clean-up deletes another under a lock");
    EXPECT_EQ(innerAnswered.load(), 1);
    EXPECT_FALSE(lock.WasLocked());
    EXPECT_EQ(GetCoreThreadServer()->GetThreadCount(), 1);
}

// A clean-up listens for an event whose last signaller is being deleted at
// the same time: it waits for that signaller's last signal, so it frees the
// data the signaller uses only after its use.
TEST_F(KillCycle, ACleanUpWaitsForASignallerThatIsBeingDeleted) {
    std::unique_ptr<OvCoreThreadEvent> event(GetCoreThreadServer()->CreateSimpleEvent());
    std::atomic<bool> freed{false};
    std::atomic<int> touchedAfterFree{0};
    std::atomic<bool> signalled{false};
    auto* signaller = new Victim(
        [&] {
            event->SignalSubscriber();  // nobody waits yet: it is its known signaller
            signalled = true;
        },
        [&] {
            (void)threadtest::SpinUntil([&] { return event->Waiting() > 0 || freed.load(); });
            if (freed.load()) ++touchedAfterFree;
            event->BroadcastSubscribers();
        });
    auto* listener = new Victim(nullptr, [&] {
        GetCoreThreadServer()->GetRunningThread()->OvCoreThread::ListenTo(event.get());
        freed = true;
    });
    signaller->Resume();
    ASSERT_TRUE(threadtest::YieldUntil([&] { return signalled.load(); }));
    listener->Resume();
    ASSERT_TRUE(threadtest::YieldUntil([listener] { return listener->Started(); }));
    {
        const DeleteElsewhere first(listener);
        ASSERT_TRUE(threadtest::YieldUntil([&] { return event->Waiting() > 0 || freed.load(); }));
        DeleteOrFail(signaller, "deleting the signaller");
    }
    EXPECT_TRUE(freed.load());
    EXPECT_EQ(touchedAfterFree.load(), 0) << "the listener returned before its signaller's last signal";
}

// ---------------------------------------------------------------- no party, time-outs

// A clean-up's wait for a party that nobody ever was (an empty semaphore
// nobody gave to, an event nobody set) answers its failure: the delete returns.
TEST_F(KillCycle, ACleanUpsWaitWithNoKnownPartyAnswersItsFailure) {
    OvSema empty(1);
    OvSema empty2(1);
    std::unique_ptr<OvCoreThreadEvent> never(GetCoreThreadServer()->CreateSimpleEvent());
    struct Row {
        const char* wait;
        std::function<int32_t()> run;
        int32_t failure;
    };
    const Row rows[] = {
        {"OvSema::Lock", [&] { return empty.Lock(kOvWaitForever, __FILE__, __LINE__); }, -1},
        {"OvWaitForEither", [&] { return OvWaitForEither(&empty, &empty2, nullptr, kOvWaitForever); }, -1},
        {"OvCoreThread::ListenTo",
         [&] {
             GetCoreThreadServer()->GetRunningThread()->OvCoreThread::ListenTo(never.get());
             return int32_t(-1);
         },
         -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.wait);
        std::atomic<int32_t> answer{0};
        auto* victim = new Victim(nullptr, [&] { answer = row.run(); });
        victim->Resume();
        ASSERT_TRUE(threadtest::YieldUntil([victim] { return victim->Started(); }));
        DeleteOrFail(victim, ovtest::Cat({"deleting a thread whose clean-up waits in ", row.wait}).c_str());
        EXPECT_EQ(answer.load(), row.failure);
    }
}

// A tenure with a finite time-out in a clean-up, of a mutex held elsewhere
// all along: the time-out passes, and the tenure holds nothing instead of
// raising from a destructor (which would end the process).
TEST_F(KillCycle, ACleanUpsTenureWithATimeOutHoldsNothingWhenItPasses) {
    OvMutex mutex(0, nullptr);
    std::atomic<bool> release{false};
    std::atomic<bool> held{false};
    std::thread holder([&] {
        const OvMutexTenure tenure(&mutex, kOvWaitForever, __FILE__, __LINE__);
        held = true;
        (void)threadtest::SpinUntil([&] { return release.load(); });
    });
    ASSERT_TRUE(threadtest::SpinUntil([&] { return held.load(); }));
    std::atomic<int> holds{-1};
    auto* victim = new Victim(nullptr, [&] {
        const OvMutexTenure tenure(&mutex, 50, __FILE__, __LINE__);
        holds = tenure.Holds() ? 1 : 0;
    });
    victim->Resume();
    ASSERT_TRUE(threadtest::YieldUntil([victim] { return victim->Started(); }));
    DeleteOrFail(victim, "deleting a thread whose clean-up's tenure times out");
    release = true;
    holder.join();
    EXPECT_EQ(holds.load(), 0);
}

// ---------------------------------------------------------------- finishing what was started

// A step that loops over timer sessions served within a few milliseconds
// leaves with the kill at the next command: none is served after the kill
// came (one may be under way as it comes).
TEST_F(KillCycle, TimerCommandsServedQuicklyLeaveWithTheKill) {
    _TIMER_HANDLE* const timer = InitPeriodicTimer(reinterpret_cast<void*>(&WatchdogTick), 0, 1000);
    ASSERT_NE(timer, nullptr);
    std::atomic<int> afterKill{0};
    std::atomic<int> commands{0};
    std::atomic<bool> killSeen{false};
    auto* looper = new Victim(
        [&] {
            try {
                for (;;) {
                    StartPeriodicTimer(timer);
                    StopPeriodicTimer(timer);
                    ++commands;
                    if (ovcore::detail::KillSignalled()) ++afterKill;
                }
            } catch (const XError& e) {
                killSeen = e.FindCode("KILL_THREAD_SIGNAL");
                throw;
            }
        },
        nullptr);
    looper->Resume();
    ASSERT_TRUE(threadtest::YieldUntil([&] { return commands.load() > 3; }));
    DeleteOrFail(looper, "deleting a thread that loops over timer commands");
    EXPECT_TRUE(killSeen.load());
    EXPECT_LE(afterKill.load(), 1) << "timer commands went on after the kill";
    ClosePeriodicTimer(timer);
}

// A child a step joins uses the step's data until it is done: the kill
// leaves the Join only then, so the step's owners free the data after.
struct Child : OvCoreThread {
    Child(std::atomic<bool>* f, std::atomic<int>* t, std::atomic<bool>* d)
        : OvCoreThread("child"), freed(f), touched(t), deleting(d) {}
    void DoIt() override {
        for (int turns = 0; !deleting->load() || ++turns < 20;) {
            if (freed->load()) ++*touched;
            OvCoreThread::YieldToOthers();
        }
        Terminate();
    }
    std::atomic<bool>* freed;
    std::atomic<int>* touched;
    std::atomic<bool>* deleting;
};

TEST_F(KillCycle, AJoinInAStepFinishesBeforeTheKillUnwindsTheStepsOwners) {
    std::atomic<bool> freed{false};
    std::atomic<int> touchedAfterFree{0};
    std::atomic<bool> deleting{false};
    std::atomic<bool> joining{false};
    Child* child = nullptr;
    auto* step = new Victim(
        [&] {
            struct Owner {
                std::atomic<bool>& freed;
                ~Owner() { freed = true; }
            } owner{freed};
            child = new Child(&freed, &touchedAfterFree, &deleting);
            child->Resume();
            joining = true;
            GetCoreThreadServer()->Join(child);
        },
        nullptr, OvCoreThread_Cooperative);
    step->Resume();
    ASSERT_TRUE(threadtest::YieldUntil([&] { return joining.load(); }));
    deleting = true;
    DeleteOrFail(step, "deleting a thread that joins");
    ASSERT_TRUE(threadtest::YieldUntil([&] { return !child->IsThreadAlive(); }));
    delete child;
    EXPECT_TRUE(freed.load());
    EXPECT_EQ(touchedAfterFree.load(), 0) << "the step's owners went while the joined thread used them";
}

}  // namespace OVTEST_FILE
}  // namespace
