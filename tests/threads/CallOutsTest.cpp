// The threads component's call-outs, walked row by row as docs/callouts.md
// lists them: for each, a host routine that re-enters, uses a second object
// of the same kind, deletes the caller's object, and raises; each ends in
// the row's answer. Every routine also checks that no library lock is held.
#include <atomic>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/threads/PeriodicTimer.h"
#include "ovcore/threads/PreemptiveThread.h"
#include "ovcore/threads/internal/ThreadsTesting.h"

#include "CallOuts.h"
#include "ThreadsTestSupport.h"

namespace {
namespace OVTEST_FILE {

// What the routines saw; static, as a routine may delete the object it runs for.
struct Seen {
    std::atomic<int> calls{0};
    std::atomic<bool> done{false};
    std::atomic<int> stops{0};
};
Seen gSeen;

using ovtest::callouts::Act;
using ovtest::callouts::ActName;

// Counts the call as well.
void NoteCall() {
    ++gSeen.calls;
    ovtest::callouts::NoteCall();
}

class CallOuts : public ::testing::Test {
protected:
    void SetUp() override {
        threadtest::BringUpServer();
        gSeen.calls = 0;
        ovtest::callouts::gLocksHeld = 0;
        gSeen.done = false;
        gSeen.stops = 0;
    }
    OvCoreThreadServerBase* S() { return GetCoreThreadServer(); }
};

// ---------------------------------------------------------------- server-thread hooks

enum class Hook { kThreadStart, kDoIt, kStartParking, kThreadStop };
const char* HookName(Hook h) {
    switch (h) {
        case Hook::kThreadStart: return "ThreadStart";
        case Hook::kDoIt: return "DoIt";
        case Hook::kStartParking: return "StartParking";
        case Hook::kThreadStop: return "ThreadStop";
    }
    return "?";
}

// One hook does the act; DoIt ends the thread after its first step unless it is the hook.
struct Acting : OvCoreThread {
    Acting(Hook h, Act a) : OvCoreThread("A"), hook(h), act(a) {}
    // Answers false when it deleted the object: the caller touches it no more.
    bool Run(Hook h) {
        if (h != hook) return true;
        NoteCall();
        const Act what = act;  // read before a delete
        gSeen.done = true;
        switch (what) {
            case Act::kReenter:
                // The thread's own operations: the step's end, a yield, an error raised into itself.
                Terminate();
                OvCoreThread::YieldToOthers();
                (void)RaiseException(XError("SELF", 0));  // thrown at once on the thread itself
                break;
            case Act::kOther: {
                // Another server thread made, run and deleted from here.
                struct Other : OvCoreThread {
                    Other() : OvCoreThread("O") {}
                };
                auto* other = new Other;
                other->Resume();
                while (other->IsThreadAlive()) OvCoreThread::YieldToOthers();
                delete other;
                break;
            }
            case Act::kDeleteOwn: delete this; return false;
            case Act::kRaise: +XError("HOOK_FAILED", 0);
        }
        return true;
    }
    void ThreadStart() override { (void)Run(Hook::kThreadStart); }
    void DoIt() override {
        if (hook == Hook::kStartParking && !parked) return;  // parks first
        if (hook != Hook::kDoIt || act != Act::kReenter) Terminate();
        (void)Run(Hook::kDoIt);
    }
    bool HasNothingToDo() override { return hook == Hook::kStartParking && !parked; }
    void StartParking() override {
        parked = true;
        (void)Run(Hook::kStartParking);
    }
    void ThreadStop() override {
        ++gSeen.stops;
        (void)Run(Hook::kThreadStop);
    }
    const Hook hook;
    const Act act;
    bool parked = false;
};

TEST_F(CallOuts, ServerThreadHooksTakeEveryKindOfHostRoutine) {
    for (const Hook hook : {Hook::kThreadStart, Hook::kDoIt, Hook::kStartParking, Hook::kThreadStop}) {
        for (const Act act : {Act::kReenter, Act::kOther, Act::kDeleteOwn, Act::kRaise}) {
            SCOPED_TRACE(ovtest::Cat({HookName(hook), " ", ActName(act)}));
            gSeen.done = false;
            gSeen.stops = 0;
            auto* t = new Acting(hook, act);
            const OSThreadID_t id = t->GetID();
            t->Resume();
            ASSERT_TRUE(threadtest::YieldUntil([] { return gSeen.done.load(); }));
            if (act == Act::kDeleteOwn) {
                // Works: the procedure touches the object no more and the thread ends.
                ASSERT_TRUE(threadtest::YieldUntil([&] { return S()->GetThreadCount() == 1; }));
                EXPECT_EQ(S()->FindThread(id), nullptr);
                continue;
            }
            // Works, and an error is dropped as the hook's rules say: the thread ends as
            // usual (one that parked is woken).
            ASSERT_TRUE(threadtest::YieldUntil([&] {
                if (t->IsSuspended() && t->IsParking()) t->Resume();
                return !t->IsThreadAlive();
            }));
            EXPECT_EQ(gSeen.stops.load(), 1);
            delete t;
        }
    }
    EXPECT_EQ(ovtest::callouts::gLocksHeld.load(), 0);
    EXPECT_EQ(S()->GetThreadCount(), 1);
}

// ---------------------------------------------------------------- periodic timers

struct TimerCase {
    Act act;
    std::atomic<_TIMER_HANDLE*> own{nullptr};
    _TIMER_HANDLE* other = nullptr;
    std::atomic<int> ticks{0}, stopped{0}, errors{0};
    std::atomic<bool> acted{false};
    std::string afterClose;  // a command after its own close, in the same call
};
TimerCase* gTimer = nullptr;

void TimerProc(int32_t event, _TIMER_HANDLE* timer) {
    TimerCase& c = *gTimer;
    if (timer != c.own) return;  // the other timer's calls
    NoteCall();
    if (event == 3) ++c.stopped;
    if (event == 4) ++c.errors;
    if (event != 2) return;
    if (++c.ticks != 1) return;
    c.acted = true;
    switch (c.act) {
        case Act::kReenter: StopPeriodicTimer(timer); break;  // deferred until the callback returns
        case Act::kOther:
            StartPeriodicTimer(c.other);  // works: served by the other timer's thread
            StopPeriodicTimer(c.other);
            break;
        case Act::kDeleteOwn:  // deferred: its thread ends it after; the handle is stale at once
            ClosePeriodicTimer(timer);
            c.afterClose = ovtest::RaisedCode([&] { StartPeriodicTimer(timer); });
            break;
        case Act::kRaise: +XError("TICK_FAILED", 0);  // reported by a code-4 call
    }
}

TEST_F(CallOuts, ATimersCallbackTakesEveryKindOfHostRoutine) {
    for (const Act act : {Act::kReenter, Act::kOther, Act::kDeleteOwn, Act::kRaise}) {
        SCOPED_TRACE(ActName(act));
        const int32_t recordsBefore = PeriodicTimerRecordsForTesting();
        TimerCase c;
        c.act = act;
        gTimer = &c;
        c.other = InitPeriodicTimer(reinterpret_cast<void*>(&TimerProc), 0, 1);
        c.own = InitPeriodicTimer(reinterpret_cast<void*>(&TimerProc), 0, 1);
        ASSERT_NE(c.own, nullptr);
        ASSERT_NE(c.other, nullptr);
        StartPeriodicTimer(c.own);
        ASSERT_TRUE(threadtest::SpinUntil([&] { return c.acted.load(); }));
        switch (act) {
            case Act::kReenter:
                EXPECT_TRUE(threadtest::SpinUntil([&] { return c.stopped.load() == 1; }));
                break;
            case Act::kOther: EXPECT_TRUE(threadtest::SpinUntil([&] { return c.ticks.load() >= 2; })); break;
            case Act::kDeleteOwn:
                EXPECT_TRUE(threadtest::SpinUntil(
                    [&] { return PeriodicTimerRecordsForTesting() == recordsBefore + 1; }));
                EXPECT_EQ(c.afterClose, "CORE_INVALID_VALUE");
                c.own = nullptr;
                break;
            case Act::kRaise:
                EXPECT_TRUE(threadtest::SpinUntil([&] { return c.errors.load() >= 1; }));
                EXPECT_TRUE(threadtest::SpinUntil([&] { return c.ticks.load() >= 2; }));  // ticks go on
                break;
        }
        {
            ovtest::Deadline deadline("closing the timers");
            ClosePeriodicTimer(c.own);
            ClosePeriodicTimer(c.other);
        }
        EXPECT_EQ(PeriodicTimerRecordsForTesting(), recordsBefore);
        gTimer = nullptr;
    }
    EXPECT_EQ(ovtest::callouts::gLocksHeld.load(), 0);
}

// ---------------------------------------------------------------- preemptive hooks

std::atomic<bool> gStarted{false};

// Its running hook does the act once, then the worker waits for Stop.
struct ActingWorker : PreemptiveThread {
    explicit ActingWorker(Act a) : act(a) {}
    ~ActingWorker() noexcept(false) override {
        if (act == Act::kDeleteOwn) return;  // deleted by its own worker: nothing runs any more
        Stop();
        const ovtest::Deadline deadline("the acting worker ends");
        while (GetThreadState() != PT_state_ended) std::this_thread::yield();
    }
    void ThreadRunning() override {
        NoteCall();
        if (acted.exchange(true)) return ThreadSleep(1);
        // Not before the owner's Start has returned: it still uses the object.
        EXPECT_TRUE(threadtest::SpinUntil([] { return gStarted.load(); }));
        const Act what = act;
        gSeen.done = true;
        switch (what) {
            case Act::kReenter: Pause(); break;  // works: the worker goes idle
            case Act::kOther: {
                struct Other : PreemptiveThread {
                    ~Other() noexcept(false) override {
                        Stop();
                        while (GetThreadState() != PT_state_ended) std::this_thread::yield();
                    }
                } other;
                other.Start();
                EXPECT_EQ(other.AwaitThreadState(PT_state_running, 60000), 0);
                break;
            }
            case Act::kDeleteOwn: delete this; return;      // refused (fatal); let go on, the worker leaves
            case Act::kRaise: +XError("WORKER_FAILED", 0);  // ends the loop
        }
    }
    const Act act;
    std::atomic<bool> acted{false};
};

// Counts fatal reports of threads other than the main one and lets them go on.
std::atomic<int> gWorkerFatal{0};
unsigned char CountWorkerFatal(char*, char*, int32_t) {
    ++gWorkerFatal;
    FtlClearFatalError();
    return false;
}
struct WorkerFatalCounted {
    WorkerFatalCounted() { Install(&CountWorkerFatal, previous); }
    ~WorkerFatalCounted() {
        FtlProc none = nullptr;
        Install(previous, none);
    }
    // Non-main routines are installed from a thread other than the main one.
    static void Install(FtlProc routine, FtlProc& was) {
        std::thread([&] { was = UIThreadSafeInstalls::InstallNonMainFtl(routine); }).join();
    }
    FtlProc previous = nullptr;
};

TEST_F(CallOuts, PreemptiveHooksTakeEveryKindOfHostRoutine) {
    const WorkerFatalCounted counted;
    for (const Act act : ovtest::callouts::kActs) {
        SCOPED_TRACE(ActName(act));
        gSeen.done = false;
        gWorkerFatal = 0;
        gStarted = false;
        auto* t = new ActingWorker(act);
        t->Start();
        gStarted = true;
        ASSERT_TRUE(threadtest::SpinUntil([] { return gSeen.done.load(); }));
        switch (act) {
            case Act::kReenter: EXPECT_EQ(t->AwaitThreadState(PT_state_idle, 60000), 0); break;
            case Act::kOther: EXPECT_EQ(t->AwaitThreadState(PT_state_running, 60000), 0); break;
            case Act::kDeleteOwn:
                // Refused with the fatal report; let go on, the worker leaves.
                EXPECT_TRUE(threadtest::SpinUntil([] { return gWorkerFatal.load() == 1; }));
                t = nullptr;
                break;
            case Act::kRaise: EXPECT_EQ(t->AwaitThreadState(PT_state_ended, 60000), 0); break;
        }
        delete t;
    }
    EXPECT_EQ(ovtest::callouts::gLocksHeld.load(), 0);
}

}  // namespace OVTEST_FILE
}  // namespace
