// Every maker of a thread, run with the system refusing the thread: each
// raises or answers its failure, and leaves nothing behind (no registered
// thread, no record, no lock held, and the same maker works again).
#include <cerrno>
#include <functional>

#include <gtest/gtest.h>

#include "ovcore/platform/LastError.h"
#include "ovcore/platform/Waitable.h"
#include "ovcore/threads/PeriodicTimer.h"
#include "ovcore/threads/PreemptiveThread.h"
#include "ovcore/threads/internal/ThreadsTesting.h"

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

// One maker: makes and at once unmakes its thread; answers what it raised
// (the empty error when it raised nothing) and whether it made anything.
struct Maker {
    const char* what;
    std::function<bool(XError& raised)> makeAndUnmake;
    const char* className;  // of the "CORE_OS_ERROR" raised; null: answers failure instead
};

class CreateFailure : public ::testing::Test {
protected:
    void SetUp() override { threadtest::BringUpServer(); }
};

TEST_F(CreateFailure, EveryMakerOfAThreadRaisesOrAnswersFailureAndLeavesNothing) {
    const auto serverThread = [](OvCoreThreadType type) {
        return [type](XError& raised) {
            try {
                auto* t = new OvCoreThread("refused", AttrOf(type));
                t->Terminate();
                t->Resume();
                EXPECT_TRUE(threadtest::YieldUntil([t] { return !t->IsThreadAlive(); }));
                delete t;
                return true;
            } catch (const XError& e) {
                raised = e;
                return false;
            }
        };
    };
    const Maker makers[] = {
        {"OvCoreThread (cooperative)", serverThread(OvCoreThread_Cooperative), "OvCoreThread"},
        {"OvCoreThread (preemptive)", serverThread(OvCoreThread_Preemptive), "OvCoreThread"},
        {"PreemptiveThread",
         [](XError& raised) {
             try {
                 PreemptiveThread worker;
                 // A worker that was made answers its waits.
                 EXPECT_EQ(worker.AwaitThreadState(PT_state_idle, 0xFFFFFFFF), 0);
                 return true;
             } catch (const XError& e) {
                 raised = e;
                 return false;
             }
         },
         "PreemptiveThread"},
        {"InitPeriodicTimer",
         [](XError&) {
             _TIMER_HANDLE* timer = InitPeriodicTimer(reinterpret_cast<void*>(&CountTimerCall), 0, 10);
             if (!timer) return false;
             ClosePeriodicTimer(timer);
             return true;
         },
         nullptr},
    };
    const XLogFunc previousLog = xSetLogFunc(&NoteLocksAtRaise);
    for (const Maker& maker : makers) {
        SCOPED_TRACE(maker.what);
        const int32_t threads = GetCoreThreadServer()->GetThreadCount();
        const int32_t timers = PeriodicTimerRecordsForTesting();
        gTimerCalls = 0;
        gLocksAtRaise = -1;
        XError raised;
        {
            const RefusedThread refused;
            EXPECT_FALSE(maker.makeAndUnmake(raised)) << "made without a thread";
            EXPECT_EQ(w::ThreadCreatesSinceArmedForTesting(), 1);
        }
        if (maker.className) {
            ASSERT_STREQ(raised.GetCode(), "CORE_OS_ERROR");
            const int32_t top = raised.GetTopLevel();
            char text[64];
            EXPECT_TRUE(raised.GetParmAsString(text, sizeof text, top, "classname", nullptr));
            EXPECT_STREQ(text, maker.className);
            EXPECT_TRUE(raised.GetParmAsString(text, sizeof text, top, "doingWhat", nullptr));
            EXPECT_STREQ(text, "calling _beginthreadex");
            int32_t osError = 0;
            EXPECT_TRUE(raised.GetParm(&osError, top, "theOSError"));
            EXPECT_EQ(uint32_t(osError), w::ErrorFromErrno(EAGAIN));
            EXPECT_EQ(gLocksAtRaise, 0) << "raised with a library lock held";
        } else {
            EXPECT_EQ(raised.GetCode(), nullptr);
        }
        // Nothing left behind: no thread registered, no record, no lock
        // held, no callback made; and the same maker works again.
        EXPECT_EQ(GetCoreThreadServer()->GetThreadCount(), threads);
        EXPECT_EQ(PeriodicTimerRecordsForTesting(), timers);
        EXPECT_EQ(ovcore::detail::LibraryLocksHeld(), 0);
        EXPECT_EQ(static_cast<OvCoreThreadServerPosix*>(GetCoreThreadServer())->ServerSectionOwner(), 0u);
        EXPECT_EQ(gTimerCalls.load(), 0);
        XError again;
        EXPECT_TRUE(maker.makeAndUnmake(again)) << (again.GetCode() ? again.GetCode() : "");
        EXPECT_EQ(GetCoreThreadServer()->GetThreadCount(), threads);
        EXPECT_EQ(PeriodicTimerRecordsForTesting(), timers);
    }
    (void)xSetLogFunc(previousLog);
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
