/*
 * Gives a cluster an order by translating between objects, zero-based positions and indexes that
 * start at indexBase. A move asks Offset for the object's position, where INT32_MIN means not
 * held, turns it into an index through IndexOfPosition and hands that to MoveItemToIndex. Prepend
 * and InsertAfter work out an index and go through InsertAt, while fetching by position counts
 * from 1 whatever the base.
 */
#include "ovcore/lists/AList.h"

#include <climits>
#include <cstring>

#include "ovcore/base/internal/OvBool.h"

void AList::IList() { ICluster(); }

void AList::Append(AObject* obj) { Add(obj); }

void AList::Prepend(AObject* obj) { InsertAt(obj, indexBase); }

void AList::InsertAt(AObject* obj, int32_t index) {
    const ClusterItem item{obj, 0};
    InsertAtIndex(&item, index);
}

void AList::InsertAfter(AObject* obj, AObject* after) {
    int32_t position = Offset(after);
    // An object that is not held counts as position 0, so the insertion goes behind the first
    // item.
    if (position == INT32_MIN) position = 0;
    // With indexBase 1, an `after` at position 2 has index 3, and the new object goes to 1 + 2 + 1
    // = 4.
    InsertAt(obj, static_cast<int32_t>(int64_t{indexBase} + position + 1));
}

// Items whose index would lie beyond 32 bits (an index base near INT32_MAX)
// cannot be named: the moves leave them where they are.
void AList::BringFront(AObject* obj) {
    const int32_t position = Offset(obj);
    int32_t from;
    if (position != INT32_MIN && IndexOfPosition(position, &from)) MoveItemToIndex(from, indexBase);
}

void AList::SendBack(AObject* obj) {
    const int32_t position = Offset(obj);
    int32_t from, to;
    if (position != INT32_MIN && IndexOfPosition(position, &from) && IndexOfPosition(numItems - 1, &to))
        MoveItemToIndex(from, to);
}

void AList::MoveUp(AObject* obj) {
    const int32_t position = Offset(obj);
    int32_t from, to;
    // The first object has nowhere to go.
    if (position != INT32_MIN && position > 0 && IndexOfPosition(position, &from) &&
        IndexOfPosition(position - 1, &to))
        MoveItemToIndex(from, to);
}

void AList::MoveDown(AObject* obj) {
    const int32_t position = Offset(obj);
    int32_t from, to;
    // The last object has nowhere to go.
    if (position != INT32_MIN && position < numItems - 1 && IndexOfPosition(position, &from) &&
        IndexOfPosition(int64_t{position} + 1, &to))
        MoveItemToIndex(from, to);
}

void AList::MoveToIndex(AObject* obj, int32_t index) {
    const int32_t position = Offset(obj);
    int32_t from;
    if (position != INT32_MIN && IndexOfPosition(position, &from)) MoveItemToIndex(from, index);
}

AObject* AList::FirstItem() { return NthItem(1); }

AObject* AList::LastItem() { return NthItem(numItems); }

AObject* AList::NthItem(int32_t n) {
    // This also covers the empty list: FirstItem asks for 1 and LastItem for 0, and both get null.
    if (n < 1 || n > numItems) return nullptr;
    return ObjectAt(n - 1);
}

int32_t AList::FindIndex(AObject* obj) {
    // Wraps as 32-bit sums do: an absent object gives INT32_MIN + indexBase.
    return static_cast<int32_t>(static_cast<uint32_t>(Offset(obj)) + static_cast<uint32_t>(indexBase));
}

AObject* AList::FirstSuccess(ObjTest test) { return FindItem(test); }

AObject* AList::FirstSuccess1(ObjTest1 test, intptr_t arg) { return FindItem1(test, arg); }

// FindItemBackward serves both kinds of test; the one not in use is passed as null.
AObject* AList::LastSuccess(ObjTest test) { return FindItemBackward(test, nullptr, 0); }

AObject* AList::LastSuccess1(ObjTest1 test, intptr_t arg) { return FindItemBackward(nullptr, test, arg); }
