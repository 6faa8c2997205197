// A chained hash table of fixed-size items in two relocatable handles: a
// bucket table of chain heads and an element array whose free elements form
// a free list. The table never stores keys: each item carries its own, the
// caller's hash function maps a key to a bucket and the compare function
// tells whether an item holds a key. Element indexes (hints) stay valid
// across growth, so an item can be read again or overwritten in place.
#pragma once

#include <cstdint>
#include <cstring>

#include "ovcore/base/Export.h"
#include "ovcore/base/HostCall.h"
#include "ovcore/base/OvTypes.h"
#include "ovcore/base/ScopeExit.h"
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
        // On the class itself with one of its own pairs of functions the
        // look-up is inline; anything else goes through LocateItemExpanded.
        const unsigned char own = ownFind;
        int32_t index;
        Boolean found;
        if (__builtin_expect(own == kOwnPointerKeys, 1)) {
            found = FindWord(reinterpret_cast<const int32_t*>(*hTable), *elemArray, htelemSize, iSize,
                             Mod64(intptr_t(key)), intptr_t(key), itemOut, &index, nullptr);
        } else if (own == kOwnLongKeys) {
            found = FindWord(reinterpret_cast<const int32_t*>(*hTable), *elemArray, htelemSize, iSize,
                             Mod32(int32_t(intptr_t(key))), int32_t(intptr_t(key)), itemOut, &index, nullptr);
        } else {
            int32_t prev, h;
            found = LocateItemExpanded(key, itemOut, &index, &prev, &h);
        }
        if (found && hint) *hint = index;
        return found;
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

public:
    /// Frees the table. Asserts "hostCalls == 0" (nothing freed then): a
    /// hash or compare routine of this table disposes of it.
    void Dispose() override;

protected:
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
    // The phases of Dump after the statistics: each used bucket's chain,
    // then the free list (both bounded by eaSize against a cycle).
    void DumpChains(PrintfRtn print, int in);
    void DumpFreeList(PrintfRtn print, int in);
    virtual void MoveElemHashChain(int32_t elemIndex, int32_t prevElemIndex, int32_t currHash,
                                   int32_t newHash);

    // The phases of IHashTable: the sizes (answers the element array's
    // bytes; raises "HTABLE_SIZE_TOO_BIG" or "MEM_OUT_OF_MEMORY"), the own
    // look-up chosen, and the storage (released again on failure).
    int32_t SetGeometry(int32_t minimumSize, int32_t initialItemsArraySize, uint32_t iSize);
    void ChooseOwnFind();
    void AllocateStorage(int32_t elemBytes);
    // The phases of GrowBy: every item's bucket in a table of newSize checked
    // (raises "HTABLE_CORRUPT" or "HTABLE_BAD_HASH", moves nothing), then the
    // items of the first oldSize buckets moved to the chains they hash to.
    void CheckNewHashes(int32_t newSize, HTHashItemFunc hif) const;
    void Rehash(int32_t oldSize, HTHashItemFunc hif);

    // Precomputed reciprocals of htSize: the default hashes are answered by
    // multiplication instead of division on the look-up path.
    void SetFastModulo();
    int32_t HashOf(void* key) const;
    // The floor modulo of a 32-bit and of a pointer-wide key by htSize
    // (positive): bias the value into the unsigned range, reduce (Lemire's
    // fastmod), and take the bias back off.
    int32_t Mod32(int32_t value) const {
        const uint32_t biased = uint32_t(value) ^ (uint32_t(1) << 31);
        const uint64_t low = modMagic32 * biased;
        const uint64_t d = uint32_t(htSize);
        const auto r = int64_t((static_cast<unsigned __int128>(low) * d) >> 64) - modBias32;
        return int32_t(r < 0 ? r + int64_t(d) : r);
    }
    int32_t Mod64(int64_t value) const {
        const uint64_t biased = uint64_t(value) ^ (uint64_t(1) << 63);
        const uint64_t d = uint32_t(htSize);
        // The high 64 bits of the 128-bit (modMagic * biased) times d.
        const unsigned __int128 lowbits = modMagic * biased;
        const unsigned __int128 bottom = ((lowbits & UINT64_MAX) * d) >> 64;
        const unsigned __int128 top = (lowbits >> 64) * d;
        const auto r = int64_t(uint64_t((bottom + top) >> 64)) - modBias64;
        return int32_t(r < 0 ? r + int64_t(d) : r);
    }

    // An item's bytes: the common sizes are word moves, not a call. Words,
    // not one 16-byte move: a caller that reads a field of the copy at once
    // gets it forwarded from the store of that word.
    static void CopyItem(void* to, const void* from, uint32_t size) {
        char* const t = static_cast<char*>(to);
        const char* const f = static_cast<const char*>(from);
        switch (size) {
            case 4: std::memcpy(to, from, 4); break;
            case 8: CopyWord(t, f); break;
            case 12:
                CopyWord(t, f);
                std::memcpy(t + 8, f + 8, 4);
                break;
            case 16:
                CopyWord(t, f);
                CopyWord(t + 8, f + 8);
                break;
            default: std::memcpy(to, from, size);
        }
    }
    static void CopyWord(char* to, const char* from) {
        uint64_t word;
        std::memcpy(&word, from, sizeof word);
        std::memcpy(to, &word, sizeof word);
    }
    // Bytes before an element's item: nextIndex, used and its padding.
    static constexpr int32_t kItemOffset = 8;
    // The chain of bucket h walked for the first item whose first word is
    // the key (compared in a register); its index and its predecessor's
    // (INDEX_NULL and the chain's last when there is none) to those given.
    template <class Word>
    static Boolean FindWord(const int32_t* buckets, const char* elems, int32_t stride, uint32_t itemSize,
                            int32_t h, Word key, void* itemOut, int32_t* index, int32_t* prevIndex) {
        int32_t before = INDEX_NULL;
        for (int32_t i = buckets[h]; i != INDEX_NULL;) {
            const char* const e = elems + int64_t(i) * stride;
            Word word;
            std::memcpy(&word, e + kItemOffset, sizeof word);
            if (word == key) {
                if (itemOut) CopyItem(itemOut, e + kItemOffset, itemSize);
                if (index) *index = i;
                if (prevIndex) *prevIndex = before;
                return true;
            }
            before = i;
            std::memcpy(&i, e, sizeof i);
        }
        if (index) *index = INDEX_NULL;
        if (prevIndex) *prevIndex = before;
        return false;
    }
    /// LocateItemExpanded with the caller's hash or compare function. Raises
    /// "HTABLE_BAD_HASH" after the failed assertion and what those functions
    /// raise; writes iSize bytes to itemOut and 4 to each other result given.
    Boolean LocateThroughFunctions(void* key, void* itemOut, int32_t* index, int32_t* prevIndex,
                                   int32_t* hashValue);

    unsigned __int128 modMagic = 0;
    int32_t modBias32 = 0;  // 2^31 mod htSize
    int64_t modBias64 = 0;  // 2^63 mod htSize
    uint64_t modMagic32 = 0;
    // Set by the initialiser when the object's class is AHashTable itself
    // (no look-up step is overridden, and no derived class can change the
    // functions): kOwnPointerKeys for HTDefaultHashPtr with
    // HTDefaultComparePtr, kOwnLongKeys for the 32-bit defaults, else 0.
    static constexpr unsigned char kOwnPointerKeys = 1, kOwnLongKeys = 2;
    unsigned char ownFind = 0;
    // Host routines (hash, compare, item-hash) running over this table: they
    // are handed items in its storage and walk its chains, so its changes
    // and its Dispose are refused meanwhile (the assertion "hostCalls == 0").
    mutable int32_t hostCalls = 0;
    template <class Routine, class... Args>
    decltype(auto) CallOut(Routine routine, Args... args) const {
        ++hostCalls;
        const ovcore::ScopeExit done([this] { --hostCalls; });
        return ovcore::CallHost(routine, args...);
    }
};

OVCORE_API_END
