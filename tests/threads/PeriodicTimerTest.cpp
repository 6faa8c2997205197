// Periodic timers: ticks are counted, never timed; commands from the
// callback itself take effect when it returns.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ThreadsTestSupport.h"
#include "ovcore/diag/ExceptionReport.h"
#include "ovcore/platform/ThreadId.h"
#include "ovcore/threads/PeriodicTimer.h"

namespace {
using threadtest::SpinUntil;

struct Record {
    std::atomic<int> started{0}, ticks{0}, stopped{0}, errors{0};
    std::atomic<uint32_t> thread{0};
    std::atomic<bool> wrongHandle{false};
    std::atomic<bool> badInterval{false};
    std::atomic<bool> translated{false};  // the timer thread holds a translator
    _TIMER_HANDLE* handle = nullptr;
    int stopAfter = 0;   // the callback stops its own timer after this many ticks
    int closeAfter = 0;  // ... or closes it
};
Record* gRecord = nullptr;

void Callback(int32_t event, _TIMER_HANDLE* timer) {
    Record& r = *gRecord;
    if (r.handle && r.handle != timer) r.wrongHandle = true;
    switch (event) {
        case 1:
            ++r.started;
            r.thread = ovcore::platform::CurrentThreadId();
            r.translated = StInstallSETranslator::Current() != nullptr;
            break;
        case 2: {
            const int n = ++r.ticks;
            if (timer->interval <= 0) r.badInterval = true;
            if (n == r.stopAfter) StopPeriodicTimer(timer);
            if (n == r.closeAfter) ClosePeriodicTimer(timer);
            break;
        }
        case 3: ++r.stopped; break;
        default: ++r.errors; break;
    }
}

class Timers : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        gRecord = &rec;
    }
    void TearDown() override {
        EXPECT_TRUE(SpinUntil([] { return PeriodicTimerRecordsForTesting() == 0; }));
        gRecord = nullptr;
    }
    _TIMER_HANDLE* Make(uint32_t period) {
        _TIMER_HANDLE* t = InitPeriodicTimer(reinterpret_cast<void*>(&Callback), 1, period);
        rec.handle = t;
        return t;
    }
    Record rec;
};

TEST_F(Timers, StartTicksStopEndsTicksAndStartResumes) {
    _TIMER_HANDLE* t = Make(5);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(rec.started.load(), 1);  // before InitPeriodicTimer returned
    EXPECT_TRUE(rec.translated.load());
    EXPECT_NE(rec.thread.load(), ovcore::platform::CurrentThreadId());
    EXPECT_EQ(rec.ticks.load(), 0);
    StartPeriodicTimer(t);
    ASSERT_TRUE(SpinUntil([&] { return rec.ticks.load() >= 3; }));
    StopPeriodicTimer(t);
    EXPECT_GE(rec.stopped.load(), 1);
    const int atStop = rec.ticks.load();
    StartPeriodicTimer(t);
    ASSERT_TRUE(SpinUntil([&] { return rec.ticks.load() >= atStop + 3; }));
    StopPeriodicTimer(t);
    const int atSecondStop = rec.ticks.load();
    ClosePeriodicTimer(t);
    EXPECT_EQ(rec.ticks.load(), atSecondStop);  // nothing after the stop
    EXPECT_FALSE(rec.wrongHandle.load());
    EXPECT_FALSE(rec.badInterval.load());
    EXPECT_EQ(rec.errors.load(), 0);
}

TEST_F(Timers, AStopBeforeAnyStartStillReportsStopped) {
    _TIMER_HANDLE* t = Make(100);
    StopPeriodicTimer(t);
    EXPECT_EQ(rec.stopped.load(), 1);
    ClosePeriodicTimer(t);
    EXPECT_EQ(rec.ticks.load(), 0);
}

TEST_F(Timers, LongPeriodsDoNotWrap) {
    for (uint32_t period : {429496u, 500000u, 4000000u}) {
        _TIMER_HANDLE* t = Make(period);
        EXPECT_EQ(t->period, uint64_t(period) * 10) << period;
        StartPeriodicTimer(t);  // armed far ahead: no tick comes
        EXPECT_EQ(t->state, 2);
        ClosePeriodicTimer(t);
        EXPECT_EQ(rec.ticks.load(), 0) << period;
    }
}

TEST_F(Timers, ACallbackStopsItsOwnTimerWithoutDeadlock) {
    rec.stopAfter = 2;
    _TIMER_HANDLE* t = Make(2);
    StartPeriodicTimer(t);
    ASSERT_TRUE(SpinUntil([&] { return rec.stopped.load() == 1; }));
    EXPECT_EQ(rec.ticks.load(), 2);
    ClosePeriodicTimer(t);
    EXPECT_EQ(rec.ticks.load(), 2);
}

TEST_F(Timers, ACallbackClosesItsOwnTimer) {
    rec.closeAfter = 3;
    _TIMER_HANDLE* t = Make(2);
    StartPeriodicTimer(t);
    // The thread frees the record itself once the callback has returned.
    ASSERT_TRUE(SpinUntil([] { return PeriodicTimerRecordsForTesting() == 0; }));
    EXPECT_EQ(rec.ticks.load(), 3);
}

TEST_F(Timers, ManyTimersStartedAndStoppedFromTheirCallbacks) {
    // Stress for the sanitizers: each timer stops itself after five ticks,
    // then the test restarts it once and closes it.
    rec.stopAfter = 5;
    std::vector<_TIMER_HANDLE*> timers;
    rec.handle = nullptr;  // several handles share the record
    for (int i = 0; i < 8; ++i) timers.push_back(InitPeriodicTimer(reinterpret_cast<void*>(&Callback), 0, 1));
    for (_TIMER_HANDLE* t : timers) ASSERT_NE(t, nullptr);
    for (_TIMER_HANDLE* t : timers) StartPeriodicTimer(t);
    ASSERT_TRUE(SpinUntil([&] { return rec.stopped.load() >= 1; }));
    for (_TIMER_HANDLE* t : timers) {
        StartPeriodicTimer(t);
        StopPeriodicTimer(t);
    }
    for (_TIMER_HANDLE* t : timers) ClosePeriodicTimer(t);
    EXPECT_EQ(rec.started.load(), 8);
    EXPECT_EQ(rec.errors.load(), 0);
}

}  // namespace
