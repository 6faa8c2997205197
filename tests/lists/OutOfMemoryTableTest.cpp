// One table for the containers' changing operations: each fails on its
// first, second, ... allocation until it succeeds, and after each failure the
// container reads exactly as before (items, counts, order, the record list's
// consistency check) and nothing is left allocated (the walk's counters, and
// ASan).
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/lists/AArray2.h"
#include "ovcore/lists/AHashTable.h"
#include "ovcore/lists/AOrderedArray.h"
#include "ovcore/lists/ASimpleList.h"
#include "ovcore/lists/ASortedArray.h"
#include "ovcore/lists/CDictionary.h"
#include "ovcore/lists/COvList.h"
#include "ovcore/lists/CStringDict.h"
#include "ovcore/lists/RangeArray.h"
#include "ovcore/lists/tsSearchSortableArray.h"

#include "DLTestSupport.h"
#include "OutOfMemoryWalk.h"

namespace {
namespace OVTEST_FILE {

using namespace dltest;

// Element function handed to AArray2. Called with a null func it only answers the item size, 4.
// Otherwise func works on a local copy, which is written back only when modify is set. The handle
// is dereferenced again for the write, so no pointer into the block is held across the call to
// func.
int32_t Ints(AArray2::ElemFunc func, void* userData, Handle items, int32_t offset, unsigned char modify) {
    if (!func) return 4;
    int32_t value;
    std::memcpy(&value, *items + offset, 4);
    const unsigned char answer = func(&value, userData);
    if (modify) std::memcpy(*items + offset, &value, 4);
    return answer;
}
// Compares two stored 32-bit items and yields -1, 0 or 1. Testing both directions instead of
// subtracting keeps INT32_MIN against 1 from overflowing.
int32_t Order(const void* a, const void* b, void*) {
    int32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return (x > y) - (x < y);
}
// Adapter to the two-argument comparison that AArray::Qsort takes; Order ignores its third
// argument, so null will do.
int QOrder(const void* a, const void* b) { return Order(a, b, nullptr); }

// An array's items and room as text.
std::string ArrayText(AArray* a) {
    std::string out = std::to_string(a->numItems) + ":";
    for (int32_t i = 0; i < a->numItems; ++i) {
        int32_t v = 0;
        // Indexes are counted from the array's own base, so the loop reads the right items
        // whatever GetIndexBase answers.
        a->GetItem(&v, a->GetIndexBase() + i);
        out += " " + std::to_string(v);
    }
    return out;
}

// Item for the cluster rows: its key is what ClusterText prints and KeyOrder sorts by, so each
// object can be told apart in the text.
class Keyed : public AObject {
public:
    explicit Keyed(int32_t k) : key(k) {}
    int32_t key;
};
// Reads a cluster's keys in list order. The cast is unchecked, so every cluster row's maker has to
// return a COvList; NthItem counts from 1, hence the loop's bounds.
std::string ClusterText(ACluster* c) {
    auto* list = static_cast<COvList*>(c);
    std::string out = std::to_string(c->numItems) + ":";
    for (int32_t i = 1; i <= c->numItems; ++i)
        out += " " + std::to_string(static_cast<Keyed*>(list->NthItem(i))->key);
    return out;
}
// Here a and b point at the list's slots, which hold object pointers, so the pointer is copied out
// of each slot before its key is read.
int KeyOrder(const void* a, const void* b) {
    AObject* x = nullptr;
    AObject* y = nullptr;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    const int32_t kx = static_cast<Keyed*>(x)->key, ky = static_cast<Keyed*>(y)->key;
    return (kx > ky) - (kx < ky);
}

// The list's records in main order, then each thread's in slot order.
std::string ListText(intptr_t list) {
    std::string out;
    for (int32_t n : MainOrder(list)) out += std::to_string(n) + " ";
    for (Handle t = Hdr(list).firstThread; t; t = Thr(t).next) {
        // The key count and the unsorted count go into the text along with the records, so a
        // thread whose order is unchanged but whose bookkeeping moved still reads differently.
        out += "| k" + std::to_string(NumKeys(t)) + " u" + std::to_string(Thr(t).unsortedCount) + ":";
        for (int32_t n : ThreadOrder(reinterpret_cast<intptr_t>(t))) out += " " + std::to_string(n);
    }
    // The consistency check becomes part of the text: a list left damaged by a failed operation
    // differs from its earlier reading even when all its records still come out in the same order.
    return out + (DLCheckList(list) ? "" : " (inconsistent)");
}

// One operation under test. The callables take no subject: make stores it in one of the globals
// below, and the others find it there. They run as make, op_, text, drop, many times over, so make
// has to build from scratch and drop has to leave nothing behind for the next round.
struct Row {
    const char* op;
    std::function<void()> make;         // builds the subject (not under the hook)
    std::function<void()> op_;          // the changing operation
    std::function<std::string()> text;  // the subject as it reads
    std::function<void()> drop;         // releases everything
    bool allocates = true;              // false: an operation that may need no memory
};

// The subjects of the rows; one at a time.
AArray* gA = nullptr;
ACluster* gC = nullptr;
AHashTable* gH = nullptr;
CDictionary* gD = nullptr;
ASimpleList* gS = nullptr;
// The list under test, with the two threads ListRow creates on it: gT carries a key, gT2 is filled
// by hand up to the edge of its slots.
intptr_t gL = 0;
intptr_t gT = 0, gT2 = 0;
tsSearchSortableArray<int32_t>* gTs = nullptr;
// Owns the Keyed objects that the cluster rows put in gC. An operation records its new object here
// before adding it, so a failed add still leaves the object where drop will dispose of it.
std::vector<AObject*> gObjs;

// Array rows: a subject of 40 items in scrambled order.
Row ArrayRow(
    const char* op, std::function<AArray*()> make, std::function<void(AArray*)> change,
    std::function<void(AArray*)> prepare = [](AArray* a) { a->Resize(a->numItems); }) {
    return Row{op,
               [make, prepare] {
                   gA = make();
                   for (int32_t i = 0; i < 40; ++i) {
                       // 17 and 40 share no factor, so the values are 0 to 39, each once, starting
                       // 0, 17, 34, 11, 28. Distinct values make a moved or lost item show in the
                       // text.
                       const int32_t v = (i * 17) % 40;
                       // The largest index asks for a place past the last item, so the items keep
                       // the order in which they are generated.
                       gA->InsertAtIndex(&v, INT32_MAX);
                   }
                   prepare(gA);  // by default no room to spare: an insertion grows
               },
               [change] { change(gA); }, [] { return ArrayText(gA); }, [] { gA->Dispose(); }};
}
AArray* NewArray() { return AArray::New(4); }
AArray* NewArray2() { return AArray2::New(Ints); }
AArray* NewSorted() { return ASortedArray::New(Ints, Order, nullptr, nullptr, nullptr); }
AArray* NewOrdered() { return AOrderedArray::New(4, kOrderedLong); }

// Builds a row over a list of 12 objects whose keys are 0 to 11, each once, in the order 0, 5, 10,
// 3, 8, 1 and so on, since 5 and 12 share no factor.
Row ClusterRow(const char* op, std::function<ACluster*()> make, std::function<void(ACluster*)> change) {
    return Row{op,
               [make] {
                   gC = make();
                   for (int32_t i = 0; i < 12; ++i) {
                       gObjs.push_back(new Keyed((i * 5) % 12));
                       gC->Add(gObjs.back());
                   }
               },
               [change] { change(gC); }, [] { return ClusterText(gC); },
               [] {
                   // The list goes first, while the objects it points to still exist, and then the
                   // objects one by one. Clearing gObjs matters because the next make appends to
                   // it: a pointer left behind would be disposed of twice.
                   gC->Dispose();
                   for (AObject* o : gObjs) o->Dispose();
                   gObjs.clear();
               }};
}
ACluster* NewList() { return COvList::New(); }

Row ListRow(const char* op, std::function<void()> change) {
    return Row{op,
               [] {
                   gL = DLCreate();
                   // Records go in from 30 down to 1, so the main order runs 30, 29, ... 1 and an
                   // ascending sort has work to do.
                   for (int32_t n = 30; n >= 1; --n) DLAddTail(gL, NewRec(n));
                   gT = DLCreateThread(gL, false, true);
                   DLSetThread(gL, gT);
                   // The key is added while gT is the current thread; the DLSetThread just before
                   // selects it.
                   DLAddKey(gL, KEY_LONG, kOffN, true);
                   gT2 = DLCreateThread(gL, false, false);
                   for (int i = 0; i < 25; ++i) {  // a full block of slots: the next add grows them
                       // Finds the i-th record by walking from the top. The 25 steps put records
                       // 30 down to 6 on gT2, so the bottom record (1) and the one before it (2)
                       // are not on it yet, and the rows that add them really add something.
                       DLNode* n = Hdr(gL).top;
                       for (int k = 0; k < i; ++k) n = n->next;
                       DLAddToThread(gL, gT2, reinterpret_cast<intptr_t>(n));
                   }
                   // Leaves no thread selected, so an operation that works on the current thread
                   // has to select gT itself first.
                   DLSetThread(gL, 0);
               },
               change, [] { return ListText(gL); }, [] { DLDelete(gL, true); }};
}

// The key is an integer carried in the pointer's value and is never dereferenced. With 5 slots, 7
// goes to slot 2. Keys must not be negative, as the remainder, and so the slot, would be negative
// too.
int32_t HashInt(void* key, int32_t size) {
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(key) % size);
}
// Matches an integer carried in the key pointer against the four bytes stored as the item.
Boolean SameInt(void* key, const void* item) {
    int32_t v;
    std::memcpy(&v, item, 4);
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(key)) == v;
}
// Growing the table needs each item's slot for the new size. An item is its own key here, so the
// key is rebuilt from the stored bytes and passed to the table's hash.
int32_t RehashInt(const void* item, int32_t size, HTHashFunc hash) {
    int32_t v;
    std::memcpy(&v, item, 4);
    return hash(reinterpret_cast<void*>(intptr_t{v}), size);
}
// The same value serves as key and as item, which is what lets RehashInt recover the key from the
// item alone.
void AddInt(AHashTable* t, int32_t v) { t->AddItem(reinterpret_cast<void*>(intptr_t{v}), &v, nullptr); }
std::string TableText(AHashTable* t) {
    std::string out = std::to_string(t->numItems) + ":";
    // Looks up each value from 0 to 99 rather than walking the slots, so the text does not depend
    // on where items landed. A value outside that range would show only in the count; the rows use
    // 0 to 3 and 50.
    for (int32_t v = 0; v < 100; ++v) {
        int32_t item = 0, hint = 0;
        if (t->LocateItem(reinterpret_cast<void*>(intptr_t{v}), &item, &hint))
            out += " " + std::to_string(item);
    }
    return out;
}
Row TableRow(const char* op, std::function<void(AHashTable*)> change) {
    return Row{op,
               [] {
                   gH = AHashTable::New(5, 4, 4, HashInt, SameInt, HT_NO_DUPLICATES);
                   for (int32_t v = 0; v < 4; ++v) AddInt(gH, v);
               },
               [change] { change(gH); }, [] { return TableText(gH); }, [] { gH->Dispose(); }};
}

std::string DictText(CDictionary* d) {
    std::string out = std::to_string(d->numItems) + ":";
    // Asks for keys 0 to 39, which covers the ten that DictRow adds and the 30 its operation adds.
    for (int32_t k = 0; k < 40; ++k) out += d->IncludesKey(&k) ? " " + std::to_string(k) : "";
    return out;
}
Row DictRow(const char* op, std::function<void(CDictionary*)> change) {
    return Row{op,
               [] {
                   gD = CDictionary::New(4, nullptr, nullptr, 3);
                   for (int32_t k = 0; k < 10; ++k) gD->AddHandle(&k, 4, nullptr);
               },
               [change] { change(gD); }, [] { return DictText(gD); }, [] { gD->Dispose(); }};
}

// Gives entries, set entries, then index=value for each set one. The subject SimpleRow builds
// reads "6/3: 0=0 2=2 4=4".
std::string SimpleText(ASimpleList* s) {
    std::string out = std::to_string(s->NumEntries()) + "/" + std::to_string(s->NumSet()) + ":";
    for (int32_t e = 0; e < s->NumEntries(); ++e) {
        // An unset entry has no value to print; its absence from the text is what records it as
        // unset.
        if (!s->IsSet(e)) continue;
        int32_t v = 0;
        s->GetEntry(e, &v);
        out += " " + std::to_string(e) + "=" + std::to_string(v);
    }
    return out;
}
Row SimpleRow(const char* op, std::function<void(ASimpleList*)> change) {
    return Row{op,
               [] {
                   gS = ASimpleList::New(6, 4);
                   for (int32_t e = 0; e < 6; e += 2) gS->SetEntry(e, &e);
               },
               [change] { change(gS); }, [] { return SimpleText(gS); }, [] { gS->Dispose(); }};
}

std::string TsText() {
    // The sorted flag is part of the text, so an operation that fails after changing only the flag
    // is still noticed.
    std::string out = std::to_string(gTs->GetNumObjects()) + (gTs->IsSorted() ? " sorted:" : ":");
    for (int32_t i = 0; i < gTs->GetNumObjects(); ++i) out += " " + std::to_string(gTs->GetObjectAtIndex(i));
    return out;
}
Row TsRow(const char* op, std::function<void(tsSearchSortableArray<int32_t>&)> change) {
    return Row{op,
               [] {
                   gTs = new tsSearchSortableArray<int32_t>(0, 4, tsSortAscendingFuncTemplate<int32_t>());
                   // Appended in descending order, 9 to 1, so that the ascending sort has to move
                   // items.
                   for (int32_t x = 9; x >= 1; --x) gTs->AppendObject(x);
               },
               [change] { change(*gTs); }, [] { return TsText(); }, [] { delete gTs; }};
}

// A row whose operation needs none of the memory layer's allocations (a sort
// in place or in standard-library scratch, the template containers'
// operator new) runs once, whole.
Row InPlace(Row r) {
    // Only the first test reads this flag, to drop its demand for at least one failure; the row is
    // still walked in both tests.
    r.allocates = false;
    return r;
}

std::vector<Row> Rows() {
    // The lambdas capture this by copy, because they run after Rows has returned.
    const int32_t v = 99;
    return {
        ArrayRow("AArray::InsertAtIndex", NewArray, [v](AArray* a) { a->InsertAtIndex(&v, 3); }),
        ArrayRow("AArray::Resize", NewArray, [](AArray* a) { a->Resize(500); }),
        ArrayRow("AArray::MoreSlots", NewArray, [](AArray* a) { a->MoreSlots(); }),
        // With room to give back: the give-back is the allocation that fails.
        ArrayRow(
            "AArray::DeleteItem", NewArray, [](AArray* a) { a->DeleteItem(1); },
            [](AArray* a) { a->Resize(200); }),
        [] {
            Row r = ArrayRow("AArray::Qsort", NewArray, [](AArray* a) { a->Qsort(QOrder); });
            r.allocates = false;  // sorts in place
            return r;
        }(),
        ArrayRow("AArray2::Append", NewArray2, [v](AArray* a) { static_cast<AArray2*>(a)->Append(&v); }),
        ArrayRow("AArray2::SetNumItems", NewArray2,
                 [](AArray* a) { static_cast<AArray2*>(a)->SetNumItems(300); }),
        ArrayRow("AArray2::SetAndGrow", NewArray2,
                 [v](AArray* a) { static_cast<AArray2*>(a)->SetAndGrow(400, &v); }),
        ArrayRow("AArray2::Read", NewArray2,
                 [bytes =
                      [] {
                          // The bytes given to Read: the first four hold the length 1600, and 1600
                          // bytes of value 1 follow, enough for 400 four-byte items. That is ten
                          // times what the subject holds, so its block has to grow.
                          const int32_t block[] = {400 * 4};
                          std::vector<char> out(4 + 400 * 4, 1);
                          std::memcpy(out.data(), block, 4);
                          return out;
                      }()](AArray* a) { static_cast<AArray2*>(a)->Read(bytes.data()); }),
        ArrayRow("AArray2::Sort", NewArray2,
                 [](AArray* a) { static_cast<AArray2*>(a)->Sort(Order, nullptr, 0, 0); }),
        ArrayRow("ASortedArray::Add", NewSorted, [v](AArray* a) { static_cast<ASortedArray*>(a)->Add(&v); }),
        ArrayRow("ASortedArray::AutoSort", NewSorted,
                 [](AArray* a) { static_cast<ASortedArray*>(a)->AutoSort(); }),
        Row{"AOrderedArray::InsertItem",
            [] {
                gA = NewOrdered();
                // This row fills its subject through InsertItem rather than through ArrayRow's
                // InsertAtIndex, so the array places the items by its own order. The Resize that
                // follows leaves no spare room, so adding 99 has to grow the block.
                for (int32_t i = 0; i < 40; ++i) static_cast<AOrderedArray*>(gA)->InsertItem(&i);
                gA->Resize(gA->numItems);
            },
            [v] { static_cast<AOrderedArray*>(gA)->InsertItem(&v); }, [] { return ArrayText(gA); },
            [] { gA->Dispose(); }},
        ClusterRow("COvList::Add", NewList,
                   [](ACluster* c) {
                       gObjs.push_back(new Keyed(50));
                       c->Add(gObjs.back());
                   }),
        ClusterRow("COvList::InsertAt", NewList,
                   [](ACluster* c) {
                       gObjs.push_back(new Keyed(51));
                       static_cast<COvList*>(c)->InsertAt(gObjs.back(), 2);
                   }),
        InPlace(ClusterRow("COvList::Qsort", NewList,
                           [](ACluster* c) { static_cast<COvList*>(c)->Qsort(KeyOrder); })),
        ClusterRow("COvList::AddList", NewList,
                   [](ACluster* c) {
                       COvList* other = COvList::New();
                       // Disposes of the second list on every way out, including when Add or
                       // AddList raises. Its object is owned by gObjs, so it outlives this list
                       // and can stay in the subject.
                       const ovcore::ScopeExit gone([other] { other->Dispose(); });
                       gObjs.push_back(new Keyed(60));
                       other->Add(gObjs.back());
                       static_cast<COvList*>(c)->AddList(other);
                   }),
        TableRow("AHashTable::AddItem", [](AHashTable* t) { AddInt(t, 50); }),
        TableRow("AHashTable::GrowBy", [](AHashTable* t) { t->GrowBy(20, 20, RehashInt); }),
        DictRow("CDictionary::AddHandle",
                [](CDictionary* d) {
                    // A key not among the subject's 0 to 9, so the call adds an entry, and one
                    // within the range DictText asks about.
                    const int32_t k = 30;
                    d->AddHandle(&k, 4, nullptr);
                }),
        SimpleRow("ASimpleList::Resize", [](ASimpleList* s) { s->Resize(60); }),
        SimpleRow("ASimpleList::Reconstruct", [](ASimpleList* s) { s->Reconstruct(60, 4); }),
        ListRow("DLAddTail",
                [] {
                    Handle record = NewRec(77);  // the caller's until the list takes it
                    // If DLAddTail raises, the record is not on the list and the row's drop would
                    // not reach it, so the second lambda disposes of it here.
                    OvCatchGuard([&] { DLAddTail(gL, record); }, [&] { OvDisposeHandle(record); });
                }),
        ListRow("DLCreateThread", [] { DLCreateThread(gL, true, true); }),
        ListRow("DLAddToThread", [] { DLAddToThread(gL, gT2, reinterpret_cast<intptr_t>(Hdr(gL).bottom)); }),
        ListRow("DLAddToThreadSorted",
                [] { DLAddToThreadSorted(gL, gT2, reinterpret_cast<intptr_t>(Hdr(gL).bottom->prev)); }),
        ListRow("DLAddKey",
                [] {
                    // The key goes to the current thread, and make leaves none selected.
                    DLSetThread(gL, gT);
                    DLAddKey(gL, KEY_SHORT, kOffS, false);
                }),
        // A sort's scratch comes from the memory layer: its failure raises
        // with the thread as it was (the shared sort's scratch record was a
        // failed assertion that left the thread unsorted and answered success).
        ListRow("DLSort",
                [] {
                    DLSetThread(gL, gT);
                    DLSort(gL, DL_SORT_QUICK, nullptr);
                }),
        ListRow("DLSort with a comparison",
                [] {
                    DLSetThread(gL, gT);
                    DLSort(gL, DL_SORT_QUICK, [](Handle a, Handle b) -> int16_t {
                        // Puts larger n first: for 3 and 5 it answers 1, so 5 comes before 3, the
                        // reverse of Order's direction.
                        return static_cast<int16_t>((R(a).n < R(b).n) - (R(a).n > R(b).n));
                    });
                }),
        ListRow("DLSort by bubbles",
                [] {
                    DLSetThread(gL, gT);
                    DLSort(gL, DL_SORT_BUBBLE, nullptr);
                }),
        ListRow("DLUnion", [] { DLUnion(gL, gT, 0); }),
        InPlace(
            TsRow("tsArray::AppendObject", [](tsSearchSortableArray<int32_t>& a) { a.AppendObject(42); })),
        InPlace(TsRow("tsArray::InsertObjectAtIndex",
                      [](tsSearchSortableArray<int32_t>& a) { a.InsertObjectAtIndex(42, 3); })),
        InPlace(
            TsRow("tsArray::SetNumIndexes", [](tsSearchSortableArray<int32_t>& a) { a.SetNumIndexes(40); })),
        InPlace(TsRow("tsSortableArray::Sort", [](tsSearchSortableArray<int32_t>& a) { a.Sort(); })),
        InPlace(TsRow("tsArray::DeleteObjectAtIndex",
                      [](tsSearchSortableArray<int32_t>& a) { a.DeleteObjectAtIndex(4); })),
    };
}

// The walk of a row: made afresh for each run, and after a failed run what
// it held reads as before. Each operation is run once whole first, so that
// first-use registrations are not counted as leaks.
ovtest::OutOfMemoryWalk RowWalk(const Row& row, std::string& before) {
    row.make();
    row.op_();
    row.drop();
    // The callables hold row and before by reference, so both must outlive the walk; in the tests
    // below they live for the whole loop body.
    return {[&row, &before] {
                row.make();
                // Taken anew after each make, so a failed run is compared with the very subject it
                // worked on.
                before = row.text();
            },
            row.op_,
            [&row, &before](bool failed) {
                // After a run that succeeds the text is meant to differ, so only failed runs are
                // compared.
                if (failed) {
                    EXPECT_EQ(row.text(), before);
                }
            },
            row.drop};
}

TEST(OutOfMemoryTable, EveryChangingOperationIsAllOrNothing) {
    ovtest::BringUpMemory();
    DLDelete(DLCreate(), false);
    DebugOn();
    // The range-for keeps the vector returned by Rows alive until the loop ends, so the references
    // to each row stay valid through its walk.
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.op);
        std::string before;
        const int failures = ovtest::WalkOutOfMemory(RowWalk(row, before));
        // Every row allocates: a row whose walk met no failure tests nothing.
        if (row.allocates) {
            EXPECT_GE(failures, 1);
        }
    }
}

// The same rows with the global operator new failing, once for each
// allocation an operation makes through it: the template containers' own
// storage, the standard library's scratch of the sorts, an error's text.
TEST(OutOfMemoryTable, EveryChangingOperationIsAllOrNothingWhenOperatorNewFails) {
    ovtest::BringUpMemory();
    DLDelete(DLCreate(), false);
    DebugOn();
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.op);
        std::string before;
        // No number of failures is demanded here: allocates speaks only of the memory layer, and a
        // row may make no call to operator new at all.
        ovtest::WalkNewFaults(RowWalk(row, before));
    }
}

}  // namespace OVTEST_FILE
}  // namespace
