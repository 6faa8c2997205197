// Every changing operation of the trees is all or nothing: an allocation
// refused anywhere in it (the tree's, the undo manager's) leaves the tree as
// it was, whole, readable after a save and with nothing leaked; values whose
// total would pass INT32_MAX are refused before anything changes.
#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/platform/AllocFault.h"
#include "ovcore/undo/AUndoMgrMem.h"

#include "../lists/OutOfMemoryWalk.h"
#include "TestSupport.h"
#include "TreeTestSupport.h"

namespace {
namespace OVTEST_FILE {

using treetest::CheckTree;
using treetest::CheckTree16;
using treetest::TItem;

// Item and value of every leaf, in order.
using Items = std::vector<std::pair<void*, int32_t>>;

template <class Tree>
Items ItemsOf(Tree* t) {
    Items out;
    for (int32_t i = 0; i < t->NumItems(); ++i) {
        intptr_t hint = 0;
        void* item = t->GetNth(i, &hint);
        int32_t value = -1;
        (void)t->GetItemValue(hint, &value);
        out.emplace_back(item, value);
    }
    return out;
}

void CheckWhole(A23TreeAC* t) { (void)CheckTree(t, true); }
void CheckWhole(A23Tree16* t) { (void)CheckTree16(t); }

// A tree of items (test-owned, undo off) under an undo manager or none.
// With undo, `fill` images of other objects come first in the level, so
// that the layer needs its next block at a different point of the
// operation for each fill.
template <class Tree>
struct Rig {
    bool undo = false;
    int fill = 0;
    AUndoMgrMem* mgr = nullptr;
    Tree* tree = nullptr;
    std::vector<TItem*> made;
    std::vector<TItem*> fillers;
    bool disposedByTree = false;  // DisposeAll ran: items not in the tree are gone

    static Tree* NewTree();
    void Make(int count) {
        if (undo) {
            mgr = AUndoMgrMem::New(10);
            AUndoMgr::SetUndoMgr(mgr);
            mgr->SavePoint(const_cast<char*>("on"));
            for (int i = 0; i < fill; ++i) fillers.push_back(TItem::New(i, true));
        }
        tree = NewTree();
        if (undo) tree->SetUndoability(1, 1);
        for (int i = 0; i < count; ++i) {
            made.push_back(TItem::New(i, false));
            tree->InsertAtIndex(i / 2, 1 + i % 4, made.back());
        }
        if (undo) {
            mgr->SavePoint(const_cast<char*>("edit"));
            for (TItem* f : fillers) f->SetValue(f->value + 1);
        }
    }
    // Whole, and read back from a document as it is.
    void CheckSavedAndRead() {
        CheckWhole(tree);
        const std::vector<uint8_t> doc = ovtest::WriteDocument(tree, 0x54524545);
        APortable* root = treetest::ReadAny(doc);
        ASSERT_TRUE(root && root->IsInstanceOf(tree->ClassName()));
        auto* back = static_cast<Tree*>(root);
        CheckWhole(back);
        const Items mine = ItemsOf(tree);
        const Items read = ItemsOf(back);
        ASSERT_EQ(read.size(), mine.size());
        for (size_t i = 0; i < mine.size(); ++i) {
            EXPECT_EQ(read[i].second, mine[i].second) << i;
            EXPECT_EQ(static_cast<TItem*>(static_cast<AObject*>(read[i].first))->value,
                      static_cast<TItem*>(static_cast<AObject*>(mine[i].first))->value)
                << i;
        }
        back->DisposeAll();
        back->Dispose();
    }
    // Everything Make and the operation made, the items the tree disposed
    // of excepted.
    void Drop() {
        std::vector<void*> inTree;
        for (const auto& [item, value] : ItemsOf(tree)) inTree.push_back(item);
        tree->RemoveAll();
        tree->Dispose();
        // After the tree's DisposeAll only what it still held is ours: an item
        // it freed may have lent its address to one made since.
        if (disposedByTree) {
            for (void* item : inTree)
                if (item) static_cast<TItem*>(static_cast<AObject*>(item))->Dispose();
        } else {
            for (TItem* item : made) item->Dispose();
        }
        made.clear();
        for (TItem* f : fillers) f->Dispose();
        fillers.clear();
        disposedByTree = false;
        if (mgr) {
            AUndoMgr::SetUndoMgr(nullptr);
            mgr->Dispose();
            mgr = nullptr;
        }
    }
};

template <>
A23TreeAC* Rig<A23TreeAC>::NewTree() {
    return A23TreeAC::New();
}
template <>
A23Tree16* Rig<A23Tree16>::NewTree() {
    return A23Tree16::New(4);
}

template <class Tree>
struct OpCase {
    const char* name;
    std::function<void(Rig<Tree>&)> op;
};

template <class Tree>
std::vector<OpCase<Tree>> Ops() {
    using R = Rig<Tree>;
    auto item = [](R& r) { return r.made.emplace_back(TItem::New(99, false)); };
    return {
        {"InsertAtIndex", [=](R& r) { r.tree->InsertAtIndex(5, 7, item(r)); }},
        {"InsertBeforeHint",
         [=](R& r) {
             intptr_t h = 0;
             r.tree->GetNth(8, &h);
             r.tree->InsertBeforeHint(h, 7, item(r));
         }},
        {"InsertAfterHint", [=](R& r) { r.tree->InsertAfterHint(0, 7, item(r)); }},
        {"RemoveByIndex", [](R& r) { r.tree->RemoveByIndex(4); }},
        {"RemoveByHint",
         [](R& r) {
             intptr_t h = 0;
             r.tree->GetNth(0, &h);
             r.tree->RemoveByHint(h);
         }},
        {"ChangeByIndex", [](R& r) { r.tree->ChangeByIndex(9, 40); }},
        {"ChangeByHint",
         [](R& r) {
             intptr_t h = 0;
             r.tree->GetLast(&h);
             r.tree->ChangeByHint(h, 0);
         }},
        {"RemoveAll", [](R& r) { r.tree->RemoveAll(); }},
        {"DisposeAll",
         [](R& r) {
             r.disposedByTree = true;
             r.tree->DisposeAll();
         }},
    };
}

// Answers the failures walked.
// walker: the memory layer's failures, or operator new's (WalkNewFaults,
// which needs no sweep of the undo layer's blocks).
template <class Tree>
int WalkEveryOperation(int count, int (*walker)(const ovtest::OutOfMemoryWalk&) = ovtest::WalkOutOfMemory) {
    int all = 0;
    // -1: without undo. The layer's first block is full after about 60
    // images of the fillers: the sweep puts its next block at every point
    // of the shorter operations.
    std::vector<int> fills{-1, 0};
    if (walker == ovtest::WalkOutOfMemory)
        for (int fill = 48; fill <= 72; fill += 2) fills.push_back(fill);
    for (int fill : fills) {
        for (const OpCase<Tree>& c : Ops<Tree>()) {
            SCOPED_TRACE(std::string(c.name) + (fill < 0 ? " without undo" : " with undo, fill ") +
                         std::to_string(fill));
            Rig<Tree> rig;
            rig.undo = fill >= 0;
            rig.fill = std::max(fill, 0);
            Items before;
            ovtest::OutOfMemoryWalk walk;
            walk.make = [&] {
                rig.Make(count);
                before = ItemsOf(rig.tree);
            };
            walk.op = [&] { c.op(rig); };
            walk.verify = [&](bool failed) {
                if (failed) {
                    // RemoveAll and DisposeAll too: the manager's room to
                    // note every end is made before the first node goes.
                    EXPECT_EQ(ItemsOf(rig.tree), before);
                }
                rig.CheckSavedAndRead();
            };
            walk.drop = [&] { rig.Drop(); };
            all += walker(walk);
        }
    }
    return all;
}

class A23TreeAllOrNothing : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        treetest::RegisterClassesOnce();
        SetDefaultFileCreator(0x4F565452);  // 'OVTR'
    }
};

// The table: every changing operation, with and without undo, each of its
// allocations refused in turn.
TEST_F(A23TreeAllOrNothing, EveryChangeOfThePointerTreeSurvivesEachFailedAllocation) {
    EXPECT_GT(WalkEveryOperation<A23TreeAC>(14), 40);
}

TEST_F(A23TreeAllOrNothing, EveryChangeOfTheCompactTreeSurvivesEachFailedAllocation) {
    EXPECT_GT(WalkEveryOperation<A23Tree16>(14), 20);
}

// The same table with the global operator new failing, once for each
// allocation an operation makes through it: a failure must raise
// "MEM_OUT_OF_MEMORY" with the tree as it was. Emptying a pointer tree once
// listed its nodes in a vector, after DisposeAll had disposed of the items:
// its failure came out as a standard-library error with the items gone.
// Now no operation of the table allocates through operator new at all.
TEST_F(A23TreeAllOrNothing, EveryChangeOfEitherTreeSurvivesEachFailedOperatorNew) {
    EXPECT_EQ(WalkEveryOperation<A23TreeAC>(14, ovtest::WalkNewFaults), 0);
    EXPECT_EQ(WalkEveryOperation<A23Tree16>(14, ovtest::WalkNewFaults), 0);
}

// RemoveAll and DisposeAll with undo on: an image refused leaves the tree
// as it was, and the tree stays usable (an insertion, a second DisposeAll
// that frees nothing twice, a document that reads back).
TEST_F(A23TreeAllOrNothing, RemoveAllWhoseUndoFailsLeavesTheTreeUsable) {
    for (bool dispose : {false, true}) {
        int kept = 0;
        for (int32_t n = 1; n < 2000; ++n) {
            SCOPED_TRACE((dispose ? "DisposeAll, allocation " : "RemoveAll, allocation ") +
                         std::to_string(n));
            Rig<A23TreeAC> rig;
            rig.undo = true;
            rig.Make(150);
            const Items before = ItemsOf(rig.tree);
            ovcore::platform::SetAllocFailAfterForTesting(n);
            const std::string code = ovtest::RaisedCode([&] {
                if (dispose) {
                    rig.disposedByTree = true;
                    rig.tree->DisposeAll();
                } else {
                    rig.tree->RemoveAll();
                }
            });
            ovcore::platform::SetAllocFailAfterForTesting(0);
            const Items now = ItemsOf(rig.tree);
            if (!code.empty()) {
                EXPECT_EQ(code, "MEM_OUT_OF_MEMORY");
                EXPECT_EQ(now, before);
                ++kept;
            }
            CheckTree(rig.tree, true);
            rig.made.push_back(TItem::New(500, false));
            rig.tree->InsertAtIndex(0, 1, rig.made.back());
            EXPECT_EQ(rig.tree->NumItems(), static_cast<int32_t>(now.size()) + 1);
            rig.CheckSavedAndRead();
            rig.Drop();
            if (code.empty()) break;
        }
        EXPECT_GT(kept, 3);  // images refused midway, after the first ones
    }
}

// A change whose undo image is refused at any level of the path leaves
// every sum as it was: fetches by value still find every item.
TEST_F(A23TreeAllOrNothing, ChangeWhoseUndoFailsKeepsTheSums) {
    int failures = 0;
    for (bool byHint : {false, true}) {
        for (int fill = 40; fill < 90; ++fill) {
            for (int32_t n = 1; n < 50; ++n) {
                SCOPED_TRACE("fill " + std::to_string(fill) + ", allocation " + std::to_string(n));
                Rig<A23TreeAC> rig;
                rig.undo = true;
                rig.fill = fill;
                rig.Make(60);
                const Items before = ItemsOf(rig.tree);
                const int32_t total = rig.tree->TotalValue();
                intptr_t hint = 0;
                rig.tree->GetNth(37, &hint);
                ovcore::platform::SetAllocFailAfterForTesting(n);
                const std::string code = ovtest::RaisedCode([&] {
                    if (byHint)
                        rig.tree->ChangeByHint(hint, 1000);
                    else
                        rig.tree->ChangeByIndex(37, 1000);
                });
                ovcore::platform::SetAllocFailAfterForTesting(0);
                CheckTree(rig.tree, true);
                if (!code.empty()) {
                    ++failures;
                    EXPECT_EQ(code, "MEM_OUT_OF_MEMORY");
                    EXPECT_EQ(ItemsOf(rig.tree), before);
                    EXPECT_EQ(rig.tree->TotalValue(), total);
                } else {
                    EXPECT_EQ(rig.tree->TotalValue(), total - before[37].second + 1000);
                }
                rig.CheckSavedAndRead();
                rig.Drop();
                if (code.empty()) break;
            }
        }
    }
    EXPECT_GT(failures, 0);
}

// The compact tree's own changes (room, batches, copies), each allocation
// refused in turn: the tree as it was, or whole once the operation took.
TEST_F(A23TreeAllOrNothing, CompactBatchesAndCopiesSurviveEachFailedAllocation) {
    struct State {
        int32_t records, items, total;
        bool operator==(const State&) const = default;
    };
    A23Tree16* t = nullptr;
    AObject* copy = nullptr;
    auto state = [&] { return State{t->NumRecords(), t->NumItems(), t->TotalValue()}; };
    struct Case {
        const char* name;
        int appended;  // batch leaves appended before the operation
        std::function<void()> op;
    };
    const Case cases[] = {
        {"SetNumLeaves", 0, [&] { t->SetNumLeaves(400); }},
        {"BatchAppend", 40, [&] { t->BatchAppend(3, nullptr); }},
        {"BatchAppend past the room", 20, [&] { t->BatchAppend(3, nullptr); }},
        {"CommitBatch", 40, [&] { t->CommitBatch(); }},
        {"Copy", -30, [&] { copy = t->Copy(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        State before{};
        ovtest::OutOfMemoryWalk walk;
        walk.make = [&] {
            t = A23Tree16::New(10);
            for (int i = 0; i < c.appended; ++i) t->BatchAppend(i % 7, nullptr);
            for (int i = 0; i < -c.appended; ++i) t->InsertAtIndex(i / 2, i % 7, nullptr);
            before = state();
        };
        walk.op = c.op;
        walk.verify = [&](bool failed) {
            if (failed) {
                EXPECT_EQ(state(), before);
                EXPECT_EQ(copy, nullptr);
                if (c.appended > 0) t->CommitBatch();  // a batch cut short still builds
            }
            CheckWhole(t);
            if (copy) {
                CheckWhole(static_cast<A23Tree16*>(copy));
                EXPECT_EQ(ItemsOf(static_cast<A23Tree16*>(copy)), ItemsOf(t));
            }
        };
        walk.drop = [&] {
            t->RemoveAll();
            t->Dispose();
            if (copy) {
                static_cast<A23Tree16*>(copy)->RemoveAll();
                copy->Dispose();
                copy = nullptr;
            }
        };
        EXPECT_GT(ovtest::WalkOutOfMemory(walk), 0);
    }
}

// Whether the tree, every node and every item answer enable.
bool NodesSwitched(const A23Node* n, unsigned char enable, int depth) {
    if (depth > 64) return false;
    if (const_cast<A23Node*>(n)->IsUndoEnabled() != enable) return false;
    if (n->IsLeaf()) {
        auto* item = static_cast<TItem*>(static_cast<AObject*>(n->iChild[0]));
        return !item || item->IsUndoEnabled() == enable;
    }
    for (int i = 0; i < 3; ++i)
        if (n->Child(i) && !NodesSwitched(n->Child(i), enable, depth + 1)) return false;
    return true;
}
bool AllSwitched(A23TreeAC* t, unsigned char enable) {
    return t->IsUndoEnabled() == enable && (!t->Top() || NodesSwitched(t->Top(), enable, 0));
}
bool AllSwitched(A23Tree16* t, unsigned char enable) {
    if (t->IsUndoEnabled() != enable) return false;
    for (const auto& [item, value] : ItemsOf(t))
        if (item && static_cast<TItem*>(static_cast<AObject*>(item))->IsUndoEnabled() != enable) return false;
    return true;
}

// SetUndoability cut short by a refused allocation: the tree still answers
// its old state, and a second call completes the switch of every node and
// item (a tree that switched itself first answered the new state and left
// the rest as they were for good).
template <class Tree>
int SwitchEachWay() {
    int all = 0;
    for (unsigned char target : {0, 1}) {
        for (int fill = 40; fill <= 76; fill += 3) {
            SCOPED_TRACE("to " + std::to_string(target) + ", fill " + std::to_string(fill));
            Rig<Tree> rig;
            rig.undo = true;
            rig.fill = fill;
            ovtest::OutOfMemoryWalk walk;
            walk.make = [&] {
                rig.Make(14);
                if (target) {
                    rig.tree->SetUndoability(0, 0);
                    rig.mgr->SavePoint(const_cast<char*>("off"));
                    for (TItem* f : rig.fillers) f->SetValue(f->value + 1);
                }
            };
            walk.op = [&] { rig.tree->SetUndoability(target, 0); };
            walk.verify = [&](bool failed) {
                if (failed) {
                    EXPECT_EQ(rig.tree->IsUndoEnabled(), !target);
                    rig.tree->SetUndoability(target, 0);
                }
                EXPECT_TRUE(AllSwitched(rig.tree, target));
                CheckWhole(rig.tree);
            };
            walk.drop = [&] { rig.Drop(); };
            all += ovtest::WalkOutOfMemory(walk);
        }
    }
    return all;
}

TEST_F(A23TreeAllOrNothing, UndoSwitchedHalfwayCompletesWhenCalledAgain) {
    EXPECT_GT(SwitchEachWay<A23TreeAC>(), 0);
    EXPECT_GT(SwitchEachWay<A23Tree16>(), 0);
}

// Values each legal whose total would pass INT32_MAX: the insertion or
// change that would pass it is refused and changes nothing; up to the
// limit everything is taken and found by value.
template <class Tree>
void RefuseTotalsPastTheLimit() {
    Rig<Tree> rig;
    rig.Make(0);
    auto* t = rig.tree;
    const int32_t half = INT32_MAX / 2;
    const intptr_t first = t->InsertAtIndex(0, half, nullptr);
    t->InsertAtIndex(1, half, nullptr);
    ASSERT_EQ(t->TotalValue(), 2 * half);
    const Items before = ItemsOf(t);
    struct Case {
        const char* name;
        std::function<void()> op;
    };
    const Case cases[] = {
        {"InsertAtIndex", [&] { t->InsertAtIndex(0, 2, nullptr); }},
        {"InsertBeforeHint", [&] { t->InsertBeforeHint(first, INT32_MAX, nullptr); }},
        {"InsertAfterHint", [&] { t->InsertAfterHint(0, 2, nullptr); }},
        {"ChangeByIndex", [&] { t->ChangeByIndex(1, half + 2); }},
        {"ChangeByHint", [&] { t->ChangeByHint(first, INT32_MAX); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ovtest::RaisedCode(c.op), "CORE_INTEGER_TOO_BIG");
        EXPECT_EQ(ItemsOf(t), before);
        EXPECT_EQ(t->TotalValue(), 2 * half);
        CheckWhole(t);
    }
    // Exactly to the limit is taken, and found by value.
    t->InsertAtIndex(2, 1, nullptr);
    EXPECT_EQ(t->TotalValue(), INT32_MAX);
    ItemInfoAC info{};
    (void)t->FetchByValue(INT32_MAX - 1, &info);
    EXPECT_EQ(info.index, 2);
    EXPECT_NE(info.hint, 0);
    t->ChangeByIndex(2, 0);
    t->ChangeByIndex(0, half + 1);
    EXPECT_EQ(t->TotalValue(), INT32_MAX);
    rig.Drop();
}

TEST_F(A23TreeAllOrNothing, TotalsPastInt32MaxAreRefused) {
    {
        SCOPED_TRACE("pointer tree");
        RefuseTotalsPastTheLimit<A23TreeAC>();
    }
    {
        SCOPED_TRACE("compact tree");
        RefuseTotalsPastTheLimit<A23Tree16>();
    }
}

// A batch is refused at the leaf that would carry its total past the limit;
// what was appended builds.
TEST_F(A23TreeAllOrNothing, ABatchPastInt32MaxIsRefusedAtTheLeafThatPassesIt) {
    ovcore::ObjectOwner<A23Tree16> t(A23Tree16::New(4));
    EXPECT_EQ(t->BatchAppend(INT32_MAX - 5, nullptr), 1);
    EXPECT_EQ(t->BatchAppend(5, nullptr), 2);
    EXPECT_EQ(ovtest::RaisedCode([&] { t->BatchAppend(1, nullptr); }), "CORE_INTEGER_TOO_BIG");
    EXPECT_EQ(t->NumRecords(), 2);
    EXPECT_EQ(t->BatchAppend(0, nullptr), 3);
    t->CommitBatch();
    CheckTree16(t.Get());
    EXPECT_EQ(t->TotalValue(), INT32_MAX);
    t->RemoveAll();
}

}  // namespace OVTEST_FILE
}  // namespace
