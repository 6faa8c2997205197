// The lists' call-outs, walked as docs/callouts.md lists them: for each, a
// host routine that re-enters the object it was called for, uses a second
// object of the same kind, deletes the caller's object, or raises; each case
// ends in the row's answer (it works, or a clear refusal), and the object is
// consistent afterwards.
#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/lists/AArray2.h"
#include "ovcore/lists/AHashTable.h"
#include "ovcore/lists/ASortedArray.h"
#include "ovcore/lists/CDictionary.h"
#include "ovcore/lists/RangeArray.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"

#include "DLTestSupport.h"

namespace {
namespace OVTEST_FILE {

using namespace dltest;
using V = std::vector<int32_t>;

enum class Act { kReEnter, kOther, kDelete, kRaise };
const char* const kActNames[] = {"re-enter", "other object", "delete caller's object", "raise"};
constexpr Act kActs[] = {Act::kReEnter, Act::kOther, Act::kDelete, Act::kRaise};

// Which routine does the act: the others only count.
enum class Source { kWaiting, kCompare, kPrint };

// What the host routine met: the code of a refusal it caught, "" when its
// call went through.
struct HostLog {
    bool fired = false;
    std::string refused;
    int locksHeld = 0;
};
HostLog gLog;
Source gSource = Source::kWaiting;
std::function<void()> gHostWork;  // the act, run by the chosen routine's first call

// The body of every host routine: on the chosen routine's first call, notes
// the library locks held and does the act; a refusal is caught and logged,
// a raise ("HOST_RAISED") travels out.
void HostRoutine(Source source) {
    if (source != gSource || gLog.fired || !gHostWork) return;
    gLog.fired = true;
#ifndef NDEBUG
    gLog.locksHeld = ovcore::detail::LibraryLocksHeld();
#endif
    try {
        gHostWork();
    } catch (const XError& e) {
        if (e.FindCode("HOST_RAISED")) throw;
        gLog.refused = e.GetCode();
        for (const char* code : {"DL_LIST_IN_USE"})
            if (e.FindCode(code)) gLog.refused = code;
    }
}
void Raise() { +XError("HOST_RAISED", 0); }

// ---- Record lists

unsigned char WaitingRoutine(unsigned char, int32_t) {
    HostRoutine(Source::kWaiting);
    return 0;
}
int16_t CompareRecords(Handle a, Handle b) {
    HostRoutine(Source::kCompare);
    return static_cast<int16_t>(R(a).n < R(b).n ? -1 : R(a).n > R(b).n ? 1 : 0);
}
std::vector<int32_t> gPrinted;
Handle gGiven = nullptr;  // the record the print routine was handed last
void PrintRecord(Handle record) {
    gPrinted.push_back(R(record).n);
    gGiven = record;
    HostRoutine(Source::kPrint);
}

// A list of 300 records in reverse order on an include-all thread keyed by
// their number (not yet sorted).
struct DLCase {
    intptr_t list = DLCreate();
    intptr_t thread = 0;
    DLCase() {
        for (int32_t n = 300; n >= 1; --n) DLAddTail(list, NewRec(n));
        thread = DLCreateThread(list, true, true);
        DLSetThread(list, thread);
        DLAddKey(list, KEY_LONG, kOffN, true);
    }
    ~DLCase() { DLDelete(list, true); }
    DLCase(const DLCase&) = delete;
    DLCase& operator=(const DLCase&) = delete;
    // The record the print routine was handed, else the head.
    intptr_t Victim() const {
        for (DLNode* n = Hdr(list).top; n; n = n->next)
            if (n->record == gGiven) return reinterpret_cast<intptr_t>(n);
        return reinterpret_cast<intptr_t>(Hdr(list).top);
    }
    // Sorted once, then marked changed: the next reader sorts again.
    void SortedThenChanged() const {
        DLSort(list, DL_SORT_QUICK, nullptr);
        DLChangedData(list, reinterpret_cast<intptr_t>(Hdr(list).top), -1);
    }
};

// The acts a host routine does to a record list.
void SetDLAct(DLCase& c, Act act) {
    switch (act) {
        case Act::kReEnter:
            // Adding works; then the record given (or the head) is taken away.
            gHostWork = [&c] {
                const intptr_t ordering = Hdr(c.list).currentThread;
                DLSetThread(c.list, 0);
                DLAddTail(c.list, NewRec(1000));
                DLSetThread(c.list, ordering);
                OvDisposeHandle(DLRemove(c.list, c.Victim()));
            };
            break;
        case Act::kOther:
            gHostWork = [] {
                DLCase other;
                DLSort(other.list, DL_SORT_QUICK, nullptr);
                DLPrintThread(other.list, other.thread, [](Handle) {});
                Handle record = nullptr;
                EXPECT_TRUE(DLGet(other.list, &record, nullptr, true, false));
                EXPECT_EQ(R(record).n, 1);
            };
            break;
        case Act::kDelete: gHostWork = [&c] { DLDelete(c.list, true); }; break;
        case Act::kRaise: gHostWork = [] { Raise(); }; break;
    }
}

struct DLRow {
    const char* callOut;
    Source source;
    std::function<void(DLCase&)> prepare;  // before the act is armed
    std::function<void(DLCase&)> run;      // the call that makes the call-out
    // The answers for re-entering (adding, then removing a record) and for
    // deleting the list: a refusal's code, or "" when it works.
    const char* reEnter;
    const char* deleteList;
};

const DLRow kDLRows[] = {
    {"waiting routine of DLSort (quick)", Source::kWaiting, [](DLCase&) {},
     [](DLCase& c) { DLSort(c.list, DL_SORT_QUICK, nullptr); }, "DL_LIST_IN_USE", "DL_LIST_IN_USE"},
    {"waiting routine of DLSort (bubble)", Source::kWaiting, [](DLCase&) {},
     [](DLCase& c) { DLSort(c.list, DL_SORT_BUBBLE, nullptr); }, "DL_LIST_IN_USE", "DL_LIST_IN_USE"},
    {"waiting routine of DLSort (by comparison)", Source::kWaiting, [](DLCase&) {},
     [](DLCase& c) { DLSort(c.list, DL_SORT_QUICK, CompareRecords); }, "DL_LIST_IN_USE", "DL_LIST_IN_USE"},
    {"comparison of DLSort", Source::kCompare, [](DLCase&) {},
     [](DLCase& c) { DLSort(c.list, DL_SORT_QUICK, CompareRecords); }, "DL_LIST_IN_USE", "DL_LIST_IN_USE"},
    {"waiting routine of DLGet at the tail", Source::kWaiting, [](DLCase& c) { c.SortedThenChanged(); },
     [](DLCase& c) {
         Handle record = nullptr;
         EXPECT_TRUE(DLGet(c.list, &record, nullptr, false, true));
     },
     "DL_LIST_IN_USE", "DL_LIST_IN_USE"},
    {"waiting routine of DLSift", Source::kWaiting, [](DLCase& c) { c.SortedThenChanged(); },
     [](DLCase& c) {
         int32_t count = 0;
         const int32_t value = 150;
         DLSiftResult r = DLSift(c.list, SIFT_START, VALUE_LE, reinterpret_cast<const char*>(&value), false,
                                 nullptr, &count);
         EXPECT_EQ(count, 150);
         OvDisposeHandle(reinterpret_cast<Handle>(r));
     },
     "DL_LIST_IN_USE", "DL_LIST_IN_USE"},
    {"print routine of DLPrintThread (main list)", Source::kPrint, [](DLCase&) {},
     [](DLCase& c) {
         DLSetThread(c.list, 0);
         DLPrintThread(c.list, 0, PrintRecord);
     },
     "", "DL_LIST_IN_USE"},
    {"print routine of DLPrintThread (thread)", Source::kPrint, [](DLCase& c) { c.SortedThenChanged(); },
     [](DLCase& c) { DLPrintThread(c.list, c.thread, PrintRecord); }, "", "DL_LIST_IN_USE"},
};

class CallOuts : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }
    void TearDown() override { Disarm(); }
    static void Disarm() {
        gHostWork = nullptr;
        gLog = HostLog{};
        gPrinted.clear();
        gGiven = nullptr;
    }
};

// The sort's waiting routine (DLSort, DLGet at either end, DLSift), its
// comparison and DLPrintThread's print routine.
TEST_F(CallOuts, RecordListRoutinesReEnterUseAnotherDeleteAndRaise) {
    ovtest::RecordingFatal fatal;  // the consistency check runs on every call
    const UIrtns saved = InstallUIrtns(WaitingRoutine, nullptr, nullptr, nullptr);
    DLDelete(DLCreate(), false);  // registers the debug subsystem
    DebugOn();
    for (const DLRow& row : kDLRows) {
        for (Act act : kActs) {
            SCOPED_TRACE(std::string(row.callOut) + ": " + kActNames[static_cast<int>(act)]);
            Disarm();
            DLCase c;
            row.prepare(c);
            gSource = row.source;
            SetDLAct(c, act);
            const XError e = ovtest::Caught([&] { row.run(c); });
            gHostWork = nullptr;
            EXPECT_TRUE(gLog.fired);
            EXPECT_EQ(gLog.locksHeld, 0);
            switch (act) {
                case Act::kReEnter: EXPECT_EQ(gLog.refused, row.reEnter); break;
                case Act::kDelete: EXPECT_EQ(gLog.refused, row.deleteList); break;
                case Act::kOther: EXPECT_EQ(gLog.refused, ""); break;
                case Act::kRaise: EXPECT_TRUE(e.FindCode("HOST_RAISED")); break;
            }
            if (act != Act::kRaise) {
                EXPECT_EQ(e.GetCode(), nullptr) << e.GetCode();
            }
            // The list is whole: the check passes and every record is there once.
            EXPECT_TRUE(DLCheckList(c.list));
            DLSetThread(c.list, 0);
            const int32_t records = act == Act::kReEnter && *row.reEnter ? 301 : 300;
            EXPECT_EQ(DLCount(c.list), records);
            // A walk whose routine removed records printed none twice.
            std::sort(gPrinted.begin(), gPrinted.end());
            EXPECT_EQ(std::adjacent_find(gPrinted.begin(), gPrinted.end()), gPrinted.end());
            // The thread, sorted again, holds every record in order.
            DLSetThread(c.list, c.thread);
            DLSort(c.list, DL_SORT_QUICK, nullptr);
            const V order = ThreadOrder(c.thread);
            EXPECT_EQ(static_cast<int32_t>(order.size()), records);
            EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
        }
    }
    InstallUIrtns(saved.GetWaitingProc(), saved.GetThermProc(), saved.GetUIResetProc(),
                  saved.GetUICloseProc());
    EXPECT_EQ(fatal.Count(), 0u) << fatal.LastMessage();
}

// A waiting routine that rewrites the later keys while a sort on equal first
// numbers runs: the comparison then answers as no order would. The sort may
// leave any order, but stays inside its records and keeps each once.
std::vector<Handle> gRekeyed;
uint32_t gRekeySeed = 0;
unsigned char RekeyingWaitingRoutine(unsigned char, int32_t) {
    for (Handle h : gRekeyed) {
        gRekeySeed = gRekeySeed * 1664525u + 1013904223u;
        R(h).s = static_cast<int16_t>(gRekeySeed >> 16);
    }
    return 0;
}

TEST_F(CallOuts, AWaitingRoutineThatRewritesTheKeysMidSortLeavesEveryRecordOnce) {
    const uint32_t seed = ovtest::TestSeed();
    for (int round = 0; round < 4; ++round) {
        gRekeySeed = seed + static_cast<uint32_t>(round);
        const intptr_t list = DLCreate();
        gRekeyed.clear();
        for (int32_t i = 0; i < 3000; ++i) {
            Handle h = NewRec(7, "", static_cast<int16_t>(i));
            gRekeyed.push_back(h);
            DLAddTail(list, h);
        }
        const intptr_t thread = DLCreateThread(list, true, true);
        DLSetThread(list, thread);
        DLAddKey(list, KEY_LONG, kOffN, true);
        DLAddKey(list, KEY_SHORT, kOffS, true);
        const UIrtns saved = InstallUIrtns(RekeyingWaitingRoutine, nullptr, nullptr, nullptr);
        DLSort(list, DL_SORT_QUICK, nullptr);
        InstallUIrtns(saved.GetWaitingProc(), saved.GetThermProc(), saved.GetUIResetProc(),
                      saved.GetUICloseProc());
        std::vector<Handle> threadOrder;
        const Handle t = AsThread(thread);
        for (int32_t slot = 0; slot <= Thr(t).tail; ++slot)
            if (DLNode* n = SlotNode(t, slot)) threadOrder.push_back(n->record);
        EXPECT_EQ(threadOrder.size(), 3000u);
        std::sort(threadOrder.begin(), threadOrder.end());
        EXPECT_EQ(std::adjacent_find(threadOrder.begin(), threadOrder.end()), threadOrder.end());
        EXPECT_TRUE(DLCheckList(list));
        DLDelete(list, true);
    }
}

// ---- Arrays: comparisons and element procedures of sorts, searches and walks

AArray* gArray = nullptr;  // the array whose call-out runs

int32_t ValueAt(const void* item) {
    int32_t v;
    std::memcpy(&v, item, 4);
    return v;
}
int QsortCompare(const void* a, const void* b) {
    HostRoutine(Source::kCompare);
    return (ValueAt(a) > ValueAt(b)) - (ValueAt(a) < ValueAt(b));
}
int32_t KeyCompare(intptr_t key, const void* item) {
    HostRoutine(Source::kCompare);
    return (key > ValueAt(item)) - (key < ValueAt(item));
}
int SearchCompare(const void* key, const void* item) {
    HostRoutine(Source::kCompare);
    return ValueAt(key) == ValueAt(item) ? 0 : 1;
}
int32_t Compare2(const void* a, const void* b, void*) {
    HostRoutine(Source::kCompare);
    return (ValueAt(a) > ValueAt(b)) - (ValueAt(a) < ValueAt(b));
}
unsigned char Visit(void*, void*) {
    HostRoutine(Source::kCompare);
    return 0;
}
int32_t IntItems(AArray2::ElemFunc func, void* userData, Handle items, int32_t offset, unsigned char modify) {
    if (!func) return 4;
    int32_t value;
    std::memcpy(&value, *items + offset, 4);
    const unsigned char answer = func(&value, userData);
    if (modify) std::memcpy(*items + offset, &value, 4);
    return answer;
}

std::vector<int32_t> Values(AArray* a) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < a->numItems; ++i) {
        int32_t v = 0;
        a->GetItem(&v, i + a->GetIndexBase());
        out.push_back(v);
    }
    return out;
}

// Every change the host's routine may try on the array it is called for:
// each would move, cut or free the block the call reads.
void ChangeArray(AArray* a) {
    int32_t v = 77;
    a->RemoveAll();
    a->Resize(1000);
    for (int i = 0; i < 20; ++i) a->InsertAtIndex(&v, a->GetIndexBase());
    a->DeleteItem(a->GetIndexBase());
    if (auto* a2 = dynamic_cast<AArray2*>(a)) {
        a2->SetNumItems(1);
        a2->SetAndGrow(500, &v);
    }
    a->Qsort(QsortCompare);
}

struct ArrayRow {
    const char* callOut;
    AArray* (*make)();
    void (*run)(AArray*);
    bool sorts;  // the call leaves the items in order
};

AArray* MakePlain() { return AArray::New(4); }
AArray* MakeArray2() { return AArray2::New(IntItems); }
AArray* MakeSorted() { return ASortedArray::New(IntItems, Compare2, nullptr, Compare2, nullptr); }

const ArrayRow kArrayRows[] = {
    {"comparison of AArray::Qsort", MakePlain, [](AArray* a) { a->Qsort(QsortCompare); }, true},
    {"comparison of AArray::BinarySearchItem", MakePlain,
     [](AArray* a) {
         int32_t at = 0;
         a->BinarySearchItem(5, KeyCompare, &at, nullptr);
     },
     false},
    {"comparison of AArray::Search", MakePlain,
     [](AArray* a) {
         const int32_t key = 999;
         EXPECT_EQ(a->Search(&key, SearchCompare), INT32_MIN);
     },
     false},
    {"comparison of AArray2::Sort", MakeArray2,
     [](AArray* a) { static_cast<AArray2*>(a)->Sort(Compare2, nullptr, 0, 0); }, true},
    {"comparison of AArray2::SortRange", MakeArray2,
     [](AArray* a) { static_cast<AArray2*>(a)->SortRange(1, 41, Compare2, nullptr, 0, 0); }, true},
    {"callback of AArray2::ForEachDirect", MakeArray2,
     [](AArray* a) { static_cast<AArray2*>(a)->ForEachDirect(Visit, nullptr); }, false},
    {"comparison of ASortedArray::ElemSearch", MakeSorted,
     [](AArray* a) {
         const int32_t key = 5;
         static_cast<ASortedArray*>(a)->ElemSearch(nullptr, &key, 1);
     },
     false},
    {"comparison of ASortedArray::KeySearch", MakeSorted,
     [](AArray* a) {
         const int32_t key = 5;
         static_cast<ASortedArray*>(a)->KeySearch(nullptr, &key, 3);
     },
     false},
};

// Re-entering (every change) and disposing of the array are refused by the
// assertions "lockChanges == FALSE" / "blockInUse == FALSE", the array as it
// was; another array works; a raise travels out, every item kept.
TEST_F(CallOuts, ArrayComparisonsReEnterUseAnotherDeleteAndRaise) {
    for (const ArrayRow& row : kArrayRows) {
        for (Act act : kActs) {
            SCOPED_TRACE(std::string(row.callOut) + ": " + kActNames[static_cast<int>(act)]);
            Disarm();
            ovtest::RecordingFatal fatal;
            AArray* a = gArray = row.make();
            std::vector<int32_t> before;
            for (int32_t i = 0; i < 40; ++i) {
                const int32_t v = row.sorts ? (i * 37) % 40 : i;
                a->InsertAtIndex(&v, INT32_MAX);
                before.push_back(v);
            }
            gSource = Source::kCompare;
            switch (act) {
                case Act::kReEnter: gHostWork = [] { ChangeArray(gArray); }; break;
                case Act::kOther:
                    gHostWork = [&row] {
                        AArray* other = row.make();
                        for (int32_t v : {3, 1, 2}) other->InsertAtIndex(&v, INT32_MAX);
                        ChangeArray(other);
                        EXPECT_EQ(other->numItems, dynamic_cast<AArray2*>(other) ? 500 : 19);
                        other->Dispose();
                    };
                    break;
                case Act::kDelete: gHostWork = [] { gArray->Dispose(); }; break;
                case Act::kRaise: gHostWork = [] { Raise(); }; break;
            }
            const XError e = ovtest::Caught([&] { row.run(a); });
            gHostWork = nullptr;
            EXPECT_TRUE(gLog.fired);
            EXPECT_EQ(gLog.locksHeld, 0);
            if (act == Act::kRaise) {
                EXPECT_TRUE(e.FindCode("HOST_RAISED"));
            } else {
                EXPECT_EQ(e.GetCode(), nullptr) << e.GetCode();
            }
            if (act == Act::kReEnter || act == Act::kDelete) {
                EXPECT_GE(fatal.Count(), 1u);
                EXPECT_NE(fatal.LastMessage().find("blockInUse == FALSE"), std::string::npos)
                    << fatal.LastMessage();
            } else {
                EXPECT_EQ(fatal.Count(), 0u) << fatal.LastMessage();
            }
            // Every item is there once; a sort that ended has them in order.
            std::vector<int32_t> after = Values(a);
            if (row.sorts && act != Act::kRaise) {
                EXPECT_TRUE(std::is_sorted(after.begin(), after.end()));
            }
            std::sort(after.begin(), after.end());
            std::sort(before.begin(), before.end());
            EXPECT_EQ(after, before);
            EXPECT_FALSE(a->IsBlockInUse());
            a->Dispose();
        }
    }
}

// The walks of an element-procedure array call host code for each item: a
// callback may delete items (the walk shortens), but disposing of the array
// it walks is refused ("walking == 0") and the walk ends normally.
AArray2* gWalked = nullptr;
int gVisits = 0;
unsigned char DisposeWalked(void*, void*) {
    ++gVisits;
    gWalked->Dispose();
    return 0;
}
unsigned char DisposeWalkedIndexed(int32_t, void* item, void* data) { return DisposeWalked(item, data); }
TEST_F(CallOuts, ElementWalkCallbacksCannotDisposeOfTheArray) {
    const std::function<void(AArray2*)> walks[] = {
        [](AArray2* a) { a->ForEach(DisposeWalked, nullptr); },
        [](AArray2* a) { a->ForEachReverse(DisposeWalked, nullptr); },
        [](AArray2* a) { a->ModEach(DisposeWalked, nullptr); },
        [](AArray2* a) { a->ModEachI(DisposeWalkedIndexed, nullptr); },
        [](AArray2* a) { EXPECT_FALSE(a->ForEachUntil(nullptr, DisposeWalked, nullptr)); },
        [](AArray2* a) { a->ForEachDirect(DisposeWalked, nullptr); },
        [](AArray2* a) {
            a->SetElemDisposeFunc(DisposeWalked, nullptr);
            a->DeleteItem(1);
            a->SetElemDisposeFunc(nullptr, nullptr);
        },
    };
    int i = 0;
    for (const auto& walk : walks) {
        SCOPED_TRACE(i++);
        ovtest::RecordingFatal fatal;
        AArray2* a = gWalked = AArray2::New(IntItems);
        for (int32_t v = 0; v < 5; ++v) a->Append(&v);
        gVisits = 0;
        walk(a);
        EXPECT_GE(gVisits, 1);
        EXPECT_EQ(fatal.Count(), static_cast<size_t>(gVisits));
        EXPECT_TRUE(fatal.LastMessage().find("walking == 0") != std::string::npos ||
                    fatal.LastMessage().find("blockInUse == FALSE") != std::string::npos)
            << fatal.LastMessage();
        EXPECT_GE(a->numItems, 4);
        a->Dispose();
    }
}

// RangeArray::Dump's print routine: changing or disposing of the runs it
// prints is refused ("blockInUse == FALSE"); another range array works; a
// raise travels out; the runs are as they were.
RangeArray* gRanges = nullptr;
int PrintRun(const char*, ...) {
    HostRoutine(Source::kPrint);
    return 0;
}
TEST_F(CallOuts, RangeDumpPrintRoutineReEntersUsesAnotherDeletesAndRaises) {
    for (Act act : kActs) {
        SCOPED_TRACE(kActNames[static_cast<int>(act)]);
        Disarm();
        ovtest::RecordingFatal fatal;
        RangeArray* r = gRanges = RangeArray::New(0, 0);
        for (int32_t i = 1; i <= 20; ++i) r->SetRange(i, i * 10, i * 10 + 5);
        const int32_t runs = r->numItems;
        gSource = Source::kPrint;
        switch (act) {
            case Act::kReEnter:
                gHostWork = [] {
                    gRanges->SetRange(7, -1000, 1000);
                    gRanges->OffsetRange(0, 50);
                    gRanges->RemoveAll();
                };
                break;
            case Act::kOther:
                gHostWork = [] {
                    RangeArray* other = RangeArray::New(0, 0);
                    other->SetRange(3, 1, 9);
                    EXPECT_EQ(other->numItems, 3);
                    other->Dispose();
                };
                break;
            case Act::kDelete: gHostWork = [] { gRanges->Dispose(); }; break;
            case Act::kRaise: gHostWork = [] { Raise(); }; break;
        }
        const XError e = ovtest::Caught([&] { r->Dump(PrintRun, 0); });
        gHostWork = nullptr;
        EXPECT_TRUE(gLog.fired);
        EXPECT_EQ(gLog.locksHeld, 0);
        EXPECT_EQ(act == Act::kRaise, e.FindCode("HOST_RAISED"));
        if (act == Act::kReEnter || act == Act::kDelete) {
            EXPECT_GE(fatal.Count(), 1u);
            EXPECT_NE(fatal.LastMessage().find("blockInUse == FALSE"), std::string::npos)
                << fatal.LastMessage();
        }
        EXPECT_EQ(r->numItems, runs);
        int32_t value = -1;
        r->GetRange(102, &value, nullptr, nullptr);
        EXPECT_EQ(value, 10);
        r->Dispose();
    }
}

// A dictionary's hash and compare functions: removing entries or disposing
// of the dictionary is refused ("keyCalls == 0"); adding and another
// dictionary work; a raise travels out.
CDictionary* gDict = nullptr;
char gValue;  // every entry's value: never disposed of (DisposeItems is refused)
int32_t DictHash(const void* key) {
    HostRoutine(Source::kWaiting);
    return ValueAt(key);
}
unsigned char DictSame(const void* key, const void* entryKey) {
    HostRoutine(Source::kCompare);
    return ValueAt(key) == ValueAt(entryKey) ? 1 : 0;
}
TEST_F(CallOuts, DictionaryKeyFunctionsReEnterUseAnotherDeleteAndRaise) {
    for (Source source : {Source::kWaiting, Source::kCompare}) {
        for (Act act : kActs) {
            SCOPED_TRACE(std::string(source == Source::kWaiting ? "hash" : "compare") + ": " +
                         kActNames[static_cast<int>(act)]);
            Disarm();
            ovtest::RecordingFatal fatal;
            CDictionary* d = gDict = CDictionary::New(4, DictHash, DictSame, 5);
            for (int32_t k = 0; k < 20; ++k) d->AddHandle(&k, 4, &gValue);
            gSource = source;
            switch (act) {
                case Act::kReEnter:
                    gHostWork = [] {
                        const int32_t added = 50;
                        gDict->AddHandle(&added, 4, &gValue);
                        for (int32_t k = 0; k < 20; ++k) gDict->Remove(&k);
                        gDict->DisposeItems();
                    };
                    break;
                case Act::kOther:
                    gHostWork = [] {
                        CDictionary* other = CDictionary::New(4, nullptr, nullptr, 3);
                        const int32_t k = 1;
                        other->AddHandle(&k, 4, &gValue);
                        other->Remove(&k);
                        EXPECT_EQ(other->numItems, 0);
                        other->Dispose();
                    };
                    break;
                case Act::kDelete: gHostWork = [] { gDict->Dispose(); }; break;
                case Act::kRaise: gHostWork = [] { Raise(); }; break;
            }
            const int32_t key = 7;
            const XError e = ovtest::Caught([&] { EXPECT_TRUE(d->IncludesKey(&key)); });
            gHostWork = nullptr;
            EXPECT_TRUE(gLog.fired);
            EXPECT_EQ(gLog.locksHeld, 0);
            EXPECT_EQ(act == Act::kRaise, e.FindCode("HOST_RAISED"));
            if (act == Act::kReEnter || act == Act::kDelete) {
                EXPECT_GE(fatal.Count(), 1u);
                EXPECT_NE(fatal.LastMessage().find("keyCalls == 0"), std::string::npos)
                    << fatal.LastMessage();
            }
            Disarm();
            for (int32_t k = 0; k < 20; ++k) EXPECT_TRUE(d->IncludesKey(&k)) << k;
            EXPECT_EQ(d->numItems, act == Act::kReEnter ? 21 : 20);
            d->Dispose();
        }
    }
}

// ---- Hash tables: hash and compare routines of look-ups, additions and removals

AHashTable* gTable = nullptr;
int32_t HashKey(void* key, int32_t size) {
    HostRoutine(Source::kWaiting);
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(key) % size);
}
Boolean SameKey(void* key, const void* item) {
    HostRoutine(Source::kCompare);
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(key)) == ValueAt(item);
}
int32_t ItemHash(const void* item, int32_t size, HTHashFunc hash) {
    return hash(reinterpret_cast<void*>(intptr_t{ValueAt(item)}), size);
}
AHashTable* NewTable() { return AHashTable::New(7, 4, 4, HashKey, SameKey, HT_NO_DUPLICATES); }
void AddKey(AHashTable* t, int32_t v) {
    int32_t hint = 0;
    t->AddItem(reinterpret_cast<void*>(intptr_t{v}), &v, &hint);
}

struct TableRow {
    const char* callOut;
    Source source;
    void (*run)(AHashTable*);
};
const TableRow kTableRows[] = {
    {"hash routine of LocateItem", Source::kWaiting,
     [](AHashTable* t) {
         int32_t out = 0, hint = 0;
         EXPECT_TRUE(t->LocateItem(reinterpret_cast<void*>(intptr_t{5}), &out, &hint));
     }},
    {"compare routine of LocateItem", Source::kCompare,
     [](AHashTable* t) {
         int32_t out = 0, hint = 0;
         EXPECT_TRUE(t->LocateItem(reinterpret_cast<void*>(intptr_t{5}), &out, &hint));
     }},
    {"compare routine of AddItem", Source::kCompare, [](AHashTable* t) { AddKey(t, 5 + 7 * 9); }},
    {"compare routine of RemoveItem", Source::kCompare,
     [](AHashTable* t) { EXPECT_TRUE(t->RemoveItem(reinterpret_cast<void*>(intptr_t{5}), nullptr)); }},
};

// Every change of the table (additions that grow its storage, removals,
// emptying, growth) and its Dispose are refused from its own routines by the
// assertion "hostCalls == 0"; another table works; a raise travels out.
TEST_F(CallOuts, HashTableRoutinesReEnterUseAnotherDeleteAndRaise) {
    for (const TableRow& row : kTableRows) {
        for (Act act : kActs) {
            SCOPED_TRACE(std::string(row.callOut) + ": " + kActNames[static_cast<int>(act)]);
            Disarm();
            ovtest::RecordingFatal fatal;
            AHashTable* t = gTable = NewTable();
            for (int32_t v = 0; v < 30; ++v) AddKey(t, v);
            gSource = row.source;
            switch (act) {
                case Act::kReEnter:
                    gHostWork = [] {
                        for (int32_t v = 100; v < 140; ++v) AddKey(gTable, v);
                        gTable->RemoveItem(reinterpret_cast<void*>(intptr_t{7}), nullptr);
                        gTable->RemoveAll();
                        gTable->GrowBy(50, 50, ItemHash);
                    };
                    break;
                case Act::kOther:
                    gHostWork = [] {
                        AHashTable* other = NewTable();
                        for (int32_t v = 0; v < 40; ++v) AddKey(other, v);
                        EXPECT_EQ(other->numItems, 40);
                        other->Dispose();
                    };
                    break;
                case Act::kDelete: gHostWork = [] { gTable->Dispose(); }; break;
                case Act::kRaise: gHostWork = [] { Raise(); }; break;
            }
            const XError e = ovtest::Caught([&] { row.run(t); });
            gHostWork = nullptr;
            EXPECT_TRUE(gLog.fired);
            EXPECT_EQ(gLog.locksHeld, 0);
            if (act == Act::kRaise) {
                EXPECT_TRUE(e.FindCode("HOST_RAISED"));
            } else {
                EXPECT_EQ(e.GetCode(), nullptr) << e.GetCode();
            }
            if (act == Act::kReEnter || act == Act::kDelete) {
                EXPECT_GE(fatal.Count(), 1u);
                EXPECT_NE(fatal.LastMessage().find("hostCalls == 0"), std::string::npos)
                    << fatal.LastMessage();
            } else {
                EXPECT_EQ(fatal.Count(), 0u) << fatal.LastMessage();
            }
            // Every key the table held before is found again, and nothing else.
            Disarm();
            int32_t held = 0;
            for (int32_t v : [] {
                     std::vector<int32_t> keys(30);
                     std::iota(keys.begin(), keys.end(), 0);
                     keys.push_back(5 + 7 * 9);  // the key the AddItem row adds
                     return keys;
                 }()) {
                int32_t out = -1, hint = 0;
                if (t->LocateItem(reinterpret_cast<void*>(intptr_t{v}), &out, &hint)) {
                    ++held;
                    EXPECT_EQ(out, v);
                }
            }
            EXPECT_EQ(t->numItems, held);
            EXPECT_GE(held, 29);  // the row that removes key 5 took it
            t->Dispose();
        }
    }
}

}  // namespace OVTEST_FILE
}  // namespace
