// A cooperative thread that waits for one of the library's own threads (a
// preemptive worker, a timer thread) while that thread waits for a lock
// another cooperative thread holds across a blocking call: the wait gives
// the exclusive section up, so that the holder gets its turn and lets go.
#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "ovcore/platform/Waitable.h"
#include "ovcore/sync/OvCoreThreadServer.h"
#include "ovcore/sync/OvDoNothing.h"
#include "ovcore/sync/OvMutex.h"
#include "ovcore/threads/PeriodicTimer.h"
#include "ovcore/threads/PreemptiveThread.h"

#include "ThreadsTestSupport.h"

namespace {
namespace OVTEST_FILE {

constexpr uint32_t kWait = 60000;  // a state that must come gets a minute

// Shared by the threads of the test (no part of a dying object).
OvMutex* gMutex = nullptr;
std::atomic<bool> gHeld{false}, gRelease{false}, gNeed{false}, gLetGo{false};
std::atomic<bool> gReleaseOnceWaited{false};  // the holder lets go when it sees a waiter

bool SomeoneWaitsForTheMutex() {
    return ovcore::platform::BlockedWaitCount(
               static_cast<ovcore::platform::WaitHandle>(gMutex->GetPlatformObject())) > 0;
}

const OvCoreThreadAttr* CooperativeAttr() {
    static OvCoreThreadAttr attr;
    attr = *OvCoreThread::GetDefaultThreadAttr();
    attr.threadType = OvCoreThread_Cooperative;
    return &attr;
}

// A cooperative thread that holds the mutex across sleeps that give the
// exclusive section up, as one holds a lock across a disk write.
struct Holder : OvCoreThread {
    Holder() : OvCoreThread("holder", CooperativeAttr()) {}
    void DoIt() override {
        {
            const OvMutexTenure held(gMutex, kOvWaitForever, __FILE__, __LINE__);
            gHeld = true;
            while (!gRelease.load() && !(gReleaseOnceWaited.load() && SomeoneWaitsForTheMutex()))
                OvDoNothing(1);
        }
        gLetGo = true;
        Terminate();
    }
};

// Its running pass takes the mutex once asked to.
struct Sharer : PreemptiveThread {
    void ThreadRunning() override {
        if (gNeed.load()) {
            const OvMutexTenure taken(gMutex, kOvWaitForever, __FILE__, __LINE__);
        }
        ThreadSleep(1);
    }
};

// A tick takes the mutex once asked to.
void SharingTick(int32_t event, _TIMER_HANDLE*) {
    if (event == 2 && gNeed.load()) {
        const OvMutexTenure taken(gMutex, kOvWaitForever, __FILE__, __LINE__);
    }
}

// The start callback takes the mutex once asked to.
void SharingStart(int32_t event, _TIMER_HANDLE*) {
    if (event == 1 && gNeed.load()) {
        const OvMutexTenure taken(gMutex, kOvWaitForever, __FILE__, __LINE__);
    }
}

class HeldAcrossBlock : public ::testing::Test {
protected:
    void SetUp() override {
        threadtest::BringUpServer();
        gHeld = gRelease = gNeed = gLetGo = gReleaseOnceWaited = false;
        gMutex = mutex.get();
        holder = new Holder;
        holder->Resume();
        ASSERT_TRUE(threadtest::YieldUntil([] { return gHeld.load(); }));
    }
    void TearDown() override {
        gRelease = true;
        EXPECT_TRUE(threadtest::YieldUntil([] { return gLetGo.load(); }));
        delete holder;
        gMutex = nullptr;
    }
    // Once the library's thread waits for the mutex, the holder is told to
    // let go: it does at its next turn.
    void LetTheHolderGoOnceAsked() {
        gNeed = true;
        ASSERT_TRUE(threadtest::SpinUntil([&] {
            return ovcore::platform::BlockedWaitCount(
                       static_cast<ovcore::platform::WaitHandle>(mutex->GetPlatformObject())) > 0;
        }));
        gRelease = true;
    }
    // (Held by pointer: its destructor may raise, the fixture's may not.)
    std::unique_ptr<OvMutex> mutex = std::make_unique<OvMutex>();
    Holder* holder = nullptr;
};

TEST_F(HeldAcrossBlock, APreemptiveObjectsDestructorLetsTheHolderRun) {
    auto* sharer = new Sharer;
    sharer->Start();
    ASSERT_EQ(sharer->AwaitThreadState(PT_state_running, kWait), 0);
    LetTheHolderGoOnceAsked();
    const ovtest::Deadline deadline("deleting a preemptive object whose worker waits for the holder");
    delete sharer;
}

// Awaiting a state the worker reaches only once the holder lets go: the
// wait gives the exclusive section up, even without a time-out.
TEST_F(HeldAcrossBlock, AwaitingAWorkersStateLetsTheHolderRun) {
    auto* sharer = new Sharer;
    sharer->Start();
    ASSERT_EQ(sharer->AwaitThreadState(PT_state_running, kWait), 0);
    LetTheHolderGoOnceAsked();
    sharer->Pause();
    {
        const ovtest::Deadline deadline("awaiting a state the worker reaches once the holder lets go");
        EXPECT_EQ(sharer->AwaitThreadState(PT_state_idle, kOvWaitForever), 0);
    }
    // Ended before the object goes: the idle worker calls its hooks.
    sharer->Stop();
    EXPECT_EQ(sharer->AwaitThreadState(PT_state_ended, kWait), 0);
    delete sharer;
}

// Whatever a cooperative caller's wait answers, it holds the exclusive
// section again on return; inside a blocking call's bracket (the section
// given up already) it neither takes it nor gives it up twice.
TEST_F(HeldAcrossBlock, AnAwaitTakesTheSectionBackOnEveryAnswer) {
    OvCoreThreadServerBase* server = GetCoreThreadServer();
    OvCoreThread* const me = server->GetRunningThread();
    ASSERT_NE(me, nullptr);
    ASSERT_TRUE(me->IsCooperativeThread());
    const auto holdsSection = [&] { return server->GetCurrentCoopThread() == me; };
    auto* sharer = new Sharer;
    sharer->Start();
    ASSERT_EQ(sharer->AwaitThreadState(PT_state_running, kWait), 0);
    EXPECT_TRUE(holdsSection());
    gNeed = true;  // the worker's next pass waits for the holder
    ASSERT_TRUE(threadtest::SpinUntil(SomeoneWaitsForTheMutex));
    sharer->Pause();
    EXPECT_EQ(sharer->AwaitThreadState(PT_state_idle, 20), 1);  // the holder keeps the mutex
    EXPECT_TRUE(holdsSection());
    EXPECT_EQ(sharer->AwaitThreadState(PT_state_idle, 20), -1);  // the timed-out wait is pending
    EXPECT_TRUE(holdsSection());
    {
        auto* unstarted = new Sharer;  // idle, never asked to run
        OvCoreThreadServer::AboutToBlock();
        EXPECT_FALSE(holdsSection());
        EXPECT_EQ(unstarted->AwaitThreadState(PT_state_running, 20), 1);
        EXPECT_FALSE(holdsSection());
        OvCoreThreadServer::DoneBlocking();
        EXPECT_TRUE(holdsSection());
        // Ended before the object goes (the timed-out wait is still pending).
        unstarted->Stop();
        EXPECT_TRUE(threadtest::YieldUntil([&] { return unstarted->GetThreadState() == PT_state_ended; }));
        delete unstarted;
    }
    gRelease = true;
    {
        const ovtest::Deadline deadline("a pending wait's state, reached once the holder lets go");
        ASSERT_TRUE(threadtest::YieldUntil([&] { return sharer->GetThreadState() == PT_state_idle; }));
    }
    sharer->Stop();
    EXPECT_EQ(sharer->AwaitThreadState(PT_state_ended, kWait), 0);
    EXPECT_TRUE(holdsSection());
    delete sharer;
}

// A timer command waits for the timer thread, whose callback waits for the
// holder: the command gives the exclusive section up meanwhile.
TEST_F(HeldAcrossBlock, ATimerCommandLetsTheHolderRun) {
    _TIMER_HANDLE* timer = InitPeriodicTimer(reinterpret_cast<void*>(&SharingTick), 0, 1);
    ASSERT_NE(timer, nullptr);
    StartPeriodicTimer(timer);
    LetTheHolderGoOnceAsked();
    const ovtest::Deadline deadline("closing a timer whose callback waits for the holder");
    ClosePeriodicTimer(timer);
}

// The making of a timer waits for its start callback, which waits for the
// holder: the wait gives the exclusive section up too.
TEST_F(HeldAcrossBlock, AStartCallbackLetsTheHolderRun) {
    gNeed = true;
    gReleaseOnceWaited = true;
    const ovtest::Deadline deadline("making a timer whose start callback waits for the holder");
    _TIMER_HANDLE* timer = InitPeriodicTimer(reinterpret_cast<void*>(&SharingStart), 0, 1);
    ASSERT_NE(timer, nullptr);
    ClosePeriodicTimer(timer);
}

}  // namespace OVTEST_FILE
}  // namespace
