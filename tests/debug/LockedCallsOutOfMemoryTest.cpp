// The allocation-failure table of the debug component's calls that take one
// of its locks (the registration lock, the declarations' lock, the
// sampler's and the symbol table's locks, the trap objects' list;
// LockedCallWalk.h): each raises, if at all, with no lock held, and
// registers a name whole or not at all.
#include <gtest/gtest.h>

#include "ovcore/debug/BogusObject.h"
#include "ovcore/debug/DebugFlags.h"
#include "ovcore/debug/ProgramStack.h"
#include "ovcore/debug/internal/DebugTesting.h"

#include "FreshRegistry.h"
#include "LockedCallWalk.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

int gFirstId = 0, gSecondId = 0;
constexpr DebugSubsystem kSubsystems[] = {{"LockedFirst", &gFirstId}, {"LockedSecond", &gSecondId}};

// A name is registered whole or not at all; a registration that raised is
// made by the next call.
void RegisteredWholeOrNot(const char* name, bool raised) {
    const int id = dbgGetSubSystemID(name);
    EXPECT_EQ(id == 0, raised);
    if (id != 0) {
        EXPECT_STREQ(dbgGetSubsysName(id), name);
    }
    EXPECT_NE(dbgRegSubSystem(name), 0);
}

const ovtest::LockedCallRow kRows[] = {
    {"dbgRegSubSystem (the name pool made)", dbgResetSubSystemsForTesting,
     [] { (void)dbgRegSubSystem("LockedName"); },
     [](bool raised) { RegisteredWholeOrNot("LockedName", raised); }},
    {"dbgRegSubSystems", dbgResetSubSystemsForTesting,
     [] {
         gFirstId = gSecondId = 0;
         (void)dbgRegSubSystems(kSubsystems);
     },
     [](bool raised) {
         EXPECT_EQ(gFirstId == 0, raised);
         RegisteredWholeOrNot("LockedSecond", raised);
     }},
    {"dbgRegDeclaredSubSystems", dbgResetSubSystemsForTesting, [] { (void)dbgRegDeclaredSubSystems(); }},
    {"DebugSubsystemDeclaration::First", nullptr, [] { (void)DebugSubsystemDeclaration::First(); }},
    {"PSStartSampler, PSStopSampler", nullptr,
     [] {
         PSStartSampler();
         PSStopSampler();
     },
     [](bool) { EXPECT_FALSE(PSSamplerRunning()); }},
    {"InitBogusObject", nullptr, InitBogusObject},
};

class LockedCallsOutOfMemory : public ::testing::Test {
protected:
    ovtest::FreshDebugSubsystems fresh;
    void SetUp() override { ovtest::BringUpMemory(); }
};

TEST_F(LockedCallsOutOfMemory, EveryCallRaisesWithItsLocksGivenBackAndLeavesItsStateWhole) {
    ovtest::WalkLockedCalls(kRows);
}

}  // namespace OVTEST_FILE
}  // namespace
