// Preemptive threads: the state machine, waits for a state, requests made
// during a hook, the gate that keeps the worker from a half-built object,
// and destruction.
#include <atomic>
#include <chrono>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "ovcore/base/internal/Sanitizers.h"
#include "ovcore/diag/ExceptionReport.h"
#include "ovcore/threads/PreemptiveThread.h"

#include "ThreadsTestSupport.h"

namespace {
namespace OVTEST_FILE {

constexpr uint32_t kWait = 60000;  // a state that must come gets a minute

// Counts its hooks; its running pass yields instead of sleeping a second.
class Counted : public PreemptiveThread {
public:
    Counted() : marker(42) {}
    ~Counted() noexcept(false) override {
        // Stops the worker before this part is gone. Not AwaitThreadState: a
        // wait a test left stored (one that timed out) makes it answer -1 at
        // once, and the worker would call this part's hooks while it goes.
        Stop();
        const ovtest::Deadline deadline("the worker of a Counted ends");
        while (GetThreadState() != PT_state_ended) std::this_thread::yield();
    }
    void ThreadPreprocess() override {
        if (marker != 42) badObject = true;  // called before the object was built
        ++preprocess;
        translated = StInstallSETranslator::Current() != nullptr;
    }
    void ThreadAborting() override { ++aborting; }
    void ThreadStarting() override {
        PreemptiveThread::ThreadStarting();
        ++starting;
    }
    void ThreadRunning() override {
        ++running;
        if (throwWhenRunning) +XError("RUNNING_FAILED", 0);
        std::this_thread::yield();
    }
    void ThreadStopping() override {
        PreemptiveThread::ThreadStopping();
        ++stopping;
    }
    int marker;
    std::atomic<bool> badObject{false}, throwWhenRunning{false}, translated{false};
    std::atomic<int> preprocess{0}, aborting{0}, starting{0}, running{0}, stopping{0};
};

// Its starting hook waits until the test has made its request; a running
// pass notes that it came and ends the thread, so a lost request shows and
// nothing hangs.
class HeldInStarting : public PreemptiveThread {
public:
    ~HeldInStarting() noexcept(false) override {
        release = true;
        Stop();
        const ovtest::Deadline deadline("the worker of a HeldInStarting ends");
        while (GetThreadState() != PT_state_ended) std::this_thread::yield();
    }
    void ThreadStarting() override {
        inStarting = true;
        while (!release.load()) std::this_thread::yield();
    }
    void ThreadRunning() override {
        ran = true;
        SetNewThreadState(PT_state_stopping);
    }
    std::atomic<bool> inStarting{false}, release{false}, ran{false};
};

class Preemptive : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }
};

TEST_F(Preemptive, StateNames) {
    EXPECT_STREQ(GetThreadStateString(PT_state_idle), "PT_state_idle");
    EXPECT_STREQ(GetThreadStateString(PT_state_exception), "PT_state_exception");
    EXPECT_STREQ(GetThreadStateString(PT_state_ended), "undefined_state");
    EXPECT_STREQ(GetThreadStateString(PT_state_t(0)), "undefined_state");
}

TEST_F(Preemptive, StartRunsStartingOnceThenRunningPasses) {
    Counted t;
    EXPECT_EQ(t.GetThreadState(), PT_state_idle);
    t.Start();
    EXPECT_EQ(t.AwaitThreadState(PT_state_running, kWait), 0);
    ASSERT_TRUE(threadtest::SpinUntil([&] { return t.running.load() >= 3; }));
    EXPECT_EQ(t.preprocess.load(), 1);
    EXPECT_EQ(t.starting.load(), 1);
    EXPECT_FALSE(t.badObject.load());
    EXPECT_TRUE(t.translated.load());  // the worker holds its own translator
}

TEST_F(Preemptive, PauseAbortsARunningThreadAndStartResumesIt) {
    Counted t;
    t.Start();
    ASSERT_EQ(t.AwaitThreadState(PT_state_running, kWait), 0);
    t.Pause();
    EXPECT_EQ(t.aborting.load(), 1);
    ASSERT_EQ(t.AwaitThreadState(PT_state_idle, kWait), 0);
    t.Start();
    ASSERT_EQ(t.AwaitThreadState(PT_state_running, kWait), 0);
    EXPECT_EQ(t.starting.load(), 2);
}

TEST_F(Preemptive, StopOnAnIdleThreadEndsIt) {
    Counted t;
    ASSERT_EQ(t.AwaitThreadState(PT_state_idle, kWait), 0);  // opens the gate: preprocess, then idle
    t.Stop();
    EXPECT_EQ(t.AwaitThreadState(PT_state_ended, kWait), 0);
    EXPECT_EQ(t.stopping.load(), 1);
    EXPECT_EQ(t.running.load(), 0);
    EXPECT_EQ(t.AwaitThreadState(PT_state_running, kWait), -1);  // ended: never
}

TEST_F(Preemptive, ASecondWaitWhileOneIsPendingAnswersMinusOne) {
    Counted t;
    // Idle forever: a wait for running times out and stays stored.
    // (Seconds, not milliseconds: the state mutex is taken within the same bound.)
    EXPECT_EQ(t.AwaitThreadState(PT_state_running, 2000), 1);
    EXPECT_EQ(t.AwaitThreadState(PT_state_idle, 2000), -1);
    // The destructor still waits for the worker itself (no early -1).
}

TEST_F(Preemptive, AnErrorInAHookEndsTheLoop) {
    ovtest::CaptureDebugOutput out;
    {
        Counted t;
        t.throwWhenRunning = true;
        t.Start();
        EXPECT_EQ(t.AwaitThreadState(PT_state_ended, kWait), 0);
        EXPECT_EQ(t.running.load(), 1);
    }
    const std::string text = out.Text();
    EXPECT_NE(text.find("PreemptiveThread::MainThreadLoop: exception"), std::string::npos);
    EXPECT_NE(text.find("PreemptiveThreadJacket: thread ending w/o exception."), std::string::npos);
}

TEST_F(Preemptive, AnErrorFromPreprocessIsReportedWithTheClassName) {
    struct Failing : PreemptiveThread {
        void ThreadPreprocess() override { +XError("PREPROCESS_FAILED", 0); }
    };
    ovtest::CaptureDebugOutput out;
    {
        Failing t;
        EXPECT_EQ(t.AwaitThreadState(PT_state_ended, kWait), 0);
    }
    EXPECT_NE(out.Text().find("Exception (PREPROCESS_FAILED) in thread of classname (PreemptiveThread)"),
              std::string::npos)
        << out.Text();
}

TEST_F(Preemptive, AnObjectDestroyedUnusedRunsNoHook) {
    std::atomic<int> hooks{0};
    struct Watched : PreemptiveThread {
        explicit Watched(std::atomic<int>& h) : hooks(h) {}
        void ThreadPreprocess() override { ++hooks; }
        std::atomic<int>& hooks;
    };
    { Watched t(hooks); }
    EXPECT_EQ(hooks.load(), 0);
}

TEST_F(Preemptive, DestroyingARunningObjectWaitsForItsWorker) {
    // The base's default running pass sleeps a second: the destructor stops
    // the worker and waits for it before anything is freed.
    ovtest::CaptureDebugOutput out;
    {
        PreemptiveThread t;
        t.Start();
        ASSERT_EQ(t.AwaitThreadState(PT_state_running, kWait), 0);
    }
    EXPECT_EQ(out.Text().find("~PreemptiveThread: AwaitThreadState some other error!!"), std::string::npos);
}

std::atomic<bool> gHold{false};
std::atomic<int> gPassesAfterRelease{0};
std::atomic<bool> gInside{false};

// A running pass that does not return until released; it uses no member,
// since the test lets the base destructor wait on it.
struct Stuck : PreemptiveThread {
    void ThreadRunning() override {
        gInside = true;
        while (gHold.load()) std::this_thread::yield();
        ++gPassesAfterRelease;
    }
};

TEST_F(Preemptive, ADestructorThatTimesOutStillWaitsForTheWorker) {
#if OVCORE_TSAN
    GTEST_SKIP() << "the derived part is gone while the worker runs (the host's fault this test sets up)";
#endif
    // A repeated run starts afresh: the flags of the last one would let the
    // worker go at once, or let the test delete it before it is inside.
    gHold = true;
    gInside = false;
    gPassesAfterRelease = 0;
    auto* t = new Stuck;  // clears the timed-out flag
    // Releases the worker only once the destructor has given up its 4 s wait.
    std::thread releaser([] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!PreemptiveThread::cDestructorTimedOut.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        gHold = false;
    });
    t->Start();
    EXPECT_EQ(t->AwaitThreadState(PT_state_running, kWait), 0);
    // In the derived pass itself, not merely in the running state.
    EXPECT_TRUE(threadtest::SpinUntil([] { return gInside.load(); }));
    delete t;  // returns only after the worker has ended
    releaser.join();
    EXPECT_EQ(PreemptiveThread::cDestructorTimedOut.load(), 1);
    EXPECT_GE(gPassesAfterRelease.load(), 1);
}

// A host that recovers from its own invalid accesses with a handler it
// installed before a preemptive thread ran.
sigjmp_buf gHostRecover;
void HostHandler(int) { siglongjmp(gHostRecover, 1); }
[[gnu::noinline]] void HostReadsInvalid() {
    int value;
    asm volatile("movl 0x10, %0" : "=r"(value)::"memory");
}

void HostRecoversAfterAPreemptiveThreadRan() {
    struct sigaction host {};
    host.sa_handler = HostHandler;
    sigemptyset(&host.sa_mask);
    sigaction(SIGSEGV, &host, nullptr);
    {
        Counted t;
        t.Start();
        if (t.AwaitThreadState(PT_state_running, kWait) != 0) std::_Exit(3);
    }
    int recovered = 0;
    for (int i = 0; i < 2; ++i) {
        if (sigsetjmp(gHostRecover, 1) == 0)
            HostReadsInvalid();
        else
            ++recovered;
    }
    std::fprintf(stderr, "host recovered %d\n", recovered);
    std::_Exit(0);
}

TEST_F(Preemptive, TheHostKeepsItsFaultHandlerAfterAPreemptiveThreadRan) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(HostRecoversAfterAPreemptiveThreadRan(), ::testing::ExitedWithCode(0), "host recovered 2\n");
}

// Stop ends the thread without a running pass; Pause sends it back to idle.
TEST_F(Preemptive, AStopOrPauseDuringStartingIsKept) {
    struct Case {
        const char* name;
        bool stop;
        PT_state_t awaited;
    };
    for (const Case& c : {Case{"stop", true, PT_state_ended}, Case{"pause", false, PT_state_idle}}) {
        HeldInStarting t;
        t.Start();
        ASSERT_TRUE(threadtest::SpinUntil([&] { return t.inStarting.load(); })) << c.name;
        if (c.stop) {
            t.Stop();
        } else {
            t.Pause();
        }
        t.release = true;
        EXPECT_EQ(t.AwaitThreadState(c.awaited, kWait), 0) << c.name;
        EXPECT_FALSE(t.ran.load()) << c.name << ": the request was overwritten by running";
    }
}

}  // namespace OVTEST_FILE
}  // namespace
