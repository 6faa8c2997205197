/*
 * Keeps object pointers in the array's item block and runs callbacks over them in a way that lets
 * the cluster be disposed of during a walk. A walk holds a Walking counter and, when it calls
 * back, the array's change lock. Dispose looks at the counter: it either frees the cluster at once
 * or sets a flag that ends the callback loops and is acted on by the last Walking to go. hObjects
 * mirrors hItems and must be set again wherever that handle may have changed.
 */
#include "ovcore/lists/ACluster.h"

#include <climits>
#include <cstring>

#include "ovcore/base/HostCall.h"
#include "ovcore/base/internal/OvBool.h"
#include "ovcore/runtime/XError.h"

namespace {
// Sets the lock for a walk and restores the value it had, also when a
// callback raises, so that nested walks keep the outer walk's lock.
template <class Walk>
void UnderLock(AArray& array, Walk&& walk) {
    const unsigned char saved = array.SetLockChanges(TRUE);
    OvCatchGuard(walk, [&] { array.SetLockChanges(saved); });
    array.SetLockChanges(saved);
}
}  // namespace

ACluster::Walking::~Walking() {
    // The count is 0 and the flag is cleared before Dispose runs, so that call reaches
    // AArray::Dispose instead of being deferred again. Nothing may touch the cluster afterwards.
    if (--cluster.walkDepth > 0 || !cluster.disposeDeferred) return;
    cluster.disposeDeferred = false;
    ovcore::detail::RunSuppressed([this] { cluster.Dispose(); });
}

void ACluster::ICluster() {
    IArray(static_cast<int32_t>(sizeof(ClusterItem)));
    hObjects = hItems;
}

AObject* ACluster::Copy() {
    auto* copy = static_cast<ACluster*>(AArray::Copy());
    copy->hObjects = copy->hItems;
    // Both fields describe walks of the original: a copy that kept a depth of 1 would defer its
    // own Dispose with no walk left to carry it out.
    copy->walkDepth = 0;
    copy->disposeDeferred = false;
    return copy;
}

// The object pointer is pointer-wide: the four-byte GetPtrItem would cut it.
void ACluster::GetItem(void* dest, int32_t index) { GetPointerItem(dest, index); }

void ACluster::Resize(int32_t newSlots) {
    AArray::Resize(newSlots);
    hObjects = hItems;
}

AObject* ACluster::ObjectAt(int32_t position) const {
    AObject* obj;
    std::memcpy(&obj, *hObjects + int64_t{position} * elementSize + offsetof(ClusterItem, object),
                sizeof obj);
    return obj;
}

void ACluster::Dispose() {
    if (walkDepth > 0) {
        disposeDeferred = true;
        return;
    }
    AArray::Dispose();
}

void ACluster::DisposeAll() {
    const Walking walking(*this);
    DisposeItems();
    disposeDeferred = true;
}

void ACluster::DisposeItems() {
    const Walking walking(*this);
    for (int32_t i = 0; i < numItems; ++i) {
        AObject* const obj = ObjectAt(i);
        // The slot is cleared before the object goes, so code run by its Dispose that looks
        // through the cluster meets null here, not a dying object.
        const ClusterItem empty{};
        std::memcpy(*hObjects + int64_t{i} * elementSize, &empty, sizeof empty);
        if (obj) obj->Dispose();
    }
    numItems = 0;
    if (slots > EffectiveBlock()) Resize(EffectiveBlock());
}

void ACluster::Add(AObject* obj) {
    const ClusterItem item{obj, 0};
    // With base 1 and 3 items held, the new one goes in at index 4.
    InsertAtIndex(&item, static_cast<int32_t>(int64_t{numItems} + indexBase));
}

int32_t ACluster::Offset(AObject* obj) {
    for (int32_t i = 0; i < numItems; ++i)
        if (ObjectAt(i) == obj) return i;
    return INT32_MIN;
}

unsigned char ACluster::Includes(AObject* obj) { return Offset(obj) != INT32_MIN; }

void ACluster::Remove(AObject* obj) {
    const int32_t position = Offset(obj);
    int32_t index;
    if (position != INT32_MIN && IndexOfPosition(position, &index)) DeleteItem(index);
}

void ACluster::DoForEach(ObjFunc func) { DoForEachCommon(func, nullptr, 0); }

void ACluster::DoForEach1(ObjFunc1 func, intptr_t arg) { DoForEachCommon(nullptr, func, arg); }

AObject* ACluster::FindItem(ObjTest test) { return FindItemCommon(test, nullptr, 0); }

AObject* ACluster::FindItem1(ObjTest1 test, intptr_t arg) { return FindItemCommon(nullptr, test, arg); }

void ACluster::DoForEachCommon(ObjFunc func, ObjFunc1 func1, intptr_t arg) {
    // Declared ahead of the lock, so the lock is restored first and a deferred Dispose, which
    // frees the cluster, comes last.
    const Walking walking(*this);
    UnderLock(*this, [&] {
        // The count is read afresh each step: a callback may shrink the set.
        for (int32_t i = 0; i < numItems && !disposeDeferred; ++i) {
            AObject* const obj = ObjectAt(i);
            if (func)
                ovcore::CallHost(func, obj);
            else
                ovcore::CallHost(func1, obj, arg);
        }
    });
}

AObject* ACluster::FindItemCommon(ObjTest test, ObjTest1 test1, intptr_t arg) {
    AObject* found = nullptr;
    const Walking walking(*this);
    UnderLock(*this, [&] {
        for (int32_t i = 0; i < numItems && !disposeDeferred; ++i) {
            AObject* const obj = ObjectAt(i);
            if (test ? ovcore::CallHost(test, obj) : ovcore::CallHost(test1, obj, arg)) {
                found = obj;
                break;
            }
        }
    });
    return found;
}

AObject* ACluster::FindItemBackward(ObjTest test, ObjTest1 test1, intptr_t arg) {
    AObject* found = nullptr;
    const Walking walking(*this);
    UnderLock(*this, [&] {
        for (int32_t i = numItems - 1; i >= 0 && !disposeDeferred; --i) {
            // If the call for position 4 cuts 5 items down to 2, positions 3 and 2 are passed over
            // and the walk resumes at 1.
            if (i >= numItems) continue;  // a callback shrank the set
            AObject* const obj = ObjectAt(i);
            if (test ? ovcore::CallHost(test, obj) : ovcore::CallHost(test1, obj, arg)) {
                found = obj;
                break;
            }
        }
    });
    return found;
}
