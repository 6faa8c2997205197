#include "ovcore/lists/COvList.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>

#include "ovcore/base/HostCall.h"
#include "ovcore/base/internal/OvBool.h"
#include "ovcore/lists/internal/HalvingSearch.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"

namespace {
// The caller's comparison for the stable sort, one slot per thread as the
// sort underneath keeps its own: no lock is held while the host's comparison
// runs (it may wait for another thread's sort), and the slot is restored on
// the way out for nested sorts.
thread_local COvList::ItemCompare gListCompare = nullptr;

int32_t RecordSerial(const void* record) {
    int32_t serial;
    std::memcpy(&serial, static_cast<const unsigned char*>(record) + offsetof(ClusterItem, serial),
                sizeof serial);
    return serial;
}

// Ties are broken by the serials, which equal the positions before the sort.
int CompareBySerialOnTie(const void* a, const void* b) {
    const int r = gListCompare(a, b);
    if (r != 0) return r;
    const int32_t sa = RecordSerial(a), sb = RecordSerial(b);
    return (sa > sb) - (sa < sb);
}

class ListCompareSlot {
public:
    explicit ListCompareSlot(COvList::ItemCompare compare) : previous(gListCompare) {
        gListCompare = compare;
    }
    ~ListCompareSlot() { gListCompare = previous; }
    ListCompareSlot(const ListCompareSlot&) = delete;
    ListCompareSlot& operator=(const ListCompareSlot&) = delete;

private:
    COvList::ItemCompare previous;
};

AObject* AsItem(Handle h) { return reinterpret_cast<AObject*>(h); }
Handle AsHandle(void* item) { return static_cast<Handle>(item); }

// A copy of a list item: a handle or an object of the list's kind; opaque
// pointers are not ours to duplicate and stay themselves.
AObject* Duplicate(AObject* item, bool handles, bool objects) {
    if (item && handles) return AsItem(OvCopyHand(AsHandle(item)));
    if (item && objects) return item->Copy();
    return item;
}

// Frees a copy made by Duplicate.
void ReleaseDuplicate(AObject* dup, bool handles, bool objects) {
    if (!dup) return;
    if (handles)
        OvDisposeHandle(AsHandle(dup));
    else if (objects)
        dup->Dispose();
}

// A position of a list that CopyItems wrote, with what it held before, so
// that a failure can take the duplicates made so far back out and free them.
struct Placed {
    AObject* item;
    AObject* dup;
    AObject* previous;
    int32_t index;
    bool inserted;
};

// Puts a duplicate of `item` at `position` of dest (over the item there,
// else inserted); answers where it went, or nothing when dest refused it
// (changes locked). A duplicate that finds no place is freed.
std::optional<Placed> PlaceDuplicate(COvList& dest, AObject* item, int32_t position, bool handles,
                                     bool objects) {
    AObject* const dup = Duplicate(item, handles, objects);
    const auto index = static_cast<int32_t>(int64_t{dest.GetIndexBase()} + position - 1);
    const bool insert = dest.GetNumItems() < position;
    AObject* const previous = insert ? nullptr : dest.NthItem(position);
    const int32_t before = dest.GetNumItems();
    OvCatchGuard(
        [&] {
            if (insert)
                dest.InsertAt(dup, index);
            else
                dest.SetItemAt(dup, index);
        },
        [&] {
            if (dup != item) ReleaseDuplicate(dup, handles, objects);
        });
    if (insert && dest.GetNumItems() == before) {
        if (dup != item) ReleaseDuplicate(dup, handles, objects);
        return std::nullopt;
    }
    return Placed{item, dup, previous, index, insert};
}

// Newest first, so that the positions of earlier ones still hold.
void TakeBack(COvList& dest, const std::vector<Placed>& placed, bool handles, bool objects) {
    for (auto p = placed.rbegin(); p != placed.rend(); ++p) {
        if (p->inserted)
            dest.DeleteItem(p->index);
        else
            dest.SetItemAt(p->previous, p->index);
        if (p->dup != p->item) ReleaseDuplicate(p->dup, handles, objects);
    }
}
}  // namespace

COvList* COvList::New() {
    return ovcore::NewObject(new COvList, [&](COvList& list) { list.IList(); });
}

void COvList::IList() {
    needsRenumbering = FALSE;
    itemsAreObjects = TRUE;
    itemsAreHandles = FALSE;
    nextSerial = 0;
    AList::IList();
}

AObject* COvList::Copy() { return ACluster::Copy(); }

int32_t COvList::SerialAt(int32_t position) const {
    int32_t serial;
    std::memcpy(&serial, *hObjects + int64_t{position} * elementSize + offsetof(ClusterItem, serial),
                sizeof serial);
    return serial;
}

void COvList::SetSerialAt(int32_t position, int32_t serial) {
    std::memcpy(*hObjects + int64_t{position} * elementSize + offsetof(ClusterItem, serial), &serial,
                sizeof serial);
}

ClusterItem COvList::MakeRecord(AObject* obj, int32_t index) {
    ClusterItem record{obj, 0};
    if (!needsRenumbering && int64_t{index} >= int64_t{numItems} + 1) {
        record.serial = nextSerial;
        nextSerial = static_cast<int32_t>(static_cast<uint32_t>(nextSerial) + 1u);
    } else {
        needsRenumbering = TRUE;
    }
    return record;
}

void COvList::InsertAt(AObject* obj, int32_t index) {
    const ClusterItem record = MakeRecord(obj, index);
    AArray::InsertAtIndex(&record, index);
}

void COvList::Add(AObject* obj) { InsertAt(obj, static_cast<int32_t>(int64_t{numItems} + 1)); }

void COvList::SetItemAt(AObject* obj, int32_t index) {
    const ClusterItem record = MakeRecord(obj, index);
    AArray::SetItem(&record, index);
}

template <class Place>
void COvList::PlaceHandle(const void* data, int32_t size, Place&& place) {
    SetItemsAreHandles(TRUE);
    Handle h = nullptr;
    OvPtrToHandOrun(data, &h, size);
    const int32_t before = numItems;
    OvCatchGuard([&] { place(h); }, [&] { OvDisposeHandle(h); });
    // A refused insertion (changes locked) must not leak the new handle.
    if (numItems == before) OvDisposeHandle(h);
}

void COvList::InsertHandleAt(const void* data, int32_t size, int32_t index) {
    PlaceHandle(data, size, [&](Handle h) { InsertAt(AsItem(h), index); });
}

void COvList::AppendAsHandle(const void* data, int32_t size) {
    PlaceHandle(data, size, [&](Handle h) { Append(AsItem(h)); });
}

void COvList::PrependAsHandle(const void* data, int32_t size) {
    PlaceHandle(data, size, [&](Handle h) { Prepend(AsItem(h)); });
}

void COvList::AppendThisHandle(Handle handle) {
    SetItemsAreHandles(TRUE);
    Append(AsItem(handle));
}

void COvList::MoveItemToIndex(int32_t currentIndex, int32_t newIndex) {
    needsRenumbering = TRUE;
    AArray::MoveItemToIndex(currentIndex, newIndex);
}

void COvList::SetItemsAreObjects(unsigned char on) {
    itemsAreObjects = on;
    if (on) itemsAreHandles = FALSE;
}

void COvList::SetItemsAreHandles(unsigned char on) {
    itemsAreHandles = on;
    if (on) itemsAreObjects = FALSE;
}

unsigned char COvList::NeedsCleanup() { return FALSE; }

void COvList::Renumber() {
    if (!needsRenumbering) return;
    for (int32_t i = 0; i < numItems; ++i) SetSerialAt(i, i);
    nextSerial = numItems;
    needsRenumbering = FALSE;
}

Interator_t COvList::IndexToInterator(int32_t n) {
    // Outside the list there is no item to expect: the walk is at its end.
    if (numItems == 0 || n < 1) return {0, INT32_MAX};
    const int32_t position = n - 1 > numItems - 1 ? numItems - 1 : n - 1;
    return {position, SerialAt(position)};
}

void* COvList::GetFirstItem(Interator_t* it, ItemFilter filter) {
    Renumber();
    if (numItems == 0) return nullptr;
    *it = IndexToInterator(1);
    return GetNextItem(it, filter);
}

// The filter is the host's: it may remove items or dispose of the list. A
// step is a walk, so that a disposal waits for its end, and asks nothing
// more once the list is disposed of.
void* COvList::GetNextItem(Interator_t* it, ItemFilter filter) {
    const Walking walking(*this);
    if (!OV_CHECK(!needsRenumbering)) return nullptr;
    int32_t p = it->position;
    const int32_t s = it->serial;
    if (p >= 0 && p <= numItems - 1 && SerialAt(p) < s) return nullptr;  // already past the end
    if (p > numItems - 1) p = numItems - 1;
    if (p < -1) p = -1;  // a cursor before the first item expects the first
    while (p >= 0 && SerialAt(p) >= s) --p;
    ++p;  // the first item whose serial is at least s
    p = Accepted(p, filter, true);
    if (disposeDeferred) return nullptr;
    it->position = p + 1;
    it->serial = p + 1 < numItems ? SerialAt(p + 1) : INT32_MAX;
    return p < numItems ? ObjectAt(p) : nullptr;
}

void* COvList::GetLastItem(Interator_t* it, ItemFilter filter) {
    Renumber();
    if (numItems == 0) return nullptr;
    *it = {numItems - 1, 0};
    return GetPrevItem(it, filter);
}

void* COvList::GetPrevItem(Interator_t* it, ItemFilter filter) {
    const Walking walking(*this);  // as GetNextItem
    if (!OV_CHECK(!needsRenumbering)) return nullptr;
    int32_t p = it->position;
    if (p > numItems - 1) p = numItems - 1;  // items were deleted behind the cursor
    if (p < 0) return nullptr;
    if (!ObjectAt(p)) return nullptr;
    p = Accepted(p, filter, false);
    if (disposeDeferred || p < 0) return nullptr;
    it->position = p - 1;
    return ObjectAt(p);
}

int32_t COvList::Accepted(int32_t p, ItemFilter filter, bool forward) {
    if (!filter) return p;
    while (forward ? p < numItems : p >= 0 && ObjectAt(p)) {
        AObject* const asked = ObjectAt(p);
        const int32_t serial = SerialAt(p);
        const bool yes = ovcore::CallHost(filter, asked) != 0;
        if (disposeDeferred) return p;
        // The filter may have removed items: the accepted item is answered
        // where it is now; one it removed itself is no answer.
        const int32_t now = yes ? PlaceOf(asked, p) : -1;
        if (now >= 0) return now;
        if (forward) {
            // Removals before p moved its successor down: found by serial, as
            // a step finds its cursor. A reorder voids serials; the next step
            // asserts then.
            p = needsRenumbering ? p + 1 : FirstAfter(std::min(p, numItems - 1), serial);
        } else {
            p = std::min(p - 1, numItems - 1);  // never a position past the end
        }
    }
    return forward ? numItems : -1;
}

int32_t COvList::FirstAfter(int32_t p, int32_t serial) const {
    while (p >= 0 && SerialAt(p) > serial) --p;
    return p + 1;
}

int32_t COvList::PlaceOf(const AObject* obj, int32_t hint) const {
    for (int32_t i = std::min(hint, numItems - 1); i >= 0; --i)
        if (ObjectAt(i) == obj) return i;
    for (int32_t i = hint + 1; i < numItems; ++i)
        if (ObjectAt(i) == obj) return i;
    return -1;
}

COvList* COvList::DeepCopy() {
    auto* copy = static_cast<COvList*>(Copy());
    OvCatchGuard([&] { CopyItems(copy); }, [&] { copy->Dispose(); });
    return copy;
}

void COvList::CopyItems(COvList* dest) {
    std::vector<Placed> placed;
    placed.reserve(static_cast<size_t>(numItems));
    const bool handles = itemsAreHandles, objects = itemsAreObjects;
    OvCatchGuard(
        [&] {
            for (int32_t position = 1; position <= numItems; ++position)
                if (auto p = PlaceDuplicate(*dest, NthItem(position), position, handles, objects))
                    placed.push_back(*p);
        },
        [&] { TakeBack(*dest, placed, handles, objects); });
}

int32_t COvList::SizeWithItems() {
    int64_t total = Size();
    Interator_t it{};
    for (void* item = GetFirstItem(&it, nullptr); item; item = GetNextItem(&it, nullptr)) {
        if (itemsAreObjects)
            total += static_cast<AObject*>(item)->Size();
        else if (itemsAreHandles)
            total += OvGetHandleSize(AsHandle(item));
    }
    if (total > INT32_MAX) +XError("CORE_INTEGER_TOO_BIG", "long val", static_cast<int32_t>(total >> 32), 0);
    return static_cast<int32_t>(total);
}

void COvList::DisposeItems() {
    if (itemsAreObjects) {
        ACluster::DisposeItems();
        return;
    }
    if (itemsAreHandles) {
        // Every position, so that a null item does not hide those after it.
        for (int32_t i = 0; i < numItems; ++i) {
            const Handle h = AsHandle(ObjectAt(i));
            const ClusterItem empty{};
            std::memcpy(*hObjects + int64_t{i} * elementSize, &empty, sizeof empty);
            if (h) OvDisposeHandle(h);
        }
    }
    RemoveAll();
}

void COvList::Qsort(SortCompare compare) {
    Renumber();
    needsRenumbering = TRUE;
    const ListCompareSlot slot(compare);
    AArray::Qsort(CompareBySerialOnTie);
}

void* COvList::BinarySearch(intptr_t key, KeyCompare compare, int32_t* foundIndex) {
    AObject* obj = nullptr;
    int64_t at = 0;
    // compare is host code: a Dispose it asks for waits for the search's end.
    const Walking walking(*this);
    // Positions count from 1 whatever the index base; the answer is an index.
    const bool found = ovcore::detail::HalvingSearch(
        1, int64_t{numItems} + 1,
        [&](int64_t mid) {
            obj = NthItem(static_cast<int32_t>(mid));
            return ovcore::CallHost(compare, key, obj);
        },
        &at);
    if (foundIndex) *foundIndex = static_cast<int32_t>(int64_t{indexBase} + at - 1);
    return found ? obj : nullptr;
}

void COvList::AddList(COvList* other) {
    // The count is taken first: adding a list to itself must not walk into
    // the items it is appending.
    const int32_t count = other->numItems;
    Interator_t it{};
    int32_t added = 0;
    for (void* item = other->GetFirstItem(&it, nullptr); item && added < count;
         item = other->GetNextItem(&it, nullptr), ++added)
        Add(static_cast<AObject*>(item));
}

void COvList::Combine(COvList* other) {
    // A list's items already belong to it: combining it with itself neither
    // doubles them nor frees the list.
    if (other == this) return;
    AddList(other);
    other->Dispose();
}

void COvList::RemoveList(COvList* other) {
    Interator_t it{};
    for (void* item = other->GetFirstItem(&it, nullptr); item; item = other->GetNextItem(&it, nullptr))
        Remove(static_cast<AObject*>(item));
}

COvList* COvList::Intersection(COvList* other) {
    COvList* result = nullptr;
    OvCatchGuard(
        [&] {
            Interator_t it{};
            for (void* item = other->GetFirstItem(&it, nullptr); item;
                 item = other->GetNextItem(&it, nullptr)) {
                if (!Includes(static_cast<AObject*>(item))) continue;
                if (!result) {
                    result = static_cast<COvList*>(Copy());
                    result->RemoveAll();
                }
                result->Add(static_cast<AObject*>(item));
            }
        },
        [&] {
            if (result) result->Dispose();
        });
    return result;
}
