// The template containers: blocks of slots, the sparse block array, tsArray
// with sorting and searching, and the owning wrapper.
#include <algorithm>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/lists/AObjStackBasedWrapper.h"
#include "ovcore/lists/tsBlockAllocation.h"
#include "ovcore/lists/tsSearchSortableArray.h"
#include "ovcore/object/AObject.h"
#include "ovcore/object/ObjectOwner.h"

#include "NewFault.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using ovtest::RaisedCode;

// Counts its constructions and destructions; can be told to fail copying.
struct Counted {
    static inline int live = 0;
    static inline int failCopyAt = -1;
    int32_t v = 0;
    Counted() { ++live; }
    explicit Counted(int32_t x) : v(x) { ++live; }
    Counted(const Counted& o) : v(o.v) {
        if (failCopyAt == v) +XError("COPY_FAILED", 0);
        ++live;
    }
    ~Counted() { --live; }
    bool operator==(const Counted& o) const { return v == o.v; }
};

TEST(tsBlockAllocation, NextFitHandsOutSlotsAndWraps) {
    tsBlockAllocation b(8, 4);
    int32_t idx = 0;
    for (int32_t i = 0; i < 4; ++i) {
        ASSERT_NE(b.GetPointerAndIndexToEmptySlotAndMarkUsed(&idx), nullptr);
        EXPECT_EQ(idx, i);
    }
    EXPECT_EQ(b.GetPointerAndIndexToEmptySlotAndMarkUsed(&idx), nullptr);
    EXPECT_EQ(idx, -1);
    b.SetSlotEmpty(1);
    b.GetPointerAndIndexToEmptySlotAndMarkUsed(&idx);
    EXPECT_EQ(idx, 1);  // found after wrapping past 0
    EXPECT_EQ(RaisedCode([&] { b.IsSlotInUse(4); }), "TS_BLOCKALLOCATION_SLOTINDEX_OUT_OF_RANGE");
    EXPECT_EQ(RaisedCode([&] { b.IsSlotInUse(-1); }), "TS_BLOCKALLOCATION_SLOTINDEX_OUT_OF_RANGE");
    EXPECT_EQ(RaisedCode([&] { b.GetPointerAndIndexToEmptySlotAndMarkUsed(nullptr); }), "CORE_PTR_IS_NULL");
    for (int32_t i = 0; i < 4; ++i) b.SetSlotEmpty(i);
}

TEST(tsBlockAllocation, RefusalsAndConsistencyCheck) {
    EXPECT_EQ(RaisedCode([] { tsBlockAllocation b(0, 3); }), "CORE_INVALID_VALUE");
    EXPECT_EQ(RaisedCode([] { tsBlockAllocation b(4, 0); }), "CORE_INVALID_VALUE");
    // slot size x count beyond what a block may hold
    EXPECT_EQ(RaisedCode([] { tsBlockAllocation b(0x40000000u, 0x10); }), "MEM_OUT_OF_MEMORY");
    const XError e = ovtest::Caught([] {
        auto* b = new tsBlockAllocation(4, 2);
        int32_t idx;
        b->GetPointerAndIndexToEmptySlotAndMarkUsed(&idx);
        delete b;
    });
    EXPECT_STREQ(e.GetCode(), "CORE_CONSISTENCY_CHECK_FAILURE");
}

TEST(tsBlockAllocation, PrintWritesTheFieldsAsLongs) {
    ovtest::BringUpMemory();
    ovtest::CapturePrintf out;
    tsBlockAllocation b(8, 1);
    b.Print();
    const std::string text = out.Text();
    EXPECT_NE(text.find("\n\t --- tsBlockAllocation ---"), std::string::npos);
    EXPECT_NE(text.find("\n\t\t iSlotSize           = 8"), std::string::npos);
    EXPECT_NE(text.find("\n\t\t SlotInfo for Slot #0"), std::string::npos);
    EXPECT_NE(text.find("\n\t\t\t iInUse         = 0"), std::string::npos);
    EXPECT_NE(text.find("\n\t --- END               ---"), std::string::npos);
}

TEST(tsBlockAllocNode, ChainCountsAndDropsEmptyTail) {
    tsBlockAllocNode head(4, 3);
    head.AppendNewNode();
    head.AppendNewNode();
    EXPECT_EQ(head.CountTotalNumSlots(), 9);
    EXPECT_EQ(head.GetNextNode()->GetNextNode()->CountTotalNumSlots(), 9);
    int32_t idx;
    tsBlockAllocation* middle = head.GetNextNode()->GetBlockAlloc();
    middle->GetPointerAndIndexToEmptySlotAndMarkUsed(&idx);
    head.DeleteEmptyTrailingNodes();
    EXPECT_EQ(head.CountTotalNumSlots(), 6);  // only the empty last one went
    middle->SetSlotEmpty(idx);
    head.DeleteEmptyTrailingNodes();
    EXPECT_EQ(head.CountTotalNumSlots(), 3);  // the first node stays
}

// A chain is destroyed in a loop: a long one needs no stack frame per node.
TEST(tsBlockAllocNode, ALongChainGoesWithoutRecursion) {
    constexpr int32_t kNodes = 100000;
    auto* head = new tsBlockAllocNode(1, 1);
    tsBlockAllocNode* last = head;
    for (int32_t i = 1; i < kNodes; ++i) {
        last->AppendNewNode();  // from the last node: no walk of the chain
        last = last->GetNextNode();
    }
    EXPECT_EQ(last->CountTotalNumSlots(), kNodes);
    int32_t idx = 0;
    last->GetBlockAlloc()->GetPointerAndIndexToEmptySlotAndMarkUsed(&idx);
    // Every node goes; the last block's error comes out once they are gone.
    EXPECT_EQ(RaisedCode([&] { delete head; }), "CORE_CONSISTENCY_CHECK_FAILURE");
}

// Raises from its destructor when told to.
struct RaisingDtor {
    static inline int destroyed = 0;
    static inline bool raise = false;
    ~RaisingDtor() noexcept(false) {  // NOLINT(bugprone-exception-escape)
        ++destroyed;
        if (raise) +XError("DTOR_FAILED", 0);
    }
};

// What a release would raise while another error unwinds (a failed check
// leaving its scope) goes to the raise log: the check's own error comes out,
// the process goes on. Blocks, chains and arrays are reached as any host
// reaches them.
TEST(tsBlockAllocation, ReleasesStayQuietWhileAnErrorUnwinds) {
    ovtest::BringUpMemory();
    ovtest::CaptureRaiseLog log;
    RaisingDtor::destroyed = 0;
    RaisingDtor::raise = true;
    const XError e = ovtest::Caught([] {
        int32_t idx = 0;
        tsBlockAllocation block(4, 1);
        block.GetPointerAndIndexToEmptySlotAndMarkUsed(&idx);
        tsBlockAllocNode chain(4, 1);
        chain.AppendNewNode();
        chain.GetBlockAlloc()->GetPointerAndIndexToEmptySlotAndMarkUsed(&idx);
        chain.GetNextNode()->GetBlockAlloc()->GetPointerAndIndexToEmptySlotAndMarkUsed(&idx);
        tsArray<RaisingDtor> array(3, 2, false);
        +XError("TS_CONTAINER_TEST_FAILED", 0);
    });
    RaisingDtor::raise = false;
    EXPECT_STREQ(e.GetCode(), "TS_CONTAINER_TEST_FAILED");
    EXPECT_EQ(RaisingDtor::destroyed, 3);
    int suppressed = 0;
    for (const std::string& line : log.Lines()) suppressed += line.find("xsuppressed") != std::string::npos;
    EXPECT_GE(suppressed, 3);  // the array's, the chain's and the block's
}

// Every object goes however the others' destructors end; the first error
// comes out after the storage is released.
TEST(tsArray, DestroysEveryObjectWhenDestructorsRaise) {
    RaisingDtor::destroyed = 0;
    const std::string code = RaisedCode([] {
        tsArray<RaisingDtor> array(3, 2, false);
        RaisingDtor::raise = true;
    });
    RaisingDtor::raise = false;
    EXPECT_EQ(code, "DTOR_FAILED");
    EXPECT_EQ(RaisingDtor::destroyed, 3);
}

using Sparse = tsIndirectDynSparseBlockArray<int32_t>;

TEST(tsIndirectDynSparseBlockArray, StorageAndPacking) {
    Sparse a(10, 4, true);
    EXPECT_EQ(a.GetTotalNumSlots(), 12);  // three whole blocks
    EXPECT_EQ(a.GetNumIndexes(), 10);
    Sparse none(0, 4, true);
    EXPECT_TRUE(none.IsUnallocated());
    EXPECT_EQ(none.AppendObject(7), 0);
    EXPECT_EQ(none.GetTotalNumSlots(), 4);
    // objects at 0, 3 and 4 of five, then an append: packed in order
    Sparse five(5, 4, true);
    for (int32_t i : {0, 3, 4}) five.CopyConstructObjectAtIndex(i * 10, i);
    EXPECT_EQ(five.AppendObject(99), 3);
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(five.GetObjectAtIndex(i), std::vector<int32_t>({0, 30, 40, 99})[i]);
    EXPECT_EQ(RaisedCode([&] { five.InsertObjectAtIndex(1, five.GetNumIndexes()); }),
              "TS_IDSBA_INDEX_OUT_OF_RANGE");
    EXPECT_EQ(RaisedCode([&] { five.CopyConstructObjectAtIndex(1, 0); }), "TS_IDSBA_INDEX_HAS_OBJECT");
    EXPECT_EQ(RaisedCode([&] { five.AppendObject(static_cast<const int32_t*>(nullptr)); }),
              "CORE_PTR_IS_NULL");
    // 100 positions holding 5 objects, 10 slots per block: shrinks to 10
    Sparse hundred(100, 10, true);
    for (int32_t i = 0; i < 5; ++i) hundred.CopyConstructObjectAtIndex(i, i * 20);
    hundred.CompactMasterIndexAndShrink();
    EXPECT_EQ(hundred.GetNumIndexes(), 10);
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(hundred.GetObjectAtIndex(i), i);
    // SetNumIndexes never goes below the objects nor one block
    Sparse three(3, 10, true);
    three.CopyConstructObjectAtIndex(1, 2);
    EXPECT_EQ(three.SetNumIndexes(2, false), 10);
}

TEST(tsIndirectDynSparseBlockArray, SlotsSortAndGrowth) {
    Sparse a(4, 2, false);
    for (int32_t i = 0; i < 4; ++i) a.CopyConstructObjectAtIndex(std::vector<int32_t>({5, 1, 4, 2})[i], i);
    std::vector<const int32_t*> before;
    for (int32_t i = 0; i < 4; ++i) before.push_back(&a.GetObjectAtIndex(i));
    a.Sort(tsSortAscendingFuncTemplate<int32_t>());
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(a.GetObjectAtIndex(i), std::vector<int32_t>({1, 2, 4, 5})[i]);
    EXPECT_EQ(&a.GetObjectAtIndex(0), before[1]);  // objects stay where they were
    Sparse full(1, 1, false);
    full.CopyConstructObjectAtIndex(1, 0);
    full.SetNumIndexes(2, false);
    EXPECT_EQ(RaisedCode([&] { full.CopyConstructObjectAtIndex(2, 1); }), "TS_IDSBA_NO_EMPTY_SLOT_AVAIL");
    EXPECT_FALSE(full.IsObjectAtIndex(1));
    EXPECT_EQ(full.GetTotalNumItems(), 1);
    full.SetAutoGrowSlots(true);
    full.CopyConstructObjectAtIndex(2, 1);
    EXPECT_EQ(full.GetTotalNumSlots(), 2);
    EXPECT_EQ(full.EntryAt(1).absSlotIndex, 1);
}

// Deleting an object packs and shrinks the index: the smaller index is made
// before the object goes, so running out of memory there raises with the
// object still held (it used to be destroyed first, and a host that tried
// again lost a second object).
TEST(tsArray, DeletionThatRunsOutOfMemoryDestroysNothing) {
    int raised = 0;
    for (int64_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        tsArray<int32_t> a(0, 4, false);
        for (int32_t x = 0; x < 9; ++x) a.AppendObject(x);
        bool fired = false;
        const std::string code = RaisedCode([&] {
            const ovtest::ScopedNewFault fault(n);
            OvCatchGuard([&] { a.DeleteObjectAtIndex(4); }, [&] { fired = fault.Fired(); });
            fired = fault.Fired();
        });
        std::vector<int32_t> held;
        for (int32_t i = 0; i < a.GetNumObjects(); ++i) held.push_back(a.GetObjectAtIndex(i));
        if (code.empty()) {
            EXPECT_EQ(held, (std::vector<int32_t>{0, 1, 2, 3, 5, 6, 7, 8}));
        } else {
            EXPECT_EQ(code, "MEM_OUT_OF_MEMORY");
            EXPECT_EQ(held, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
            ++raised;
        }
        if (!fired) break;
    }
    EXPECT_GE(raised, 1);
}

TEST(tsArray, DenseAndSparseConstruction) {
    tsArray<int32_t> dense(3, 4, false);
    EXPECT_EQ(dense.GetNumObjects(), 3);
    EXPECT_TRUE(dense.IsValidIndex(2));
    EXPECT_FALSE(dense.IsValidIndex(3));
    tsArray<int32_t> sparse(3, 4, true);
    EXPECT_EQ(sparse.GetNumObjects(), 0);
    EXPECT_TRUE(sparse.IsValidIndex(2));
    EXPECT_FALSE(sparse.IsObjectAtIndex(0));
    EXPECT_EQ(RaisedCode([&] { sparse.GetObjectAtIndex(0); }), "TS_IDSBA_NO_OBJECT_AT_INDEX");
    sparse.EnsureObjectAtIndex(0);
    EXPECT_EQ(sparse.GetNumObjects(), 1);
    EXPECT_EQ(RaisedCode([] { tsArray<int32_t> a(-1, 4, false); }), "CORE_INVALID_VALUE");
    EXPECT_EQ(RaisedCode([] { tsArray<int32_t> a(1, 0, false); }), "CORE_INVALID_VALUE");
}

// Appends, inserts, deletes and replacements against a std::vector, with
// counted objects: every construction has its destruction.
TEST(tsArray, RandomEditsAgreeWithAVector) {
    const uint32_t seed = ovtest::TestSeed();
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    {
        tsArray<Counted> a(0, 4, false);
        std::vector<int32_t> v;
        for (int step = 0; step < 3000; ++step) {
            const int32_t x = static_cast<int32_t>(rng() % 1000);
            const unsigned op = rng() % 6;
            const int32_t n = static_cast<int32_t>(v.size());
            if (op < 2 || n == 0) {
                EXPECT_EQ(a.AppendObject(Counted(x)), n);
                v.push_back(x);
            } else if (op == 2) {
                const int32_t at = static_cast<int32_t>(rng() % n);
                a.InsertObjectAtIndex(Counted(x), at);
                v.insert(v.begin() + at, x);
            } else if (op == 3) {
                const int32_t at = static_cast<int32_t>(rng() % n);
                a.DeleteObjectAtIndex(at);
                v.erase(v.begin() + at);
            } else if (op == 4) {
                const int32_t at = static_cast<int32_t>(rng() % n);
                const int32_t from = static_cast<int32_t>(rng() % n);
                a.ReplaceObjectAtIndex(a.GetObjectAtIndex(from), at);  // may be itself
                v[at] = v[from];
            } else if (step % 50 == 0) {
                a.Compact();
                a.CheckIndexesForSharedMemory();
            }
            ASSERT_EQ(a.GetNumObjects(), static_cast<int32_t>(v.size()));
        }
        for (int32_t i = 0; i < a.GetNumObjects(); ++i) ASSERT_EQ(a.GetObjectAtIndex(i).v, v[i]);
        EXPECT_EQ(Counted::live, a.GetNumObjects());
    }
    EXPECT_EQ(Counted::live, 0);
}

TEST(tsArray, ReplaceWithNullLosesNothing) {
    tsArray<Counted> a(0, 4, false);
    a.AppendObject(Counted(5));
    EXPECT_EQ(RaisedCode([&] { a.ReplaceObjectAtIndex(static_cast<const Counted*>(nullptr), 0); }),
              "CORE_PTR_IS_NULL");
    EXPECT_EQ(a.GetObjectAtIndex(0).v, 5);
    EXPECT_EQ(a.GetNumObjects(), 1);
}

TEST(tsArray, FailedCopyLeavesNoGapAndNoSlot) {
    tsArray<Counted> a(0, 2, false);
    for (int32_t i = 0; i < 3; ++i) a.AppendObject(Counted(i));
    const int32_t slotsBefore = a.GetTotalNumSlots();
    Counted::failCopyAt = 9;
    EXPECT_EQ(RaisedCode([&] { a.InsertObjectAtIndex(Counted(9), 1); }), "COPY_FAILED");
    EXPECT_EQ(a.GetNumIndexes(), 3);  // the opened position closed again
    EXPECT_EQ(RaisedCode([&] { a.AppendObject(Counted(9)); }), "COPY_FAILED");
    Counted::failCopyAt = -1;
    EXPECT_EQ(a.GetNumObjects(), 3);
    EXPECT_FALSE(a.IsObjectAtIndex(3));  // the appended position stays empty, after the objects
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(a.GetObjectAtIndex(i).v, i);
    EXPECT_GE(a.GetTotalNumSlots(), slotsBefore);
    EXPECT_EQ(Counted::live, 3);
}

// A replacement whose copy fails keeps the object held and gives back the
// slot it took for the copy; on a full array a replacement adds no block.
TEST(tsArray, ReplacementKeepsItsObjectAndTheChain) {
    {
        tsArray<Counted> a(0, 4, false);
        for (int32_t i = 0; i < 3; ++i) a.AppendObject(Counted(i));
        Counted::failCopyAt = 9;
        EXPECT_EQ(RaisedCode([&] { a.ReplaceObjectAtIndex(Counted(9), 1); }), "COPY_FAILED");
        Counted::failCopyAt = -1;
        EXPECT_EQ(a.GetObjectAtIndex(1).v, 1);
        EXPECT_EQ(a.GetNumObjects(), 3);
        EXPECT_EQ(Counted::live, 3);
        // The slot taken for the failed copy is free again: a fourth object
        // fits the block, and releasing finds no slot still in use.
        a.AppendObject(Counted(3));
        EXPECT_EQ(a.GetTotalNumSlots(), 4);
        EXPECT_EQ(RaisedCode([&] { a.DeleteAllObjects(); }), "");
    }
    {
        tsArray<Counted> full(0, 4, false);
        for (int32_t i = 0; i < 4; ++i) full.AppendObject(Counted(i));
        full.ReplaceObjectAtIndex(Counted(7), 2);
        full.ReplaceObjectAtIndex(full.GetObjectAtIndex(1), 1);  // the object held itself
        full.ReplaceObjectAtIndex(full.GetObjectAtIndex(0), 3);
        Counted::failCopyAt = 9;
        EXPECT_EQ(RaisedCode([&] { full.ReplaceObjectAtIndex(Counted(9), 0); }), "COPY_FAILED");
        Counted::failCopyAt = -1;
        EXPECT_EQ(full.GetTotalNumSlots(), 4);
        std::vector<int32_t> got;
        for (int32_t i = 0; i < full.GetNumObjects(); ++i) got.push_back(full.GetObjectAtIndex(i).v);
        EXPECT_EQ(got, (std::vector<int32_t>{0, 1, 7, 0}));
        EXPECT_EQ(Counted::live, 4);
        EXPECT_TRUE(full.CheckIndexesForSharedMemory());
    }
    EXPECT_EQ(Counted::live, 0);
}

TEST(tsArray, CompactionKeepsEveryObject) {
    {
        tsArray<Counted> a(0, 4, true);
        for (int32_t i = 0; i < 12; ++i) a.AppendObject(Counted(i));
        std::vector<int32_t> left;
        for (int32_t i = 11; i >= 0; --i)
            if (i % 3 != 0) a.DeleteObjectAtIndex(i);
        for (int32_t i = 0; i < a.GetNumObjects(); ++i) left.push_back(a.GetObjectAtIndex(i).v);
        EXPECT_EQ(left, (std::vector<int32_t>{0, 3, 6, 9}));
        a.Compact();
        EXPECT_EQ(a.GetTotalNumSlots(), 4);  // every object in the first block
        for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(a.GetObjectAtIndex(i).v, left[i]);
        EXPECT_TRUE(a.CheckIndexesForSharedMemory());
        EXPECT_EQ(Counted::live, 4);
    }
    EXPECT_EQ(Counted::live, 0);
}

TEST(tsArray, FindIndex) {
    tsArray<int32_t> a(0, 4, false);
    for (int32_t x : {5, 7, 5}) a.AppendObject(x);
    int32_t found = 0;
    auto isFive = [](const int32_t& x) -> int32_t { return x == 5 ? 0 : 1; };
    EXPECT_TRUE(a.FindIndex(+isFive, &found, 0));
    EXPECT_EQ(found, 0);
    EXPECT_TRUE(a.FindIndex(+isFive, &found, 1));
    EXPECT_EQ(found, 2);
    auto never = [](const int32_t&) -> int32_t { return 1; };
    EXPECT_FALSE(a.FindIndex(+never, &found, 0));
    EXPECT_EQ(found, -1);
    EXPECT_EQ(RaisedCode([&] { a.FindIndex(+never, nullptr, 0); }), "CORE_PTR_IS_NULL");
    tsArray<int32_t> empty(0, 4, false);
    EXPECT_EQ(RaisedCode([&] { empty.FindIndex(+never, &found, 0); }), "TS_CONTAINER_INVALID_INDEX");
}

TEST(tsSortableArray, SortsIndexesNotObjects) {
    const tsSortAscendingFuncTemplate<int32_t> up;
    tsSearchSortableArray<int32_t> a(0, 4, up);
    EXPECT_FALSE(a.IsSorted());
    std::vector<const int32_t*> addresses;
    std::mt19937 rng(ovtest::TestSeed());
    std::vector<int32_t> v;
    for (int i = 0; i < 40; ++i) v.push_back(static_cast<int32_t>(rng() % 30));
    for (int32_t x : v) a.AppendObject(x);
    a.Sort();
    EXPECT_TRUE(a.IsSorted());
    std::sort(v.begin(), v.end());
    for (int32_t i = 0; i < 40; ++i) EXPECT_EQ(a.GetObjectAtIndex(i), v[i]);
    a.Sort(tsSortDescendingFuncTemplate<int32_t>());
    EXPECT_EQ(a.GetObjectAtIndex(0), v.back());
    a.SetDefaultSortFunction(up);
    a.Sort();
    EXPECT_EQ(a.GetObjectAtIndex(0), v.front());
    a.SetNumIndexes(45);  // adds default objects: no longer sorted
    EXPECT_FALSE(a.IsSorted());
}

TEST(tsSearchSortableArray, BinarySearchNeedsASortedArray) {
    tsSearchSortableArray<int32_t> a(0, 4, tsSortAscendingFuncTemplate<int32_t>());
    for (int32_t x = 16; x >= 1; --x) a.AppendObject(x);
    int32_t at = 0;
    const int32_t key12 = 12, key17 = 17;
    const tsSearchEqualViaGreaterAndLessFuncTemplate<int32_t> find12(&key12, -1), find17(&key17, -1);
    EXPECT_FALSE(a.BinarySearch(find12, &at));  // not sorted yet
    EXPECT_EQ(at, -1);
    a.Sort();
    EXPECT_TRUE(a.BinarySearch(find12, &at));
    EXPECT_EQ(at, 11);
    EXPECT_FALSE(a.BinarySearch(find17, &at));
    EXPECT_EQ(at, -1);
    EXPECT_EQ(RaisedCode([&] { a.BinarySearch(find12, nullptr); }), "CORE_PTR_IS_NULL");
    const tsSearchEqualFuncTemplate<int32_t> eq(&key12, 1);
    EXPECT_TRUE(a.Search(eq, 0, &at));
    EXPECT_EQ(at, 11);
    tsSortableArray<int32_t> nullSort(0, 4,
                                      static_cast<int32_t (*)(const int32_t&, const int32_t&)>(nullptr));
    nullSort.AppendObject(2);
    nullSort.AppendObject(1);
    EXPECT_EQ(RaisedCode([&] { nullSort.Sort(); }), "TS_NO_SORT_FUNCTION");
    EXPECT_EQ(nullSort.GetObjectAtIndex(0), 2);
}

// A wrapper held object: Copy can be told to fail.
class WObj : public AObject {
public:
    OV_DECLARE_CLASS(WObj, AObject)
    static inline bool failCopy = false;
    AObject* Copy() override {
        if (failCopy) +XError("MEM_OUT_OF_MEMORY", 0);
        return AObject::Copy();
    }
    int32_t v = 0;
};

// A held object whose Copy throws a standard-library exception.
class ThrowingCopy : public AObject {
public:
    OV_DECLARE_CLASS(ThrowingCopy, AObject)
    AObject* Copy() override { throw std::length_error("too long"); }
};

// Assigning an object copies it in, once the copy is made; the object held
// itself, or null, as the Part of the interface gives.
TEST(AObjStackBasedWrapper, AssignmentFromAnObjectTakesACopy) {
    ovtest::BringUpMemory();
    ovcore::ObjectOwner<WObj> obj(new WObj);
    obj->v = 4;
    AObjStackBasedWrapper<WObj> w;
    w = obj.Get();
    ASSERT_NE(w.Get(), nullptr);
    EXPECT_NE(w.Get(), obj.Get());
    EXPECT_EQ(w->v, 4);
    WObj* const first = w.Get();
    w = first;  // the object held: nothing changes
    EXPECT_EQ(w.Get(), first);
    w = obj.Get();
    EXPECT_NE(w.Get(), first);  // a fresh copy
    WObj* const second = w.Get();
    WObj::failCopy = true;
    EXPECT_EQ(RaisedCode([&] { w = obj.Get(); }), "MEM_OUT_OF_MEMORY");
    WObj::failCopy = false;
    EXPECT_EQ(w.Get(), second);  // unchanged by the failed copy
    w = static_cast<const WObj*>(nullptr);
    EXPECT_EQ(w.Get(), nullptr);
}

// A standard-library exception from Copy comes out as the library's error.
TEST(AObjStackBasedWrapper, AStandardExceptionFromCopyBecomesAnXError) {
    ovtest::BringUpMemory();
    ovcore::ObjectOwner<ThrowingCopy> obj(new ThrowingCopy);
    AObjStackBasedWrapper<ThrowingCopy> w;
    const XError e = ovtest::Caught([&] { w.CopyToSelf(obj.Get()); });
    EXPECT_STREQ(e.GetCode(), "std::exception");
    char what[16] = {};
    ASSERT_TRUE(e.GetParm(what, 1, "what"));
    EXPECT_STREQ(what, "too long");
    EXPECT_EQ(w.Get(), nullptr);
}

TEST(AObjSmartPtr, DereferenceRaisesForNull) {
    ovtest::BringUpMemory();
    AObjSmartPtr<WObj> empty;
    EXPECT_EQ(RaisedCode([&] { (void)(*empty).v; }), "AOBJSMARTPTR_POINTEE_NULL");
    AObjSmartPtr<WObj> p(new WObj);
    (*p).v = 6;
    EXPECT_EQ(p->v, 6);
    EXPECT_EQ(&*p, p.Get());
}

TEST(AObjStackBasedWrapper, CopiesOwnAndFailuresRaise) {
    ovtest::BringUpMemory();
    auto* obj = new WObj;
    obj->v = 3;
    {
        AObjStackBasedWrapper<WObj> empty;
        EXPECT_EQ(RaisedCode([&] { (void)empty->v; }), "AOBJSBW_POINTEE_NULL");
        AObjStackBasedWrapper<WObj> a(obj);
        AObjStackBasedWrapper<WObj> b(a);
        EXPECT_NE(a.Get(), obj);
        EXPECT_NE(b.Get(), a.Get());
        EXPECT_EQ(b->v, 3);
        EXPECT_EQ(RaisedCode([&] { a.CopyToSelf(obj); }), "CORE_CONSISTENCY_CHECK_FAILURE");
        EXPECT_EQ(RaisedCode([&] { empty.CopyToSelf(nullptr); }), "CORE_PTR_IS_NULL");
        WObj::failCopy = true;
        EXPECT_EQ(RaisedCode([&] { empty.CopyToSelf(obj); }), "MEM_OUT_OF_MEMORY");
        // in an array the failure reaches the caller instead of an empty element
        tsArray<AObjStackBasedWrapper<WObj>> arr(0, 4, false);
        EXPECT_EQ(RaisedCode([&] { arr.AppendObject(a); }), "MEM_OUT_OF_MEMORY");
        EXPECT_EQ(arr.GetNumObjects(), 0);
        WObj::failCopy = false;
        // adopting what it holds keeps it; adopting another disposes of the old
        WObj* held = a.Get();
        a.Adopt(held);
        EXPECT_EQ(a.Get(), held);
        EXPECT_EQ(a->v, 3);
        a.Adopt(static_cast<WObj*>(obj->Copy()));
        EXPECT_NE(a.Get(), held);
    }
    AObjSmartPtr<WObj> p(static_cast<WObj*>(obj->Copy()));
    AObjSmartPtr<WObj> q(p);
    EXPECT_FALSE(p.Owns());
    EXPECT_TRUE(q.Owns());
    obj->Dispose();
}

// Assigning to a smart pointer the object it already holds (from the copy
// that took its ownership, either way) disposes of nothing, and the
// ownership comes back with the assignment: a copy that took it and then
// goes out of scope leaves the target holding a live object. Another
// object's assignment passes ownership as before.
TEST(AObjSmartPtr, AssigningTheHeldObjectMovesOnlyTheOwnership) {
    ovtest::BringUpMemory();
    AObjSmartPtr<WObj> keeper(new WObj);
    keeper->v = 8;
    {
        AObjSmartPtr<WObj> tmp(keeper);
        keeper = tmp;
        EXPECT_TRUE(keeper.Owns());
        EXPECT_FALSE(tmp.Owns());
    }
    EXPECT_EQ(keeper->v, 8);  // tmp freed nothing
    AObjSmartPtr<WObj> b(keeper);
    b = keeper;  // keeper owns nothing: the ownership stays with b
    EXPECT_EQ(b.Get(), keeper.Get());
    EXPECT_TRUE(b.Owns());
    EXPECT_FALSE(keeper.Owns());
    keeper = b;
    EXPECT_TRUE(keeper.Owns());
    EXPECT_FALSE(b.Owns());
    EXPECT_EQ(b->v, 8);
    AObjSmartPtr<WObj> c(new WObj);
    keeper = c;  // the held object goes, c's comes with its ownership
    EXPECT_TRUE(keeper.Owns());
    EXPECT_FALSE(c.Owns());
}

// A sort whose comparison raises midway leaves the objects part-sorted:
// the sorted flag is cleared, so a binary search does not trust the order.
TEST(tsSortableArray, ComparisonRaisingMidwayClearsTheSortedFlag) {
    tsSearchSortableArray<int32_t> a(0, 4, tsSortAscendingFuncTemplate<int32_t>());
    for (int32_t x = 1; x <= 32; ++x) a.AppendObject(x);
    a.Sort();
    ASSERT_TRUE(a.IsSorted());
    static int calls;
    calls = 0;
    EXPECT_EQ(RaisedCode([&] {
                  a.Sort(+[](const int32_t& x, const int32_t& y) -> int32_t {
                      if (++calls == 40) +XError("HOST_RAISED", 0);
                      return (y > x) - (y < x);  // descending
                  });
              }),
              "HOST_RAISED");
    EXPECT_FALSE(a.IsSorted());
    int32_t at = 0;
    const int32_t key = 5;
    const tsSearchEqualViaGreaterAndLessFuncTemplate<int32_t> find5(&key, -1);
    EXPECT_FALSE(a.BinarySearch(find5, &at));  // without looking
    a.Sort();
    EXPECT_TRUE(a.BinarySearch(find5, &at));
    EXPECT_EQ(at, 4);
}

// A sort that raises before it moved any object leaves the order, and so
// the sorted flag, as they were: a binary search still finds what the array
// holds (the flag used to be cleared, and the search answered "not found").
// An array made with a null compare function is refused at its first
// comparison and stays unsorted.
TEST(tsSortableArray, ASortRaisingBeforeItMovesKeepsTheSortedFlag) {
    tsSearchSortableArray<int32_t> a(0, 4, tsSortAscendingFuncTemplate<int32_t>());
    for (int32_t x = 1; x <= 32; ++x) a.AppendObject(x);
    a.Sort();
    ASSERT_TRUE(a.IsSorted());
    EXPECT_EQ(RaisedCode([&] {
                  a.Sort(+[](const int32_t&, const int32_t&) -> int32_t {
                      +XError("HOST_RAISED", 0);
                      return 0;
                  });
              }),
              "HOST_RAISED");
    EXPECT_TRUE(a.IsSorted());
    int32_t at = 0;
    const int32_t key = 5;
    const tsSearchEqualViaGreaterAndLessFuncTemplate<int32_t> find5(&key, -1);
    EXPECT_TRUE(a.BinarySearch(find5, &at));
    EXPECT_EQ(at, 4);
    tsSearchSortableArray<int32_t> none(0, 4,
                                        static_cast<int32_t (*)(const int32_t&, const int32_t&)>(nullptr));
    none.AppendObject(2);
    none.AppendObject(1);
    EXPECT_EQ(RaisedCode([&] { none.Sort(); }), "TS_NO_SORT_FUNCTION");
    EXPECT_FALSE(none.IsSorted());
    EXPECT_EQ(none.GetObjectAtIndex(0), 2);
}

// A comparison or a search predicate that changes the array it works on is
// refused with "TS_CONTAINER_IN_USE"; the sort or search then ends as usual
// and every object is kept. Another array may be changed.
tsSearchSortableArray<int32_t>* gTs = nullptr;
std::vector<std::string> gTsRefusals;
void ChangeTs(tsSearchSortableArray<int32_t>& a) {
    const std::function<void()> changes[] = {
        [&] { a.AppendObject(7); },
        [&] { a.InsertObjectAtIndex(7, 0); },
        [&] { a.DeleteObjectAtIndex(0); },
        [&] { a.SetNumIndexes(a.GetNumIndexes() + 10); },
        [&] { a.DeleteAllObjects(); },
        [&] { a.ReplaceObjectAtIndex(7, 0); },
        [&] { a.SwapObjectsAtIndexes(0, 1); },
        [&] { a.Compact(); },
        [&] { a.Sort(); },
        [&] { a.SetDefaultSortFunction(tsSortDescendingFuncTemplate<int32_t>()); },
        [&] { a.SetDefaultSortFunction(+[](const int32_t&, const int32_t&) -> int32_t { return 0; }); },
    };
    for (const auto& change : changes) gTsRefusals.push_back(RaisedCode(change));
}
TEST(tsSortableArray, ChangesFromTheComparisonOrPredicateAreRefused) {
    ovtest::RecordingFatal fatal;
    for (bool search : {false, true}) {
        SCOPED_TRACE(search ? "binary search" : "sort");
        tsSearchSortableArray<int32_t> a(0, 4, tsSortAscendingFuncTemplate<int32_t>());
        gTs = &a;
        for (int32_t x = 40; x >= 1; --x) a.AppendObject(x);
        if (search) a.Sort();
        gTsRefusals.clear();
        static bool fired;
        fired = false;
        const auto meddle = [] {
            if (fired) return;
            fired = true;
            ChangeTs(*gTs);
            tsSearchSortableArray<int32_t> other(0, 4, tsSortAscendingFuncTemplate<int32_t>());
            other.AppendObject(2);
            other.AppendObject(1);
            other.Sort();
            EXPECT_EQ(other.GetObjectAtIndex(0), 1);
        };
        static std::function<void()> sMeddle;
        sMeddle = meddle;
        if (search) {
            struct Find : tsSearchFuncTemplate<int32_t> {
                int32_t operator()(const int32_t& item) const override {
                    sMeddle();
                    return (30 > item) - (30 < item);
                }
            } find;
            int32_t at = -1;
            EXPECT_TRUE(a.BinarySearch(find, &at));
            EXPECT_EQ(at, 29);
        } else {
            a.Sort(+[](const int32_t& x, const int32_t& y) -> int32_t {
                sMeddle();
                return (x > y) - (x < y);
            });
        }
        EXPECT_TRUE(fired);
        ASSERT_EQ(gTsRefusals.size(), 11u);
        for (const std::string& code : gTsRefusals) EXPECT_EQ(code, "TS_CONTAINER_IN_USE");
        ASSERT_EQ(a.GetNumObjects(), 40);
        for (int32_t i = 0; i < 40; ++i) EXPECT_EQ(a.GetObjectAtIndex(i), i + 1);
        EXPECT_TRUE(a.IsSorted());
        a.AppendObject(41);  // open again afterwards
        EXPECT_EQ(a.GetNumObjects(), 41);
    }
    EXPECT_EQ(fatal.Count(), 0u);
}

// The default compare object of a sort under way is the one the sort is
// calling: a comparison that sets another default is refused, and the sort
// ends with the old one (it used to be freed under the running sort).
TEST(tsSortableArray, ADefaultSetFromTheDefaultComparisonIsRefused) {
    static tsSearchSortableArray<int32_t>* sArray;
    static std::string sCode;
    struct SetsDefault : tsSortFuncTemplate<int32_t> {
        int32_t operator()(const int32_t& x, const int32_t& y) const override {
            if (sCode.empty())
                sCode = RaisedCode(
                    [] { sArray->SetDefaultSortFunction(tsSortDescendingFuncTemplate<int32_t>()); });
            return (x > y) - (x < y);
        }
        tsSortFuncTemplate<int32_t>* Clone() const override { return new (std::nothrow) SetsDefault(*this); }
    };
    tsSearchSortableArray<int32_t> a(0, 4, SetsDefault());
    sArray = &a;
    sCode.clear();
    for (int32_t x = 20; x >= 1; --x) a.AppendObject(x);
    a.Sort();
    EXPECT_EQ(sCode, "TS_CONTAINER_IN_USE");
    for (int32_t i = 0; i < 20; ++i) EXPECT_EQ(a.GetObjectAtIndex(i), i + 1);
    EXPECT_TRUE(a.IsSorted());
    a.SetDefaultSortFunction(tsSortDescendingFuncTemplate<int32_t>());  // free again afterwards
    a.Sort();
    EXPECT_EQ(a.GetObjectAtIndex(0), 20);
}

// An element whose copy constructor or destructor changes the array that
// copies or destroys it is refused ("TS_CONTAINER_IN_USE"): the operation
// under way ends as it would have, and nothing reads freed memory (an
// insertion's copy that inserted again used to free the index being filled).
struct Meddler {
    static inline tsArray<Meddler>* array = nullptr;
    static inline std::vector<std::string> codes;
    static inline bool meddling = false;
    int32_t v = 0;
    Meddler() = default;
    explicit Meddler(int32_t x) : v(x) {}
    Meddler(const Meddler& other) : v(other.v) { Meddle(); }
    Meddler& operator=(const Meddler&) = default;
    ~Meddler() noexcept(false) { Meddle(); }
    static void Meddle() {
        if (!array || meddling) return;
        meddling = true;
        codes.push_back(RaisedCode([] { array->InsertObjectAtIndex(Meddler(99), 0); }));
        codes.push_back(RaisedCode([] { array->DeleteObjectAtIndex(0); }));
        meddling = false;
    }
};
TEST(tsArray, ElementsThatChangeTheirOwnArrayAreRefused) {
    const std::pair<const char*, std::function<void(tsArray<Meddler>&)>> cases[] = {
        {"AppendObject", [](tsArray<Meddler>& a) { a.AppendObject(Meddler(7)); }},
        {"InsertObjectAtIndex", [](tsArray<Meddler>& a) { a.InsertObjectAtIndex(Meddler(7), 1); }},
        {"ReplaceObjectAtIndex", [](tsArray<Meddler>& a) { a.ReplaceObjectAtIndex(Meddler(7), 1); }},
        {"DeleteObjectAtIndex", [](tsArray<Meddler>& a) { a.DeleteObjectAtIndex(1); }},
        {"Compact",
         [](tsArray<Meddler>& a) {
             a.DeleteObjectAtIndex(0);
             a.Compact();
         }},
        {"DeleteAllObjects", [](tsArray<Meddler>& a) { a.DeleteAllObjects(); }},
    };
    for (const auto& [name, op] : cases) {
        SCOPED_TRACE(name);
        tsArray<Meddler> a(0, 2, false);
        for (int32_t x = 1; x <= 6; ++x) a.AppendObject(Meddler(x));
        Meddler::codes.clear();
        Meddler::array = &a;
        op(a);
        Meddler::array = nullptr;
        // Temporaries the caller or the array made die once the array is
        // done: their changes are let through.
        EXPECT_NE(std::count(Meddler::codes.begin(), Meddler::codes.end(), "TS_CONTAINER_IN_USE"), 0);
        for (const std::string& code : Meddler::codes)
            EXPECT_TRUE(code.empty() || code == "TS_CONTAINER_IN_USE") << code;
        EXPECT_TRUE(a.CheckIndexesForSharedMemory());
        for (int32_t i = 0; i < a.GetNumObjects(); ++i) (void)a.GetObjectAtIndex(i).v;
    }
}

// A host's own exception type, and elements that throw it: what a
// comparison, a predicate or T's constructors throw reaches the caller as it
// was thrown (it used to come out of a sort or a copy as an XError).
struct HostFault {
    int32_t v;
};
struct HostThrows {
    static inline int live = 0;
    static inline int32_t failCopyAt = -1;
    static inline bool failDefault = false;
    int32_t v = 0;
    HostThrows() {
        if (failDefault) throw HostFault{-2};
        ++live;
    }
    explicit HostThrows(int32_t x) : v(x) { ++live; }
    HostThrows(const HostThrows& o) : v(o.v) {
        if (failCopyAt == v) throw HostFault{v};
        ++live;
    }
    HostThrows& operator=(const HostThrows&) = default;
    ~HostThrows() { --live; }
};
// What f threw: "HostFault <v>", "runtime_error <what>", "XError <code>",
// "other" or "" when nothing.
std::string Thrown(const std::function<void()>& f) {
    try {
        f();
    } catch (const HostFault& h) {
        return "HostFault " + std::to_string(h.v);
    } catch (const std::runtime_error& e) {
        return std::string("runtime_error ") + e.what();
    } catch (const XError& e) {
        return std::string("XError ") + (e.GetCode() ? e.GetCode() : "");
    } catch (...) {
        return "other";
    }
    return "";
}
template <class A>
std::vector<int32_t> HeldValues(const A& a) {
    std::vector<int32_t> v;
    for (int32_t i = 0; i < a.GetNumIndexes(); ++i)
        if (a.IsObjectAtIndex(i)) v.push_back(a.GetObjectAtIndex(i).v);
    return v;
}

// Every way the array runs T's constructors: the host's exception passes on
// and the array holds what it held, nothing lost, duplicated or leaked.
TEST(tsArray, ElementConstructorsExceptionsPassOnUnchanged) {
    using Array = tsArray<HostThrows>;
    struct Case {
        const char* name;
        std::function<void(Array&)> setUp;
        std::function<void(Array&)> op;
        const char* thrown;
    };
    const Case cases[] = {
        {"AppendObject", nullptr, [](Array& a) { a.AppendObject(HostThrows(9)); }, "HostFault 9"},
        {"InsertObjectAtIndex", nullptr, [](Array& a) { a.InsertObjectAtIndex(HostThrows(9), 1); },
         "HostFault 9"},
        {"ReplaceObjectAtIndex, a free slot", nullptr,
         [](Array& a) { a.ReplaceObjectAtIndex(HostThrows(9), 2); }, "HostFault 9"},
        {"ReplaceObjectAtIndex, no free slot", [](Array& a) { a.AppendObject(HostThrows(5)); },
         [](Array& a) { a.ReplaceObjectAtIndex(HostThrows(9), 2); }, "HostFault 9"},
        {"Compact",
         [](Array& a) {
             a.DeleteObjectAtIndex(0);
             a.DeleteObjectAtIndex(0);
             HostThrows::failCopyAt = 4;  // the first object moved down
         },
         [](Array& a) { a.Compact(); }, "HostFault 4"},
        {"SetNumIndexes, filled", nullptr,
         [](Array& a) {
             HostThrows::failDefault = true;
             a.SetNumIndexes(9);
         },
         "HostFault -2"},
        {"constructor", nullptr,
         [](Array&) {
             HostThrows::failDefault = true;
             const Array made(3, 2, false);
         },
         "HostFault -2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            Array a(0, 2, false);
            for (int32_t i = 0; i < 5; ++i) a.AppendObject(HostThrows(i));
            if (c.setUp) c.setUp(a);
            const std::vector<int32_t> before = HeldValues(a);
            if (HostThrows::failCopyAt < 0) HostThrows::failCopyAt = 9;
            EXPECT_EQ(Thrown([&] { c.op(a); }), c.thrown);
            HostThrows::failCopyAt = -1;
            HostThrows::failDefault = false;
            std::vector<int32_t> after = HeldValues(a);
            EXPECT_EQ(a.GetNumObjects(), static_cast<int32_t>(after.size()));
            std::sort(after.begin(), after.end());
            EXPECT_EQ(after, before);
            EXPECT_EQ(HostThrows::live, a.GetNumObjects());
            EXPECT_TRUE(a.CheckIndexesForSharedMemory());
            // No slot is left marked in use: a free one takes the next object.
            const int32_t slots = a.GetTotalNumSlots();
            const bool room = slots > a.GetNumObjects();
            a.AppendObject(HostThrows(7));
            if (room) {
                EXPECT_EQ(a.GetTotalNumSlots(), slots);
            }
        }
        EXPECT_EQ(HostThrows::live, 0);
    }
}

// A comparison or predicate throwing a host's exception, a standard one or
// an XError: the same exception comes out of a sort as out of a search, and
// a sort leaves the same objects at the same addresses, in some order.
TEST(tsSortableArray, ComparisonExceptionsPassOnUnchanged) {
    struct Throwing : tsSortFuncTemplate<int32_t> {
        int* calls;
        int failAt;
        int kind;
        Throwing(int* c, int f, int k) : calls(c), failAt(f), kind(k) {}
        int32_t operator()(const int32_t& a, const int32_t& b) const override {
            if (++*calls == failAt) {
                if (kind == 0) throw HostFault{failAt};
                if (kind == 1) throw std::runtime_error("cmp");
                +XError("HOST_RAISED", 0);
            }
            return (a > b) - (a < b);
        }
        tsSortFuncTemplate<int32_t>* Clone() const override {
            return new (std::nothrow) Throwing(calls, failAt, kind);
        }
    };
    struct Finder : tsSearchFuncTemplate<int32_t> {
        int kind;
        explicit Finder(int k) : kind(k) {}
        int32_t operator()(const int32_t&) const override {
            if (kind == 0) throw HostFault{0};
            if (kind == 1) throw std::runtime_error("cmp");
            +XError("HOST_RAISED", 0);
            return 0;
        }
    };
    const char* const expected[] = {nullptr, "runtime_error cmp", "XError HOST_RAISED"};
    std::mt19937 rng(ovtest::TestSeed());
    for (int kind = 0; kind < 3; ++kind) {
        for (int failAt : {1, 2, 17, 60, 150}) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << ", comparison " << failAt);
            tsSearchSortableArray<int32_t> a(0, 4, tsSortAscendingFuncTemplate<int32_t>());
            std::vector<int32_t> values;
            for (int i = 0; i < 40; ++i) values.push_back(static_cast<int32_t>(rng() % 30));
            for (int32_t x : values) a.AppendObject(x);
            std::vector<const int32_t*> addresses;
            for (int32_t i = 0; i < a.GetNumObjects(); ++i) addresses.push_back(&a.GetObjectAtIndex(i));
            int calls = 0;
            const std::string want = expected[kind] ? expected[kind] : "HostFault " + std::to_string(failAt);
            EXPECT_EQ(Thrown([&] { a.Sort(Throwing(&calls, failAt, kind)); }), want);
            std::vector<int32_t> held;
            std::vector<const int32_t*> heldAt;
            for (int32_t i = 0; i < a.GetNumObjects(); ++i) {
                held.push_back(a.GetObjectAtIndex(i));
                heldAt.push_back(&a.GetObjectAtIndex(i));
            }
            std::sort(values.begin(), values.end());
            std::sort(held.begin(), held.end());
            std::sort(addresses.begin(), addresses.end());
            std::sort(heldAt.begin(), heldAt.end());
            EXPECT_EQ(held, values);
            EXPECT_EQ(heldAt, addresses);
            a.Sort();
            int32_t at = 0;
            const std::string searched = expected[kind] ? expected[kind] : "HostFault 0";
            EXPECT_EQ(Thrown([&] { a.BinarySearch(Finder(kind), &at); }), searched);
            EXPECT_EQ(Thrown([&] { a.Search(Finder(kind), 0, &at); }), searched);
        }
    }
}

}  // namespace OVTEST_FILE
}  // namespace
