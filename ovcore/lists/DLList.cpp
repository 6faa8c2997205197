// Record lists: the list, its records and navigation.
#include "ovcore/lists/DLList.h"

#include "ovcore/lists/internal/DLRecords.h"
#include "ovcore/mem/HandleOwner.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/runtime/XError.h"

using namespace ovcore::detail;

namespace {

void RequireMainList(intptr_t list) {
    if (Hdr(list).currentThread != 0) +XError("DL_OPERATION_INVALID_THREAD", 0);
}

// Links a new node holding record behind `after` (at the head when null).
intptr_t InsertNode(intptr_t list, Handle record, DLNode* after) {
    // The refusal and the allocation both precede the first change of a link, so an error from
    // either leaves the list as it was.
    RequireMainList(list);
    auto* node = static_cast<DLNode*>(OvAllocateClear(sizeof(DLNode)));
    node->record = record;
    DLHeader& h = Hdr(list);
    if (!after) {
        node->next = h.top;
        if (h.top) h.top->prev = node;
        h.top = node;
        if (!h.bottom) h.bottom = node;
    } else {
        node->prev = after;
        // after->next must be read before it is overwritten. Putting X behind B in A B C sets X's
        // neighbours to B and C, then C's prev and B's next to X.
        node->next = after->next;
        if (after->next) after->next->prev = node;
        after->next = node;
        if (h.bottom == after) h.bottom = node;
    }
    h.current = node;
    // Include-all threads do not receive the record here. They are only marked, and EnsureComplete
    // brings them up to date before navigation reads their slots.
    for (Handle t = h.firstThread; t; t = Thr(t).next) {
        if (!Thr(t).includeAll) continue;
        ++Thr(t).unsortedCount;
        Thr(t).complete = 0;
    }
    ++h.count;
    return reinterpret_cast<intptr_t>(node);
}

// Takes the node off every thread and out of the chain and answers its record.
Handle RemoveNode(intptr_t list, DLNode* node) {
    // Comes before any change, so a removal attempted from a sort's callback leaves the list, its
    // threads and its walks untouched.
    RefuseWhileSorting(list);
    // Print walks are moved on while node->next is still valid; otherwise a walk could continue
    // from released memory.
    StepWalksPast(list, node);
    while (node->firstRef) RemoveFromThread(list, Ref(node->firstRef).thread, node);
    DLHeader& h = Hdr(list);
    // Removing B from A B C makes C current, removing C makes B current, and removing the sole
    // record leaves null.
    if (h.current == node) h.current = node->next ? node->next : node->prev;
    // Unlinked before it is released.
    if (node->prev) node->prev->next = node->next;
    if (node->next) node->next->prev = node->prev;
    if (h.top == node) h.top = node->next;
    if (h.bottom == node) h.bottom = node->prev;
    --h.count;
    // Read before the node is released. The handle itself is not disposed of: it goes back to the
    // caller, who owns it.
    Handle record = node->record;
    OvDispose(node);
    // When a thread is current, its own current record replaces the main-list neighbour chosen
    // above.
    SyncCurrentWithThread(list);
    return record;
}

// Takes the top node each time until none is left. It goes through RemoveNode, so threads and
// walks are kept in step, and it works whichever ordering is current. Without disposeRecords the
// handles are left to their owner.
void RemoveAllNodes(intptr_t list, bool disposeRecords) {
    while (DLNode* node = Hdr(list).top) {
        Handle record = RemoveNode(list, node);
        if (disposeRecords && record) OvDisposeHandle(record);
    }
}

// Makes the node current even when it is null, so answering "no record" also clears the list's
// current record and writes 0 as the position.
bool Answer(intptr_t list, DLNode* node, Handle* record, intptr_t* position) {
    Hdr(list).current = node;
    if (record) *record = node ? node->record : nullptr;
    if (position) *position = reinterpret_cast<intptr_t>(node);
    return node != nullptr;
}

// The record id the caller names, or the current record for 0.
DLNode* Named(intptr_t list, intptr_t position) { return position ? AsNode(position) : Hdr(list).current; }

bool Step(intptr_t list, Handle* record, intptr_t* position, int32_t step) {
    if (record) *record = nullptr;
    if (position) *position = 0;
    DLHeader& h = Hdr(list);
    if (!h.current) +XError("DL_NO_RECORDS", 0);
    if (h.currentThread == 0) {
        DLNode* to = step > 0 ? h.current->next : h.current->prev;
        // At either end the current record stays and is still written out; only the false result
        // tells the caller that no step was made.
        Answer(list, to ? to : h.current, record, position);
        return to != nullptr;
    }
    Handle thread = AsThread(h.currentThread);
    // Inserted records are merely noted on include-all threads, so the slots must be filled in
    // before they are walked.
    EnsureComplete(list, thread);
    // Empty slots are passed over: with records in slots 0 and 2 and none in 1, a step forward
    // from 0 lands on 2. A negative answer means there is nothing further, and the thread's
    // current slot is kept.
    const int32_t slot = NextFilledSlot(thread, Thr(thread).currentSlot, step);
    if (slot >= 0) Thr(thread).currentSlot = slot;
    const int32_t at = Thr(thread).currentSlot;
    Answer(list, at >= 0 ? SlotNode(thread, at) : nullptr, record, position);
    return slot >= 0;
}

bool GetOnThread(intptr_t list, Handle thread, Handle* record, intptr_t* position, bool head, bool tail) {
    EnsureComplete(list, thread);
    // Order matters only for the first and last record, so looking up a record by its id does not
    // trigger a sort.
    if ((head || tail) && Thr(thread).unsortedCount != 0) {
        try {
            SortThread(list, thread, Thr(thread).sortMethod, nullptr);
        } catch (const XError& e) {
            // Without keys or a comparison there is nothing to sort by, so the thread is read in
            // the order it has. Other sort errors travel on.
            if (!e.FindCode("DL_NO_KEYS")) throw;
        }
    }
    if (Thr(thread).count == 0) return Answer(list, nullptr, record, position);
    int32_t slot = -1;
    if (head) {
        // The search starts before slot 0 because leading slots may be empty. The tail case below
        // uses its index directly and so relies on that slot being filled.
        slot = NextFilledSlot(thread, -1, 1);
    } else if (tail) {
        slot = Thr(thread).tail;
    } else {
        Handle ref = FindRef(Named(list, position ? *position : 0), thread);
        // A record that is not on this thread answers false and leaves both the thread's and the
        // list's current record alone.
        if (!ref) return false;
        slot = Ref(ref).placing;
    }
    Thr(thread).currentSlot = slot;
    return Answer(list, SlotNode(thread, slot), record, position);
}

bool Get(intptr_t list, Handle* record, intptr_t* position, bool head, bool tail) {
    if (record) *record = nullptr;
    DLHeader& h = Hdr(list);
    // Tested ahead of the head and tail conflict, so without a current record the answer is false
    // even when both are asked for. *position keeps the caller's value here.
    if (!h.current) return false;
    if (head && tail) +XError("DL_GET_HEAD_TAIL", 0);
    if (h.currentThread != 0)
        return GetOnThread(list, AsThread(h.currentThread), record, position, head, tail);
    DLNode* node = head ? h.top : tail ? h.bottom : Named(list, position ? *position : 0);
    return Answer(list, node, record, position);
}

}  // namespace

intptr_t DLCreate() {
    intptr_t list = 0;
    // There is no list to check yet, but the level still counts, so calls made inside are treated
    // as nested.
    DLCall call(0);
    OvCleanupGuard(
        [&] {
            // Registration precedes DLRegistryCreated, which consults the debug id to decide
            // whether to track the new list.
            DLRegisterDebug();
            list = reinterpret_cast<intptr_t>(OvNewHandleClear(sizeof(DLHeader)));
            DLRegistryCreated(list);
        },
        [] {}, "DL_CREATE_FAILED", 0);
    return list;
}

void DLDelete(intptr_t list, bool disposeRecords) {
    DLCall call(list);
    // The header is released by the time the destructor of call runs, so an exit check would read
    // freed memory.
    call.SkipExitCheck();
    OvCleanupGuard(
        [&] {
            // A sort or a print walk of the list is under way: its host code
            // deletes the list it runs on.
            if (Hdr(list).sorting || Hdr(list).walks) +XError("DL_LIST_IN_USE", 0);
            while (Handle t = Hdr(list).firstThread) DLRemoveThread(list, reinterpret_cast<intptr_t>(t));
            // Runs once the threads are gone, so no node has references left to take off. The
            // inner guard puts "DL_CLEAN_FAILED" beneath "DL_DELETE_FAILED" for errors from this
            // step alone.
            OvCleanupGuard([&] { RemoveAllNodes(list, disposeRecords); }, [] {}, "DL_CLEAN_FAILED", 0);
            OvDisposeHandle(reinterpret_cast<Handle>(list));
            // Recorded last: if releasing the header raises, the id is not marked as deleted.
            DLRegistryDeleted(list);
        },
        [] {}, "DL_DELETE_FAILED", 0);
}

void DLClean(intptr_t list) {
    DLGuarded(list, "DL_CLEAN_FAILED", [&] { RemoveAllNodes(list, true); });
}

intptr_t DLAddHead(intptr_t list, Handle record) {
    return DLGuarded(list, "DL_ADD_HEAD_FAILED", [&] { return InsertNode(list, record, nullptr); });
}

intptr_t DLAddTail(intptr_t list, Handle record) {
    // On an empty list bottom is null, which InsertNode takes as the head, and the new node
    // becomes both top and bottom.
    return DLGuarded(list, "DL_ADD_TAIL_FAILED", [&] { return InsertNode(list, record, Hdr(list).bottom); });
}

intptr_t DLInsert(intptr_t list, Handle record, intptr_t after) {
    return DLGuarded(list, "DL_INSERT_FAILED", [&] { return InsertNode(list, record, Named(list, after)); });
}

Handle DLRmvHead(intptr_t list) {
    return DLGuarded(list, "DL_REMOVE_HEAD_FAILED", [&] {
        RequireMainList(list);
        if (!Hdr(list).top) +XError("DL_NO_RECORDS", 0);
        return RemoveNode(list, Hdr(list).top);
    });
}

Handle DLRmvTail(intptr_t list) {
    return DLGuarded(list, "DL_REMOVE_TAIL_FAILED", [&] {
        RequireMainList(list);
        if (!Hdr(list).bottom) +XError("DL_NO_RECORDS", 0);
        return RemoveNode(list, Hdr(list).bottom);
    });
}

Handle DLRemove(intptr_t list, intptr_t position) {
    return DLGuarded(list, "DL_REMOVE_FAILED", [&] {
        // Needs a current record even when position names one. Unlike DLRmvHead and DLRmvTail,
        // this works while a thread is current.
        if (!Hdr(list).current) +XError("DL_NO_RECORDS", 0);
        return RemoveNode(list, Named(list, position));
    });
}

bool DLGet(intptr_t list, Handle* record, intptr_t* position, bool head, bool tail) {
    return DLGuarded(list, "DL_GET_FAILED", [&] { return Get(list, record, position, head, tail); });
}

bool DLGetTrusted(intptr_t list, Handle* record, intptr_t* position, bool head, bool tail) {
    const DLHeader& h = Hdr(list);
    // The short path makes no DLCall and no guard, so *position must be the id of a live record of
    // this list. Any other case falls through to DLGet.
    if (h.currentThread == 0 && !head && !tail && h.current && position && *position) {
        if (record) *record = AsNode(*position)->record;
        Hdr(list).current = AsNode(*position);
        return true;
    }
    return DLGet(list, record, position, head, tail);
}

bool DLNext(intptr_t list, Handle* record, intptr_t* position) {
    return DLGuarded(list, "DL_NEXT_FAILED", [&] { return Step(list, record, position, 1); });
}

bool DLPrev(intptr_t list, Handle* record, intptr_t* position) {
    return DLGuarded(list, "DL_PREV_FAILED", [&] { return Step(list, record, position, -1); });
}

int32_t DLCount(intptr_t list) {
    return DLGuarded(list, "DL_COUNT_FAILED", [&] {
        const DLHeader& h = Hdr(list);
        if (h.currentThread == 0) return h.count;
        const DLThread& t = Thr(AsThread(h.currentThread));
        // An include-all thread's own count can lag until EnsureComplete runs: after an insert
        // into a list of 3, the list says 4 while the thread may still say 3.
        return t.includeAll ? h.count : t.count;
    });
}

void DLSwapIn(intptr_t list, intptr_t positionA, intptr_t positionB) {
    DLCall call(list);
    DLNode* a = AsNode(positionA);
    DLNode* b = AsNode(positionB);
    if (a == b) return;
    // The nodes stay where they are and trade contents, so afterwards positionA names the record
    // that positionB named, and the reverse. A current node stays current but holds the other
    // record.
    std::swap(a->record, b->record);
    std::swap(a->firstRef, b->firstRef);
    // The reference blocks moved with their records and must point at their new node, or thread
    // navigation would reach the wrong record and CheckSlots would fail.
    for (Handle r = a->firstRef; r; r = Ref(r).next) Ref(r).node = a;
    for (Handle r = b->firstRef; r; r = Ref(r).next) Ref(r).node = b;
}

bool DLItemOnThread(intptr_t list, intptr_t thread, intptr_t position) {
    if (thread == 0) return false;
    DLNode* node = Named(list, position);
    // With position 0 and no current record the node is null, and the answer is false without a
    // lookup.
    return node && FindRef(node, AsThread(thread)) != nullptr;
}
