// The record lists' storage and the steps their entry points share. Tests
// reach these structures to make the corruptions the consistency check
// must catch; nothing here is installed.
#pragma once

#include <cstdint>
#include <type_traits>

#include "ovcore/base/OvTypes.h"
#include "ovcore/lists/DLList.h"
#include "ovcore/runtime/XError.h"

namespace ovcore::detail {

struct DLNode {
    DLNode* next;
    DLNode* prev;
    Handle firstRef;  // the node's references, one per thread holding it
    Handle record;    // the caller's
};

struct DLWalk;

struct DLHeader {
    intptr_t currentThread;  // 0: the main list
    DLNode* top;
    DLNode* bottom;
    DLNode* current;
    Handle firstThread;
    int32_t count;
    // Host code runs in the middle of a sort and of a print walk: the thread
    // a sort is ordering (its copy of the slots must stay valid; null when
    // none) and the walks whose place must follow removals.
    Handle sorting;
    DLWalk* walks;
};

// A print walk in progress, on the walker's stack: a removal moves `next`
// on past the node it removes, and the thread it walks cannot go.
struct DLWalk {
    DLWalk* outer;
    Handle thread;  // null: the main list
    DLNode* next;
};

struct DLRef {
    Handle next;    // next reference of the same node
    Handle thread;  // the thread it places the node on
    DLNode* node;
    int32_t placing;  // the slot of the thread that holds it
};

struct DLThread {
    Handle next;
    unsigned char includeAll;
    unsigned char clean;     // no empty slot below the tail
    unsigned char complete;  // false: the next reader refills it
    int32_t unsortedCount;   // additions since the last sort
    int32_t sortMethod;
    int32_t currentSlot;  // -1: none
    int32_t count;
    int32_t tail;  // -1: empty
    int32_t capacity;
    int32_t siftKey;
    Handle keys;   // DLKeyList, null without keys
    Handle slots;  // capacity reference handles; null is an empty slot
};

struct DLKey {
    int32_t type;
    int32_t offset;
    unsigned char ascending;
};

// The key list: this head, then `capacity` DLKey entries.
struct DLKeyList {
    int32_t numKeys;
    int32_t capacity;
};
inline DLKey* KeyEntries(DLKeyList* list) { return reinterpret_cast<DLKey*>(list + 1); }
inline int32_t KeyListBytes(int32_t capacity) {
    return static_cast<int32_t>(sizeof(DLKeyList) + sizeof(DLKey) * static_cast<size_t>(capacity));
}

constexpr int32_t kDLSlotGrowth = 25;

inline DLHeader& Hdr(intptr_t list) { return *reinterpret_cast<DLHeader*>(*reinterpret_cast<Handle>(list)); }
inline DLThread& Thr(Handle thread) { return *reinterpret_cast<DLThread*>(*thread); }
inline DLRef& Ref(Handle ref) { return *reinterpret_cast<DLRef*>(*ref); }
inline Handle* Slots(Handle thread) { return reinterpret_cast<Handle*>(*Thr(thread).slots); }
inline DLKeyList* Keys(Handle thread) {
    Handle keys = Thr(thread).keys;
    return keys ? reinterpret_cast<DLKeyList*>(*keys) : nullptr;
}
inline int32_t NumKeys(Handle thread) { return Keys(thread) ? Keys(thread)->numKeys : 0; }
inline Handle AsThread(intptr_t thread) { return reinterpret_cast<Handle>(thread); }
inline DLNode* AsNode(intptr_t position) { return reinterpret_cast<DLNode*>(position); }
inline DLNode* SlotNode(Handle thread, int32_t slot) {
    Handle ref = Slots(thread)[slot];
    return ref ? Ref(ref).node : nullptr;
}

// ---- DLCheck.cpp: entry, exit, debugging registry, consistency check.

// The "DL" debug subsystem's id, registered by the first DLCreate.
bool DLDebugging();
void DLRegisterDebug();
void DLRegistryCreated(intptr_t list);
void DLRegistryDeleted(intptr_t list);
// Runs the consistency check; answers false after the first failure
// (reported through the fatal path).
bool DLCheckList(intptr_t list);

// Entry and exit of an entry point: only the outermost call of the thread
// checks. The exit runs however the work ends; level is pushed on an error.
class DLCall {
public:
    explicit DLCall(intptr_t list, bool checkOnExit = true);
    ~DLCall();
    DLCall(const DLCall&) = delete;
    DLCall& operator=(const DLCall&) = delete;
    void SkipExitCheck() { checkOnExit_ = false; }

private:
    intptr_t list_;
    bool outermost_;
    bool checkOnExit_;
};

template <class Work>
auto DLGuarded(intptr_t list, const char* level, Work&& work) -> decltype(work()) {
    DLCall call(list);
    using R = decltype(work());
    if constexpr (std::is_void_v<R>) {
        OvCleanupGuard(
            work, [] {}, level, 0);
    } else {
        R answer{};
        OvCleanupGuard([&] { answer = work(); }, [] {}, level, 0);
        return answer;
    }
}

// Raise "DL_LIST_IN_USE" for a change that would free or reorder what a
// sort or a print walk of the list under way holds: any sort, any record
// leaving the list, the list itself (RefuseWhileSorting; DLDelete also
// while a walk runs), a reference, key or the whole of the thread being
// sorted or walked (RefuseOnBusyThread).
void RefuseWhileSorting(intptr_t list);
void RefuseOnBusyThread(intptr_t list, Handle thread, bool walksToo);
// Moves every print walk of the list whose next node is `node` past it.
void StepWalksPast(intptr_t list, DLNode* node);

// ---- DLThreads.cpp: steps on threads shared with the list calls.

// The reference placing node on thread, or null.
Handle FindRef(DLNode* node, Handle thread);
// Appends (or, sorted, inserts) node on thread. Raises "DL_RECORD_EXISTS"
// and "MEM_OUT_OF_MEMORY" under "DL_INSERT_FAILED", nothing changed.
void AddToThread(intptr_t list, Handle thread, DLNode* node, bool sorted);
// Removes node (the thread's current record when null) from thread. Raises
// "DL_RECORD_DOES_NOT_EXIST".
void RemoveFromThread(intptr_t list, Handle thread, DLNode* node);
// Appends every main-list record not on the thread, then marks it complete.
void FillThread(intptr_t list, Handle thread);
void EnsureComplete(intptr_t list, Handle thread);
// Moves the slots down over the holes; placings and the current slot follow.
void CompactThread(Handle thread);
// The nearest non-empty slot above (step 1) or below (step -1) `from`; -1 when none.
int32_t NextFilledSlot(Handle thread, int32_t from, int32_t step);
// When a thread is current, the list's current record becomes the thread's.
void SyncCurrentWithThread(intptr_t list);

// ---- DLSort.cpp

// Compares two records by the thread's keys: -1, 0 or 1; -1 without keys.
int32_t CompareByKeys(Handle thread, DLNode* a, DLNode* b);
// DLSort's work on a thread (no guard).
void SortThread(intptr_t list, Handle thread, int32_t method, DLCompareProc compare);

}  // namespace ovcore::detail
