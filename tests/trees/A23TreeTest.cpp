// The 2-3 trees: shapes after splits and merges, walks, the accumulating
// edge cases, object documents, undo and redo, damaged documents and an
// allocation failure in the middle of an insertion.
#include <cstdio>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/init/ObjectSystemClassInit.h"
#include "ovcore/objsys/ADomain.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/platform/AllocFault.h"
#include "ovcore/stream/AMemStream.h"
#include "ovcore/trees/A23TreeAC.h"
#include "ovcore/trees/A23TreeClassInit.h"
#include "ovcore/undo/AUndoMgrMem.h"

#include "ClassMarks.h"
#include "TestSupport.h"
#include "TreeTestSupport.h"

namespace {
namespace OVTEST_FILE {

using treetest::AsItem;
using treetest::CheckTree;
using treetest::FromItem;
using treetest::TItem;

// Each test gets an empty tree of its own. Items here are mostly small integers in pointer form,
// never dereferenced, so the fixture compares them as numbers and must not dispose of them.
class A23TreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        tree = A23TreeAC::New();
    }
    void TearDown() override {
        if (tree) {
            // RemoveAll drops the leaves without touching their items; DisposeAll here would
            // follow the integer items as if they were objects.
            tree->RemoveAll();
            tree->Dispose();
        }
    }
    // The walk starts from hint 0 and stops on the hint rather than on a null item, because a leaf
    // may hold a null item.
    std::vector<intptr_t> Items() {
        std::vector<intptr_t> out;
        intptr_t hint = 0;
        for (void* item = tree->GetNext(&hint); !tree->IsPastEnd(hint); item = tree->GetNext(&hint))
            out.push_back(FromItem(item));
        return out;
    }
    void Append(std::initializer_list<int32_t> values) {
        // Before hint 0 means at the end. Items are numbered from the count before each insertion,
        // so Append({3, 0, 4}) on an empty tree gives items 1, 2, 3 with those values.
        for (int32_t v : values) tree->InsertBeforeHint(0, v, AsItem(tree->NumItems() + 1));
    }
    A23TreeAC* tree = nullptr;
};

TEST_F(A23TreeTest, EmptyTreeAndOneLeaf) {
    // Starts away from 0, so that the check below proves GetFirst wrote the hint.
    intptr_t hint = 7;
    EXPECT_EQ(tree->GetFirst(&hint), nullptr);
    EXPECT_EQ(hint, 0);
    EXPECT_EQ(tree->GetNth(0, &hint), nullptr);
    // An index outside the tree is passed over without an error, even when there is no root.
    tree->RemoveByIndex(0);
    const intptr_t h = tree->InsertAtIndex(0, 5, AsItem(1));
    // A single leaf is itself the root: no internal node exists until a second leaf arrives.
    EXPECT_EQ(tree->Top(), tree->First());
    EXPECT_EQ(tree->Top(), tree->Last());
    EXPECT_EQ(tree->NumItems(), 1);
    EXPECT_EQ(FromItem(tree->GetNth(0, &hint)), 1);
    // GetNth gives the same hint that the insertion returned, so either can be handed to
    // RemoveByHint.
    EXPECT_EQ(hint, h);
    EXPECT_EQ(tree->GetNth(-1, &hint), nullptr);
    EXPECT_EQ(tree->GetNth(1, &hint), nullptr);
    tree->RemoveByHint(h);
    EXPECT_EQ(tree->Top(), nullptr);
    EXPECT_EQ(tree->First(), nullptr);
    EXPECT_EQ(tree->Last(), nullptr);
}

TEST_F(A23TreeTest, NullReferencesAndHintZero) {
    // Hint 0 stands for the place outside both ends: after it is the front, before it is the back.
    // On an empty tree the two coincide.
    tree->InsertAfterHint(0, 1, AsItem(1));
    tree->InsertBeforeHint(0, 1, AsItem(2));  // appends
    tree->InsertAfterHint(0, 1, AsItem(3));   // in front
    EXPECT_EQ(Items(), (std::vector<intptr_t>{3, 1, 2}));
    // A negative index inserts nothing and answers -1, while an index equal to the count appends.
    EXPECT_EQ(tree->InsertAtIndex(-1, 1, AsItem(9)), -1);
    tree->InsertAtIndex(tree->NumItems(), 1, AsItem(4));
    EXPECT_EQ(Items(), (std::vector<intptr_t>{3, 1, 2, 4}));
    intptr_t hint = 0;
    EXPECT_EQ(FromItem(tree->GetPrevious(&hint)), 4);  // from 0: the last
    EXPECT_EQ(FromItem(tree->GetNext(&hint)), 0);      // past the end
    EXPECT_EQ(hint, 0);
    EXPECT_TRUE(tree->IsPastEnd(hint));
    EXPECT_EQ(tree->GetItem(0), nullptr);
}

TEST_F(A23TreeTest, FourthLeafSplitsWithTheNewNodeFirst) {
    // Three leaves fill one node, so the fourth has to split it into two nodes of two under a new
    // root.
    Append({1, 1, 1});
    const A23Node* oldRoot = tree->Top();
    Append({1});
    CheckTree(tree, true);
    const A23Node* root = tree->Top();
    ASSERT_EQ(root->NumChildren(), 2);
    EXPECT_EQ(root->Child(1), oldRoot);  // the old node keeps the last two
    // A leaf keeps its item in iChild[0]; in an internal node the same array holds the children.
    EXPECT_EQ(FromItem(root->Child(0)->Child(0)->iChild[0]), 1);
    EXPECT_EQ(FromItem(oldRoot->Child(1)->iChild[0]), 4);
    EXPECT_EQ(root->Child(0)->iCount, 2);
}

TEST_F(A23TreeTest, RemovalBorrowsAndMerges) {
    Append({1, 1, 1, 1, 1});  // {1,2} {3,4,5}
    const A23Node* right = tree->Top()->Child(1);
    ASSERT_EQ(right->NumChildren(), 3);
    // The left node drops to {2}, below the minimum of two, and its neighbour has three to spare:
    // {2,3} {4,5}.
    tree->RemoveByIndex(0);  // borrows 3 from the right
    CheckTree(tree, true);
    EXPECT_EQ(Items(), (std::vector<intptr_t>{2, 3, 4, 5}));
    EXPECT_EQ(tree->Top()->Child(0)->NumChildren(), 2);
    // Now {3} stands beside {4,5}, which cannot lend without falling short itself. They become
    // {3,4,5}, and that node takes the place of the root.
    tree->RemoveByIndex(0);  // merges: one level less
    CheckTree(tree, true);
    EXPECT_EQ(tree->Top()->NumChildren(), 3);
    EXPECT_TRUE(tree->Top()->Child(0)->IsLeaf());
    tree->RemoveByIndex(0);
    tree->RemoveByIndex(0);
    EXPECT_TRUE(tree->Top()->IsLeaf());  // the other leaf of two is the root
    EXPECT_EQ(Items(), (std::vector<intptr_t>{5}));
}

// Values 3, 0, 4: the boundary conventions of the two fetches by value.
TEST_F(A23TreeTest, FetchesByValueFollowTheBoundaryConventions) {
    Append({3, 0, 4});
    struct Case {
        bool reverse;
        int32_t value;
        intptr_t item;  // 0: nothing found
        int32_t index, offset;
    };
    // The leaves cover 0 to 3, 3 to 3 and 3 to 7. A forward fetch of 3 takes the leaf that starts
    // there and has width, item 3 at offset 0; a reverse fetch takes the leaf that ends there,
    // item 1 at offset 3. So forward finds nothing at the total, 7, and reverse finds nothing at
    // 0.
    const Case cases[] = {{false, 3, 3, 2, 0}, {true, 3, 1, 0, 3}, {false, 0, 1, 0, 0},
                          {false, 7, 0, 0, 0}, {true, 0, 0, 0, 0}, {true, 7, 3, 2, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.reverse << " " << c.value);
        // Filled with marks no fetch would answer, to tell a field that was written from one left
        // alone.
        ItemInfoAC info{AsItem(99), -5, -5, -5, 99};
        void* item =
            c.reverse ? tree->FetchByValueReverse(c.value, &info) : tree->FetchByValue(c.value, &info);
        EXPECT_EQ(FromItem(item), c.item);
        if (c.item == 0) {
            EXPECT_EQ(info.hint, 0);
            EXPECT_EQ(info.index, -5);  // left as it was
            continue;
        }
        EXPECT_EQ(info.index, c.index);
        EXPECT_EQ(info.offset, c.offset);
        // A fetch by value reports the value asked for, not the sum at which the leaf starts:
        // reverse 3 finds item 1, which starts at 0, yet answers 3.
        EXPECT_EQ(info.value, c.value);
    }
    ItemInfoAC byIndex{}, byHint{};
    tree->FetchByIndex(1, &byIndex);
    // Here value is the sum of the leaves before this one, 3 for index 1; the leaf's own value, 0,
    // comes from GetItemValue below.
    EXPECT_EQ(byIndex.value, 3);
    tree->FetchByHint(byIndex.hint, &byHint);
    EXPECT_EQ(byHint.index, 1);
    EXPECT_EQ(byHint.value, 3);
    // The first leaf goes from 3 to 10, so the total becomes 10 + 0 + 4. Hints taken earlier still
    // name their leaves afterwards.
    tree->ChangeByIndex(0, 10);
    EXPECT_EQ(tree->TotalValue(), 14);
    CheckTree(tree, true);
    int32_t v = -1;
    EXPECT_EQ(tree->GetItemValue(0, &v), nullptr);
    EXPECT_EQ(v, -1);
    EXPECT_EQ(FromItem(tree->GetItemValue(byIndex.hint, &v)), 2);
    EXPECT_EQ(v, 0);
}

TEST_F(A23TreeTest, NegativeValuesAreRefused) {
    Append({1, 2});
    EXPECT_EQ(ovtest::RaisedCode([&] { tree->InsertAtIndex(0, -1, nullptr); }), "CORE_INVALID_VALUE");
    EXPECT_EQ(ovtest::RaisedCode([&] { tree->InsertAfterHint(0, -1, nullptr); }), "CORE_INVALID_VALUE");
    EXPECT_EQ(ovtest::RaisedCode([&] { tree->ChangeByIndex(0, -4); }), "CORE_INVALID_VALUE");
    // The refusal has to come before any link or sum changes, so both the count and the total are
    // still those of {1, 2}.
    EXPECT_EQ(tree->NumItems(), 2);
    EXPECT_EQ(tree->TotalValue(), 3);
}

// An allocation refused anywhere in an insertion (the leaf, a node of a
// split, a new root) leaves the tree exactly as it was.
TEST_F(A23TreeTest, FailedAllocationLeavesTheTreeUnchanged) {
    int mostFailures = 0;
    for (int size = 0; size < 30; ++size) {
        // Front, middle and back insertions over growing sizes reach nodes with room as well as
        // splits that climb to the root.
        for (int at : {0, size / 2, size}) {
            tree->RemoveAll();
            for (int i = 0; i < size; ++i) tree->InsertAtIndex(i, 1, AsItem(i + 1));
            const std::vector<intptr_t> before = Items();
            int failures = 0;
            // Refuses the first allocation, then the second, and so on, until the insertion needs
            // fewer than n and succeeds. Retrying on the same tree works only because each failure
            // leaves it unchanged.
            for (int32_t n = 1;; ++n) {
                ovcore::platform::SetAllocFailAfterForTesting(n);
                const std::string code = ovtest::RaisedCode([&] { tree->InsertAtIndex(at, 1, AsItem(50)); });
                // Disarmed before the checks, so that the refusal can only fall inside the
                // insertion.
                ovcore::platform::SetAllocFailAfterForTesting(0);
                CheckTree(tree, true);
                if (code.empty()) break;
                ++failures;
                ASSERT_EQ(code, "MEM_OUT_OF_MEMORY");
                ASSERT_EQ(Items(), before);
            }
            mostFailures = std::max(mostFailures, failures);
            EXPECT_EQ(tree->NumItems(), size + 1);
        }
    }
    EXPECT_GE(mostFailures, 3);  // a double split and a new root were walked
}

TEST_F(A23TreeTest, DisposeAllDisposesTheItemsThatAreNotNull) {
    // Counted from the present number, since items of other tests may still be alive.
    const int live = TItem::live;
    tree->InsertBeforeHint(0, 1, TItem::New(1, false));
    tree->InsertBeforeHint(0, 1, nullptr);
    tree->InsertBeforeHint(0, 1, TItem::New(2, false));
    EXPECT_EQ(TItem::live, live + 2);
    tree->DisposeAll();
    EXPECT_EQ(TItem::live, live);
    EXPECT_EQ(tree->Top(), nullptr);
}

// ---- documents

// Each class marks its own part through its own public helpers (a host
// calls them as the tree classes declare them), whatever a derived class
// answers; the objects describe no extensions either.
TEST_F(A23TreeTest, EachClassMarksItsOwnPart) {
    struct Case {
        ovtest::ClassMarks marks;
        APortable* (*make)();
    };
    const Case cases[] = {
        {ovtest::MarksOf<A23Node>("A23Node"), []() -> APortable* { return A23Node::New(); }},
        {ovtest::MarksOf<A23Tree>("A23Tree"), []() -> APortable* { return A23Tree::New(); }},
        {ovtest::MarksOf<A23NodeAC>("A23NodeAC"), []() -> APortable* { return A23NodeAC::New(); }},
        {ovtest::MarksOf<A23TreeAC>("A23TreeAC"), []() -> APortable* { return A23TreeAC::New(); }},
        {ovtest::MarksOf<A23Tree16>("A23Tree16"), []() -> APortable* { return A23Tree16::New(1); }},
    };
    // In the order of cases and indexed together with it: a class added there needs its id at the
    // same place here.
    const uint32_t ids[] = {0x4132336E, 0x41323374, 0x4132334E, 0x41323354, 0x41323353};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(c.marks.id, ids[i]) << c.marks.name;
        ovtest::ExpectOwnClassMarks(c.marks);
        ovcore::ObjectOwner<APortable> object(c.make());
        EXPECT_EQ(object->GetClassID(), ids[i]);
        EXPECT_STREQ(object->GetExtensionDescription(), c.marks.extension());
    }
}

// The leaves hold real objects here, unlike in the base fixture, so each test must end with the
// items disposed of as well as the nodes.
class A23TreeDocTest : public A23TreeTest {
protected:
    void SetUp() override {
        A23TreeTest::SetUp();
        treetest::RegisterClassesOnce();
        SetDefaultFileCreator(0x4F565452);  // 'OVTR'
    }
    void TearDown() override {
        // Has to run before the base TearDown, whose RemoveAll would drop the last references to
        // the items and leak them.
        if (tree) tree->DisposeAll();
        A23TreeTest::TearDown();
    }
    // The caller owns the tree that comes back and its items, and must call DisposeAll before
    // Dispose.
    static A23TreeAC* ReadBack(const std::vector<uint8_t>& doc) {
        APortable* root = treetest::ReadAny(doc);
        EXPECT_TRUE(root && root->IsInstanceOf("A23TreeAC"));
        return static_cast<A23TreeAC*>(root);
    }
    void Fill(int n) {
        // Inserting at i / 2 makes leaf order differ from creation order: the first four items end
        // up as 1, 3, 2, 0. The values run from 0 to 4, so leaves of value zero are covered.
        for (int i = 0; i < n; ++i) tree->InsertAtIndex(i / 2, i % 5, TItem::New(i, false));
    }
    static std::vector<int32_t> Values(A23TreeAC* t) {
        std::vector<int32_t> out;
        intptr_t hint = 0;
        for (void* item = t->GetNext(&hint); hint; item = t->GetNext(&hint)) {
            int32_t v = 0;
            t->GetItemValue(hint, &v);
            // Packs item and leaf value into one number, 702 for item 7 with value 2; leaf values
            // stay below 100, so pairs cannot collide. The void pointer holds an AObject address,
            // hence the cast in two steps.
            out.push_back(static_cast<TItem*>(static_cast<AObject*>(item))->value * 100 + v);
        }
        return out;
    }
};

TEST_F(A23TreeDocTest, DocumentRoundTripRestoresNodesValuesAndItems) {
    Fill(40);
    const std::vector<uint8_t> doc = ovtest::WriteDocument(tree, 0x54524545);
    A23TreeAC* back = ReadBack(doc);
    ASSERT_NE(back, nullptr);
    CheckTree(back, true);
    EXPECT_EQ(Values(back), Values(tree));
    EXPECT_EQ(back->TotalValue(), tree->TotalValue());
    // Reading made items of its own for this tree, separate from those the fixture disposes of.
    back->DisposeAll();
    back->Dispose();
}

TEST_F(A23TreeDocTest, DamagedDocumentsRaiseOnlyXErrors) {
    const uint32_t seed = ovtest::TestSeed();
    std::fflush(stdout);  // the seed survives a run that is killed
    // No items: the test's item class trusts the references it reads.
    for (int i = 0; i < 12; ++i) tree->InsertAtIndex(i / 2, i % 5, nullptr);
    const std::vector<uint8_t> good = ovtest::WriteDocument(tree, 0x54524545);
    ovtest::CapturePrintf quiet;
    ovtest::CaptureRaiseLog quietLog;
    int read = 0;
    // Either the read raises and memory is back where it was, or the result must pass every check
    // below. A failed ASSERT only leaves this lambda, so the loop of flips tests HasFailure
    // itself.
    auto tryRead = [&](const std::vector<uint8_t>& bytes) {
        const ovtest::MemCounts before = ovtest::MemNow();
        treetest::ReadTally tally;  // sweeps what a read left beyond its root
        APortable* root = nullptr;
        if (!ovtest::RaisedCode([&] { root = treetest::ReadAny(bytes); }).empty()) {
            EXPECT_EQ(ovtest::MemNow(), before);  // a failed read leaves nothing
            return;
        }
        ++read;
        // A document that reads is a whole tree: its fetches agree with its
        // walk, which ends after NumItems steps.
        if (root && root->IsInstanceOf("A23TreeAC")) {
            auto* back = static_cast<A23TreeAC*>(root);
            const std::vector<const A23Node*> leaves = CheckTree(back, true);
            ASSERT_EQ(static_cast<int32_t>(leaves.size()), back->NumItems());
            ASSERT_LE(back->NumItems(), 64);  // at most as many as the document holds nodes
            ItemInfoAC info{};
            // Goes one step beyond each end, where the fetch must answer hint 0; inside, the hint
            // is the address of the leaf.
            for (int32_t i = -1; i <= back->NumItems(); ++i) {
                const bool inside = i >= 0 && i < back->NumItems();
                back->FetchByIndex(i, &info);
                EXPECT_EQ(info.hint, inside ? reinterpret_cast<intptr_t>(leaves[size_t(i)]) : 0) << i;
            }
            int32_t total = 0;
            for (const A23Node* l : leaves) total += static_cast<const A23NodeAC*>(l)->iValue;
            EXPECT_EQ(back->TotalValue(), total);
        }
    };
    // Truncations at every seventh length, beginning with an empty document; the full length is
    // never among them.
    for (size_t cut = 0; cut < good.size(); cut += 7)
        tryRead({good.begin(), good.begin() + static_cast<long>(cut)});
    std::mt19937 rng(seed);
    for (int i = 0; i < 400 && !HasFailure(); ++i) {
        std::vector<uint8_t> bad = good;
        // Flips exactly one bit of a fresh copy, so damage does not pile up from one round to the
        // next.
        bad[rng() % bad.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        tryRead(bad);
    }
    // Without at least one document that still reads, the checks of whole trees would never have
    // run.
    EXPECT_GT(read, 0);
}

// A reference to an item where a node belongs is refused on reading: the
// children of an internal node, and a leaf's neighbours.
TEST_F(A23TreeDocTest, NonNodeReferenceRaisesStreamCorrupt) {
    TItem* one = TItem::New(1, false);
    // Never put in through the tree, so the fixture does not dispose of it; the test does so at
    // the end.
    TItem* two = TItem::New(2, false);
    tree->InsertAtIndex(0, 1, one);
    // With one leaf the root is that leaf, and its fields can be bent by hand into shapes the
    // tree's own methods would not make.
    auto* root = const_cast<A23Node*>(tree->Top());
    for (int place : {1, 2}) {
        SCOPED_TRACE(place);
        root->iCount = place == 1 ? 2 : 1;  // place 1: an internal node of items
        root->iChild[place] = static_cast<AObject*>(two);
        const std::vector<uint8_t> doc = ovtest::WriteDocument(tree, 0x54524545);
        // Taken out as soon as the document is written, so the live tree never keeps the bad
        // reference.
        root->iChild[place] = nullptr;
        const ovtest::MemCounts before = ovtest::MemNow();
        {
            // The error lives in a scope of its own so that whatever it holds is released before
            // memory is counted.
            const XError e = ovtest::Caught([&] { (void)treetest::ReadAny(doc); });
            EXPECT_GE(e.FindLevel("A23_STREAM_CORRUPT"), 0) << e.GetCode();
        }
        EXPECT_EQ(ovtest::MemNow(), before);  // the failed read freed its nodes and items
    }
    root->iCount = 1;
    two->Dispose();
}

// ---- undo

class A23TreeUndoTest : public A23TreeTest {
protected:
    void SetUp() override {
        A23TreeTest::SetUp();
        treetest::RegisterClassesOnce();
        // Far more levels than the seven save points of the test, so no early level is pushed out
        // before it is undone.
        mgr = AUndoMgrMem::New(50);
        AUndoMgr::SetUndoMgr(mgr);
    }
    void TearDown() override {
        // The tree goes while its manager is still installed; the manager is then uninstalled
        // before it is disposed of, so no global pointer to it is left behind.
        A23TreeTest::TearDown();
        AUndoMgr::SetUndoMgr(nullptr);
        mgr->Dispose();
    }
    AUndoMgrMem* mgr = nullptr;
};

TEST_F(A23TreeUndoTest, EditsUndoAndRedoWithTheTree) {
    mgr->SavePoint(const_cast<char*>("on"));
    // Undo is on for the tree and its nodes but off for the items, which the manager therefore
    // neither records nor brings back.
    tree->SetUndoability(1, 0);
    std::mt19937 rng(ovtest::TestSeed());
    // states[k] is the order of items after k levels of edits, with the empty tree as states[0].
    std::vector<std::vector<intptr_t>> states{Items()};
    // Removed items are kept too, because an undo puts their leaves back with the same pointers.
    std::vector<TItem*> made;  // the items stay ours (their undo is off)
    auto item = [&] { return made.emplace_back(TItem::New(static_cast<int32_t>(made.size()), false)); };
    for (int level = 0; level < 6; ++level) {
        mgr->SavePoint(const_cast<char*>("edit"));
        for (int k = 0; k < 15; ++k) {
            const int n = tree->NumItems();
            // Removals are rarer than insertions and need more than four leaves, so the tree grows
            // while it still borrows and merges.
            if (n > 4 && rng() % 3 == 0)
                tree->RemoveByIndex(static_cast<int32_t>(rng() % n));
            else
                tree->InsertAtIndex(static_cast<int32_t>(rng() % (n + 1)), static_cast<int32_t>(rng() % 9),
                                    item());
            if (n > 0 && rng() % 4 == 0) tree->ChangeByIndex(static_cast<int32_t>(rng() % n), 3);
        }
        states.push_back(Items());
    }
    for (int level = 6; level > 0; --level) {
        mgr->Undo();
        CheckTree(tree, true);
        // Each save point opens a level, so the first undo, at level 6, gives back states[5] and
        // the last gives back the empty tree.
        ASSERT_EQ(Items(), states[level - 1]) << level;
    }
    for (int level = 1; level <= 6; ++level) {
        mgr->Redo();
        CheckTree(tree, true);
        ASSERT_EQ(Items(), states[level]) << level;
    }
    // The leaves go first, so that no leaf names an item already disposed of; the fixture then
    // finds an empty tree.
    tree->RemoveAll();
    for (TItem* t : made) t->Dispose();
}

}  // namespace OVTEST_FILE
}  // namespace
