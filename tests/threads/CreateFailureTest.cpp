// Every maker of a thread, run with the system refusing the thread or the
// new thread running out of memory as it starts: each raises or answers its
// failure, and leaves nothing behind (no registered thread, no record, no
// lock held, and the same maker works again).
#include <cerrno>
#include <functional>

#include <gtest/gtest.h>

#include "ovcore/platform/LastError.h"
#include "ovcore/platform/Waitable.h"
#include "ovcore/threads/PeriodicTimer.h"
#include "ovcore/threads/PreemptiveThread.h"
#include "ovcore/threads/internal/ThreadsTesting.h"

#include "NewFault.h"
#include "ThreadsTestSupport.h"

namespace {
namespace OVTEST_FILE {

namespace w = ovcore::platform;

// The library locks the raising thread held when the raise called the log.
int gLocksAtRaise = -1;
int NoteLocksAtRaise(const char*) {
    gLocksAtRaise = ovcore::detail::LibraryLocksHeld();
    return 0;
}

// Fails the next thread create with EAGAIN for its lifetime.
class RefusedThread {
public:
    RefusedThread() { w::FailThreadCreateForTesting(1, EAGAIN); }
    ~RefusedThread() { w::FailThreadCreateForTesting(0, 0); }
    RefusedThread(const RefusedThread&) = delete;
    RefusedThread& operator=(const RefusedThread&) = delete;
};

std::atomic<int> gTimerCalls{0};
void CountTimerCall(int32_t, _TIMER_HANDLE*) { ++gTimerCalls; }

OvCoreThreadAttr* AttrOf(OvCoreThreadType type) {
    static OvCoreThreadAttr attr;
    attr = *OvCoreThread::GetDefaultThreadAttr();
    attr.threadType = type;
    return &attr;
}

// One maker: make makes its thread and answers how to unmake it (an empty
// function when it raised, `raised` then set, or answered failure).
struct Maker {
    const char* what;
    std::function<std::function<void()>(XError& raised)> make;
    const char* className;  // of the "CORE_OS_ERROR" raised; null: answers failure instead
};

// Answers what make raised as an XError (the empty error when nothing).
template <class Make>
std::function<void()> Raising(XError& raised, Make make) {
    try {
        return make();
    } catch (const XError& e) {
        raised = e;
        return {};
    }
}

std::function<void()> MakeServerThread(OvCoreThreadType type, XError& raised) {
    return Raising(raised, [type] {
        auto* t = new OvCoreThread("refused", AttrOf(type));
        return std::function<void()>([t] {
            t->Terminate();
            t->Resume();
            EXPECT_TRUE(threadtest::YieldUntil([t] { return !t->IsThreadAlive(); }));
            delete t;
        });
    });
}

const Maker kMakers[] = {
    {"OvCoreThread (cooperative)",
     [](XError& raised) { return MakeServerThread(OvCoreThread_Cooperative, raised); }, "OvCoreThread"},
    {"OvCoreThread (preemptive)",
     [](XError& raised) { return MakeServerThread(OvCoreThread_Preemptive, raised); }, "OvCoreThread"},
    {"PreemptiveThread",
     [](XError& raised) {
         return Raising(raised, [] {
             auto* worker = new PreemptiveThread;
             return std::function<void()>([worker] {
                 // A worker that was made answers its waits.
                 EXPECT_EQ(worker->AwaitThreadState(PT_state_idle, 0xFFFFFFFF), 0);
                 delete worker;
             });
         });
     },
     "PreemptiveThread"},
    {"InitPeriodicTimer",
     [](XError&) {
         _TIMER_HANDLE* timer = InitPeriodicTimer(reinterpret_cast<void*>(&CountTimerCall), 0, 10);
         return timer ? std::function<void()>([timer] { ClosePeriodicTimer(timer); })
                      : std::function<void()>();
     },
     nullptr},
};

// Makes and at once unmakes; false when the maker raised or answered failure.
bool MakeAndUnmake(const Maker& maker, XError& raised) {
    const std::function<void()> unmake = maker.make(raised);
    if (!unmake) return false;
    unmake();
    return true;
}

// The failure answered: the error raised (with the system's code) or the
// null, and nothing left behind: no thread registered, no record, no lock
// held, no callback made.
void ExpectRefusedAndNothingLeft(const Maker& maker, const XError& raised, uint32_t osError, int32_t threads,
                                 int32_t timers) {
    if (maker.className) {
        ASSERT_STREQ(raised.GetCode(), "CORE_OS_ERROR");
        const int32_t top = raised.GetTopLevel();
        char text[64];
        EXPECT_TRUE(raised.GetParmAsString(text, sizeof text, top, "classname", nullptr));
        EXPECT_STREQ(text, maker.className);
        EXPECT_TRUE(raised.GetParmAsString(text, sizeof text, top, "doingWhat", nullptr));
        EXPECT_STREQ(text, "calling _beginthreadex");
        int32_t theOSError = 0;
        EXPECT_TRUE(raised.GetParm(&theOSError, top, "theOSError"));
        EXPECT_EQ(uint32_t(theOSError), osError);
        EXPECT_EQ(gLocksAtRaise, 0) << "raised with a library lock held";
    } else {
        EXPECT_EQ(raised.GetCode(), nullptr);
    }
    EXPECT_EQ(GetCoreThreadServer()->GetThreadCount(), threads);
    EXPECT_EQ(PeriodicTimerRecordsForTesting(), timers);
    EXPECT_EQ(ovcore::detail::LibraryLocksHeld(), 0);
    EXPECT_EQ(static_cast<OvCoreThreadServerPosix*>(GetCoreThreadServer())->ServerSectionOwner(), 0u);
    EXPECT_EQ(gTimerCalls.load(), 0);
}

class CreateFailure : public ::testing::Test {
protected:
    void SetUp() override {
        threadtest::BringUpServer();
        previousLog_ = xSetLogFunc(&NoteLocksAtRaise);
    }
    void TearDown() override {
        (void)xSetLogFunc(previousLog_);
        w::SetThreadStartHookForTesting(nullptr);
    }

private:
    XLogFunc previousLog_ = nullptr;
};

TEST_F(CreateFailure, EveryMakerOfAThreadRaisesOrAnswersFailureAndLeavesNothing) {
    for (const Maker& maker : kMakers) {
        SCOPED_TRACE(maker.what);
        const int32_t threads = GetCoreThreadServer()->GetThreadCount();
        const int32_t timers = PeriodicTimerRecordsForTesting();
        gTimerCalls = 0;
        gLocksAtRaise = -1;
        XError raised;
        {
            const RefusedThread refused;
            EXPECT_FALSE(MakeAndUnmake(maker, raised)) << "made without a thread";
            EXPECT_EQ(w::ThreadCreatesSinceArmedForTesting(), 1);
        }
        ExpectRefusedAndNothingLeft(maker, raised, w::ErrorFromErrno(EAGAIN), threads, timers);
        // And the same maker works again.
        XError again;
        EXPECT_TRUE(MakeAndUnmake(maker, again)) << (again.GetCode() ? again.GetCode() : "");
        EXPECT_EQ(GetCoreThreadServer()->GetThreadCount(), threads);
        EXPECT_EQ(PeriodicTimerRecordsForTesting(), timers);
    }
}

// Each allocation the new thread makes as it starts (its record of the
// waitable layer, its context), failing in turn: the maker answers it as a
// thread the system refused for want of memory, and leaves nothing.
TEST_F(CreateFailure, AnAllocationFailingOnTheNewThreadAsItStartsIsARefusedThread) {
    w::SetThreadStartHookForTesting(&ovtest::ArmStartedThread);
    for (const Maker& maker : kMakers) {
        SCOPED_TRACE(maker.what);
        const int32_t threads = GetCoreThreadServer()->GetThreadCount();
        const int32_t timers = PeriodicTimerRecordsForTesting();
        int failures = 0;
        for (int64_t n = 1;; ++n) {
            SCOPED_TRACE(n);
            gTimerCalls = 0;
            gLocksAtRaise = -1;
            XError raised;
            std::function<void()> unmake;
            bool fired = false;
            {
                // Only the start: the maker has returned once the new thread has started.
                const ovtest::ScopedNewFaultOnStartedThreads fault(n);
                unmake = maker.make(raised);
                fired = fault.Fired();
            }
            if (!fired) {
                ASSERT_TRUE(unmake) << (raised.GetCode() ? raised.GetCode() : "null");
                unmake();
                break;
            }
            ++failures;
            ASSERT_FALSE(unmake) << "made although its thread could not start";
            ExpectRefusedAndNothingLeft(maker, raised, w::kErrorNotEnoughMemory, threads, timers);
            ASSERT_LT(n, 1000);
        }
        EXPECT_GT(failures, 0) << "no allocation to fail";
        EXPECT_EQ(GetCoreThreadServer()->GetThreadCount(), threads);
        EXPECT_EQ(PeriodicTimerRecordsForTesting(), timers);
    }
}

// The seam fails only the chosen create, once; disarmed it fails none.
TEST_F(CreateFailure, TheSeamFailsTheChosenCreateOnly) {
    const auto make = [] {
        const w::WaitHandle h = w::CreateThreadObject(
            0, [](void*) -> uint32_t { return 7; }, nullptr, nullptr);
        if (!h) return false;
        EXPECT_TRUE(w::JoinThreadObject(h));
        w::CloseHandle(h);
        return true;
    };
    w::FailThreadCreateForTesting(2, EAGAIN);
    EXPECT_TRUE(make());
    w::SetLastError(0);
    EXPECT_FALSE(make());
    EXPECT_EQ(w::GetLastError(), w::ErrorFromErrno(EAGAIN));
    EXPECT_TRUE(make());
    EXPECT_EQ(w::ThreadCreatesSinceArmedForTesting(), 3);
    w::FailThreadCreateForTesting(0, 0);
    EXPECT_TRUE(make());
    EXPECT_EQ(w::ThreadCreatesSinceArmedForTesting(), 1);
}

}  // namespace OVTEST_FILE
}  // namespace
