/*
 * Tests the per-thread count of library locks and the rules for calling host code. A HostCallScope
 * marks its kind of call as active for as long as it lives. In a debug build CallHost ends the
 * process when a library lock is held, unless an OwnRoutinesOnly object is in scope.
 */
#include <gtest/gtest.h>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/base/HostCall.h"

namespace {
namespace OVTEST_FILE {

struct TestKind {};

TEST(HostCall, CountsTheLibraryLocksThisThreadHoldsAndMarksEachKindOfCallOut) {
    ovcore::detail::Mutex a;
    ovcore::detail::Mutex b;
    // Later counts are compared with this start value, so the test does not depend on its being 0.
    const int before = ovcore::detail::LibraryLocksHeld();
    {
        ovcore::detail::MutexHeld heldA(a);
        if (b.try_lock()) {
            // try_lock has already taken b; adopt_lock makes the guard release it without locking
            // it a second time.
            ovcore::detail::MutexHeld heldB(b, std::adopt_lock);
#ifndef NDEBUG
            EXPECT_EQ(ovcore::detail::LibraryLocksHeld(), before + 2);
#endif
        } else {
            ADD_FAILURE() << "a free lock was not taken";
        }
    }
    EXPECT_EQ(ovcore::detail::LibraryLocksHeld(), before) << "every way a lock is given up is counted";

    EXPECT_FALSE(ovcore::HostCallScope<TestKind>::Active());
    const int answer = ovcore::CallHost(
        [](int x) {
            const ovcore::HostCallScope<TestKind> inside;
            // Gives 21 * 2 = 42 only while the scope is seen as active, else -1.
            return ovcore::HostCallScope<TestKind>::Active() ? x * 2 : -1;
        },
        21);
    EXPECT_EQ(answer, 42);
    EXPECT_FALSE(ovcore::HostCallScope<TestKind>::Active());
}

TEST(HostCall, TheLibrarysOwnRoutinesPassUnderItsLock) {
    ovcore::detail::Mutex lock;
    ovcore::detail::MutexHeld held(lock);
    // Without this object the same call under a lock ends a debug build, as the death test below
    // shows.
    const ovcore::OwnRoutinesOnly ours;
    EXPECT_EQ(ovcore::CallHost([] { return 7; }), 7);
}

#ifndef NDEBUG
TEST(HostCallDeathTest, ACallIntoHostCodeWithALibraryLockHeldEndsADebugBuild) {
    ovcore::detail::Mutex lock;
    EXPECT_DEATH(
        {
            ovcore::detail::MutexHeld held(lock);
            ovcore::CallHost([] {});
        },
        "library lock\\(s\\) held across a call into host code");
}
#endif

}  // namespace OVTEST_FILE
}  // namespace
