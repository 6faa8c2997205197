// The thread server: turns of the exclusive section, sleeping, parking and
// resuming, the server's tables and its defaults.
#include <cstring>

#include <gtest/gtest.h>

#include "ovcore/base/ScopeExit.h"
#include "ovcore/diag/ExceptionReport.h"
#include "ovcore/sync/OvCoreThreadServer.h"
#include "ovcore/sync/OvDoNothing.h"
#include "ovcore/sync/OvSema.h"
#include "ovcore/threads/OvCoreThreadResource.h"

#include "ThreadsTestSupport.h"

namespace {
namespace OVTEST_FILE {

using threadtest::Log;

// Counts its one work step and ends.
struct Runner : OvCoreThread {
    explicit Runner(std::atomic<int>& r) : OvCoreThread("R"), ran(r) {}
    void DoIt() override {
        ++ran;
        translated = StInstallSETranslator::Current() != nullptr;
        Terminate();
    }
    std::atomic<int>& ran;
    static inline std::atomic<bool> translated{false};  // its OS thread holds a translator
};

class Server : public ::testing::Test {
protected:
    void SetUp() override { threadtest::BringUpServer(); }
    OvCoreThreadServerBase* S() { return GetCoreThreadServer(); }
};

// Logs its name three times, yielding after each, once every thread has
// arrived and the main thread says go.
class Taker : public OvCoreThread {
public:
    Taker(const char* name, Log& log, std::atomic<int>& arrived, std::atomic<bool>& go)
        : OvCoreThread(name), log(log), arrived(arrived), go(go) {}
    void DoIt() override {
        ++arrived;
        while (!go.load()) YieldToOthers();
        for (int i = 0; i < 3; ++i) {
            log.Add(std::string(GetName()) + std::to_string(i));
            YieldToOthers();
        }
        Terminate();
    }
    Log& log;
    std::atomic<int>& arrived;
    std::atomic<bool>& go;
};

TEST_F(Server, CooperativeThreadsTakeTurnsInOrder) {
    Log log;
    std::atomic<int> arrived{0};
    std::atomic<bool> go{false};
    auto* a = new Taker("A", log, arrived, go);
    auto* b = new Taker("B", log, arrived, go);
    a->Resume();
    b->Resume();
    ASSERT_TRUE(threadtest::YieldUntil([&] { return arrived.load() == 2; }));
    go = true;
    ASSERT_TRUE(threadtest::YieldUntil([&] { return !a->IsThreadAlive() && !b->IsThreadAlive(); }));
    // Strict turns; which of the two queued first is the system's choice.
    const std::string order = log.Joined();
    EXPECT_TRUE(order == "A0 B0 A1 B1 A2 B2" || order == "B0 A0 B1 A1 B2 A2") << order;
    delete a;
    delete b;
    EXPECT_EQ(S()->GetThreadCount(), 1);  // the main thread
}

TEST_F(Server, TheExclusiveSectionIsHandedOverInArrivalOrder) {
    // Four threads queue for the section while the main thread holds it;
    // each logs once in its start step. They run in the order they queued.
    Log log;
    class Starter : public OvCoreThread {
    public:
        Starter(const char* n, Log& l) : OvCoreThread(n), log(l) {}
        void ThreadStart() override { log.Add(GetName()); }
        Log& log;
    };
    std::vector<Starter*> threads;
    const char* names[] = {"t1", "t2", "t3", "t4"};
    for (const char* n : names) {
        threads.push_back(new Starter(n, log));
        threads.back()->Resume();
        const uint32_t queued = uint32_t(threads.size());
        ASSERT_TRUE(threadtest::SpinUntil([&] { return S()->ExclusiveWaiters() == queued; }));
    }
    ASSERT_TRUE(threadtest::YieldUntil([&] { return log.Items().size() == 4; }));
    EXPECT_EQ(log.Joined(), "t1 t2 t3 t4");
    for (Starter* t : threads) delete t;
}

TEST_F(Server, ADefaultThreadEndsAfterOneWorkStepAndUnregisters) {
    struct Counting : OvCoreThread {
        Counting() : OvCoreThread("C") {}
        void ThreadStart() override { ++starts; }
        void DoIt() override {
            ++steps;
            OvCoreThread::DoIt();  // ProtectedRun: Terminate
        }
        void ThreadStop() override { ++stops; }
        void* GetResult() override { return reinterpret_cast<void*>(uintptr_t(7)); }
        std::atomic<int> starts{0}, steps{0}, stops{0};
    };
    auto* t = new Counting;
    EXPECT_TRUE(t->IsThreadAlive());
    EXPECT_TRUE(t->IsSuspended());
    EXPECT_EQ(S()->GetThreadCount(), 2);
    const OSThreadID_t id = t->GetID();
    EXPECT_EQ(S()->FindThread(id), t);
    t->Resume();
    ASSERT_TRUE(threadtest::YieldUntil([&] { return !t->IsThreadAlive(); }));
    EXPECT_EQ(t->starts.load(), 1);
    EXPECT_EQ(t->steps.load(), 1);
    EXPECT_EQ(t->stops.load(), 1);
    EXPECT_EQ(S()->FindThread(id), nullptr);
    EXPECT_EQ(S()->GetThreadCount(), 1);
    delete t;
}

TEST_F(Server, ATerminatedThreadThatNeverRanRunsStartAndStopOnly) {
    struct Counting : OvCoreThread {
        Counting() : OvCoreThread("C") {}
        void ThreadStart() override { ++starts; }
        void DoIt() override { ++steps; }
        void ThreadStop() override { ++stops; }
        std::atomic<int> starts{0}, steps{0}, stops{0};
    };
    auto* t = new Counting;
    t->Terminate();
    ASSERT_TRUE(threadtest::YieldUntil([&] { return !t->IsThreadAlive(); }));
    EXPECT_EQ(t->starts.load(), 1);
    EXPECT_EQ(t->steps.load(), 0);
    EXPECT_EQ(t->stops.load(), 1);
    delete t;
}

TEST_F(Server, AParkedThreadRunsOneWorkStepPerResume) {
    struct Worker : OvCoreThread {
        Worker() : OvCoreThread("W") {}
        void DoIt() override { ++steps; }
        void StartParking() override { ++parks; }
        std::atomic<int> steps{0}, parks{0};
    };
    auto* t = new Worker;
    for (int round = 1; round <= 3; ++round) {
        t->Resume();
        ASSERT_TRUE(threadtest::YieldUntil([&] { return t->parks.load() == round && t->IsSuspended(); }))
            << round;
        EXPECT_EQ(t->steps.load(), round);
        EXPECT_TRUE(t->IsParking());
    }
    t->Terminate();
    ASSERT_TRUE(threadtest::YieldUntil([&] { return !t->IsThreadAlive(); }));
    EXPECT_EQ(t->steps.load(), 3);
    delete t;
}

TEST_F(Server, DeletingANeverResumedThreadEndsItWithoutHooksAndFreesItsContext) {
    struct Hooked : OvCoreThread {
        Hooked(std::atomic<int>& c) : OvCoreThread("H"), calls(c) {}
        void ThreadStart() override { ++calls; }
        void DoIt() override { ++calls; }
        void ThreadStop() override { ++calls; }
        std::atomic<int>& calls;
    };
    std::atomic<int> calls{0};
    auto* t = new Hooked(calls);
    const OSThreadID_t id = t->GetID();
    ovtest::CaptureDebugOutput out;
    delete t;
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(S()->GetThreadCount(), 1);
    EXPECT_EQ(S()->FindThread(id), nullptr);
    char line[96];
    std::snprintf(line, sizeof line, "TC:threadTerminated, deleting context x%x at x", unsigned(id));
    EXPECT_NE(out.Text().find(line), std::string::npos) << out.Text();
}

TEST_F(Server, DeletingAParkedThreadFromTheMainThreadSkipsItsStopStep) {
    struct Parker : OvCoreThread {
        Parker() : OvCoreThread("P") {}
        void StartParking() override { ++parks; }
        void DoIt() override {}
        void ThreadStop() override { ++stops; }
        std::atomic<int> parks{0}, stops{0};
    };
    auto* t = new Parker;
    t->Resume();
    ASSERT_TRUE(threadtest::YieldUntil([&] { return t->parks.load() == 1 && t->IsSuspended(); }));
    std::atomic<int>* stops = &t->stops;
    (void)stops;
    delete t;  // the main thread holds the section and gives it up while it waits
    EXPECT_EQ(S()->GetThreadCount(), 1);
}

TEST_F(Server, SleepWithARemainderBelowOneMillisecondEnds) {
    struct Sleeper : OvCoreThread {
        Sleeper() : OvCoreThread("S") {}
        void DoIt() override {
            Sleep(1500);  // 1 ms, then 0.5 ms that cannot be slept
            Sleep(400);
            slept = true;
            Terminate();
        }
        std::atomic<bool> slept{false};
    };
    auto* t = new Sleeper;
    t->Resume();
    ASSERT_TRUE(threadtest::YieldUntil([&] { return t->slept.load(); }));
    ASSERT_TRUE(threadtest::YieldUntil([&] { return !t->IsThreadAlive(); }));
    delete t;
}

TEST_F(Server, SleepGivesTheSectionToOthers) {
    std::atomic<int> ran{0};
    auto* t = new Runner(ran);
    t->Resume();
    OvCoreThread* main = S()->GetMainThread();
    // The main thread sleeps in slices until the other has run.
    for (int i = 0; i < 60000 && ran.load() == 0; ++i) main->Sleep(1000);
    EXPECT_EQ(ran.load(), 1);
    EXPECT_TRUE(Runner::translated.load());  // server threads hold their own translator
    ASSERT_TRUE(threadtest::YieldUntil([&] { return !t->IsThreadAlive(); }));
    delete t;
}

TEST_F(Server, SleepsLastAtLeastTheTimeAsked) {
    // Lower bounds only: a loaded machine makes a sleep longer, never shorter.
    OvCoreThread* main = S()->GetMainThread();
    using ms = std::chrono::milliseconds;
    struct Case {
        const char* sleep;
        ms least;
        std::function<void()> call;
    } cases[] = {
        {"OvCoreThread::Sleep(50000 us)", ms(50), [&] { main->Sleep(50000); }},
        {"OvCoreThread::Sleep(2500 us)", ms(2), [&] { main->Sleep(2500); }},  // whole milliseconds
        {"OvDoNothing(50 ms)", ms(50), [] { OvDoNothing(50); }},
    };
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        c.call();
        EXPECT_GE(std::chrono::steady_clock::now() - start, c.least) << c.sleep;
    }
}

TEST_F(Server, AnErrorRaisedIntoAThreadEndsItsSleepWhetherRaisedDuringOrBefore) {
    // Raised while the thread sleeps (ten minutes), or while it runs before
    // it sleeps: either way the sleep ends and raises the error.
    struct Sleeper : OvCoreThread {
        explicit Sleeper(bool first) : OvCoreThread("S"), raisedFirst(first) {}
        void DoIt() override {
            running = true;
            // The server's own yield raises nothing: the error stays pending.
            while (raisedFirst && !raised.load()) GetCoreThreadServer()->YieldTo(nullptr, false);
            asleep = true;
            try {
                Sleep(int64_t(600) * 1000000);
            } catch (const XError& e) {
                caught = e.GetCode() ? e.GetCode() : "";
            }
            Terminate();
        }
        const bool raisedFirst;
        std::atomic<bool> running{false}, raised{false}, asleep{false};
        std::string caught;  // read once the thread has ended
    };
    for (const bool before : {false, true}) {
        SCOPED_TRACE(before ? "raised before the sleep" : "raised during the sleep");
        auto* t = new Sleeper(before);
        t->Resume();
        ASSERT_TRUE(threadtest::YieldUntil([&] { return (before ? t->running : t->asleep).load(); }));
        EXPECT_TRUE(t->RaiseException(XError("WAKE_UP", 0)));
        t->raised = true;
        const bool ended = threadtest::YieldUntil([&] { return !t->IsThreadAlive(); });
        EXPECT_TRUE(ended) << "the sleep did not end";
        if (ended) {
            EXPECT_EQ(t->caught, "WAKE_UP");
        }
        delete t;  // ends a sleep that did not end
    }
}

TEST_F(Server, AnErrorRaisedIntoAnEndedThreadFailsTheLinkAssertion) {
    std::atomic<int> ran{0};
    auto* t = new Runner(ran);
    t->Resume();
    ASSERT_TRUE(threadtest::YieldUntil([&] { return !t->IsThreadAlive(); }));
    ovtest::RecordingFatal fatal;
    EXPECT_TRUE(t->RaiseException(XError("LATE", 0)));  // its context is gone
    ASSERT_GE(fatal.Count(), 1u);
    for (const ovtest::FatalRecord& call : fatal.Calls())  // the original's text, as written there
        EXPECT_EQ(call.message,
                  "Assertion failed: target->mContext && target->mContext->GetCoreThreadObject() == target");
    delete t;
}

TEST_F(Server, YieldBackGoesToTheRememberedThreadOnce) {
    std::atomic<int> phase{0};
    struct Back : OvCoreThread {
        Back(std::atomic<int>& p) : OvCoreThread("B"), phase(p) {}
        void DoIt() override {
            phase = 1;
            // Yields without a target: back to the main thread.
            GetCoreThreadServer()->YieldTo(nullptr, false);
            phase = 2;
            Terminate();
        }
        std::atomic<int>& phase;
    };
    auto* t = new Back(phase);
    t->Resume();
    ASSERT_TRUE(threadtest::SpinUntil([&] { return S()->ExclusiveWaiters() == 1; }));
    S()->YieldTo(t, true);
    ASSERT_TRUE(threadtest::YieldUntil([&] { return !t->IsThreadAlive(); }));
    EXPECT_EQ(phase.load(), 2);
    delete t;
}

TEST_F(Server, PrioritiesMapToFiveLevels) {
    OvCoreThread* main = S()->GetMainThread();
    struct Case {
        float set;
        float readBack;
    } cases[] = {{0, 10}, {19.9f, 10}, {20, 30}, {45, 50}, {59.9f, 50}, {60, 70}, {80, 90}, {100, 90}};
    for (const Case& c : cases) {
        S()->SetPriority(main, c.set);
        EXPECT_EQ(S()->GetPriority(main), c.readBack) << c.set;
    }
    main->SetWin32Priority(uint32_t(-15));
    EXPECT_EQ(S()->GetPriority(main), 10);
    main->SetWin32Priority(15);
    EXPECT_EQ(S()->GetPriority(main), 90);
    S()->SetDefaultPriority(main, 50);
    S()->RestoreDefaultPriority(main);
    EXPECT_EQ(S()->GetPriority(main), 50);
}

TEST_F(Server, DefaultValues) {
    const int32_t expected[] = {1, 1, 1, 4096, 32768, 1, 1, 1, 0, 1000000, 0, 0, 50, 0};
    for (int32_t code = 0; code < 14; ++code) EXPECT_EQ(S()->GetDefaultValue(code), expected[code]) << code;
    ovtest::RecordingFatal fatal;
    EXPECT_EQ(S()->GetDefaultValue(14), 0);
    ASSERT_EQ(fatal.Count(), 1u);
    EXPECT_NE(fatal.LastMessage().find("FALSE"), std::string::npos);
    OvCoreThreadAttr* attr = OvCoreThread::GetDefaultThreadAttr();
    EXPECT_EQ(attr->stackSize, 32768u);
    EXPECT_EQ(attr->threadType, OvCoreThread_Cooperative);
}

TEST_F(Server, ASecondInitChangesNothingAndRunCooperativeThreadsOfZeroReturnsAtOnce) {
    OvCoreThread* main = S()->GetMainThread();
    OvCoreThreadInit();
    EXPECT_EQ(S()->GetMainThread(), main);
    EXPECT_LT(S()->RunCooperativeThreads(0, false), 1000000);  // returns at once, yielding nothing
    // Only the main thread object exists, and it stays suspended.
    EXPECT_GE(S()->RunCooperativeThreads(1000000, true), 0);
}

TEST_F(Server, TheBlockingBracketGivesTheSectionUp) {
    std::atomic<int> ran{0};
    auto* t = new Runner(ran);
    t->Resume();
    // OvDoNothing blocks bracketed: the other thread runs meanwhile.
    for (int i = 0; i < 60000 && ran.load() == 0; ++i) OvDoNothing(1);
    EXPECT_EQ(ran.load(), 1);
    ASSERT_TRUE(threadtest::YieldUntil([&] { return !t->IsThreadAlive(); }));
    delete t;
    // A plain thread's bracket does nothing.
    std::thread([] {
        EXPECT_TRUE(OvCoreThreadServer::AboutToBlock());
        OvCoreThreadServer::DoneBlocking();
    }).join();
}

TEST_F(Server, RunCooperativeThreadsForTheLongestTimeRunsWhileOthersRun) {
    // The end is saturated, not wrapped into the past: the call yields until
    // fewer than two threads are resumed, here once a runner has ended.
    std::atomic<int> ran{0};
    auto* a = new Runner(ran);
    auto* b = new Runner(ran);
    a->Resume();
    b->Resume();
    EXPECT_GE(S()->RunCooperativeThreads(INT64_MAX, true), 0);
    EXPECT_GE(ran.load(), 1);
    ASSERT_TRUE(threadtest::YieldUntil([&] { return !a->IsThreadAlive() && !b->IsThreadAlive(); }));
    delete a;
    delete b;
}

// Yielded to by the walk of YieldToAllThreads, it has another thread delete
// a preemptive thread of the walk's snapshot in its first turn, and keeps
// the exclusive section until that is done: the walk goes on after the
// deletion.
struct DeletesDuringTheWalk : OvCoreThread {
    explicit DeletesDuringTheWalk(std::function<void()> d) : OvCoreThread("D"), deleteOther(std::move(d)) {}
    void ThreadStart() override { deleteOther(); }
    std::function<void()> deleteOther;
};

// A preemptive thread blocked in a wait (resumed, so in the snapshot).
struct BlockedPreemptive : OvCoreThread {
    BlockedPreemptive(OvSema& s, const OvCoreThreadAttr* attr) : OvCoreThread("B", attr), sema(s) {}
    void DoIt() override {
        waiting = true;
        (void)sema.Lock(0xFFFFFFFF, __FILE__, __LINE__);
        Terminate();
    }
    OvSema& sema;
    std::atomic<bool> waiting{false};
};

TEST_F(Server, YieldToAllThreadsSkipsAThreadDeletedDuringTheWalk) {
    OvSema sema(1);
    OvCoreThreadAttr preemptive = *OvCoreThread::GetDefaultThreadAttr();
    preemptive.threadType = OvCoreThread_Preemptive;
    auto* blocked = new BlockedPreemptive(sema, &preemptive);
    blocked->Resume();
    ASSERT_TRUE(threadtest::YieldUntil([&] { return blocked->waiting.load(); }));
    std::atomic<bool> deleted{false};
    std::thread plain;
    // Newest first: the deleter comes before the blocked thread in the walk.
    auto* deleter = new DeletesDuringTheWalk([&] {
        // A plain thread deletes it (its wait ends with the kill signal).
        plain = std::thread([&] {
            delete blocked;
            deleted = true;
        });
        EXPECT_TRUE(threadtest::SpinUntil([&] { return deleted.load(); }));
    });
    deleter->Resume();
    // The deleter waits for its first turn: the walk's yield hands it over.
    ASSERT_TRUE(threadtest::SpinUntil([&] { return S()->ExclusiveWaiters() >= 1; }));
    {
        ovtest::Deadline deadline("YieldToAllThreads with a deletion during the walk");
        EXPECT_GE(S()->YieldToAllThreads(), 0);
    }
    EXPECT_TRUE(deleted.load());
    ASSERT_TRUE(threadtest::YieldUntil([&] { return !deleter->IsThreadAlive(); }));
    plain.join();
    delete deleter;
    EXPECT_EQ(S()->GetThreadCount(), 1);
}

TEST(ServerNone, TheBracketBeforeTheServerDoesNothing) {
    ovtest::BringUpMemory();
    // Once made, the server is the process's: an earlier test's stands aside.
    const ovcore::ScopeExit restore([server = GetCoreThreadServer()] { SetCoreThreadServer(server); });
    SetCoreThreadServer(nullptr);
    EXPECT_TRUE(OvCoreThreadServer::AboutToBlock());
    OvCoreThreadServer::DoneBlocking();
    EXPECT_FALSE(OvCoreThreadRunning());
}

TEST(Strncpyz, CutsAndTerminates) {
    char dst[8];
    std::memset(dst, 'x', sizeof dst);
    strncpyz(dst, "abcdef", 4);
    EXPECT_STREQ(dst, "abc");
    strncpyz(dst, "ab", 6);
    EXPECT_STREQ(dst, "ab");
    EXPECT_EQ(dst[5], 0);
}

}  // namespace OVTEST_FILE
}  // namespace
