/*
 * Exercises AList, a growable list of object pointers, and its parent ACluster through GoogleTest
 * cases. The fixture builds six objects and one empty list for every test; most tests fill the
 * list with A, B and C, act on it, and compare the order as a string of letters. The list does not
 * own its items: removing them or disposing of the list leaves them alive, and only DisposeItems
 * and DisposeAll dispose of them. Callbacks that capture nothing share state with their test
 * through file-level globals, which each test must set before it starts a walk.
 */
#include <climits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/lists/AList.h"
#include "ovcore/runtime/XError.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

constexpr unsigned char TRUE = 1, FALSE = 0;

// An object that counts its disposals.
class Counted : public AObject {
public:
    // A null counter means the disposal goes uncounted, as for the fixture's own objects.
    explicit Counted(int32_t* disposals = nullptr) : disposals(disposals) {}
    void Dispose() override {
        // The count comes before the base Dispose, after which no member may be touched.
        if (disposals) ++*disposals;
        AObject::Dispose();
    }
    // Borrowed, so the counter must outlive the object.
    int32_t* disposals;
};

class AListTest : public ::testing::Test {
protected:
    // Memory is brought up before the first object is made. A list takes two steps, new and then
    // IList, before any other call.
    void SetUp() override {
        ovtest::BringUpMemory();
        for (auto& o : objs) o = new Counted;
        list = new AList;
        list->IList();
    }
    // The list goes first and leaves its items alone, so each object is disposed of exactly once
    // here. A test must therefore not dispose of anything in objs itself.
    void TearDown() override {
        if (list) list->Dispose();
        for (auto* o : objs) o->Dispose();
    }
    // The list's objects, each named by its index in objs ('A' + i), '?' otherwise.
    std::string Names(AList* l) {
        std::string out;
        // NthItem counts from one whatever the index base, so this loop also works in the tests
        // that change the base.
        for (int32_t n = 1; n <= l->numItems; ++n) {
            AObject* o = l->NthItem(n);
            char c = '?';
            for (size_t i = 0; i < objs.size(); ++i)
                if (objs[i] == o) c = static_cast<char>('A' + i);
            out += c;
        }
        return out;
    }
    void FillABC() {
        for (int i = 0; i < 3; ++i) list->Append(objs[i]);
    }
    std::vector<AObject*> objs = std::vector<AObject*>(6);  // A B C D E F
    AList* list = nullptr;
};

TEST_F(AListTest, NewClusterIsEmptyWithThreeSlotsOfPointerRecords) {
    ACluster* c = new ACluster;
    c->ICluster();
    EXPECT_EQ(c->numItems, 0);
    EXPECT_EQ(c->GetSlots(), 3);
    EXPECT_EQ(c->GetElementSize(), static_cast<int32_t>(sizeof(ClusterItem)));
    EXPECT_EQ(c->GetBlockSize(), 3);
    EXPECT_STREQ(c->ClassName(), "ACluster");
    EXPECT_TRUE(c->IsInstanceOf("AArray"));
    EXPECT_FALSE(c->IsInstanceOf("AList"));
    EXPECT_TRUE(list->IsInstanceOf("AList"));
    EXPECT_TRUE(list->IsInstanceOf("ACluster"));
    c->Dispose();
    static_assert(!std::is_copy_constructible_v<AList> && !std::is_copy_assignable_v<AList>);
}

TEST_F(AListTest, MembershipByPointer) {
    list->Add(objs[0]);
    // Duplicates are kept: two Adds of A give two items, and one Remove takes away just one of
    // them.
    list->Add(objs[0]);
    EXPECT_EQ(list->numItems, 2);
    list->Remove(objs[0]);
    EXPECT_EQ(list->numItems, 1);
    EXPECT_TRUE(list->Includes(objs[0]));
    // Offset counts from zero and reports an absent object as INT32_MIN. FindIndex adds the index
    // base, 1 here, so its answer for the same object is INT32_MIN + 1. Removing an absent object
    // changes nothing.
    EXPECT_EQ(list->Offset(objs[1]), INT32_MIN);
    list->Remove(objs[1]);
    EXPECT_EQ(list->numItems, 1);
    EXPECT_EQ(list->FindIndex(objs[1]), INT32_MIN + 1);
    void* p = nullptr;
    list->GetItem(&p, 1);
    EXPECT_EQ(p, objs[0]);
}

TEST_F(AListTest, PlacingAndMovingKnownAnswers) {
    struct Case {
        const char* name;
        // A plain function pointer; each capture-free lambda converts to it, and its auto& takes
        // the vector type from this signature.
        void (*op)(AList*, std::vector<AObject*>&);
        const char* expected;
    };
    // Every case starts from ABC; o[3] is D and o[4] is E, which is never in the list. Up means
    // towards the front, down towards the end. Inserting after the absent E puts D behind the
    // first item, giving ADBC, and an index past the end, such as 50, appends.
    const Case cases[] = {
        {"InsertAfter B", [](AList* l, auto& o) { l->InsertAfter(o[3], o[1]); }, "ABDC"},
        {"InsertAfter absent", [](AList* l, auto& o) { l->InsertAfter(o[3], o[4]); }, "ADBC"},
        {"BringFront C", [](AList* l, auto& o) { l->BringFront(o[2]); }, "CAB"},
        {"SendBack A", [](AList* l, auto& o) { l->SendBack(o[0]); }, "BCA"},
        {"MoveDown A", [](AList* l, auto& o) { l->MoveDown(o[0]); }, "BAC"},
        {"MoveUp C", [](AList* l, auto& o) { l->MoveUp(o[2]); }, "ACB"},
        {"Prepend", [](AList* l, auto& o) { l->Prepend(o[3]); }, "DABC"},
        {"MoveToIndex A 3", [](AList* l, auto& o) { l->MoveToIndex(o[0], 3); }, "BCA"},
        {"InsertAt 2", [](AList* l, auto& o) { l->InsertAt(o[3], 2); }, "ADBC"},
        {"InsertAt past end", [](AList* l, auto& o) { l->InsertAt(o[3], 50); }, "ABCD"},
        {"move absent", [](AList* l, auto& o) { l->BringFront(o[4]); }, "ABC"},
        // The ends have nowhere to go: nothing happens, nothing is fatal.
        {"MoveUp first", [](AList* l, auto& o) { l->MoveUp(o[0]); }, "ABC"},
        {"MoveDown last", [](AList* l, auto& o) { l->MoveDown(o[2]); }, "ABC"},
    };
    ovtest::RecordingFatal fatal;
    for (const Case& c : cases) {
        // RemoveAll empties the list without disposing of the objects, so the next case can use
        // them again.
        list->RemoveAll();
        FillABC();
        c.op(list, objs);
        EXPECT_EQ(Names(list), c.expected) << c.name;
    }
    EXPECT_EQ(fatal.Count(), 0u);
    AList* empty = new AList;
    empty->IList();
    // With no first item to stand behind, the new object becomes item 1.
    empty->InsertAfter(objs[0], objs[1]);
    EXPECT_EQ(empty->NthItem(1), objs[0]);
    empty->Dispose();
}

TEST_F(AListTest, PositionsCountFromOneWhateverTheBase) {
    FillABC();
    EXPECT_EQ(list->NthItem(0), nullptr);
    EXPECT_EQ(list->NthItem(4), nullptr);
    EXPECT_EQ(list->FirstItem(), objs[0]);
    EXPECT_EQ(list->LastItem(), objs[2]);
    // The base shifts what FindIndex returns, from 1 to 0 for A, but not the positions NthItem
    // takes.
    list->SetIndexBase(0);
    EXPECT_EQ(list->NthItem(1), objs[0]);
    EXPECT_EQ(list->FindIndex(objs[0]), 0);
    list->Prepend(objs[3]);
    EXPECT_EQ(Names(list), "DABC");
    list->RemoveAll();
    EXPECT_EQ(list->FirstItem(), nullptr);
    EXPECT_EQ(list->LastItem(), nullptr);
}

// With the index base near INT32_MAX an object whose index would pass it
// cannot be named: moves that need such an index leave the list alone, the
// others still work, and no index is computed by overflowing.
TEST_F(AListTest, IndexBaseNearTheTopMovesOnlyNameableItems) {
    ovtest::RecordingFatal fatal;
    FillABC();
    // A now has index INT32_MAX - 1 and B has INT32_MAX; C's would be one more, which int32_t
    // cannot hold.
    list->SetIndexBase(INT32_MAX - 1);
    list->BringFront(objs[2]);
    // A itself can be named, but its target is the last place, whose index cannot.
    list->SendBack(objs[0]);
    list->MoveUp(objs[2]);
    list->MoveToIndex(objs[2], INT32_MAX - 1);
    EXPECT_EQ(Names(list), "ABC");
    // A and B trade places using only the two valid indexes, so this move and the one back
    // succeed.
    list->MoveDown(objs[0]);
    EXPECT_EQ(Names(list), "BAC");
    list->MoveUp(objs[0]);
    EXPECT_EQ(Names(list), "ABC");
    list->Remove(objs[2]);
    EXPECT_EQ(Names(list), "ABC");
    // B sits at INT32_MAX, the last index that can be named, so it can still be removed.
    list->Remove(objs[1]);
    EXPECT_EQ(Names(list), "AC");
    EXPECT_EQ(fatal.Count(), 0u);
}

unsigned char IsAOrC(void* obj, intptr_t arg) {
    // The integer argument carries the address of the fixture's vector.
    auto* objs = reinterpret_cast<std::vector<AObject*>*>(arg);
    // Only the low byte counts: 0x100 is FALSE.
    return static_cast<unsigned char>(obj == (*objs)[0] || obj == (*objs)[2] ? 0x101 : 0x100);
}

TEST_F(AListTest, SearchesForwardAndBackward) {
    FillABC();
    const auto arg = reinterpret_cast<intptr_t>(&objs);
    EXPECT_EQ(list->FirstSuccess1(IsAOrC, arg), objs[0]);
    // The backward search meets C first, while both forward ones stop at A.
    EXPECT_EQ(list->LastSuccess1(IsAOrC, arg), objs[2]);
    EXPECT_EQ(list->FindItem1(IsAOrC, arg), objs[0]);
    auto never = [](void*) -> unsigned char { return FALSE; };
    EXPECT_EQ(list->FirstSuccess(never), nullptr);
    EXPECT_EQ(list->LastSuccess(never), nullptr);
    EXPECT_FALSE(list->IsChangesLocked());
}

AList* gWalked = nullptr;
std::vector<void*> gSeen;

TEST_F(AListTest, WalkLocksChangesAndRestoresTheLock) {
    FillABC();
    gWalked = list;
    gSeen.clear();
    ovtest::RecordingFatal fatal;
    list->DoForEach([](void* obj) {
        gSeen.push_back(obj);
        // The walk holds the change lock, so each Append is refused with a fatal report. The
        // recorder lets the walk carry on, hence three reports and still three items.
        gWalked->Append(static_cast<AObject*>(obj));
    });
    EXPECT_EQ(gSeen.size(), 3u);
    EXPECT_EQ(list->numItems, 3);
    ASSERT_EQ(fatal.Count(), 3u);
    EXPECT_NE(fatal.LastMessage().find("lockChanges == FALSE"), std::string::npos);
    EXPECT_FALSE(list->IsChangesLocked());

    // A nested walk leaves the outer walk's lock in place.
    list->DoForEach([](void*) {
        gWalked->DoForEach([](void*) {});
        EXPECT_TRUE(gWalked->IsChangesLocked());
    });
    // A lock set before the walk must survive it: the walk puts back the earlier state instead of
    // clearing it.
    list->SetLockChanges(TRUE);
    list->DoForEach1([](void*, intptr_t) {}, 0);
    EXPECT_TRUE(list->IsChangesLocked());
    list->SetLockChanges(FALSE);
}

TEST_F(AListTest, FailingCallbackRestoresTheLockAndRaises) {
    FillABC();
    // A standard exception leaves the walk as a raised error with the code "std::exception",
    // whereas an XError keeps its own code.
    EXPECT_EQ(ovtest::RaisedCode([&] { list->DoForEach([](void*) { throw std::runtime_error("x"); }); }),
              "std::exception");
    EXPECT_FALSE(list->IsChangesLocked());
    EXPECT_EQ(ovtest::RaisedCode([&] {
                  list->LastSuccess([](void*) -> unsigned char {
                      +XError("TEST_CODE", 0);
                      return FALSE;
                  });
              }),
              "TEST_CODE");
    EXPECT_FALSE(list->IsChangesLocked());
}

TEST_F(AListTest, DisposeItemsDisposesEachOnceAndShrinks) {
    int32_t disposals = 0;
    for (int i = 0; i < 10; ++i) list->Append(new Counted(&disposals));
    list->Append(nullptr);  // an empty item is skipped
    // Eleven items, the null one included, need four blocks of three slots.
    EXPECT_EQ(list->GetSlots(), 12);
    list->SetLockChanges(TRUE);  // not consulted
    list->DisposeItems();
    EXPECT_EQ(disposals, 10);
    EXPECT_EQ(list->numItems, 0);
    EXPECT_EQ(list->GetSlots(), 3);

    AList* owned = new AList;
    owned->IList();
    owned->Append(new Counted(&disposals));
    // DisposeAll disposes of the list as well as its items, so owned must not be used afterwards.
    owned->DisposeAll();
    EXPECT_EQ(disposals, 11);
}

// A callback, or an object's Dispose run by DisposeItems, that disposes of
// the list: the walk makes no further call and disposes of it as it ends.
// Under the sanitizers a walk that went on in the freed list is a report.
AList* gDoomed = nullptr;
class DisposesTheList : public Counted {
public:
    using Counted::Counted;
    void Dispose() override {
        // The exchange clears gDoomed before the call, so the list is asked to dispose of itself
        // only once.
        if (AList* l = std::exchange(gDoomed, nullptr)) l->Dispose();
        Counted::Dispose();
    }
};

TEST_F(AListTest, ACallbackOrAnObjectMayDisposeOfTheList) {
    for (const int how : {0, 1, 2, 3}) {
        SCOPED_TRACE(how);
        int32_t disposals = 0;
        // Set afresh each round, because the middle object's Dispose resets gDoomed to null.
        AList* l = gDoomed = new AList;
        l->IList();
        l->Append(new Counted(&disposals));
        l->Append(new DisposesTheList(&disposals));
        l->Append(new Counted(&disposals));
        gSeen.clear();
        if (how < 2) {
            // Every object goes, and the list once, after the walk.
            if (how == 0)
                l->DisposeItems();
            else
                l->DisposeAll();
            EXPECT_EQ(disposals, 3);
            EXPECT_EQ(gDoomed, nullptr);
            continue;
        }
        if (how == 2) {
            l->DoForEach([](void* obj) {
                gSeen.push_back(obj);
                // DisposeAll runs inside the walk, at the second of three objects. All three are
                // disposed of, yet the third is never passed to the callback.
                if (gSeen.size() == 2) gDoomed->DisposeAll();
            });
        } else {
            EXPECT_EQ(l->FindItem([](void* obj) -> unsigned char {
                gSeen.push_back(obj);
                gDoomed->DisposeAll();
                return FALSE;
            }),
                      nullptr);
        }
        // Rounds 2 and 3 dispose of the list at their second and first call, so exactly that many
        // objects were seen.
        EXPECT_EQ(gSeen.size(), how == 2 ? 2u : 1u);
        EXPECT_EQ(disposals, 3);
    }
}

TEST_F(AListTest, CopyHoldsTheSamePointersInItsOwnBlock) {
    FillABC();
    for (int i = 0; i < 3; ++i) list->Append(objs[3]);  // grow: Resize keeps hObjects in step
    auto* copy = static_cast<AList*>(list->Copy());
    EXPECT_STREQ(copy->ClassName(), "AList");
    EXPECT_NE(copy->GetItemsHandle(), list->GetItemsHandle());
    EXPECT_EQ(Names(copy), "ABCDDD");
    // Changing the copy, from ABCDDD to BCDDDE, must not show in the original.
    copy->Append(objs[4]);
    copy->Remove(objs[0]);
    EXPECT_EQ(Names(copy), "BCDDDE");
    EXPECT_EQ(Names(list), "ABCDDD");
    copy->Dispose();  // the objects stay alive
    EXPECT_EQ(list->Offset(objs[2]), 2);
}

}  // namespace OVTEST_FILE
}  // namespace
