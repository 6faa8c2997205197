// Periodic timers: ticks are counted, never timed (their arming is read
// back); commands from the callback itself take effect when it returns.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ovcore/diag/ExceptionReport.h"
#include "ovcore/platform/ThreadId.h"
#include "ovcore/platform/Waitable.h"
#include "ovcore/threads/PeriodicTimer.h"
#include "ovcore/threads/internal/ThreadsTesting.h"

#include "ThreadsTestSupport.h"

namespace {
namespace OVTEST_FILE {

using threadtest::SpinUntil;

struct Record {
    std::atomic<int> started{0}, ticks{0}, stopped{0}, errors{0};
    std::atomic<uint32_t> thread{0};
    std::atomic<bool> wrongHandle{false};
    std::atomic<bool> badInterval{false};
    std::atomic<bool> translated{false};  // the timer thread holds a translator
    _TIMER_HANDLE* handle = nullptr;
    int stopAfter = 0;          // the callback stops its own timer after this many ticks
    int closeAfter = 0;         // ... or closes it
    bool closeOnStart = false;  // the start call closes its own timer
    std::string afterOwnClose;  // the raise of a command the callback gave after its own close
    int restartAfterHost = 0;   // on this tick it waits for a host's command, then starts its own timer
    std::atomic<bool> inTick{false};
    std::atomic<bool> hostNeverCame{false};
    int32_t throwOn = 0;        // the callback raises "CALLBACK_FAILED" on this event ...
    bool throwInError = false;  // ... and again in the code-4 call
    std::string errorCurrent;   // the current exception's code in the code-4 call
    std::atomic<int> minInterval{1 << 30};
    std::chrono::steady_clock::time_point fifthTick;
    uint32_t armedFor = 0;  // when set, each tick checks that its timer was armed for this many ms ...
    std::atomic<int> wronglyArmed{0};  // ... and counts those that were not
};

// Whether the timer's waitable timer was last armed once, for ms from then.
bool ArmedOnceFor(_TIMER_HANDLE* timer, uint32_t ms) {
    uint32_t due = 0, period = 0;
    return ovcore::platform::GetWaitableTimerArming(
               static_cast<ovcore::platform::WaitHandle>(timer->handles[0]), &due, &period, nullptr) &&
           due == ms && period == 0;
}
Record* gRecord = nullptr;

// Inside a tick: waits until a host's command has been sent (the host waits
// for it meanwhile), then commands its own timer to start.
void RestartAfterTheHostsCommand(Record& r, _TIMER_HANDLE* timer) {
    r.inTick = true;
    const auto end = std::chrono::steady_clock::now() + ovtest::kDeadline;
    for (;;) {
        {
            std::lock_guard<decltype(timer->lock)> lock(timer->lock);
            if (timer->sent > timer->done) break;
        }
        if (std::chrono::steady_clock::now() > end) {
            r.hostNeverCame = true;
            return;
        }
        std::this_thread::yield();
    }
    StartPeriodicTimer(timer);
}

void Callback(int32_t event, _TIMER_HANDLE* timer) {
    Record& r = *gRecord;
    if (r.handle && r.handle != timer) r.wrongHandle = true;
    switch (event) {
        case 1:
            ++r.started;
            r.thread = ovcore::platform::CurrentThreadId();
            r.translated = StInstallSETranslator::Current() != nullptr;
            if (r.closeOnStart) {
                ClosePeriodicTimer(timer);
                r.afterOwnClose = ovtest::RaisedCode([&] { StartPeriodicTimer(timer); });
            }
            break;
        case 2: {
            const int n = ++r.ticks;
            if (timer->interval <= 0) r.badInterval = true;
            if (int(timer->interval) < r.minInterval.load()) r.minInterval = int(timer->interval);
            if (n == 5) r.fifthTick = std::chrono::steady_clock::now();
            // The arming that brought this tick: the start's, then each re-arm's.
            if (r.armedFor != 0 && !ArmedOnceFor(timer, r.armedFor)) ++r.wronglyArmed;
            if (n == r.stopAfter) StopPeriodicTimer(timer);
            if (n == r.closeAfter) {
                ClosePeriodicTimer(timer);
                r.afterOwnClose = ovtest::RaisedCode([&] { StopPeriodicTimer(timer); });
            }
            if (n == r.restartAfterHost) RestartAfterTheHostsCommand(r, timer);
            break;
        }
        case 3: ++r.stopped; break;
        default: {
            ++r.errors;
            const XError* current = XNewContext().current;
            r.errorCurrent = current && current->GetCode() ? current->GetCode() : "";
            if (r.throwInError) +XError("ERROR_CALL_FAILED", 0);
            break;
        }
    }
    if (event == r.throwOn) +XError("CALLBACK_FAILED", 0);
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
    // Every command waits for the timer thread's acknowledgement without a
    // limit: a starved thread fails here with a message, not by ctest's time-out.
    ovtest::Deadline deadline{"the timer test's commands are acknowledged", std::chrono::seconds(180)};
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
        EXPECT_TRUE(ArmedOnceFor(t, period)) << period;
        ClosePeriodicTimer(t);
        EXPECT_EQ(rec.ticks.load(), 0) << period;
    }
}

TEST_F(Timers, ATimerOfPeriodZeroStillServesItsCommands) {
    // Re-armed for 0 ms, its timer is ready again at once: the commands must
    // not wait behind it for ever.
    _TIMER_HANDLE* t = Make(0);
    ASSERT_NE(t, nullptr);
    StartPeriodicTimer(t);
    ASSERT_TRUE(SpinUntil([&] { return rec.ticks.load() >= 3; }));
    StopPeriodicTimer(t);
    EXPECT_EQ(rec.stopped.load(), 1);
    const int atStop = rec.ticks.load();
    StartPeriodicTimer(t);
    ASSERT_TRUE(SpinUntil([&] { return rec.ticks.load() >= atStop + 3; }));
    ClosePeriodicTimer(t);  // while it ticks
    EXPECT_EQ(rec.errors.load(), 0);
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
    EXPECT_EQ(rec.afterOwnClose, "CORE_INVALID_VALUE");  // the handle is stale from the close on
}

TEST_F(Timers, AStartCallbackThatClosesItsTimerLeavesNoHandle) {
    // Closed before InitPeriodicTimer returns: the host gets null, not a
    // record its thread is releasing.
    rec.closeOnStart = true;
    EXPECT_EQ(Make(2), nullptr);
    EXPECT_EQ(rec.started.load(), 1);
    EXPECT_EQ(rec.afterOwnClose, "CORE_INVALID_VALUE");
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

TEST_F(Timers, EachTickIsArmedForThePeriodAndComesNoSooner) {
    // A loaded machine makes ticks late, never early: the times get lower
    // bounds only, and the upper side is the arming, read back from the
    // waitable timer (the start's, then each tick's re-arm).
    constexpr uint32_t kPeriod = 20;
    rec.armedFor = kPeriod;
    _TIMER_HANDLE* t = Make(kPeriod);
    const auto start = std::chrono::steady_clock::now();
    StartPeriodicTimer(t);
    EXPECT_TRUE(ArmedOnceFor(t, kPeriod));
    uint32_t untilDue = 0;
    ASSERT_TRUE(ovcore::platform::GetWaitableTimerArming(
        static_cast<ovcore::platform::WaitHandle>(t->handles[0]), nullptr, nullptr, &untilDue));
    EXPECT_LE(untilDue, kPeriod);
    ASSERT_TRUE(SpinUntil([&] { return rec.ticks.load() >= 5; }));
    StopPeriodicTimer(t);
    ClosePeriodicTimer(t);
    EXPECT_EQ(rec.wronglyArmed.load(), 0);
    EXPECT_GE(rec.fifthTick - start, std::chrono::milliseconds(5 * kPeriod));
    EXPECT_GE(rec.minInterval.load(), int(kPeriod));
}

TEST_F(Timers, AHostsCommandWinsOverTheCallbacksOwn) {
    // While a tick's callback runs, the host stops (or closes) the timer; the
    // callback then starts its own timer. The host's command is the one left.
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "stop");
        rec.ticks = 0;
        rec.stopped = 0;
        rec.inTick = false;
        rec.restartAfterHost = 1;
        _TIMER_HANDLE* t = Make(2);
        StartPeriodicTimer(t);
        ASSERT_TRUE(SpinUntil([&] { return rec.inTick.load(); }));
        {
            ovtest::Deadline deadline(close ? "ClosePeriodicTimer during a tick"
                                            : "StopPeriodicTimer during a tick");
            if (close) {
                ClosePeriodicTimer(t);
                continue;  // the record is gone; the thread has ended
            }
            StopPeriodicTimer(t);
        }
        EXPECT_FALSE(rec.hostNeverCame.load());
        EXPECT_EQ(t->state, 3);  // stopped, not armed again by the callback
        EXPECT_EQ(rec.stopped.load(), 1);
        ClosePeriodicTimer(t);
    }
}

TEST_F(Timers, AnErrorOutOfTheCallbackIsReportedByTheErrorCode) {
    // A tick's error, then an error that the code-4 call itself raises: the
    // timer goes on and the process too.
    for (const bool twice : {false, true}) {
        SCOPED_TRACE(twice ? "the error call raises too" : "one error");
        rec.ticks = 0;
        rec.errors = 0;
        rec.errorCurrent.clear();
        rec.throwOn = 2;
        rec.throwInError = twice;
        _TIMER_HANDLE* t = Make(2);
        StartPeriodicTimer(t);
        ASSERT_TRUE(SpinUntil([&] { return rec.ticks.load() >= 3; }));
        StopPeriodicTimer(t);  // after it, the error calls are the thread's past
        EXPECT_GE(rec.errors.load(), 3);
        EXPECT_EQ(rec.errorCurrent, "CALLBACK_FAILED");
        ClosePeriodicTimer(t);
    }
    rec.throwOn = 0;
}

// ---------------------------------------------------------------- stale handles

// Counts per timer, for the tests that watch several: each slot is found by
// its handle (calls before the slot knows its handle are not counted).
struct TimerCounts {
    std::atomic<_TIMER_HANDLE*> handle{nullptr};
    std::atomic<int> ticks{0}, stops{0};
};
TimerCounts gCounts[4];

void CountingCallback(int32_t event, _TIMER_HANDLE* timer) {
    for (TimerCounts& c : gCounts) {
        if (c.handle.load() != timer) continue;
        if (event == 2) ++c.ticks;
        if (event == 3) ++c.stops;
    }
}

// Every call that takes a timer's handle.
struct HandleUse {
    const char* name;
    void (*use)(_TIMER_HANDLE*);
};
constexpr HandleUse kHandleUses[] = {
    {"StartPeriodicTimer", &StartPeriodicTimer},
    {"StopPeriodicTimer", &StopPeriodicTimer},
    {"ClosePeriodicTimer", &ClosePeriodicTimer},
};

enum class Staleness { kClosedByHost, kClosedByItsCallback, kNeverATimer };

TEST_F(Timers, EveryUseOfAStaleHandleIsRefusedAndLeavesTheLiveTimersAlone) {
    // A stale handle, then four new timers (where the allocator may well put
    // one at the old record's address): two ticking, two stopped. The stale
    // use is refused, and none of them hears of it.
    _TIMER_HANDLE neverATimer;
    std::vector<_TIMER_HANDLE*> closed;  // every record closed so far: none is handed out again
    for (const Staleness staleness :
         {Staleness::kClosedByHost, Staleness::kClosedByItsCallback, Staleness::kNeverATimer}) {
        for (const HandleUse& use : kHandleUses) {
            SCOPED_TRACE(std::string(use.name) + ", staleness " + std::to_string(int(staleness)));
            _TIMER_HANDLE* stale = &neverATimer;
            if (staleness == Staleness::kClosedByHost) {
                stale = Make(1);
                ASSERT_NE(stale, nullptr);
                StartPeriodicTimer(stale);
                ClosePeriodicTimer(stale);
            } else if (staleness == Staleness::kClosedByItsCallback) {
                rec.ticks = 0;
                rec.closeAfter = 1;
                stale = Make(1);
                ASSERT_NE(stale, nullptr);
                StartPeriodicTimer(stale);
                ASSERT_TRUE(SpinUntil([] { return PeriodicTimerRecordsForTesting() == 0; }));
                rec.closeAfter = 0;
            }
            if (stale != &neverATimer) closed.push_back(stale);

            _TIMER_HANDLE* fresh[4] = {};
            for (int i = 0; i < 4; ++i) {
                gCounts[i].ticks = 0;
                gCounts[i].stops = 0;
                fresh[i] = InitPeriodicTimer(reinterpret_cast<void*>(&CountingCallback), 0, 1);
                ASSERT_NE(fresh[i], nullptr);
                gCounts[i].handle = fresh[i];
                for (_TIMER_HANDLE* old : closed)
                    EXPECT_NE(fresh[i], old) << "a closed record handed out again";
                StartPeriodicTimer(fresh[i]);
                if (i >= 2) StopPeriodicTimer(fresh[i]);
            }
            ASSERT_TRUE(
                SpinUntil([&] { return gCounts[0].ticks.load() >= 1 && gCounts[1].ticks.load() >= 1; }));
            const int stopsBefore[2] = {gCounts[2].stops.load(), gCounts[3].stops.load()};

            EXPECT_EQ(ovtest::RaisedCode([&] { use.use(stale); }), "CORE_INVALID_VALUE");
            EXPECT_EQ(ovtest::RaisedCode([&] { use.use(stale); }), "CORE_INVALID_VALUE");  // and again

            EXPECT_EQ(PeriodicTimerRecordsForTesting(), 4);
            for (int i : {0, 1}) {  // still ticking
                const int ticks = gCounts[i].ticks.load();
                EXPECT_TRUE(SpinUntil([&] { return gCounts[i].ticks.load() >= ticks + 2; })) << i;
            }
            for (int i : {2, 3}) {  // still stopped: not armed, no stop call
                EXPECT_EQ(fresh[i]->state, 3) << i;
                EXPECT_EQ(gCounts[i].stops.load(), stopsBefore[i - 2]) << i;
            }
            for (int i = 0; i < 4; ++i) {
                StopPeriodicTimer(fresh[i]);  // each answers its own commands
                EXPECT_EQ(fresh[i]->state, 3) << i;
                ClosePeriodicTimer(fresh[i]);
                gCounts[i].handle = nullptr;
                closed.push_back(fresh[i]);
            }
            EXPECT_EQ(PeriodicTimerRecordsForTesting(), 0);
        }
    }
    EXPECT_EQ(ovtest::RaisedCode([] { StartPeriodicTimer(nullptr); }), "");  // null still does nothing
    EXPECT_EQ(ovtest::RaisedCode([] { ClosePeriodicTimer(nullptr); }), "");
}

TEST_F(Timers, ACommandRacingACloseEitherWorksOrIsRefused) {
    // Another thread commands the timer while the host closes it: each of its
    // commands is applied or refused as stale, never served by a freed record.
    for (const HandleUse& use : kHandleUses) {
        SCOPED_TRACE(use.name);
        _TIMER_HANDLE* t = Make(1);
        ASSERT_NE(t, nullptr);
        StartPeriodicTimer(t);
        std::atomic<bool> go{false};
        std::atomic<int> refused{0}, other{0};
        std::thread racer([&] {
            while (!go.load()) std::this_thread::yield();
            for (;;) {
                const std::string code = ovtest::RaisedCode([&] {
                    if (use.use == &ClosePeriodicTimer)
                        ClosePeriodicTimer(t);  // one of the two closes wins
                    else
                        use.use(t);
                });
                if (code == "CORE_INVALID_VALUE") {
                    ++refused;
                    break;
                }
                if (!code.empty()) ++other;
            }
        });
        go = true;
        std::string closing = ovtest::RaisedCode([&] { ClosePeriodicTimer(t); });
        racer.join();
        // The racing close may have won: then the host's close is the refused one.
        EXPECT_TRUE(closing.empty() || (use.use == &ClosePeriodicTimer && closing == "CORE_INVALID_VALUE"))
            << closing;
        EXPECT_EQ(refused.load(), 1);
        EXPECT_EQ(other.load(), 0);
        EXPECT_EQ(PeriodicTimerRecordsForTesting(), 0);
    }
}

}  // namespace OVTEST_FILE
}  // namespace
