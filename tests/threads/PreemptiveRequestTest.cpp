// A request the owner makes while the worker is in its starting hook: the
// worker's own move on to running after that hook does not overwrite it.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "ovcore/threads/PreemptiveThread.h"

#include "ThreadsTestSupport.h"

namespace {
namespace OVTEST_FILE {

constexpr uint32_t kWait = 60000;  // a state that must come gets a minute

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

class PreemptiveRequest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }
};

// Stop ends the thread without a running pass; Pause sends it back to idle.
TEST_F(PreemptiveRequest, AStopOrPauseDuringStartingIsKept) {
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
