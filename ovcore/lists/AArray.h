// The growable array: items of one fixed size kept back to back in one of
// the library's own relocatable handles, addressed by an index that starts
// at a settable base (1 unless the owner changes it). Every item operation is
// virtual, and the public ones reach each other through those slots, so that
// derived containers change how items are stored, fetched and inserted.
#pragma once

#include <cstdint>
#include <cstring>

#include "ovcore/base/Export.h"
#include "ovcore/base/OvTypes.h"
#include "ovcore/lists/ACollection.h"

OVCORE_API_BEGIN

class AArray : public ACollection {
public:
    using SearchCompare = int (*)(const void* key, const void* item);
    using BinaryCompare = int32_t (*)(intptr_t key, const void* item);
    using SortCompare = int (*)(const void* itemA, const void* itemB);

    /// A new, empty array (IArray). Raises "MEM_OUT_OF_MEMORY"; nothing left
    /// behind then.
    static AArray* New(int32_t elementSize);
    /// A new, empty array with room for `slots` items, growing by `blockSize`.
    /// Raises "MEM_OUT_OF_MEMORY" (also when the block size overflows 32 bits).
    static AArray* NewWithSlotAndBlock(int32_t elementSize, int32_t slots, int16_t blockSize);

    /// Frees the item handle, then the object. Raises nothing. Asserts
    /// "blockInUse == FALSE" (nothing freed then).
    void Dispose() override;
    /// A byte copy of the object with a handle of its own holding equal items.
    /// Raises "MEM_OUT_OF_MEMORY" (the half-made copy disposed of).
    AObject* Copy() override;
    OV_DECLARE_CLASS(AArray, ACollection)
    /// Byte size of the item handle plus the object's block. Raises nothing.
    int32_t Size() override;

    /// Sets the growth step. Raises nothing.
    virtual void SetBlockSize(int16_t newBlockSize);
    /// Inserts a copy of elementSize bytes at `item` at `index` (past the end
    /// appends). Asserts "index >= indexBase", "lockChanges == FALSE" and
    /// "blockInUse == FALSE" (nothing changed then). Raises "MEM_OUT_OF_MEMORY" with the array as it was.
    virtual void InsertAtIndex(const void* item, int32_t index) {
        // Appending with room to spare is inline; everything else (growth,
        // moves, failed assertions) takes the out-of-line way. On the class
        // itself a 4- or 8-byte item is stored inline; a derived class's
        // Store is called. The unsigned compare also sends a negative count
        // out of line (the capacity is never negative), so the end is at
        // least the index base.
        const int32_t count = numItems;
        const int64_t end = int64_t{count} + indexBase;
        if (static_cast<uint32_t>(count) < static_cast<uint32_t>(slots) && index >= end &&
            (lockChanges | blockInUse) == 0) {
            numItems = count + 1;
            const unsigned char own = ownItems;
            if (__builtin_expect(own == 4, 1))
                return MoveWord<uint32_t>(ItemBytes() + int64_t{count} * 4, item);
            if (own == 8) return MoveWord<uint64_t>(ItemBytes() + int64_t{count} * 8, item);
            return Store(item, static_cast<int32_t>(end));
        }
        InsertGeneral(item, index);
    }
    /// Removes a valid item; later items move down; gives back a block of
    /// room when more than one is free. Asserts range, lock and
    /// "blockInUse == FALSE" (nothing changed then). Raises what a shrinking resize raises, before anything
    /// changed.
    virtual void DeleteItem(int32_t index);
    /// Moves one item to newIndex; the items between shift by one. Asserts
    /// both ranges (nothing changed then). Raises nothing.
    virtual void MoveItemToIndex(int32_t currentIndex, int32_t newIndex);
    /// Overwrites a valid item through Store. Asserts the range. Raises nothing.
    virtual void SetItem(const void* item, int32_t index) {
        const unsigned char own = ownItems;
        const int64_t at = int64_t{index} - indexBase;
        if (__builtin_expect(own == 4, 1)) {
            if (__builtin_expect(at >= 0 && at < numItems, 1))
                return MoveWord<uint32_t>(ItemBytes() + at * 4, item);
        } else if (own == 8 && at >= 0 && at < numItems) {
            return MoveWord<uint64_t>(ItemBytes() + at * 8, item);
        }
        SetItemGeneral(item, index);
    }
    /// Copies a valid item to dest through Retrieve (elementSize bytes).
    /// Asserts the range (dest untouched then). Raises nothing.
    virtual void GetItem(void* dest, int32_t index) {
        // On the class itself a valid 4- or 8-byte item is copied inline;
        // derived classes, other sizes and failed assertions go out of line.
        const unsigned char own = ownItems;
        const int64_t at = int64_t{index} - indexBase;
        if (__builtin_expect(own == 4, 1)) {
            if (__builtin_expect(at >= 0 && at < numItems, 1))
                return MoveWord<uint32_t>(dest, ItemBytes() + at * 4);
        } else if (own == 8 && at >= 0 && at < numItems) {
            return MoveWord<uint64_t>(dest, ItemBytes() + at * 8);
        }
        GetItemGeneral(dest, index);
    }
    /// Copies the first four bytes of a valid item to dest through RetrievePtr
    /// (writes 4 bytes; zero-padded when items are smaller). Asserts the range
    /// (dest untouched then). Raises nothing.
    virtual void GetPtrItem(void* dest, int32_t index);
    /// Address of a valid item, good until the next resize; null after a
    /// failed range assertion. Raises nothing.
    virtual const void* ReferenceItem(int32_t index);
    /// Exchanges two valid items. Asserts both ranges. Raises nothing.
    virtual void Swap(int32_t index1, int32_t index2);
    /// Index of the first item for which compare(key, item) is 0; INT32_MIN
    /// when none. Items whose index lies beyond INT32_MAX (an index base near
    /// it) cannot be named and are not visited. Raises what compare raises.
    /// The block is in use while it searches: compare cannot resize it.
    virtual int32_t Search(const void* key, SearchCompare compare);
    /// SetLockChanges(lock != 0); always answers TRUE.
    virtual unsigned char LockItems(unsigned char lock);
    /// Sets lockChanges; answers its previous value.
    virtual unsigned char SetLockChanges(unsigned char lock);
    virtual void SetIndexBase(int32_t base);
    virtual int32_t GetIndexBase();
    /// Empties the array; gives capacity back down to one block. Raises
    /// nothing in practice (a shrinking resize). Asserts "blockInUse ==
    /// FALSE" (nothing changed then): the lock of changes does not stop it.
    virtual void RemoveAll();
    /// Capacity := max(newSlots, numItems); handle := (capacity+1)*elementSize
    /// bytes. Raises "MEM_OUT_OF_MEMORY" (also on 32-bit overflow) with the
    /// array as it was. Asserts "blockInUse == FALSE" (nothing changed then).
    virtual void Resize(int32_t newSlots);
    /// Resize(slots + one block; a block size below 1 grows by a default block).
    virtual void MoreSlots();
    /// Unchecked: copies elementSize bytes from item into the item at index.
    virtual void Store(const void* item, int32_t index) {
        CopyItemBytes(ItemAddress(index), item, elementSize);
    }
    /// Unchecked: copies elementSize bytes of the item at index to dest.
    virtual void Retrieve(void* dest, int32_t index) { CopyItemBytes(dest, ItemAddress(index), elementSize); }
    /// Unchecked: copies the first four bytes of the item to dest (writes 4 bytes).
    virtual void RetrievePtr(void* dest, int32_t index);
    /// Parks the item in the temporary slot. Asserts "usingTemporary == FALSE".
    virtual void CopyToTemporary(int32_t index);
    /// Copies the temporary slot over the item. Asserts "usingTemporary == TRUE".
    virtual void CopyFromTemporary(int32_t index);
    /// (itemIndex - indexBase) * elementSize; asserts the range (0 then).
    virtual int32_t ItemOffset(int32_t itemIndex);
    /// Bisection with compare(key, item address). Answers TRUE when an equal
    /// item was met (copied to foundItem through GetItem when not null);
    /// *foundIndex gets its index or the insertion index (4 bytes). Only
    /// items whose index fits 32 bits take part; an insertion index beyond
    /// INT32_MAX wraps as a 32-bit sum. Raises what compare raises. The
    /// block is in use while it searches: compare cannot resize it.
    virtual unsigned char BinarySearchItem(intptr_t key, BinaryCompare compare, int32_t* foundIndex,
                                           void* foundItem);
    /// Shuffles, then sorts the items in place (rqsort). A failure in compare
    /// comes out as an XError. Changes are locked while it sorts: a compare
    /// that inserts or deletes items fails the assertion "lockChanges ==
    /// FALSE", and one that empties, resizes or disposes of the array (or
    /// sorts it again) fails "blockInUse == FALSE" (nothing changed); the
    /// lock is as it was afterwards.
    virtual void Qsort(SortCompare compare);
    /// The pointer-wide form of GetPtrItem: copies the pointer held at the
    /// start of a valid item to dest through RetrievePointer (writes
    /// sizeof(void*) bytes; zero-padded when items are smaller). Asserts the
    /// range (dest untouched then). Raises nothing.
    virtual void GetPointerItem(void* dest, int32_t index);
    /// Unchecked: copies the pointer at the start of the item to dest
    /// (writes sizeof(void*) bytes).
    virtual void RetrievePointer(void* dest, int32_t index);

    // Read-only views of the fields, for owners and tests.
    int16_t GetBlockSize() const { return blockSize; }
    int32_t GetSlots() const { return slots; }
    int32_t GetElementSize() const { return elementSize; }
    Handle GetItemsHandle() const { return hItems; }
    bool IsChangesLocked() const { return lockChanges != 0; }
    bool IsUsingTemporary() const { return usingTemporary != 0; }
    /// Whether a sort, search or direct walk is calling host code over the block.
    bool IsBlockInUse() const { return blockInUse != 0; }

protected:
    AArray() = default;
    /// IArrayWithSlotAndBlock(elementSize, 3, 3), or with no slots for items
    /// above 10240 bytes. Raises "MEM_OUT_OF_MEMORY".
    void IArray(int32_t newElementSize);
    /// ICollection, fields as given, a new own handle of (slots+1)*elementSize
    /// bytes, index base 1. Raises "MEM_OUT_OF_MEMORY" (hItems stays null).
    void IArrayWithSlotAndBlock(int32_t newElementSize, int32_t newSlots, int16_t newBlockSize);

    // Address of the item at an absolute index; no check. Wide, so that an
    // index computed beyond 32 bits is never wrapped onto a wrong address.
    unsigned char* ItemAddress(int64_t index) const {
        return reinterpret_cast<unsigned char*>(*hItems) + (index - indexBase) * elementSize;
    }
    /// InsertAtIndex beyond the inline append: assertions, growth, moves.
    /// Raises "MEM_OUT_OF_MEMORY" with the array as it was; writes the item
    /// at its index through Store and moves the items after it.
    void InsertGeneral(const void* item, int32_t index);
    // The byte offset of an address among the items, -1 when it lies outside.
    int64_t OffsetInItems(const void* item) const;
    // One item's bytes (the source may lie in the block); the common small
    // sizes compile to single moves.
    static void CopyItemBytes(void* dest, const void* source, int32_t size) {
        // The size is known only at run time: hide the caller's object from
        // the optimiser, which otherwise flags the branches for larger sizes
        // as reaching past a smaller item.
        asm("" : "+r"(dest), "+r"(source));
        if (size == 4)
            std::memmove(dest, source, 4);
        else if (size == 8)
            std::memmove(dest, source, 8);
        else if (size == 16)
            std::memmove(dest, source, 16);
        else
            std::memmove(dest, source, static_cast<size_t>(size));
    }
    // The item block's first byte.
    unsigned char* ItemBytes() const { return reinterpret_cast<unsigned char*>(*hItems); }
    // A 4- or 8-byte item, read whole into a register before it is written.
    template <class Word>
    static void MoveWord(void* dest, const void* source) {
        // As in CopyItemBytes: the 8-byte form is never run on a smaller item.
        if constexpr (sizeof(Word) > 4) asm("" : "+r"(dest), "+r"(source));
        Word word;
        std::memcpy(&word, source, sizeof word);
        std::memcpy(dest, &word, sizeof word);
    }
    /// GetItem and SetItem beyond the inline cases: other item sizes on the
    /// class itself (copied here), derived classes (through Retrieve and
    /// Store) and failed range assertions. Raises what the fatal routine
    /// raises; writes elementSize bytes to dest or the item.
    void GetItemGeneral(void* dest, int32_t index);
    void SetItemGeneral(const void* item, int32_t index);
    // The index of the item at a position counted from 0, when it fits 32 bits.
    bool IndexOfPosition(int64_t position, int32_t* index) const;
    // The growth and give-back step actually used: never below 1.
    int32_t EffectiveBlock() const;
    // Marks the block in use while host code runs over it (a sort's or a
    // search's comparison, a direct walk's callback): a resize there would
    // free the memory the caller reads. Nests; as it was afterwards.
    class BlockInUse {
    public:
        explicit BlockInUse(AArray& array) : array_(array), was_(array.blockInUse) { array.blockInUse = 1; }
        ~BlockInUse() { array_.blockInUse = was_; }
        BlockInUse(const BlockInUse&) = delete;
        BlockInUse& operator=(const BlockInUse&) = delete;

    private:
        AArray& array_;
        unsigned char was_;
    };

    int16_t blockSize = 0;
    int32_t slots = 0;
    Handle hItems = nullptr;
    int32_t elementSize = 0;
    unsigned char lockChanges = 0;
    unsigned char usingTemporary = 0;
    // Set by the initialiser when the object's class is AArray itself, so
    // that no slot is overridden: GetItem, SetItem and appends then copy
    // items themselves instead of calling Retrieve and Store. 4 and 8 name
    // those item sizes, 1 any other; 0 on every derived class. It lies in
    // what was padding, so the layout of derived classes is unchanged.
    unsigned char ownItems = 0;
    // See BlockInUse; in what was padding too.
    unsigned char blockInUse = 0;
    int32_t indexBase = 0;
};

OVCORE_API_END
