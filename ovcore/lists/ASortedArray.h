// The array kept in the order of the owner's comparison procedure, found by
// binary search: an AArray2 (items reached through an element procedure)
// with a second, optional procedure that compares an item with a key of
// another type. Equal items may sit side by side; the searches report the
// first or the last of them by mode.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/lists/AArray2.h"

OVCORE_API_BEGIN

class ASortedArray : public AArray2 {
public:
    /// A new, empty sorted array. Asserts "cmpProc" and "elemProc != NULL"
    /// (null when the fatal routine lets the process go on). Raises
    /// "MEM_OUT_OF_MEMORY" (nothing left then).
    static ASortedArray* New(ElemProc elemProc, CompareProc cmpProc, void* cmpData, CompareProc f_lookupProc,
                             void* lookupData);
    OV_DECLARE_CLASS(ASortedArray, AArray2)

    /// Inserts the item before every item equal to it and answers its index.
    /// Sorts first when the array is not marked sorted. Raises
    /// "MEM_OUT_OF_MEMORY" (array unchanged) and what cmpProc raises.
    int32_t Add(const void* item);
    /// Binary search for the value at `item` with cmpProc. Modes: 0 the first
    /// item after the value (found FALSE), 1 the first item not before it,
    /// 2 the last item before it (found FALSE), 3 the last item not after it
    /// (indexBase - 1 when none); *found (when not null) says whether an
    /// equal item exists for modes 1 and 3. Another mode is the fatal error
    /// "bad case". A failure in cmpProc comes out as an XError. The block is
    /// in use while it searches: a cmpProc that inserts, deletes or resizes
    /// fails "lockChanges == FALSE" or "blockInUse == FALSE" (nothing changed).
    int32_t ElemSearch(unsigned char* found, const void* item, int16_t mode);
    /// ElemSearch with f_lookupProc and a key. Asserts "f_lookupProc".
    int32_t KeySearch(unsigned char* found, const void* key, int16_t mode);
    /// AutoSort unless the array is marked sorted.
    void EnsureSorted();
    /// Stable sort by cmpProc; marks the array sorted. Raises as SortRange.
    void AutoSort();
    bool IsSorted() const { return sorted != 0; }

protected:
    ASortedArray() = default;
    /// Asserts "cmpProc"; IArray2; marks the array sorted.
    void ISortedArray(ElemProc elemProc, CompareProc cmpProc, void* cmpData, CompareProc f_lookupProc,
                      void* lookupData);

    unsigned char sorted = 0;
    CompareProc cmpProc = nullptr;
    void* cmpData = nullptr;
    CompareProc f_lookupProc = nullptr;
    void* lookupData = nullptr;

private:
    int32_t BinarySearchBy(unsigned char* found, const void* value, int16_t mode, CompareProc compare,
                           void* data);
};

OVCORE_API_END
