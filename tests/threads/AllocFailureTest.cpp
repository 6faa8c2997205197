// The server's operations that allocate inside its server section, walked
// through every allocation failing in turn: each failure leaves the section
// free (other threads go on yielding, a deletion returns) and the change
// undone.
#include <functional>
#include <memory>
#include <new>

#include <gtest/gtest.h>

#include "ovcore/threads/OvCoreThreadResource.h"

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
    // Runs once; answers whether it completed (false: it raised bad_alloc).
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

}  // namespace OVTEST_FILE
}  // namespace
