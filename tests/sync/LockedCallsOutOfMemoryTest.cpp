// The allocation-failure table of the sync calls that take a lock of their
// own (a semaphore's set lock; the interrupts section, the host's lock, is
// started here; LockedCallWalk.h): each raises, if at all, with no library
// lock held, and a semaphore or mutex is made whole or not at all.
#include <memory>

#include <gtest/gtest.h>

#include "ovcore/sync/OvMutex.h"
#include "ovcore/sync/OvSema.h"
#include "ovcore/sync/OvWait.h"
#include "ovcore/sync/internal/SyncTesting.h"

#include "LockedCallWalk.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

const ovtest::LockedCallRow kRows[] = {
    {"OvSema::Set, Reset",
     nullptr,
     [] {
         OvSema sema(1);
         sema.Set(__FILE__, __LINE__);
         EXPECT_TRUE(sema.IsSet());
         sema.Reset();
     },
     // A semaphore whose system object cannot be made is not made.
     nullptr,
     {"CORE_OS_ERROR"}},
    {"OvMutex, OvMutexTenure",
     nullptr,
     [] {
         OvMutex mutex(0, "locked calls");
         const OvMutexTenure tenure(&mutex, kOvWaitForever, __FILE__, __LINE__);
     },
     nullptr,
     {"OvMutex constructor cannot create mutex"}},
    {"InterruptsOff, InterruptsOn (the section started)",
     ovcore::detail::ForgetInterruptsForTesting,
     [] {
         EXPECT_EQ(InterruptsOff(), 0u);
         InterruptsOn(0);
     },
     nullptr,
     {"OvMutex constructor cannot create mutex"}},
};

class LockedCallsOutOfMemory : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpBasics(); }
};

TEST_F(LockedCallsOutOfMemory, EveryCallRaisesWithItsLocksGivenBackAndLeavesItsStateWhole) {
    ovtest::WalkLockedCalls(kRows);
}

}  // namespace OVTEST_FILE
}  // namespace
