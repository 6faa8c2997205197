// The array of values of one built-in key type kept in rising order without
// duplicates, found by binary search. The key type, chosen when the array
// is made, picks one of seven comparisons; items are stored as in AArray,
// growing 100 slots at a time.
//
// Item layouts by type: 0 int16_t, 1 int32_t, 2 an address (pointer-sized,
// compared as a signed value), 3 a pointer to a zero-terminated string
// (pointer-sized; the strings compared as unsigned bytes), 4 float, 5 double,
// 6 int64_t.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/base/OvTypes.h"
#include "ovcore/lists/AArray.h"

OVCORE_API_BEGIN

/// The key type of an ordered array.
enum typechoice : int32_t {
    kOrderedShort = 0,
    kOrderedLong = 1,
    kOrderedAddr = 2,
    kOrderedStrHdl = 3,
    kOrderedFloat = 4,
    kOrderedDouble = 5,
    kOrderedInt64 = 6,
};

class AOrderedArray : public AArray {
public:
    /// A new, empty array. Raises "BAD_TYPE_IN_ORDERED_ARRAY" for a type
    /// outside 0 to 6 and "MEM_OUT_OF_MEMORY"; nothing is left then.
    static AOrderedArray* New(int32_t elementSize, typechoice type);

    /// Frees the scratch handle, then the array. Raises nothing.
    void Dispose() override;
    /// AArray::Copy plus a scratch handle of its own. Raises
    /// "MEM_OUT_OF_MEMORY" (no copy left then).
    AObject* Copy() override;
    OV_DECLARE_CLASS(AOrderedArray, AArray)

    /// Inserts the value at `item` at its place. Raises
    /// "DUPLICATE_KEYS_IN_ORDERED_ARRAY" for a value already held and
    /// "MEM_OUT_OF_MEMORY"; the array is unchanged then.
    virtual void InsertItem(const void* item);
    /// Binary search for the value at `key`: *foundIndex (when not null) gets
    /// its index or the insertion index, foundItem (when not null) a copy of
    /// the item met, *found (when not null) whether it was met.
    virtual void BinarySearch(const void* key, int32_t* foundIndex, void* foundItem, unsigned char* found);
    /// Inserts at `index` (clamped to one past the last item) when the item
    /// before sorts strictly before the value and the item at the index
    /// strictly after it. Raises "ARRAY_INSERT_IN_WRONG_POSITION" otherwise
    /// and "MEM_OUT_OF_MEMORY", the array unchanged.
    void InsertAtIndex(const void* item, int32_t index) override;

    // The comparisons: key is the address of a value, item that of an item;
    // negative when the value sorts before the item.
    static int32_t compare_short(intptr_t key, const void* item);
    static int32_t compare_long(intptr_t key, const void* item);
    static int32_t compare_addr(intptr_t key, const void* item);
    static int32_t compare_strhdl(intptr_t key, const void* item);
    static int32_t compare_float(intptr_t key, const void* item);
    static int32_t compare_double(intptr_t key, const void* item);
    static int32_t compare_int64(intptr_t key, const void* item);

protected:
    AOrderedArray() = default;
    AOrderedArray(const AOrderedArray&) = delete;
    AOrderedArray& operator=(const AOrderedArray&) = delete;
    /// IArray, block size 100, the scratch handle, the comparison. Raises
    /// "BAD_TYPE_IN_ORDERED_ARRAY" and "MEM_OUT_OF_MEMORY".
    void IOrderedArray(int32_t elementSize, typechoice type);

    Handle hScratch = nullptr;
    BinaryCompare compareFunc = nullptr;

private:
    // Compares the value with the item at index, copied into the scratch block.
    int32_t CompareWithItem(const void* value, int32_t index);
};

OVCORE_API_END
