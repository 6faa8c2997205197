// Simple lists: numbered entries set and cleared in place, resizing that
// keeps numbers, copies that own their block, and the refusals.

#include <cstring>

#include <gtest/gtest.h>

#include "ovcore/lists/ASimpleList.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/platform/AllocFault.h"
#include "ovcore/runtime/XError.h"

#include "OutOfMemoryWalk.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using ovtest::RaisedCode;

// Exercises ASimpleList, whose entries are numbered from 0 and hold a four-byte flag followed by
// the item's bytes. The tests move items in and out by address through SetEntry and GetEntry, then
// judge the list by its flags, its counts and the error codes that RaisedCode returns. The fixture
// brings memory up before a test and disposes of the shared list afterwards, so a test disposes
// only of the further lists it makes. Later tests make allocations fail and check that the list
// keeps its former entries.
struct Item8 {
    int32_t a, b;
};

class ASimpleListTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }
    // Disposes of whatever list still points to, so a test that disposes of it itself must reset
    // the pointer to null first, or it would be released twice.
    void TearDown() override {
        if (list) list->Dispose();
    }
    ASimpleList* list = nullptr;
};

// The four extra bytes are the entry's flag: an item size of 8 gives entries of 12 bytes.
TEST_F(ASimpleListTest, NewGivesClearEntriesOfItemSizePlusFour) {
    list = ASimpleList::New(4, 8);
    EXPECT_EQ(list->GetEntrySize(), 12);
    EXPECT_EQ(list->GetItemSize(), 8);
    EXPECT_EQ(list->NumEntries(), 4);
    EXPECT_EQ(list->NumSet(), 0);
    for (int32_t n = 0; n < 4; ++n) EXPECT_TRUE(list->IsClear(n));
    EXPECT_STREQ(list->ClassName(), "ASimpleList");
    EXPECT_TRUE(list->IsInstanceOf("AObject"));
}

TEST_F(ASimpleListTest, SetGetClearAndRefusals) {
    list = ASimpleList::New(4, 8);
    const Item8 x{7, -9}, y{1, 2};
    list->SetEntry(2, &x);
    list->SetEntry(0, &y);
    Item8 out{};
    list->GetEntry(2, &out);
    EXPECT_EQ(std::memcmp(&out, &x, sizeof x), 0);
    EXPECT_TRUE(list->IsSet(2));
    EXPECT_EQ(list->NumSet(), 2);

    // Setting and getting refuse a bad number differently: SetEntry reports the number as invalid,
    // while GetEntry treats an entry outside the list as a clear one.
    struct Case {
        int32_t entry;
        const char* setCode;
        const char* getCode;
    };
    // With four entries, 4 is the first number past the end and -1 lies below the start. Entry 3
    // is in range but was never set, so only reading it is refused.
    for (const Case& c :
         {Case{4, "CM_INVALID_ENTRY_NBR", "CM_ENTRY_CLEAR"},
          Case{-1, "CM_INVALID_ENTRY_NBR", "CM_ENTRY_CLEAR"}, Case{3, "", "CM_ENTRY_CLEAR"}}) {
        // The 55s are a marker: a refused GetEntry must leave the caller's buffer untouched.
        Item8 buf{55, 55};
        EXPECT_EQ(RaisedCode([&] { list->GetEntry(c.entry, &buf); }), c.getCode) << c.entry;
        EXPECT_EQ(buf.a, 55) << "nothing written on refusal";
        EXPECT_EQ(RaisedCode([&] { list->SetEntry(c.entry, &x); }), c.setCode) << c.entry;
    }
    // The loop's last row stored into entry 3. Clearing it again lets the final count of 1 stand
    // for entry 0 alone.
    list->ClearEntry(3);

    list->ClearEntry(2);
    EXPECT_EQ(RaisedCode([&] { list->GetEntry(2, &out); }), "CM_ENTRY_CLEAR");
    EXPECT_TRUE(list->IsSet(0));
    EXPECT_TRUE(list->IsClear(-1));
    EXPECT_FALSE(list->IsSet(100));
    // Clearing an entry outside the list is silently ignored, unlike setting one.
    list->ClearEntry(100);
    EXPECT_EQ(list->NumSet(), 1);
}

TEST_F(ASimpleListTest, ClearEntryLeavesItemBytesAndAnyNonZeroFlagCountsAsSet) {
    // Deriving from ASimpleList gives access to its hEntries member, and the pointer to member is
    // then applied to an ordinary list. Entry n starts at n * (item size + 4) in the block, so
    // entry 1 with 4-byte items starts at byte 8 and its item at byte 12.
    struct Peek : ASimpleList {
        static char* Entry(ASimpleList* l, int32_t n) {
            return *(l->*(&Peek::hEntries)) + n * (l->GetItemSize() + 4);
        }
    };
    list = ASimpleList::New(3, 4);
    const int32_t v = 0x11223344;
    list->SetEntry(1, &v);
    list->ClearEntry(1);
    int32_t stored;
    std::memcpy(&stored, Peek::Entry(list, 1) + 4, 4);
    EXPECT_EQ(stored, v);
    // Only the flag's first byte becomes non-zero, by a direct write. IsSet and NumSet must
    // therefore test the flag against zero, not against one particular value, and the old item
    // becomes readable again.
    Peek::Entry(list, 1)[0] = char(0x80);
    EXPECT_TRUE(list->IsSet(1));
    EXPECT_EQ(list->NumSet(), 1);
    int32_t out = 0;
    list->GetEntry(1, &out);
    EXPECT_EQ(out, v);
}

TEST_F(ASimpleListTest, ResizeKeepsNumbersAndReconstructClears) {
    list = ASimpleList::New(4, 8);
    for (int32_t n = 0; n < 4; ++n) {
        const Item8 it{n, n * 10};
        list->SetEntry(n, &it);
    }
    // Growing from 4 to 6 keeps entries 0 to 3 under their numbers and adds 4 and 5 as clear.
    list->Resize(6);
    EXPECT_EQ(list->NumEntries(), 6);
    EXPECT_EQ(list->NumSet(), 4);
    EXPECT_TRUE(list->IsClear(4));
    EXPECT_TRUE(list->IsClear(5));
    Item8 out{};
    list->GetEntry(3, &out);
    EXPECT_EQ(out.b, 30);
    // Shrinking to 2 drops entries 2 and 3 together with their flags, so the count falls to 2.
    list->Resize(2);
    EXPECT_EQ(list->NumEntries(), 2);
    EXPECT_EQ(list->NumSet(), 2);
    EXPECT_EQ(RaisedCode([&] { list->GetEntry(2, &out); }), "CM_ENTRY_CLEAR");

    list->Resize(4);
    for (int32_t n = 0; n < 4; ++n) {
        const Item8 it{n, n};
        list->SetEntry(n, &it);
    }
    // Unlike Resize, Reconstruct may change the item size and keeps no entry set. The new entry
    // size is 16 + 4 = 20.
    list->Reconstruct(3, 16);
    EXPECT_EQ(list->NumEntries(), 3);
    EXPECT_EQ(list->GetEntrySize(), 20);
    EXPECT_EQ(list->NumSet(), 0);
    // Fifteen letters and the terminating zero fill the 16-byte item exactly, so a copy that is
    // one byte short or misplaced shows up in the comparison.
    char big[16] = "abcdefghijklmno";
    list->SetEntry(2, big);
    char back[16] = {};
    list->GetEntry(2, back);
    EXPECT_STREQ(back, big);
    // Same count and size: only the flags are cleared.
    list->Reconstruct(3, 16);
    EXPECT_EQ(list->NumSet(), 0);
}

TEST_F(ASimpleListTest, NegativeResizeIsRefusedByAssertion) {
    list = ASimpleList::New(2, 4);
    // Records the fatal report instead of letting it end the test, so the code after the failed
    // assertion runs too and must leave the count at 2.
    ovtest::RecordingFatal fatal;
    list->Resize(-1);
    EXPECT_EQ(fatal.Count(), 1u);
    EXPECT_NE(fatal.LastMessage().find("count >= 0"), std::string::npos);
    EXPECT_EQ(list->NumEntries(), 2);
}

TEST_F(ASimpleListTest, OutOfMemoryInResizeKeepsTheList) {
    list = ASimpleList::New(2, 4);
    const int32_t v = 42;
    list->SetEntry(1, &v);
    ovcore::platform::SetAllocFailAfterForTesting(1);
    EXPECT_EQ(RaisedCode([&] { list->Resize(10); }), "MEM_OUT_OF_MEMORY");
    // Allocation failure is switched off again before the list is examined, so that it cannot
    // affect the checks or later tests.
    ovcore::platform::SetAllocFailAfterForTesting(0);
    EXPECT_EQ(list->NumEntries(), 2);
    int32_t out = 0;
    list->GetEntry(1, &out);
    EXPECT_EQ(out, 42);
}

// Each allocation of creation, growth, reconstruction and copying fails in
// turn: MEM_OUT_OF_MEMORY, the list as it was, nothing left allocated.
TEST_F(ASimpleListTest, EveryFailingAllocationLeavesTheListAsItWas) {
    ASimpleList* copy = nullptr;
    auto make = [&] {
        // Reset on each round, because drop disposes of the copy without clearing the pointer.
        copy = nullptr;
        list = ASimpleList::New(3, 4);
        const int32_t a = 11, c = 33;
        list->SetEntry(0, &a);
        list->SetEntry(2, &c);
    };
    auto drop = [&] {
        if (copy) copy->Dispose();
        list->Dispose();
        list = nullptr;
    };
    // The count and item size are asserted first: GetEntry copies a whole item into the 4-byte v,
    // so a larger item size would write past it.
    auto asMade = [](ASimpleList* l) {
        ASSERT_EQ(l->NumEntries(), 3);
        ASSERT_EQ(l->GetItemSize(), 4);
        EXPECT_EQ(l->NumSet(), 2);
        int32_t v = 0;
        l->GetEntry(0, &v);
        EXPECT_EQ(v, 11);
        l->GetEntry(2, &v);
        EXPECT_EQ(v, 33);
        EXPECT_TRUE(l->IsClear(1));
    };
    {
        SCOPED_TRACE("New");
        // When New raises, the assignment to list never happens, so a null pointer must coincide
        // with a failed round.
        EXPECT_GE(ovtest::WalkOutOfMemory({[&] { list = nullptr; }, [&] { list = ASimpleList::New(5, 8); },
                                           [&](bool failed) { EXPECT_EQ(list == nullptr, failed); },
                                           [&] {
                                               if (list) list->Dispose();
                                               list = nullptr;
                                           }}),
                  2);
    }
    {
        SCOPED_TRACE("Resize");
        EXPECT_GE(ovtest::WalkOutOfMemory({make, [&] { list->Resize(6); },
                                           [&](bool failed) {
                                               if (failed) {
                                                   asMade(list);
                                               } else {
                                                   EXPECT_EQ(list->NumEntries(), 6);
                                                   EXPECT_EQ(list->NumSet(), 2);
                                               }
                                           },
                                           drop}),
                  1);
    }
    {
        SCOPED_TRACE("Reconstruct");
        // Two entries of 20 bytes need 40 bytes where three of 8 took 24, so the block has to grow
        // and there is an allocation to fail.
        EXPECT_GE(ovtest::WalkOutOfMemory({make, [&] { list->Reconstruct(2, 16); },
                                           [&](bool failed) {
                                               if (failed) {
                                                   asMade(list);
                                               } else {
                                                   EXPECT_EQ(list->NumEntries(), 2);
                                                   EXPECT_EQ(list->GetItemSize(), 16);
                                                   EXPECT_EQ(list->NumSet(), 0);
                                               }
                                           },
                                           drop}),
                  1);
    }
    {
        SCOPED_TRACE("Copy");
        EXPECT_GE(ovtest::WalkOutOfMemory({make, [&] { copy = static_cast<ASimpleList*>(list->Copy()); },
                                           [&](bool failed) {
                                               // The source is checked whether or not copying
                                               // succeeded, since Copy must not alter it.
                                               asMade(list);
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

TEST_F(ASimpleListTest, OversizedBlockRaisesInsteadOfWrapping) {
    // 0x40000000 entries of 4 + 4 bytes come to 2^33 bytes, which would wrap to 0 in 32-bit
    // arithmetic and pass as a tiny request.
    EXPECT_EQ(RaisedCode([&] { list = ASimpleList::New(0x40000000, 4); }), "MEM_OUT_OF_MEMORY");
    EXPECT_EQ(list, nullptr);
}

TEST_F(ASimpleListTest, CopyOwnsItsEntriesAndEmptyCopyWorks) {
    list = ASimpleList::New(3, 4);
    const int32_t a = 1, b = 2;
    list->SetEntry(0, &a);
    auto* copy = static_cast<ASimpleList*>(list->Copy());
    // The source is overwritten, cleared and shrunk after copying. The copy must still answer 1
    // and count three entries, which it could not do if the two shared a block.
    list->SetEntry(0, &b);
    list->ClearEntry(0);
    list->Resize(1);
    int32_t out = 0;
    copy->GetEntry(0, &out);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(copy->NumEntries(), 3);
    copy->Dispose();

    // A list with no entries copies without a block.
    ASimpleList* empty = ASimpleList::New(0, 4);
    auto* emptyCopy = static_cast<ASimpleList*>(empty->Copy());
    EXPECT_EQ(emptyCopy->NumEntries(), 0);
    // Growing the empty copy shows that it can gain entries later although it began with none.
    emptyCopy->Resize(1);
    EXPECT_EQ(emptyCopy->NumEntries(), 1);
    emptyCopy->Dispose();
    empty->Dispose();
}

TEST_F(ASimpleListTest, NumSetCountsPastSixteenBits) {
    // 40000 exceeds 32767, the largest signed 16-bit value, so a count kept in that width would
    // come out negative.
    list = ASimpleList::New(40000, 1);
    const char c = 'x';
    for (int32_t n = 0; n < 40000; ++n) list->SetEntry(n, &c);
    EXPECT_EQ(list->NumSet(), 40000);
}

}  // namespace OVTEST_FILE
}  // namespace
