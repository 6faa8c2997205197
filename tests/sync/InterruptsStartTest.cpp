// The interrupts section's start, run out of memory: the first call that
// cannot make the section's mutex raises and leaves no section, so the
// next call makes it, and it excludes other threads from then on.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "ovcore/platform/Waitable.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/sync/OvWait.h"
#include "ovcore/sync/internal/SyncTesting.h"

#include "NewFault.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

class InterruptsStart : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpBasics();
        ovcore::detail::ForgetInterruptsForTesting();  // as before the process's first start
    }
};

TEST_F(InterruptsStart, AStartThatCannotMakeTheSectionRaisesAndTheNextOneMakesIt) {
    struct Start {
        const char* what;
        void (*call)();
    };
    const Start starts[] = {
        {"InterruptsInit", [] { InterruptsInit(); }},
        {"InterruptsOff", [] { (void)InterruptsOff(); }},
        {"InterruptsOn", [] { InterruptsOn(0); }},
    };
    for (const Start& start : starts) {
        SCOPED_TRACE(start.what);
        ovcore::detail::ForgetInterruptsForTesting();
        {
            const ovtest::ScopedNewFault fault(1);  // the section's mutex
            EXPECT_EQ(ovtest::RaisedCode(start.call), "OvMutex constructor cannot create mutex");
            EXPECT_TRUE(fault.Fired());
        }
        // Made now, and it excludes: another thread waits until it is left.
        EXPECT_EQ(InterruptsOff(), 0u);
        std::atomic<bool> entered{false};
        std::thread other([&] {
            (void)InterruptsOff();
            entered = true;
            InterruptsOn(0);
        });
        for (int i = 0; i < 100 && !entered.load(); ++i) std::this_thread::yield();
        EXPECT_FALSE(entered.load()) << "entered while this thread is in the section";
        InterruptsOn(0);
        other.join();
        EXPECT_TRUE(entered.load());
    }
}

}  // namespace OVTEST_FILE
}  // namespace
