// A raise calls the host's raise log, so it makes the host-call door's check:
// a debug build ends when a raise starts with a library lock held, of any
// kind; RaiseLogDeferred writes a raise's lines once the lock is given back;
// a lock named to stay held (HeldAcrossCallOuts) is left out of the count.
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/base/HostCall.h"
#include "ovcore/runtime/XError.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

// The log's lines, and the library locks held at each.
std::vector<std::string> gLines;
int gLocksAtLog = 0;
int NoteLine(const char* line) {
    gLines.emplace_back(line);
    gLocksAtLog += ovcore::detail::LibraryLocksHeld();
    return 0;
}

class RaiseCheck : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpBasics();
        gLines.clear();
        gLocksAtLog = 0;
        previous_ = xSetLogFunc(&NoteLine);
    }
    void TearDown() override { xSetLogFunc(previous_); }

private:
    XLogFunc previous_ = nullptr;
};

TEST_F(RaiseCheck, ADeferredLogWritesTheLinesOnceTheLockIsGivenBack) {
    ovcore::detail::CountedLock<std::recursive_mutex> lock;
    std::string code;
    {
        const ovcore::detail::RaiseLogDeferred deferred;
        {
            std::lock_guard<ovcore::detail::CountedLock<std::recursive_mutex>> held(lock);
            code = ovtest::RaisedCode([] { +XError("UNDER_LOCK", "long n", 3, 0); });
            xHandleNonXraiseException();
            EXPECT_TRUE(gLines.empty()) << "nothing is written under the lock";
        }
        EXPECT_TRUE(gLines.empty()) << "nor before the deferral ends";
    }
    EXPECT_EQ(code, "UNDER_LOCK");
    ASSERT_EQ(gLines.size(), 2u);
    EXPECT_NE(gLines[0].find("xraise Exception: UNDER_LOCK, n:3"), std::string::npos) << gLines[0];
    EXPECT_EQ(gLines[1], "Caught non-xraise exception!\n");
    EXPECT_EQ(gLocksAtLog, 0);
}

TEST_F(RaiseCheck, ALockNamedToStayHeldIsLeftOutOfTheCount) {
    ovcore::detail::Mutex lock;
    ovcore::detail::MutexHeld held(lock);
    const ovcore::detail::HeldAcrossCallOuts byDesign;
    EXPECT_EQ(ovtest::RaisedCode([] { +XError("NAMED_LOCK", 0); }), "NAMED_LOCK");
    EXPECT_EQ(gLines.size(), 1u);
}

#ifndef NDEBUG
using RaiseCheckDeathTest = RaiseCheck;

TEST_F(RaiseCheckDeathTest, ARaiseWithAnyKindOfLibraryLockHeldEndsADebugBuild) {
    // Logged or not, and also inside a walk of the library's own routines.
    EXPECT_DEATH(
        {
            ovcore::detail::Mutex lock;
            ovcore::detail::MutexHeld held(lock);
            +XError("UNDER_MUTEX", 0);
        },
        "held where an error is raised");
    EXPECT_DEATH(
        {
            ovcore::detail::CountedLock<std::recursive_mutex> lock;
            std::lock_guard<ovcore::detail::CountedLock<std::recursive_mutex>> held(lock);
            xSetLogFunc(nullptr);
            +XError("UNDER_COUNTED_LOCK", 0);
        },
        "held where an error is raised");
    EXPECT_DEATH(
        {
            ovcore::detail::Mutex lock;
            ovcore::detail::MutexHeld held(lock);
            const ovcore::OwnRoutinesOnly ours;
            +XError("UNDER_OWN_WALK", 0);
        },
        "held where an error is raised");
}
#endif

}  // namespace OVTEST_FILE
}  // namespace
