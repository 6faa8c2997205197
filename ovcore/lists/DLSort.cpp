// Record list threads: comparing records by keys, sorting and sifting.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "ovcore/base/HostCall.h"
#include "ovcore/lists/DLList.h"
#include "ovcore/lists/internal/BoundedMergeSort.h"
#include "ovcore/lists/internal/DLRecords.h"
#include "ovcore/lists/internal/Scratch.h"
#include "ovcore/lists/internal/ValueOrder.h"
#include "ovcore/mem/HandleOwner.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/utils/CUtils.h"
#include "ovcore/utils/UniqueId.h"

namespace ovcore::detail {
namespace {

template <class T>
T Field(const char* at) {
    return LoadValue<T>(at);
}

const char* FieldOf(DLNode* node, const DLKey& key) { return *node->record + key.offset; }

// The keys from `first` on decide: -1, 0 or 1; -1 without keys.
int32_t CompareKeysFrom(Handle thread, DLNode* a, DLNode* b, int32_t first) {
    DLKeyList* keys = Keys(thread);
    if (!keys || keys->numKeys == 0) return -1;
    for (int32_t k = first; k < keys->numKeys; ++k) {
        const DLKey key = KeyEntries(keys)[k];
        const char* fa = FieldOf(a, key);
        const char* fb = FieldOf(b, key);
        int32_t d = 0;
        switch (key.type) {
            // Compared, not subtracted: a difference of two longs overflows.
            case KEY_LONG: d = CompareValues(Field<int32_t>(fa), Field<int32_t>(fb)); break;
            case KEY_SHORT: d = CompareValues(Field<int16_t>(fa), Field<int16_t>(fb)); break;
            case KEY_CSTRING: d = CIstrcmp(fb, fa); break;
            case KEY_UID: {
                const uid_t ua = Field<uid_t>(fa), ub = Field<uid_t>(fb);
                d = CompareValues(CompareUid(&ua, &ub), 0);
                break;
            }
            default: d = k == 0 ? -1 : 0; break;
        }
        if (!key.ascending) d = -d;
        if (d != 0) return d < 0 ? -1 : 1;
    }
    return 0;
}

// The running sort: the thread, the comparison and the progress countdown.
struct SortState {
    Handle thread;
    DLCompareProc compare;
    int32_t countdown;
};

void Tick(SortState& s) {
    if (s.countdown-- < 1) {
        (void)DisplayWait(0, -1);
        s.countdown = 200;
    }
}

int32_t CompareNodes(SortState& s, Handle refA, Handle refB) {
    DLNode* a = Ref(refA).node;
    DLNode* b = Ref(refB).node;
    return s.compare ? ovcore::CallHost(s.compare, a->record, b->record) : CompareByKeys(s.thread, a, b);
}

void BubbleSort(SortState& s, std::span<Handle> slots) {
    size_t end = slots.size();
    while (end > 1) {
        size_t lastSwap = 0;
        for (size_t i = 1; i < end; ++i) {
            if (CompareNodes(s, slots[i - 1], slots[i]) > 0) {
                Tick(s);
                std::swap(slots[i - 1], slots[i]);
                lastSwap = i;
            }
        }
        end = lastSwap;
    }
}

// The quick method.
void MergeSort(SortState& s, std::span<Handle> slots) {
    BoundedMergeSort(slots, [&](Handle a, Handle b) {
        Tick(s);
        return CompareNodes(s, a, b) < 0;
    });
}

// A thread whose first key is a number sorts on that number taken out of
// each record once; later keys decide among equal numbers. The later keys
// are read as the sort goes, and the waiting routine it calls may change
// them: the merge sort stays inside the array whatever the comparison answers.
bool SortByFirstNumber(SortState& s, std::span<Handle> slots) {
    DLKeyList* keys = Keys(s.thread);
    if (s.compare || !keys || keys->numKeys == 0) return false;
    const DLKey key = KeyEntries(keys)[0];
    if (key.type != KEY_LONG && key.type != KEY_SHORT) return false;
    struct Entry {
        int32_t first;
        DLNode* node;
        Handle ref;
    };
    const auto entries = NewScratch<Entry>(slots.size());
    for (size_t i = 0; i < slots.size(); ++i) {
        DLNode* node = Ref(slots[i]).node;
        const char* field = FieldOf(node, key);
        entries[i] = {key.type == KEY_LONG ? Field<int32_t>(field) : Field<int16_t>(field), node, slots[i]};
    }
    const bool more = keys->numKeys > 1;
    BoundedMergeSort(std::span<Entry>(entries.get(), slots.size()), [&](const Entry& a, const Entry& b) {
        Tick(s);
        int32_t d = key.ascending ? CompareValues(a.first, b.first) : CompareValues(b.first, a.first);
        if (d == 0 && more) d = CompareKeysFrom(s.thread, a.node, b.node, 1);
        return d < 0;
    });
    for (size_t i = 0; i < slots.size(); ++i) slots[i] = entries[i].ref;
    return true;
}

// Sorts a copy of the slots, so that a comparison that raises, or memory
// that runs out, leaves the thread as it was. The comparison and the
// waiting routine are host code: while they run, the list is marked as
// sorting this thread, so nothing the copy names can be freed (removals,
// the thread, the list are refused with "DL_LIST_IN_USE"); records they add
// land after the sorted slots.
void SortSlots(intptr_t list, Handle thread, bool quick, DLCompareProc compare) {
    const int32_t count = Thr(thread).count;
    const auto copy = NewScratch<Handle>(static_cast<size_t>(count));
    const std::span<Handle> slots(copy.get(), static_cast<size_t>(count));
    std::copy(Slots(thread), Slots(thread) + count, slots.begin());
    SortState state{thread, compare, 0};
    Hdr(list).sorting = thread;
    OvCleanupGuard(
        [&] {
            if (quick && SortByFirstNumber(state, slots)) return;
            if (quick)
                MergeSort(state, slots);
            else
                BubbleSort(state, slots);
        },
        [&] { Hdr(list).sorting = nullptr; }, nullptr, 0);
    DLNode* const current =
        Thr(thread).currentSlot >= 0 ? SlotNode(thread, Thr(thread).currentSlot) : nullptr;
    for (int32_t i = 0; i < count; ++i) {
        Slots(thread)[i] = slots[static_cast<size_t>(i)];
        Ref(slots[static_cast<size_t>(i)]).placing = i;
        if (Ref(slots[static_cast<size_t>(i)]).node == current) Thr(thread).currentSlot = i;
    }
}

// ---- Sifting

// A field against the sift value: negative, zero or positive as the field
// lies below, at or above it in the thread's order.
int32_t FieldVsValue(const DLKey& key, DLNode* node, const char* value) {
    const char* field = FieldOf(node, key);
    int32_t c = -1;
    switch (key.type) {
        case KEY_LONG: c = CompareValues(Field<int32_t>(field), Field<int32_t>(value)); break;
        case KEY_SHORT: c = CompareValues(Field<int16_t>(field), Field<int16_t>(value)); break;
        case KEY_CSTRING: c = CIstrcmp(value, field); break;
        case KEY_UID: {
            const uid_t a = Field<uid_t>(field), b = Field<uid_t>(value);
            c = CompareValues(CompareUid(&a, &b), 0);
            break;
        }
        default: break;
    }
    return key.ascending ? c : -c;
}

struct SiftSource {
    Handle thread;        // slots of the thread, or
    const intptr_t* ids;  // the entries of the earlier result
    int32_t n;
    DLNode* At(int32_t i) const { return thread ? SlotNode(thread, i) : AsNode(ids[i]); }
};

// With flagOn, the first index whose field is above the value; otherwise
// the last index whose field is below it (-1 when none). Empty entries are
// stepped over downwards.
int32_t Boundary(const SiftSource& src, const DLKey& key, const char* value, bool flagOn) {
    int32_t lo = 1, hi = src.n;
    while (lo <= hi) {
        const int32_t probe = lo + (hi - lo) / 2;
        int32_t p = probe;
        while (p >= lo && !src.At(p - 1)) --p;
        if (p < lo) {
            lo = probe + 1;
            continue;
        }
        const int32_t c = FieldVsValue(key, src.At(p - 1), value);
        if (c > 0 || (c == 0 && !flagOn))
            hi = p - 1;
        else
            lo = p + 1;
    }
    return flagOn ? lo - 1 : hi - 1;
}

struct Span {
    int32_t begin, end;
};

// The spans of source indices that match equiv (two for VALUE_NE).
std::vector<Span> MatchingSpans(const SiftSource& src, const DLKey& key, const char* value,
                                ValueEquiv_t equiv) {
    const int32_t above = Boundary(src, key, value, true);
    const int32_t below = Boundary(src, key, value, false);
    if (!key.ascending) {
        // The comparison follows the thread's (descending) order: "above"
        // there is below in value.
        if (equiv == VALUE_GT)
            equiv = VALUE_LT;
        else if (equiv == VALUE_LT)
            equiv = VALUE_GT;
        else if (equiv == VALUE_GE)
            equiv = VALUE_LE;
        else if (equiv == VALUE_LE)
            equiv = VALUE_GE;
    }
    switch (equiv) {
        case VALUE_GT: return {{above, src.n}};
        case VALUE_GE: return {{below + 1, src.n}};
        case VALUE_LT: return {{0, below + 1}};
        case VALUE_LE: return {{0, above}};
        case VALUE_NE: return {{0, below + 1}, {above, src.n}};
        default: return {{below + 1, above}};
    }
}

// The current thread, complete and sorted, ready to be sifted.
Handle SiftableThread(intptr_t list) {
    if (Hdr(list).currentThread == 0) +XError("DL_INVALID_ON_THREAD_0", 0);
    Handle thread = AsThread(Hdr(list).currentThread);
    if (Thr(thread).sortMethod == DL_SORT_NONE) +XError("DL_NO_SORT_ORDER", 0);
    if (NumKeys(thread) == 0) +XError("DL_NO_KEYS", 0);
    EnsureComplete(list, thread);
    if (Thr(thread).unsortedCount != 0) SortThread(list, thread, Thr(thread).sortMethod, nullptr);
    return thread;
}

void ReleaseResult(DLSiftResult result, int32_t* count) {
    *count = 0;
    if (result) OvDisposeHandle(reinterpret_cast<Handle>(result));
}

// The result handle of a sift: the caller's, or one made here (released
// when the sift fails).
struct SiftStore {
    DLSiftResult result;
    int32_t capacity = 25;
    HandleOwner made;

    explicit SiftStore(DLSiftResult given) : result(given) {
        if (!result) {
            made.Reset(OvNewHandleClear(capacity * static_cast<int32_t>(sizeof(intptr_t))));
            result = reinterpret_cast<DLSiftResult>(made.Get());
        } else {
            capacity =
                OvGetHandleSize(reinterpret_cast<Handle>(result)) / static_cast<int32_t>(sizeof(intptr_t));
        }
    }
    // Room for `wanted` ids: a new handle of exactly that many takes the old content.
    void Reserve(int64_t wanted) {
        if (wanted <= capacity) return;
        const int64_t bytes = wanted * static_cast<int64_t>(sizeof(intptr_t));
        if (bytes > INT32_MAX) +XError("MEM_OUT_OF_MEMORY", 0);
        Handle grown = OvNewHandleClear(static_cast<int32_t>(bytes));
        std::memcpy(*grown, *result, static_cast<size_t>(capacity) * sizeof(intptr_t));
        OvDisposeHandle(reinterpret_cast<Handle>(result));
        (void)made.Release();
        made.Reset(grown);
        result = reinterpret_cast<DLSiftResult>(grown);
        capacity = static_cast<int32_t>(wanted);
    }
};

// The key of this sift: the first for SIFT_START, else the next unless the
// sift stays on its key. Running out of keys releases the result.
void ChooseSiftKey(Handle thread, SiftSetType_t set, bool stayOnKey, DLSiftResult result, int32_t* count) {
    if (set == SIFT_START) {
        Thr(thread).siftKey = 0;
        return;
    }
    if (stayOnKey) return;
    // Only a sift that must move to the next key can run out of keys.
    if (Thr(thread).siftKey >= NumKeys(thread) - 1) {
        ReleaseResult(result, count);
        +XError("DL_NO_MORE_KEYS", 0);
    }
    ++Thr(thread).siftKey;
}

// Copies the record ids of the spans after the `used` entries, skipping
// empty entries; answers the new number of entries.
int32_t CopySpans(const SiftSource& src, const std::vector<Span>& spans, intptr_t* to, int32_t used) {
    for (const Span& s : spans) {
        for (int32_t i = std::max(0, s.begin); i < s.end; ++i) {
            if (DLNode* node = src.At(i)) to[used++] = reinterpret_cast<intptr_t>(node);
        }
    }
    return used;
}

DLSiftResult Sift(intptr_t list, SiftSetType_t set, ValueEquiv_t equiv, const char* value, bool stayOnKey,
                  DLSiftResult result, int32_t* count) {
    if (!OV_CHECK(set >= SIFT_START && set <= SIFT_REFINE)) return result;
    Handle thread = SiftableThread(list);
    if (Thr(thread).count == 0) {
        ReleaseResult(result, count);
        return nullptr;
    }
    ChooseSiftKey(thread, set, stayOnKey, result, count);
    SiftStore store(result);
    int32_t used = set == SIFT_APPEND ? std::clamp(*count, 0, store.capacity) : 0;
    SiftSource src{thread, nullptr, Thr(thread).tail + 1};
    if (set == SIFT_REFINE) src = SiftSource{nullptr, *store.result, std::clamp(*count, 0, store.capacity)};
    const DLKey key = KeyEntries(Keys(thread))[Thr(thread).siftKey];
    const std::vector<Span> spans = MatchingSpans(src, key, value, equiv);
    int64_t length = 0;
    for (const Span& s : spans) length += std::max(0, s.end - std::max(0, s.begin));
    store.Reserve(used + length);
    *count = CopySpans(src, spans, *store.result, used);
    (void)store.made.Release();
    return store.result;
}

}  // namespace

int32_t CompareByKeys(Handle thread, DLNode* a, DLNode* b) { return CompareKeysFrom(thread, a, b, 0); }

void SortThread(intptr_t list, Handle thread, int32_t method, DLCompareProc compare) {
    // Host code of a sort under way asks for another: the outer sort's copy
    // of the slots would be written back over this one's.
    RefuseWhileSorting(list);
    if (!compare && NumKeys(thread) == 0) +XError("DL_NO_KEYS", 0);
    EnsureComplete(list, thread);
    DLThread& t = Thr(thread);
    if (method != 0 && method != t.sortMethod) {
        t.sortMethod = method;
        t.unsortedCount = t.count;
    }
    if (t.count == 0 || t.unsortedCount == 0) return;
    if (!t.clean) CompactThread(thread);
    bool quick = true;
    switch (Thr(thread).sortMethod) {
        case DL_SORT_QUICK: break;
        case DL_SORT_BUBBLE: quick = false; break;
        case DL_SORT_ADAPTIVE: quick = Thr(thread).unsortedCount >= Thr(thread).count / 4; break;
        default: return;
    }
    const int32_t unsorted = Thr(thread).unsortedCount;
    SortSlots(list, thread, quick, compare);
    // Records the host code added meanwhile sit after the sorted slots,
    // still to be sorted; a change of data it announced is kept too.
    const int32_t after = Thr(thread).unsortedCount;
    Thr(thread).unsortedCount = after > unsorted ? after - unsorted : after != unsorted ? 1 : 0;
}

}  // namespace ovcore::detail

using namespace ovcore::detail;

void DLSort(intptr_t list, int32_t method, DLCompareProc compare) {
    DLGuarded(list, "DL_SORT_FAILED", [&] {
        if (Hdr(list).currentThread == 0) +XError("DL_INVALID_ON_THREAD_0", 0);
        SortThread(list, AsThread(Hdr(list).currentThread), method, compare);
    });
}

DLSiftResult DLSift(intptr_t list, SiftSetType_t set, ValueEquiv_t equiv, const char* value, bool stayOnKey,
                    DLSiftResult result, int32_t* count) {
    return DLGuarded(list, "DL_SIFT_FAILED",
                     [&] { return Sift(list, set, equiv, value, stayOnKey, result, count); });
}
