/*
 * Exercises the record list with small hand-built cases, comparing the main order or a thread's
 * order with the expected keys. DLInsert and DLRemove given position 0 work on the list's current
 * record, which earlier calls move, so the order of calls matters. Several tests record fatal
 * reports and expect none. The corruption tests instead damage nodes, slots and references
 * directly and expect DLCheckList to fail with an exact message. The last two cover lists used on
 * two threads at once and allocations that fail partway.
 */
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/mem/HandleOwner.h"
#include "ovcore/runtime/XError.h"

#include "DLTestSupport.h"
#include "OutOfMemoryWalk.h"

namespace {
namespace OVTEST_FILE {

using namespace dltest;
using V = std::vector<int32_t>;

class DLListTest : public DLFixture {};

TEST_F(DLListTest, InsertionNavigationAndRemoval) {
    ovtest::RecordingFatal fatal;  // the consistency check reports nothing
    DLAddHead(list, NewRec(1));
    DLAddTail(list, NewRec(2));
    // Position 0 inserts after the current record. DLAddTail left that at 2, so 3 lands at the
    // bottom.
    const intptr_t c = DLInsert(list, NewRec(3), 0);
    EXPECT_EQ(MainOrder(list), (V{1, 2, 3}));
    Handle record = nullptr;
    intptr_t position = 0;
    // At the bottom DLNext returns false but still fills in the current record and its position.
    EXPECT_FALSE(DLNext(list, &record, &position));
    EXPECT_EQ(position, c);
    EXPECT_EQ(R(record).n, 3);
    EXPECT_TRUE(DLPrev(list, &record, &position));
    EXPECT_EQ(R(record).n, 2);
    EXPECT_EQ(DLCount(list), 3);
    // Removing the current record makes the next current, or the previous at the bottom.
    OvDisposeHandle(DLRemove(list, 0));
    // DLPrev had moved to 2, so that is the record removed, and 3 below it becomes current.
    EXPECT_EQ(N(reinterpret_cast<intptr_t>(Hdr(list).current)), 3);
    OvDisposeHandle(DLRemove(list, 0));
    // Removing 3 leaves nothing below, so the current record falls back to 1.
    EXPECT_EQ(N(reinterpret_cast<intptr_t>(Hdr(list).current)), 1);
    EXPECT_TRUE(DLGet(list, &record, &position, false, true));
    EXPECT_EQ(R(record).n, 1);
    OvDisposeHandle(DLRmvTail(list));
    // The list is now empty. The outer code names the call that failed, and FindCode finds the
    // cause nested beneath it.
    const XError e = ovtest::Caught([&] { DLRmvHead(list); });
    EXPECT_STREQ(e.GetCode(), "DL_REMOVE_HEAD_FAILED");
    EXPECT_TRUE(e.FindCode("DL_NO_RECORDS"));
    // Asking an empty list for its head is not an error: DLGet just returns false.
    EXPECT_FALSE(DLGet(list, &record, &position, true, false));
    EXPECT_EQ(fatal.Count(), 0u) << fatal.LastMessage();
}

TEST_F(DLListTest, MisuseRaisesItsCodes) {
    ovtest::RecordingFatal fatal;
    Tail(1);
    const intptr_t thread = DLCreateThread(list, false, true);
    DLSetThread(list, thread);
    // With a thread set the insert is refused, and the code reported is about the thread, not the
    // null record.
    XError e = ovtest::Caught([&] { DLInsert(list, nullptr, 0); });
    EXPECT_STREQ(e.GetCode(), "DL_INSERT_FAILED");
    EXPECT_TRUE(e.FindCode("DL_OPERATION_INVALID_THREAD"));
    // Head and tail exclude each other, so asking for both raises an error.
    e = ovtest::Caught([&] { DLGet(list, nullptr, nullptr, true, true); });
    EXPECT_STREQ(e.GetCode(), "DL_GET_FAILED");
    EXPECT_TRUE(e.FindCode("DL_GET_HEAD_TAIL"));
    DLSetThread(list, 0);
    OvDisposeHandle(DLRmvHead(list));
    // Unlike DLGet, DLNext raises on an empty list.
    e = ovtest::Caught([&] { DLNext(list, nullptr, nullptr); });
    EXPECT_TRUE(e.FindCode("DL_NO_RECORDS"));
    EXPECT_EQ(fatal.Count(), 0u) << fatal.LastMessage();
}

TEST_F(DLListTest, SwapKeepsThreadsAndSlots) {
    ovtest::RecordingFatal fatal;
    const intptr_t a = Tail(1), b = Tail(2);
    Tail(3);
    const intptr_t thread = DLCreateThread(list, false, false);
    DLAddToThread(list, thread, a);
    DLAddToThread(list, thread, b);
    DLSwapIn(list, a, b);
    EXPECT_EQ(MainOrder(list), (V{2, 1, 3}));
    // The main order went from 1, 2, 3 to 2, 1, 3, but the thread still reads 1, 2 because its
    // slots follow the records.
    EXPECT_EQ(ThreadOrder(thread), (V{1, 2}));
    EXPECT_TRUE(DLItemOnThread(list, thread, a));
    // Being on the main list does not count as being on a thread, so thread 0 gives false.
    EXPECT_FALSE(DLItemOnThread(list, 0, a));
    EXPECT_EQ(fatal.Count(), 0u) << fatal.LastMessage();
}

TEST_F(DLListTest, DeleteWithoutDisposingLeavesTheRecords) {
    Handle kept = NewRec(9);
    DLAddTail(list, kept);
    DLCreateThread(list, true, false);
    // Passing false frees the list but not its records, so kept must still be readable and is
    // disposed of by the test.
    DLDelete(list, false);
    list = 0;
    EXPECT_EQ(R(kept).n, 9);
    OvDisposeHandle(kept);
}

// Each corruption the consistency check names, made by hand, is reported
// with its message; undoing it makes the list pass again.
TEST_F(DLListTest, ConsistencyCheckCatchesEachCorruption) {
    // The repairs below restore this starting state: c is current, the thread holds a and b in
    // slots 0 and 1, its count is 2 and its current slot is 1. c is on no thread.
    const intptr_t a = Tail(1), b = Tail(2), c = Tail(3);
    const intptr_t thread = DLCreateThread(list, false, false);
    DLAddToThread(list, thread, a);
    DLAddToThread(list, thread, b);
    // Stays empty. It gives one row a real thread that is the wrong owner for a reference.
    const intptr_t other = DLCreateThread(list, false, false);
    DLNode* na = AsNode(a);
    DLNode* nb = AsNode(b);
    DLNode* nc = AsNode(c);
    Handle t = AsThread(thread);
    DLHeader& h = Hdr(list);
    DLNode stray{};
    Handle bogusThread = OvNewHandleClear(sizeof(DLThread));
    Handle strayRef = OvNewHandleClear(sizeof(DLRef));
    // Writes the field alone, without calling into the list, so the current record stays where the
    // row left it.
    auto setThread = [&](intptr_t id) { h.currentThread = id; };
    // The rows share one list, so each repair must undo its corruption completely or the next row
    // starts from a damaged state.
    struct Row {
        const char* message;
        std::function<void()> corrupt, repair;
    };
    // The lambdas capture by reference, so they use the value strayRef has when they run, not the
    // one it has here.
    const Row rows[] = {
        {"List ID passed in has been Deleted Already.", [&] { DLRegistryDeleted(list); },
         [&] { DLRegistryCreated(list); }},
        {"Current pointer NULL on nonzero count. Main list.", [&] { h.current = nullptr; },
         [&] { h.current = nc; }},
        {"Current pointer NULL on nonzero count. Thread Set.",
         [&] {
             // With a thread set, the same null pointer is reported under the thread's message
             // instead of the main list's.
             setThread(thread);
             h.current = nullptr;
         },
         [&] {
             setThread(0);
             h.current = nc;
         }},
        {"Linklist tophdl element's prev pointer not NULL", [&] { na->prev = nc; },
         [&] { na->prev = nullptr; }},
        {"Linklist btmhdl element's next pointer not NULL", [&] { nc->next = na; },
         [&] { nc->next = nullptr; }},
        {"DL current not in the list.  Main list.", [&] { h.current = &stray; }, [&] { h.current = nc; }},
        {"linked list is disjoint.  top not linked in a chain to btm",
         [&] {
             // Cutting after b leaves c unreachable from the top. The current record moves to a
             // first, as a current record at c could be reported as not in the list instead.
             h.current = na;
             nb->next = nullptr;
         },
         [&] {
             h.current = nc;
             nb->next = nc;
         }},
        {"forward links indicates incorrect number of records.", [&] { h.count = 4; }, [&] { h.count = 3; }},
        {"backward links indicates incorrect number of records.", [&] { nb->prev = nullptr; },
         [&] { nb->prev = na; }},
        {"Userdata handle is zero", [&] { std::swap(nb->record, strayRef); },
         [&] { std::swap(nb->record, strayRef); }},
        {"Thread count exceeds thread tailindex", [&] { Thr(t).count = 5; }, [&] { Thr(t).count = 2; }},
        {"Thread current record index exceeds thread count", [&] { Thr(t).currentSlot = 7; },
         [&] { Thr(t).currentSlot = 1; }},
        {"Thread indicated as clean is not", [&] { std::swap(Slots(t)[0], strayRef); },
         [&] { std::swap(Slots(t)[0], strayRef); }},
        {"reference block in thread array does not point back to thread",
         [&] { Ref(Slots(t)[0]).thread = AsThread(other); }, [&] { Ref(Slots(t)[0]).thread = t; }},
        {"placing value in the reference is not correct", [&] { Ref(Slots(t)[0]).placing = 1; },
         [&] { Ref(Slots(t)[0]).placing = 0; }},
        {"could not find reference block in the block's reference list",
         [&] { std::swap(na->firstRef, strayRef); }, [&] { std::swap(na->firstRef, strayRef); }},
        {"DL current not on current thread.", [&] { setThread(thread); }, [&] { setThread(0); }},
        {"thread count field not equal to nonNil entries in the thread array", [&] { Thr(t).count = 1; },
         [&] { Thr(t).count = 2; }},
        {"ordering in a block's reference chain does not exist",
         [&] {
             // c has no references, so this block becomes its whole chain. It names a thread that
             // does not belong to the list.
             Ref(strayRef) = DLRef{nullptr, bogusThread, nc, 0};
             std::swap(nc->firstRef, strayRef);
         },
         [&] { std::swap(nc->firstRef, strayRef); }},
        {"placing indicated in reference on block's ref list, is not the case",
         [&] {
             // This time the thread is real, but its slot 0 holds a's reference rather than this
             // one, so the placing is wrong.
             Ref(strayRef) = DLRef{nullptr, t, nc, 0};
             std::swap(nc->firstRef, strayRef);
         },
         [&] { std::swap(nc->firstRef, strayRef); }},
    };
    // The stray handles start empty: a null record and a null slot.
    Handle strayHandle = strayRef;
    // With strayRef null, the swapping rows put a null into the record, slot or chain and keep the
    // real handle in strayRef until the repair swaps it back. strayHandle still owns the block.
    strayRef = nullptr;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        ovtest::RecordingFatal fatal;
        // Only these two rows need a real reference block to hang on c; they are recognised by
        // their message text.
        if (std::string(row.message).find("reference chain does not") != std::string::npos ||
            std::string(row.message).find("placing indicated") != std::string::npos)
            strayRef = strayHandle;
        row.corrupt();
        EXPECT_FALSE(DLCheckList(list));
        EXPECT_EQ(fatal.LastMessage(), row.message);
        row.repair();
        strayRef = nullptr;
        // A passing check shows the repair was complete before the next row runs.
        EXPECT_TRUE(DLCheckList(list)) << fatal.LastMessage();
    }
    // The repairs have taken the block off c's chain, so nothing in the list points to it any
    // more.
    OvDisposeHandle(strayHandle);
    OvDisposeHandle(bogusThread);
}

TEST_F(DLListTest, ListWithoutThreadsMustHaveNoReferences) {
    const intptr_t a = Tail(1);
    ovtest::RecordingFatal fatal;
    Handle stray = OvNewHandleClear(sizeof(DLRef));
    // No thread exists, so even a zeroed reference block on a record breaks the rule.
    AsNode(a)->firstRef = stray;
    EXPECT_FALSE(DLCheckList(list));
    EXPECT_EQ(fatal.LastMessage(), "List with no threads has a record with a non NULL reference chain");
    // Unhooks the block before disposing of it, so the record is not left with a dangling handle.
    AsNode(a)->firstRef = nullptr;
    OvDisposeHandle(stray);
}

// A list whose address was used by a deleted one is not reported deleted.
TEST_F(DLListTest, ReusedAddressIsNotReportedDeleted) {
    ovtest::RecordingFatal fatal;
    const intptr_t other = DLCreate();
    DLDelete(other, true);
    DLRegistryDeleted(list);  // as when the allocator hands the address out again
    // Registering the address as created must cancel its deleted mark, otherwise the check below
    // would report a live list as deleted.
    DLRegistryCreated(list);
    EXPECT_TRUE(DLCheckList(list));
    EXPECT_EQ(fatal.Count(), 0u) << fatal.LastMessage();
}

// The nesting counter is per thread: lists used on two threads at once
// still check on every outermost call without false reports.
TEST_F(DLListTest, NestingIsCountedPerThread) {
    ovtest::RecordingFatal fatal;
    // Each run builds and deletes its own list, so the two threads share no records.
    auto work = [] {
        const intptr_t own = DLCreate();
        for (int i = 0; i < 200; ++i) DLAddTail(own, NewRec(i));
        const intptr_t thread = DLCreateThread(own, true, false);
        // The key and the sort apply to the thread that is set, so this comes first.
        DLSetThread(own, thread);
        DLAddKey(own, KEY_LONG, kOffN, false);
        DLSort(own, DL_SORT_QUICK, nullptr);
        DLDelete(own, true);
    };
    std::thread other(work);
    work();
    // Joins before reading the count, so reports from both threads are in.
    other.join();
    EXPECT_EQ(fatal.Count(), 0u) << fatal.LastMessage();
}

TEST_F(DLListTest, OutOfMemoryLeavesTheListConsistent) {
    intptr_t l = 0;
    // The parts are, in order, building the list, the work during which allocations fail, the
    // check and the deletion. They share l by reference, and each build gives it a new list.
    ovtest::OutOfMemoryWalk walk{
        [&] {
            l = DLCreate();
            for (int32_t i = 0; i < 30; ++i) DLAddTail(l, NewRec(i % 7));
        },
        [&] {
            const intptr_t all = DLCreateThread(l, true, false);
            const intptr_t some = DLCreateThread(l, false, false);
            DLSetThread(l, all);
            DLAddKey(l, KEY_LONG, kOffN, true);
            DLSort(l, DL_SORT_QUICK, nullptr);
            DLSetThread(l, 0);
            for (int32_t i = 0; i < 30; ++i) {
                // The record stays the caller's when the list refuses it.
                ovcore::HandleOwner record(NewRec(i));
                // The owner still holds the record during this call. If it throws, the owner
                // disposes of the record; after success Release gives it up, so it is not freed
                // twice.
                const intptr_t p = DLAddTail(l, record.Get());
                (void)record.Release();
                // Odd values only, so 15 of the 30 new records join the second thread.
                if (i % 2) DLAddToThread(l, some, p);
            }
            DLSetThread(l, all);  // refill
            DLSort(l, DL_SORT_BUBBLE, nullptr);
            int32_t count = 0;
            const int32_t five = 5;
            OvDisposeHandle(reinterpret_cast<Handle>(DLSift(
                l, SIFT_START, VALUE_GE, reinterpret_cast<const char*>(&five), false, nullptr, &count)));
        },
        [&](bool) {
            // The flag is ignored because the list must be consistent whether the work finished or
            // stopped partway.
            ovtest::RecordingFatal fatal;
            EXPECT_TRUE(DLCheckList(l)) << fatal.LastMessage();
        },
        [&] { DLDelete(l, true); }};
    EXPECT_GT(ovtest::WalkOutOfMemory(walk), 0);
}

}  // namespace OVTEST_FILE
}  // namespace
