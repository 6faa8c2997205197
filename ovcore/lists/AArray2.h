// The array whose items are reached through an element procedure the owner
// supplies: the procedure knows the item type, answers the item size, and
// hands one item at a time (as a copy) to a callback. Items are stored as
// in AArray: back to back in one relocatable handle, indexed from a
// settable base (1 after initialisation).
//
// Element procedure protocol: called with a null callback it answers the
// item size in bytes; otherwise it copies the item at `offset` bytes into
// the handle's block, calls func(copy, userData), writes the copy back when
// `modify` is non-zero, and answers the low byte of func's answer. It gets
// the handle, never an address, and reaches the block afresh on each call.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/base/OvTypes.h"
#include "ovcore/lists/AArray.h"

OVCORE_API_BEGIN

class AArray2 : public AArray {
public:
    /// A callback handed one item's copy (or, for the direct walks, the item
    /// in the block) and the caller's data; non-zero stops the "Until" walks.
    using ElemFunc = unsigned char (*)(void* item, void* userData);
    /// The ModEachI callback: the item's index, its copy, the caller's data.
    using IndexedElemFunc = unsigned char (*)(int32_t index, void* item, void* userData);
    using ElemProc = int32_t (*)(ElemFunc func, void* userData, Handle items, int32_t offset,
                                 unsigned char modify);
    /// compare(item, other item or key, userData): negative, zero or positive.
    using CompareProc = int32_t (*)(const void* a, const void* b, void* userData);

    /// A new, empty array of the procedure's item size. Asserts
    /// "elemProc != NULL" (null when the fatal routine lets the process go
    /// on). Raises "MEM_OUT_OF_MEMORY" (nothing left then).
    static AArray2* New(ElemProc elemProc);

    /// Runs the dispose callback over every item (when one is set), then
    /// frees the array. Raises what the callback raises. Asserts
    /// "blockInUse == FALSE" and "walking == 0" (a walk's callback disposes
    /// of the array; nothing disposed of then).
    void Dispose() override;
    OV_DECLARE_CLASS(AArray2, AArray)
    /// Calls the dispose callback (when set) for the item, then removes it.
    /// Asserts "rawIndex >= 0 && rawIndex < numItems", "lockChanges ==
    /// FALSE" and "blockInUse == FALSE" with a callback before calling it
    /// (nothing disposed of or removed then), else as AArray::DeleteItem.
    void DeleteItem(int32_t index) override;

    /// Stores the callback that disposes of one item and its data. Raises nothing.
    virtual void SetElemDisposeFunc(ElemFunc func, void* userData);
    /// Each item from the first, through the element procedure (copies; not
    /// written back). The count is read after each call, so a callback that
    /// deletes items shortens the walk. Raises what the callback raises.
    virtual void ForEach(ElemFunc func, void* userData);
    /// Each item from the last. A callback that deletes items never makes the
    /// walk reach past the end: the position is clamped to the count at each
    /// step. Raises what the callback raises.
    virtual void ForEachReverse(ElemFunc func, void* userData);
    /// As ForEach, writing each changed copy back into the array.
    virtual void ModEach(ElemFunc func, void* userData);
    /// As ModEach; the callback also gets the item's index (indexBase + position).
    virtual void ModEachI(IndexedElemFunc func, void* userData);
    /// As ForEach, stopping at the first item whose call answers non-zero:
    /// writes its index to *foundIndex and answers TRUE; FALSE (nothing
    /// written) after the last item.
    virtual unsigned char ForEachUntil(int32_t* foundIndex, ElemFunc func, void* userData);
    /// func(address of the item in the block, userData) for each item; the
    /// block's address is taken once, so the callback must not grow or shrink
    /// the array (it fails "blockInUse == FALSE"). A failure in the callback
    /// comes out as an XError.
    virtual void ForEachDirect(ElemFunc func, void* userData);
    /// As ForEachDirect, stopping at the first non-zero answer: writes its
    /// index to *foundIndex and answers TRUE; else FALSE.
    virtual unsigned char ForEachDirectUntil(int32_t* foundIndex, ElemFunc func, void* userData);
    /// Sets the count (new items hold undefined bytes; items cut off are not
    /// disposed of). Grows to num + blockSize slots when num > slots, gives
    /// back to num + blockSize / 2 when num < slots - blockSize. Asserts
    /// "num >= 0" and "blockInUse == FALSE" (nothing changed then). Raises "MEM_OUT_OF_MEMORY" with the array
    /// unchanged.
    virtual void SetNumItems(int32_t num);
    /// Grows the array to hold `index` (the new items between are zero
    /// bytes), then SetItem. Raises as SetNumItems.
    virtual void SetAndGrow(int32_t index, const void* item);
    /// Inserts the item last and answers its index. Raises "MEM_OUT_OF_MEMORY"
    /// with the array unchanged.
    virtual int32_t Append(const void* item);
    /// Deletes the first item whose elementSize bytes equal those at `item`
    /// (an item size of 0 always matches); answers whether one was found.
    virtual unsigned char RemoveByContent(const void* item);
    /// Loads the whole array from a block: a 32-bit byte count, then that
    /// many bytes of items, copied as they stand; answers count + 4. A count
    /// that is not a multiple of the item size is the failed assertion
    /// "new_numItems * this->elementSize == len" (nothing loaded). Raises
    /// "ARRAY_BAD_READ_BLOCK" ("long len") for a negative count or an item
    /// size of 0, and "MEM_OUT_OF_MEMORY", the array unchanged in each case.
    virtual int32_t Read(const char* block);
    /// SortRange over every item.
    virtual void Sort(CompareProc compare, void* userData, unsigned char flag1, unsigned char flag2);
    /// Stable sort of the items start..end-1 by compare (equal items keep
    /// their order); the two flags are not used. Nothing when end <= start;
    /// asserts "start >= this->indexBase", "end - start <= this->numItems"
    /// and "int64_t{end} - this->indexBase <= this->numItems" (the range
    /// ends within the items), touching nothing when one fails.
    /// Raises "MEM_OUT_OF_MEMORY" and what compare raises, the items then
    /// unchanged. Changes are locked while it sorts: a compare that inserts
    /// or deletes items fails "lockChanges == FALSE", one that empties,
    /// resizes, sets the count or disposes of the array (or sorts it again)
    /// "blockInUse == FALSE" (nothing changed).
    virtual void SortRange(int32_t start, int32_t end, CompareProc compare, void* userData,
                           unsigned char flag1, unsigned char flag2);

    ElemProc GetElemProc() const { return elemProc; }

protected:
    AArray2() = default;
    AArray2(const AArray2&) = delete;
    AArray2& operator=(const AArray2&) = delete;
    /// Asserts "elemProc != NULL"; IArray(item size the procedure answers).
    /// Raises "MEM_OUT_OF_MEMORY".
    void IArray2(ElemProc elemProc);
    /// array, or null (array disposed of) when its initialiser stopped at a
    /// failed assertion. Raises what Dispose raises.
    static AArray2* Initialised(AArray2* array);

    ElemProc elemProc = nullptr;
    ElemFunc elemDisposeFunc = nullptr;
    void* elemDisposeData = nullptr;
    // Walks calling host code (the element procedure and its callback): a
    // Dispose from there would free the array the walk goes on reading, and
    // is refused ("walking == 0"); deleting items is allowed.
    int32_t walking = 0;

private:
    int32_t CallAt(int64_t position, ElemFunc func, void* userData, unsigned char modify);
    void WalkForward(ElemFunc func, void* userData, unsigned char modify);
};

OVCORE_API_END
