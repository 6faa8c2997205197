// The allocation-failure table of the slot calls that take the memory
// mutex (LockedCallWalk.h): each raises, if at all, with no lock held, and
// leaves the switches and the table whole.
#include <gtest/gtest.h>

#include "ovcore/mem/OvMemory.h"
#include "ovcore/mem/OvSlots.h"
#include "ovcore/mem/internal/MemTesting.h"
#include "ovcore/platform/AllocFault.h"

#include "FreshRegistry.h"
#include "LockedCallWalk.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

// Both switches off and no table, as before the first toggle.
void SwitchesOff() { ovcore::detail::RestartSlotsForTesting(); }

// A table that cannot be made leaves none; the call itself goes on.
void TableMadeOrMissing(bool) { EXPECT_EQ(OvSlotsGetCounters().inUse, 0); }

const ovtest::LockedCallRow kRows[] = {
    {"OvSlotsDebugInit", SwitchesOff, OvSlotsDebugInit, TableMadeOrMissing},
    {"OvAllocDebugToggle (on)", SwitchesOff, OvAllocDebugToggle,
     [](bool raised) {
         EXPECT_FALSE(raised);
         EXPECT_TRUE(DebugAllocs()) << "the switch turns on, with a table or without";
     }},
    {"OvAllocDebugToggle (off)",
     [] {
         SwitchesOff();
         OvAllocDebugToggle();
     },
     OvAllocDebugToggle, [](bool) { EXPECT_FALSE(DebugAllocs()); }},
    {"OvHLockDebugToggle (on)", SwitchesOff, OvHLockDebugToggle,
     [](bool raised) {
         EXPECT_FALSE(raised);
         EXPECT_TRUE(DebugLocks());
     }},
    {"OvMemClearTotals", SwitchesOff, OvMemClearTotals, TableMadeOrMissing},
    {"OvSlotAdd (the table made at the first record)",
     [] {
         SwitchesOff();
         ovcore::platform::SetAllocFailAfterForTesting(1);  // the switch turns on without a table
         OvAllocDebugToggle();
         ovcore::platform::SetAllocFailAfterForTesting(0);
     },
     [] { OvDisposePtr(OvNewPtr(8)); },
     [](bool) { EXPECT_EQ(OvSlotsGetCounters().inUse, 0) << "a block released is no longer recorded"; }},
    {"OvSlotsPrintState",
     [] {
         SwitchesOff();
         OvAllocDebugToggle();
     },
     [] { OvSlotsPrintState(&ovtest::RecordingPrintfRtn); }, [](bool) {}},
    {"OvSlotsTableExists", SwitchesOff, [] { (void)OvSlotsTableExists(); }, [](bool) {}},
    {"OvSlotFind", SwitchesOff, [] { (void)OvSlotFind(&kRows, nullptr, nullptr, nullptr); }, [](bool) {}},
    {"OvSlotDont", SwitchesOff, OvSlotDont, [](bool) {}},
    {"OvSlotsSetStackServices", SwitchesOff,
     [] { (void)OvSlotsSetStackServices(OvSlotsDefaultStackServices()); }, [](bool) {}},
};

class LockedCallsOutOfMemory : public ::testing::Test {
protected:
    ovtest::FreshMemory fresh;  // no slot table, switches off, as a fresh process
    void SetUp() override {
        ovtest::BringUpBasics();
        OvMemInit();
    }
    void TearDown() override {
        SwitchesOff();
        OvMemCleanup();
    }
};

TEST_F(LockedCallsOutOfMemory, EveryCallRaisesWithItsLocksGivenBackAndLeavesItsStateWhole) {
    ovtest::WalkLockedCalls(kRows);
}

}  // namespace OVTEST_FILE
}  // namespace
