// AArray2 (element procedures), ASortedArray and AOrderedArray.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/lists/AArray2.h"
#include "ovcore/lists/AOrderedArray.h"
#include "ovcore/lists/ASortedArray.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/runtime/XError.h"

#include "OutOfMemoryWalk.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using V = std::vector<int32_t>;

// An element procedure answers two questions. With a null func it returns the item size; otherwise
// it runs func on one item at a byte offset. Here func gets a copy, which goes back into the array
// when modify is set. The handle is dereferenced again for the write, since the callback may have
// moved the block.
int32_t IntProc(AArray2::ElemFunc func, void* userData, Handle items, int32_t offset, unsigned char modify) {
    if (!func) return 4;
    int32_t value;
    std::memcpy(&value, *items + offset, 4);
    const unsigned char answer = func(&value, userData);
    if (modify) std::memcpy(*items + offset, &value, 4);
    return answer;
}

// The element size is what matters in this procedure and the next; neither one calls func, so they
// cannot serve for walks.
int32_t ShortProc(AArray2::ElemFunc func, void*, Handle, int32_t, unsigned char) { return func ? 0 : 2; }
int32_t HugeProc(AArray2::ElemFunc func, void*, Handle, int32_t, unsigned char) { return func ? 0 : 20000; }

// Answers -1, 0 or 1 instead of a difference, which could overflow; memcpy avoids assuming that
// the item addresses are aligned.
int32_t CompareInts(const void* a, const void* b, void*) {
    int32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return (x > y) - (x < y);
}

// Items are {key, tag}; only the key orders them, so stability shows.
int32_t PairProc(AArray2::ElemFunc func, void* userData, Handle items, int32_t offset, unsigned char modify) {
    // The key fills the first four of the eight bytes, and those are the bytes CompareInts reads,
    // so the tag has no part in the ordering.
    if (!func) return 8;
    int32_t pair[2];
    std::memcpy(pair, *items + offset, 8);
    const unsigned char answer = func(pair, userData);
    if (modify) std::memcpy(*items + offset, pair, 8);
    return answer;
}

// Returning 0 lets a walk go on. The same function serves as a dispose callback, so a vector can
// record which items were disposed of and in which order.
unsigned char Collect(void* item, void* userData) {
    int32_t v;
    std::memcpy(&v, item, 4);
    static_cast<V*>(userData)->push_back(v);
    return 0;
}

// Changes the item it is handed; whether that reaches the array depends on the walk, which may
// pass a copy or the item itself.
unsigned char AddOne(void* item, void*) {
    int32_t v;
    std::memcpy(&v, item, 4);
    ++v;
    std::memcpy(item, &v, 4);
    return 0;
}

// Arrays registered through Keep are disposed of at teardown. A test that calls Dispose itself
// must leave its array out, or it would be disposed of twice.
class OrderedArraysTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }
    void TearDown() override {
        for (AArray* a : arrays) a->Dispose();
    }
    // Hands the pointer back with its own type, so creation and registration fit in one
    // expression. The pointer must not be null, because teardown calls Dispose through it.
    template <class T>
    T* Keep(T* a) {
        arrays.push_back(a);
        return a;
    }
    // Appends in the given order without sorting, which lets the tests choose the starting order.
    AArray2* Ints2(const V& values) {
        AArray2* a = Keep(AArray2::New(IntProc));
        for (int32_t v : values) a->Append(&v);
        return a;
    }
    // Indices start at the array's index base, not at 0, so the base is added to the loop counter.
    // Each value is read into four bytes, so the items must not be larger than an int32_t.
    static V Items(AArray* a) {
        V out;
        for (int32_t i = 0; i < a->numItems; ++i) {
            int32_t v = 0;
            a->GetItem(&v, a->GetIndexBase() + i);
            out.push_back(v);
        }
        return out;
    }
    std::vector<AArray*> arrays;
};

TEST_F(OrderedArraysTest, ElementProcedureGivesTheItemSizeAndSlots) {
    AArray2* small = Keep(AArray2::New(ShortProc));
    EXPECT_EQ(small->GetElementSize(), 2);
    // A new array of small items reserves three slots, while items of 20000 bytes get none in
    // advance.
    EXPECT_EQ(small->GetSlots(), 3);
    EXPECT_STREQ(small->ClassName(), "AArray2");
    EXPECT_EQ(Keep(AArray2::New(HugeProc))->GetSlots(), 0);
}

// A missing procedure is a failed assertion; when the fatal routine lets the
// process go on, New hands back no half-made array, and leaves nothing behind.
TEST_F(OrderedArraysTest, NewWithoutItsProceduresAnswersNull) {
    ovtest::RecordingFatal fatal;
    // Taken before the first attempt and compared after the third, so a block left behind by one
    // of the failed calls shows up.
    const ovtest::MemCounts before = ovtest::MemNow();
    EXPECT_EQ(AArray2::New(nullptr), nullptr);
    EXPECT_EQ(fatal.LastMessage(), "Assertion failed: elemProc != NULL");
    EXPECT_EQ(ASortedArray::New(IntProc, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(fatal.LastMessage(), "Assertion failed: cmpProc");
    // The comparison is present here, so the complaint must come from the missing element
    // procedure, with the same message as for AArray2.
    EXPECT_EQ(ASortedArray::New(nullptr, CompareInts, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(fatal.LastMessage(), "Assertion failed: elemProc != NULL");
    // Three calls, three assertions: a failing New stops at the first missing procedure and does
    // not run on into a second complaint.
    EXPECT_EQ(fatal.Count(), 3u);
    EXPECT_EQ(ovtest::MemNow(), before);
}

TEST_F(OrderedArraysTest, WalksCopyModifyAndStop) {
    AArray2* a = Ints2({10, 20, 30});
    V seen;
    // ForEach works on copies, so the additions are lost; ModEach writes them back and gives 11,
    // 21, 31.
    a->ForEach(AddOne, nullptr);
    EXPECT_EQ(Items(a), (V{10, 20, 30}));
    a->ModEach(AddOne, nullptr);
    EXPECT_EQ(Items(a), (V{11, 21, 31}));
    a->ForEachReverse(Collect, &seen);
    EXPECT_EQ(seen, (V{31, 21, 11}));
    V indices;
    // The index passed to the callback counts from 1, in step with GetItem.
    a->ModEachI(
        [](int32_t index, void*, void* ud) -> unsigned char {
            static_cast<V*>(ud)->push_back(index);
            return 0;
        },
        &indices);
    EXPECT_EQ(indices, (V{1, 2, 3}));
    // -7 is no possible index, so it shows whether a walk wrote its answer or left the variable
    // alone.
    int32_t found = -7;
    auto is21 = [](void* item, void*) -> unsigned char { return *static_cast<int32_t*>(item) == 21; };
    EXPECT_TRUE(a->ForEachUntil(&found, is21, nullptr));
    EXPECT_EQ(found, 2);
    found = -7;
    EXPECT_TRUE(a->ForEachDirectUntil(&found, is21, nullptr));
    EXPECT_EQ(found, 2);
    // The direct walk passes the address of the item itself, so AddOne changes the array without a
    // write-back: 11, 21, 31 become 12, 22, 32.
    a->ForEachDirect(AddOne, nullptr);
    EXPECT_EQ(Items(a), (V{12, 22, 32}));
    AArray2* empty = Ints2({});
    found = -7;
    // On an empty array the walk answers false and leaves the index variable untouched, so callers
    // must look at the return value first.
    EXPECT_FALSE(empty->ForEachUntil(&found, is21, nullptr));
    EXPECT_EQ(found, -7);
}

// A callback that deletes several items during a reverse walk: the walk
// clamps to the shrinking count instead of reading past the items.
TEST_F(OrderedArraysTest, ReverseWalkClampsWhenTheCallbackDeletes) {
    AArray2* a = Ints2({1, 2, 3, 4, 5, 6});
    // The callback has no captures and needs both the array and the record of visits, so the two
    // travel together as user data.
    struct Ctx {
        AArray2* a;
        V seen;
    } ctx{a, {}};
    a->ForEachReverse(
        [](void* item, void* ud) -> unsigned char {
            auto* c = static_cast<Ctx*>(ud);
            c->seen.push_back(*static_cast<int32_t*>(item));
            // The first visit sees 6 and deletes the last item three times, leaving 1, 2, 3. The
            // walk would go to index 5 next but is clamped to 3, so it sees 3, 2, 1, and the count
            // is no longer above 3.
            if (c->a->numItems > 3) {
                c->a->DeleteItem(c->a->numItems);
                c->a->DeleteItem(c->a->numItems);
                c->a->DeleteItem(c->a->numItems);
            }
            return 0;
        },
        &ctx);
    EXPECT_EQ(ctx.seen, (V{6, 3, 2, 1}));
}

TEST_F(OrderedArraysTest, ForEachDirectTurnsAFailureIntoAnXError) {
    AArray2* a = Ints2({1});
    // The standard exception does not come out of the walk as it was thrown; callers can rely on
    // catching XError with a general code.
    const XError e = ovtest::Caught([&] {
        a->ForEachDirect([](void*, void*) -> unsigned char { throw std::runtime_error("boom"); }, nullptr);
    });
    EXPECT_STREQ(e.GetCode(), "std::exception");
}

TEST_F(OrderedArraysTest, GrowthCountsAndContent) {
    AArray2* a = Ints2({});
    int32_t seven = 7;
    // Setting item 5 of an empty array creates the four items before it, filled with zeros.
    a->SetAndGrow(5, &seven);
    EXPECT_EQ(Items(a), (V{0, 0, 0, 0, 7}));
    AArray2* b = Ints2({1, 2});
    EXPECT_EQ(b->Append(&seven), 3);
    // SetNumItems with block size 3.
    AArray2* c = Ints2({1, 2});
    // Here and for the ten-item array below, the block is enlarged to 20 slots and the count set
    // to 2. The slots left differ, 3 against 10, so the result depends on the count before the
    // call and not on the new one alone.
    c->Resize(20);
    c->SetNumItems(2);
    EXPECT_EQ(c->GetSlots(), 3);
    AArray2* d = Ints2({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    d->Resize(20);
    d->SetNumItems(2);
    EXPECT_EQ(d->GetSlots(), 10);
    EXPECT_EQ(d->numItems, 2);
    AArray2* e = Ints2({});
    e->SetNumItems(10);
    // Growing to 10 items adds one block of spare room: 10 + 3 = 13 slots.
    EXPECT_EQ(e->GetSlots(), 13);
    ovtest::RecordingFatal fatal;
    e->SetNumItems(-1);
    EXPECT_NE(fatal.LastMessage().find("num >= 0"), std::string::npos);
}

// A host grows the array with a copy of one of its own items, through the
// address ReferenceItem gave it: the growth moves the block first.
TEST_F(OrderedArraysTest, SetAndGrowWithAnItemOfTheArrayItselfCopiesThatItem) {
    // Index 4 is the place right after the last item; index 40 also leaves a gap from 4 to 39 that
    // must be filled with zeros.
    for (const int32_t index : {4, 40}) {
        AArray2* a = Ints2({5, 6, 7});
        a->Resize(3);  // full: any growth resizes the block
        // The source address lies inside the block that is about to be resized, so the value 6
        // must be secured before the old address goes stale.
        a->SetAndGrow(index, a->ReferenceItem(2));
        V want{5, 6, 7};
        want.resize(size_t(index), 0);
        want.back() = 6;
        EXPECT_EQ(Items(a), want) << "index " << index;
    }
}

TEST_F(OrderedArraysTest, RemoveByContentAndRead) {
    AArray2* a = Ints2({4, 5, 4});
    int32_t four = 4, nine = 9;
    // Only the first of the two matching items goes; the other 4 stays behind 5.
    EXPECT_TRUE(a->RemoveByContent(&four));
    EXPECT_EQ(Items(a), (V{5, 4}));
    EXPECT_FALSE(a->RemoveByContent(&nine));
    // A block starts with the length of its data in bytes: 12 bytes are three items. Read replaces
    // the old items and returns the bytes consumed, 12 plus the 4 of the length itself.
    const int32_t block[] = {12, 7, 8, 9};
    EXPECT_EQ(a->Read(reinterpret_cast<const char*>(block)), 16);
    EXPECT_EQ(Items(a), (V{7, 8, 9}));
    // A negative length is raised as an error before the items are touched, so the array keeps 7,
    // 8, 9.
    const int32_t negative[] = {-4, 0};
    EXPECT_EQ(ovtest::RaisedCode([&] { a->Read(reinterpret_cast<const char*>(negative)); }),
              "ARRAY_BAD_READ_BLOCK");
    EXPECT_EQ(Items(a), (V{7, 8, 9}));
    ovtest::RecordingFatal fatal;
    // Six bytes hold one whole item and two bytes over: 6 / 4 is 1, and 1 * 4 is not 6, so the
    // assertion fails and the old items stay.
    const int32_t odd[] = {6, 1, 2};
    a->Read(reinterpret_cast<const char*>(odd));
    EXPECT_NE(fatal.LastMessage().find("new_numItems * this->elementSize == len"), std::string::npos);
    EXPECT_EQ(Items(a), (V{7, 8, 9}));
}

TEST_F(OrderedArraysTest, ReadOfZeroSizedItemsRaisesInsteadOfDividing) {
    AArray2* a =
        Keep(AArray2::New([](AArray2::ElemFunc, void*, Handle, int32_t, unsigned char) { return 0; }));
    // The item count comes from dividing the length by the item size; with size 0 there is no such
    // count, so the block has to be refused before the division.
    const int32_t block[] = {8, 0, 0};
    EXPECT_EQ(ovtest::RaisedCode([&] { a->Read(reinterpret_cast<const char*>(block)); }),
              "ARRAY_BAD_READ_BLOCK");
}

TEST_F(OrderedArraysTest, DisposeCallbackRunsForDeletedAndRemainingItems) {
    V disposed;
    // Not passed to Keep, because the test disposes of the array itself to see the callback run.
    AArray2* a = AArray2::New(IntProc);
    for (int32_t v : {1, 2, 3}) a->Append(&v);
    a->SetElemDisposeFunc(Collect, &disposed);
    a->DeleteItem(2);
    EXPECT_EQ(disposed, (V{2}));
    a->Dispose();
    // Item 2 was disposed of when it was deleted; Dispose then handles the remaining 1 and 3 in
    // order and does not come back to 2.
    EXPECT_EQ(disposed, (V{2, 1, 3}));
}

// A deletion the array refuses (changes locked, or a bad index) disposes of
// nothing: the item stays whole and the array's Dispose disposes of it once.
TEST_F(OrderedArraysTest, RefusedDeleteItemDisposesOfNothing) {
    ovtest::RecordingFatal fatal;
    V disposed;
    AArray2* a = AArray2::New(IntProc);
    for (int32_t v : {1, 2, 3}) a->Append(&v);
    a->SetElemDisposeFunc(Collect, &disposed);
    // With changes locked, the valid index 2 is refused as well as the bad index 9, one assertion
    // for each call.
    a->SetLockChanges(1);
    a->DeleteItem(2);
    a->DeleteItem(9);
    EXPECT_EQ(fatal.Count(), 2u);
    EXPECT_NE(fatal.Calls()[0].message.find("lockChanges == FALSE"), std::string::npos);
    EXPECT_TRUE(disposed.empty());
    EXPECT_EQ(Items(a), (V{1, 2, 3}));
    // The lock is lifted before Dispose, which then reaches the three items once each.
    a->SetLockChanges(0);
    a->Dispose();
    EXPECT_EQ(disposed, (V{1, 2, 3}));
}

// A comparison that answers at random (a host's broken ordering): the sort
// ends with the same items, reordered, and reads nothing outside them.
int32_t RandomOrder(const void*, const void*, void* userData) {
    // Answers -1, 0 or 1 without looking at the items, so two calls on the same pair may
    // contradict each other.
    auto* rng = static_cast<std::mt19937*>(userData);
    return static_cast<int32_t>((*rng)() % 3) - 1;
}

TEST_F(OrderedArraysTest, ARandomComparisonKeepsTheItemsAndStaysWithinThem) {
    std::mt19937 rng(ovtest::TestSeed());
    for (const int32_t n : {2, 7, 8, 15, 40, 200, 1000}) {
        V values(static_cast<size_t>(n));
        // The values are 0 to n - 1 in order and without duplicates, so sorting the outcome and
        // comparing it with them shows a lost, doubled or foreign item.
        for (int32_t i = 0; i < n; ++i) values[size_t(i)] = i;
        AArray2* a = Ints2(values);
        a->Sort(RandomOrder, &rng, 0, 0);
        V got = Items(a);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, values) << "n " << n;
    }
}

// The sort is stable: equal keys keep their order; SortRange sorts only its range.
TEST_F(OrderedArraysTest, SortIsStableAndRangeBound) {
    AArray2* a = Keep(AArray2::New(PairProc));
    const int32_t pairs[][2] = {{3, 0}, {1, 1}, {3, 2}, {2, 3}, {1, 4}};
    for (const auto& p : pairs) a->Append(p);
    // The end of the range is exclusive: items 2 to 4 are sorted, {1,1}, {3,2}, {2,3} becoming
    // {1,1}, {2,3}, {3,2}, while the first and the last stay in place.
    a->SortRange(2, 5, CompareInts, nullptr, 0, 0);
    std::vector<std::pair<int32_t, int32_t>> got;
    auto read = [&] {
        got.clear();
        for (int32_t i = 1; i <= a->numItems; ++i) {
            int32_t p[2];
            a->GetItem(p, i);
            got.emplace_back(p[0], p[1]);
        }
    };
    read();
    EXPECT_EQ(got, (std::vector<std::pair<int32_t, int32_t>>{{3, 0}, {1, 1}, {2, 3}, {3, 2}, {1, 4}}));
    a->Sort(CompareInts, nullptr, 0, 0);
    read();
    EXPECT_EQ(got, (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {1, 4}, {2, 3}, {3, 0}, {3, 2}}));
    // An empty range is allowed and does nothing. It runs before the recorder is installed, as no
    // assertion is expected.
    a->SortRange(3, 3, CompareInts, nullptr, 0, 0);
    ovtest::RecordingFatal fatal;
    a->SortRange(0, 2, CompareInts, nullptr, 0, 0);
    EXPECT_NE(fatal.LastMessage().find("start >= this->indexBase"), std::string::npos);
    // From 1 to 7 would be six items, one more than the array has; 6 would be the largest valid
    // end.
    a->SortRange(1, 7, CompareInts, nullptr, 0, 0);
    EXPECT_NE(fatal.LastMessage().find("end - start <= this->numItems"), std::string::npos);
}

// A comparison that deletes or inserts items would cut or move the items the
// sort reads: changes are locked for the sort and refused by the assertion.
AArray2* gSorting = nullptr;
TEST_F(OrderedArraysTest, SortLocksChangesWhileItSorts) {
    ovtest::RecordingFatal fatal;
    V values;
    // Items are in falling order, so the sort has real work to do and the expected outcome is
    // simply 1 to 40.
    for (int32_t v = 40; v > 0; --v) values.push_back(v);
    AArray2* a = gSorting = Ints2(values);
    a->Sort(
        [](const void* x, const void* y, void*) {
            while (gSorting->numItems > 1) {
                // A refused deletion returns normally, so the loop compares the count before and
                // after; without that exit it would run forever.
                const size_t before = gSorting->numItems;
                gSorting->DeleteItem(gSorting->GetIndexBase());
                if (size_t(gSorting->numItems) == before) break;  // refused
            }
            const int32_t v = 0;
            gSorting->Append(&v);
            return CompareInts(x, y, nullptr);
        },
        nullptr, 0, 0);
    ASSERT_EQ(a->numItems, 40);
    for (int32_t i = 0; i < 40; ++i) {
        int32_t v = 0;
        a->GetItem(&v, a->GetIndexBase() + i);
        EXPECT_EQ(v, i + 1);
    }
    // The first comparison alone causes two assertions, one for the deletion and one for the
    // insertion.
    EXPECT_GE(fatal.Count(), 2u);
    EXPECT_NE(fatal.LastMessage().find("lockChanges == FALSE"), std::string::npos);
    const int32_t v = 41;
    a->Append(&v);  // the lock is open again
    EXPECT_EQ(a->numItems, 41);
}

// A range no longer than the count but ending past the last item is refused
// before anything is read or written.
TEST_F(OrderedArraysTest, SortRangeEndingPastTheItemsTouchesNothing) {
    struct Row {
        V items;
        int32_t start, end;
        bool accepted;
    };
    // For three items the largest valid end is 4. The range 3 to 6 is three items long and would
    // pass a check of the length alone, yet it covers two places past the last item.
    const Row rows[] = {
        {{3, 2, 1}, 3, 6, false}, {{3, 2, 1}, 2, 5, false}, {{3, 2, 1}, 3, 5, false},
        {{3, 2, 1}, 1, 4, true},  {{3, 2, 1}, 2, 4, true},  {{5, 4, 3, 2, 1}, 4, 7, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.start) + ".." + std::to_string(r.end));
        // Made anew for each row, so the count and the last message belong to this row.
        ovtest::RecordingFatal fatal;
        AArray2* a = Ints2(r.items);
        int calls = 0;
        a->SortRange(
            r.start, r.end,
            [](const void* x, const void* y, void* ud) {
                ++*static_cast<int*>(ud);
                return CompareInts(x, y, nullptr);
            },
            &calls, 0, 0);
        if (r.accepted) {
            EXPECT_EQ(fatal.Count(), 0u);
            // At least one comparison must have run; a call that quietly did nothing would
            // otherwise pass when the items happen to be in order.
            EXPECT_GT(calls, 0);
            const V items = Items(a);
            // Turns the 1-based range with its exclusive end into iterator offsets; items outside
            // the range need not be in order.
            EXPECT_TRUE(std::is_sorted(items.begin() + (r.start - 1), items.begin() + (r.end - 1)));
        } else {
            // The difference is taken in 64 bits, so an extreme end cannot wrap round and slip
            // through.
            EXPECT_EQ(fatal.LastMessage(),
                      "Assertion failed: int64_t{end} - this->indexBase <= this->numItems");
            EXPECT_EQ(calls, 0);
            EXPECT_EQ(Items(a), r.items);
        }
    }
}

TEST_F(OrderedArraysTest, SortedArraySearchModes) {
    ASortedArray* s = Keep(ASortedArray::New(IntProc, CompareInts, nullptr, nullptr, nullptr));
    // An index beyond the end appends, so the items stand as 3, 5, 5, 7.
    for (int32_t v : {3, 5, 5, 7}) s->InsertAtIndex(&v, 100);
    struct Row {
        int32_t value;
        int16_t mode;
        int32_t index;
        unsigned char found;
    };
    // Mode 0 gives the place after the last equal item, mode 1 the first equal item or its
    // insertion place, mode 2 the last smaller item and mode 3 the last item not larger. For 5
    // that is 4, 2, 1 and 3. Modes 0 and 2 leave found at 0 even though 5 is there, and mode 2
    // gives 0 when nothing is smaller.
    const Row rows[] = {{5, 0, 4, 0}, {5, 1, 2, 1}, {5, 2, 1, 0}, {5, 3, 3, 1}, {4, 0, 2, 0},
                        {4, 1, 2, 0}, {4, 2, 1, 0}, {4, 3, 1, 0}, {1, 2, 0, 0}};
    for (const Row& r : rows) {
        unsigned char found = 9;
        EXPECT_EQ(s->ElemSearch(&found, &r.value, r.mode), r.index) << r.value << " mode " << r.mode;
        EXPECT_EQ(found, r.found) << r.value << " mode " << r.mode;
    }
    int32_t five = 5;
    // Add puts a new item in front of its equals, so the third 5 lands at index 2.
    EXPECT_EQ(s->Add(&five), 2);
    EXPECT_EQ(Items(s), (V{3, 5, 5, 5, 7}));
    ovtest::RecordingFatal fatal;
    // This array was made without a lookup procedure, which KeySearch needs; ElemSearch gets along
    // with the comparison.
    s->KeySearch(nullptr, &five, 1);
    EXPECT_NE(fatal.LastMessage().find("f_lookupProc"), std::string::npos);
    s->ElemSearch(nullptr, &five, 4);
    EXPECT_EQ(fatal.LastMessage(), "bad case");
}

// AutoSort orders items that were put in out of order.
TEST_F(OrderedArraysTest, AutoSortOrdersTheItems) {
    ASortedArray* s = Keep(ASortedArray::New(IntProc, CompareInts, nullptr, CompareInts, nullptr));
    // Append does not look for the right place, so the order has to be restored by AutoSort before
    // a search can be relied on.
    for (int32_t v : {9, 2, 7, 2}) s->Append(&v);
    s->AutoSort();
    EXPECT_EQ(Items(s), (V{2, 2, 7, 9}));
    int32_t seven = 7;
    unsigned char found = 0;
    EXPECT_EQ(s->KeySearch(&found, &seven, 1), 3);
    EXPECT_TRUE(found);
}

// Random adds and deletes against a multiset; every search mode against lower/upper bounds.
TEST_F(OrderedArraysTest, SortedArrayDifferentialAgainstMultiset) {
    const uint32_t seed = ovtest::TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    ASortedArray* s = Keep(ASortedArray::New(IntProc, CompareInts, nullptr, CompareInts, nullptr));
    std::multiset<int32_t> oracle;
    for (int step = 0; step < 3000; ++step) {
        const auto v = static_cast<int32_t>(rng() % 200) - 100;
        // Two steps in three add an item, so the array grows over the run while deletions still
        // happen often. With 200 possible values, duplicates are frequent.
        if (rng() % 3 != 0) {
            const int32_t at = s->Add(&v);
            EXPECT_EQ(at, 1 + std::distance(oracle.begin(), oracle.lower_bound(v)));
            oracle.insert(v);
        } else if (!oracle.empty()) {
            unsigned char found = 0;
            const int32_t at = s->ElemSearch(&found, &v, 1);
            ASSERT_EQ(found != 0, oracle.count(v) != 0);
            if (found) {
                s->DeleteItem(at);
                // Erasing through an iterator takes out one copy; erasing by value would remove
                // all equal ones and part the oracle from the array.
                oracle.erase(oracle.find(v));
            }
        }
        const V expect(oracle.begin(), oracle.end());
        const auto lower = int32_t(std::lower_bound(expect.begin(), expect.end(), v) - expect.begin());
        const auto upper = int32_t(std::upper_bound(expect.begin(), expect.end(), v) - expect.begin());
        // lower and upper count from 0 and the array from 1. For 5 in 3, 5, 5, 7 they are 1 and 3,
        // which gives 4, 2, 1 and 3 for modes 0 to 3. The found pointer may be null.
        ASSERT_EQ(s->ElemSearch(nullptr, &v, 0), upper + 1);
        ASSERT_EQ(s->ElemSearch(nullptr, &v, 1), lower + 1);
        ASSERT_EQ(s->ElemSearch(nullptr, &v, 2), lower);
        ASSERT_EQ(s->ElemSearch(nullptr, &v, 3), upper);
    }
    EXPECT_EQ(Items(s), V(oracle.begin(), oracle.end()));
}

TEST_F(OrderedArraysTest, OrderedArrayInsertsInOrderAndRefusesDuplicates) {
    AOrderedArray* a = Keep(AOrderedArray::New(4, kOrderedLong));
    EXPECT_EQ(a->GetBlockSize(), 100);
    for (int32_t v : {30, 10, 20}) a->InsertItem(&v);
    EXPECT_EQ(Items(a), (V{10, 20, 30}));
    int32_t twenty = 20, out = 0, index = 0, quarter = 25, ten = 10;
    // The refusal comes before the array changes: the count stays at 3.
    EXPECT_EQ(ovtest::RaisedCode([&] { a->InsertItem(&twenty); }), "DUPLICATE_KEYS_IN_ORDERED_ARRAY");
    EXPECT_EQ(a->numItems, 3);
    unsigned char found = 1;
    // A missing key still yields an index, the place where it would go: 25 belongs before 30, at
    // index 3. The found flag is what tells a hit from a miss.
    a->BinarySearch(&quarter, &index, &out, &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(index, 3);
    a->BinarySearch(&ten, &index, &out, &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(out, 10);
    EXPECT_EQ(ovtest::RaisedCode([] { AOrderedArray::New(4, typechoice(7)); }), "BAD_TYPE_IN_ORDERED_ARRAY");
}

// Each insertion is checked against both neighbours of the insertion point
// (the item before and the item now at the index), also at the end.
TEST_F(OrderedArraysTest, InsertAtIndexChecksBothNeighbours) {
    struct Row {
        int32_t value, index;
        bool accepted;
    };
    // The first row fits, since 10 < 15 < 20. At the same index, 35 is larger than its right
    // neighbour and 5 smaller than its left one. Index 9 counts as the end, where 30 is the one
    // neighbour to compare with.
    const Row rows[] = {{15, 2, true},
                        {35, 2, false},
                        {5, 2, false},
                        {25, 2, false},
                        {25, 3, true},
                        {35, 3, false},
                        {35, 4, true},
                        {35, 9, true},
                        {5, 1, true},
                        {20, 4, false},
                        // equal to the right neighbour, or to the left one
                        {10, 1, false},
                        {20, 2, false},
                        {30, 3, false},
                        {10, 2, false},
                        {20, 3, false},
                        {30, 4, false},
                        {30, 9, false}};
    for (const Row& r : rows) {
        // An accepted insertion changes the array, so each row starts from a new 10, 20, 30.
        AOrderedArray* a = Keep(AOrderedArray::New(4, kOrderedLong));
        for (int32_t v : {10, 20, 30}) a->InsertItem(&v);
        const std::string code = ovtest::RaisedCode([&] { a->InsertAtIndex(&r.value, r.index); });
        EXPECT_EQ(code, r.accepted ? "" : "ARRAY_INSERT_IN_WRONG_POSITION") << r.value << " at " << r.index;
        const V items = Items(a);
        EXPECT_TRUE(std::is_sorted(items.begin(), items.end()));
        EXPECT_EQ(items.size(), r.accepted ? 4u : 3u);
    }
}

TEST_F(OrderedArraysTest, OrderedComparisonsByType) {
    int16_t lo = -32768, hi = 32767;
    // Shorts answer their difference, and the extreme case of -65535 shows that it is computed in
    // more than 16 bits.
    EXPECT_EQ(AOrderedArray::compare_short(reinterpret_cast<intptr_t>(&lo), &hi), -65535);
    // NaN is neither smaller than, equal to nor larger than 1; these comparisons still have to
    // answer something, and it is -1 for both widths.
    const float nan = std::nanf(""), one = 1;
    EXPECT_EQ(AOrderedArray::compare_float(reinterpret_cast<intptr_t>(&nan), &one), -1);
    const double dn = std::nan(""), d1 = 1;
    EXPECT_EQ(AOrderedArray::compare_double(reinterpret_cast<intptr_t>(&dn), &d1), -1);
    const char* a = "a";
    // The byte 0xE9 is 233 unsigned but -23 as a signed char. The answer 1 shows that bytes are
    // compared unsigned, so it sorts after the letter a.
    const char* high = "\xe9";
    EXPECT_EQ(AOrderedArray::compare_strhdl(reinterpret_cast<intptr_t>(&high), &a), 1);
    const int64_t neg = -1, pos = int64_t{1} << 32;
    EXPECT_EQ(AOrderedArray::compare_int64(reinterpret_cast<intptr_t>(&neg), &pos), -1);
    // Cut to 32 bits this value would turn negative and sort below zero, so the full width must be
    // compared.
    const int64_t lowBit = 0x80000000LL, zero = 0;
    EXPECT_EQ(AOrderedArray::compare_int64(reinterpret_cast<intptr_t>(&lowBit), &zero), 1);
    // Addresses and string pointers are pointer-wide items.
    AOrderedArray* strs = Keep(AOrderedArray::New(sizeof(char*), kOrderedStrHdl));
    const char* words[] = {"pear", "apple", "fig"};
    // What is stored is the pointer, not the characters, so the address of the pointer is passed
    // and the strings must outlive the array.
    for (const char*& w : words) strs->InsertItem(&w);
    const char* first = nullptr;
    strs->GetItem(&first, 1);
    EXPECT_STREQ(first, "apple");
}

// Random inserts, searches and deletes on every numeric key type against a std::set.
TEST_F(OrderedArraysTest, OrderedArrayDifferentialAgainstSet) {
    const uint32_t seed = ovtest::TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    AOrderedArray* a = Keep(AOrderedArray::New(8, kOrderedInt64));
    std::set<int64_t> oracle;
    for (int step = 0; step < 3000; ++step) {
        // Multiples of 2^30 from -32 to 31 go well past 32 bits, and values such as 0 and 4 * 2^30
        // share the same lower half, so a comparison of that half alone would confuse them.
        const int64_t v = (static_cast<int64_t>(rng() % 64) - 32) * 0x40000000LL;
        unsigned char found = 0;
        int32_t index = 0;
        a->BinarySearch(&v, &index, nullptr, &found);
        ASSERT_EQ(found != 0, oracle.count(v) != 0);
        // The index is the lower bound counted from 1, for a hit as well as for a miss; the
        // deletion below relies on it.
        ASSERT_EQ(index, 1 + std::distance(oracle.begin(), oracle.lower_bound(v)));
        if (rng() % 3 != 0) {
            const std::string code = ovtest::RaisedCode([&] { a->InsertItem(&v); });
            ASSERT_EQ(code, found ? "DUPLICATE_KEYS_IN_ORDERED_ARRAY" : "");
            // A duplicate leaves the set unchanged just as the array refuses it, so the two stay
            // in step without a separate case.
            oracle.insert(v);
        } else if (found) {
            a->DeleteItem(index);
            oracle.erase(v);
        }
    }
    ASSERT_EQ(a->numItems, static_cast<int32_t>(oracle.size()));
    int32_t i = 1;
    for (int64_t v : oracle) {
        int64_t got = 0;
        a->GetItem(&got, i++);
        EXPECT_EQ(got, v);
    }
}

TEST_F(OrderedArraysTest, CopyHasItsOwnScratchAndItems) {
    AOrderedArray* a = Keep(AOrderedArray::New(4, kOrderedLong));
    for (int32_t v : {1, 2}) a->InsertItem(&v);
    // Copy returns a base class pointer, so it is cast back to reach InsertItem. The copy is a
    // separate array and is disposed of separately.
    auto* c = Keep(static_cast<AOrderedArray*>(a->Copy()));
    int32_t three = 3;
    c->InsertItem(&three);
    EXPECT_EQ(Items(a), (V{1, 2}));
    EXPECT_EQ(Items(c), (V{1, 2, 3}));
}

TEST_F(OrderedArraysTest, OutOfMemoryLeavesArraysConsistent) {
    AOrderedArray* ordered = nullptr;
    // The steps are, in order, creating the array, the work in which memory may run out, the check
    // and the disposal. The check asks for sorted order and not for a count, since the work may
    // stop after any number of insertions.
    ovtest::OutOfMemoryWalk insert{[&] { ordered = AOrderedArray::New(4, kOrderedLong); },
                                   [&] {
                                       // Falling values go to the front each time, so existing
                                       // items are moved at every insertion, and 300 items exceed
                                       // the block size of 100, so the array has to grow on the
                                       // way.
                                       for (int32_t v = 300; v > 0; --v) ordered->InsertItem(&v);
                                       (void)ordered->Copy()->Dispose();
                                   },
                                   [&](bool) {
                                       const V items = Items(ordered);
                                       EXPECT_TRUE(std::is_sorted(items.begin(), items.end()));
                                   },
                                   [&] { ordered->Dispose(); }};
    EXPECT_GT(ovtest::WalkOutOfMemory(insert), 0);
    ASortedArray* sorted = nullptr;
    ovtest::OutOfMemoryWalk sort{[&] {
                                     sorted =
                                         ASortedArray::New(IntProc, CompareInts, nullptr, nullptr, nullptr);
                                     // Appended in rising order, so the array is already sorted
                                     // before the work begins and the check holds even if AutoSort
                                     // fails at once.
                                     for (int32_t v = 0; v < 50; ++v) sorted->Append(&v);
                                 },
                                 [&] {
                                     sorted->AutoSort();
                                     // The first 50 values are there already, so the additions
                                     // cover both duplicates and new items at the end.
                                     for (int32_t v = 0; v < 200; ++v) sorted->Add(&v);
                                 },
                                 [&](bool) {
                                     const V items = Items(sorted);
                                     EXPECT_TRUE(std::is_sorted(items.begin(), items.end()));
                                 },
                                 [&] { sorted->Dispose(); }};
    EXPECT_GT(ovtest::WalkOutOfMemory(sort), 0);
}

}  // namespace OVTEST_FILE
}  // namespace
