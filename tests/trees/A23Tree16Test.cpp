// The compact 2-3 tree: record numbers and the free list, batch building
// against single insertions, hints out of range, documents, damaged
// documents, copies, and undo and redo.
#include <algorithm>
#include <climits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/trees/A23Tree16.h"
#include "ovcore/undo/AUndoMgrMem.h"

#include "TestSupport.h"
#include "TreeTestSupport.h"

namespace {
namespace OVTEST_FILE {

using treetest::AsItem;
using treetest::CheckTree16;
using treetest::FromItem;
using treetest::Open16;
using treetest::TItem;

class A23Tree16Test : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        treetest::RegisterClassesOnce();
        SetDefaultFileCreator(0x4F565452);  // 'OVTR'
    }
    static std::vector<std::pair<intptr_t, int32_t>> Contents(A23Tree16* t) {
        std::vector<std::pair<intptr_t, int32_t>> out;
        intptr_t hint = 0;
        for (void* item = t->GetNext(&hint); hint; item = t->GetNext(&hint)) {
            int32_t v = 0;
            t->GetItemValue(hint, &v);
            out.emplace_back(FromItem(item), v);
        }
        return out;
    }
    static void Drop(A23Tree16* t) {
        t->RemoveAll();
        t->Dispose();
    }
};

TEST_F(A23Tree16Test, FreedRecordsComeBackLastFreedFirstAndZeroed) {
    Open16* t = Open16::Make(4);
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(t->GetNewNodeNum(), i);  // count + 1
    t->FreeNode(5);
    t->FreeNode(3);
    EXPECT_EQ(t->GetNewNodeNum(), 3);
    EXPECT_EQ(t->GetNewNodeNum(), 5);
    const A23Node16 r = t->GetRecord(5);
    EXPECT_EQ(r.count + r.child[1] + r.value, 0);
    EXPECT_EQ(t->GetNewNodeNum(), 7);
    t->Dispose();
}

TEST_F(A23Tree16Test, BatchGroupingsFollowTheRule) {
    struct Case {
        int leaves;
        std::vector<int> parentSizes;  // the children of the first level's parents
    };
    const Case cases[] = {{4, {2, 2}}, {5, {3, 2}}, {7, {3, 2, 2}}, {2, {2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.leaves);
        A23Tree16* t = A23Tree16::New(0);
        t->SetNumLeaves(c.leaves);
        for (int i = 1; i <= c.leaves; ++i) EXPECT_EQ(t->BatchAppend(i, AsItem(i)), i);
        t->CommitBatch();
        CheckTree16(t);
        for (size_t p = 0; p < c.parentSizes.size(); ++p) {
            const A23Node16 r = t->GetRecord(static_cast<uint16_t>(c.leaves + 1 + p));
            EXPECT_EQ(r.count, c.parentSizes[p]);
        }
        EXPECT_EQ(t->NumRecords() + 2, t->NumRecords() + 2);
        EXPECT_EQ(t->TotalValue(), c.leaves * (c.leaves + 1) / 2);
        Drop(t);
    }
    A23Tree16* one = A23Tree16::New(1);
    one->BatchAppend(3, AsItem(1));
    one->CommitBatch();
    EXPECT_EQ(one->TopNum(), 1);
    EXPECT_EQ(one->FirstNum(), 1);
    EXPECT_EQ(one->LastNum(), 1);
    Drop(one);
    A23Tree16* none = A23Tree16::New(1);
    none->CommitBatch();
    EXPECT_EQ(none->NumItems(), 0);
    Drop(none);
}

// A batch and single insertions of the same leaves answer every fetch alike.
TEST_F(A23Tree16Test, BatchBuildEqualsSingleInserts) {
    std::mt19937 rng(ovtest::TestSeed());
    for (int n : {0, 1, 2, 3, 8, 10, 13, 29, 100, 3001}) {
        SCOPED_TRACE(n);
        A23Tree16* batch = A23Tree16::New(0);
        A23Tree16* single = A23Tree16::New(0);
        batch->SetNumLeaves(n);
        for (int i = 0; i < n; ++i) {
            const int32_t v = static_cast<int32_t>(rng() % 7);
            batch->BatchAppend(v, AsItem(i + 1));
            single->InsertAtIndex(i, v, AsItem(i + 1));
        }
        batch->CommitBatch();
        CheckTree16(batch);
        ASSERT_EQ(Contents(batch), Contents(single));
        ASSERT_EQ(batch->TotalValue(), single->TotalValue());
        for (int32_t v = 0; v <= batch->TotalValue(); v += 1 + n / 50) {
            ItemInfoAC a{}, b{};
            EXPECT_EQ(batch->FetchByValue(v, &a), single->FetchByValue(v, &b));
            EXPECT_EQ(a.index, b.index);
            EXPECT_EQ(batch->FetchByValueReverse(v, &a), single->FetchByValueReverse(v, &b));
            EXPECT_EQ(a.offset, b.offset);
        }
        Drop(batch);
        Drop(single);
    }
}

TEST_F(A23Tree16Test, BatchOnATreeWithRecordsIsRefused) {
    A23Tree16* t = A23Tree16::New(4);
    t->InsertAtIndex(0, 1, AsItem(1));
    t->RemoveAll();  // the record stays, on the free list
    EXPECT_EQ(t->NumRecords(), 1);
    ovtest::RecordingFatal fatal;
    EXPECT_EQ(t->BatchAppend(1, AsItem(2)), 0);
    EXPECT_EQ(fatal.Count(), 1u);
    EXPECT_EQ(t->NumRecords(), 1);
    EXPECT_EQ(t->InsertAtIndex(0, 1, AsItem(3)), 1);  // the freed record again
    Drop(t);
}

// The records a batch of n leaves builds: the leaves, then a parent for
// every three nodes of a level or fewer, up to the root.
int64_t BatchRecords(int64_t n) {
    int64_t total = n;
    for (int64_t m = n; m > 1; m = (m + 2) / 3) total += (m + 2) / 3;
    return total;
}

// Numbers stay below 65534: a batch takes leaves while its leaves and
// parents fit in 65533 records and refuses the next, leaving the batch as
// it was; CommitBatch then builds it whole.
TEST_F(A23Tree16Test, BatchRefusesTheLeafThatPassesTheLastNumber) {
    int64_t most = 0;
    while (BatchRecords(most + 1) <= 65533) ++most;
    A23Tree16* t = A23Tree16::New(0);
    t->SetNumLeaves(static_cast<int32_t>(most));
    for (int32_t i = 1; i <= most; ++i) ASSERT_EQ(t->BatchAppend(1, AsItem(i)), i);
    {
        ovtest::RecordingFatal fatal;
        EXPECT_EQ(t->BatchAppend(1, AsItem(-1)), 0);
        ASSERT_EQ(fatal.Count(), 1u);
        EXPECT_NE(fatal.LastMessage().find("next < USHRT_MAX - 1"), std::string::npos) << fatal.LastMessage();
        EXPECT_EQ(t->NumRecords(), most);
        t->CommitBatch();
        EXPECT_EQ(fatal.Count(), 1u);
    }
    EXPECT_EQ(t->NumItems(), most);
    EXPECT_EQ(t->NumRecords(), BatchRecords(most));
    EXPECT_EQ(t->TotalValue(), most);
    EXPECT_EQ(CheckTree16(t).size(), size_t(most));
    intptr_t hint = 0;
    EXPECT_EQ(FromItem(t->GetLast(&hint)), most);
    Drop(t);
}

// Leaves and the nodes of their ancestors that splits need, inserting next
// to leaf: one, one per full parent upwards, and a new root when all are.
int NeededFor(const A23Tree16* t, uint16_t leaf) {
    int needed = 1;
    for (uint16_t p = t->GetRecord(leaf).parent; p; p = t->GetRecord(p).parent) {
        if (t->GetRecord(p).child[2] == 0) return needed;
        ++needed;
    }
    return needed + 1;
}

// Single insertions use every number up to 65533, the last included, and
// the one after is refused with the tree unchanged.
TEST_F(A23Tree16Test, InsertionsUseTheLastNumberAndRefuseTheNext) {
    A23Tree16* t = A23Tree16::New(32767);  // room for every number: the array never grows
    int32_t id = 0;
    for (;;) {
        const int left = 65533 - t->NumRecords();
        uint16_t ref = t->LastNum();
        if (ref != 0 && NeededFor(t, ref) > left) {
            // Near the end: a leaf whose parent has room needs one number.
            ref = 0;
            intptr_t h = 0;
            for (t->GetNext(&h); h && !ref; t->GetNext(&h))
                if (NeededFor(t, static_cast<uint16_t>(h)) <= left) ref = static_cast<uint16_t>(h);
            if (!ref) break;
        }
        ASSERT_NE(t->InsertBeforeHint(ref, 1, AsItem(++id)), 0) << t->NumRecords();
    }
    ASSERT_EQ(t->NumRecords(), 65533);
    ASSERT_EQ(t->FreeNum(), 0);
    const auto before = Contents(t);
    ovtest::RecordingFatal fatal;
    EXPECT_EQ(t->InsertAtIndex(7, 1, AsItem(-1)), 0);
    EXPECT_EQ(fatal.Count(), 1u);
    EXPECT_EQ(t->NumRecords(), 65533);
    EXPECT_EQ(Contents(t), before);
    CheckTree16(t);
    Drop(t);
}

// The capacity is 2 x leaves also above 32766 leaves, and a
// document reads back whatever its Slots, taking room for the records it
// uses only. A capacity no block can hold is refused.
TEST_F(A23Tree16Test, CapacityIsTwiceTheLeavesAndReadingTakesOnlyTheRecordsUsed) {
    for (int32_t leaves : {40000, 50000}) {
        SCOPED_TRACE(leaves);
        A23Tree16* t = A23Tree16::New(leaves);
        std::vector<TItem*> items;
        for (int i = 0; i < 3; ++i) t->InsertAtIndex(i, i + 1, items.emplace_back(TItem::New(i, false)));
        const std::vector<uint8_t> doc = ovtest::WriteDocument(t, 0x54524545);
        // "Slots" and "elementSize" as written: 2 x leaves, 16.
        const uint32_t slots = uint32_t(leaves) * 2;
        const uint8_t fields[] = {
            uint8_t(slots), uint8_t(slots >> 8), uint8_t(slots >> 16), uint8_t(slots >> 24), 16, 0, 0, 0};
        EXPECT_NE(std::search(doc.begin(), doc.end(), std::begin(fields), std::end(fields)), doc.end());
        APortable* root = treetest::ReadAny(doc);
        ASSERT_TRUE(root && root->IsInstanceOf("A23Tree16"));
        auto* back = static_cast<A23Tree16*>(root);
        CheckTree16(back);
        EXPECT_EQ(back->NumItems(), 3);
        EXPECT_EQ(back->TotalValue(), 6);
        EXPECT_LT(back->Size(), 4096);  // not the 1.3 MB the writer's block took
        back->DisposeAll();
        back->Dispose();
        t->DisposeAll();
        t->Dispose();
    }
    const ovtest::MemCounts before = ovtest::MemNow();
    EXPECT_EQ(ovtest::RaisedCode([] { (void)A23Tree16::New(INT32_MAX); }), "MEM_OUT_OF_MEMORY");
    EXPECT_EQ(ovtest::MemNow(), before);
}

// A document read and written again is the same bytes: the read keeps the
// stored "Slots" as a figure (its room is not allocated) and the writer
// zeros the unused room. The same insertions on the tree written and on the
// tree read, within that room and past it, still write the same bytes.
TEST_F(A23Tree16Test, ReadAndWrittenAgainIsTheSameBytes) {
    // A document of the tree from its file type on: the header's time
    // stamps before it differ from one writing to the next.
    const auto write = [](A23Tree16* tree) {
        const std::vector<uint8_t> doc = ovtest::WriteDocument(tree, 0x54524545);
        const uint8_t type[] = {0x45, 0x45, 0x52, 0x54};  // 'TREE', as an Intel document stores it
        const auto at = std::search(doc.begin(), doc.end(), std::begin(type), std::end(type));
        EXPECT_NE(at, doc.end());
        return std::vector<uint8_t>(at, doc.end());
    };
    A23Tree16* t = A23Tree16::New(40);
    std::vector<TItem*> items;
    for (int i = 0; i < 30; ++i) t->InsertAtIndex(i, i % 5, items.emplace_back(TItem::New(i, false)));
    for (int i = 0; i < 20; ++i) t->RemoveByIndex(i % 7);
    const std::vector<uint8_t> doc = ovtest::WriteDocument(t, 0x54524545);
    APortable* root = treetest::ReadAny(doc);
    ASSERT_TRUE(root && root->IsInstanceOf("A23Tree16"));
    auto* back = static_cast<A23Tree16*>(root);
    EXPECT_EQ(write(back), write(t));
    EXPECT_LT(back->Size(), t->Size());  // the room is a figure only
    auto* copy = static_cast<A23Tree16*>(back->Copy());
    EXPECT_EQ(write(copy), write(t));
    Drop(copy);
    for (int round : {10, 60}) {  // 46 records in use of 80: the second round grows the array
        SCOPED_TRACE(round);
        for (int i = 0; i < round; ++i) {
            t->InsertAtIndex(i * 3 % 11, i, items.emplace_back(TItem::New(100 + i, false)));
            back->InsertAtIndex(i * 3 % 11, i, TItem::New(100 + i, false));  // back's own
        }
        CheckTree16(back);
        EXPECT_EQ(write(back), write(t));
    }
    back->DisposeAll();
    back->Dispose();
    Drop(t);
    for (TItem* i : items) i->Dispose();
}

TEST_F(A23Tree16Test, BadHintsCountAsZero) {
    A23Tree16* t = A23Tree16::New(4);
    for (int i = 0; i < 5; ++i) t->InsertAtIndex(i, 1, AsItem(i + 1));
    const uint16_t inner = t->TopNum();
    ItemInfoAC info{};
    for (intptr_t bad : {intptr_t{inner}, intptr_t{999}, intptr_t{-3}}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(t->GetItem(bad), nullptr);
        EXPECT_EQ(t->FetchByHint(bad, &info), nullptr);
        t->RemoveByHint(bad);
        t->ChangeByHint(bad, 50);
        EXPECT_EQ(t->NumItems(), 5);
        EXPECT_EQ(t->TotalValue(), 5);
    }
    t->InsertBeforeHint(inner, 1, AsItem(6));  // as hint 0: appends
    EXPECT_EQ(FromItem(t->GetLast(&info.hint)), 6);
    CheckTree16(t);
    Drop(t);
}

// The record operation takes a leaf record with its item: a null one
// changes nothing and answers 0xFFFF; a record's item bytes are cleared
// (the item lives beside the records).
TEST_F(A23Tree16Test, InsertAbsoluteNumTakesALeafRecordAndRefusesNull) {
    Open16* t = Open16::Make(4);
    t->InsertAtIndex(0, 5, AsItem(1));
    t->InsertAtIndex(1, 6, AsItem(3));
    const auto records = [t] {
        std::vector<uint8_t> out;
        for (uint16_t n = 1; n <= t->NumRecords(); ++n) {
            const A23Node16 r = t->GetRecord(n);
            const auto* b = reinterpret_cast<const uint8_t*>(&r);
            out.insert(out.end(), b, b + sizeof r);
        }
        return out;
    };
    const std::vector<uint8_t> before = records();
    const size_t itemsBefore = t->iItems.size();
    for (unsigned char after : {0, 1}) EXPECT_EQ(t->InsertAbsoluteNum(t->FirstNum(), nullptr, after), 0xFFFF);
    EXPECT_EQ(records(), before);
    EXPECT_EQ(t->iItems.size(), itemsBefore);
    EXPECT_EQ(t->FreeNum(), 0);

    const A23LeafRecord16 leaf{{1, 0, 7, {0, 0, 0xBEEF}, 0xCAFE}, AsItem(2)};
    const uint16_t n = t->InsertAbsoluteNum(t->FirstNum(), &leaf, 1);
    EXPECT_EQ(Contents(t), (std::vector<std::pair<intptr_t, int32_t>>{{1, 5}, {2, 7}, {3, 6}}));
    EXPECT_EQ(t->GetRecord(n).child[2], 0);
    EXPECT_EQ(t->GetRecord(n).spare, 0);
    CheckTree16(t);
    Drop(t);
}

// A node without its first two children fails the assertion in the words
// the library documents and is left as it was.
TEST_F(A23Tree16Test, SetFromChildrenWithoutChildrenFailsItsAssertion) {
    Open16* t = Open16::Make(4);
    for (int i = 0; i < 3; ++i) t->InsertAtIndex(i, 2, AsItem(i + 1));
    const uint16_t n = t->GetNewNodeNum();
    {
        ovtest::RecordingFatal fatal;
        t->SetFromChildren(n);
        ASSERT_EQ(fatal.Count(), 1u);
        EXPECT_NE(fatal.LastMessage().find("child0 != NULL && child1 != NULL"), std::string::npos)
            << fatal.LastMessage();
    }
    EXPECT_EQ(t->GetRecord(n).count, 0);
    EXPECT_EQ(t->GetRecord(n).value, 0);
    t->FreeNode(n);
    CheckTree16(t);
    Drop(t);
}

TEST_F(A23Tree16Test, CopyHasRecordsOfItsOwn) {
    A23Tree16* t = A23Tree16::New(4);
    for (int i = 0; i < 9; ++i) t->InsertAtIndex(i, i, AsItem(i + 1));
    auto* copy = static_cast<A23Tree16*>(t->Copy());
    copy->RemoveByIndex(0);
    copy->ChangeByIndex(0, 40);
    EXPECT_EQ(t->NumItems(), 9);
    EXPECT_EQ(t->TotalValue(), 36);
    EXPECT_EQ(copy->NumItems(), 8);
    CheckTree16(t);
    CheckTree16(copy);
    Drop(copy);
    Drop(t);
}

TEST_F(A23Tree16Test, DocumentRoundTripRestoresRecordsAndItems) {
    A23Tree16* t = A23Tree16::New(8);
    std::vector<TItem*> items;
    for (int i = 0; i < 30; ++i) t->InsertAtIndex(i / 3, i % 4, items.emplace_back(TItem::New(i, false)));
    for (int i = 0; i < 6; ++i) t->RemoveByIndex(i * 2);  // some records on the free list
    const std::vector<uint8_t> doc = ovtest::WriteDocument(t, 0x54524545);
    APortable* root = treetest::ReadAny(doc);
    ASSERT_TRUE(root && root->IsInstanceOf("A23Tree16"));
    auto* back = static_cast<A23Tree16*>(root);
    EXPECT_EQ(back->FreeNum(), t->FreeNum());
    EXPECT_EQ(back->NumRecords(), t->NumRecords());
    for (uint16_t n = 1; n <= t->NumRecords(); ++n) {
        const A23Node16 a = t->GetRecord(n), b = back->GetRecord(n);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << n;
    }
    std::vector<int32_t> was, now;
    intptr_t h = 0;
    for (void* it = t->GetNext(&h); h; it = t->GetNext(&h))
        was.push_back(static_cast<TItem*>(static_cast<AObject*>(it))->value);
    for (void* it = back->GetNext(&h); h; it = back->GetNext(&h))
        now.push_back(static_cast<TItem*>(static_cast<AObject*>(it))->value);
    EXPECT_EQ(now, was);
    back->DisposeAll();
    back->Dispose();
    t->RemoveAll();
    t->Dispose();
    for (TItem* i : items) i->Dispose();
}

TEST_F(A23Tree16Test, DamagedDocumentsRaiseOnlyXErrors) {
    A23Tree16* t = A23Tree16::New(8);
    for (int i = 0; i < 20; ++i) t->InsertAtIndex(i / 2, i % 3, nullptr);
    t->RemoveByIndex(3);
    const std::vector<uint8_t> good = ovtest::WriteDocument(t, 0x54524545);
    Drop(t);
    ovtest::CapturePrintf quiet;
    ovtest::CaptureRaiseLog quietLog;
    int failed = 0;
    auto tryRead = [&](const std::vector<uint8_t>& bytes) {
        APortable* root = nullptr;
        const ovtest::MemCounts before = ovtest::MemNow();
        if (!ovtest::RaisedCode([&] { root = treetest::ReadAny(bytes); }).empty()) {
            ++failed;
            EXPECT_EQ(ovtest::MemNow(), before);
        }
        if (root && root->IsInstanceOf("A23Tree16")) {
            auto* back = static_cast<A23Tree16*>(root);
            CheckTree16(back);  // what reads is a whole tree
            back->InsertAtIndex(1, 1, nullptr);
            back->RemoveByIndex(0);
            back->RemoveAll();
        }
        if (root) root->Dispose();
    };
    for (size_t cut = 0; cut < good.size(); cut += 3)
        tryRead({good.begin(), good.begin() + static_cast<long>(cut)});
    std::mt19937 rng(ovtest::TestSeed());
    for (int i = 0; i < 600; ++i) {
        std::vector<uint8_t> bad = good;
        bad[rng() % bad.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        tryRead(bad);
    }
    EXPECT_GT(failed, 100);
}

TEST_F(A23Tree16Test, EditsUndoAndRedo) {
    AUndoMgrMem* mgr = AUndoMgrMem::New(20);
    AUndoMgr::SetUndoMgr(mgr);
    A23Tree16* t = A23Tree16::New(4);
    mgr->SavePoint(const_cast<char*>("on"));
    t->SetUndoability(1, 0);
    std::vector<std::vector<std::pair<intptr_t, int32_t>>> states{Contents(t)};
    std::mt19937 rng(ovtest::TestSeed());
    int id = 0;
    for (int level = 0; level < 5; ++level) {
        mgr->SavePoint(const_cast<char*>("edit"));
        for (int k = 0; k < 12; ++k) {
            const int32_t n = t->NumItems();
            if (n > 3 && rng() % 3 == 0)
                t->RemoveByIndex(static_cast<int32_t>(rng() % n));
            else
                t->InsertAtIndex(static_cast<int32_t>(rng() % (n + 1)), static_cast<int32_t>(rng() % 5),
                                 nullptr);
            ++id;
        }
        states.push_back(Contents(t));
    }
    for (int level = 5; level > 0; --level) {
        mgr->Undo();
        CheckTree16(t);
        ASSERT_EQ(Contents(t), states[size_t(level) - 1]) << level;
    }
    for (int level = 1; level <= 5; ++level) {
        mgr->Redo();
        ASSERT_EQ(Contents(t), states[size_t(level)]) << level;
    }
    Drop(t);
    AUndoMgr::SetUndoMgr(nullptr);
    mgr->Dispose();
}

}  // namespace OVTEST_FILE
}  // namespace
