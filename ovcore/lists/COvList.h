// The general-purpose list: items are objects or relocatable handles, with a
// cursor that survives deletions and appends made during a walk, filters, a
// stable sort, binary search, deep copies and set operations between lists.
// Item serial numbers rise with the position whenever needsRenumbering is
// clear; the cursor uses them to find its place again.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/lists/AList.h"

OVCORE_API_BEGIN

/// Walk cursor: the position (from 0) where the next item is expected and
/// that item's serial (INT32_MAX once the walk has passed the end).
struct Interator_t {
    int32_t position;
    int32_t serial;
};

class COvList : public AList {
public:
    using ItemFilter = unsigned char (*)(void* item);
    using ItemCompare = int (*)(const void* recordA, const void* recordB);
    using KeyCompare = int32_t (*)(intptr_t key, void* item);

    /// A new, empty list of objects. Raises "MEM_OUT_OF_MEMORY".
    static COvList* New();
    /// Flags cleared (items are objects), serials from 0, then AList::IList.
    void IList();

    /// As ACluster::Copy: same flags, same item pointers.
    AObject* Copy() override;
    OV_DECLARE_CLASS(COvList, AList)
    /// Marks the serials stale, then moves as AArray does.
    void MoveItemToIndex(int32_t currentIndex, int32_t newIndex) override;
    /// Stable sort: compare gets the addresses of two {object, serial}
    /// records; ties keep their order. A failure in compare comes out as an XError.
    void Qsort(SortCompare compare) override;
    /// Objects: disposed of; handles: freed (null items skipped); then emptied.
    void DisposeItems() override;
    /// InsertAt(obj, numItems + 1).
    void Add(AObject* obj) override;
    /// Inserts by the serial rule. Raises as InsertAtIndex.
    void InsertAt(AObject* obj, int32_t index) override;

    /// AddList(other), then disposes of other: its items now belong here.
    /// Combining a list with itself changes nothing. Raises as Add.
    virtual void Combine(COvList* other);
    /// A new list (this list's class and flags) of the items of other that this
    /// list holds, in other's order; null when none. Raises "MEM_OUT_OF_MEMORY".
    virtual COvList* Intersection(COvList* other);
    /// Removes the first occurrence of every item of other.
    virtual void RemoveList(COvList* other);
    /// Appends every item of other (walked until its first null item), as
    /// many as other held at the start: a list added to itself doubles once.
    /// Raises as Add.
    virtual void AddList(COvList* other);
    /// Always FALSE.
    virtual unsigned char NeedsCleanup();
    /// The first item the filter accepts (null filter: any), or null. The
    /// filter (host code) may remove items (the item it accepts is answered
    /// where it is then; one it removed is no answer) or dispose of the
    /// list: the list then goes as the step ends, which answers null. Raises
    /// what the filter raises. So for every step below.
    virtual void* GetFirstItem(Interator_t* it, ItemFilter filter);
    /// The next accepted item after the cursor, or null at the end; a cursor
    /// position below -1 counts as -1. Asserts "!needsRenumbering" (null then).
    virtual void* GetNextItem(Interator_t* it, ItemFilter filter);
    virtual void* GetLastItem(Interator_t* it, ItemFilter filter);
    /// Steps backwards by position only. Asserts "!needsRenumbering".
    virtual void* GetPrevItem(Interator_t* it, ItemFilter filter);
    /// Cursor before position n (clamped to the last item); {0, INT32_MAX}
    /// on an empty list or for n < 1.
    virtual Interator_t IndexToInterator(int32_t n);
    virtual void SetItemsAreObjects(unsigned char on);
    virtual void SetItemsAreHandles(unsigned char on);
    /// Serials 0, 1, 2... when stale.
    virtual void Renumber();
    /// Copy, then CopyItems into it. Raises "MEM_OUT_OF_MEMORY" or what an
    /// item's Copy raises (the copy and every duplicate made disposed of).
    virtual COvList* DeepCopy();
    /// Duplicates every item (OvCopyHand or Copy) into dest at the same
    /// position (SetItemAt over an item dest has, else InsertAt). Raises as
    /// DeepCopy; dest then holds what it held before and the duplicates made
    /// so far are freed.
    virtual void CopyItems(COvList* dest);
    /// Copies size bytes into a new own handle and inserts it (handle list).
    /// Raises "MEM_OUT_OF_MEMORY" (no handle left behind).
    virtual void InsertHandleAt(const void* data, int32_t size, int32_t index);
    /// Overwrites a valid item by the serial rule; the old item is not disposed of.
    virtual void SetItemAt(AObject* obj, int32_t index);
    virtual void AppendAsHandle(const void* data, int32_t size);
    virtual void PrependAsHandle(const void* data, int32_t size);
    /// Appends the given handle; the list takes it over.
    virtual void AppendThisHandle(Handle handle);
    /// Over positions 1..numItems with compare(key, object); *foundIndex gets
    /// the index found or where the key belongs.
    virtual void* BinarySearch(intptr_t key, KeyCompare compare, int32_t* foundIndex);
    /// Size plus what the items hold (objects' Size, handles' size). Raises
    /// "CORE_INTEGER_TOO_BIG" beyond 32 bits.
    virtual int32_t SizeWithItems();

    bool NeedsRenumbering() const { return needsRenumbering != 0; }
    bool ItemsAreObjects() const { return itemsAreObjects != 0; }
    bool ItemsAreHandles() const { return itemsAreHandles != 0; }
    int32_t GetNextSerial() const { return nextSerial; }
    /// The serial of the item at a position counted from 0 (no check).
    int32_t SerialAt(int32_t position) const;

protected:
    COvList() = default;

private:
    // Builds the record {obj, serial} by the serial rule for a target index.
    ClusterItem MakeRecord(AObject* obj, int32_t index);
    template <class Place>
    void PlaceHandle(const void* data, int32_t size, Place&& place);
    void SetSerialAt(int32_t position, int32_t serial);
    // Asks the filter about the items from `p` on, one way, and answers the
    // position the accepted item has once the filter has run: past the end
    // (numItems, or -1 backwards) when none is accepted.
    int32_t Accepted(int32_t p, ItemFilter filter, bool forward);
    // The position after the last item at or below `p` whose serial is at
    // most `serial`: where a walk goes on after the item that had it.
    int32_t FirstAfter(int32_t p, int32_t serial) const;
    // Where `obj` is now, looked for from `hint` down, then up; -1: gone.
    int32_t PlaceOf(const AObject* obj, int32_t hint) const;

    unsigned char needsRenumbering = 0;
    unsigned char itemsAreObjects = 0;
    unsigned char itemsAreHandles = 0;
    int32_t nextSerial = 0;
};

OVCORE_API_END
