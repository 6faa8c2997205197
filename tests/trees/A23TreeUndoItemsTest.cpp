// Trees of undoable items under the memory undo manager: DisposeAll takes
// the undo record of every item (its image and room for the note of its
// end) with the nodes', before the first item goes, so that a failure leaves
// the tree and its items as they were and Undo always brings every item back.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/objsys/AUndoMgr.h"
#include "ovcore/platform/AllocFault.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/trees/A23Tree16.h"
#include "ovcore/trees/A23TreeAC.h"
#include "ovcore/undo/AUndoMgrMem.h"

#include "NewFault.h"
#include "TestSupport.h"
#include "TreeTestSupport.h"

namespace {
namespace OVTEST_FILE {

using treetest::TItem;

// The operations the cases need, on either kind of tree.
struct Kind {
    const char* name;
    A23Tree* (*make)();
    intptr_t (*insert)(A23Tree*, int32_t index, int32_t value, void* item);
    void (*check)(A23Tree*);
};

const Kind kKinds[] = {
    {"A23TreeAC", []() -> A23Tree* { return A23TreeAC::New(); },
     [](A23Tree* t, int32_t i, int32_t v, void* item) {
         return static_cast<A23TreeAC*>(t)->InsertAtIndex(i, v, item);
     },
     [](A23Tree* t) { (void)treetest::CheckTree(t, true); }},
    {"A23Tree16", []() -> A23Tree* { return A23Tree16::New(4); },
     [](A23Tree* t, int32_t i, int32_t v, void* item) {
         return static_cast<A23Tree16*>(t)->InsertAtIndex(i, v, item);
     },
     [](A23Tree* t) { (void)treetest::CheckTree16(static_cast<A23Tree16*>(t)); }},
};

// The item values of the leaves in order; -1 for a null item.
std::vector<int32_t> ValuesOf(A23Tree* t) {
    std::vector<int32_t> out;
    intptr_t hint = 0;
    for (void* item = t->GetFirst(&hint); !t->IsPastEnd(hint); item = t->GetNext(&hint))
        out.push_back(item ? static_cast<TItem*>(static_cast<AObject*>(item))->value : -1);
    return out;
}

// A tree of count undoable items, made in one level and closed by a second
// save point, under a manager of its own.
struct UndoTree {
    const Kind& kind;
    AUndoMgrMem* mgr = nullptr;
    A23Tree* tree = nullptr;

    UndoTree(const Kind& k, int count) : kind(k) {
        mgr = AUndoMgrMem::New(8);
        AUndoMgr::SetUndoMgr(mgr);
        mgr->SavePoint(const_cast<char*>("make"));
        tree = kind.make();
        tree->SetUndoability(1, 1);
        for (int i = 0; i < count; ++i) kind.insert(tree, i, 1 + i % 3, TItem::New(100 + i, true));
        mgr->SavePoint(const_cast<char*>("edit"));
    }
    ~UndoTree() {
        tree->DisposeAll();
        tree->Dispose();
        AUndoMgr::SetUndoMgr(nullptr);
        mgr->Dispose();
    }
    UndoTree(const UndoTree&) = delete;
    UndoTree& operator=(const UndoTree&) = delete;
};

class A23TreeUndoItems : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        treetest::RegisterClassesOnce();
    }
};

// DisposeAll with each allocation of the memory layer refused in turn (the
// manager's images, its note of each end): a failure leaves every item
// alive in its leaf; then Undo, after a failure or not, gives back the
// tree with every item. Items lost for good once came back as null leaves.
TEST_F(A23TreeUndoItems, DisposeAllThatCannotBeRecordedLosesNoItem) {
    for (const Kind& kind : kKinds) {
        int failures = 0;
        for (int32_t n = 1; n < 5000; ++n) {
            SCOPED_TRACE(std::string(kind.name) + ", allocation " + std::to_string(n));
            const ovtest::MemCounts mem = ovtest::MemNow();
            bool reached = false;
            {
                UndoTree rig(kind, 300);
                const std::vector<int32_t> before = ValuesOf(rig.tree);
                const int live = TItem::live;
                ovcore::platform::SetAllocFailAfterForTesting(n);
                const std::string code = ovtest::RaisedCode([&] { rig.tree->DisposeAll(); });
                reached = ovcore::platform::AllocationsSinceArmedForTesting() >= n;
                ovcore::platform::SetAllocFailAfterForTesting(0);
                EXPECT_EQ(!code.empty(), reached);
                if (!code.empty()) {
                    ++failures;
                    EXPECT_EQ(code, "MEM_OUT_OF_MEMORY");
                    EXPECT_EQ(ValuesOf(rig.tree), before);
                    EXPECT_EQ(TItem::live, live);
                } else {
                    EXPECT_EQ(rig.tree->NumItems(), 0);
                }
                kind.check(rig.tree);
                rig.mgr->Undo();
                kind.check(rig.tree);
                EXPECT_EQ(ValuesOf(rig.tree), before);
                EXPECT_EQ(TItem::live, live);
            }
            EXPECT_EQ(ovtest::MemNow(), mem);
            if (HasFailure()) return;
            if (!reached) break;
        }
        EXPECT_GT(failures, 3) << kind.name;
    }
}

}  // namespace OVTEST_FILE
}  // namespace
