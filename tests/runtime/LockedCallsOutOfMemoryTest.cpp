// The allocation-failure table of the runtime's calls that take one of its
// locks (the dump-section table's, the code pool's, the context registry's
// section, the routine sets' refresh; LockedCallWalk.h): each raises, if at
// all, with no lock held, and a context is registered whole or not at all.
#include <thread>

#include <gtest/gtest.h>

#include "ovcore/runtime/CodePool.h"
#include "ovcore/runtime/DumpSections.h"
#include "ovcore/runtime/ThreadContext.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"

#include "LockedCallWalk.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

void Section(PrintfRtn printf) { printf("section\n"); }
int Silent(const char*, ...) { return 0; }

const ovtest::LockedCallRow kRows[] = {
    {"DmpInstall, DmpIsInstalled, DmpDump, DmpListSections, DmpRemove", nullptr,
     [] {
         DmpInstall(Section, "LockedSection", false);
         EXPECT_TRUE(DmpIsInstalled(Section));
         DmpDump(Silent, false);
         DmpListSections(Silent);
         DmpRemove(Section);
     },
     [](bool) {
         DmpRemove(Section);
         EXPECT_FALSE(DmpIsInstalled(Section));
     }},
    {"OvInternCode", nullptr, [] { (void)OvInternCode("LOCKED_CALLS_NEW_CODE"); }},
    {"UIThreadSafeInstalls::InstallUIrtns, GetUIrtns", nullptr,
     [] { UIThreadSafeInstalls::InstallUIrtns(UIThreadSafeInstalls::GetUIrtns()); }},
    {"ThreadContext::Register", nullptr, [] { (void)ThreadContext::Register(); },
     [](bool raised) {
         ThreadContext* const context = ThreadContext::Find(GetCurrentOSThreadID());
         EXPECT_EQ(context == nullptr, raised) << "registered whole or not at all";
         if (context) ThreadContext::Unregister();
     }},
    {"ThreadContext::Unregister", [] { (void)ThreadContext::Register(); }, ThreadContext::Unregister,
     [](bool raised) {
         // Let go whole, or (its report out of memory first) not at all.
         const bool kept = ThreadContext::Find(GetCurrentOSThreadID()) != nullptr;
         EXPECT_EQ(kept, raised);
         if (kept) ThreadContext::Unregister();
     }},
};

class LockedCallsOutOfMemory : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpBasics();
        // The first thread to ask is the process's main thread: the test's
        // own thread asks before the walk's thread makes its context, so
        // the tests after this one in the program find theirs as before.
        ASSERT_NE(ThreadContext::Find(), nullptr);
    }
};

TEST_F(LockedCallsOutOfMemory, EveryCallRaisesWithItsLocksGivenBackAndLeavesItsStateWhole) {
    // On a thread of its own, without a context: the registry's rows make one.
    std::thread([] { ovtest::WalkLockedCalls(kRows); }).join();
}

}  // namespace OVTEST_FILE
}  // namespace
