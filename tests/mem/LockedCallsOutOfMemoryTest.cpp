// The allocation-failure table of the memory layer's public calls that take
// one of its locks (the memory mutex, the slot table's): each row runs its
// call with every allocation failing in turn, of the layer's own and of
// operator new. A debug build ends at a raise made with a library lock held
// (the host's raise log would run under it), so every row that passes
// raises, if at all, with the locks given back; the row's check says what
// the call left.
#include <functional>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/mem/OvMemory.h"
#include "ovcore/mem/OvSlots.h"
#include "ovcore/mem/internal/MemTesting.h"
#include "ovcore/platform/AllocFault.h"
#include "ovcore/runtime/XError.h"

#include "FreshRegistry.h"
#include "NewFault.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

// The library locks held when the raise log was called (-1: not called).
int gLocksAtLog = -1;
int NoteLocks(const char*) {
    gLocksAtLog = ovcore::detail::LibraryLocksHeld();
    return 0;
}

struct Row {
    const char* call;
    std::function<void()> setUp;  // not under the fault
    std::function<void()> run;
    std::function<void(bool raised)> check;  // what the call left
};

// Both switches off and no table, as before the first toggle.
void SwitchesOff() { ovcore::detail::RestartSlotsForTesting(); }

// A table that cannot be made leaves none; the call itself goes on.
void TableMadeOrMissing(bool) { EXPECT_EQ(OvSlotsGetCounters().inUse, 0); }

const Row kRows[] = {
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
    {"OvSlotFind", SwitchesOff, [] { (void)OvSlotFind(&gLocksAtLog, nullptr, nullptr, nullptr); },
     [](bool) {}},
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
        previous_ = xSetLogFunc(&NoteLocks);
    }
    void TearDown() override {
        ovcore::platform::SetAllocFailAfterForTesting(0);
        xSetLogFunc(previous_);
        SwitchesOff();
        OvMemCleanup();
    }

private:
    XLogFunc previous_ = nullptr;
};

// Runs the row with the n-th allocation failing (of the memory layer when
// layerFault, else of operator new); answers whether the failure was met.
bool RunFailing(const Row& row, bool layerFault, int32_t n) {
    row.setUp();
    gLocksAtLog = -1;
    bool met = false;
    XError raised;
    bool badAlloc = false;
    if (layerFault) {
        ovcore::platform::SetAllocFailAfterForTesting(n);
        raised = ovtest::Caught(row.run);
        met = ovcore::platform::AllocationsSinceArmedForTesting() >= n;
        ovcore::platform::SetAllocFailAfterForTesting(0);
    } else {
        const ovtest::ScopedNewFault fault(n);
        try {
            raised = ovtest::Caught(row.run);
        } catch (const std::bad_alloc&) {
            badAlloc = true;
        }
        met = fault.Fired();
    }
    if (raised.GetCode()) {
        EXPECT_TRUE(raised.FindCode("MEM_OUT_OF_MEMORY")) << raised.GetCode();
    }
    if (gLocksAtLog > 0) ADD_FAILURE() << "raised with " << gLocksAtLog << " library locks held";
    EXPECT_EQ(ovcore::detail::LibraryLocksHeld(), 0);
    row.check(raised.GetCode() != nullptr || badAlloc);
    return met;
}

TEST_F(LockedCallsOutOfMemory, EveryCallRaisesWithItsLocksGivenBackAndLeavesItsStateWhole) {
    for (const Row& row : kRows) {
        for (const bool layerFault : {true, false}) {
            SCOPED_TRACE(std::string(row.call) +
                         (layerFault ? ", the layer's allocation" : ", operator new"));
            for (int32_t n = 1; n < 1000; ++n) {
                SCOPED_TRACE(n);
                if (!RunFailing(row, layerFault, n) || HasFatalFailure()) break;
            }
        }
    }
}

}  // namespace OVTEST_FILE
}  // namespace
