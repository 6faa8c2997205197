/*
 * Exercises threads, the alternative orderings a record list keeps beside its main order: filling,
 * sorting, sifting, uniting, copying and removing them, and the errors raised by refused calls. A
 * thread is created on the fixture's list, given record positions and made current; keys, sorts
 * and sifts then act on the current thread without naming it. Thread 0 stands for the main list,
 * which takes no keys. Orders are checked by reading the slots directly, so a check does not
 * itself bring a thread up to date. A sift relies on an earlier sort of the same thread.
 */
#include <algorithm>
#include <barrier>
#include <climits>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/base/ScopeExit.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"

#include "DLTestSupport.h"

namespace {
namespace OVTEST_FILE {

using namespace dltest;
using V = std::vector<int32_t>;

// Because the recorder is a member, it is in place before SetUp creates the list and is still
// there while the base class deletes it.
class DLThreadTest : public DLFixture {
protected:
    // A thread of the given records, current, with one ascending KEY_LONG key.
    intptr_t SortedThread(const V& values, int32_t method = DL_SORT_QUICK) {
        // With false as the second argument the thread starts empty and is filled by hand; true
        // would make it take in the whole list.
        const intptr_t thread = DLCreateThread(list, false, false);
        for (int32_t v : values) DLAddToThread(list, thread, Tail(v));
        // DLAddKey and DLSort take no thread argument, so the thread has to be current before the
        // key is added; on thread 0 the key would be refused.
        DLSetThread(list, thread);
        DLAddKey(list, KEY_LONG, kOffN, true);
        DLSort(list, method, nullptr);
        return thread;
    }
    // The result handle goes in and out through one pointer, so successive calls can append to or
    // refine the same set, with count passed along as its size. A caller that gives a pointer owns
    // the handle stored there and must dispose of it. Without a pointer the set is dropped here
    // and the count alone is returned.
    int32_t SiftCount(SiftSetType_t set, ValueEquiv_t equiv, int32_t value, DLSiftResult* result = nullptr,
                      int32_t count = 0, bool stay = false) {
        // The value is passed as raw bytes of an int32_t, so this helper suits KEY_LONG keys; a
        // short key needs a direct DLSift call with an int16_t.
        DLSiftResult r = DLSift(list, set, equiv, reinterpret_cast<const char*>(&value), stay,
                                result ? *result : nullptr, &count);
        if (result)
            *result = r;
        else if (r)
            OvDisposeHandle(reinterpret_cast<Handle>(r));
        return count;
    }
    ovtest::RecordingFatal fatal;  // the consistency check must report nothing
    // The count is read before the base class deletes the list, so a report made during that
    // deletion is not part of this check.
    void TearDown() override {
        EXPECT_EQ(fatal.Count(), 0u) << fatal.LastMessage();
        DLFixture::TearDown();
    }
};

TEST_F(DLThreadTest, IncludeAllThreadCatchesUpLazily) {
    Tail(1);
    Tail(2);
    const intptr_t all = DLCreateThread(list, true, false);
    EXPECT_EQ(ThreadOrder(all), (V{1, 2}));
    // A record added to the list does not enter the thread at once: the thread is marked as not
    // complete and still shows 1, 2. Making it current is what fetches record 3.
    Tail(3);
    EXPECT_EQ(ThreadOrder(all), (V{1, 2}));
    EXPECT_FALSE(Thr(AsThread(all)).complete);
    DLSetThread(list, all);
    EXPECT_EQ(ThreadOrder(all), (V{1, 2, 3}));
    EXPECT_EQ(DLCount(list), 3);
    // Membership of such a thread follows the list, so adding to it by hand is refused.
    const XError e = ovtest::Caught([&] { DLAddToThread(list, all, 0); });
    EXPECT_TRUE(e.FindCode("DL_INCLUDE_THREAD"));
}

TEST_F(DLThreadTest, AddingARecordTwiceRaises) {
    const intptr_t a = Tail(1);
    const intptr_t thread = DLCreateThread(list, false, false);
    DLAddToThread(list, thread, a);
    // Errors are nested: GetCode gives the outermost code, while FindCode also reaches the inner
    // ones that tell the actual cause, here that the record is already in the thread.
    const XError e = ovtest::Caught([&] { DLAddToThread(list, thread, a); });
    EXPECT_STREQ(e.GetCode(), "DL_ADD_TO_THREAD_FAILED");
    EXPECT_TRUE(e.FindCode("DL_INSERT_FAILED"));
    EXPECT_TRUE(e.FindCode("DL_RECORD_EXISTS"));
    // Thread 0 is the main list, where adding or removing a reference has no meaning; the codes
    // name the calls to use instead.
    EXPECT_TRUE(ovtest::Caught([&] { DLAddToThread(list, 0, a); }).FindCode("DL_USE_DLINSERT"));
    EXPECT_TRUE(ovtest::Caught([&] { DLRmvFrmThread(list, 0, a); }).FindCode("DL_USE_DLREMOVE"));
}

TEST_F(DLThreadTest, SortedInsertionFindsItsPlace) {
    const intptr_t thread = SortedThread({5, 1, 3});
    EXPECT_EQ(ThreadOrder(thread), (V{1, 3, 5}));
    DLSetThread(list, 0);
    const intptr_t four = Tail(4);
    // 4 goes between 3 and 5, and its slot becomes the thread's current slot although the main
    // list was current.
    DLAddToThreadSorted(list, thread, four);
    EXPECT_EQ(ThreadOrder(thread), (V{1, 3, 4, 5}));
    EXPECT_EQ(SlotNode(AsThread(thread), Thr(AsThread(thread)).currentSlot), AsNode(four));
    // With unsorted additions, a sorted insertion appends.
    DLAddToThread(list, thread, Tail(0));
    // Record 0 was put after 5, out of key order, so there is no sorted run left to search: 2 goes
    // behind 0 and not between 1 and 3.
    DLAddToThreadSorted(list, thread, Tail(2));
    EXPECT_EQ(ThreadOrder(thread), (V{1, 3, 4, 5, 0, 2}));
}

TEST_F(DLThreadTest, HolesAreSkippedAndCompactedBySorting) {
    const intptr_t thread = SortedThread({1, 2, 3});
    Handle t = AsThread(thread);
    // Removing the middle reference leaves slot 1 empty instead of moving record 3 down, and
    // clears the clean flag. Walking in both directions must step over the gap.
    DLRmvFrmThread(list, thread, reinterpret_cast<intptr_t>(SlotNode(t, 1)));
    EXPECT_FALSE(Thr(t).clean);
    Handle record = nullptr;
    intptr_t position = 0;
    ASSERT_TRUE(DLGet(list, &record, &position, true, false));
    EXPECT_EQ(R(record).n, 1);
    ASSERT_TRUE(DLNext(list, &record, &position));
    EXPECT_EQ(R(record).n, 3);
    ASSERT_TRUE(DLPrev(list, &record, &position));
    EXPECT_EQ(R(record).n, 1);
    // A sorted insertion fills the hole nearest its place.
    DLSetThread(list, 0);
    DLAddToThreadSorted(list, thread, Tail(2));
    // The last used slot is still 2, which shows that slot 1 was reused and the thread did not
    // grow.
    EXPECT_EQ(Thr(t).tail, 2);
    EXPECT_EQ(ThreadOrder(thread), (V{1, 2, 3}));
    DLRmvFrmThread(list, thread, reinterpret_cast<intptr_t>(SlotNode(t, 1)));
    DLSetThread(list, thread);
    // Reports a change of the key field in the first record, so that the following sort has a
    // reason to work on the thread again.
    DLChangedData(list, reinterpret_cast<intptr_t>(SlotNode(t, 0)), kOffN);
    DLSort(list, 0, nullptr);
    EXPECT_TRUE(Thr(t).clean);
    // Two records remain in slots 0 and 1, so the last used slot drops from 2 to 1 once the hole
    // is squeezed out.
    EXPECT_EQ(Thr(t).tail, 1);
}

TEST_F(DLThreadTest, KeysOfEachKind) {
    struct Row {
        Ktype_t type;
        int32_t offset;
        bool ascending;
        V expect;
    };
    // Records 1..4 with n, s, name and uid chosen so that each key orders differently.
    const Row rows[] = {
        {KEY_LONG, kOffN, true, {1, 2, 3, 4}},
        {KEY_LONG, kOffN, false, {4, 3, 2, 1}},
        {KEY_SHORT, kOffS, true, {3, 1, 4, 2}},
        {KEY_CSTRING, kOffName, true, {3, 2, 1, 4}},  // cherry, Banana, apple, Apple (stable? no: equal)
        {KEY_UID, kOffUid, true, {4, 1, 3, 2}},
    };
    const char* names[] = {"apple", "Banana", "cherry", "apricot"};
    const int16_t shorts[] = {-5, 300, -32768, 7};
    // Records 1 and 3 share the first member 5, so the second member, 1 against 2, decides between
    // them; record 4 comes first with 1.
    const ovcore::uid_t uids[] = {{5, 1}, {9, 0}, {5, 2}, {1, 99}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        DLSetThread(list, 0);
        const intptr_t thread = DLCreateThread(list, false, false);
        // Each row gets four new records and a thread of its own, so keys and order from an
        // earlier row cannot leak into this one.
        for (int32_t i = 0; i < 4; ++i)
            DLAddToThread(list, thread, DLAddTail(list, NewRec(i + 1, names[i], shorts[i], uids[i])));
        DLSetThread(list, thread);
        DLAddKey(list, row.type, row.offset, row.ascending);
        DLSort(list, DL_SORT_BUBBLE, nullptr);
        V expect = row.expect;
        // The string row replaces the table's order: names run from cherry down to apple although
        // ascending is true, and Banana falls between cherry and apricot, so letter case does not
        // count.
        if (row.type == KEY_CSTRING) expect = {3, 2, 4, 1};  // cherry, Banana, apricot, apple
        EXPECT_EQ(ThreadOrder(thread), expect);
        DLRemoveThread(list, thread);
    }
}

// Longs are compared, not subtracted: INT32_MAX sorts above -1.
TEST_F(DLThreadTest, LongKeysDoNotOverflow) {
    const intptr_t thread = DLCreateThread(list, false, false);
    // Taking -1 from INT32_MAX in 32 bits would wrap to a negative number and put the largest
    // value below -1; these four values expose that under both sort methods.
    for (int32_t v : {INT32_MAX, -1, INT32_MIN, 0}) DLAddToThread(list, thread, Tail(v));
    DLSetThread(list, thread);
    DLAddKey(list, KEY_LONG, kOffN, true);
    for (int32_t method : {DL_SORT_BUBBLE, DL_SORT_QUICK}) {
        DLSort(list, method, nullptr);
        EXPECT_EQ(ThreadOrder(thread), (V{INT32_MIN, -1, 0, INT32_MAX}));
        DLChangedData(list, reinterpret_cast<intptr_t>(Hdr(list).current), -1);
    }
    const int32_t value = -1;
    int32_t count = 0;
    DLSiftResult r =
        DLSift(list, SIFT_START, VALUE_GT, reinterpret_cast<const char*>(&value), false, nullptr, &count);
    // 0 and INT32_MAX lie above -1; INT32_MIN must not count, so the sift has to compare with sign
    // as the sort does.
    EXPECT_EQ(count, 2);
    OvDisposeHandle(reinterpret_cast<Handle>(r));
}

TEST_F(DLThreadTest, SiftCountsForEachEquivalence) {
    SortedThread({9, 3, 5, 1, 7});
    // In the sorted order 1, 3, 5, 7, 9 the value 5 has two records on either side, so the six
    // counts follow from 2 below, 1 equal and 2 above.
    const std::pair<ValueEquiv_t, int32_t> rows[] = {{VALUE_EQ, 1}, {VALUE_GT, 2}, {VALUE_GE, 3},
                                                     {VALUE_LT, 2}, {VALUE_LE, 3}, {VALUE_NE, 4}};
    for (const auto& [equiv, expect] : rows) EXPECT_EQ(SiftCount(SIFT_START, equiv, 5), expect) << equiv;
    // Values beyond either end match nothing; SiftCount disposes of a set only when it gets one,
    // so an empty answer may also be null.
    EXPECT_EQ(SiftCount(SIFT_START, VALUE_LT, 0), 0);
    EXPECT_EQ(SiftCount(SIFT_START, VALUE_GT, 100), 0);
}

TEST_F(DLThreadTest, RefineNarrowsByTheNextKeyUntilKeysRunOut) {
    const intptr_t thread = DLCreateThread(list, false, false);
    // n cycles through 0, 1, 2 while s counts from 0 to 11, so each n has four records that the
    // second key can tell apart.
    for (int32_t i = 0; i < 12; ++i)
        DLAddToThread(list, thread, DLAddTail(list, NewRec(i % 3, "", int16_t(i))));
    DLSetThread(list, thread);
    DLAddKey(list, KEY_LONG, kOffN, true);
    DLAddKey(list, KEY_SHORT, kOffS, true);
    DLSort(list, DL_SORT_QUICK, nullptr);
    DLSiftResult result = nullptr;
    int32_t count = SiftCount(SIFT_START, VALUE_EQ, 1, &result);  // n == 1: s = 1, 4, 7, 10
    EXPECT_EQ(count, 4);
    // The refining sift compares the second key, a short, so the value must be an int16_t: DLSift
    // gets nothing but its address.
    const int16_t six = 6;
    DLSiftResult r =
        DLSift(list, SIFT_REFINE, VALUE_LT, reinterpret_cast<const char*>(&six), false, result, &count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(R(AsNode((*r)[0])->record).s, 1);
    EXPECT_EQ(R(AsNode((*r)[1])->record).s, 4);
    const ovtest::MemCounts before = ovtest::MemNow();
    // The two keys are used up by the two sifts before, so a third has nothing to compare. The
    // failing call sets count to 0 and disposes of the set it was given, which is why r must not
    // be disposed of here.
    const XError e = ovtest::Caught(
        [&] { DLSift(list, SIFT_REFINE, VALUE_LT, reinterpret_cast<const char*>(&six), false, r, &count); });
    EXPECT_STREQ(e.GetCode(), "DL_SIFT_FAILED");
    EXPECT_TRUE(e.FindCode("DL_NO_MORE_KEYS"));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ovtest::MemNow().hdls, before.hdls - 1);  // the result was released
}

// Staying on the last key appends and refines without running out of keys.
TEST_F(DLThreadTest, StayingOnTheLastKeyNeverRunsOut) {
    SortedThread({1, 2, 3, 4, 5, 6});
    DLSiftResult result = nullptr;
    int32_t count = SiftCount(SIFT_START, VALUE_LT, 2, &result);
    EXPECT_EQ(count, 1);
    // With stay true the sift keeps to the thread's one key. Records 5 and 6 join record 1, giving
    // 3; the refinement to values from 5 up then drops record 1, leaving 2.
    count = SiftCount(SIFT_APPEND, VALUE_GT, 4, &result, count, true);
    EXPECT_EQ(count, 3);
    count = SiftCount(SIFT_REFINE, VALUE_GE, 5, &result, count, true);
    EXPECT_EQ(count, 2);
    OvDisposeHandle(reinterpret_cast<Handle>(result));
}

TEST_F(DLThreadTest, SortOrderAndKeyRules) {
    const intptr_t thread = DLCreateThread(list, false, false);
    for (int32_t v : {3, 1, 2}) DLAddToThread(list, thread, Tail(v));
    DLSetThread(list, thread);
    EXPECT_TRUE(ovtest::Caught([&] { DLSort(list, DL_SORT_QUICK, nullptr); }).FindCode("DL_NO_KEYS"));
    DLRmvKey(list);  // nothing to remove
    EXPECT_EQ(NumKeys(AsThread(thread)), 0);
    DLAddKey(list, KEY_LONG, kOffN, true);
    // DL_SORT_NONE leaves the records as they were added and gives the thread no sort order, so
    // the sift below is refused even though a key is set.
    DLSort(list, DL_SORT_NONE, nullptr);
    EXPECT_EQ(ThreadOrder(thread), (V{3, 1, 2}));
    EXPECT_TRUE(ovtest::Caught([&] { SiftCount(SIFT_START, VALUE_EQ, 1); }).FindCode("DL_NO_SORT_ORDER"));
    EXPECT_TRUE(
        ovtest::Caught([&] { DLAddKey(list, KEY_LONG, -1, true); }).FindCode("DL_KEYOFFSET_OUT_OF_RANGE"));
    DLSetThread(list, 0);
    EXPECT_TRUE(
        ovtest::Caught([&] { DLAddKey(list, KEY_LONG, 0, true); }).FindCode("DL_INVALID_ON_THREAD_0"));
    // A comparison given to DLSort replaces the keys.
    DLSetThread(list, thread);
    // The comparison answers b minus a and so gives a descending order, against the ascending key;
    // the differences are tiny and fit the int16_t answer.
    DLSort(list, DL_SORT_QUICK, [](Handle a, Handle b) -> int16_t { return int16_t(R(b).n - R(a).n); });
    EXPECT_EQ(ThreadOrder(thread), (V{3, 2, 1}));
}

// A key whose field would reach past the records is refused where it is
// set: sorting and sifting read that field out of every record.
TEST_F(DLThreadTest, KeyOffsetsPastTheRecordsAreRefused) {
    const intptr_t thread = SortedThread({2, 1});
    constexpr int32_t size = sizeof(Rec);
    struct Row {
        Ktype_t type;
        int32_t offset;
        bool accepted;
    };
    // The limits lie where a field ends exactly with the record: a long of 4 bytes fits at size -
    // 4 but reaches one byte too far at size - 3. A string needs just one byte inside the record.
    // At INT32_MAX, adding the field size in 32 bits would wrap, so the test also catches an
    // overflowing check.
    const Row rows[] = {
        {KEY_LONG, size - 4, true},   {KEY_LONG, size - 3, false},   {KEY_SHORT, size - 2, true},
        {KEY_SHORT, size - 1, false}, {KEY_CSTRING, size - 1, true}, {KEY_CSTRING, size, false},
        {KEY_UID, size - 8, true},    {KEY_UID, size - 7, false},    {KEY_LONG, INT32_MAX, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.type) + " at " + std::to_string(r.offset));
        const int32_t keys = NumKeys(AsThread(thread));
        const XError e = ovtest::Caught([&] { DLAddKey(list, r.type, r.offset, true); });
        if (r.accepted) {
            EXPECT_EQ(e.GetCode(), nullptr);
            DLRmvKey(list);
        } else {
            EXPECT_STREQ(e.GetCode(), "DL_ADD_KEY_FAILED");
            EXPECT_TRUE(e.FindCode("DL_KEYOFFSET_OUT_OF_RANGE"));
        }
        // An accepted key was removed again and a refused one must leave nothing behind, so the
        // count returns to the one key from SortedThread, which the final sort uses.
        EXPECT_EQ(NumKeys(AsThread(thread)), keys);
    }
    DLSort(list, DL_SORT_QUICK, nullptr);
    EXPECT_EQ(ThreadOrder(thread), (V{1, 2}));
}

// A union leaves the caller where it was: the current ordering and its
// current record, also when the second thread is empty.
TEST_F(DLThreadTest, UnionKeepsTheCurrentRecord) {
    const intptr_t a = SortedThread({4, 2, 6});
    DLSetThread(list, 0);
    const intptr_t b = DLCreateThread(list, false, false);
    const intptr_t empty = DLCreateThread(list, false, false);
    DLAddToThread(list, b, Tail(9));
    // The main list runs 4, 2, 6, 9, so this is the record with n 2, the first one in thread a.
    const intptr_t middle = reinterpret_cast<intptr_t>(Hdr(list).top->next);
    for (intptr_t second : {b, empty}) {
        SCOPED_TRACE(second == b ? "b" : "empty");
        Handle record = nullptr;
        // DLGet reads the position it is given and makes that record current; it is set anew
        // before each call because the variable is passed by address.
        intptr_t position = middle;
        DLSetThread(list, 0);
        ASSERT_TRUE(DLGet(list, &record, &position, false, false));
        const intptr_t u = DLUnion(list, a, second);
        EXPECT_EQ(ThreadOrder(u), second == b ? (V{2, 4, 6, 9}) : (V{2, 4, 6}));
        EXPECT_EQ(Hdr(list).currentThread, 0);
        EXPECT_EQ(reinterpret_cast<intptr_t>(Hdr(list).current), middle);
        // On a thread: the thread stays current, on the same record.
        DLSetThread(list, a);
        position = middle;
        ASSERT_TRUE(DLGet(list, &record, &position, false, false));
        // The empty or one-record thread comes first this time, and the union is removed at once,
        // so neither making nor removing it may move the caller off thread a.
        DLRemoveThread(list, DLUnion(list, second, a));
        EXPECT_EQ(Hdr(list).currentThread, a);
        EXPECT_EQ(reinterpret_cast<intptr_t>(Hdr(list).current), middle);
        EXPECT_EQ(SlotNode(AsThread(a), Thr(AsThread(a)).currentSlot), AsNode(middle));
        DLSetThread(list, 0);
        DLRemoveThread(list, u);
    }
}

TEST_F(DLThreadTest, CopyUnionPrintAndClean) {
    const intptr_t a = SortedThread({4, 2});
    DLSetThread(list, 0);
    const intptr_t b = DLCreateThread(list, false, false);
    DLAddToThread(list, b, Tail(9));
    // This reference is to record 2, which thread a holds as well, so the union must list it once.
    DLAddToThread(list, b, reinterpret_cast<intptr_t>(SlotNode(AsThread(a), 0)));
    const intptr_t u = DLUnion(list, a, b);
    EXPECT_EQ(ThreadOrder(u), (V{2, 4, 9}));
    EXPECT_EQ(Hdr(list).currentThread, 0);
    const intptr_t copy = DLCreateThread(list, false, false);
    DLCopyThread(list, b, copy);
    EXPECT_EQ(ThreadOrder(copy), (V{9, 2}));
    // Unlike DLUnion, DLCopyThread leaves the source thread current. The copy keeps that thread's
    // own order, 9 before 2.
    EXPECT_EQ(Hdr(list).currentThread, b);
    ovtest::CapturePrintf capture;
    DLPrintThread(list, copy, [](Handle r) { dprintf("%d\n", R(r).n); });
    EXPECT_EQ(capture.Text(), "--------------------- Printing Thread ---------------------\n9\n2\n");
    DLCleanThread(list, copy);
    EXPECT_EQ(ThreadOrder(copy), V{});
    DLRemoveThread(list, b);
    // Removing the current thread falls back to the main list.
    EXPECT_EQ(Hdr(list).currentThread, 0);
}

// The waiting routine gets no user pointer, so its calls are counted in a global.
int gWaits = 0;

// The progress routine is called at the first step of a sort and every 200 after.
TEST_F(DLThreadTest, SortCallsTheWaitingRoutine) {
    gWaits = 0;  // the count of this run alone, also when the program runs again
    const UIrtns old = InstallUIrtns(
        [](unsigned char check, int32_t delay) -> unsigned char {
            EXPECT_EQ(check, 0);
            EXPECT_EQ(delay, -1);
            ++gWaits;
            return 1;
        },
        nullptr, nullptr, nullptr);
    const intptr_t thread = DLCreateThread(list, false, false);
    for (int32_t v = 0; v < 300; ++v) DLAddToThread(list, thread, Tail(300 - v));
    DLSetThread(list, thread);
    DLAddKey(list, KEY_LONG, kOffN, true);
    DLSort(list, DL_SORT_BUBBLE, nullptr);
    // 300 reversed records: 44850 swaps, a call at the first and every 201 after.
    EXPECT_EQ(gWaits, (44850 + 200) / 201);
    // Puts the earlier waiting routine back, so that sorts in later tests do not end up in this
    // counter.
    InstallUIrtns(old.GetWaitingProc(), nullptr, nullptr, nullptr);
}

// Filling a thread grows its slot array by half again each time, not by 25
// slots: 20,000 records move to a new array a few dozen times (800 times
// before, each a copy of every slot, which made filling quadratic).
// Nothing else changes: the records stay in their order.
TEST_F(DLThreadTest, FillingAThreadGrowsItsSlotsGeometrically) {
    dbgClearFlag(dbgGetSubSystemID("DL"), 1);  // a check after each call would be quadratic itself
    // Runs on leaving the test, also when an ASSERT returns early, so the check is on again for
    // teardown.
    const ovcore::ScopeExit checkAgain([] { DebugOn(); });
    const intptr_t thread = DLCreateThread(list, false, false);
    constexpr int32_t kRecords = 20000;
    Handle slots = nullptr;
    int32_t moves = 0;
    for (int32_t i = 0; i < kRecords; ++i) {
        DLAddToThread(list, thread, Tail(i));
        // A growth stores a new handle in the thread, so a changed handle marks a move; the first
        // array counts too, since slots starts as null.
        if (Thr(AsThread(thread)).slots != slots) {
            slots = Thr(AsThread(thread)).slots;
            ++moves;
        }
    }
    // From 25 slots, growing by half passes 20,000 after about 17 steps (25 * 1.5^17 is roughly
    // 24,600), so 20 leaves a little room.
    EXPECT_LE(moves, 20);
    EXPECT_LE(Thr(AsThread(thread)).capacity, kRecords + kRecords / 2 + kDLSlotGrowth);
    const V order = ThreadOrder(thread);
    ASSERT_EQ(order.size(), size_t{kRecords});
    for (int32_t i = 0; i < kRecords; ++i) ASSERT_EQ(order[size_t(i)], i);
}

// A change another thread asks for while a sort of the list runs is refused
// ("DL_LIST_IN_USE") as the sort's own host code's is: the sort's copy of
// the slots names records, references and the thread that the change would
// free. The threads meet at a barrier inside the first comparison, which
// then waits for the other thread's attempts.
TEST_F(DLThreadTest, AChangeFromAnotherThreadDuringASortIsRefused) {
    const V values{5, 3, 9, 1, 7, 2, 8};
    const intptr_t thread = DLCreateThread(list, false, false);
    for (int32_t v : values) DLAddToThread(list, thread, Tail(v));
    DLSetThread(list, thread);
    DLAddKey(list, KEY_LONG, kOffN, true);
    // The comparison is a plain function without captures or user data, so the barrier and the
    // call count must be static; both are set again for each run.
    static std::barrier<>* sMeet;
    static int sCalls;
    std::barrier meet(2);
    sMeet = &meet;
    sCalls = 0;
    // Read before the other thread starts, because the list must not be inspected from there while
    // the sort runs.
    const intptr_t first = reinterpret_cast<intptr_t>(Hdr(list).top);
    std::vector<std::string> refusals;
    std::thread other([&] {
        meet.arrive_and_wait();  // the sort is inside its first comparison
        const std::function<void()> changes[] = {
            [&] { (void)DLRemove(list, first); },
            [&] { DLClean(list); },
            [&] { DLRemoveThread(list, thread); },
            [&] { DLRmvFrmThread(list, thread, first); },
            [&] { DLRmvKey(list); },
            [&] { DLSort(list, DL_SORT_QUICK, nullptr); },
            [&] { DLDelete(list, true); },
        };
        for (const auto& change : changes) {
            // The error has to be caught on this thread: an exception leaving a std::thread ends
            // the program. An attempt that raises nothing is recorded as an empty string.
            const XError e = ovtest::Caught(change);
            refusals.push_back(e.FindCode("DL_LIST_IN_USE") ? "DL_LIST_IN_USE"
                               : e.GetCode()                ? e.GetCode()
                                                            : "");
        }
        meet.arrive_and_wait();  // the comparison may go on
    });
    DLSort(list, DL_SORT_QUICK, [](Handle a, Handle b) -> int16_t {
        // The first wait lets the other thread begin its attempts, the second holds the sort until
        // they are over; later comparisons skip both, as nobody would meet them.
        if (sCalls++ == 0) {
            sMeet->arrive_and_wait();
            sMeet->arrive_and_wait();
        }
        return static_cast<int16_t>((R(a).n > R(b).n) - (R(a).n < R(b).n));
    });
    // The vector of refusals is written by the other thread, so it may be read only after the
    // join.
    other.join();
    EXPECT_EQ(refusals, std::vector<std::string>(7, "DL_LIST_IN_USE"));
    EXPECT_EQ(ThreadOrder(thread), (V{1, 2, 3, 5, 7, 8, 9}));
    EXPECT_EQ(DLCount(list), 7);
}

}  // namespace OVTEST_FILE
}  // namespace
