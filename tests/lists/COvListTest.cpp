#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/lists/COvList.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/runtime/XError.h"

#include "Deadline.h"
#include "OutOfMemoryWalk.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

constexpr unsigned char TRUE = 1;

// An object with a key, counting its disposals.
class Keyed : public AObject {
public:
    explicit Keyed(int32_t key = 0, int32_t* disposals = nullptr) : key(key), disposals(disposals) {}
    void Dispose() override {
        if (disposals) ++*disposals;
        AObject::Dispose();
    }
    int32_t key;
    int32_t* disposals;
};

int32_t KeyOf(const void* obj) { return static_cast<const Keyed*>(obj)->key; }

class COvListTest : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        for (int i = 0; i < 6; ++i) objs.push_back(new Keyed('A' + i));
        list = COvList::New();
    }
    void TearDown() override {
        if (list) list->Dispose();
        for (auto* o : objs) o->Dispose();
    }
    static std::string Names(COvList* l) {
        std::string out;
        for (int32_t n = 1; n <= l->numItems; ++n)
            out += l->NthItem(n) ? static_cast<char>(KeyOf(l->NthItem(n))) : '0';
        return out;
    }
    static std::vector<int32_t> Serials(COvList* l) {
        std::vector<int32_t> out;
        for (int32_t p = 0; p < l->numItems; ++p) out.push_back(l->SerialAt(p));
        return out;
    }
    // The walk's items as names.
    static std::string Walk(COvList* l, COvList::ItemFilter filter = nullptr) {
        std::string out;
        Interator_t it{};
        for (void* o = l->GetFirstItem(&it, filter); o; o = l->GetNextItem(&it, filter))
            out += static_cast<char>(KeyOf(o));
        return out;
    }
    void Fill(const char* names) {
        for (const char* p = names; *p; ++p) list->Append(objs[*p - 'A']);
    }
    std::vector<Keyed*> objs;
    COvList* list = nullptr;
};

using S = std::vector<int32_t>;

TEST_F(COvListTest, SerialsRiseAndPrependMarksThemStale) {
    EXPECT_TRUE(list->ItemsAreObjects());
    EXPECT_FALSE(list->ItemsAreHandles());
    EXPECT_FALSE(list->NeedsCleanup());
    EXPECT_STREQ(list->ClassName(), "COvList");
    EXPECT_TRUE(list->IsInstanceOf("AList"));
    Fill("ABC");
    EXPECT_EQ(Serials(list), (S{0, 1, 2}));
    EXPECT_EQ(list->GetNextSerial(), 3);
    list->Prepend(objs[3]);
    EXPECT_TRUE(list->NeedsRenumbering());
    EXPECT_EQ(Serials(list), (S{0, 0, 1, 2}));
    Interator_t it{};
    EXPECT_EQ(list->GetFirstItem(&it, nullptr), objs[3]);
    EXPECT_EQ(Serials(list), (S{0, 1, 2, 3}));
    EXPECT_EQ(list->GetNextSerial(), 4);
    EXPECT_FALSE(list->NeedsRenumbering());
    // Deletions keep the serials rising.
    list->DeleteItem(2);
    EXPECT_FALSE(list->NeedsRenumbering());
    list->SetItemAt(objs[4], 1);
    EXPECT_TRUE(list->NeedsRenumbering());
    list->Renumber();
    list->MoveItemToIndex(1, 2);
    EXPECT_TRUE(list->NeedsRenumbering());
}

TEST_F(COvListTest, WalkSurvivesDeletionsAndAppends) {
    Fill("ABCD");
    std::string seen;
    Interator_t it{};
    for (void* o = list->GetFirstItem(&it, nullptr); o; o = list->GetNextItem(&it, nullptr)) {
        seen += static_cast<char>(KeyOf(o));
        list->Remove(static_cast<AObject*>(o));
    }
    EXPECT_EQ(seen, "ABCD");
    EXPECT_EQ(list->numItems, 0);

    Fill("ABC");
    seen.clear();
    for (void* o = list->GetFirstItem(&it, nullptr); o; o = list->GetNextItem(&it, nullptr)) {
        seen += static_cast<char>(KeyOf(o));
        if (o == objs[1]) list->Append(objs[4]);
    }
    EXPECT_EQ(seen, "ABCE");
    // Once past the end, a later append does not revive the walk.
    list->Append(objs[5]);
    EXPECT_EQ(list->GetNextItem(&it, nullptr), nullptr);
}

TEST_F(COvListTest, FilterAndNullItems) {
    Fill("ABCD");
    EXPECT_EQ(Walk(list, [](void* o) -> unsigned char { return KeyOf(o) == 'C'; }), "C");
    list->Append(nullptr);
    list->Append(objs[4]);
    EXPECT_EQ(Walk(list), "ABCD");  // stops at the null item
    Interator_t it{};
    EXPECT_EQ(list->GetLastItem(&it, nullptr), objs[4]);
    EXPECT_EQ(list->GetPrevItem(&it, nullptr), nullptr);  // null item
}

TEST_F(COvListTest, BackwardWalk) {
    Fill("ABCD");
    std::string seen;
    Interator_t it{};
    for (void* o = list->GetLastItem(&it, nullptr); o; o = list->GetPrevItem(&it, nullptr))
        seen += static_cast<char>(KeyOf(o));
    EXPECT_EQ(seen, "DCBA");
    seen.clear();
    auto notB = [](void* o) -> unsigned char { return KeyOf(o) != 'B'; };
    for (void* o = list->GetLastItem(&it, notB); o; o = list->GetPrevItem(&it, notB))
        seen += static_cast<char>(KeyOf(o));
    EXPECT_EQ(seen, "DCA");
    COvList* empty = COvList::New();
    EXPECT_EQ(empty->GetLastItem(&it, nullptr), nullptr);
    EXPECT_EQ(empty->GetFirstItem(&it, nullptr), nullptr);
    empty->Dispose();
}

// A filter is host code run in the middle of a step: one that prunes dead
// entries removes (and disposes of) items of the list it filters, or one
// disposes of the list itself. The step goes on over the list as it is
// then: the filter is asked only about items still listed, and a list it
// disposed of goes once the step has ended.
struct Pruning {
    static inline COvList* list = nullptr;
    static inline std::string asked;
    // Refuses every item keyed 'x' and prunes them all; refuses 'y' and
    // disposes of the list; raises for 'z'; accepts the others.
    static unsigned char Filter(void* item) {
        const auto key = static_cast<char>(KeyOf(item));
        asked += key;
        if (key == 'z') +XError("TEST_FILTER_FAILED", 0);
        if (key == 'y') list->Dispose();
        if (key != 'x') return key == 'y' ? 0 : TRUE;
        for (int32_t n = list->numItems; n >= 1; --n) {
            auto* o = static_cast<Keyed*>(list->NthItem(n));
            if (o->key != 'x') continue;
            list->DeleteItem(n);
            o->Dispose();
        }
        return 0;
    }
};

TEST_F(COvListTest, AFilterMayPruneOrDisposeOfTheListItFilters) {
    struct Row {
        const char* keys;  // the list, first to last
        bool backward;
        char answer;        // the item the step answers, 0 for none
        const char* asked;  // what the filter was asked about, in order
        const char* after;  // the list after the step ("-": disposed of)
    };
    const Row rows[] = {
        {"abxx", true, 'b', "xb", "ab"},    // both dead entries behind the cursor
        {"axbx", true, 'b', "xb", "ab"},    // one behind it, one in front
        {"xx", true, 0, "x", ""},           // nothing left to answer
        {"axxb", false, 'a', "a", "axxb"},  // accepted at once: nothing pruned
        {"axxb", true, 'b', "b", "axxb"},   // the same backwards
        {"abyx", true, 0, "xy", "-"},       // disposed of: no further question, no answer
        {"yab", false, 0, "y", "-"},        // forwards
        {"aby", true, 0, "y", "-"},         // at the first question
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.keys) + (r.backward ? " backward" : " forward"));
        Pruning::list = COvList::New();
        Pruning::asked.clear();
        std::vector<int32_t> disposals(std::strlen(r.keys));
        std::vector<Keyed*> made;
        for (size_t i = 0; r.keys[i]; ++i) {
            made.push_back(new Keyed(r.keys[i], &disposals[i]));
            Pruning::list->Append(made.back());
        }
        Interator_t it{};
        void* got = r.backward ? Pruning::list->GetLastItem(&it, Pruning::Filter)
                               : Pruning::list->GetFirstItem(&it, Pruning::Filter);
        EXPECT_EQ(got ? static_cast<char>(KeyOf(got)) : 0, r.answer);
        EXPECT_EQ(Pruning::asked, r.asked);
        if (std::string(r.after) != "-") {
            std::string after;
            for (int32_t n = 1; n <= Pruning::list->numItems; ++n)
                after += static_cast<char>(KeyOf(Pruning::list->NthItem(n)));
            EXPECT_EQ(after, r.after);
            Pruning::list->Dispose();
        }
        for (size_t i = 0; i < made.size(); ++i)
            if (disposals[i] == 0) made[i]->Dispose();
    }
    // A filter that raises: its error passes on, the list as it was.
    Pruning::list = COvList::New();
    Pruning::list->Append(new Keyed('z'));
    Pruning::list->Append(objs[0]);
    Pruning::list->Append(new Keyed('z'));
    for (const bool backward : {false, true}) {
        Interator_t it{};
        EXPECT_EQ(ovtest::RaisedCode([&] {
                      if (backward)
                          Pruning::list->GetLastItem(&it, Pruning::Filter);
                      else
                          Pruning::list->GetNextItem(&it, Pruning::Filter);
                  }),
                  "TEST_FILTER_FAILED");
        EXPECT_EQ(Pruning::list->numItems, 3);
    }
    static_cast<AObject*>(Pruning::list->NthItem(1))->Dispose();
    static_cast<AObject*>(Pruning::list->NthItem(3))->Dispose();
    Pruning::list->Dispose();
}

// A filter that removes items and then accepts: the step answers the item
// accepted, wherever the removals moved it, and its cursor goes on after it.
// An accepted item the filter removed is no answer: the step goes on asking,
// from the item that followed the one asked, however many went before it.
struct PruneThenAccept {
    static inline COvList* list = nullptr;
    static inline std::string asked;
    static void Remove(char key) {
        for (int32_t n = list->numItems; n >= 1; --n) {
            auto* o = static_cast<Keyed*>(list->NthItem(n));
            if (o->key != key) continue;
            list->DeleteItem(n);
            o->Dispose();
        }
    }
    // Refuses 'd' (dead), 'n' and 'x'; 'w' removes every 'd' and accepts;
    // 'v' removes itself and accepts; 'x' removes every 'd' and refuses; 'y'
    // removes every 'd' and itself and accepts; accepts the others.
    static unsigned char Filter(void* item) {
        const auto key = static_cast<char>(KeyOf(item));
        asked += key;
        if (key == 'w' || key == 'x' || key == 'y') Remove('d');
        if (key == 'v' || key == 'y') Remove(key);
        return key == 'd' || key == 'n' || key == 'x' ? 0 : TRUE;
    }
};

TEST_F(COvListTest, AFilterThatRemovesItemsAndAcceptsIsAnsweredTheItemItAccepted) {
    struct Row {
        const char* keys;  // the list, first to last
        bool backward;
        const char* walk;   // the answers of the first step and every next one
        const char* asked;  // what the filter was asked about, in order
    };
    const Row rows[] = {
        {"dw", false, "w", "dw"},               // the accepted item moved down to the end
        {"dwa", false, "wa", "dwa"},            // and the item after it is asked about too
        {"dw", true, "w", "w"},                 // its old position lies past the end
        {"dwn", true, "w", "nw"},               // its old position holds a refused item
        {"ddddddddddddddddw", true, "w", "w"},  // the array gave room back
        {"va", false, "a", "va"},               // the accepted item itself removed
        {"av", true, "a", "va"},                // the same backwards
        // Removals before the asked item: the walk goes on with its successor.
        {"dxb", false, "b", "dxb"},        // refused
        {"dyb", false, "b", "dyb"},        // accepted, and removed with them
        {"adxbc", false, "abc", "adxbc"},  // in a later step
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.keys) + (r.backward ? " backward" : " forward"));
        PruneThenAccept::list = COvList::New();
        PruneThenAccept::asked.clear();
        for (size_t i = 0; r.keys[i]; ++i) PruneThenAccept::list->Append(new Keyed(r.keys[i]));
        Interator_t it{};
        std::string walk;
        for (void* got = r.backward ? PruneThenAccept::list->GetLastItem(&it, PruneThenAccept::Filter)
                                    : PruneThenAccept::list->GetFirstItem(&it, PruneThenAccept::Filter);
             got && walk.size() < 20;
             got = r.backward ? PruneThenAccept::list->GetPrevItem(&it, PruneThenAccept::Filter)
                              : PruneThenAccept::list->GetNextItem(&it, PruneThenAccept::Filter))
            walk += static_cast<char>(KeyOf(got));
        EXPECT_EQ(walk, r.walk);
        EXPECT_EQ(PruneThenAccept::asked, r.asked);
        PruneThenAccept::list->DisposeItems();
        PruneThenAccept::list->Dispose();
    }
}

TEST_F(COvListTest, StepAfterMiddleInsertionAsserts) {
    ovtest::RecordingFatal fatal;
    Fill("ABC");
    Interator_t it{};
    list->GetFirstItem(&it, nullptr);
    list->InsertAt(objs[3], 2);
    EXPECT_EQ(list->GetNextItem(&it, nullptr), nullptr);
    EXPECT_EQ(list->GetPrevItem(&it, nullptr), nullptr);
    ASSERT_EQ(fatal.Count(), 2u);
    EXPECT_NE(fatal.LastMessage().find("!needsRenumbering"), std::string::npos);
}

TEST_F(COvListTest, IndexToInteratorOutsideTheList) {
    for (int32_t n : {0, 1, -5}) {
        const Interator_t it = list->IndexToInterator(n);
        EXPECT_EQ(it.position, 0);
        EXPECT_EQ(it.serial, INT32_MAX);
    }
    Fill("ABC");
    Interator_t it = list->IndexToInterator(0);
    EXPECT_EQ(it.serial, INT32_MAX);
    it = list->IndexToInterator(9);
    EXPECT_EQ(it.position, 2);
    EXPECT_EQ(it.serial, 2);
    it = list->IndexToInterator(2);
    EXPECT_EQ(list->GetNextItem(&it, nullptr), objs[1]);
}

int ByKey(const void* a, const void* b) {
    AObject* x;
    AObject* y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return (KeyOf(x) / 2 > KeyOf(y) / 2) - (KeyOf(x) / 2 < KeyOf(y) / 2);
}

// The comparisons of two threads' sorts: the first waits, on its first
// call, until the second thread's sort has ended.
std::latch* gWaiterStarted = nullptr;
std::latch* gOtherSorted = nullptr;
std::atomic<bool> gWaiterCompared{false};

int CompareWaitingForTheOtherSort(const void* a, const void* b) {
    if (!gWaiterCompared.exchange(true)) {
        gWaiterStarted->count_down();
        ovtest::Deadline deadline("the other thread's COvList sort ends while this one compares");
        gOtherSorted->wait();
    }
    return ByKey(a, b);
}

// No lock is held while a comparison runs: a comparison that waits for
// another thread's sort of another list sees it end.
TEST_F(COvListTest, AComparisonThatWaitsForAnotherThreadsSortSeesItEnd) {
    std::latch started(1), sorted(1);
    gWaiterStarted = &started;
    gOtherSorted = &sorted;
    gWaiterCompared = false;
    Fill("FEDCBA");
    COvList* other = COvList::New();
    Keyed second('B'), first('A');
    other->Append(&second);
    other->Append(&first);
    std::thread sorter([&] {
        started.wait();
        other->Qsort(ByKey);
        sorted.count_down();
    });
    list->Qsort(CompareWaitingForTheOtherSort);
    sorter.join();
    EXPECT_EQ(Names(list), "ACBEDF");
    EXPECT_EQ(Names(other), "AB");
    other->Dispose();
}

TEST_F(COvListTest, QsortIsStable) {
    Fill("FEDCBA");
    list->Qsort([](const void*, const void*) { return 0; });
    EXPECT_EQ(Names(list), "FEDCBA");
    EXPECT_TRUE(list->NeedsRenumbering());
    // Keys compared halved: A(65)/2=32, B C =33, D E =34, F=35; ties keep order.
    list->Qsort(ByKey);
    EXPECT_EQ(Names(list), "ACBEDF");
}

int32_t CompareToKey(intptr_t key, void* obj) {
    const int32_t k = KeyOf(obj);
    return key < k ? -1 : key > k ? 1 : 0;
}

TEST_F(COvListTest, BinarySearchKnownAnswers) {
    int32_t index = -1;
    EXPECT_EQ(list->BinarySearch(20, CompareToKey, &index), nullptr);
    EXPECT_EQ(index, 1);
    std::vector<Keyed*> keyed = {new Keyed(10), new Keyed(20), new Keyed(30)};
    for (auto* k : keyed) list->Append(k);
    EXPECT_EQ(list->BinarySearch(20, CompareToKey, &index), keyed[1]);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(list->BinarySearch(25, CompareToKey, &index), nullptr);
    EXPECT_EQ(index, 3);
    EXPECT_EQ(list->BinarySearch(99, CompareToKey, &index), nullptr);
    EXPECT_EQ(index, 4);
    list->DisposeItems();
}

TEST_F(COvListTest, SetOperations) {
    Fill("ABC");
    COvList* other = COvList::New();
    other->Append(objs[2]);
    other->Append(objs[5]);
    other->Append(objs[0]);
    COvList* common = list->Intersection(other);
    ASSERT_NE(common, nullptr);
    EXPECT_EQ(Names(common), "CA");
    EXPECT_STREQ(common->ClassName(), "COvList");
    common->Dispose();
    COvList* none = COvList::New();
    none->Append(objs[4]);
    none->Append(objs[5]);
    EXPECT_EQ(list->Intersection(none), nullptr);

    list->RemoveList(other);
    EXPECT_EQ(Names(list), "B");
    list->AddList(none);
    EXPECT_EQ(Names(list), "BEF");
    list->Combine(other);  // other is disposed of
    EXPECT_EQ(Names(list), "BEFCFA");
    none->Dispose();
}

// A list told to remove its own items walks itself while it shrinks: every
// item goes once, and the walk neither skips one nor reads past the end.
TEST_F(COvListTest, RemovingAListFromItselfEmptiesIt) {
    Fill("ABCABD");
    list->RemoveList(list);
    EXPECT_EQ(Names(list), "");
}

TEST_F(COvListTest, HandleListsCopySizeAndDispose) {
    const char ten[10] = "123456789";
    const char twenty[20] = "abcdefghijklmnopqrs";
    list->AppendAsHandle(ten, 10);
    EXPECT_TRUE(list->ItemsAreHandles());
    EXPECT_FALSE(list->ItemsAreObjects());
    list->AppendAsHandle(twenty, 20);
    EXPECT_EQ(list->SizeWithItems(), list->Size() + 30);

    COvList* deep = list->DeepCopy();
    ASSERT_EQ(deep->numItems, 2);
    for (int32_t n = 1; n <= 2; ++n) {
        auto* a = reinterpret_cast<Handle>(list->NthItem(n));
        auto* b = reinterpret_cast<Handle>(deep->NthItem(n));
        EXPECT_NE(a, b);
        ASSERT_EQ(OvGetHandleSize(a), OvGetHandleSize(b));
        EXPECT_EQ(std::memcmp(*a, *b, static_cast<size_t>(OvGetHandleSize(a))), 0);
    }
    deep->DisposeItems();
    EXPECT_EQ(deep->numItems, 0);
    deep->Dispose();

    list->PrependAsHandle(ten, 3);
    list->InsertHandleAt(ten, 4, 2);
    list->AppendThisHandle(nullptr);  // a null item in the middle must not hide the rest
    list->AppendAsHandle(twenty, 5);
    EXPECT_EQ(list->numItems, 6);
    list->DisposeItems();  // ASan reports any handle left behind
    EXPECT_EQ(list->numItems, 0);
}

TEST_F(COvListTest, DeepCopyOfObjectsAndCopyItemsWithAnotherBase) {
    int32_t disposals = 0;
    list->Append(new Keyed(1, &disposals));
    list->Append(new Keyed(2, &disposals));
    COvList* deep = list->DeepCopy();
    for (int32_t n = 1; n <= 2; ++n) {
        EXPECT_NE(deep->NthItem(n), list->NthItem(n));
        EXPECT_EQ(KeyOf(deep->NthItem(n)), n);
    }
    EXPECT_EQ(deep->SizeWithItems(), deep->Size() + 2 * list->NthItem(1)->Size());
    deep->DisposeAll();
    EXPECT_EQ(disposals, 2);

    list->SetIndexBase(0);
    COvList* dest = COvList::New();
    list->CopyItems(dest);
    ASSERT_EQ(dest->numItems, 2);
    EXPECT_EQ(KeyOf(dest->NthItem(1)), 1);
    EXPECT_EQ(KeyOf(dest->NthItem(2)), 2);
    dest->DisposeAll();
    list->DisposeItems();
    EXPECT_EQ(disposals, 6);
}

// Adding a list to itself doubles it once; combining it with itself leaves it
// as it is (its items already belong to it, and it stays alive).
TEST_F(COvListTest, AddListAndCombineWithItself) {
    Fill("ABC");
    list->AddList(list);
    EXPECT_EQ(Names(list), "ABCABC");
    EXPECT_EQ(Walk(list), "ABCABC");
    list->Combine(list);
    EXPECT_EQ(Names(list), "ABCABC");
    EXPECT_STREQ(list->ClassName(), "COvList");
    COvList* empty = COvList::New();
    empty->AddList(empty);
    empty->Combine(empty);
    EXPECT_EQ(empty->numItems, 0);
    empty->Dispose();
}

// A hand-made cursor before the first item expects the first item; nothing
// outside the block is read.
TEST_F(COvListTest, CursorBelowTheStartStartsAtTheFirstItem) {
    Fill("ABC");
    list->Renumber();
    for (int32_t position : {-1, -2, -100, INT32_MIN}) {
        for (int32_t serial : {0, 1, INT32_MIN}) {
            SCOPED_TRACE(std::to_string(position) + " " + std::to_string(serial));
            Interator_t it{position, serial};
            EXPECT_EQ(list->GetNextItem(&it, nullptr), objs[0]);
            EXPECT_EQ(list->GetNextItem(&it, nullptr), objs[1]);
            it = {position, serial};
            EXPECT_EQ(list->GetNextItem(&it, [](void* o) -> unsigned char { return KeyOf(o) == 'C'; }),
                      objs[2]);
            it = {position, serial};
            EXPECT_EQ(list->GetPrevItem(&it, nullptr), nullptr);
        }
    }
}

// An object whose Copy fails once a countdown runs out; counts the live copies.
class Fragile : public AObject {
public:
    static int32_t copiesLeft;
    static int32_t live;
    Fragile() { ++live; }
    Fragile(const Fragile&) : AObject() { ++live; }
    ~Fragile() noexcept(false) override { --live; }
    AObject* Copy() override {
        if (copiesLeft-- == 0) +XError("TEST_COPY_FAILED");
        return new Fragile(*this);
    }
};
int32_t Fragile::copiesLeft = 0;
int32_t Fragile::live = 0;

// A DeepCopy whose later item fails to copy frees the copies already made,
// and leaves the source as it was.
TEST_F(COvListTest, DeepCopyFailingLateFreesTheCopiesMade) {
    std::vector<Fragile*> items;
    for (int i = 0; i < 4; ++i) {
        items.push_back(new Fragile);
        list->Append(items.back());
    }
    for (int32_t failAt : {0, 1, 3}) {
        SCOPED_TRACE(failAt);
        const ovtest::MemCounts before = ovtest::MemNow();
        Fragile::copiesLeft = failAt;
        EXPECT_EQ(ovtest::RaisedCode([&] { list->DeepCopy(); }), "TEST_COPY_FAILED");
        EXPECT_EQ(Fragile::live, 4);
        EXPECT_EQ(ovtest::MemNow(), before);
        for (int32_t n = 1; n <= 4; ++n) EXPECT_EQ(list->NthItem(n), items[size_t(n - 1)]);
    }
    // CopyItems into a list with items of its own puts those back.
    COvList* dest = COvList::New();
    dest->Append(objs[0]);
    Fragile::copiesLeft = 2;
    EXPECT_EQ(ovtest::RaisedCode([&] { list->CopyItems(dest); }), "TEST_COPY_FAILED");
    EXPECT_EQ(Names(dest), "A");
    EXPECT_EQ(Fragile::live, 4);
    dest->Dispose();
    Fragile::copiesLeft = 100;
    COvList* deep = list->DeepCopy();
    EXPECT_EQ(Fragile::live, 8);
    deep->DisposeAll();
    list->DisposeItems();
    EXPECT_EQ(Fragile::live, 0);
}

// Each allocation of an insertion, a handle insertion, a copy and a deep copy
// fails in turn: MEM_OUT_OF_MEMORY, the list as it was, nothing leaked.
TEST_F(COvListTest, EveryFailingAllocationOfInsertsAndCopies) {
    const char bytes[6] = "hello";
    COvList* subject = nullptr;
    COvList* made = nullptr;
    auto makeObjects = [&] {
        made = nullptr;
        subject = COvList::New();
        for (const char* p = "ABC"; *p; ++p) subject->Append(objs[size_t(*p - 'A')]);
    };
    auto makeHandles = [&] {
        made = nullptr;
        subject = COvList::New();
        for (int i = 0; i < 3; ++i) subject->AppendAsHandle(bytes, i + 1);
    };
    auto dropObjects = [&] {
        if (made) made->Dispose();
        subject->Dispose();
    };
    auto dropHandles = [&] {
        if (made) made->DisposeAll();
        subject->DisposeAll();
    };
    auto handleSizes = [](COvList* l) {
        std::vector<int32_t> out;
        for (int32_t n = 1; n <= l->numItems; ++n)
            out.push_back(OvGetHandleSize(reinterpret_cast<Handle>(l->NthItem(n))));
        return out;
    };
    {
        SCOPED_TRACE("Append into a full block");
        EXPECT_GE(ovtest::WalkOutOfMemory({makeObjects, [&] { subject->Append(objs[3]); },
                                           [&](bool failed) {
                                               EXPECT_EQ(Names(subject), failed ? "ABC" : "ABCD");
                                               EXPECT_EQ(Walk(subject), failed ? "ABC" : "ABCD");
                                           },
                                           dropObjects}),
                  1);
    }
    {
        SCOPED_TRACE("InsertHandleAt");
        EXPECT_GE(ovtest::WalkOutOfMemory({makeHandles, [&] { subject->InsertHandleAt(bytes, 5, 2); },
                                           [&](bool failed) {
                                               EXPECT_EQ(handleSizes(subject),
                                                         failed ? (std::vector<int32_t>{1, 2, 3})
                                                                : (std::vector<int32_t>{1, 5, 2, 3}));
                                           },
                                           dropHandles}),
                  2);
    }
    {
        SCOPED_TRACE("Intersection");
        COvList* other = COvList::New();
        for (const char* p = "CXA"; *p; ++p) other->Append(objs[size_t(*p == 'X' ? 5 : *p - 'A')]);
        EXPECT_GE(ovtest::WalkOutOfMemory({makeObjects, [&] { made = subject->Intersection(other); },
                                           [&](bool failed) {
                                               EXPECT_EQ(Names(subject), "ABC");
                                               if (failed) {
                                                   EXPECT_EQ(made, nullptr);
                                               } else {
                                                   ASSERT_NE(made, nullptr);
                                                   EXPECT_EQ(Names(made), "CA");
                                               }
                                           },
                                           dropObjects}),
                  2);
        other->Dispose();
    }
    {
        SCOPED_TRACE("Copy");
        EXPECT_GE(
            ovtest::WalkOutOfMemory({makeObjects, [&] { made = static_cast<COvList*>(subject->Copy()); },
                                     [&](bool failed) {
                                         EXPECT_EQ(Names(subject), "ABC");
                                         if (failed) {
                                             EXPECT_EQ(made, nullptr);
                                         } else {
                                             EXPECT_EQ(Names(made), "ABC");
                                         }
                                     },
                                     dropObjects}),
            2);
    }
    {
        SCOPED_TRACE("DeepCopy of handles");
        EXPECT_GE(
            ovtest::WalkOutOfMemory({makeHandles, [&] { made = subject->DeepCopy(); },
                                     [&](bool failed) {
                                         EXPECT_EQ(handleSizes(subject), (std::vector<int32_t>{1, 2, 3}));
                                         if (failed) {
                                             EXPECT_EQ(made, nullptr);
                                         } else {
                                             EXPECT_EQ(handleSizes(made), (std::vector<int32_t>{1, 2, 3}));
                                         }
                                     },
                                     dropHandles}),
            5);
    }
    {
        SCOPED_TRACE("DeepCopy of objects");
        EXPECT_GE(ovtest::WalkOutOfMemory({makeObjects, [&] { made = subject->DeepCopy(); },
                                           [&](bool failed) {
                                               EXPECT_EQ(Names(subject), "ABC");
                                               if (failed) {
                                                   EXPECT_EQ(made, nullptr);
                                               } else {
                                                   EXPECT_EQ(Names(made), "ABC");
                                                   for (int32_t n = 1; n <= 3; ++n)
                                                       EXPECT_NE(made->NthItem(n), subject->NthItem(n));
                                               }
                                           },
                                           [&] {
                                               if (made) made->DisposeAll();
                                               made = nullptr;
                                               subject->Dispose();
                                           }}),
                  5);
    }
}

// Random inserts, deletes, moves, sorts and searches against std::vector.
TEST_F(COvListTest, DifferentialAgainstVector) {
    const unsigned seed = ovtest::TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::printf("COvList differential seed %u\n", seed);
    std::mt19937 rng(seed);
    std::vector<Keyed*> pool;
    for (int i = 0; i < 40; ++i) pool.push_back(new Keyed(static_cast<int32_t>(rng() % 30)));
    std::vector<AObject*> oracle;
    auto check = [&] {
        ASSERT_EQ(list->numItems, static_cast<int32_t>(oracle.size()));
        for (size_t i = 0; i < oracle.size(); ++i)
            ASSERT_EQ(list->NthItem(static_cast<int32_t>(i + 1)), oracle[i]);
    };
    for (int step = 0; step < 3000; ++step) {
        const auto n = static_cast<int32_t>(oracle.size());
        AObject* obj = pool[rng() % pool.size()];
        switch (rng() % 7) {
            case 0:
                list->Append(obj);
                oracle.push_back(obj);
                break;
            case 1: {
                const int32_t at = static_cast<int32_t>(rng() % (n + 2));
                list->InsertAt(obj, at + 1);
                oracle.insert(oracle.begin() + std::min(at, n), obj);
                break;
            }
            case 2:
                if (n) {
                    const int32_t at = static_cast<int32_t>(rng() % n);
                    list->DeleteItem(at + 1);
                    oracle.erase(oracle.begin() + at);
                }
                break;
            case 3: {
                list->Remove(obj);
                const auto it = std::find(oracle.begin(), oracle.end(), obj);
                if (it != oracle.end()) oracle.erase(it);
                break;
            }
            case 4:
                if (n) {
                    const int32_t from = static_cast<int32_t>(rng() % n),
                                  to = static_cast<int32_t>(rng() % n);
                    list->MoveItemToIndex(from + 1, to + 1);
                    AObject* moved = oracle[from];
                    oracle.erase(oracle.begin() + from);
                    oracle.insert(oracle.begin() + to, moved);
                }
                break;
            case 5: {
                // A full walk that deletes some items as it goes sees every item once.
                std::vector<AObject*> seen, kept;
                Interator_t it{};
                for (void* o = list->GetFirstItem(&it, nullptr); o; o = list->GetNextItem(&it, nullptr)) {
                    seen.push_back(static_cast<AObject*>(o));
                    if (rng() % 4 == 0)
                        list->DeleteItem(it.position);  // the item just received
                    else
                        kept.push_back(static_cast<AObject*>(o));
                }
                ASSERT_EQ(seen, oracle);
                oracle = kept;
                break;
            }
            case 6:
                if (rng() % 10 == 0) {
                    auto byKey = [](const void* a, const void* b) {
                        AObject* x;
                        AObject* y;
                        std::memcpy(&x, a, sizeof x);
                        std::memcpy(&y, b, sizeof y);
                        return (KeyOf(x) > KeyOf(y)) - (KeyOf(x) < KeyOf(y));
                    };
                    list->Qsort(byKey);
                    std::stable_sort(oracle.begin(), oracle.end(),
                                     [](AObject* x, AObject* y) { return KeyOf(x) < KeyOf(y); });
                    check();
                    const intptr_t key = static_cast<intptr_t>(rng() % 32);
                    int32_t index = 0;
                    void* found = list->BinarySearch(key, CompareToKey, &index);
                    const auto lower = std::lower_bound(oracle.begin(), oracle.end(), key,
                                                        [](AObject* o, intptr_t k) { return KeyOf(o) < k; });
                    if (found) {
                        ASSERT_EQ(KeyOf(found), key);
                        ASSERT_EQ(list->NthItem(index), found);
                    } else {
                        ASSERT_TRUE(lower == oracle.end() || KeyOf(*lower) != key);
                        ASSERT_EQ(index - 1, lower - oracle.begin());
                    }
                }
                break;
        }
        check();
    }
    for (auto* k : pool) k->Dispose();
}

}  // namespace OVTEST_FILE
}  // namespace
