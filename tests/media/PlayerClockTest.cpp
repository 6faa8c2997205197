// Playback clocks: the shared state, drift links that never dangle, the
// kernel clock's refusal to correct drift; and the timer device over a
// driven counter (exact scaling after long uptimes, wait rules) and over the
// real one (lower bounds only).
#include <atomic>
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "ovcore/media/APlayerClock.h"
#include "ovcore/media/TIMERDevice.h"
#include "ovcore/platform/Time.h"

#include "FakeTime.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

namespace pl = ovcore::platform;

class Clock : public APlayerClock {
public:
    void SetPlayRate(double) override {}
    double GetPlayRate() override { return 1.0; }
    bool IsPlayrateOne() override { return true; }
};

class KernelClock : public AKernelClock {
public:
    void SetPlayRate(double) override {}
    double GetPlayRate() override { return 1.0; }
    bool IsPlayrateOne() override { return true; }
    void KernelTick() override {}
};

class PlayerClockTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }
};

TEST_F(PlayerClockTest, SlipAndRatio) {
    Clock c;
    EXPECT_EQ(c.GetTimeSlip(), 0);
    EXPECT_EQ(c.GetTransferRatio(), 1.0);
    c.SetTimeSlip(5);
    c.SetTimeSlip(3);
    EXPECT_EQ(c.GetTimeSlip(), 5);
    c.InitTimeSlip();
    c.SetTimeSlip(-1);
    EXPECT_EQ(c.GetTimeSlip(), 0);
    c.SetTransferRatio(0.5);
    EXPECT_EQ(c.GetTransferRatio(), 0.5);
}

TEST_F(PlayerClockTest, DriftLinksStayInStepAndNeverDangle) {
    Clock a, b, c;
    b.PreventDrift(&a);
    EXPECT_EQ(b.DriftLeader(), &a);
    EXPECT_EQ(a.DriftFollower(), &b);
    b.PreventDrift(nullptr);
    EXPECT_EQ(b.DriftLeader(), nullptr);
    EXPECT_EQ(a.DriftFollower(), nullptr);

    b.PreventDrift(&a);
    c.PreventDrift(&a);  // a's earlier follower stops following it
    EXPECT_EQ(a.DriftFollower(), &c);
    EXPECT_EQ(b.DriftLeader(), nullptr);
    c.PreventDrift(&b);  // c leaves a for b
    EXPECT_EQ(a.DriftFollower(), nullptr);
    EXPECT_EQ(b.DriftFollower(), &c);
    c.PreventDrift(&c);  // both of c's links end, on both sides
    EXPECT_EQ(c.DriftLeader(), nullptr);
    EXPECT_EQ(b.DriftFollower(), nullptr);

    {
        auto dying = std::make_unique<Clock>();
        dying->PreventDrift(&a);
        b.PreventDrift(dying.get());
    }
    EXPECT_EQ(a.DriftFollower(), nullptr);
    EXPECT_EQ(b.DriftLeader(), nullptr);

    b.PreventDrift(&a);
    {
        Clock copy(b);  // not linked: a does not point at it
        EXPECT_EQ(copy.DriftLeader(), nullptr);
    }
    EXPECT_EQ(a.DriftFollower(), &b);
    b.PreventDrift(nullptr);
}

// Copies and assignments take the slip and the ratio, never links the
// partners do not know of: a copy that outlives its source's leader, or a
// clock assigned over while linked, would otherwise touch a freed clock
// (ASan reports it).
TEST_F(PlayerClockTest, CopiesAndAssignmentsKeepNoLinkToAFreedClock) {
    auto leader = std::make_unique<Clock>();
    auto follower = std::make_unique<Clock>();
    follower->PreventDrift(leader.get());
    follower->SetTimeSlip(7);
    auto copy = std::make_unique<Clock>(*follower);
    EXPECT_EQ(copy->GetTimeSlip(), 7);
    EXPECT_EQ(copy->DriftLeader(), nullptr);
    leader.reset();
    copy.reset();

    auto ledBy = std::make_unique<Clock>();
    Clock assigned, other;
    assigned.PreventDrift(ledBy.get());
    other.SetTransferRatio(0.25);
    assigned = other;
    EXPECT_EQ(assigned.GetTransferRatio(), 0.25);
    EXPECT_EQ(assigned.DriftLeader(), ledBy.get());  // its own links stay, on both sides
    EXPECT_EQ(ledBy->DriftFollower(), &assigned);
    auto dying = std::make_unique<Clock>();
    dying->PreventDrift(ledBy.get());  // ledBy's follower changes: assigned is let go
    EXPECT_EQ(assigned.DriftLeader(), nullptr);
    dying.reset();
    EXPECT_EQ(ledBy->DriftFollower(), nullptr);
}

TEST_F(PlayerClockTest, OnlyAKernelClockRefusesToCorrectDrift) {
    Clock plain;
    KernelClock kernel;
    ovtest::RecordingFatal fatal;
    plain.CorrectDrift();
    EXPECT_EQ(fatal.Count(), 0u);
    kernel.CorrectDrift();
    EXPECT_EQ(fatal.LastMessage(), "CorrectDrift should never be called on AKernelClock in user mode");
    EXPECT_STREQ(kernel.ClassName(), "AKernelClock");
    EXPECT_TRUE(kernel.IsInstanceOf("APlayerClock") || kernel.IsInstanceOf("AObject"));
    plain.StartCBs();
    EXPECT_NE(fatal.LastMessage().find("should have implemented this method!"), std::string::npos);
}

// A counter the test drives, at `frequency` counts a second (it divides the
// clock's 1e9): each read advances it by `step` counts.
struct DrivenCounter {
    static inline std::atomic<int64_t> now{0};
    static inline std::atomic<int64_t> step{0};
    static inline std::atomic<int64_t> frequency{1'000'000};
    static inline std::atomic<int> sleeps{0};
    static int64_t Counter() {
        return (now.fetch_add(step) + step) * (pl::kNanosecondsPerSecond / frequency);
    }
    static void Sleep(uint32_t ms) {
        ++sleeps;
        now += int64_t{ms} * frequency / 1000;
    }
};

class DrivenTimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        DrivenCounter::now = 0;
        DrivenCounter::step = 0;
        DrivenCounter::frequency = 1'000'000;
        DrivenCounter::sleeps = 0;
    }
    const ovtest::ScopedTime driven_{[](pl::TimeCalls& t) {
        t.monotonicNanoseconds = &DrivenCounter::Counter;
        t.sleepMs = &DrivenCounter::Sleep;
    }};
};

TEST_F(DrivenTimerTest, MicrosecondsStayExactAfterLongUptimes) {
    DrivenCounter::frequency = 1'000'000'000;  // 1 GHz, as the host's counter
    DrivenCounter::now = 30'000'000'000'000;   // over 8 hours: counter x 1e6 leaves 64 bits
    TIMERDevice timer;
    EXPECT_EQ(timer.Now(), 30'000'000'000);
    DrivenCounter::now += 1'500;
    int64_t t = -1;
    timer.GetCurTime(&t);
    EXPECT_EQ(t, 1);  // 1.5 us, truncated
    int64_t sinceMark = -1;
    timer.GetTimeSinceMark(&sinceMark);  // before any mark: from the start
    EXPECT_EQ(sinceMark, t);
}

TEST_F(DrivenTimerTest, DeltaNeverGoesBelowZeroButCurrentTimeDoes) {
    DrivenCounter::now = 1000;
    TIMERDevice timer;
    DrivenCounter::now = 400;
    int64_t delta = -1, t = 0;
    timer.DeltaTime(nullptr, &delta);
    timer.GetCurTime(&t);
    EXPECT_EQ(delta, 0);
    EXPECT_EQ(t, -600);
}

TEST_F(DrivenTimerTest, WaitsSleepOnlyWhileBits11To15OfTheRestAreSet) {
    DrivenCounter::step = 10;  // every read, 10 us pass
    TIMERDevice timer;
    struct Case {
        uint32_t micros;
        unsigned char maySleep;
        bool sleeps;
    } const cases[] = {{3000, true, true}, {1500, true, false}, {3000, false, false}, {0, true, false}};
    for (const Case& c : cases) {
        DrivenCounter::sleeps = 0;
        const int64_t before = DrivenCounter::now;
        timer.WaitAbsoluteTime(c.micros, c.maySleep);
        EXPECT_EQ(DrivenCounter::sleeps > 0, c.sleeps) << c.micros;
        EXPECT_GE(DrivenCounter::now - before, int64_t{c.micros}) << c.micros;
    }
}

TEST_F(DrivenTimerTest, WaitRemainingTimeCountsFromTheMarkThenFromItsOwnCall) {
    DrivenCounter::step = 1;
    TIMERDevice timer;
    timer.MarkStartTime();
    const int64_t mark = DrivenCounter::now;
    DrivenCounter::now += 400;  // the work of the period
    timer.WaitRemainingTime(1000);
    EXPECT_GE(DrivenCounter::now - mark, 1000);
    EXPECT_LT(DrivenCounter::now - mark, 1010);  // driven time: nothing else moves it
    const int64_t second = DrivenCounter::now;
    timer.WaitRemainingTime(1000);  // no new mark: a full period from the call
    EXPECT_GE(DrivenCounter::now - second, 1000);
    const int64_t third = DrivenCounter::now;
    timer.WaitRemainingTime(0);
    EXPECT_EQ(DrivenCounter::now, third);
}

TEST(TimerDevice, RealWaitsLastAtLeastWhatTheyAsk) {
    TIMERDevice timer;
    const auto start = std::chrono::steady_clock::now();
    timer.MarkStartTime();
    timer.WaitRemainingTime(2000);
    timer.WaitAbsoluteTime(3000, true);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The device counts whole microseconds: each wait may end up to one
    // microsecond of real time short of its count.
    EXPECT_GE(elapsed, std::chrono::microseconds(5000 - 2));
    int64_t t = 0;
    timer.GetCurTime(&t);
    EXPECT_GE(t, 5000);
}

}  // namespace OVTEST_FILE
}  // namespace
