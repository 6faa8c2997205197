// Clusters: arrays of object pointers, an unordered bag of objects with
// membership tests, walks and searches by callback, and disposal of the set.
// Objects are compared by pointer only; a cluster owns its objects only when
// its owner asks for their disposal.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/lists/AArray.h"

OVCORE_API_BEGIN

/// One item of a cluster: the object held and a serial number (0 in clusters
/// and plain lists; the object and handle list numbers its items with it).
struct ClusterItem {
    AObject* object;
    int32_t serial;
};

class ACluster : public AArray {
public:
    using ObjFunc = void (*)(void* obj);
    using ObjFunc1 = void (*)(void* obj, intptr_t arg);
    using ObjTest = unsigned char (*)(void* obj);
    using ObjTest1 = unsigned char (*)(void* obj, intptr_t arg);

    // The owner allocates a cluster and calls ICluster (there is no New).
    ACluster() = default;
    /// IArray(item record size): 3 slots, block size 3, base 1. Raises
    /// "MEM_OUT_OF_MEMORY".
    void ICluster();

    /// A cluster of the same class holding the same object pointers. Raises
    /// "MEM_OUT_OF_MEMORY" (half-made copy disposed of).
    AObject* Copy() override;
    OV_DECLARE_CLASS(ACluster, AArray)
    /// Copies the object pointer of a valid item to dest through
    /// GetPointerItem (writes sizeof(void*) bytes). Asserts the range.
    void GetItem(void* dest, int32_t index) override;
    /// AArray::Resize, then hObjects follows hItems. Raises as AArray::Resize.
    void Resize(int32_t newSlots) override;

    /// Frees the item block, then the object. Called while a walk of this
    /// cluster runs (from a callback, or from an object's Dispose run by
    /// DisposeItems), it only marks the cluster: the outermost walk makes no
    /// further callbacks and disposes of it as it ends.
    void Dispose() override;
    /// DisposeItems, then disposes of the cluster itself (once, also when an
    /// object's Dispose disposed of the cluster).
    virtual void DisposeAll();
    /// Disposes of every object (empty items skipped) and empties the
    /// cluster; ignores the lock. An object's Dispose may dispose of the
    /// cluster (see Dispose). Raises what an object's Dispose raises.
    virtual void DisposeItems();
    /// Appends {obj, 0}. Raises as InsertAtIndex.
    virtual void Add(AObject* obj);
    /// Deletes the first item holding obj; nothing when none does.
    virtual void Remove(AObject* obj);
    virtual unsigned char Includes(AObject* obj);
    /// Calls func for every object, with changes locked for the walk; the
    /// lock is restored also when func raises (passed on as an XError).
    virtual void DoForEach(ObjFunc func);
    virtual void DoForEach1(ObjFunc1 func, intptr_t arg);
    /// The first object whose test has a non-zero low byte, or null; changes
    /// locked for the walk as in DoForEach.
    virtual AObject* FindItem(ObjTest test);
    virtual AObject* FindItem1(ObjTest1 test, intptr_t arg);
    /// Position from 0 of the first item holding obj; INT32_MIN when none.
    virtual int32_t Offset(AObject* obj);

protected:
    // The object of the item at a position counted from 0; no check.
    AObject* ObjectAt(int32_t position) const;
    // Walks the list from the last item down under the lock (LastSuccess).
    AObject* FindItemBackward(ObjTest test, ObjTest1 test1, intptr_t arg);

    // Counts a walk for its length; the outermost, as it ends, carries out a
    // Dispose asked for while it ran (errors of that go to the raise log).
    class Walking {
    public:
        explicit Walking(ACluster& cluster) : cluster(cluster) { ++cluster.walkDepth; }
        ~Walking();
        Walking(const Walking&) = delete;
        Walking& operator=(const Walking&) = delete;

    private:
        ACluster& cluster;
    };

    Handle hObjects = nullptr;
    int32_t walkDepth = 0;         // walks running (callbacks, DisposeItems)
    bool disposeDeferred = false;  // Dispose was asked for while one ran

private:
    virtual void DoForEachCommon(ObjFunc func, ObjFunc1 func1, intptr_t arg);
    virtual AObject* FindItemCommon(ObjTest test, ObjTest1 test1, intptr_t arg);
};

OVCORE_API_END
