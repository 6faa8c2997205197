// Errors raised into another server thread, and thread kill: the target
// raises them itself at its next safe point.
#include <cstring>

#include <gtest/gtest.h>

#include "ovcore/threads/OvCoreThreadResource.h"
#include "ovcore/threads/internal/ThreadsTesting.h"

#include "ThreadsTestSupport.h"

namespace {
namespace OVTEST_FILE {

// Sends errors and kills from the main test thread into other server threads and checks where they
// surface. A test that needs a second thread creates it, resumes it, yields until its atomic
// counters show the state wanted, then acts on it. Those counters are read from the object after
// the thread has ended, so the delete comes last. The remaining tests use the main thread as their
// own target.
class Deferred : public ::testing::Test {
protected:
    void SetUp() override {
        threadtest::BringUpServer();
        // A kill waits without a wall-clock bound here; the deadline below fails a hang instead.
        SetKillThreadWaitForTesting(INT64_MAX);
    }
    // The setting lives outside the fixture object, so it would otherwise carry over into later
    // tests.
    void TearDown() override { SetKillThreadWaitForTesting(0); }
    OvCoreThreadServerBase* S() { return GetCoreThreadServer(); }
    OvCoreThread* Main() { return S()->GetMainThread(); }
    static bool Kill(OvCoreThread* t, bool abort) {
        ovtest::Deadline deadline("KillThead returns");
        return t->KillThead(abort);
    }
};

// Yields until told to stop, recording the errors its yields raise.
struct Yielder : OvCoreThread {
    Yielder() : OvCoreThread("Y") {}
    void DoIt() override {
        ++started;
        while (!stop.load()) {
            try {
                YieldToOthers();
            } catch (const XError& e) {
                // A kill arrives as an XError too. Swallowing it here would keep the loop running
                // and leave Kill waiting until its deadline.
                if (e.FindCode("KILL_THREAD_SIGNAL")) throw;
                caught.Add(e.GetCode());
            }
        }
        // Returning from DoIt does not end a thread by itself: Parker below returns at once and is
        // parked.
        Terminate();
    }
    void ThreadStop() override { ++stops; }
    void* GetResult() override { return reinterpret_cast<void*>(uintptr_t(5)); }
    std::atomic<int> started{0}, stops{0};
    std::atomic<bool> stop{false};
    threadtest::Log caught;
};

TEST_F(Deferred, AnErrorRaisedIntoAnotherThreadComesOutOfItsNextYield) {
    auto* t = new Yielder;
    t->Resume();
    ASSERT_TRUE(threadtest::YieldUntil([&] { return t->started.load() == 1; }));
    EXPECT_TRUE(t->RaiseException(XError()));  // no code: nothing
    EXPECT_TRUE(t->RaiseException(XError("SECOND", 0)));
    // Had the error without a code been recorded as well, the log would hold two entries instead
    // of "SECOND" alone.
    ASSERT_TRUE(threadtest::YieldUntil([&] { return t->caught.Items().size() == 1; }));
    EXPECT_EQ(t->caught.Joined(), "SECOND");
    t->stop = true;
    ASSERT_TRUE(threadtest::YieldUntil([&] { return !t->IsThreadAlive(); }));
    // Leaving the loop through Terminate runs the stop step once; the kill tests below expect 0.
    EXPECT_EQ(t->stops.load(), 1);
    delete t;
}

TEST_F(Deferred, RaisingIntoOneselfThrowsAtOnce) {
    try {
        Main()->RaiseException(XError("SELF", 0));
        FAIL() << "no throw";
    } catch (const XError& e) {
        EXPECT_STREQ(e.GetCode(), "SELF");
    }
    // Nothing may stay queued, or a later yield of the main thread could throw it.
    EXPECT_FALSE(Main()->HasDeferredExceptions());
}

TEST_F(Deferred, TheListIsReadByIndexAndRaisedOldestFirst) {
    OvCoreThread* m = Main();
    // DeferException only queues, even for the running thread, where RaiseException would throw on
    // the spot.
    m->DeferException(XError("E0", 0));
    m->DeferException(XError("E1", 0));
    m->DeferException(XError("E2", 0));
    EXPECT_STREQ(m->GetException(), "E0");
    // A marker address, compared but never dereferenced, to show that a failed lookup leaves the
    // output alone.
    ExceptionContainer* out = reinterpret_cast<ExceptionContainer*>(uintptr_t(1));
    // With three entries the valid indexes are 0 to 2, so 3 is just past the end.
    EXPECT_EQ(m->GetDeferredException(&out, 3, false), nullptr);
    EXPECT_EQ(m->GetDeferredException(&out, -1, false), nullptr);
    EXPECT_EQ(out, reinterpret_cast<ExceptionContainer*>(uintptr_t(1)));  // untouched
    EXPECT_STREQ(m->GetDeferredException(&out, 1, false), "E1");
    EXPECT_STREQ(out->GetException(), "E1");
    // Reading E1 by index removed nothing, so E0 is still first. Passing true throws it and
    // discards E1 and E2.
    EXPECT_EQ(ovtest::RaisedCode([&] { m->RaiseDeferredException(true); }), "E0");
    EXPECT_FALSE(m->HasDeferredExceptions());  // the other two were dropped
    EXPECT_EQ(ovtest::RaisedCode([&] { m->RaiseDeferredException(false); }), "");
}

TEST_F(Deferred, AnErrorOfAWorkStepIsDroppedByItsDoneIt) {
    struct Thrower : OvCoreThread {
        Thrower() : OvCoreThread("T") {}
        void DoIt() override {
            ++steps;
            // Must precede the throw, which leaves the step at once. It makes this the only step,
            // hence the count of 1.
            Terminate();
            +XError("STEP_ERROR", 0);
        }
        void ThreadStop() override { leftOver = HasDeferredExceptions(); }
        std::atomic<int> steps{0};
        // Starts as true so that the test also fails if ThreadStop never runs.
        std::atomic<bool> leftOver{true};
    };
    auto* t = new Thrower;
    t->Resume();
    ASSERT_TRUE(threadtest::YieldUntil([&] { return !t->IsThreadAlive(); }));
    EXPECT_EQ(t->steps.load(), 1);
    EXPECT_FALSE(t->leftOver.load());
    delete t;
}

TEST_F(Deferred, KillingAYieldingThreadSkipsItsStopStep) {
    auto* t = new Yielder;
    t->Resume();
    ASSERT_TRUE(threadtest::YieldUntil([&] { return t->started.load() == 1; }));
    EXPECT_TRUE(Kill(t, false));
    EXPECT_FALSE(t->IsThreadAlive());
    EXPECT_TRUE(t->WasKilled());
    EXPECT_EQ(t->stops.load(), 0);
    // Only the main thread is counted: a killed thread leaves the count before its object is
    // deleted.
    EXPECT_EQ(S()->GetThreadCount(), 1);
    delete t;
}

TEST_F(Deferred, KillingAParkedThreadEndsItWithinOneTurn) {
    struct Parker : OvCoreThread {
        Parker() : OvCoreThread("P") {}
        void DoIt() override {}
        void StartParking() override { ++parks; }
        void ThreadStop() override { ++stops; }
        std::atomic<int> parks{0}, stops{0};
    };
    auto* t = new Parker;
    t->Resume();
    // The park count shows only that the hook was entered; IsSuspended shows that the thread has
    // really come to rest.
    ASSERT_TRUE(threadtest::YieldUntil([&] { return t->parks.load() == 1 && t->IsSuspended(); }));
    EXPECT_TRUE(Kill(t, false));
    EXPECT_EQ(t->stops.load(), 0);
    EXPECT_TRUE(Kill(t, false));  // not alive: true at once
    delete t;
}

TEST_F(Deferred, AThreadKillingItselfEnds) {
    struct Suicide : OvCoreThread {
        Suicide() : OvCoreThread("K") {}
        // The thread is its own target here, so the main thread makes no kill call and just yields
        // until it has ended.
        void DoIt() override { KillThead(false); }
        void ThreadStop() override { ++stops; }
        std::atomic<int> stops{0};
    };
    auto* t = new Suicide;
    t->Resume();
    ASSERT_TRUE(threadtest::YieldUntil([&] { return !t->IsThreadAlive(); }));
    EXPECT_TRUE(t->WasKilled());
    EXPECT_EQ(t->stops.load(), 0);
    delete t;
}

TEST_F(Deferred, KillWithAbortWritesItsNotice) {
    auto* t = new Yielder;
    t->Resume();
    ASSERT_TRUE(threadtest::YieldUntil([&] { return t->started.load() == 1; }));
    // Starts after the thread is running, so the exact comparison below covers just what is
    // printed from the kill onwards.
    ovtest::CapturePrintf printed;
    EXPECT_TRUE(Kill(t, true));
    EXPECT_EQ(printed.Text(),
              "OVThread::KillThead()  Thread aborted (not gracefully).  Please save your work and restart");
    delete t;
}

TEST_F(Deferred, ManyThreadsRaisingIntoEachOtherAndKilled) {
    // Each thread yields and raises into its neighbour; the main thread then
    // kills every one. No lock stays held, every context is freed once.
    constexpr int kThreads = 6;
    struct Neighbour : OvCoreThread {
        Neighbour() : OvCoreThread("N") {}
        void DoIt() override {
            for (;;) {
                try {
                    // Reads the pointer once, so the null check and the call use the same value
                    // even if the main thread clears it in between.
                    if (OvCoreThread* n = next.load()) n->DeferException(XError("POKE", 0));
                    YieldToOthers();
                } catch (const XError& e) {
                    if (e.FindCode("KILL_THREAD_SIGNAL")) throw;
                    ++pokes;
                }
            }
        }
        std::atomic<OvCoreThread*> next{nullptr};
        std::atomic<int> pokes{0};
    };
    std::vector<Neighbour*> threads;
    for (int i = 0; i < kThreads; ++i) threads.push_back(new Neighbour);
    // Closes the ring before any thread runs: 0 pokes 1, and 5 pokes (5 + 1) % 6 = 0.
    for (int i = 0; i < kThreads; ++i) threads[size_t(i)]->next = threads[size_t((i + 1) % kThreads)];
    for (Neighbour* t : threads) t->Resume();
    ASSERT_TRUE(threadtest::YieldUntil([&] {
        // Every thread must have caught at least 20 errors, so the kills begin with the whole ring
        // busy.
        for (Neighbour* t : threads)
            if (t->pokes.load() < 20) return false;
        return true;
    }));
    // Cuts the links before the first kill, so that threads still running stop queuing errors into
    // ones already killed.
    for (Neighbour* t : threads) t->next = nullptr;
    for (Neighbour* t : threads) EXPECT_TRUE(Kill(t, false));
    // Deleting waits until all six are dead, since a neighbour may have loaded a pointer just
    // before its link was cut.
    for (Neighbour* t : threads) delete t;
    EXPECT_EQ(S()->GetThreadCount(), 1);
    EXPECT_FALSE(GetCoreThreadMasterMutex()->WasLocked());
}

}  // namespace OVTEST_FILE
}  // namespace
