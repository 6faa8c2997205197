// A chained hash table of fixed-size items in two relocatable handles: a
// bucket table of chain heads and an element array whose free elements form
// a free list. The table never stores keys: each item carries its own, the
// caller's hash function maps a key to a bucket and the compare function
// tells whether an item holds a key. Element indexes (hints) stay valid
// across growth, so an item can be read again or overwritten in place.
#pragma once

#include "ovcore/base/Export.h"

#include <cstdint>

#include "ovcore/base/OvTypes.h"
#include "ovcore/lists/ACollection.h"

OVCORE_API_BEGIN

/// Bucket index of a key; must lie in 0 .. htSize-1.
using HTHashFunc = int32_t (*)(void* key, int32_t htSize);
/// TRUE when the item holds the key.
using HTCompareFunc = Boolean (*)(void* key, const void* item);
/// Bucket index of an item, found by hashing its embedded key with `hash`.
using HTHashItemFunc = int32_t (*)(const void* item, int32_t htSize, HTHashFunc hash);

enum HTDuplicateFlag : int32_t { HT_NO_DUPLICATES = 0, HT_ALLOW_DUPLICATE_KEYS = 1 };

/// Iteration cursor, owned by the caller.
struct HTLoopState {
    int32_t hi = -1;  // current bucket
    int32_t ei = -1;  // element the next call returns
};

/// One element with a 4-byte item; other item sizes use the same header
/// followed by the item rounded up to a multiple of 4.
struct htelem_t {
    int32_t nextIndex;
    Boolean used;
    unsigned char pad[3];
    int32_t item;
};
static_assert(sizeof(htelem_t) == 12);

inline constexpr int32_t INDEX_NULL = -1;

/// mod(key's 32-bit value, htSize): the default for every item size. Raises nothing.
int32_t HTDefaultHash(void* key, int32_t htSize);
/// Floor modulo of the key's full pointer-sized value, for tables whose
/// items begin with a pointer key (pass it explicitly). Raises nothing.
int32_t HTDefaultHashPtr(void* key, int32_t htSize);
/// The key's 32-bit value against the item's first 32-bit word: the default
/// for every item size. Reads 4 bytes of the item.
Boolean HTDefaultCompare(void* key, const void* item);
/// The key's pointer-sized value against the item's first pointer-sized
/// word, for items of at least pointer size (pass it explicitly). Reads
/// sizeof(void*) bytes of the item.
Boolean HTDefaultComparePtr(void* key, const void* item);

class AHashTable : public ACollection {
public:
    /// A table of at least minimumSize buckets (a prime of the size table)
    /// and initialItemsArraySize free elements. Null functions select the
    /// 32-bit defaults whatever iSize is. Raises
    /// "HTABLE_SIZE_TOO_BIG", "MEM_OUT_OF_MEMORY" (nothing left allocated).
    static AHashTable* New(int32_t minimumSize, int32_t initialItemsArraySize, uint32_t iSize,
                           HTHashFunc hash, HTCompareFunc compare, HTDuplicateFlag dup);
    /// The size-table entry for a wanted minimum, -1 when none reaches it.
    static int32_t PrimeSizeFor(int64_t minimumSize);

    OV_DECLARE_CLASS(AHashTable, ACollection)
    /// AObject's line, the statistics, every chain and the free list.
    void Dump(PrintfRtn print, int32_t indent) override;
    /// The object block plus both handles (not the scratch block).
    int32_t Size() override;
    /// Raises "HTABLE_CORRUPT" at the first broken invariant.
    void DebugCheck() override;

    /// A new independent table (owned by the caller) holding every item.
    /// Raises as New (no copy left behind).
    virtual AHashTable* HTCopy(int32_t newTableSize, int32_t newItemsArraySize, HTHashItemFunc hif);
    /// Rehashes into at least htSize+incTableSize buckets and adds
    /// incItemsArraySize elements; element indexes are kept. Every item's new
    /// bucket is checked first: an answer of hif outside the new size is the
    /// failed assertion "newHash >= 0 && newHash < newSize" and raises "HTABLE_BAD_HASH"
    /// ("int hashValue"). Raises "HTABLE_SIZE_TOO_BIG", "HTABLE_BAD_HASH"
    /// (nothing changed), "MEM_OUT_OF_MEMORY" (every item still findable).
    virtual void GrowBy(int32_t incTableSize, int32_t incItemsArraySize, HTHashItemFunc hif);

    /// The first item of the key's chain holding the key: iSize bytes to
    /// itemOut and its index to hint (each when given).
    virtual Boolean LocateItem(void* key, void* itemOut, int32_t* hint) {
        int32_t index, prev, h;
        if (!LocateItemExpanded(key, itemOut, &index, &prev, &h)) return false;
        if (hint) *hint = index;
        return true;
    }
    /// The element with exactly these bytes under the key; a given hint is
    /// tried first. When the key is present without these bytes the hint is
    /// left on the first element holding the key.
    virtual Boolean LocateSpecificItem(void* key, const void* item, int32_t* hint);
    /// TRUE when hint names an element in use holding the key (copied to itemOut).
    virtual Boolean GetItemAtHint(void* key, void* itemOut, int32_t hint);
    /// Overwrites the item of an element in use (the key must stay the same).
    virtual void SetItemAtHint(const void* item, int32_t itemIndex);
    virtual Boolean KeyLoopInit(void* key, HTLoopState* state);
    virtual Boolean KeyLoopNextItem(void* key, void* itemOut, HTLoopState* state, int32_t* hint);
    /// Adds a copy of the item at the head of its chain. Raises
    /// "HTABLE_DUPLICATE_KEY" (hint already set), "HTABLE_DUPLICATE_ITEM",
    /// "MEM_OUT_OF_MEMORY"; the table is unchanged then.
    virtual void AddItem(void* key, const void* item, int32_t* hint);
    /// Removes the first item holding the key, copying it to itemOut first.
    virtual Boolean RemoveItem(void* key, void* itemOut);
    virtual Boolean RemoveSpecificItem(void* key, const void* item);
    /// Empties the table; the element array keeps its size.
    virtual void RemoveAll();
    virtual void LoopInit(HTLoopState* state);
    /// The next item (itemOut must not be null). Raises
    /// "HTABLE_LOOPSTATE_CORRUPT" (cursor reset to -1, -1) for a cursor on a
    /// free or out-of-range element.
    virtual Boolean LoopNextItem(HTLoopState* state, void* itemOut, int32_t* hint);
    virtual int32_t GetHTSize() { return htSize; }
    virtual int32_t GetEASize() { return eaSize; }
    virtual double LoadFactor() { return double(numItems) / double(htSize); }
    virtual void DumpStats(PrintfRtn print, int32_t indent);
    virtual void GetStats(int32_t* emptyBuckets, int32_t* maxChainLength);

protected:
    AHashTable() = default;
    ~AHashTable() noexcept(false) override;

    /// The initialiser; raises as New after releasing what it allocated.
    void IHashTable(int32_t minimumSize, int32_t initialItemsArraySize, uint32_t iSize, HTHashFunc hash,
                    HTCompareFunc compare, HTDuplicateFlag dup);

    /// The look-up all others build on. A hash answering out of range is the
    /// failed assertion "VALID_HTI(*hashValue)" and then raises "HTABLE_BAD_HASH".
    virtual Boolean LocateItemExpanded(void* key, void* itemOut, int32_t* index, int32_t* prevIndex,
                                       int32_t* hashValue);
    virtual Boolean LookForSpecificItem(const void* item, int32_t* index, int32_t* prevIndex,
                                        int32_t hashValue);
    virtual void MakeFreeList(int32_t first, int32_t last);
    virtual void ComputeNextItemIndex(int32_t hi, int32_t ei, int32_t* newHi, int32_t* newEi);
    virtual void AddItemAt(int32_t hValue, const void* item, int32_t* hint);
    /// Unlinks and frees the element; itemOut is not written here.
    virtual Boolean RemoveItemAt(void* key, void* itemOut, int32_t itemIndex, int32_t prevIndex,
                                 int32_t hashValue);

    Handle hTable = nullptr;
    Handle elemArray = nullptr;
    HTHashFunc hash = nullptr;
    HTCompareFunc compare = nullptr;
    int32_t firstFreeIndex = INDEX_NULL;
    int32_t htSize = 0;
    int32_t eaSize = 0;
    uint32_t iSize = 0;
    int32_t htelemSize = 0;
    void* scratchItem = nullptr;
    HTDuplicateFlag dupFlag = HT_NO_DUPLICATES;

private:
    virtual void GrowElemArray(int32_t count);
    virtual void MoveElemHashChain(int32_t elemIndex, int32_t prevElemIndex, int32_t currHash,
                                   int32_t newHash);

    // Precomputed reciprocals of htSize: the default hashes are answered by
    // multiplication instead of division on the look-up path.
    void SetFastModulo();
    int32_t HashOf(void* key) const;
    // The floor modulo of a 32-bit and of a pointer-wide key by htSize.
    int32_t Mod32(int32_t value) const;
    int32_t Mod64(int64_t value) const;
    /// LocateItemExpanded with the caller's hash or compare function. Raises
    /// "HTABLE_BAD_HASH" after the failed assertion and what those functions
    /// raise; writes iSize bytes to itemOut and 4 to each other result given.
    Boolean LocateThroughFunctions(void* key, void* itemOut, int32_t* index, int32_t* prevIndex,
                                   int32_t* hashValue);

    unsigned __int128 modMagic = 0;
    int32_t modBias32 = 0;  // 2^31 mod htSize
    int64_t modBias64 = 0;  // 2^63 mod htSize
    uint64_t modMagic32 = 0;
};

OVCORE_API_END
