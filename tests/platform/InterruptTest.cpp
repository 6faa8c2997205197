// The terminal's interrupt as a note: caught, it ends nothing and is read once.
#include <gtest/gtest.h>

#include "ovcore/platform/Interrupt.h"

namespace pf = ovcore::platform;

namespace {
namespace OVTEST_FILE {

TEST(Interrupt, ACaughtInterruptIsNotedAndReadOnce) {
    ASSERT_TRUE(pf::CatchInterrupts(true));
    EXPECT_TRUE(pf::CatchInterrupts(true));  // a second call changes nothing
    (void)pf::TakeInterrupt();
    EXPECT_FALSE(pf::InterruptPending());
    ASSERT_TRUE(pf::RaiseInterrupt());  // the process goes on
    EXPECT_TRUE(pf::InterruptPending());
    EXPECT_TRUE(pf::TakeInterrupt());
    EXPECT_FALSE(pf::TakeInterrupt());
    EXPECT_TRUE(pf::CatchInterrupts(false));
}

// A provider that refuses: nothing is caught, and the caller is told.
bool Refuse(bool, volatile int*) { return false; }
bool NoRaise() { return false; }
constexpr pf::InterruptCalls kRefusing{&Refuse, &NoRaise};

TEST(Interrupt, ARefusedHandlerIsReported) {
    pf::ScopedProvider fake(pf::InterruptProvider(), kRefusing);
    EXPECT_FALSE(pf::CatchInterrupts(true));
    EXPECT_FALSE(pf::RaiseInterrupt());
}

}  // namespace OVTEST_FILE
}  // namespace
