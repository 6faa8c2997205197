// Random record list and thread operations against vectors, with the
// consistency check on after every call.
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/runtime/XError.h"

#include "DLTestSupport.h"

namespace {
namespace OVTEST_FILE {

using namespace dltest;
using Ids = std::vector<int16_t>;  // records by their id (the s field); n is the key

// Reads the list back as record ids, so its state can be compared with plain vectors. Keys cannot
// identify a record: the test draws them from 40 values, so duplicates are common, while ids are
// handed out once.
class DLDifferentialTest : public DLFixture {
protected:
    int16_t IdOf(intptr_t position) { return R(AsNode(position)->record).s; }
    // Returns 0 for an id that is not in the list. DLRemove and DLInsert take 0 to mean the
    // current record, so callers must pass an id the main list still holds.
    intptr_t NodeOf(int16_t id) {
        for (DLNode* n = Hdr(list).top; n; n = n->next)
            if (R(n->record).s == id) return reinterpret_cast<intptr_t>(n);
        return 0;
    }
    Ids MainIds() {
        Ids out;
        // Follows the links directly instead of calling DLGet and DLNext, so reading the order
        // does not move the current record.
        for (DLNode* n = Hdr(list).top; n; n = n->next) out.push_back(R(n->record).s);
        return out;
    }
    Ids ThreadIds(intptr_t thread) {
        Ids out;
        Handle t = AsThread(thread);
        // tail is the index of the last slot, hence the inclusive bound. Slots may be empty
        // between records; SlotNode gives null for those and they are skipped. Reading the slots
        // does not trigger the sort that DLGet head can.
        for (int32_t s = 0; s <= Thr(t).tail; ++s)
            if (DLNode* n = SlotNode(t, s)) out.push_back(R(n->record).s);
        return out;
    }
    // The thread's order as DLGet head and DLNext walk it.
    Ids WalkedIds(intptr_t thread) {
        // DLGet and DLNext walk whichever thread is set, so it is set first and put back to the
        // main list before returning.
        DLSetThread(list, thread);
        Ids out;
        Handle record = nullptr;
        intptr_t position = 0;
        // DLGet already delivers the first record, so the loop stores before it advances. An empty
        // thread never enters it.
        if (DLGet(list, &record, &position, true, false)) {
            do out.push_back(R(record).s);
            while (DLNext(list, &record, &position));
        }
        DLSetThread(list, 0);
        return out;
    }
    std::map<int16_t, int32_t> key;  // id -> n
    std::mt19937 rng;
};

// The record's field is the left operand: field 5 with value 3 matches VALUE_GT. The test casts 0
// to 5 to the enum, and a value outside the five named cases counts as not equal.
bool Matches(int32_t field, int32_t value, ValueEquiv_t equiv) {
    switch (equiv) {
        case VALUE_EQ: return field == value;
        case VALUE_GT: return field > value;
        case VALUE_GE: return field >= value;
        case VALUE_LT: return field < value;
        case VALUE_LE: return field <= value;
        default: return field != value;
    }
}

TEST_F(DLDifferentialTest, ListAndThreadAgainstVectors) {
    ovtest::RecordingFatal fatal;
    const uint32_t seed = ovtest::TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    rng.seed(seed);
    Ids main, thread;
    bool sorted = true;  // the thread's unsorted count is 0
    int32_t method = DL_SORT_NONE;
    // Records join this thread only when the test adds them, while the next one takes in the whole
    // main list by itself. The key is added while t is set, so it belongs to t alone.
    const intptr_t t = DLCreateThread(list, false, false);
    const intptr_t all = DLCreateThread(list, true, false);
    DLSetThread(list, t);
    DLAddKey(list, KEY_LONG, kOffN, true);
    DLSetThread(list, 0);
    sorted = true;  // no records yet
    int16_t nextId = 1;
    auto keysOf = [&](const Ids& ids) {
        std::vector<int32_t> out;
        for (int16_t id : ids) out.push_back(key[id]);
        return out;
    };
    // Needs a non-empty vector, since the modulo would otherwise divide by zero. The branches
    // below test for that first.
    auto pick = [&](const Ids& ids) { return ids[rng() % ids.size()]; };
    for (int step = 0; step < 2500; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const unsigned op = rng() % 12;
        // An empty main list turns any draw into an addition, because the other operations need a
        // record to pick. Later branches also overlap: a draw of 7 with an empty thread falls
        // through to the sort.
        if (op < 3 || main.empty()) {
            const int16_t id = nextId++;
            // Keys run from -20 to 19. The cast comes before the subtraction so that the result
            // can go negative.
            key[id] = static_cast<int32_t>(rng() % 40) - 20;
            Handle h = NewRec(key[id], "", id);
            if (op == 0) {
                DLAddHead(list, h);
                main.insert(main.begin(), id);
            } else if (op == 1 || main.empty()) {
                DLAddTail(list, h);
                main.push_back(id);
            } else {
                const int16_t after = pick(main);
                DLInsert(list, h, NodeOf(after));
                // DLInsert places the record after the given node, so the model inserts one past
                // the found id.
                main.insert(std::find(main.begin(), main.end(), after) + 1, id);
            }
        } else if (op == 3) {
            const int16_t id = pick(main);
            // DLRemove hands the record back to the caller, who disposes of it. It also takes the
            // record off its threads, so the id leaves both vectors.
            OvDisposeHandle(DLRemove(list, NodeOf(id)));
            main.erase(std::find(main.begin(), main.end(), id));
            if (auto it = std::find(thread.begin(), thread.end(), id); it != thread.end()) thread.erase(it);
            if (thread.empty())
                sorted = Thr(AsThread(t)).unsortedCount == 0;  // a count is not reset on removal
        } else if (op == 4) {
            const int16_t a = pick(main), b = pick(main);
            // a and b may be the same record. Only the main order changes; the thread keeps its
            // own.
            DLSwapIn(list, NodeOf(a), NodeOf(b));
            std::iter_swap(std::find(main.begin(), main.end(), a), std::find(main.begin(), main.end(), b));
        } else if (op <= 6) {
            const int16_t id = pick(main);
            // A record already on the thread is not added twice. The step ends here without the
            // checks below, as nothing has changed.
            if (std::find(thread.begin(), thread.end(), id) != thread.end()) continue;
            const bool sortedAdd = op == 6;
            (sortedAdd ? DLAddToThreadSorted : DLAddToThread)(list, t, NodeOf(id));
            // A sorted add finds its place by key only in a non-empty thread that is already
            // sorted. Otherwise the record goes to the end and the thread counts as unsorted, even
            // when it is the first one.
            if (sortedAdd && sorted && !thread.empty()) {
                // Inserts after equal keys: adding 2 to -3, 2, 2, 7 puts it just before the 7.
                auto at = std::upper_bound(thread.begin(), thread.end(), key[id],
                                           [&](int32_t v, int16_t other) { return v < key[other]; });
                thread.insert(at, id);  // among equals its place may differ: compared by keys below
            } else {
                thread.push_back(id);
                sorted = false;
            }
        } else if (op == 7 && !thread.empty()) {
            const int16_t id = pick(thread);
            DLRmvFrmThread(list, t, NodeOf(id));
            thread.erase(std::find(thread.begin(), thread.end(), id));
        } else if (op <= 9) {
            const int32_t methods[] = {DL_SORT_QUICK, DL_SORT_BUBBLE, DL_SORT_ADAPTIVE, DL_SORT_INSERTED, 0};
            const int32_t m = methods[rng() % 5];
            const Ids before = ThreadIds(t);
            DLSetThread(list, t);
            DLSort(list, m, nullptr);
            DLSetThread(list, 0);
            // A new method makes a non-empty thread unsorted again. Passing 0 or the method
            // already in force leaves the state alone.
            if (m != 0 && m != method) {
                method = m;
                sorted = thread.empty();
            }
            const bool sorts =
                method == DL_SORT_QUICK || method == DL_SORT_BUBBLE || method == DL_SORT_ADAPTIVE;
            if (sorts && !sorted) {
                Ids stable = before;
                std::stable_sort(stable.begin(), stable.end(),
                                 [&](int16_t a, int16_t b) { return key[a] < key[b]; });
                // The bubble sort is stable; the quick sort only orders the keys.
                if (method == DL_SORT_BUBBLE) {
                    EXPECT_EQ(ThreadIds(t), stable);
                }
                // Takes over the list's own order, since the quick sort may arrange ties
                // differently from the stable model.
                thread = ThreadIds(t);
                EXPECT_EQ(keysOf(thread), keysOf(stable));
                sorted = true;
            }
        } else if (sorted && method != DL_SORT_NONE && !thread.empty()) {
            // Sift from the start, then append with another equivalence on the same key.
            const auto equiv = static_cast<ValueEquiv_t>(rng() % 6),
                       more = static_cast<ValueEquiv_t>(rng() % 6);
            // Values run from -22 to 21, slightly beyond the keys at both ends, so some sifts
            // match no record or the whole thread.
            const int32_t value = static_cast<int32_t>(rng() % 44) - 22;
            int32_t count = 0;
            DLSetThread(list, t);
            DLSiftResult r = DLSift(list, SIFT_START, equiv, reinterpret_cast<const char*>(&value), false,
                                    nullptr, &count);
            // Equal keys may stand in any order the sort left them in.
            const Ids actual = ThreadIds(t);
            // The appended matches follow the first ones, and a record may appear twice. Keys 1,
            // 2, 3 with value 2, sifted by VALUE_GE and then VALUE_EQ, give 2, 3, 2.
            Ids got, expect;
            for (int16_t id : actual)
                if (Matches(key[id], value, equiv)) expect.push_back(id);
            for (int16_t id : actual)
                if (Matches(key[id], value, more)) expect.push_back(id);
            // The returned handle replaces r, and count then covers both sifts.
            r = DLSift(list, SIFT_APPEND, more, reinterpret_cast<const char*>(&value), true, r, &count);
            for (int32_t i = 0; i < count; ++i) got.push_back(IdOf((*r)[i]));
            EXPECT_EQ(got, expect) << "equiv " << equiv << " then " << more << " value " << value;
            OvDisposeHandle(reinterpret_cast<Handle>(r));
            DLSetThread(list, 0);
        }
        ASSERT_EQ(MainIds(), main);
        ASSERT_EQ(keysOf(ThreadIds(t)), keysOf(thread));
        // The check above compares only keys, so a wrong record with the right key would pass it.
        // Comparing the ids as multisets catches that.
        if (step % 50 == 0) {
            std::multiset<int16_t> held(thread.begin(), thread.end()), on;
            for (int16_t id : ThreadIds(t)) on.insert(id);
            ASSERT_EQ(on, held);
            const Ids everything = WalkedIds(all);
            ASSERT_EQ(std::multiset<int16_t>(everything.begin(), everything.end()),
                      std::multiset<int16_t>(main.begin(), main.end()));
            if (!sorted) {
                // DLGet head sorts a thread with unsorted additions by its method.
                const Ids walked = WalkedIds(t);
                // The walk may have reordered the thread, so the model adopts the slots as they
                // now stand.
                thread = ThreadIds(t);
                ASSERT_EQ(walked, thread);
                sorted = method == DL_SORT_QUICK || method == DL_SORT_BUBBLE || method == DL_SORT_ADAPTIVE;
            }
        }
        ASSERT_EQ(fatal.Count(), 0u) << fatal.LastMessage();
    }
}

}  // namespace OVTEST_FILE
}  // namespace
