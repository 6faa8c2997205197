// The allocation-failure table of the debug component's public calls that
// take one of its locks (the registration lock, the declarations' lock, the
// sampler's and the symbol table's locks, the trap objects' list): each row
// runs its call with every allocation failing in turn, of the memory layer
// and of operator new. A debug build ends at a raise made with a library
// lock held, so a row that passes raised, if at all, with the locks given
// back; its check says what the call left.
#include <functional>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/debug/BogusObject.h"
#include "ovcore/debug/DebugFlags.h"
#include "ovcore/debug/ProgramStack.h"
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

int gFirstId = 0, gSecondId = 0;
constexpr DebugSubsystem kSubsystems[] = {{"LockedFirst", &gFirstId}, {"LockedSecond", &gSecondId}};

struct Row {
    const char* call;
    std::function<void()> run;
    std::function<void(bool raised)> check;  // what the call left
};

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

const Row kRows[] = {
    {"dbgRegSubSystem (the name pool made)", [] { (void)dbgRegSubSystem("LockedName"); },
     [](bool raised) { RegisteredWholeOrNot("LockedName", raised); }},
    {"dbgRegSubSystems",
     [] {
         gFirstId = gSecondId = 0;
         (void)dbgRegSubSystems(kSubsystems);
     },
     [](bool raised) {
         EXPECT_EQ(gFirstId == 0, raised);
         RegisteredWholeOrNot("LockedSecond", raised);
     }},
    {"dbgRegDeclaredSubSystems", [] { (void)dbgRegDeclaredSubSystems(); }, [](bool) {}},
    {"DebugSubsystemDeclaration::First", [] { (void)DebugSubsystemDeclaration::First(); }, [](bool) {}},
    {"PSStartSampler, PSStopSampler",
     [] {
         PSStartSampler();
         PSStopSampler();
     },
     [](bool) { EXPECT_FALSE(PSSamplerRunning()); }},
    {"InitBogusObject", InitBogusObject, [](bool) {}},
};

class LockedCallsOutOfMemory : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        previous_ = xSetLogFunc(&NoteLocks);
    }
    void TearDown() override {
        ovcore::platform::SetAllocFailAfterForTesting(0);
        xSetLogFunc(previous_);
    }

private:
    XLogFunc previous_ = nullptr;
};

TEST_F(LockedCallsOutOfMemory, EveryCallRaisesWithItsLocksGivenBackAndLeavesItsStateWhole) {
    for (const Row& row : kRows) {
        for (const bool layerFault : {true, false}) {
            SCOPED_TRACE(std::string(row.call) +
                         (layerFault ? ", the memory layer's allocation" : ", operator new"));
            for (int32_t n = 1; n < 1000; ++n) {
                SCOPED_TRACE(n);
                const ovtest::FreshDebugSubsystems fresh;  // no name pool yet
                gLocksAtLog = -1;
                XError raised;
                bool badAlloc = false;
                bool met = false;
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
                EXPECT_LE(gLocksAtLog, 0) << "raised with a library lock held";
                EXPECT_EQ(ovcore::detail::LibraryLocksHeld(), 0);
                row.check(raised.GetCode() != nullptr || badAlloc);
                if (!met || HasFatalFailure()) break;
            }
        }
    }
}

}  // namespace OVTEST_FILE
}  // namespace
