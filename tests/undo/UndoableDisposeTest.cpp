// A host's Dispose of an undoable object under the memory undo manager:
// what the manager records of the end (the object's image, its note of the
// end) is made before anything goes, so a disposal it cannot record raises
// with the object as it was, Unplug not called; one it records is undone.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/platform/AllocFault.h"

#include "NewFault.h"
#include "TestSupport.h"
#include "UndoMgrFixture.h"

namespace {
namespace OVTEST_FILE {

using undotest::UndoMgrTest;
using undotest::UNode;

// Each allocation of the memory layer refused in turn, with as many objects
// already gone in the level as the manager's table of kept storage holds
// (the next end needs more) and with the object not yet imaged: a refused
// Dispose leaves the object live, unplugged never, and usable; a Dispose
// that went through is undone with the object's state.
TEST_F(UndoMgrTest, DisposeThatCannotBeRecordedRaisesBeforeAnythingGoes) {
    int failures = 0;
    for (int32_t n = 1; n < 200; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        Mark("make");
        std::vector<UNode*> gone;
        for (int i = 0; i < 500; ++i) gone.push_back(UNode::New(i));
        UNode* kept = UNode::New(7000);
        Mark("dispose");
        const int all = UNode::live;
        for (UNode* g : gone) g->Dispose();
        const int unplugs = UNode::unplugs;
        const int live = UNode::live;
        const int32_t id = kept->GetLifeID();
        ovcore::platform::SetAllocFailAfterForTesting(n);
        const std::string code = ovtest::RaisedCode([&] { kept->Dispose(); });
        const bool reached = ovcore::platform::AllocationsSinceArmedForTesting() >= n;
        ovcore::platform::SetAllocFailAfterForTesting(0);
        EXPECT_EQ(!code.empty(), reached);
        if (!code.empty()) {
            ++failures;
            EXPECT_EQ(code, "MEM_OUT_OF_MEMORY");
            EXPECT_EQ(UNode::unplugs, unplugs);
            EXPECT_EQ(UNode::live, live);
            ASSERT_EQ(Live(id), kept);
            kept->SetValue(7001);
            kept->Dispose();
        }
        mgr->Undo();
        ASSERT_NE(Live(id), nullptr);
        EXPECT_EQ(Live(id)->value, 7000);
        EXPECT_EQ(UNode::live, all);
        mgr->Clear();
        for (int32_t lid = 1; lid <= mgr->GetLastLifeID(); ++lid)
            if (AUndoable* node = mgr->FindObjectByLifeID(lid)) node->Dispose();
        if (!reached || HasFailure()) break;
    }
    EXPECT_GT(failures, 0);
}

}  // namespace OVTEST_FILE
}  // namespace
