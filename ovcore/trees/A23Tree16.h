// A23Tree16: the accumulating 2-3 tree with all its nodes packed into one
// growable array of 16-byte records, named by 16-bit node numbers (index
// base 1; 0 names no node; at most 65533 records). A tree is one persistent
// object: undo records it once per change. Hints are node numbers. It
// offers the operations of A23TreeAC with the same meanings, and a batch
// mode that builds a balanced tree from a sequence of leaves in one pass.
//
// Record (A23Node16), little-endian:
//   0 u16 count (leaves below; 1 leaf; 0 free)   2 u16 parent
//   4 i32 value (the subtree's sum)
//   8 u16 child0 | previous leaf | 0 (free)     10 u16 child1 | next leaf | next free
//  12 u16 child2 (0 for two children) | 14 u16 0
// A leaf's item is a pointer, wider than the four bytes at 12-15 that once
// held it: the items live in a table beside the records, indexed by node
// number, and bytes 12-15 of a leaf are written as 0 (they are meaningless
// on reading: the "obj" references fill the table).
//
// Stream form: the A23Tree part (null references), class mark 'A23S'
// version 1; Long "Top", "First", "Last", "Free"; Long "NumItems"; Short
// "blockSize"; Long "Slots"; Long "elementSize" (16); Boolean
// "lockChanges", "usingTemporary"; Long "indexBase"; Long "numBytes"
// ((Slots + 1) x 16); Bytes "hItems" (numBytes: the records, then zeros
// for the unused room); ObjPtr "obj" per leaf in order. The records are
// swapped when the stream swaps. Reading checks everything: element size
// 16, index base 1, block size 1 or more, changes not locked, NumItems <=
// 65533 and <= Slots, numBytes = (Slots + 1) x 16 within 32 bits and the
// bytes left, every number <= NumItems, the whole tree (parents, counts,
// sums, leaf values 0 or more, leaf depth, the leaf chain), the free list,
// and every "obj": null or an AUndoable of one leaf, neither a node nor the
// tree (undo images name their items unchecked). A failure raises
// "A23_STREAM_CORRUPT" ("str field") and leaves the tree as it was. A tree
// read takes room for the records in use only and keeps "Slots" as a
// figure: written again unchanged, it is the same bytes.
//
// Hints out of range, naming a free record or an internal node count as 0.
// An insertion that would need a record number of 65534 or more fails the
// assertion "next < USHRT_MAX - 1" and, when the fatal routine returns,
// changes nothing and answers 0; so does BatchAppend for the leaf whose
// batch, parents included, would need such a number. A batch call on a tree
// that holds records outside a batch fails "Batching" and is refused the
// same way.
#pragma once

#include <cstdint>
#include <vector>

#include "ovcore/base/Export.h"
#include "ovcore/trees/A23Tree.h"
#include "ovcore/trees/A23TreeAC.h"

namespace ovcore::detail {
class A23NodeArray;  // internal: declared outside the exported region
}

OVCORE_API_BEGIN

/// One 16-byte node record, in the layout above.
struct A23Node16 {
    uint16_t count;
    uint16_t parent;
    int32_t value;
    uint16_t child[3];
    uint16_t spare;
};
static_assert(sizeof(A23Node16) == 16);

/// A leaf to insert: its record (count 1 and its value; the tree sets the
/// links and clears the item bytes) and its item, which the record's four
/// item bytes cannot hold where a pointer is wider.
struct A23LeafRecord16 {
    A23Node16 node;
    void* item;
};

class A23Tree16 : public A23Tree {
    OV_DECLARE_PERSISTENT(A23Tree16, A23Tree, "A23S", 1, 1)

    /// An empty tree with room for 2 x numLeaves records (none for a
    /// negative count). Raises "MEM_OUT_OF_MEMORY" (nothing left allocated),
    /// also for a room no 32-bit block size can hold.
    static A23Tree16* New(int32_t numLeaves);
    /// PCRegister: 'A23S' as "A23Tree16". Raises "PCREG_DUPLICATE_CLASSID".
    static void ClassInit() { PCRegister(); }

    A23Tree16(const A23Tree16&) = delete;
    A23Tree16& operator=(const A23Tree16&) = delete;

    /// A tree with records and item table of its own; items shared.
    AObject* Copy() override;
    int32_t Size() override;
    /// Every leaf's non-null item, then A23Tree's (the tree's own state
    /// last, as there). Raises what the undo manager and the items raise.
    void SetUndoability(unsigned char enable, unsigned char isNew) override;
    /// Writes the form above (zeroing the array's unused room first).
    /// Raises the stream's errors.
    void Put(AStream* stream, AIODesc* descriptor) override;
    /// Reads and checks the form above. Raises the stream's errors, "STRM_EOF"
    /// for a block longer than the bytes left, "A23_STREAM_CORRUPT" and
    /// "MEM_OUT_OF_MEMORY" (the tree unchanged).
    void Get(AStream* stream, AIODesc* descriptor) override;

    int32_t NumItems() override;
    void* GetFirst(intptr_t* hint) override;
    void* GetLast(intptr_t* hint) override;
    void* GetNth(int32_t index, intptr_t* hint) override;
    void* GetNext(intptr_t* hint) override;
    void* GetPrevious(intptr_t* hint) override;
    void* GetItem(intptr_t hint) override;
    unsigned char IsPastEnd(intptr_t hint) override { return hint == 0; }
    void RemoveByIndex(int32_t index) override;
    void RemoveByHint(intptr_t hint) override;
    void RemoveAll() override;
    void DisposeAll() override;

    virtual int32_t TotalValue();
    /// As A23TreeAC; answers the leaf's number (-1 for a negative index, 0
    /// when the records ran out). Raises "CORE_INVALID_VALUE" for a negative
    /// value, "CORE_INTEGER_TOO_BIG" for one that would carry TotalValue past
    /// INT32_MAX, "MEM_OUT_OF_MEMORY" and the undo manager's errors (the
    /// tree unchanged).
    virtual intptr_t InsertAtIndex(int32_t index, int32_t value, void* item);
    virtual intptr_t InsertBeforeHint(intptr_t hint, int32_t value, void* item);
    virtual intptr_t InsertAfterHint(intptr_t hint, int32_t value, void* item);
    virtual void* FetchByIndex(int32_t index, ItemInfoAC* info);
    virtual void* FetchByValue(int32_t value, ItemInfoAC* info);
    virtual void* FetchByValueReverse(int32_t value, ItemInfoAC* info);
    virtual void* FetchByHint(intptr_t hint, ItemInfoAC* info);
    virtual void* GetItemValue(intptr_t hint, int32_t* value);
    /// As A23TreeAC: raises "CORE_INVALID_VALUE", "CORE_INTEGER_TOO_BIG"
    /// and the undo manager's errors, all before anything changes.
    virtual void ChangeByIndex(int32_t index, int32_t newValue);
    virtual void ChangeByHint(intptr_t hint, int32_t newValue);
    /// Room for a batch of n leaves (the array's Resize(2n)). Raises
    /// "MEM_OUT_OF_MEMORY" (the room unchanged).
    virtual void SetNumLeaves(int32_t n);
    /// Builds the tree over the appended leaves; the array is sized to the
    /// records built + 2 first. Raises "MEM_OUT_OF_MEMORY" (the batch as it
    /// was, still open).
    virtual void CommitBatch();
    /// Appends a leaf to a batch; answers its number (0 when refused: the
    /// leaf whose batch would pass the last record number, a tree with
    /// records outside a batch). Raises "CORE_INVALID_VALUE" for a negative
    /// value and "CORE_INTEGER_TOO_BIG" for one that would carry the batch's
    /// total past INT32_MAX (the batch unchanged), "MEM_OUT_OF_MEMORY".
    virtual int32_t BatchAppend(int32_t value, void* item);

    /// Record n (a copy); all zero for 0 or out of range.
    A23Node16 GetRecord(uint16_t n) const;
    uint16_t TopNum() const { return iTopNum; }
    uint16_t FirstNum() const { return iFirstNum; }
    uint16_t LastNum() const { return iLastNum; }
    uint16_t FreeNum() const { return iFreeNum; }
    /// Records in the array, free ones included.
    int32_t NumRecords() const;

protected:
    A23Tree16();
    ~A23Tree16() noexcept(false) override;
    virtual void I23Tree16(int32_t numLeaves);

    /// Adds a copy of the leaf record next to leaf ref (after it when after
    /// is TRUE; ref 0: in front, or at the end); answers its number, 0xFFFF
    /// for a null record and 0 when the records ran out (nothing changed
    /// then). Raises "MEM_OUT_OF_MEMORY" and the undo manager's errors (the
    /// tree unchanged).
    virtual uint16_t InsertAbsoluteNum(uint16_t ref, const A23LeafRecord16* record, unsigned char after);
    virtual void RemoveAbsoluteNum(uint16_t n);
    virtual uint16_t FindAbsoluteNum(int32_t index);
    virtual uint16_t GetNewNodeNum();
    virtual void FreeNode(uint16_t n);
    virtual void SetFromChildren(uint16_t n);
    virtual void RemoveChildren(uint16_t n);

    uint16_t iTopNum = 0;
    uint16_t iFirstNum = 0;
    uint16_t iLastNum = 0;
    uint16_t iFreeNum = 0;
    ovcore::detail::A23NodeArray* iNodes = nullptr;
    unsigned char Batching = 0;
    std::vector<void*> iItems;  // by node number
    // The capacity a document gave ("Slots"), kept as a figure: a read
    // allocates for the records in use only. The tree's capacity, as Put
    // writes it, is the larger of this and the array's; 0 once the array
    // is resized to a capacity of its own.
    int32_t iSlotsRead = 0;
    // The values appended in the batch under way: a batch whose total would
    // pass INT32_MAX is refused leaf by leaf, before CommitBatch sums it.
    int64_t iBatchTotal = 0;

private:
    // The undo image of every item, before the first goes; answers how many
    // the manager will note the end of.
    int64_t SaveItemImages();
    A23Node16& R(uint16_t n) const;
    bool IsLeafNum(intptr_t hint) const;
    int Place(uint16_t parent, uint16_t child) const;
    void UpdateUp(uint16_t n);
    bool Reserve(int needed);
    int NodesNeeded(uint16_t ref) const;
    void LinkLeaf(uint16_t ref, uint16_t leaf, bool after);
    void MakeRoot(uint16_t first, uint16_t second);
    void Climb(uint16_t ref, uint16_t leaf, bool after);
    uint16_t Split(uint16_t p, int i, uint16_t a);
    void Borrow(uint16_t p, uint16_t s, bool right);
    uint16_t DropAndRebalance(uint16_t drop);
    intptr_t InsertLeaf(uint16_t ref, int32_t value, void* item, bool after, const char* method);
    void ChangeLeaf(uint16_t leaf, int32_t newValue, const char* method);
    void* Fetch(int by, int64_t target, ItemInfoAC* info);
    void BuildLevel(uint16_t lo, uint16_t hi, uint16_t* nextLo, uint16_t* nextHi);
};

OVCORE_API_END
