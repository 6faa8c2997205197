// The server's operations that allocate inside its server section, and the
// makers of thread objects and resources, walked through every allocation
// failing in turn: each failure leaves the section free (other threads go on
// yielding, a deletion returns) and the change undone, and nothing is made
// in part.
#include <functional>
#include <memory>
#include <new>
#include <thread>

#include <gtest/gtest.h>

#include "ovcore/lists/OvQueue.h"
#include "ovcore/sync/OvSema.h"
#include "ovcore/threads/OvCoreThreadResource.h"
#include "ovcore/threads/PeriodicTimer.h"
#include "ovcore/threads/PreemptiveThread.h"
#include "ovcore/threads/internal/ThreadsTesting.h"

#include "NewFault.h"
#include "ThreadsTestSupport.h"

namespace {
namespace OVTEST_FILE {

// A resumed cooperative thread that yields until it is terminated, each
// yield passing through the server section; the errors deferred to it are
// raised by its yields and dropped.
struct Yielder : OvCoreThread {
    Yielder() : OvCoreThread("Yielder") {}
    void DoIt() override {
        while (!IsDone()) {
            try {
                OvCoreThread::YieldToOthers();
            } catch (const XError& e) {
                if (e.FindCode("KILL_THREAD_SIGNAL")) throw;  // an error deferred by the test is dropped
            }
            ++yields;
        }
    }
    std::atomic<int> yields{0};
};

struct Operation {
    const char* what;
    // Runs once; answers whether it completed (false: it raised bad_alloc,
    // or "CORE_OS_ERROR" for a resource).
    std::function<bool(Yielder&)> run;
};

class AllocFailure : public ::testing::Test {
protected:
    void SetUp() override { threadtest::BringUpServer(); }
};

TEST_F(AllocFailure, AFailedAllocationInsideTheServerSectionLeavesItFree) {
    OvCoreThreadServerBase* const server = GetCoreThreadServer();
    const Operation operations[] = {
        {"YieldToAllThreads",
         [server](Yielder&) {
             (void)server->YieldToAllThreads();
             return true;
         }},
        {"AddThreadResource",
         [server](Yielder& y) {
             std::unique_ptr<OvCoreThreadEvent> event(server->CreateSimpleEvent());
             y.AddThreadResource(event.get());  // the thread owns it once added
             (void)event.release();
             return true;
         }},
        {"DeferException",
         [server](Yielder& y) {
             server->DeferException(&y, XError("DEFERRED_FOR_THE_TEST"));
             return true;
         }},
        {"RaiseException (into another thread)",
         [](Yielder& y) {
             (void)y.RaiseException(XError("RAISED_FOR_THE_TEST"));
             return true;
         }},
    };
    for (const Operation& op : operations) {
        SCOPED_TRACE(op.what);
        auto yielder = std::make_unique<Yielder>();
        yielder->Resume();
        ASSERT_TRUE(threadtest::YieldUntil([&] { return yielder->yields.load() > 0; }));
        bool done = false;
        int64_t failures = 0;
        for (int64_t n = 1; !done; ++n) {
            bool fired = false;
            try {
                const ovtest::ScopedNewFault fault(n);
                done = op.run(*yielder);
                fired = fault.Fired();
                // (A failure caught inside passes as done.)
                done = done && !fired;
            } catch (const std::bad_alloc&) {
                fired = true;
            } catch (const XError& e) {
                fired = true;  // a resource whose platform object cannot be made
                EXPECT_TRUE(e.FindCode("CORE_OS_ERROR")) << e.GetCode();
            }
            if (!fired) break;
            ++failures;
            SCOPED_TRACE(n);
            EXPECT_EQ(static_cast<OvCoreThreadServerPosix*>(server)->ServerSectionOwner(), 0u)
                << "the server section stays held";
            EXPECT_EQ(ovcore::detail::LibraryLocksHeld(), 0);
            // The other thread still gets through its yields.
            const int before = yielder->yields.load();
            ASSERT_TRUE(threadtest::YieldUntil([&] { return yielder->yields.load() > before; }));
        }
        EXPECT_GT(failures, 0) << "no allocation to fail";
        yielder->Terminate();
        {
            const ovtest::Deadline deadline(ovtest::Cat({"deleting a thread after a failed ", op.what}));
            ASSERT_TRUE(threadtest::YieldUntil([&] { return !yielder->IsThreadAlive(); }));
            yielder.reset();
        }
        EXPECT_EQ(server->GetThreadCount(), 1);
    }
}

// A maker of a thread object or a thread resource: makes one and answers
// how to use and unmake it (an empty function: it answered failure).
struct WholeMaker {
    const char* what;
    std::function<std::function<void()>()> make;
};

std::atomic<int> gTicks{0};
void CountTick(int32_t, _TIMER_HANDLE*) { ++gTicks; }

// A resource is used once: a lock excludes another thread, an event wakes
// its listener.
void ExpectExcludes(OvCoreThreadCriticalSection& section) {
    section.Lock(nullptr, 0);
    std::atomic<bool> entered{false};
    std::thread other([&] {
        section.Lock(nullptr, 0);
        entered = true;
        section.Unlock(nullptr, 0);
    });
    ASSERT_TRUE(threadtest::SpinUntil([&] { return section.Waiting() == 1; }));
    EXPECT_FALSE(entered.load());
    section.Unlock(nullptr, 0);
    other.join();
    EXPECT_TRUE(entered.load());
}

TEST_F(AllocFailure, EveryThreadObjectAndResourceIsMadeWholeOrNotAtAll) {
    OvCoreThreadServerBase* const server = GetCoreThreadServer();
    const WholeMaker makers[] = {
        {"OvCoreThread",
         [] {
             auto* t = new OvCoreThread("whole");
             return std::function<void()>([t] {
                 // Deleted while it waits to be resumed: its request to leave ends it.
                 const ovtest::Deadline deadline("deleting a thread that was never resumed");
                 delete t;
             });
         }},
        {"OvCoreThreadMutex",
         [] {
             auto* m = new OvCoreThreadMutex;
             return std::function<void()>([m] {
                 EXPECT_TRUE(m->TryLock());
                 m->Unlock(nullptr, 0);
                 delete m;
             });
         }},
        {"OvCoreThreadCriticalSection",
         [] {
             auto* c = new OvCoreThreadCriticalSection;
             return std::function<void()>([c] {
                 ExpectExcludes(*c);
                 delete c;
             });
         }},
        {"OvCoreThreadEvent",
         [] {
             auto* e = new OvCoreThreadEvent;
             return std::function<void()>([e] {
                 // Not signalled: a listener waits for it.
                 e->SignalSubscriber();
                 EXPECT_EQ(e->Waiting(), 0u);
                 e->BroadcastSubscribers();
                 delete e;
             });
         }},
        {"CreateSimpleMutex",
         [server] {
             auto* m = server->CreateSimpleMutex();
             return std::function<void()>([m] {
                 EXPECT_TRUE(m->TryLock());
                 m->Unlock(nullptr, 0);
                 delete m;
             });
         }},
        {"CreateSimpleEvent",
         [server] {
             auto* e = server->CreateSimpleEvent();
             return std::function<void()>([e] { delete e; });
         }},
        {"CreateSimpleCriticalSection",
         [server] {
             auto* c = server->CreateSimpleCriticalSection();
             return std::function<void()>([c] {
                 ExpectExcludes(*c);
                 delete c;
             });
         }},
        {"PreemptiveThread",
         [] {
             auto* p = new PreemptiveThread;
             return std::function<void()>([p] {
                 EXPECT_EQ(p->AwaitThreadState(PT_state_idle, 0xFFFFFFFF), 0);
                 delete p;
             });
         }},
        {"OvSema",
         [] {
             auto* sema = new OvSema(1);
             return std::function<void()>([sema] {
                 sema->Unlock(__FILE__, __LINE__);
                 EXPECT_EQ(sema->Lock(0, __FILE__, __LINE__), 0);
                 EXPECT_EQ(sema->Count(), 0u);
                 delete sema;
             });
         }},
        // A queue on a semaphore that was not made would store an item
        // while its Enqueue raised.
        {"DynamicQueue",
         [] {
             auto* queue = new DynamicQueue;
             return std::function<void()>([queue] {
                 auto* item = new QueueItem;
                 queue->Enqueue(item);
                 EXPECT_EQ(queue->Dequeue(), item);
                 EXPECT_EQ(queue->Dequeue(), nullptr);
                 delete item;
                 delete queue;
             });
         }},
        {"InitPeriodicTimer",
         [] {
             _TIMER_HANDLE* t = InitPeriodicTimer(reinterpret_cast<void*>(&CountTick), 0, 10);
             return t ? std::function<void()>([t] { ClosePeriodicTimer(t); }) : std::function<void()>();
         }},
    };
    for (const WholeMaker& maker : makers) {
        SCOPED_TRACE(maker.what);
        const int32_t threads = server->GetThreadCount();
        const int32_t timers = PeriodicTimerRecordsForTesting();
        int64_t failures = 0;
        for (int64_t n = 1;; ++n) {
            SCOPED_TRACE(n);
            std::function<void()> use;
            bool fired = false;
            try {
                const ovtest::ScopedNewFault fault(n);
                use = maker.make();
                fired = fault.Fired();
            } catch (const std::bad_alloc&) {
                fired = true;
            } catch (const XError& e) {
                fired = true;
                // (A preemptive thread's state mutex raises the mutex's own error.)
                EXPECT_TRUE(e.FindCode("CORE_OS_ERROR") || e.FindCode("MEM_OUT_OF_MEMORY") ||
                            e.FindCode("OvMutex constructor cannot create mutex"))
                    << e.GetCode();
            }
            if (!fired) {
                ASSERT_TRUE(use);
                use();
                break;
            }
            ++failures;
            // Raised or answered null: nothing half made is handed out.
            EXPECT_FALSE(use) << "made although a part of it could not be";
            if (use) use();
            EXPECT_EQ(server->GetThreadCount(), threads);
            EXPECT_EQ(PeriodicTimerRecordsForTesting(), timers);
            EXPECT_EQ(ovcore::detail::LibraryLocksHeld(), 0);
            ASSERT_LT(n, 1000);
        }
        EXPECT_GT(failures, 0) << "no allocation to fail";
    }
}

// It promises to raise nothing: a record that cannot be made answers null,
// whichever allocation fails.
TEST_F(AllocFailure, InitPeriodicTimerAnswersNullInsteadOfRaising) {
    for (int64_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        _TIMER_HANDLE* t = nullptr;
        bool fired = false;
        {
            const ovtest::ScopedNewFault fault(n);
            EXPECT_NO_THROW(t = InitPeriodicTimer(reinterpret_cast<void*>(&CountTick), 0, 10));
            fired = fault.Fired();
        }
        if (t) ClosePeriodicTimer(t);
        if (!fired) break;
        ASSERT_LT(n, 1000);
    }
}

}  // namespace OVTEST_FILE
}  // namespace
