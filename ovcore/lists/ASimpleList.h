// A fixed table of numbered entries (from 0), each holding one item of a
// fixed size or clear. Setting or clearing an entry never moves another.
// Entry n lies at n * (itemSize + 4) in one handle: a flag byte (any
// non-zero value counts as set), three bytes the list never touches, then
// the item's bytes.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/base/OvTypes.h"
#include "ovcore/object/AObject.h"

OVCORE_API_BEGIN

class ASimpleList : public AObject {
public:
    /// A list of numEntries clear entries of itemSize-byte items. Raises
    /// "MEM_OUT_OF_MEMORY" (nothing left allocated then).
    static ASimpleList* New(int32_t numEntries, int32_t itemSize);

    /// A byte copy of the object with its own copy of the entry block.
    /// Raises "MEM_OUT_OF_MEMORY" (no copy left behind then).
    AObject* Copy() override;
    OV_DECLARE_CLASS(ASimpleList, AObject)

    /// itemSize + 4. Raises nothing.
    virtual int32_t GetEntrySize();
    virtual int32_t GetItemSize();
    virtual int32_t NumEntries();
    /// The number of entries whose flag is non-zero. Raises nothing.
    virtual int32_t NumSet();
    /// Changes the number of entries: kept entries keep their numbers, flags
    /// and items; new ones are clear. A negative count is a failed assertion
    /// "count >= 0" (nothing changes). Raises "MEM_OUT_OF_MEMORY" with the
    /// list unchanged (the new block is made before the old one is freed).
    virtual void Resize(int32_t count);
    /// Empties the list and gives it count clear entries of the new item size.
    /// Raises "MEM_OUT_OF_MEMORY" with the list as it was (entries, block and sizes).
    virtual void Reconstruct(int32_t count, int32_t itemSize);
    /// Clears the flag byte of an entry in range (the item bytes stay);
    /// ignores a number out of range. Raises nothing.
    virtual void ClearEntry(int32_t entry);
    /// TRUE for a clear entry and for a number out of range.
    virtual Boolean IsClear(int32_t entry);
    /// TRUE when the entry's flag byte is non-zero; FALSE out of range.
    virtual Boolean IsSet(int32_t entry);
    /// ClearEntry of every entry.
    virtual void ClearAllEntries();
    /// Writes flag 1 and itemSize bytes from item. Raises
    /// "CM_INVALID_ENTRY_NBR" ("int entry") out of range, changing nothing.
    virtual void SetEntry(int32_t entry, const void* item);
    /// Copies itemSize bytes of a set entry to dest. Raises "CM_ENTRY_CLEAR"
    /// ("int entry") for a clear entry or a number out of range, writing nothing.
    virtual void GetEntry(int32_t entry, void* dest);

protected:
    ASimpleList() = default;
    ASimpleList(const ASimpleList&) = delete;
    ASimpleList& operator=(const ASimpleList&) = delete;
    ~ASimpleList() noexcept(false) override;

    /// Sets itemSize, numEntries = 0, then Resize(numEntries). Raises as Resize.
    void ISimpleList(int32_t numEntries, int32_t itemSize);

    int32_t itemSize = 0;
    int32_t numEntries = 0;
    Handle hEntries = nullptr;

private:
    // A new block for count entries of newItemSize bytes: the first `keep`
    // entries copied from the present block, the rest with a clear flag.
    Handle BuildBlock(int32_t count, int32_t newItemSize, int32_t keep);
    bool InRange(int32_t entry) const { return entry >= 0 && entry < numEntries; }
    char* EntryAt(int32_t entry) const { return *hEntries + int64_t(entry) * (int64_t(itemSize) + 4); }
};

OVCORE_API_END
