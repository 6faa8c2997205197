// Hash table: bucket sizes, element and chain order, hints, duplicates,
// growth and copies, iteration, the printed statistics and dump, and a
// differential run against std::unordered_multimap.

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/lists/AHashTable.h"
#include "ovcore/platform/AllocFault.h"
#include "ovcore/runtime/XError.h"

#include "OutOfMemoryWalk.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using ovtest::RaisedCode;

// Keys travel by value inside the pointer and are never dereferenced. A negative int32_t is
// sign-extended on the way, so K(-1) has all its bits set.
void* K(intptr_t v) { return reinterpret_cast<void*>(v); }

// A 12-byte item whose first word is its key.
struct Rec {
    int32_t key, a, b;
};
// The key is cut to 32 bits and made unsigned before the modulo, so a negative key still gives a
// bucket in 0 .. htSize-1. For -1 and 13 buckets this is 4294967295 % 13 = 8, whereas the default
// hash is expected to answer 12 for the same input.
int32_t RecHash(void* key, int32_t htSize) { return int32_t(uint32_t(intptr_t(key)) % uint32_t(htSize)); }
// Looks at the key word alone, so two records with equal keys and different payloads match here.
// Telling such records apart is left to the table's comparison of whole items.
Boolean RecCompare(void* key, const void* item) {
    return static_cast<const Rec*>(item)->key == int32_t(intptr_t(key));
}
// Works out the bucket from a stored item, for GrowBy and HTCopy, which are handed no keys. It
// must rebuild the very key the item was added under, or the item would be filed in a bucket where
// look-ups do not search.
int32_t RecHif(const void* item, int32_t htSize, HTHashFunc hash) {
    return hash(K(static_cast<const Rec*>(item)->key), htSize);
}
// Counterpart of RecHif for items that begin with a 32-bit key. The word is copied out with
// memcpy, so nothing is assumed about the alignment of the item, and K widens it with its sign
// just as AddInt does.
int32_t IntHif(const void* item, int32_t htSize, HTHashFunc hash) {
    int32_t k;
    std::memcpy(&k, item, 4);
    return hash(K(k), htSize);
}

// Exposes the protected state for the checks that need it.
struct Peek : AHashTable {
    // Naming the protected member through Peek satisfies the access rule, yet the resulting member
    // pointer belongs to AHashTable. It can therefore be applied to a plain table that was never
    // created as a Peek.
    static int32_t FirstFree(AHashTable* t) { return t->*(&Peek::firstFreeIndex); }
    static int32_t Head(AHashTable* t, int32_t b) {
        // hTable is dereferenced once to reach the block of bucket heads. Each head is an int32_t
        // index into the element array, not a pointer.
        return reinterpret_cast<int32_t*>(*(t->*(&Peek::hTable)))[b];
    }
};

class AHashTableTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }
    void TearDown() override {
        // Disposes whatever table the test left in the fixture. A test that disposes the table
        // itself must set the member back to null, or it would be disposed twice.
        if (table) table->Dispose();
    }
    // The duplicate flag comes before the two functions here, unlike in AHashTable::New, so that
    // the usual calls can omit the functions. Null functions select the table's defaults. If New
    // raises, the assignment does not happen and the member keeps its former value.
    AHashTable* Make(int32_t min, int32_t elems, uint32_t size = 4, HTDuplicateFlag dup = HT_NO_DUPLICATES,
                     HTHashFunc h = nullptr, HTCompareFunc c = nullptr) {
        table = AHashTable::New(min, elems, size, h, c, dup);
        return table;
    }
    // Uses the value as both key and item. The item is passed by the address of a parameter that
    // dies on return, so these tests rely on the table copying the bytes.
    void AddInt(int32_t v, int32_t* hint = nullptr) { table->AddItem(K(v), &v, hint); }
    AHashTable* table = nullptr;
};

TEST_F(AHashTableTest, BucketCountComesFromThePrimeTable) {
    struct Case {
        int32_t min;
        int32_t size;
    };
    // The count is the smallest table entry not below the requested minimum: 13 is met exactly,
    // while 14 moves on to 23. These tables stay out of the fixture, so each is disposed inside
    // the loop.
    for (const Case& c :
         {Case{1, 13}, Case{13, 13}, Case{14, 23}, Case{1000, 1123}, Case{1000777, 1000777}}) {
        AHashTable* t = AHashTable::New(c.min, 0, 4, nullptr, nullptr, HT_NO_DUPLICATES);
        EXPECT_EQ(t->GetHTSize(), c.size) << c.min;
        t->Dispose();
    }
    // One more than the largest size, 1000777, is refused rather than rounded down, and the raise
    // leaves the fixture's pointer null.
    EXPECT_EQ(RaisedCode([&] { Make(1000778, 0); }), "HTABLE_SIZE_TOO_BIG");
    EXPECT_EQ(table, nullptr);
}

TEST_F(AHashTableTest, FirstAddGrowsEmptyElementArrayByBucketCount) {
    Make(13, 0);
    EXPECT_EQ(table->GetEASize(), 0);
    EXPECT_EQ(Peek::FirstFree(table), INDEX_NULL);
    // The start value is no valid index, so reading 0 afterwards proves that the add wrote the
    // hint.
    int32_t hint = -5;
    AddInt(40, &hint);
    // With no free element the array grows by the bucket count, so 0 becomes 13 and the new item
    // takes the first of them.
    EXPECT_EQ(table->GetEASize(), 13);
    EXPECT_EQ(hint, 0);
    EXPECT_EQ(table->numItems, 1);
    table->DebugCheck();
}

TEST_F(AHashTableTest, ChainsPutNewestFirstAndDumpShowsThem) {
    Make(13, 4);
    // Adding one item and clearing the table first shows that RemoveAll puts the free list back in
    // its starting order: the next two adds get elements 0 and 1 again.
    AddInt(99);
    table->RemoveAll();
    int32_t h5 = -1, h18 = -1;
    // 5 and 18 both fall in bucket 5, since 18 % 13 = 5. The later item becomes the head of the
    // chain and the earlier one follows it, so the head is element 1.
    AddInt(5, &h5);
    AddInt(18, &h18);
    EXPECT_EQ(h5, 0);
    EXPECT_EQ(h18, 1);
    EXPECT_EQ(Peek::Head(table, 5), 1);
    int32_t neg = -1, hneg = -1;
    // A negative key must still land inside the table: -1 goes to the last bucket, 12.
    table->AddItem(K(-1), &neg, &hneg);
    EXPECT_EQ(Peek::Head(table, 12), hneg);

    // The recorded text is shared and accumulates, so it is cleared before each dump whose output
    // is examined.
    ovtest::RecordedPrintfText().clear();
    table->Dump(ovtest::RecordingPrintfRtn, 0);
    const std::string text = ovtest::RecordedPrintfText();
    EXPECT_NE(text.find("  [5] --->  (1):18 (0):5  (count 2)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  [12] --->  (2):-1  (count 1)\n"), std::string::npos) << text;
    // Buckets 5 and 12 are in use, which leaves 13 - 2 = 11 empty, and the longest chain is the
    // pair in bucket 5.
    EXPECT_NE(text.find("  HashTable Size:\t\t    13    (11 empty, max chain len 2)\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("  ElementArray Size:\t     4     (ItemSize 4, HTElement Size 12)\n"),
              std::string::npos);
    // Three of the four elements are taken, so element 3 is the only one on the free list.
    EXPECT_NE(text.find("\n  Element Array Free List:\n  (3) \n  ------end AHashTable\n"), std::string::npos)
        << text;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. The object's address follows the prefix and differs from run to run.
    EXPECT_EQ(text.rfind("> AHashTable (object: 0x", 0), 0u) << text;
}

TEST_F(AHashTableTest, DumpStatsKnownAnswerAndEmptyTableOmitsAverage) {
    // A dump for people, printed by the host's printf routine: its figures
    // carry the decimal mark of the host's locale.
    const std::string mark = std::localeconv()->decimal_point;
    Make(13, 2);
    ovtest::RecordedPrintfText().clear();
    table->DumpStats(ovtest::RecordingPrintfRtn, 1);
    // The whole text is compared, which also proves that the average chain line is absent. With no
    // bucket in use that average would divide by zero.
    EXPECT_EQ(ovtest::RecordedPrintfText(),
              "\n HashTable Size:\t\t    13    (13 empty, max chain len 0)\n"
              " ElementArray Size:\t     2     (ItemSize 4, HTElement Size 12)\n"
              " Number of Items:\t     0\n"
              " Load Factor (numitems/tablesize):\t  0" +
                  mark + "00\n");
    // 1 and 14 share bucket 1, so two items over one used bucket give an average of 2.00.
    AddInt(1);
    AddInt(14);
    ovtest::RecordedPrintfText().clear();
    table->DumpStats(ovtest::RecordingPrintfRtn, 0);
    EXPECT_NE(ovtest::RecordedPrintfText().find(
                  "Average Chain Len (numitems/num buckets used in table):\t  2" + mark + "00\n"),
              std::string::npos);
}

TEST_F(AHashTableTest, FreeListOrderAndReuse) {
    Make(13, 5);
    // The three values take elements 0, 1 and 2. Removing 4 puts element 1 at the front of the
    // free list, so 30 gets element 1 and 31 goes on to element 3.
    for (int32_t v : {3, 4, 5}) AddInt(v);
    int32_t out = 0;
    EXPECT_TRUE(table->RemoveItem(K(4), &out));
    EXPECT_EQ(out, 4);
    int32_t hint = -1;
    AddInt(30, &hint);
    EXPECT_EQ(hint, 1) << "a removed element is the next one reused";
    AddInt(31, &hint);
    EXPECT_EQ(hint, 3);
    // A failed removal must leave the caller's buffer alone, and the marker 77 shows whether it
    // did.
    out = 77;
    EXPECT_FALSE(table->RemoveItem(K(1234), &out));
    EXPECT_EQ(out, 77);
    table->DebugCheck();
}

TEST_F(AHashTableTest, DuplicateKeysAndItems) {
    Make(13, 0, 12, HT_ALLOW_DUPLICATE_KEYS, RecHash, RecCompare);
    // Same key with different payloads: both are accepted under HT_ALLOW_DUPLICATE_KEYS, and only
    // a byte-for-byte repeat is refused.
    const Rec r1{7, 1, 1}, r2{7, 2, 2};
    table->AddItem(K(7), &r1, nullptr);
    table->AddItem(K(7), &r2, nullptr);
    EXPECT_EQ(RaisedCode([&] { table->AddItem(K(7), &r1, nullptr); }), "HTABLE_DUPLICATE_ITEM");
    EXPECT_EQ(table->numItems, 2);
    HTLoopState st;
    ASSERT_TRUE(table->KeyLoopInit(K(7), &st));
    Rec out{};
    ASSERT_TRUE(table->KeyLoopNextItem(K(7), &out, &st, nullptr));
    EXPECT_EQ(out.a, 2) << "the later item first";
    ASSERT_TRUE(table->KeyLoopNextItem(K(7), &out, &st, nullptr));
    EXPECT_EQ(out.a, 1);
    EXPECT_FALSE(table->KeyLoopNextItem(K(7), &out, &st, nullptr));

    // Specific look-ups: exact bytes found; other bytes leave the hint on the first holder.
    int32_t hint = -1;
    EXPECT_TRUE(table->LocateSpecificItem(K(7), &r1, &hint));
    EXPECT_EQ(hint, 0);
    const Rec r3{7, 3, 3};
    // r3 has the right key but bytes that no item holds. The search fails, and the hint names
    // element 1, which is r2 at the head of the chain.
    EXPECT_FALSE(table->LocateSpecificItem(K(7), &r3, &hint));
    EXPECT_EQ(hint, 1);
    EXPECT_TRUE(table->RemoveSpecificItem(K(7), &r1));
    EXPECT_FALSE(table->RemoveSpecificItem(K(7), &r1));
    EXPECT_EQ(table->numItems, 1);
}

TEST_F(AHashTableTest, DuplicateKeyRefusedWithHintAlreadySet) {
    Make(13, 0, 12, HT_NO_DUPLICATES, RecHash, RecCompare);
    const Rec r1{7, 1, 1}, r2{7, 2, 2};
    table->AddItem(K(7), &r1, nullptr);
    // Although the add raises, the hint has by then been set to the element already holding the
    // key, so a caller can go on to read or overwrite that item.
    int32_t hint = -9;
    EXPECT_EQ(RaisedCode([&] { table->AddItem(K(7), &r2, &hint); }), "HTABLE_DUPLICATE_KEY");
    EXPECT_EQ(hint, 0);
    EXPECT_EQ(table->numItems, 1);
}

TEST_F(AHashTableTest, HintsReadAndOverwrite) {
    Make(13, 0, 12, HT_NO_DUPLICATES, RecHash, RecCompare);
    const Rec r{20, 1, 2};
    int32_t hint = -1;
    table->AddItem(K(20), &r, &hint);
    Rec out{};
    // A hint is checked before use. A different key, a free element or an index beyond the array
    // each answer false, so a stale hint cannot return the wrong item.
    EXPECT_TRUE(table->GetItemAtHint(K(20), &out, hint));
    EXPECT_FALSE(table->GetItemAtHint(K(21), &out, hint));
    EXPECT_FALSE(table->GetItemAtHint(K(20), &out, hint + 1)) << "free element";
    EXPECT_FALSE(table->GetItemAtHint(K(20), &out, 1000));
    // The replacement keeps key 20. SetItemAtHint receives no key and stays on the same element,
    // so the item must still belong to the bucket it is chained in.
    const Rec changed{20, 5, 6};
    table->SetItemAtHint(&changed, hint);
    ASSERT_TRUE(table->LocateItem(K(20), &out, nullptr));
    EXPECT_EQ(out.b, 6);
    // Stands in for the fatal handler while the next call writes to a free element, so that the
    // assertion text can be read back.
    ovtest::RecordingFatal fatal;
    table->SetItemAtHint(&changed, hint + 1);
    EXPECT_NE(fatal.LastMessage().find("HT_ELEM(elemArray, itemIndex)->used == TRUE"), std::string::npos);
}

TEST_F(AHashTableTest, ShortItemsCompareWithZeroedPadding) {
    // Two-byte items: the default compare reads a whole word, so the padding
    // written on store must be zero whatever the element held before.
    Make(13, 2, 2);
    const uint16_t big = 0xFFFF;
    table->AddItem(K(0xFFFF), &big, nullptr);
    table->RemoveAll();
    const uint16_t small = 5;
    // Key 5 is matched against a full word at the item. A nonzero byte in the two padding bytes
    // would make that word differ from 5, and the look-up would miss.
    table->AddItem(K(5), &small, nullptr);
    uint16_t out = 0;
    EXPECT_TRUE(table->LocateItem(K(5), &out, nullptr));
    EXPECT_EQ(out, 5);
}

// The defaults take the key's 32-bit value and the item's first 32-bit word
// whatever the item size, so an item of a 32-bit key and a payload is found
// and its key refused twice.
TEST_F(AHashTableTest, DefaultsUseTheFirst32BitWordForEveryItemSize) {
    for (uint32_t size : {4u, 8u, 12u, 16u, 24u}) {
        SCOPED_TRACE(size);
        Make(13, 0, size);
        // The two items differ in their payload bytes and are then given the same key. At size 4
        // the key covers the whole item, which is why the refusal below is checked only for larger
        // sizes.
        std::vector<unsigned char> item(size, 0xA5), other(size, 0x5A);
        const int32_t key = -7;
        std::memcpy(item.data(), &key, 4);
        std::memcpy(other.data(), &key, 4);
        int32_t hint = -1;
        table->AddItem(K(key), item.data(), &hint);
        std::vector<unsigned char> out(size);
        int32_t found = -2;
        ASSERT_TRUE(table->LocateItem(K(key), out.data(), &found));
        EXPECT_EQ(found, hint);
        EXPECT_EQ(out, item);
        if (size > 4) {
            EXPECT_EQ(RaisedCode([&] { table->AddItem(K(key), other.data(), nullptr); }),
                      "HTABLE_DUPLICATE_KEY");
        }
        EXPECT_EQ(table->numItems, 1);
        EXPECT_TRUE(table->RemoveItem(K(key), nullptr));
        EXPECT_EQ(table->numItems, 0);
        // Make overwrites the member on the next pass, so the table is released here. Clearing the
        // pointer keeps TearDown from disposing the last one again.
        table->Dispose();
        table = nullptr;
    }
}

// Pointer keys get the full width from the exported functions.
TEST_F(AHashTableTest, PointerKeysUseTheFullWidthThroughThePointerFunctions) {
    struct PItem {
        void* key;
        int64_t value;
    };
    Make(13, 0, sizeof(PItem), HT_NO_DUPLICATES, HTDefaultHashPtr, HTDefaultComparePtr);
    // The two keys differ by 2^40 and so share their low 32 bits. The 32-bit defaults could not
    // tell them apart, as the equal HTDefaultHash answers at the end of the test show.
    const intptr_t lo = 0x12345678, hi = lo + (intptr_t(1) << 40);
    const PItem a{K(lo), 1}, b{K(hi), 2};
    table->AddItem(a.key, &a, nullptr);
    table->AddItem(b.key, &b, nullptr);
    PItem out{};
    ASSERT_TRUE(table->LocateItem(K(hi), &out, nullptr));
    EXPECT_EQ(out.value, 2);
    ASSERT_TRUE(table->LocateItem(K(lo), &out, nullptr));
    EXPECT_EQ(out.value, 1);
    EXPECT_EQ(HTDefaultHashPtr(K(-1), 13), 12);
    EXPECT_EQ(HTDefaultHash(K(-1), 13), 12);
    EXPECT_EQ(HTDefaultHash(K(hi), 13), HTDefaultHash(K(lo), 13));
}

// Answers one past the last bucket, the smallest value that is out of range.
int32_t BadHash(void*, int32_t htSize) { return htSize; }

TEST_F(AHashTableTest, OutOfRangeHashRaisesAfterTheAssertion) {
    Make(13, 0, 4, HT_NO_DUPLICATES, BadHash, nullptr);
    // The bad hash first trips an assertion, which must be intercepted for the call to go on and
    // raise its error. Nothing may have been added by then.
    ovtest::RecordingFatal fatal;
    int32_t v = 1;
    EXPECT_EQ(RaisedCode([&] { table->AddItem(K(1), &v, nullptr); }), "HTABLE_BAD_HASH");
    EXPECT_NE(fatal.LastMessage().find("VALID_HTI(*hashValue)"), std::string::npos);
    EXPECT_EQ(table->numItems, 0);
}

TEST_F(AHashTableTest, GrowByKeepsHintsAndCopyIsIndependent) {
    Make(13, 0);
    std::map<int32_t, int32_t> hints;
    // This adds 67 keys to 13 buckets, which forces several growths of the element array and gives
    // long chains that include negative keys.
    for (int32_t v = -50; v < 150; v += 3) {
        int32_t h;
        AddInt(v, &h);
        hints[v] = h;
    }
    const int32_t before = table->GetEASize();
    // 13 + 100 = 113 is itself a table size, so no rounding occurs. Items stay in their elements
    // and only the chains are rebuilt, which is why each saved hint must remain valid.
    table->GrowBy(100, 7, IntHif);
    EXPECT_EQ(table->GetHTSize(), 113);
    EXPECT_EQ(table->GetEASize(), before + 7);
    table->DebugCheck();
    for (auto [v, h] : hints) {
        int32_t got = -1, out = 0;
        ASSERT_TRUE(table->LocateItem(K(v), &out, &got)) << v;
        EXPECT_EQ(got, h);
        EXPECT_TRUE(table->GetItemAtHint(K(v), nullptr, h));
    }
    // The sum of the current and the added buckets is past the largest size, and the refusal must
    // leave the bucket count as it was.
    EXPECT_EQ(RaisedCode([&] { table->GrowBy(1000777, 0, IntHif); }), "HTABLE_SIZE_TOO_BIG");
    EXPECT_EQ(table->GetHTSize(), 113);

    AHashTable* copy = table->HTCopy(20, 0, IntHif);
    EXPECT_EQ(copy->GetHTSize(), 23);
    EXPECT_EQ(copy->numItems, table->numItems);
    EXPECT_GE(copy->GetEASize(), table->numItems);
    // Clearing the original while the copy is still in use shows that the two share no storage.
    table->RemoveAll();
    for (auto [v, h] : hints) EXPECT_TRUE(copy->LocateItem(K(v), nullptr, nullptr)) << v;
    copy->DebugCheck();
    copy->Dispose();
}

// A hash-item function answering outside the new size for one item: GrowBy
// refuses before moving anything, so every item stays findable and the
// table's invariants hold.
int32_t gBadKey = 0;
// A plain function pointer carries no state, so the key to spoil comes from a global. For that key
// the answer is htSize, one past the last bucket; for the rest it matches IntHif.
int32_t HifBadFor(const void* item, int32_t htSize, HTHashFunc hash) {
    int32_t k;
    std::memcpy(&k, item, 4);
    return k == gBadKey ? htSize : hash(K(k), htSize);
}

TEST_F(AHashTableTest, GrowByWithAnOutOfRangeHashItemAnswerChangesNothing) {
    Make(13, 0);
    std::vector<int32_t> keys;
    for (int32_t v = 0; v < 60; ++v) {
        keys.push_back(v * 5 + 1);
        AddInt(v * 5 + 1);
    }
    const int32_t ea = table->GetEASize(), size = table->Size();
    // The bad answer is placed on the first, a middle and the last key added. A GrowBy that moved
    // items as it went would have some already in new chains when it met the later ones.
    for (int32_t bad : {keys.front(), keys[30], keys.back()}) {
        SCOPED_TRACE(bad);
        gBadKey = bad;
        ovtest::RecordingFatal fatal;
        EXPECT_EQ(RaisedCode([&] { table->GrowBy(100, 7, HifBadFor); }), "HTABLE_BAD_HASH");
        // One assertion is expected per attempt, so the refusal comes at the first bad answer.
        EXPECT_EQ(fatal.Count(), 1u);
        EXPECT_EQ(table->GetHTSize(), 13);
        EXPECT_EQ(table->GetEASize(), ea);
        EXPECT_EQ(table->Size(), size);
        table->DebugCheck();
        for (int32_t k : keys) EXPECT_TRUE(table->LocateItem(K(k), nullptr, nullptr)) << k;
    }
    // No item has this key, so the same function now answers in range and the same GrowBy
    // succeeds.
    gBadKey = INT32_MIN;
    table->GrowBy(100, 7, HifBadFor);
    EXPECT_EQ(table->GetHTSize(), 113);
    for (int32_t k : keys) EXPECT_TRUE(table->LocateItem(K(k), nullptr, nullptr)) << k;
}

TEST_F(AHashTableTest, IterationVisitsEachOnceAndToleratesRemovingTheLastReturned) {
    Make(13, 0);
    HTLoopState st;
    table->LoopInit(&st);
    int32_t out;
    EXPECT_FALSE(table->LoopNextItem(&st, &out, nullptr));
    // A multiset keeps repeats, so an item returned twice would make the two sets differ.
    std::multiset<int32_t> added;
    for (int32_t v = 0; v < 40; ++v) {
        AddInt(v * 7);
        added.insert(v * 7);
    }
    std::multiset<int32_t> seen;
    // The cursor already points at the next element when an item is handed back. That makes it
    // possible to remove the item just returned without breaking the loop.
    table->LoopInit(&st);
    while (table->LoopNextItem(&st, &out, nullptr)) {
        seen.insert(out);
        ASSERT_TRUE(table->RemoveItem(K(out), nullptr));
    }
    EXPECT_EQ(seen, added);
    EXPECT_EQ(table->numItems, 0);

    // Removing the element the cursor points at corrupts the cursor.
    AddInt(1);
    AddInt(14);
    // 1 and 14 share bucket 1 with 14 at the head, so LoopInit leaves the cursor on 14. Removing
    // 14 frees the very element that is to be read next.
    table->LoopInit(&st);
    EXPECT_TRUE(table->RemoveItem(K(14), nullptr));
    EXPECT_EQ(RaisedCode([&] { table->LoopNextItem(&st, &out, nullptr); }), "HTABLE_LOOPSTATE_CORRUPT");
    EXPECT_EQ(st.hi, -1);
    EXPECT_EQ(st.ei, -1);
}

// A caller-made cursor whose bucket lies outside -1 .. htSize-1 is damaged
// like one on a bad element: raised, reset, and no bucket read outside the table.
TEST_F(AHashTableTest, ACursorWithABucketOutOfRangeIsCorrupt) {
    Make(13, 0);
    AddInt(5);
    const HTLoopState kCursors[] = {
        {-2, INDEX_NULL}, {-5, 0}, {13, INDEX_NULL}, {13, 0}, {INT32_MIN, INDEX_NULL}, {INT32_MAX, 0},
    };
    for (const HTLoopState& bad : kCursors) {
        SCOPED_TRACE(::testing::Message() << bad.hi << " " << bad.ei);
        // The call resets the cursor, so each case works on its own copy.
        HTLoopState st = bad;
        int32_t out = -1;
        EXPECT_EQ(RaisedCode([&] { table->LoopNextItem(&st, &out, nullptr); }), "HTABLE_LOOPSTATE_CORRUPT");
        EXPECT_EQ(st.hi, -1);
        EXPECT_EQ(st.ei, -1);
        EXPECT_EQ(out, -1);
    }
    // The edges of the range are sound: a loop from its start (bucket 5,
    // element 0) and ended cursors at -1 and at the last bucket.
    HTLoopState st;
    table->LoopInit(&st);
    int32_t out = 0;
    EXPECT_TRUE(table->LoopNextItem(&st, &out, nullptr));
    EXPECT_EQ(out, 5);
    for (const HTLoopState ended : {HTLoopState{-1, INDEX_NULL}, HTLoopState{12, INDEX_NULL}}) {
        st = ended;
        EXPECT_FALSE(table->LoopNextItem(&st, &out, nullptr));
    }
}

TEST_F(AHashTableTest, SizeCountsBothHandles) {
    Make(13, 10);
    // The lower bound is 4 bytes per bucket and 12 per element: 13 * 4 + 10 * 12 = 172.
    EXPECT_GE(table->Size(), 13 * 4 + 10 * 12);
}

// The table's items as a sorted list, for comparing states.
std::vector<int32_t> Contents(AHashTable* t) {
    std::vector<int32_t> out;
    HTLoopState st;
    t->LoopInit(&st);
    int32_t v;
    while (t->LoopNextItem(&st, &v, nullptr)) out.push_back(v);
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(AHashTableTest, EveryFailingAllocationOfCreationLeavesNothing) {
    AHashTable* t = nullptr;
    // The four callables are the reset, the step under test, the check, told whether the step
    // failed, and the clean-up. When New raises, t is never assigned, so null is the expected
    // result of a failure.
    const int failures = ovtest::WalkOutOfMemory({
        [&] { t = nullptr; },
        [&] { t = AHashTable::New(13, 10, 4, nullptr, nullptr, HT_NO_DUPLICATES); },
        [&](bool failed) {
            if (failed) {
                EXPECT_EQ(t, nullptr);
            } else {
                ASSERT_NE(t, nullptr);
                t->DebugCheck();
            }
        },
        [&] {
            if (t) t->Dispose();
        },
    });
    // The object, the bucket table, the element array and the scratch block.
    EXPECT_GE(failures, 4);
}

// An add that grows the element array, a GrowBy and an HTCopy: each failing
// allocation leaves the table holding the same items, findable, with sound
// invariants (a failed GrowBy may keep elements it added to the free list).
TEST_F(AHashTableTest, EveryFailingAllocationOfAddGrowByAndCopyLeavesTheTableSound) {
    std::vector<int32_t> keys;
    // Thirteen keys fill all thirteen elements created below, so the next add cannot avoid growing
    // the array.
    for (int32_t v = 0; v < 13; ++v) keys.push_back(v * 3 - 5);
    AHashTable* copy = nullptr;
    int32_t eaBefore = 0;
    auto make = [&] {
        copy = nullptr;
        table = AHashTable::New(13, 13, 4, nullptr, nullptr, HT_NO_DUPLICATES);
        for (int32_t k : keys) AddInt(k);
        eaBefore = table->GetEASize();
    };
    // Clearing both pointers matters: make runs again for each failing allocation, and TearDown
    // would otherwise dispose the last table a second time.
    auto drop = [&] {
        if (copy) copy->Dispose();
        copy = nullptr;
        table->Dispose();
        table = nullptr;
    };
    auto sound = [&](const std::vector<int32_t>& want) {
        table->DebugCheck();
        EXPECT_EQ(Contents(table), want);
        for (int32_t k : want) EXPECT_TRUE(table->LocateItem(K(k), nullptr, nullptr)) << k;
    };
    std::vector<int32_t> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int32_t> withNew = sorted;
    // 1000 is larger than the existing keys, which run from -5 to 31, so the list stays sorted
    // without another sort.
    withNew.push_back(1000);

    SCOPED_TRACE("AddItem");
    EXPECT_GE(ovtest::WalkOutOfMemory({make, [&] { AddInt(1000); },
                                       [&](bool failed) {
                                           sound(failed ? sorted : withNew);
                                           // A successful add grows the full array by the bucket
                                           // count, from 13 to 26 elements.
                                           EXPECT_EQ(table->GetEASize(), failed ? eaBefore : eaBefore + 13);
                                       },
                                       drop}),
              1);
    SCOPED_TRACE("GrowBy");
    EXPECT_GE(ovtest::WalkOutOfMemory({make, [&] { table->GrowBy(50, 20, IntHif); },
                                       [&](bool failed) {
                                           sound(sorted);
                                           // 13 + 50 = 63 buckets are asked for, and the next size
                                           // the table offers is 113.
                                           EXPECT_EQ(table->GetHTSize(), failed ? 13 : 113);
                                       },
                                       drop}),
              2);
    SCOPED_TRACE("HTCopy");
    // A copy is a complete new table, so at least as many allocations can fail as when one is
    // created. The source must be unharmed in both outcomes.
    EXPECT_GE(ovtest::WalkOutOfMemory({make, [&] { copy = table->HTCopy(30, 0, IntHif); },
                                       [&](bool failed) {
                                           sound(sorted);
                                           if (failed) {
                                               EXPECT_EQ(copy, nullptr);
                                           } else {
                                               ASSERT_NE(copy, nullptr);
                                               copy->DebugCheck();
                                               EXPECT_EQ(Contents(copy), sorted);
                                           }
                                       },
                                       drop}),
              4);
}

TEST_F(AHashTableTest, DebugCheckFindsABrokenCount) {
    Make(13, 3);
    AddInt(1);
    // One item is stored but two are claimed, a mismatch that DebugCheck has to raise. The true
    // count is put back afterwards, so the fixture disposes a consistent table.
    table->numItems = 2;
    EXPECT_EQ(RaisedCode([&] { table->DebugCheck(); }), "HTABLE_CORRUPT");
    table->numItems = 1;
}

// An item keyed by a pointer-wide value, for the pointer functions.
struct WideRec {
    intptr_t key;
    int32_t a, b;
};
// Hands over the key in its full width. Going through IntHif would drop the upper half, and the
// item could be filed in a different bucket from the one its key hashes to.
int32_t WideHif(const void* item, int32_t htSize, HTHashFunc hash) {
    return hash(K(static_cast<const WideRec*>(item)->key), htSize);
}

// The functions a table is made with, the bucket each key must land in, and
// the keys to draw: a small range that collides often, and for the defaults
// the extremes, which the table reduces without a division.
template <class Item>
struct Mode {
    HTHashFunc hash;  // as passed (null: the default)
    HTCompareFunc compare;
    // Never null, unlike hash: it is called directly to predict the bucket, even when the table
    // itself runs on its defaults.
    HTHashFunc reference;
    HTHashItemFunc hif;
    bool extremes;
};

template <class Key>
Key DrawKey(std::mt19937& rng, bool extremes) {
    // Small keys lie in -10 .. 49. Sixty values over 4000 steps make repeated keys, and so
    // refusals and successful removals, frequent.
    const Key small = Key(int32_t(rng() % 60) - 10);
    // With extremes on, about one key in four comes from the edge values. The rest stay small, so
    // that look-ups still often hit.
    if (!extremes || rng() % 4 != 0) return small;
    if constexpr (sizeof(Key) == 4) {
        const Key edges[] = {INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX - 1};
        return edges[rng() % 4];
    } else {
        // Keys equal in their low 32 bits, far apart above them.
        const uint64_t offsets[] = {uint64_t(1) << 40, uint64_t(0) - (uint64_t(1) << 40), uint64_t(1) << 63,
                                    uint64_t(INT64_MAX)};
        // The sum is formed in unsigned arithmetic, where passing the top wraps around. The same
        // addition on signed keys could overflow.
        return Key(uint64_t(small) + offsets[rng() % 4]);
    }
}

// Random add/locate/remove/loop sequences against std::unordered_multimap.
template <class Item>
void RunDifferential(HTDuplicateFlag dup, const Mode<Item>& mode) {
    using Key = decltype(Item::key);
    // The seed is part of the failure trace, so a failing run can be repeated.
    const uint32_t seed = ovtest::TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Starts with at most 50 requested buckets and 0 to 19 elements, so growth from an empty array
    // is among the cases covered.
    AHashTable* t = AHashTable::New(1 + int32_t(rng() % 50), int32_t(rng() % 20), sizeof(Item), mode.hash,
                                    mode.compare, dup);
    std::unordered_multimap<Key, Item> oracle;
    // Looks for an exact byte match among the items with the same key, which is what the table
    // means by a specific item. Items start zeroed, so the bytes of unset fields compare equal.
    auto holds = [&](const Item& r) {
        auto [b, e] = oracle.equal_range(r.key);
        for (; b != e; ++b)
            if (std::memcmp(&b->second, &r, sizeof r) == 0) return true;
        return false;
    };
    for (int step = 0; step < 4000; ++step) {
        const Key key = DrawKey<Key>(rng, mode.extremes);
        Item r{};
        r.key = key;
        // Only three payloads exist per key, as b stays 0. Exact repeats are therefore common, and
        // a key can have at most three items when duplicates are allowed.
        r.a = int32_t(rng() % 3);
        switch (rng() % 6) {
            case 0:
            case 1: {
                int32_t hint = -2;
                const std::string code = RaisedCode([&] { t->AddItem(K(key), &r, &hint); });
                // The order of the tests matters. Without duplicates a repeated key is reported as
                // such even if the whole item is identical; HTABLE_DUPLICATE_ITEM is expected only
                // when keys may repeat.
                const char* want = oracle.count(key) && dup != HT_ALLOW_DUPLICATE_KEYS
                                       ? "HTABLE_DUPLICATE_KEY"
                                   : holds(r) ? "HTABLE_DUPLICATE_ITEM"
                                              : "";
                ASSERT_EQ(code, want) << step;
                if (!*want) {
                    oracle.emplace(key, r);
                    Item out{};
                    ASSERT_TRUE(t->GetItemAtHint(K(key), &out, hint)) << step;
                    ASSERT_EQ(std::memcmp(&out, &r, sizeof r), 0) << step;
                }
                break;
            }
            case 2: {
                Item out{};
                int32_t hint = -2;
                // With duplicate keys the table may return any holder of the key, since the
                // multimap does not model chain order. The check is that the item exists and that
                // the hint leads to the same one.
                ASSERT_EQ(bool(t->LocateItem(K(key), &out, &hint)), oracle.count(key) > 0) << step;
                if (oracle.count(key)) {
                    ASSERT_TRUE(holds(out));
                    Item again{};
                    ASSERT_TRUE(t->GetItemAtHint(K(key), &again, hint)) << step;
                    ASSERT_EQ(std::memcmp(&out, &again, sizeof out), 0) << step;
                } else {
                    ASSERT_EQ(hint, -2) << step;
                }
                ASSERT_EQ(bool(t->LocateSpecificItem(K(key), &r, nullptr)), holds(r)) << step;
                break;
            }
            case 3: {
                Item out{};
                const bool had = oracle.count(key) > 0;
                ASSERT_EQ(bool(t->RemoveItem(K(key), &out)), had) << step;
                if (had) {
                    // The table chooses which holder to remove. The model then drops the entry
                    // equal to the bytes handed back, which keeps the two in step.
                    auto [b, e] = oracle.equal_range(key);
                    for (; b != e; ++b)
                        if (std::memcmp(&b->second, &out, sizeof out) == 0) break;
                    ASSERT_NE(b, e);
                    oracle.erase(b);
                }
                break;
            }
            case 4: {
                const bool had = holds(r);
                ASSERT_EQ(bool(t->RemoveSpecificItem(K(key), &r)), had) << step;
                if (had) {
                    auto [b, e] = oracle.equal_range(key);
                    // No end test is needed, because had has just established that a match exists
                    // in this range.
                    for (; std::memcmp(&b->second, &r, sizeof r) != 0; ++b) {
                    }
                    oracle.erase(b);
                }
                break;
            }
            default: {
                HTLoopState st;
                size_t n = 0;
                Item out{};
                const bool any = t->KeyLoopInit(K(key), &st);
                // The cursor's bucket is checked even when the key is missing, so each pass
                // through this case compares the table's hashing with the reference function.
                ASSERT_EQ(st.hi, mode.reference(K(key), t->GetHTSize())) << step;
                if (any) {
                    while (t->KeyLoopNextItem(K(key), &out, &st, nullptr)) ++n;
                }
                ASSERT_EQ(n, oracle.count(key)) << step;
                // Full loops are costly, so they run only on multiples of 50 that also drew this
                // case. Growth, below, is rarer still and happens amid the other operations, so
                // later steps work on a rebuilt table.
                if (step % 50 == 0) {
                    n = 0;
                    t->LoopInit(&st);
                    while (t->LoopNextItem(&st, &out, nullptr)) ++n;
                    ASSERT_EQ(n, oracle.size());
                }
                if (step % 500 == 0) t->GrowBy(1 + int32_t(rng() % 100), int32_t(rng() % 5), mode.hif);
            }
        }
        ASSERT_EQ(size_t(t->numItems), oracle.size());
    }
    t->DebugCheck();
    t->Dispose();
}

const Mode<Rec> kCallerFunctions{RecHash, RecCompare, RecHash, RecHif, false};
// The table's own functions take a path of their own; the exported
// functions are the oracle for every bucket.
const Mode<Rec> kDefaultFunctions{nullptr, nullptr, HTDefaultHash, IntHif, true};
// The pointer functions are passed explicitly, since null would select the 32-bit defaults, which
// cannot separate keys that differ only in their upper half.
const Mode<WideRec> kPointerFunctions{HTDefaultHashPtr, HTDefaultComparePtr, HTDefaultHashPtr, WideHif, true};

// A host's look-up step still sees every operation built on it, whatever
// path the table's own functions take on the table's own class.
struct CountingTable : AHashTable {
    // Creates the object itself and then initialises it through IHashTable. AHashTable::New would
    // return a plain table without the override below.
    static CountingTable* Make(uint32_t itemSize, HTHashFunc h, HTCompareFunc c) {
        auto* t = new CountingTable;
        t->IHashTable(13, 0, itemSize, h, c, HT_NO_DUPLICATES);
        return t;
    }
    // Counts the call and forwards it unchanged, so the table behaves as usual and only the number
    // of look-ups is observed.
    Boolean LocateItemExpanded(void* key, void* itemOut, int32_t* index, int32_t* prevIndex,
                               int32_t* hashValue) override {
        ++calls;
        return AHashTable::LocateItemExpanded(key, itemOut, index, prevIndex, hashValue);
    }
    int calls = 0;
};

TEST_F(AHashTableTest, AnOverriddenLookUpIsCalledByEveryOperation) {
    struct Functions {
        const char* what;
        uint32_t itemSize;
        HTHashFunc hash;
        HTCompareFunc compare;
    };
    // The last kind uses 8-byte items although Rec is larger. That works because RecCompare reads
    // no further than the key word.
    const Functions kinds[] = {
        {"32-bit defaults", 4, nullptr, nullptr},
        {"pointer-wide defaults", sizeof(void*), HTDefaultHashPtr, HTDefaultComparePtr},
        {"caller's functions", 8, RecHash, RecCompare},
    };
    for (const Functions& kind : kinds) {
        SCOPED_TRACE(kind.what);
        CountingTable* t = CountingTable::Make(kind.itemSize, kind.hash, kind.compare);
        table = t;
        // Items are the key in the first word, zero-padded.
        const intptr_t key = 5;
        int64_t v = 0, out = 0;
        // Copies only as many key bytes as the item holds, 4 for the first kind and the whole key
        // for the others when pointers are 8 bytes wide.
        std::memcpy(&v, &key, kind.itemSize < sizeof(key) ? kind.itemSize : sizeof(key));
        int32_t hint = -1;
        HTLoopState st;
        struct Case {
            const char* what;
            std::function<bool()> run;
            bool answer;
        };
        // The cases share one table and run in this order. RemoveItem takes out the only item, so
        // RemoveSpecificItem is expected to answer false, and its look-up must still be counted.
        const Case cases[] = {
            {"AddItem", [&] { return t->AddItem(K(key), &v, &hint), true; }, true},
            {"LocateItem", [&] { return bool(t->LocateItem(K(key), &out, &hint)); }, true},
            {"LocateItem missing", [&] { return bool(t->LocateItem(K(6), &out, nullptr)); }, false},
            {"LocateSpecificItem", [&] { return bool(t->LocateSpecificItem(K(key), &v, nullptr)); }, true},
            {"KeyLoopInit", [&] { return bool(t->KeyLoopInit(K(key), &st)); }, true},
            {"RemoveItem", [&] { return bool(t->RemoveItem(K(key), &out)); }, true},
            {"RemoveSpecificItem", [&] { return bool(t->RemoveSpecificItem(K(key), &v)); }, false},
        };
        for (const Case& c : cases) {
            const int before = t->calls;
            EXPECT_EQ(c.run(), c.answer) << c.what;
            // One look-up per operation, whether or not the key is found. Zero would mean that the
            // override was bypassed.
            EXPECT_EQ(t->calls, before + 1) << c.what;
        }
        // The buffer was last filled by RemoveItem. For 4-byte items its other half is still the
        // zero it started with, so comparing all 64 bits is valid.
        EXPECT_EQ(out, v);
        t->Dispose();
        table = nullptr;
    }
}

TEST_F(AHashTableTest, DifferentialAgainstMultimapNoDuplicates) {
    RunDifferential(HT_NO_DUPLICATES, kCallerFunctions);
}
TEST_F(AHashTableTest, DifferentialAgainstMultimapWithDuplicates) {
    RunDifferential(HT_ALLOW_DUPLICATE_KEYS, kCallerFunctions);
}
TEST_F(AHashTableTest, DifferentialOfTheDefaultFunctions) {
    // Runs both families of functions under both flags, because the flag changes which adds are
    // refused and how many items may share a key.
    for (HTDuplicateFlag dup : {HT_NO_DUPLICATES, HT_ALLOW_DUPLICATE_KEYS}) {
        RunDifferential(dup, kDefaultFunctions);
        RunDifferential(dup, kPointerFunctions);
    }
}

}  // namespace OVTEST_FILE
}  // namespace
