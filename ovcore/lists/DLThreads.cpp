// Record list threads: membership, slots, filling, keys, and the thread calls.
#include <algorithm>
#include <cstring>

#include "ovcore/base/HostCall.h"
#include "ovcore/base/ScopeExit.h"
#include "ovcore/lists/DLList.h"
#include "ovcore/lists/internal/DLRecords.h"
#include "ovcore/mem/HandleOwner.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/utils/UniqueId.h"

namespace ovcore::detail {
namespace {

// Room for one more slot above the tail: compaction first, then half as
// many slots again (at least 25), so that filling a thread copies each slot
// a bounded number of times; only 25 more when half would not fit a handle.
void MakeRoom(Handle thread) {
    // The tail is the highest slot in use, so a tail below capacity - 1 leaves at least one slot
    // free: with 25 slots, tail 23 passes and tail 24 does not. A new thread has tail -1 and
    // capacity 0, so its first record goes on to the allocation below.
    if (Thr(thread).tail < Thr(thread).capacity - 1) return;
    if (!Thr(thread).clean) CompactThread(thread);
    // Compaction lowers the tail by the number of holes it closes, which may already be enough.
    if (Thr(thread).tail < Thr(thread).capacity - 1) return;
    const int64_t most = INT32_MAX / static_cast<int64_t>(sizeof(Handle));
    const int64_t old = Thr(thread).capacity;
    // Capacity 0 grows to 25, 40 to 65 and 100 to 150. Near the limit the growth is cut to the
    // largest count whose bytes fit a 32-bit size. Once even 25 more slots pass that count, the
    // size check below raises.
    const int64_t capacity =
        std::min(old + std::max<int64_t>(kDLSlotGrowth, old / 2), std::max(most, old + kDLSlotGrowth));
    const int64_t bytes = capacity * static_cast<int64_t>(sizeof(Handle));
    if (bytes > INT32_MAX) +XError("MEM_OUT_OF_MEMORY", 0);
    Handle grown = OvNewHandleClear(static_cast<int32_t>(bytes));
    if (Handle old = Thr(thread).slots) {
        // Only the old capacity is copied; the slots above it stay null from the cleared
        // allocation, which is how an empty slot is recognised.
        std::memcpy(*grown, *old, static_cast<size_t>(Thr(thread).capacity) * sizeof(Handle));
        OvDisposeHandle(old);
    }
    Thr(thread).slots = grown;
    Thr(thread).capacity = static_cast<int32_t>(capacity);
}

// Keeps a slot and the reference's own record of its slot in step. RestorePlace and
// RemoveFromThread rely on that number instead of searching the slots. A null reference just
// empties the slot.
void Place(Handle thread, int32_t slot, Handle ref) {
    Slots(thread)[slot] = ref;
    if (ref) Ref(ref).placing = slot;
}

// Moves slots [from, to] one place by step (1 up, -1 down); the slot left
// behind is emptied.
void ShiftSlots(Handle thread, int32_t from, int32_t to, int32_t step) {
    // The move starts at the end nearest the hole, so no reference is overwritten before it has
    // been moved. Moving slots 2 to 4 up runs 4 to 5, 3 to 4, 2 to 3 and then empties 2. The slot
    // beyond the far end must be empty beforehand.
    if (step > 0) {
        for (int32_t s = to; s >= from; --s) Place(thread, s + 1, Slots(thread)[s]);
        Slots(thread)[from] = nullptr;
    } else {
        for (int32_t s = from; s <= to; ++s) Place(thread, s - 1, Slots(thread)[s]);
        Slots(thread)[to] = nullptr;
    }
}

// The slot before which the new record belongs: the first record that
// compares higher, or the equal record the search meets. Empty slots are
// stepped over downwards.
int32_t SortedTarget(Handle thread, DLNode* node) {
    // The search runs over the half-open range [lo, hi), so the answer may be tail + 1, meaning
    // after the last record. With values 10, 20, empty, 40 and a new 30 under an ascending key, it
    // probes 20, then 40, finds slot 2 empty and answers 3.
    int32_t lo = 0, hi = Thr(thread).tail + 1;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        int32_t probe = mid;
        while (probe >= lo && !Slots(thread)[probe]) --probe;
        // Everything from lo to mid is empty, so there is nothing to compare with and the search
        // goes on above mid.
        if (probe < lo) {
            lo = mid + 1;
            continue;
        }
        const int32_t c = CompareByKeys(thread, node, SlotNode(thread, probe));
        // Among several equal records this is whichever one the search hits first, so the new
        // record's place within that group is not fixed.
        if (c == 0) return probe;
        if (c < 0)
            hi = probe;
        else
            lo = probe + 1;
    }
    return lo;
}

// Frees the target slot (or the one below it) by moving records toward the
// nearest hole, lower first at equal distance; answers the slot to fill.
int32_t OpenSlot(Handle thread, int32_t target) {
    DLThread& t = Thr(thread);
    // The slot above the tail exists because AddToThread calls MakeRoom before inserting.
    if (target > t.tail) {
        t.tail = target;
        return target;
    }
    if (!Slots(thread)[target]) return target;
    if (!t.clean) {
        // The slot just above the tail counts as a hole, so the loop ends even when no real hole
        // is left. With target 3 and holes at 1 and 5, slots 2 and 4 are tried first; then the
        // hole at 1 wins the tie, the record in slot 2 moves down to 1 and slot 2 is answered.
        for (int32_t d = 1;; ++d) {
            const int32_t below = target - d;
            if (below >= 0 && !Slots(thread)[below]) {
                ShiftSlots(thread, below + 1, target - 1, -1);
                // The record at the target stays put and those before it moved down, so the new
                // record still lands directly in front of it.
                return target - 1;
            }
            const int32_t above = target + d;
            if (above > Thr(thread).tail + 1) continue;
            if (above == Thr(thread).tail + 1 || !Slots(thread)[above]) {
                if (above == Thr(thread).tail + 1) ++Thr(thread).tail;
                ShiftSlots(thread, target, above - 1, 1);
                return target;
            }
        }
    }
    // Without holes, every record from the target to the tail moves up by one, into the free slot
    // above the tail.
    ShiftSlots(thread, target, t.tail, 1);
    ++Thr(thread).tail;
    return target;
}

// A binary search makes sense only in a thread that is fully in order. If the thread is empty or
// has unsorted records, even a sorted insertion appends the record and counts it for the next
// sort.
void InsertRef(Handle thread, Handle ref, bool sorted) {
    DLThread& t = Thr(thread);
    int32_t slot;
    if (sorted && t.unsortedCount == 0 && t.count > 0) {
        slot = OpenSlot(thread, SortedTarget(thread, Ref(ref).node));
    } else {
        slot = ++t.tail;
        ++Thr(thread).unsortedCount;
    }
    Place(thread, slot, ref);
    // The new record becomes the thread's current one. OpenSlot may have shifted the previously
    // current record without adjusting this index, so it has to be set after the insertion.
    Thr(thread).currentSlot = slot;
    ++Thr(thread).count;
}

// Compares handle values along the list's chain without reading through the one passed in, so a
// value that is not on the list just gives null.
Handle ThreadInList(intptr_t list, intptr_t thread) {
    for (Handle t = Hdr(list).firstThread; t; t = Thr(t).next)
        if (reinterpret_cast<intptr_t>(t) == thread) return t;
    return nullptr;
}

// The thread must be on this list, as the walk stops only on finding it. Walking the links
// themselves lets the first thread be taken out like the others.
void Unlink(intptr_t list, Handle thread) {
    Handle* link = &Hdr(list).firstThread;
    while (*link != thread) link = &Thr(*link).next;
    *link = Thr(thread).next;
}

// Frees the memory of the thread alone. The references in its slots must already be gone, which is
// why RemoveThread cleans the thread first.
void ReleaseThread(Handle thread) {
    if (Thr(thread).keys) OvDisposeHandle(Thr(thread).keys);
    if (Thr(thread).slots) OvDisposeHandle(Thr(thread).slots);
    OvDisposeHandle(thread);
}

// Removes the records one at a time, because each reference is also chained to its record and must
// be taken off there. The tail is read again on each pass and drops to -1 with the last removal.
// Keys and sort method are kept.
void CleanThread(intptr_t list, Handle thread) {
    for (int32_t s = 0; s <= Thr(thread).tail; ++s)
        if (Handle ref = Slots(thread)[s]) RemoveFromThread(list, thread, Ref(ref).node);
    DLThread& t = Thr(thread);
    t.count = 0;
    t.tail = -1;
    t.clean = 1;
    t.currentSlot = -1;
    if (Hdr(list).currentThread == reinterpret_cast<intptr_t>(thread)) Hdr(list).current = nullptr;
}

// The refusal comes before any change. Unlinking comes before the release because it reads the
// thread's next link; afterwards the handle is only compared, not read. If this was the current
// thread, the list falls back to its own order at the top record.
void RemoveThread(intptr_t list, Handle thread) {
    RefuseOnBusyThread(list, thread, true);
    CleanThread(list, thread);
    Unlink(list, thread);
    ReleaseThread(thread);
    if (Hdr(list).currentThread == reinterpret_cast<intptr_t>(thread)) {
        Hdr(list).currentThread = 0;
        Hdr(list).current = Hdr(list).top;
    }
}

void SetThread(intptr_t list, intptr_t thread) {
    if (thread == 0) {
        Hdr(list).currentThread = 0;
        Hdr(list).current = Hdr(list).top;
        return;
    }
    Handle t = AsThread(thread);
    // Filling comes before the list's current thread is changed, so a failure here leaves the list
    // on its previous ordering. Filling also makes the last added record the thread's current one,
    // so a thread filled here starts on that record.
    EnsureComplete(list, t);
    // Searching upwards from -1 finds the first filled slot; in an empty thread it gives -1, and
    // the list then has no current record.
    if (Thr(t).currentSlot < 0 || !Slots(t)[Thr(t).currentSlot])
        Thr(t).currentSlot = NextFilledSlot(t, -1, 1);
    Hdr(list).currentThread = thread;
    Hdr(list).current = Thr(t).currentSlot >= 0 ? SlotNode(t, Thr(t).currentSlot) : nullptr;
}

// Each record of `from` in its order (as DLGet head, then DLNext), added to `to`.
void CopyInto(intptr_t list, intptr_t from, Handle to, bool skipPresent) {
    // This moves the list itself onto the source thread, and it stays there after the walk; a
    // caller that needs the old place must restore it.
    SetThread(list, from);
    Handle record = nullptr;
    intptr_t position = 0;
    if (!DLGet(list, &record, &position, true, false)) return;
    do {
        // Without skipPresent, a record already on the target makes AddToThread raise
        // "DL_RECORD_EXISTS".
        if (!skipPresent || !FindRef(AsNode(position), to)) AddToThread(list, to, AsNode(position), false);
    } while (DLNext(list, &record, &position));
}

// The ordering and current record a walk of other threads moved away from.
// The walks add records only, so the record is still in the list, and on the
// thread when it was on it before.
void RestorePlace(intptr_t list, intptr_t thread, DLNode* current) {
    Hdr(list).currentThread = thread;
    Hdr(list).current = current;
    if (thread == 0) return;
    // The slot is looked up through the record's reference. If the record is not on the thread,
    // the thread's own current slot decides instead.
    Handle ref = current ? FindRef(current, AsThread(thread)) : nullptr;
    if (ref) Thr(AsThread(thread)).currentSlot = Ref(ref).placing;
    SyncCurrentWithThread(list);
}

// Thread 0 is the list's own order and has no slots, so it is refused here. Position 0 stands for
// the list's current record. A thread that includes all records takes none by hand.
void AddToThreadChecked(intptr_t list, intptr_t thread, intptr_t position, bool sorted) {
    if (thread == 0) +XError("DL_USE_DLINSERT", 0);
    if (position == 0 && !Hdr(list).current) +XError("DL_NO_RECORDS", 0);
    if (Thr(AsThread(thread)).includeAll) +XError("DL_INCLUDE_THREAD", 0);
    AddToThread(list, AsThread(thread), position ? AsNode(position) : Hdr(list).current, sorted);
}

// The bytes a key of the type reads at its offset: a string its terminator
// at least; a type without a comparison reads nothing.
int64_t KeyFieldBytes(Ktype_t type) {
    switch (type) {
        case KEY_LONG: return sizeof(int32_t);
        case KEY_SHORT: return sizeof(int16_t);
        case KEY_CSTRING: return 1;
        case KEY_UID: return sizeof(uid_t);
        default: return 0;
    }
}

// Sorting and sifting read the key's field out of every record: a field that
// reaches past a record of the list is refused when the key is set.
void CheckKeyFitsRecords(intptr_t list, Ktype_t type, int32_t offset) {
    // The sum is 64 bits wide so that a large offset cannot wrap. A KEY_LONG at offset 12 ends at
    // 16: a record of 16 bytes passes, one of 15 is refused.
    const int64_t end = int64_t{offset} + KeyFieldBytes(type);
    for (DLNode* n = Hdr(list).top; n; n = n->next)
        if (end > OvGetHandleSize(n->record)) +XError("DL_KEYOFFSET_OUT_OF_RANGE", 0);
}

Handle CurrentThread(intptr_t list) {
    if (Hdr(list).currentThread == 0) +XError("DL_INVALID_ON_THREAD_0", 0);
    return AsThread(Hdr(list).currentThread);
}

}  // namespace

// Searches the record's own chain of references, so the cost depends on how many threads hold the
// record, not on how long the thread is. AddToThread refuses duplicates, so there is at most one
// match.
Handle FindRef(DLNode* node, Handle thread) {
    for (Handle r = node->firstRef; r; r = Ref(r).next)
        if (Ref(r).thread == thread) return r;
    return nullptr;
}

// The starting slot itself is not examined, so -1 with step 1 starts at slot 0. Answers -1 when
// nothing is filled in that direction.
int32_t NextFilledSlot(Handle thread, int32_t from, int32_t step) {
    const DLThread& t = Thr(thread);
    for (int32_t s = from + step; s >= 0 && s <= t.tail; s += step)
        if (Slots(thread)[s]) return s;
    return -1;
}

void AddToThread(intptr_t, Handle thread, DLNode* node, bool sorted) {
    OvCleanupGuard(
        [&] {
            // Room, the duplicate check and the allocation all come before the reference is
            // chained to the record, so a failure in any of them leaves the record's chain as it
            // was.
            MakeRoom(thread);
            if (FindRef(node, thread)) +XError("DL_RECORD_EXISTS", 0);
            Handle ref = OvNewHandle(sizeof(DLRef));
            Ref(ref) = DLRef{nullptr, thread, node, -1};
            Handle* link = &node->firstRef;
            while (*link) link = &Ref(*link).next;
            *link = ref;
            InsertRef(thread, ref, sorted);
        },
        [] {}, "DL_INSERT_FAILED", 0);
}

// A null node means the thread's current record. The reference is taken off both the record's
// chain and the thread's slot before it is freed.
void RemoveFromThread(intptr_t list, Handle thread, DLNode* node) {
    RefuseOnBusyThread(list, thread, false);
    DLThread& t = Thr(thread);
    const int32_t current = t.currentSlot;
    if (!node || (current >= 0 && SlotNode(thread, current) == node)) {
        if (current < 0 || !Slots(thread)[current]) +XError("DL_RECORD_DOES_NOT_EXIST", 0);
        node = SlotNode(thread, current);
        // The next record becomes current, or the previous one if there is none. Removing slot 1
        // of three moves to slot 2, removing slot 2 moves to slot 1, and removing the sole record
        // gives -1.
        int32_t moved = NextFilledSlot(thread, current, 1);
        if (moved < 0) moved = NextFilledSlot(thread, current, -1);
        Thr(thread).currentSlot = moved;
    }
    Handle ref = FindRef(node, thread);
    if (!ref) +XError("DL_RECORD_DOES_NOT_EXIST", 0);
    Handle* link = &node->firstRef;
    while (*link != ref) link = &Ref(*link).next;
    *link = Ref(ref).next;
    const int32_t slot = Ref(ref).placing;
    Slots(thread)[slot] = nullptr;
    DLThread& u = Thr(thread);
    // The tail must rest on a filled slot, or be -1, so removing the last record moves it down
    // past any holes. A removal further down leaves a hole, which the cleared flag announces to
    // MakeRoom, OpenSlot and SortThread.
    if (slot == u.tail) {
        u.tail = NextFilledSlot(thread, slot, -1);
    } else {
        u.clean = 0;
    }
    if (--u.count == 0) u.clean = 1;
    OvDisposeHandle(ref);
    if (Hdr(list).currentThread == reinterpret_cast<intptr_t>(thread) && Hdr(list).current == node)
        SyncCurrentWithThread(list);
}

void SyncCurrentWithThread(intptr_t list) {
    if (Hdr(list).currentThread == 0) return;
    Handle thread = AsThread(Hdr(list).currentThread);
    const int32_t slot = Thr(thread).currentSlot;
    Hdr(list).current = slot >= 0 ? SlotNode(thread, slot) : nullptr;
}

// Closes the holes while keeping the order: A, empty, B, empty, C with tail 4 becomes A, B, C with
// tail 2. The write index does not pass the read index, so no unread reference is overwritten.
void CompactThread(Handle thread) {
    int32_t to = 0;
    for (int32_t s = 0; s <= Thr(thread).tail; ++s) {
        Handle ref = Slots(thread)[s];
        if (!ref) continue;
        if (s == Thr(thread).currentSlot) Thr(thread).currentSlot = to;
        // Emptied before placing: when nothing has to move, both indices name the same slot, and
        // clearing it afterwards would lose the record.
        Slots(thread)[s] = nullptr;
        Place(thread, to++, ref);
    }
    Thr(thread).tail = to - 1;
    Thr(thread).clean = 1;
}

// Records already on the thread are skipped, so a fill that failed halfway can be repeated. The
// thread counts as complete only after the last record is added.
void FillThread(intptr_t list, Handle thread) {
    for (DLNode* n = Hdr(list).top; n; n = n->next)
        if (!FindRef(n, thread)) AddToThread(list, thread, n, false);
    Thr(thread).complete = 1;
}

void EnsureComplete(intptr_t list, Handle thread) {
    if (!Thr(thread).complete) FillThread(list, thread);
}

}  // namespace ovcore::detail

using namespace ovcore::detail;

intptr_t DLCreateThread(intptr_t list, bool includeAll, bool fill) {
    return DLGuarded(list, "DL_CREATE_THREAD_FAILED", [&] {
        Handle thread = OvNewHandleClear(sizeof(DLThread));
        // A thread that includes all records starts incomplete, so EnsureComplete will fill it;
        // others have nothing to catch up on. Tail and current slot start at -1, meaning no slot.
        Thr(thread) = DLThread{nullptr, static_cast<unsigned char>(includeAll),
                               1,       static_cast<unsigned char>(!includeAll),
                               0,       DL_SORT_NONE,
                               -1,      0,
                               -1,      0,
                               0,       nullptr,
                               nullptr};
        // Linked before it is filled, because the failure path below calls RemoveThread, which
        // expects to find the thread on the list.
        Handle* link = &Hdr(list).firstThread;
        while (*link) link = &Thr(*link).next;
        *link = thread;
        if (includeAll || fill)
            OvCatchGuard([&] { FillThread(list, thread); }, [&] { RemoveThread(list, thread); });
        return reinterpret_cast<intptr_t>(thread);
    });
}

void DLSetThread(intptr_t list, intptr_t thread) {
    DLGuarded(list, "DL_SET_THREAD_FAILED", [&] { SetThread(list, thread); });
}

void DLRemoveThread(intptr_t list, intptr_t thread) {
    DLGuarded(list, "DL_REMOVE_THREAD_FAILED", [&] {
        if (Handle t = ThreadInList(list, thread)) RemoveThread(list, t);
    });
}

void DLCleanThread(intptr_t list, intptr_t thread) {
    DLGuarded(list, "DL_CLEAN_THREAD_FAILED", [&] { CleanThread(list, AsThread(thread)); });
}

// A record already on the target raises an error, and those copied before it stay. The list is
// left on the source thread.
void DLCopyThread(intptr_t list, intptr_t from, intptr_t to) {
    DLGuarded(list, "DL_COPY_THREAD_FAILED", [&] { CopyInto(list, from, AsThread(to), false); });
}

intptr_t DLUnion(intptr_t list, intptr_t a, intptr_t b) {
    return DLGuarded(list, "DL_UNION_FAILED", [&] {
        const intptr_t restore = Hdr(list).currentThread;
        DLNode* const current = Hdr(list).current;
        const intptr_t made = DLCreateThread(list, false, false);
        OvCleanupGuard(
            [&] {
                // A union that fails leaves no half-filled thread behind.
                OvCatchGuard(
                    [&] {
                        if (a) CopyInto(list, a, AsThread(made), false);
                        // Records also found in the first thread are skipped here: R1, R2 joined
                        // with R2, R3 gives R1, R2, R3. A zero for either thread adds nothing,
                        // although CopyInto itself would read it as the whole list.
                        if (b) CopyInto(list, b, AsThread(made), true);
                    },
                    [&] { RemoveThread(list, AsThread(made)); });
            },
            [&] { RestorePlace(list, restore, current); }, nullptr, 0);
        return made;
    });
}

void DLPrintThread(intptr_t list, intptr_t thread, DLPrintProc print) {
    DLGuarded(list, "DL_PRINT_THREAD_FAILED", [&] {
        dprintf("--------------------- Printing Thread ---------------------\n");
        // The print routine may remove records (its own too): the walk's
        // next node is registered with the list, which moves it on past a
        // removed one, and the walked thread cannot be removed meanwhile.
        DLWalk walk{Hdr(list).walks, thread == 0 ? nullptr : AsThread(thread), Hdr(list).top};
        Hdr(list).walks = &walk;
        // The walk lives on this stack frame, so it must leave the list's chain however the
        // function ends. Putting the outer walk back lets a print routine start another print.
        const ovcore::ScopeExit unregister([&] { Hdr(list).walks = walk.outer; });
        if (thread == 0) {
            while (DLNode* n = walk.next) {
                walk.next = n->next;
                ovcore::CallHost(print, n->record);
            }
            return;
        }
        Handle t = AsThread(thread);
        EnsureComplete(list, t);
        // Slots are read afresh at each step: the routine may add or remove.
        for (int32_t s = 0; s <= Thr(t).tail; ++s) {
            if (Slots(t)[s])
                ovcore::CallHost(print, SlotNode(t, s)->record);
            else
                dprintf("NULL\n");
        }
    });
}

void DLAddToThread(intptr_t list, intptr_t thread, intptr_t position) {
    DLGuarded(list, "DL_ADD_TO_THREAD_FAILED", [&] { AddToThreadChecked(list, thread, position, false); });
}

// The record is put in its place only if the thread is already in order; otherwise it is appended
// like in DLAddToThread.
void DLAddToThreadSorted(intptr_t list, intptr_t thread, intptr_t position) {
    DLGuarded(list, "DL_ADD_TO_THREAD_FAILED", [&] { AddToThreadChecked(list, thread, position, true); });
}

void DLRmvFrmThread(intptr_t list, intptr_t thread, intptr_t position) {
    DLGuarded(list, "DL_RMV_FRM_THREAD_FAILED", [&] {
        if (thread == 0) +XError("DL_USE_DLREMOVE", 0);
        Handle t = AsThread(thread);
        if (Thr(t).includeAll) +XError("DL_INCLUDE_THREAD", 0);
        if (Thr(t).count == 0) +XError("DL_RECORD_DOES_NOT_EXIST", 0);
        RemoveFromThread(list, t, AsNode(position));
    });
}

void DLAddKey(intptr_t list, Ktype_t type, int32_t offset, bool ascending) {
    DLGuarded(list, "DL_ADD_KEY_FAILED", [&] {
        if (offset < 0) +XError("DL_KEYOFFSET_OUT_OF_RANGE", 0);
        Handle thread = CurrentThread(list);
        RefuseOnBusyThread(list, thread, false);
        CheckKeyFitsRecords(list, type, offset);
        const int32_t n = NumKeys(thread);
        if (!Keys(thread) || Keys(thread)->numKeys == Keys(thread)->capacity) {
            // Exactly one more entry: the two counts and n + 1 keys.
            Handle grown = OvNewHandleClear(KeyListBytes(n + 1));
            auto* keys = reinterpret_cast<DLKeyList*>(*grown);
            // The thread may have no key list yet, so the old entries are read only when there are
            // some.
            if (n > 0) std::memcpy(KeyEntries(keys), KeyEntries(Keys(thread)), sizeof(DLKey) * size_t(n));
            keys->numKeys = n;
            keys->capacity = n + 1;
            if (Thr(thread).keys) OvDisposeHandle(Thr(thread).keys);
            Thr(thread).keys = grown;
        }
        // The new key goes last and so decides only between records that are equal on all earlier
        // keys.
        KeyEntries(Keys(thread))[n] = DLKey{type, offset, static_cast<unsigned char>(ascending)};
        ++Keys(thread)->numKeys;
        // The existing order did not take this key into account, so all records count as unsorted
        // and the next sort does not return early.
        Thr(thread).unsortedCount = Thr(thread).count;
    });
}

// Drops the last key and keeps its room for the next DLAddKey. The unsorted count can stay:
// records ordered by two keys are also in order by the first alone.
void DLRmvKey(intptr_t list) {
    DLGuarded(list, "DL_RMV_KEY_FAILED", [&] {
        Handle thread = CurrentThread(list);
        RefuseOnBusyThread(list, thread, false);
        if (NumKeys(thread) > 0) --Keys(thread)->numKeys;
    });
}

// Marks the threads holding this record whose order may have changed. With keys at offsets 0 and
// 8, a change at 8 marks the thread and one at 4 does not; -1 matches whatever the keys are.
// Threads that were never given a key are passed over.
void DLChangedData(intptr_t list, intptr_t position, int32_t keyOffset) {
    DLGuarded(list, "DL_CHANGED_DATA_FAILED", [&] {
        for (Handle ref = AsNode(position)->firstRef; ref; ref = Ref(ref).next) {
            Handle thread = Ref(ref).thread;
            DLKeyList* keys = Keys(thread);
            if (!keys) continue;
            bool hit = keyOffset == -1;
            for (int32_t k = 0; k < keys->numKeys && !hit; ++k)
                hit = KeyEntries(Keys(thread))[k].offset == keyOffset;
            if (hit) Thr(thread).unsortedCount = Thr(thread).count;
        }
    });
}
