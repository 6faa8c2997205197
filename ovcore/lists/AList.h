// Lists: clusters whose order matters. Objects go in at the front, at the
// back, after another object or at an index, move within the list and are
// fetched by position.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/lists/ACluster.h"

OVCORE_API_BEGIN

class AList : public ACluster {
public:
    AList() = default;
    /// ICluster. Raises "MEM_OUT_OF_MEMORY".
    void IList();

    OV_DECLARE_CLASS(AList, ACluster)

    /// Add(obj).
    virtual void Append(AObject* obj);
    /// InsertAt(obj, indexBase).
    virtual void Prepend(AObject* obj);
    /// Inserts {obj, 0} at index (past the end appends). Raises as InsertAtIndex.
    virtual void InsertAt(AObject* obj, int32_t index);
    /// Inserts after `after`; after the first item when `after` is not held
    /// (first in an empty list).
    virtual void InsertAfter(AObject* obj, AObject* after);
    // Moves of a held object (nothing when it is not held). MoveUp of the
    // first object and MoveDown of the last do nothing.
    virtual void BringFront(AObject* obj);
    virtual void SendBack(AObject* obj);
    virtual void MoveUp(AObject* obj);
    virtual void MoveDown(AObject* obj);
    virtual void MoveToIndex(AObject* obj, int32_t index);
    virtual AObject* FirstItem();
    virtual AObject* LastItem();
    /// Object of the n-th item counted from 1 whatever the base; null outside.
    virtual AObject* NthItem(int32_t n);
    /// Offset(obj) + indexBase (INT32_MIN + indexBase when not held).
    virtual int32_t FindIndex(AObject* obj);
    virtual AObject* FirstSuccess(ObjTest test);
    virtual AObject* FirstSuccess1(ObjTest1 test, intptr_t arg);
    /// As FirstSuccess, from the last item toward the first.
    virtual AObject* LastSuccess(ObjTest test);
    virtual AObject* LastSuccess1(ObjTest1 test, intptr_t arg);
};

OVCORE_API_END
