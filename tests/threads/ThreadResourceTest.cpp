// The server's mutexes, critical sections and events.
#include <gtest/gtest.h>

#include "ovcore/lists/OvQueue.h"
#include "ovcore/sync/OvMutex.h"
#include "ovcore/sync/OvSema.h"
#include "ovcore/sync/OvWait.h"
#include "ovcore/threads/OvCoreThreadResource.h"

#include "ThreadsTestSupport.h"

namespace {
namespace OVTEST_FILE {

class Resources : public ::testing::Test {
protected:
    void SetUp() override { threadtest::BringUpServer(); }
    OvCoreThreadServerBase* S() { return GetCoreThreadServer(); }
};

// Runs one action as its work step and ends.
struct Doer : OvCoreThread {
    explicit Doer(std::function<void()> a) : OvCoreThread("D"), action(std::move(a)) {}
    void DoIt() override {
        action();
        done = true;
        Terminate();
    }
    std::function<void()> action;
    std::atomic<bool> done{false};
};

TEST_F(Resources, ARecursiveMutexNestsAndANonRecursiveOneRefuses) {
    OvCoreThreadMutex* master = GetCoreThreadMasterMutex();
    for (int i = 0; i < 3; ++i) master->Lock("f", i);
    EXPECT_EQ(master->GetCount(), 3);
    EXPECT_TRUE(master->IsLockedByRunning());
    for (int i = 0; i < 3; ++i) master->Unlock("f", i);
    EXPECT_FALSE(master->WasLocked());

    OvCoreThreadMutex* simple = S()->CreateSimpleMutex();
    simple->Lock("g", 1);
    EXPECT_EQ(ovtest::RaisedCode([&] { simple->Lock("g", 2); }), "THREAD_NONRECURSIVE_MUTEX_SELF_DEADLOCK");
    EXPECT_EQ(simple->GetCount(), 1);
    simple->Unlock("g", 3);
    EXPECT_TRUE(simple->TryLock());
    simple->Unlock("g", 4);
    EXPECT_FALSE(simple->WasLocked());
    delete simple;
}

TEST_F(Resources, ALockWithoutAServerThreadRaises) {
    OvCoreThreadMutex m;
    std::string code;
    std::thread([&] { code = ovtest::RaisedCode([&] { m.Lock("x", 1); }); }).join();
    EXPECT_EQ(code, "THREAD_MUTEX_INTERNAL_ERROR");
}

TEST_F(Resources, AnAbandonedMutexStartsItsCountAgain) {
    OvCoreThreadMutex m(OvCoreThreadMutex::Recursive);
    auto* t = new Doer([&] {
        m.Lock("a", 1);
        m.Lock("a", 2);  // ends holding two levels
    });
    t->Resume();
    ASSERT_TRUE(threadtest::YieldUntil([&] { return !t->IsThreadAlive(); }));
    delete t;  // its system thread has ended: the mutex is abandoned
    m.Lock("b", 1);
    EXPECT_EQ(m.GetCount(), 1);
    EXPECT_TRUE(m.IsLockedByRunning());
    m.Unlock("b", 2);
    EXPECT_FALSE(m.WasLocked());
}

TEST_F(Resources, ALockTimesOutWhileAnotherThreadHoldsTheMutex) {
    OvCoreThreadMutex m;
    std::atomic<bool> holding{false};
    struct Holder : OvCoreThread {
        Holder(OvCoreThreadMutex& m, std::atomic<bool>& h) : OvCoreThread("H"), m(m), holding(h) {}
        void DoIt() override {
            m.Lock("h", 1);
            holding = true;
        }
        void ThreadStop() override { m.Unlock("h", 2); }
        OvCoreThreadMutex& m;
        std::atomic<bool>& holding;
    };
    auto* t = new Holder(m, holding);
    t->Resume();
    ASSERT_TRUE(threadtest::YieldUntil([&] { return holding.load() && t->IsSuspended(); }));
    m.SetLockTimeout(400);  // rounds to 0 ms: the first try decides
    EXPECT_EQ(ovtest::RaisedCode([&] { m.Lock("m", 1); }), "THREAD_MUTEX_TIMEOUT");
    m.SetLockTimeout(1500000);  // a slice of 1000 ms and one of 500
    EXPECT_EQ(ovtest::RaisedCode([&] { m.Lock("m", 2); }), "THREAD_MUTEX_TIMEOUT");
    EXPECT_FALSE(m.IsLockedByRunning());
    t->Terminate();
    ASSERT_TRUE(threadtest::YieldUntil([&] { return !t->IsThreadAlive(); }));
    delete t;
    m.Lock("m", 3);  // free again
    m.Unlock("m", 4);
}

TEST_F(Resources, TheLongestLockTimeOutWaitsUntilTheMutexIsFree) {
    // (time-out + 500) / 1000 would wrap to a negative count of ms, which
    // timed out after the first try.
    OvCoreThreadMutex m;
    m.SetLockTimeout(INT64_MAX);
    m.Lock("main", 1);
    std::atomic<bool> trying{false};
    std::string raised = "none";
    auto* t = new Doer([&] {
        trying = true;
        raised = ovtest::RaisedCode([&] { m.Lock("t", 1); });
        if (m.IsLockedByRunning()) m.Unlock("t", 2);
    });
    t->Resume();
    // The thread keeps the exclusive section from setting the flag until its
    // lock waits: when the main thread has the section back, it waits.
    ASSERT_TRUE(threadtest::YieldUntil([&] { return trying.load(); }));
    m.Unlock("main", 2);
    ASSERT_TRUE(threadtest::YieldUntil([&] { return t->done.load(); }));
    EXPECT_EQ(raised, "");
    ASSERT_TRUE(threadtest::YieldUntil([&] { return !t->IsThreadAlive(); }));
    delete t;
    EXPECT_FALSE(m.WasLocked());
}

TEST_F(Resources, AMutexUnlockByAnotherThreadIsFatal) {
    OvCoreThreadMutex m;
    m.Lock("m", 1);
    auto* t = new Doer([&] {
        ovtest::RecordingFatal fatal;
        m.Unlock("other.cpp", 7);
        EXPECT_EQ(fatal.LastMessage(), "THREAD_NOT_OWNER");
    });
    t->Resume();
    ASSERT_TRUE(threadtest::YieldUntil([&] { return !t->IsThreadAlive(); }));
    delete t;
    EXPECT_EQ(m.GetCount(), 1);
    m.Unlock("m", 2);
}

TEST_F(Resources, ACriticalSectionWaitLetsOtherCooperativeThreadsRun) {
    OvCoreThreadCriticalSection* cs = S()->CreateSimpleCriticalSection();
    cs->Lock("c", 1);
    cs->Lock("c", 2);
    EXPECT_EQ(cs->GetCount(), 2);
    std::atomic<int> inside{0};
    auto* t = new Doer([&] {
        OvAutoLockCS hold(cs);  // waits, giving the exclusive section up
        ++inside;
    });
    t->Resume();
    ASSERT_TRUE(threadtest::SpinUntil([&] { return S()->ExclusiveWaiters() == 1; }));
    cs->Unlock("c", 3);
    cs->Unlock("c", 4);
    ASSERT_TRUE(threadtest::YieldUntil([&] { return !t->IsThreadAlive(); }));
    EXPECT_EQ(inside.load(), 1);
    EXPECT_EQ(cs->GetCount(), 0);
    std::thread([&] { cs->Unlock("c", 5); }).join();  // at count 0, by a plain thread: nothing
    delete t;
    delete cs;
}

TEST_F(Resources, EventsPulseOnlyWaitersAndSetLatchesForTheNext) {
    OvCoreThreadEvent* ev = S()->CreateSimpleEvent();
    ev->SignalSubscriber();  // nobody waits: lost
    std::atomic<int> woken{0};
    auto* t = new Doer([&] {
        GetCoreThreadServer()->GetRunningThread()->ListenTo(ev);
        ++woken;
    });
    t->Resume();
    ASSERT_TRUE(threadtest::YieldUntil([&] { return ev->Waiting() == 1; }));
    EXPECT_EQ(woken.load(), 0);
    ev->SignalSubscriber();
    ASSERT_TRUE(threadtest::YieldUntil([&] { return !t->IsThreadAlive(); }));
    EXPECT_EQ(woken.load(), 1);
    delete t;
    ev->BroadcastSubscribers();  // latches for the next waiter
    S()->GetMainThread()->ListenTo(ev);
    delete ev;
}

TEST_F(Resources, AThreadsResourcesAreDeletedWithIt) {
    auto* t = new Doer([] {});
    OvCoreThreadMutex* m = S()->CreateSimpleMutex();
    t->AddThreadResource(m);
    t->AddThreadResource(S()->CreateSimpleEvent());
    t->RemoveThreadResource(m);
    delete m;
    delete t;  // deletes the event (ASan sees a leak otherwise)
}

// A thread deleted while it waits ends its wait once its derived part is
// gone: what it uses then lives outside the object.
struct BlockedWaits {
    OvCoreThreadEvent* event;
    OvCoreThreadMutex* mutex;
    OvCoreThreadCriticalSection* cs;
    OvMutex* ovMutex;
    OvSema* sema;
    void (*wait)(BlockedWaits&);
    std::atomic<bool> waiting;
    std::string caught;  // written by the thread before it ends
} gBlocked;

struct Waiter : OvCoreThread {
    explicit Waiter(const OvCoreThreadAttr* attr) : OvCoreThread("W", attr) {}
    void DoIt() override {
        gBlocked.waiting = true;
        try {
            gBlocked.wait(gBlocked);
        } catch (const XError& e) {
            gBlocked.caught = e.GetCode() ? e.GetCode() : "";
            throw;  // passed on, as a wait's error is
        }
    }
};

OVTEST_LOCK_ANALYSIS_OFF  // the main thread keeps an OvMutex across the waits
TEST_F(Resources, DeletingAThreadBlockedInAWaitWakesItWithTheKillSignal) {
    // Each wait blocks for good (the main thread holds what it waits for, or
    // it is empty); deleting the thread's object from the main thread ends
    // it. The semaphore and the multiple waits do not give the exclusive
    // section up (as the original), so a preemptive thread makes those.
    gBlocked.event = S()->CreateSimpleEvent();
    gBlocked.mutex = S()->CreateSimpleMutex();
    gBlocked.cs = S()->CreateSimpleCriticalSection();
    OvMutex ovMutex;
    OvSema sema(1);
    gBlocked.ovMutex = &ovMutex;
    gBlocked.sema = &sema;
    gBlocked.mutex->Lock("main", 1);
    gBlocked.cs->Lock("main", 2);
    // The main thread gave the last signal (to nobody) and the last item.
    gBlocked.event->SignalSubscriber();
    sema.Unlock("main", 3);
    ASSERT_EQ(sema.Lock(0, "main", 4), 0);
    ASSERT_EQ(ovMutex.Lock(0xFFFFFFFF, "main", 3), 0);
    OvCoreThreadAttr preemptive = *OvCoreThread::GetDefaultThreadAttr();
    preemptive.threadType = OvCoreThread_Preemptive;
    struct Case {
        const char* wait;
        bool cooperative;
        void (*action)(BlockedWaits&);
    } cases[] = {
        {"ListenTo", true,
         [](BlockedWaits& b) { GetCoreThreadServer()->GetRunningThread()->ListenTo(b.event); }},
        {"OvCoreThreadMutex::Lock", true, [](BlockedWaits& b) { b.mutex->Lock("t", 1); }},
        {"OvCoreThreadCriticalSection::Lock", true, [](BlockedWaits& b) { b.cs->Lock("t", 1); }},
        {"OvMutex::Lock", true, [](BlockedWaits& b) { (void)b.ovMutex->Lock(0xFFFFFFFF, "t", 1); }},
        {"OvMutexTenure", false,
         [](BlockedWaits& b) { OvMutexTenure tenure(b.ovMutex, 0xFFFFFFFF, "t", 1); }},
        {"OvSema::Lock", false, [](BlockedWaits& b) { (void)b.sema->Lock(0xFFFFFFFF, "t", 1); }},
        {"OvWaitForBoth", false, [](BlockedWaits& b) { (void)OvWaitForBoth(b.sema, b.ovMutex, 0xFFFFFFFF); }},
        {"OvWaitForEither", false,
         [](BlockedWaits& b) { (void)OvWaitForEither(b.sema, b.ovMutex, nullptr, 0xFFFFFFFF); }},
    };
    for (const Case& c : cases) {
        gBlocked.wait = c.action;
        gBlocked.waiting = false;
        gBlocked.caught.clear();
        auto* t = new Waiter(c.cooperative ? nullptr : &preemptive);
        t->Resume();
        ASSERT_TRUE(threadtest::YieldUntil([] { return gBlocked.waiting.load(); })) << c.wait;
        {
            ovtest::Deadline deadline(std::string("deleting a thread blocked in ") + c.wait);
            delete t;
        }
        EXPECT_EQ(gBlocked.caught, "KILL_THREAD_SIGNAL") << c.wait;
        EXPECT_EQ(S()->GetThreadCount(), 1) << c.wait;
    }
    EXPECT_EQ(gBlocked.mutex->GetCount(), 1);  // still the main thread's alone
    EXPECT_EQ(gBlocked.cs->GetCount(), 1);
    EXPECT_EQ(sema.Count(), 0u);  // nothing given or taken
    gBlocked.mutex->Unlock("main", 3);
    gBlocked.cs->Unlock("main", 4);
    ovMutex.Unlock("main", 5);  // raises unless the main thread still holds it
    delete gBlocked.event;
    delete gBlocked.mutex;
    delete gBlocked.cs;
}
OVTEST_LOCK_ANALYSIS_ON

// A consumer that stops only on -2 (the queue's abort) and waits again after
// any other answer: the kill of its deletion must not come back as -1, or it
// spins and the deleting thread waits for it for ever.
std::string gQueueCaught;  // written by the consumer before it ends

struct QueueConsumer : OvCoreThread {
    QueueConsumer(OvQueue* q, const OvCoreThreadAttr* attr) : OvCoreThread("Q", attr), queue(q) {}
    void DoIt() override {
        try {
            for (;;) {
                QueueItem* item = nullptr;
                waiting = true;
                const int32_t r = queue->WaitDequeue(&item, 0xFFFFFFFF);
                if (r == -2) break;
                delete item;
            }
        } catch (const XError& e) {
            gQueueCaught = e.GetCode() ? e.GetCode() : "";
            throw;
        }
        Terminate();
    }
    OvQueue* queue;
    std::atomic<bool> waiting{false};
};

TEST_F(Resources, DeletingAQueueConsumerEndsItsWaitWithTheKillSignal) {
    // The queue's waits keep the exclusive section (as the semaphore's), so
    // a preemptive thread consumes.
    OvCoreThreadAttr preemptive = *OvCoreThread::GetDefaultThreadAttr();
    preemptive.threadType = OvCoreThread_Preemptive;
    OvSema abort(1);
    for (const bool withAbort : {true, false}) {
        DynamicQueue queue;
        if (withAbort) queue.SetAbortSema(&abort);
        auto* t = new QueueConsumer(&queue, &preemptive);
        t->Resume();
        ASSERT_TRUE(threadtest::YieldUntil([&] { return t->waiting.load(); })) << withAbort;
        gQueueCaught.clear();
        {
            ovtest::Deadline deadline("deleting a thread blocked in OvQueue::WaitDequeue");
            delete t;
        }
        EXPECT_EQ(gQueueCaught, "KILL_THREAD_SIGNAL") << withAbort;
        EXPECT_EQ(S()->GetThreadCount(), 1) << withAbort;
    }
    EXPECT_EQ(abort.Count(), 0u);
}

// A wait in a destructor that runs while an error unwinds cannot raise the
// kill (the process would end): it waits on for its other party, unless that
// is the deleting thread, which waits for it to end. Here the deleting
// thread holds every lock and gave the last signal and item: each wait
// answers its failure, so deleting the thread still ends it.
struct UnwindingWait {
    int32_t (*wait)(BlockedWaits&);
    std::atomic<bool> waiting{false};
    std::atomic<int32_t> answer{99};
} gUnwinding;

struct WaitsWhenDestroyed {
    ~WaitsWhenDestroyed() {
        gUnwinding.waiting = true;
        gUnwinding.answer = gUnwinding.wait(gBlocked);
    }
};

struct UnwindingWaiter : OvCoreThread {
    explicit UnwindingWaiter(const OvCoreThreadAttr* attr) : OvCoreThread("U", attr) {}
    void DoIt() override {
        WaitsWhenDestroyed waits;
        +XError("an error on its way", 0);
    }
};

OVTEST_LOCK_ANALYSIS_OFF  // the main thread keeps an OvMutex across the waits
TEST_F(Resources, AWaitWhileAnErrorUnwindsGivesUpOnTheDeletingThread) {
    OvMutex ovMutex;
    OvSema sema(1);
    gBlocked.ovMutex = &ovMutex;
    gBlocked.sema = &sema;
    ASSERT_EQ(ovMutex.Lock(0xFFFFFFFF, "main", 1), 0);
    OvCoreThreadAttr preemptive = *OvCoreThread::GetDefaultThreadAttr();
    preemptive.threadType = OvCoreThread_Preemptive;
    gBlocked.event = S()->CreateSimpleEvent();
    gBlocked.mutex = S()->CreateSimpleMutex();
    gBlocked.cs = S()->CreateSimpleCriticalSection();
    gBlocked.mutex->Lock("main", 1);
    gBlocked.cs->Lock("main", 2);
    // The main thread gave the last signal (to nobody) and the last item.
    gBlocked.event->SignalSubscriber();
    sema.Unlock("main", 3);
    ASSERT_EQ(sema.Lock(0, "main", 4), 0);
    struct Case {
        const char* wait;
        bool cooperative;
        int32_t (*action)(BlockedWaits&);
    } cases[] = {
        {"ListenTo", true,
         [](BlockedWaits& b) {
             GetCoreThreadServer()->GetRunningThread()->ListenTo(b.event);
             return int32_t(-1);  // it has no answer: it returns
         }},
        // The holders hold nothing then, so their unlock changes nothing.
        {"OvAutoLockThreadMutex", true,
         [](BlockedWaits& b) {
             OvAutoLockThreadMutex hold(b.mutex);
             return int32_t(-1);
         }},
        {"OvAutoLockCS", true,
         [](BlockedWaits& b) {
             OvAutoLockCS hold(b.cs);
             return int32_t(-1);
         }},
        {"OvMutex::Lock", true, [](BlockedWaits& b) { return b.ovMutex->Lock(0xFFFFFFFF, "t", 1); }},
        // Held by the deleting thread, which never lets go: the tenure holds nothing.
        {"OvMutexTenure", true,
         [](BlockedWaits& b) {
             OvMutexTenure hold(b.ovMutex, 0xFFFFFFFF, "t", 2);
             return int32_t(-1);
         }},
        {"OvSema::Lock", false, [](BlockedWaits& b) { return b.sema->Lock(0xFFFFFFFF, "t", 1); }},
        {"OvWaitForBoth", false,
         [](BlockedWaits& b) { return OvWaitForBoth(b.sema, b.ovMutex, 0xFFFFFFFF); }},
        {"OvWaitForEither", false,
         [](BlockedWaits& b) { return OvWaitForEither(b.sema, b.ovMutex, nullptr, 0xFFFFFFFF); }},
    };
    for (const Case& c : cases) {
        gUnwinding.wait = c.action;
        gUnwinding.waiting = false;
        gUnwinding.answer = 99;
        auto* t = new UnwindingWaiter(c.cooperative ? nullptr : &preemptive);
        t->Resume();
        ASSERT_TRUE(threadtest::YieldUntil([] { return gUnwinding.waiting.load(); })) << c.wait;
        {
            ovtest::Deadline deadline(std::string("deleting a thread waiting in a destructor in ") + c.wait);
            delete t;
        }
        EXPECT_EQ(gUnwinding.answer.load(), -1) << c.wait;
        EXPECT_EQ(S()->GetThreadCount(), 1) << c.wait;
    }
    EXPECT_EQ(sema.Count(), 0u);
    ovMutex.Unlock("main", 2);                 // raises unless the main thread still holds it
    EXPECT_EQ(gBlocked.mutex->GetCount(), 1);  // still the main thread's alone
    EXPECT_EQ(gBlocked.cs->GetCount(), 1);
    gBlocked.mutex->Unlock("main", 3);
    gBlocked.cs->Unlock("main", 4);
    delete gBlocked.event;
    delete gBlocked.mutex;
    delete gBlocked.cs;
}
OVTEST_LOCK_ANALYSIS_ON

}  // namespace OVTEST_FILE
}  // namespace
