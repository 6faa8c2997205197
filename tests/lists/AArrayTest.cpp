/*
 * Exercises AArray, a growable array of fixed-size items kept in one handle block that has room
 * for GetSlots() items and one spare. The fixture brings memory up, records the arrays it makes
 * and disposes them at the end; Ints fills an array and Items reads it back. Tests of misuse
 * install a recording fatal routine that lets the caller go on, so the state after a refused call
 * can be checked. Others make allocations fail, override the inner slots in subclasses, or compare
 * random operations with a std::vector. Indexes start at 1 unless SetIndexBase says otherwise.
 */
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/lists/AArray.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/runtime/XError.h"

#include "OutOfMemoryWalk.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

constexpr unsigned char TRUE = 1, FALSE = 0;

// Owns the arrays recorded in its list until TearDown, so a test must not dispose one of them
// itself. An array made in another way, by Copy or by new, has to be added to the list by the
// test.
class AArrayTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }
    void TearDown() override {
        for (AArray* a : arrays) a->Dispose();
    }
    // The array is created before the list grows, so a creation that raises adds nothing to
    // dispose. emplace_back returns the new element, which is the pointer handed to the test.
    AArray* Make(int32_t elementSize) { return arrays.emplace_back(AArray::New(elementSize)); }
    // With 0 slots the block holds only the spare, and the first insert has to grow it.
    AArray* Make(int32_t elementSize, int32_t slots, int16_t blockSize) {
        return arrays.emplace_back(AArray::NewWithSlotAndBlock(elementSize, slots, blockSize));
    }
    // An array of 32-bit values, filled from the list.
    AArray* Ints(std::initializer_list<int32_t> values, int16_t blockSize = 3) {
        // Three slots at the start: with the default block size a fourth value grows the array to
        // 6 slots, and a fifth still fits.
        AArray* a = Make(4, 3, blockSize);
        // The count plus the index base is the index just past the last item, so the values are
        // appended in list order.
        for (int32_t v : values) a->InsertAtIndex(&v, a->numItems + a->GetIndexBase());
        return a;
    }
    // Only for arrays of 4-byte items: GetItem copies a whole item, and a wider one would run past
    // v.
    static std::vector<int32_t> Items(AArray* a) {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < a->numItems; ++i) {
            int32_t v = 0;
            a->GetItem(&v, a->GetIndexBase() + i);
            out.push_back(v);
        }
        return out;
    }
    std::vector<AArray*> arrays;
};

using V = std::vector<int32_t>;

// The key is the value itself, not a pointer to it. A negative result means that the key sorts
// before the item, so the search goes on among the lower items. memcpy reads the item without
// relying on its alignment.
int32_t CompareKey(intptr_t key, const void* item) {
    int32_t v;
    std::memcpy(&v, item, sizeof v);
    return key < v ? -1 : key > v ? 1 : 0;
}

// Two comparisons instead of x - y, which would overflow for operands far apart, such as INT32_MIN
// and 1.
int CompareInts(const void* a, const void* b) {
    int32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return (x > y) - (x < y);
}

// Zero means a match, and only that is usable here: memcmp orders by bytes, which on a
// little-endian machine puts 256 before 1. It reads four bytes whatever the item size.
int EqualsKey(const void* key, const void* item) { return std::memcmp(key, item, 4); }

TEST_F(AArrayTest, NewHasThreeSlotsAndOneSpare) {
    AArray* a = Make(4);
    EXPECT_EQ(a->GetSlots(), 3);
    EXPECT_EQ(a->GetBlockSize(), 3);
    EXPECT_EQ(a->GetIndexBase(), 1);
    // Three slots and the spare: (3 + 1) * 4 = 16 bytes.
    EXPECT_EQ(OvGetHandleSize(a->GetItemsHandle()), 16);
    EXPECT_TRUE(a->IsEmpty());
    EXPECT_TRUE(a->IsInstanceOf("AArray"));
    EXPECT_TRUE(a->IsInstanceOf("ACollection"));
    EXPECT_TRUE(a->IsInstanceOf("AObject"));
    EXPECT_FALSE(a->IsInstanceOf("ACluster"));
    EXPECT_STREQ(a->ClassName(), "AArray");

    // Just over the item size up to which New reserves slots at once: 10240 still gets three,
    // 10241 gets none and its block is the spare alone. The first insert then adds a block of
    // three slots, giving 4 * 10241 bytes.
    AArray* big = Make(10241);
    EXPECT_EQ(big->GetSlots(), 0);
    EXPECT_EQ(OvGetHandleSize(big->GetItemsHandle()), 10241);
    std::vector<char> item(10241, 'x');
    big->InsertAtIndex(item.data(), 1);
    EXPECT_EQ(big->GetSlots(), 3);
    EXPECT_EQ(OvGetHandleSize(big->GetItemsHandle()), 4 * 10241);
    EXPECT_EQ(Make(10240)->GetSlots(), 3);
}

TEST_F(AArrayTest, GrowsOneBlockAtATimeAndAppendsPastTheEnd) {
    AArray* a = Ints({1, 2, 3});
    EXPECT_EQ(a->GetSlots(), 3);
    int32_t four = 4;
    // The three slots are full, so one block of three is added: 6 slots, and (6 + 1) * 4 = 28
    // bytes.
    a->InsertAtIndex(&four, 4);
    EXPECT_EQ(a->GetSlots(), 6);
    EXPECT_EQ(OvGetHandleSize(a->GetItemsHandle()), 28);

    AArray* b = Ints({1, 2});
    int32_t nine = 9;
    // An index beyond the end leaves no gap: the item goes right after the last one, at index 3.
    b->InsertAtIndex(&nine, 100);
    EXPECT_EQ(Items(b), (V{1, 2, 9}));
    int32_t zero = 0;
    b->InsertAtIndex(&zero, 1);
    EXPECT_EQ(Items(b), (V{0, 1, 2, 9}));
}

// A block size of 0 or below (a count wrapped into 16 bits) must still grow.
TEST_F(AArrayTest, NonPositiveBlockSizeStillGrows) {
    for (int16_t blockSize : {int16_t{0}, int16_t{-1}, int16_t{-13107}}) {
        // No slots at the start, so the block size has to prove itself from the first insert on.
        AArray* a = Make(4, 0, blockSize);
        V expected;
        for (int32_t i = 0; i < 1000; ++i) {
            a->InsertAtIndex(&i, i + 1);
            expected.push_back(i);
            // Stops at once, since with fewer slots than items the following inserts would write
            // outside the block.
            ASSERT_GE(a->GetSlots(), a->numItems);
        }
        EXPECT_EQ(Items(a), expected);
        // Leaves 10 of the 1000 items. Giving room back must work with these block sizes too and
        // must not cut below the items that remain.
        for (int32_t i = 0; i < 990; ++i) a->DeleteItem(1);
        EXPECT_GE(a->GetSlots(), a->numItems);
        // The size of the block always follows from the slots: room for them and for the spare.
        EXPECT_EQ(OvGetHandleSize(a->GetItemsHandle()), (a->GetSlots() + 1) * 4);
        a->RemoveAll();
        EXPECT_EQ(a->numItems, 0);
    }
}

TEST_F(AArrayTest, DeletionGivesBackABlockOnlyWhenMoreThanABlockIsSpare) {
    AArray* a = Ints({1, 2, 3, 4});
    ASSERT_EQ(a->GetSlots(), 6);
    // Three items in six slots leave three spare, exactly a block and not more, so nothing is
    // given back.
    a->DeleteItem(1);
    EXPECT_EQ(a->GetSlots(), 6);
    // Removes the value 4, now third. Two items in six slots leave four spare, more than a block
    // of three, so the array drops to 3 slots and (3 + 1) * 4 = 16 bytes.
    a->DeleteItem(3);
    EXPECT_EQ(a->GetSlots(), 3);
    EXPECT_EQ(Items(a), (V{2, 3}));
    EXPECT_EQ(OvGetHandleSize(a->GetItemsHandle()), 16);
}

TEST_F(AArrayTest, RemoveAllAndResize) {
    AArray* a = Make(4, 9, 3);
    int32_t v = 7;
    a->InsertAtIndex(&v, 1);
    // Nine slots are cut to one block of three. The array below has two slots, less than a block,
    // and is not raised to three.
    a->RemoveAll();
    EXPECT_EQ(a->GetSlots(), 3);
    EXPECT_EQ(a->numItems, 0);
    AArray* b = Make(4, 2, 3);
    b->RemoveAll();
    EXPECT_EQ(b->GetSlots(), 2);

    AArray* c = Ints({1, 2, 3, 4, 5});
    // A request below the item count stops at the count: five items keep five slots, in (5 + 1) *
    // 4 = 24 bytes.
    c->Resize(0);
    EXPECT_EQ(c->GetSlots(), 5);
    EXPECT_EQ(OvGetHandleSize(c->GetItemsHandle()), 24);
    EXPECT_EQ(Items(c), (V{1, 2, 3, 4, 5}));
}

TEST_F(AArrayTest, OversizedResizeRaisesAndLeavesTheArray) {
    AArray* a = Make(1 << 20, 0, 3);
    // 5001 items of 1 MiB come to 5,243,928,576 bytes, more than 32 bits can hold. The request has
    // to fail before the slot count or the block changes.
    EXPECT_EQ(ovtest::RaisedCode([&] { a->Resize(5000); }), "MEM_OUT_OF_MEMORY");
    EXPECT_EQ(a->GetSlots(), 0);
    EXPECT_EQ(OvGetHandleSize(a->GetItemsHandle()), 1 << 20);
    // With the spare this is 4097 * 2^20 bytes. Cut to 32 bits the product would be 2^20, a block
    // that could be allocated but holds a single item, so the size must be checked before it is
    // cut.
    EXPECT_EQ(ovtest::RaisedCode([] { AArray::NewWithSlotAndBlock(1 << 20, 1 << 12, 3); }),
              "MEM_OUT_OF_MEMORY");
}

TEST_F(AArrayTest, MoveAndSwap) {
    struct Case {
        int32_t from, to;
        V expected;
    };
    // The target is the index the item has when the move is done. For 1 to 4, taking out the first
    // item leaves 2, 3, 4, 5, and putting it back at index 4 gives 2, 3, 4, 1, 5.
    for (const Case& c :
         {Case{1, 4, {2, 3, 4, 1, 5}}, Case{4, 1, {4, 1, 2, 3, 5}}, Case{3, 3, {1, 2, 3, 4, 5}},
          Case{5, 1, {5, 1, 2, 3, 4}}, Case{1, 5, {2, 3, 4, 5, 1}}}) {
        AArray* a = Ints({1, 2, 3, 4, 5});
        a->MoveItemToIndex(c.from, c.to);
        EXPECT_EQ(Items(a), c.expected) << c.from << "->" << c.to;
        // The temporary slot must be free again, or the next operation that parks an item there
        // would assert.
        EXPECT_FALSE(a->IsUsingTemporary());
    }
    AArray* a = Ints({1, 2, 3});
    // Swapping an item with itself must change nothing and must not leave the temporary slot
    // marked as in use.
    a->Swap(2, 2);
    EXPECT_EQ(Items(a), (V{1, 2, 3}));
    EXPECT_FALSE(a->IsUsingTemporary());
    a->Swap(1, 3);
    EXPECT_EQ(Items(a), (V{3, 2, 1}));
}

// Items kept at full capacity: the temporary slot is the spare slot.
TEST_F(AArrayTest, TemporarySlotFollowsTheLastItemWhateverTheBase) {
    AArray* a = Ints({1, 2, 3});
    ASSERT_EQ(a->GetSlots(), 3);
    a->SetIndexBase(-5);
    // With base -5 this is the first item, whose value is 1.
    a->CopyToTemporary(-5);
    int32_t parked;
    // The slot lies after the three items, at byte 3 * 4 = 12. The handle is dereferenced afresh
    // here because an address kept from earlier would go stale if the block moved.
    std::memcpy(&parked, *a->GetItemsHandle() + 12, 4);
    EXPECT_EQ(parked, 1);
    // Index -3 is the third item, so the parked 1 replaces the 3.
    a->CopyFromTemporary(-3);
    EXPECT_EQ(Items(a), (V{1, 2, 1}));
}

TEST_F(AArrayTest, IndexBaseRenumbersWithoutMoving) {
    AArray* a = Ints({10, 20, 30});
    a->SetIndexBase(0);
    EXPECT_EQ(a->ItemOffset(0), 0);
    // The offset counts from the base: (2 - 0) * 4 = 8.
    EXPECT_EQ(a->ItemOffset(2), 8);
    int32_t v;
    a->GetItem(&v, 0);
    EXPECT_EQ(v, 10);
    int32_t key = 30;
    // Search answers in the current numbering: the third item is index 2 with base 0.
    EXPECT_EQ(a->Search(&key, EqualsKey), 2);
}

TEST_F(AArrayTest, SearchFindsTheLowestMatch) {
    AArray* empty = Make(4);
    int32_t key = 5;
    // The answer for no match is INT32_MIN rather than -1 or 0, which are real indexes in an array
    // with a low base.
    EXPECT_EQ(empty->Search(&key, EqualsKey), INT32_MIN);
    AArray* a = Ints({1, 5, 2, 5});
    // The value 5 stands at indexes 2 and 4, and the lower one is reported.
    EXPECT_EQ(a->Search(&key, EqualsKey), 2);
    int32_t absent = 9;
    EXPECT_EQ(a->Search(&absent, EqualsKey), INT32_MIN);
}

TEST_F(AArrayTest, BinarySearchKnownAnswers) {
    AArray* a = Ints({10, 20, 30});
    struct Case {
        intptr_t key;
        bool found;
        int32_t index;
    };
    // For an absent key the index is where it would have to be inserted to keep the order: 25
    // belongs before 30, at index 3, and 40 after the last item, at index 4.
    for (const Case& c : {Case{20, true, 2}, Case{25, false, 3}, Case{5, false, 1}, Case{40, false, 4},
                          Case{10, true, 1}, Case{30, true, 3}}) {
        // Both start with values that no case expects, so an output left unwritten shows up. The
        // item is compared only when the key was found.
        int32_t index = -99, item = -1;
        EXPECT_EQ(a->BinarySearchItem(c.key, CompareKey, &index, &item) != 0, c.found) << c.key;
        EXPECT_EQ(index, c.index) << c.key;
        if (c.found) {
            EXPECT_EQ(item, c.key);
        }
    }
    AArray* empty = Make(4);
    empty->SetIndexBase(7);
    int32_t index = 0;
    // In an empty array the insertion index is the base itself, 7. The item pointer may be null
    // when only the index is wanted.
    EXPECT_FALSE(empty->BinarySearchItem(1, CompareKey, &index, nullptr));
    EXPECT_EQ(index, 7);
    // With duplicates the first one met by halving is reported: the middle.
    AArray* dups = Ints({5, 5, 5, 5, 5});
    EXPECT_TRUE(dups->BinarySearchItem(5, CompareKey, &index, nullptr));
    EXPECT_EQ(index, 3);
}

TEST_F(AArrayTest, LockedArrayRefusesCountChangesOnly) {
    ovtest::RecordingFatal fatal;
    AArray* a = Ints({1, 2, 3});
    // LockItems answers TRUE both when it locks and when it unlocks, while SetLockChanges answers
    // the former setting: FALSE here, TRUE at the end of the test.
    EXPECT_EQ(a->LockItems(TRUE), TRUE);
    EXPECT_EQ(a->LockItems(FALSE), TRUE);
    EXPECT_EQ(a->SetLockChanges(TRUE), FALSE);
    int32_t v = 9;
    a->InsertAtIndex(&v, 1);
    a->DeleteItem(1);
    EXPECT_EQ(fatal.Count(), 2u);
    EXPECT_NE(fatal.LastMessage().find("lockChanges == FALSE"), std::string::npos);
    EXPECT_EQ(Items(a), (V{1, 2, 3}));
    // These three keep the item count and are allowed under the lock: 9, 2, 3 after SetItem, 3, 2,
    // 9 after Swap, and 2, 3, 9 after the move.
    a->SetItem(&v, 1);
    a->Swap(1, 3);
    a->MoveItemToIndex(1, 2);
    EXPECT_EQ(Items(a), (V{2, 3, 9}));
    EXPECT_EQ(fatal.Count(), 2u);
    EXPECT_EQ(a->SetLockChanges(FALSE), TRUE);
}

// With the fatal routine letting the caller go on, a bad index touches nothing.
TEST_F(AArrayTest, InvalidIndicesAssertAndTouchNothing) {
    ovtest::RecordingFatal fatal;
    AArray* a = Ints({1, 2, 3});
    int32_t v = 77, out = -1;
    a->SetItem(&v, 4);
    a->SetItem(&v, 0);
    a->GetItem(&out, 4);
    // A marker that is only compared, not dereferenced: if it changes, the refused call wrote to
    // its destination.
    void* p = reinterpret_cast<void*>(0x1);
    a->GetPtrItem(&p, -1);
    EXPECT_EQ(a->ReferenceItem(INT32_MAX), nullptr);
    a->DeleteItem(4);
    // An insert is bounded only from below, since an index past the end means append. That is why
    // its message, number 6, has a shorter condition than the others.
    a->InsertAtIndex(&v, 0);
    // The first index is valid, so it is the target that is refused. This has to happen before the
    // item is parked, as the check of the temporary slot below shows.
    a->MoveItemToIndex(1, 4);
    a->Swap(0, 1);
    EXPECT_EQ(a->ItemOffset(INT32_MIN), 0);
    EXPECT_EQ(out, -1);
    EXPECT_EQ(p, reinterpret_cast<void*>(0x1));
    EXPECT_EQ(Items(a), (V{1, 2, 3}));
    EXPECT_FALSE(a->IsUsingTemporary());
    // Ends the test on a mismatch, because the lines below index the recorded calls, one for each
    // of the ten refused calls in their order.
    ASSERT_EQ(fatal.Count(), 10u);
    EXPECT_NE(fatal.Calls()[0].message.find("(index >= indexBase)&&(index < (numItems+indexBase))"),
              std::string::npos);
    EXPECT_NE(fatal.Calls()[6].message.find("index >= indexBase"), std::string::npos);
    EXPECT_NE(fatal.Calls()[7].message.find("(newIndex >= indexBase)&&(newIndex < (numItems+indexBase))"),
              std::string::npos);
    EXPECT_NE(fatal.Calls()[8].message.find("(index1 >= indexBase)&&(index1 < (numItems+indexBase))"),
              std::string::npos);
    EXPECT_NE(fatal.Calls()[9].message.find("(itemIndex >= indexBase)&&(itemIndex < (numItems+indexBase))"),
              std::string::npos);
}

// The inline copies of the array's own class keep the range check for every
// item size, also with an index base at the top of the 32-bit range.
TEST_F(AArrayTest, InvalidIndicesOfEveryItemSizeAssertAndTouchNothing) {
    // AArray copies items of 4 and 8 bytes itself, and 12 takes the general way; the range check
    // must hold on both.
    for (int32_t size : {4, 8, 12}) {
        SCOPED_TRACE(size);
        ovtest::RecordingFatal fatal;
        AArray* a = Make(size, 2, 3);
        std::vector<unsigned char> first(size_t(size), 0x11), second(size_t(size), 0x33);
        a->InsertAtIndex(first.data(), 1);
        a->InsertAtIndex(second.data(), 2);
        // The end of the range, 2 + (INT32_MAX - 1), does not fit in 32 bits and would wrap to
        // INT32_MIN. A check that compared with the wrapped sum would refuse both valid items.
        a->SetIndexBase(INT32_MAX - 1);  // the items are INT32_MAX - 1 and INT32_MAX
        const std::vector<unsigned char> untouched(size_t(size), 0x22), other(size_t(size), 0x44);
        // Indexes below the base, from the value that follows INT32_MAX by wrapping up to the one
        // just under the base. Four indexes with two calls each make the eight assertions.
        for (int32_t index : {INT32_MIN, -1, 0, INT32_MAX - 2}) {
            std::vector<unsigned char> out = untouched;
            a->GetItem(out.data(), index);
            a->SetItem(other.data(), index);
            EXPECT_EQ(out, untouched) << index;
        }
        EXPECT_EQ(fatal.Count(), 8u);
        std::vector<unsigned char> out(static_cast<size_t>(size));
        a->GetItem(out.data(), INT32_MAX);
        EXPECT_EQ(out, second);
        a->GetItem(out.data(), INT32_MAX - 1);
        EXPECT_EQ(out, first);
        // Still eight: the reads of the two valid items raised nothing.
        EXPECT_EQ(fatal.Count(), 8u);
    }
}

TEST_F(AArrayTest, TemporarySlotMisuseAsserts) {
    ovtest::RecordingFatal fatal;
    AArray* a = Ints({1, 2});
    // Nothing has been parked yet, which is what the assertion reports.
    a->CopyFromTemporary(1);
    EXPECT_NE(fatal.LastMessage().find("usingTemporary == TRUE"), std::string::npos);
    a->CopyToTemporary(1);
    // The second parking is reported but still carried out, because the recording routine lets the
    // call go on. The slot now holds the 2, and copying it back to index 1 gives 2, 2.
    a->CopyToTemporary(2);
    EXPECT_NE(fatal.LastMessage().find("usingTemporary == FALSE"), std::string::npos);
    a->CopyFromTemporary(1);
    EXPECT_EQ(Items(a), (V{2, 2}));
}

// GetPtrItem writes the four bytes its callers give it; GetPointerItem is the
// pointer-wide form.
TEST_F(AArrayTest, PtrItemWritesFourBytesAndPointerItemAPointer) {
    // Just wide enough for the pointer and the integer of Rec. Where a pointer has 8 bytes that is
    // 12 bytes, so the padding at the end of the structure is not stored.
    AArray* a = Make(static_cast<int32_t>(sizeof(void*) + 4));
    struct Rec {
        void* p;
        int32_t n;
    } r{&r, 5};
    a->InsertAtIndex(&r, 1);
    // The guard lies right behind the word, so a write of more than four bytes would change it.
    struct Guarded {
        int32_t word;
        int32_t guard;
    } g{0, 0x5A5A5A5A};
    a->GetPtrItem(&g.word, 1);
    int32_t low;
    // Takes the first four bytes as they lie in memory, the same ones GetPtrItem copies, so the
    // comparison does not depend on the byte order.
    std::memcpy(&low, &r.p, 4);
    EXPECT_EQ(g.word, low);
    EXPECT_EQ(g.guard, 0x5A5A5A5A);
    void* got = nullptr;
    a->GetPointerItem(&got, 1);
    EXPECT_EQ(got, &r);
    // Items narrower than the width give their bytes and zeros.
    AArray* bytes = Make(2);
    const uint16_t two = 0x0102;
    bytes->InsertAtIndex(&two, 1);
    // All bits of the word are set beforehand, so the zeros that must fill the two bytes beyond
    // the item are really seen to be written.
    g = {-1, 0x5A5A5A5A};
    bytes->GetPtrItem(&g.word, 1);
    EXPECT_EQ(g.word, 0x0102);
    EXPECT_EQ(g.guard, 0x5A5A5A5A);
    AArray* narrow = Ints({0x01020304});
    // The same with a pointer-wide word: the item supplies four bytes, and the rest must turn from
    // ones to zeros.
    uintptr_t word = ~uintptr_t{0};
    narrow->GetPointerItem(&word, 1);
    EXPECT_EQ(word, uintptr_t{0x01020304});
    ovtest::RecordingFatal fatal;
    g = {-1, 0};
    // Index 2 is past the only item, and index 0 on the next line is below the base. Both calls
    // must leave the destination as it was.
    narrow->GetPointerItem(&word, 2);
    narrow->GetPtrItem(&g.word, 0);
    EXPECT_EQ(fatal.Count(), 2u);
    EXPECT_EQ(word, uintptr_t{0x01020304});
    EXPECT_EQ(g.word, -1);
}

// With the index base near INT32_MAX the items whose index would pass it
// cannot be named: searches stay inside the block and answer only with
// indexes that exist.
TEST_F(AArrayTest, IndexBaseNearTheTopReadsNothingOutsideTheBlock) {
    AArray* a = Ints({10, 20, 30, 40});
    // Only the first two of the four items can be named now, by INT32_MAX - 1 and INT32_MAX. The
    // value 30 would need INT32_MAX + 1, so Search reports it as absent although it is in the
    // block.
    a->SetIndexBase(INT32_MAX - 1);
    int32_t key = 20;
    EXPECT_EQ(a->Search(&key, EqualsKey), INT32_MAX);
    key = 30;
    EXPECT_EQ(a->Search(&key, EqualsKey), INT32_MIN);
    int32_t index = 0, item = 0;
    EXPECT_TRUE(a->BinarySearchItem(20, CompareKey, &index, &item));
    EXPECT_EQ(index, INT32_MAX);
    EXPECT_EQ(item, 20);
    EXPECT_TRUE(a->BinarySearchItem(10, CompareKey, &index, &item));
    EXPECT_EQ(index, INT32_MAX - 1);
    // The halving covers just the two items that can be named, so 35 is placed after the 20, two
    // past the base: INT32_MAX - 1 + 2 wraps to INT32_MIN.
    EXPECT_FALSE(a->BinarySearchItem(35, CompareKey, &index, nullptr));
    EXPECT_EQ(index, INT32_MIN);  // the insertion index wraps as a 32-bit sum
    a->GetItem(&item, INT32_MAX);
    EXPECT_EQ(item, 20);
    // A base near the bottom: every index fits and every item is found.
    a->SetIndexBase(INT32_MIN);
    key = 40;
    EXPECT_EQ(a->Search(&key, EqualsKey), INT32_MIN + 3);
    EXPECT_TRUE(a->BinarySearchItem(40, CompareKey, &index, nullptr));
    EXPECT_EQ(index, INT32_MIN + 3);
}

TEST_F(AArrayTest, SizeCopyAndDistinctHandles) {
    AArray* a = Ints({1, 2});
    // Two items still occupy the initial three slots, so the block counts (3 + 1) * 4 = 16 bytes
    // on top of the object.
    EXPECT_EQ(a->Size(), 16 + OvSize(a));
    // The copy is a separate object that needs its own Dispose, so it joins the list for TearDown.
    AArray* copy = arrays.emplace_back(static_cast<AArray*>(a->Copy()));
    EXPECT_NE(copy->GetItemsHandle(), a->GetItemsHandle());
    EXPECT_EQ(copy->GetSlots(), a->GetSlots());
    EXPECT_EQ(copy->GetBlockSize(), a->GetBlockSize());
    EXPECT_EQ(copy->numItems, 2);
    int32_t v = 42;
    copy->SetItem(&v, 1);
    EXPECT_EQ(Items(a), (V{1, 2}));
    EXPECT_EQ(Items(copy), (V{42, 2}));
    // A member-wise C++ copy would leave two objects holding one handle, so duplicates are made by
    // Copy, which gives the new array a block of its own.
    static_assert(!std::is_copy_constructible_v<AArray> && !std::is_copy_assignable_v<AArray>);
}

TEST_F(AArrayTest, QsortSortsAndPassesFailuresOnAsXError) {
    AArray* a = Ints({5, 3, 9, 1, 7, 3});
    a->Qsort(CompareInts);
    EXPECT_EQ(Items(a), (V{1, 3, 3, 5, 7, 9}));
    // At least two items are needed, or the sort would have no reason to call the comparison that
    // throws.
    AArray* b = Ints({2, 1});
    EXPECT_EQ(ovtest::RaisedCode([&] {
                  b->Qsort([](const void*, const void*) -> int { throw std::runtime_error("boom"); });
              }),
              "std::exception");
    AArray* empty = Make(4);
    empty->Qsort(CompareInts);
    EXPECT_EQ(empty->numItems, 0);
}

// A comparison that inserts or deletes items would move the block the sort
// works in: changes are locked for the sort and refused by the assertion.
AArray* gSorted = nullptr;
TEST_F(AArrayTest, QsortLocksChangesWhileItSorts) {
    ovtest::RecordingFatal fatal;
    // The comparison gets only two item addresses, so it reaches the array through gSorted. Ten
    // items occupy 12 slots, and the four inserts below would outgrow them if they were let
    // through.
    AArray* a = gSorted = Ints({5, 3, 9, 1, 7, 3, 8, 2, 6, 4});
    a->Qsort([](const void* x, const void* y) {
        int32_t v = 0;
        for (int i = 0; i < 4; ++i) gSorted->InsertAtIndex(&v, 1);  // would grow the block
        gSorted->DeleteItem(1);
        return CompareInts(x, y);
    });
    EXPECT_EQ(Items(a), (V{1, 2, 3, 3, 4, 5, 6, 7, 8, 9}));
    // A single comparison already makes five refused calls, four inserts and one deletion. How
    // many comparisons the sort makes is left open.
    EXPECT_GE(fatal.Count(), 5u);
    EXPECT_NE(fatal.LastMessage().find("lockChanges == FALSE"), std::string::npos);
    // The lock is as it was: open again, and kept by a sort of a locked array.
    int32_t v = 10;
    a->InsertAtIndex(&v, 11);
    EXPECT_EQ(a->numItems, 11);
    // The sort must restore the setting it found, not simply unlock. The answer TRUE below shows
    // that the array was still locked after it.
    a->SetLockChanges(TRUE);
    a->Qsort(CompareInts);
    EXPECT_EQ(a->SetLockChanges(FALSE), TRUE);
}

// Each allocation of creation, an insertion that grows, a growing Resize and
// a Copy fails in turn: MEM_OUT_OF_MEMORY, the array as it was, nothing left
// allocated.
TEST(AArrayOutOfMemoryTest, EveryFailingAllocationLeavesTheArrayAsItWas) {
    // Outside the fixture, so the test brings memory up itself. The make and drop steps own the
    // arrays, as the walk needs a new one for each attempt.
    ovtest::BringUpMemory();
    AArray* a = nullptr;
    AArray* copy = nullptr;
    auto make = [&] {
        // Cleared so that drop does not dispose a copy left from an earlier attempt.
        copy = nullptr;
        // The three values fill the three slots exactly, so an insert that follows has to
        // allocate.
        a = AArray::NewWithSlotAndBlock(4, 3, 3);
        for (int32_t v : {1, 2, 3}) a->InsertAtIndex(&v, a->numItems + 1);
    };
    auto drop = [&] {
        if (copy) copy->Dispose();
        a->Dispose();
    };
    auto items = [](AArray* x) {
        std::vector<int32_t> out;
        for (int32_t i = 1; i <= x->numItems; ++i) {
            int32_t v;
            x->GetItem(&v, i);
            out.push_back(v);
        }
        return out;
    };
    auto asMade = [&](AArray* x) {
        EXPECT_EQ(items(x), (V{1, 2, 3}));
        EXPECT_EQ(x->GetSlots(), 3);
        EXPECT_EQ(OvGetHandleSize(x->GetItemsHandle()), 16);
    };
    {
        SCOPED_TRACE("New");
        // The callbacks prepare the state, run the operation under test, check the outcome and
        // clean up. The pointer is cleared first: if New raises, the assignment does not happen
        // and it stays null.
        EXPECT_GE(ovtest::WalkOutOfMemory({[&] { a = nullptr; }, [&] { a = AArray::New(8); },
                                           [&](bool failed) { EXPECT_EQ(a == nullptr, failed); },
                                           [&] {
                                               if (a) a->Dispose();
                                           }}),
                  2);
    }
    {
        SCOPED_TRACE("InsertAtIndex");
        EXPECT_GE(ovtest::WalkOutOfMemory({make,
                                           [&] {
                                               const int32_t v = 9;
                                               // Inserts in the middle of a full array, so it has
                                               // both to grow and to shift items. A failure must
                                               // come before the shift, or the old contents would
                                               // already be disturbed.
                                               a->InsertAtIndex(&v, 2);
                                           },
                                           [&](bool failed) {
                                               if (failed) {
                                                   asMade(a);
                                               } else {
                                                   EXPECT_EQ(items(a), (V{1, 9, 2, 3}));
                                               }
                                           },
                                           drop}),
                  1);
    }
    {
        // The room a delete gives back goes first: its failure deletes nothing.
        SCOPED_TRACE("DeleteItem");
        EXPECT_GE(ovtest::WalkOutOfMemory({[&] {
                                               make();
                                               // Gives the deletion something to hand back: two
                                               // items left in ten slots are more than a block
                                               // spare, and one block of three goes, leaving 7.
                                               a->Resize(10);
                                           },
                                           [&] { a->DeleteItem(2); },
                                           [&](bool failed) {
                                               // The count and the slots must change together or
                                               // not at all.
                                               EXPECT_EQ(items(a), failed ? (V{1, 2, 3}) : (V{1, 3}));
                                               EXPECT_EQ(a->GetSlots(), failed ? 10 : 7);
                                           },
                                           drop}),
                  1);
    }
    {
        SCOPED_TRACE("Resize");
        EXPECT_GE(ovtest::WalkOutOfMemory({make, [&] { a->Resize(40); },
                                           [&](bool failed) {
                                               if (failed) {
                                                   asMade(a);
                                               } else {
                                                   EXPECT_EQ(a->GetSlots(), 40);
                                               }
                                           },
                                           drop}),
                  1);
    }
    {
        SCOPED_TRACE("Copy");
        EXPECT_GE(ovtest::WalkOutOfMemory({make, [&] { copy = static_cast<AArray*>(a->Copy()); },
                                           [&](bool failed) {
                                               // The source has to be intact whether the copy
                                               // succeeded or not.
                                               asMade(a);
                                               if (failed) {
                                                   EXPECT_EQ(copy, nullptr);
                                               } else {
                                                   asMade(copy);
                                               }
                                           },
                                           drop}),
                  2);
    }
}

// A derived array's inner slots still see every public operation built on
// them, the inline common cases included, whatever the item size (the
// array's own class copies 4- and 8-byte items itself).
struct CountingArray : AArray {
    // Creation takes two steps: the constructor, then the initialiser that sets the item size, the
    // slots and a block size of 3. The caller has to see to the disposal.
    static CountingArray* Make(int32_t elementSize, int32_t slots) {
        auto* a = new CountingArray;
        a->IArrayWithSlotAndBlock(elementSize, slots, 3);
        return a;
    }
    // Counts the call and passes it on to AArray, so the array behaves as usual; Retrieve and
    // MoreSlots do the same.
    void Store(const void* item, int32_t index) override {
        ++stores;
        AArray::Store(item, index);
    }
    void Retrieve(void* dest, int32_t index) override {
        ++retrieves;
        AArray::Retrieve(dest, index);
    }
    void MoreSlots() override {
        ++growths;
        AArray::MoreSlots();
    }
    int stores = 0, retrieves = 0, growths = 0;
};

TEST_F(AArrayTest, OverriddenInnerSlotsAreCalledByEveryOperation) {
    for (int32_t size : {4, 8, 12}) {
        SCOPED_TRACE(size);
        CountingArray* a = CountingArray::Make(size, 2);
        arrays.push_back(a);
        // Items begin with the 32-bit value 7, which the search compares.
        std::vector<unsigned char> v(size_t(size), 0xA5), out(size_t(size), 0);
        const int32_t seven = 7;
        // The remaining bytes stay 0xA5, so an item that is copied only in part would not compare
        // equal.
        std::memcpy(v.data(), &seven, 4);
        int32_t at = 0;
        struct Case {
            const char* what;
            std::function<void()> run;
            int stores, retrieves, growths;
        };
        // The order matters, as a case starts from the state the one before it left. Two appends
        // fill the two slots, the third grows the array by three, and the insert at the front then
        // has room. That makes the four items expected at the end.
        const Case cases[] = {
            {"append with room", [&] { a->InsertAtIndex(v.data(), 1); }, 1, 0, 0},
            {"append past the end", [&] { a->InsertAtIndex(v.data(), 100); }, 1, 0, 0},
            {"append when full", [&] { a->InsertAtIndex(v.data(), 3); }, 1, 0, 1},
            {"insert at the front", [&] { a->InsertAtIndex(v.data(), 1); }, 1, 0, 0},
            {"SetItem", [&] { a->SetItem(v.data(), 2); }, 1, 0, 0},
            {"GetItem", [&] { a->GetItem(out.data(), 2); }, 0, 1, 0},
            {"BinarySearchItem", [&] { a->BinarySearchItem(7, CompareKey, &at, out.data()); }, 0, 1, 0},
        };
        for (const Case& c : cases) {
            // The counters run on over all cases, so a case is judged by how much they rise.
            const int stores = a->stores, retrieves = a->retrieves, growths = a->growths;
            c.run();
            EXPECT_EQ(a->stores - stores, c.stores) << c.what;
            EXPECT_EQ(a->retrieves - retrieves, c.retrieves) << c.what;
            EXPECT_EQ(a->growths - growths, c.growths) << c.what;
        }
        EXPECT_EQ(out, v);
        ASSERT_EQ(a->numItems, 4);
        for (int32_t i = 1; i <= a->numItems; ++i) {
            std::vector<unsigned char> each(size_t(size), 0);
            a->GetItem(each.data(), i);
            EXPECT_EQ(each, v) << i;
        }
    }
}

// A class derived from one that overrides nothing still has its own class:
// the public operations keep going through the inner slots it overrides.
struct PlainArray : AArray {
    // Has to run once after new and before the first insert, since the constructor is given no
    // item size.
    void IPlain(int32_t elementSize) { IArray(elementSize); }
};
struct CountingPlainArray : PlainArray {
    void Retrieve(void* dest, int32_t index) override {
        ++retrieves;
        AArray::Retrieve(dest, index);
    }
    int retrieves = 0;
};

TEST_F(AArrayTest, OnlyTheArrayClassItselfCopiesItemsInline) {
    auto* a = new CountingPlainArray;
    // Eight bytes is a size that AArray copies inline for its own class. If that shortcut were
    // taken here, the override would be passed by and the count would stay 0.
    a->IPlain(8);
    arrays.push_back(a);
    const int64_t v = 0x0102030405060708, w = -1;
    a->InsertAtIndex(&v, 1);
    int64_t out = 0;
    a->GetItem(&out, 1);
    EXPECT_EQ(out, v);
    EXPECT_EQ(a->retrieves, 1);
    // A copy keeps its class and so its way: the item bytes are its own.
    auto* copy = static_cast<AArray*>(a->Copy());
    arrays.push_back(copy);
    copy->SetItem(&w, 1);
    copy->GetItem(&out, 1);
    EXPECT_EQ(out, w);
    // The copy took over the count of 1 together with the other fields of the original, and its
    // own GetItem added one more.
    EXPECT_EQ(static_cast<CountingPlainArray*>(copy)->retrieves, 2);
    // The -1 written to the copy must not show in the original, which has a separate block.
    a->GetItem(&out, 1);
    EXPECT_EQ(out, v);
}

// Items of every size, appended, inserted, overwritten, read and deleted
// against a vector of byte strings.
TEST_F(AArrayTest, DifferentialOfItemSizesAgainstVector) {
    const unsigned seed = ovtest::TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int32_t size : {1, 3, 4, 8, 12, 16, 20}) {
        SCOPED_TRACE(size);
        // Starts with 0 to 3 slots and grows by 1 to 5, so the point at which the block is full
        // varies between runs.
        AArray* a = Make(size, int32_t(rng() % 4), int16_t(1 + rng() % 5));
        std::vector<std::vector<unsigned char>> oracle;
        std::vector<unsigned char> item(static_cast<size_t>(size)), out(static_cast<size_t>(size));
        for (int step = 0; step < 1500; ++step) {
            for (auto& b : item) b = static_cast<unsigned char>(rng());
            const auto n = static_cast<int32_t>(oracle.size());
            switch (rng() % 5) {
                case 0:
                case 1:  // appends, most often just past the end
                    // The index is one or two past the last item. Both append, so the model uses
                    // push_back either way.
                    a->InsertAtIndex(item.data(), n + 1 + int32_t(rng() % 2));
                    oracle.push_back(item);
                    break;
                case 2: {
                    // Runs from 0 to n inclusive, so an insert at the very end is drawn too. The
                    // model counts from 0 and the array from 1, hence the + 1.
                    const int32_t at = int32_t(rng() % (n + 1));
                    a->InsertAtIndex(item.data(), at + 1);
                    oracle.insert(oracle.begin() + at, item);
                    break;
                }
                case 3:
                    // An empty array has no item to overwrite, and a remainder by zero would be
                    // undefined.
                    if (n) {
                        const int32_t at = int32_t(rng() % n);
                        a->SetItem(item.data(), at + 1);
                        oracle[size_t(at)] = item;
                    }
                    break;
                default:
                    if (n) {
                        const int32_t at = int32_t(rng() % n);
                        a->DeleteItem(at + 1);
                        oracle.erase(oracle.begin() + at);
                    }
            }
            ASSERT_EQ(a->numItems, static_cast<int32_t>(oracle.size()));
            if (n) {
                const int32_t at = int32_t(rng() % n);
                // The count n was taken before the operation. After a deletion the last position
                // it allows no longer exists and must not be read.
                if (at < a->numItems) {
                    a->GetItem(out.data(), at + 1);
                    ASSERT_EQ(out, oracle[size_t(at)]) << step;
                }
            }
        }
        for (int32_t i = 0; i < a->numItems; ++i) {
            a->GetItem(out.data(), i + 1);
            ASSERT_EQ(out, oracle[size_t(i)]) << i;
        }
    }
}

// Random inserts, deletes, moves, swaps and searches against std::vector.
TEST_F(AArrayTest, DifferentialAgainstVector) {
    const unsigned seed = ovtest::TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The trace appears only when a check fails; this line shows the seed of a passing run as
    // well.
    std::printf("AArray differential seed %u\n", seed);
    std::mt19937 rng(seed);
    for (int16_t blockSize : {int16_t{1}, int16_t{3}, int16_t{17}, int16_t{-2}}) {
        AArray* a = Make(4, 0, blockSize);
        // A base from -2 to 2, so indexes below zero and zero itself occur as real positions.
        const int32_t base = static_cast<int32_t>(rng() % 5) - 2;
        a->SetIndexBase(base);
        V oracle;
        for (int step = 0; step < 3000; ++step) {
            const auto n = static_cast<int32_t>(oracle.size());
            const int32_t value = static_cast<int32_t>(rng() % 100);
            switch (rng() % 6) {
                case 0:
                case 1: {
                    // Reaches up to two places past the end. The array appends in that case, and
                    // std::min makes the model do the same.
                    const int32_t at = static_cast<int32_t>(rng() % (n + 3));
                    a->InsertAtIndex(&value, base + at);
                    oracle.insert(oracle.begin() + std::min(at, n), value);
                    break;
                }
                case 2:
                    if (n) {
                        const int32_t at = static_cast<int32_t>(rng() % n);
                        a->DeleteItem(base + at);
                        oracle.erase(oracle.begin() + at);
                    }
                    break;
                case 3:
                    if (n) {
                        const int32_t from = static_cast<int32_t>(rng() % n),
                                      to = static_cast<int32_t>(rng() % n);
                        a->MoveItemToIndex(base + from, base + to);
                        const int32_t moved = oracle[from];
                        // Erasing first and inserting into the shortened vector matches the rule
                        // that the target is the final index.
                        oracle.erase(oracle.begin() + from);
                        oracle.insert(oracle.begin() + to, moved);
                    }
                    break;
                case 4:
                    if (n) {
                        const int32_t i = static_cast<int32_t>(rng() % n),
                                      j = static_cast<int32_t>(rng() % n);
                        a->Swap(base + i, base + j);
                        std::swap(oracle[i], oracle[j]);
                    }
                    break;
                case 5: {
                    // std::find returns the first match, as Search promises the lowest one;
                    // duplicates are common with values from 0 to 99.
                    const auto it = std::find(oracle.begin(), oracle.end(), value);
                    const int32_t expected =
                        it == oracle.end() ? INT32_MIN : base + static_cast<int32_t>(it - oracle.begin());
                    ASSERT_EQ(a->Search(&value, EqualsKey), expected);
                    break;
                }
            }
            ASSERT_EQ(a->numItems, static_cast<int32_t>(oracle.size()));
            // Checked after each step, since a wrong slot count would make later steps write
            // outside the block.
            ASSERT_GE(a->GetSlots(), a->numItems);
            ASSERT_EQ(OvGetHandleSize(a->GetItemsHandle()), (a->GetSlots() + 1) * 4);
        }
        ASSERT_EQ(Items(a), oracle);
        // Sorted, a binary search finds every present value and places absent ones.
        a->Qsort(CompareInts);
        std::sort(oracle.begin(), oracle.end());
        ASSERT_EQ(Items(a), oracle);
        // The stored values lie between 0 and 99, so the range also tries keys before the first
        // item and after the last.
        for (int32_t key = -1; key <= 101; ++key) {
            int32_t index = 0;
            const bool found = a->BinarySearchItem(key, CompareKey, &index, nullptr);
            const bool present = std::binary_search(oracle.begin(), oracle.end(), key);
            ASSERT_EQ(found, present) << key;
            if (found) {
                // With duplicates it may report one of several places, so only the value found
                // there is compared.
                ASSERT_EQ(oracle[index - base], key);
            } else {
                // An absent key must get the first position whose value is greater, the one that
                // lower_bound gives.
                ASSERT_EQ(index - base, std::lower_bound(oracle.begin(), oracle.end(), key) - oracle.begin());
            }
        }
    }
}

// A host inserts a copy of one of the array's own items, through the address
// ReferenceItem gave it: the copy is of the item named, whether the insert
// has room or must grow (which moves the block), at every item size.
TEST_F(AArrayTest, InsertingACopyOfAnItemOfTheArrayItselfCopiesThatItem) {
    for (const int32_t size : {4, 8, 12, 40}) {
        for (const int32_t count : {3, 5}) {  // 3: the insert grows; 5: it has room
            for (int32_t from = 1; from <= count; ++from) {
                for (int32_t at = 1; at <= count + 1; ++at) {
                    // Six slots are enough for five items and the one inserted, so that count does
                    // not grow.
                    AArray* a = Make(size, 6, 3);
                    std::vector<std::vector<unsigned char>> model;
                    for (int32_t i = 0; i < count; ++i) {
                        // The items differ in their fill byte, 0x10 for the first, 0x11 for the
                        // next, so a copy of the wrong one is noticed.
                        std::vector<unsigned char> item(size_t(size), static_cast<unsigned char>(0x10 + i));
                        a->InsertAtIndex(item.data(), a->numItems + 1);
                        model.push_back(item);
                    }
                    if (count == 3) a->Resize(3);  // full: the insert grows the block
                    // The model may insert one of its own elements directly, since
                    // std::vector::insert has to cope with that.
                    model.insert(model.begin() + (at - 1), model[size_t(from - 1)]);
                    // The source address lies inside the block. With from 2 and at 1 the shift
                    // puts the old first item at that address, and growing can move the block away
                    // from it, so the insert must not simply read the old address after either
                    // step.
                    a->InsertAtIndex(a->ReferenceItem(from), at);
                    ASSERT_EQ(a->numItems, count + 1);
                    for (int32_t i = 1; i <= a->numItems; ++i) {
                        std::vector<unsigned char> got(static_cast<size_t>(size));
                        a->GetItem(got.data(), i);
                        EXPECT_EQ(got, model[size_t(i - 1)])
                            << "size " << size << " count " << count << " from " << from << " at " << at
                            << " item " << i;
                    }
                }
            }
        }
    }
}

}  // namespace OVTEST_FILE
}  // namespace
