/*
 * Implements a chained hash table in two blocks: buckets holding element indexes, and one element
 * array in which both the chains and the free list are linked through nextIndex. A lookup yields
 * the element, its predecessor and the bucket, and adding or removing uses these to relink without
 * hashing again. Keys are not stored apart from items, so growing and copying need a function that
 * hashes an item. Methods that relink refuse to run while hostCalls is non-zero, which keeps
 * chains steady under callbacks. IHashTable must have run before any other use.
 */
#include "ovcore/lists/AHashTable.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "ovcore/base/internal/OvBool.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/utils/CUtils.h"

// The assertion texts name these, so they stay macros.
#define VALID_HTI(i) ((i) >= 0 && (i) < htSize)
#define VALID_EAI(i) ((i) >= 0 && (i) < eaSize)
#define HT_ELEM(array, i) (reinterpret_cast<htelem_t*>(*(array) + int64_t(i) * htelemSize))

namespace {

// Must stay in ascending order, since PrimeSizeFor takes the first entry that is large enough. The
// last entry is the largest table possible.
constexpr int32_t kPrimes[] = {13,    23,    59,    113,    227,    431,    701,    1123,   1753,   2237,
                               3001,  4231,  5557,  6007,   7517,   8971,   10159,  15401,  20341,  30557,
                               40111, 55717, 80111, 131711, 182711, 231701, 280001, 330611, 500111, 1000777};

// Item bytes start at this offset in every element, and SetGeometry adds it to the stride, so it
// has to agree with the layout of htelem_t.
constexpr int32_t kHeaderSize = 8;  // nextIndex, used and its padding

// The % operator gives the remainder the sign of the value, which would index before the first
// bucket. For -7 and 13 it yields -7, and adding 13 gives bucket 6.
int64_t FloorMod64(int64_t value, int32_t divisor) {
    int64_t r = value % divisor;
    return r < 0 ? r + divisor : r;
}

}  // namespace

// Only the low 32 bits of the key count: on a 64-bit platform 0x100000005 and 5 both reach mod as
// 5 and share a bucket.
int32_t HTDefaultHash(void* key, int32_t htSize) { return mod(int32_t(intptr_t(key)), htSize); }

// Uses the full pointer width, so keys that differ only in the upper half can part: with 13
// buckets 0x100000005 goes to 1 and 5 goes to 5.
int32_t HTDefaultHashPtr(void* key, int32_t htSize) {
    if (htSize <= 0) return mod(int32_t(intptr_t(key)), htSize);  // mod's own answer for a bad divisor
    return int32_t(FloorMod64(int64_t(intptr_t(key)), htSize));
}

// The key must be the first four bytes of the item. It is copied out because an item address need
// not be aligned for a direct read.
Boolean HTDefaultCompare(void* key, const void* item) {
    int32_t word;
    std::memcpy(&word, item, sizeof word);
    return word == int32_t(intptr_t(key));
}

// Reads a pointer-wide word, so items used with this function must begin with a whole
// pointer-sized key.
Boolean HTDefaultComparePtr(void* key, const void* item) {
    intptr_t word;
    std::memcpy(&word, item, sizeof word);
    return word == intptr_t(key);
}

// ---- Creation ----------------------------------------------------------------

int32_t AHashTable::PrimeSizeFor(int64_t minimumSize) {
    // A minimum of 24 gives 59, and 1000778 gives -1, which callers turn into HTABLE_SIZE_TOO_BIG.
    // The 64-bit parameter lets GrowBy pass a sum that cannot overflow.
    for (int32_t p : kPrimes)
        if (p >= minimumSize) return p;
    return -1;
}

AHashTable* AHashTable::New(int32_t minimumSize, int32_t initialItemsArraySize, uint32_t iSize,
                            HTHashFunc hash, HTCompareFunc compare, HTDuplicateFlag dup) {
    return ovcore::NewObject(new AHashTable, [&](AHashTable& table) {
        table.IHashTable(minimumSize, initialItemsArraySize, iSize, hash, compare, dup);
    });
}

// The order matters: ChooseOwnFind looks at the functions stored just before it, and
// AllocateStorage ends in RemoveAll, which needs the sizes set by SetGeometry. An initial item
// count of 0 is allowed; the first AddItemAt then grows the element array.
void AHashTable::IHashTable(int32_t minimumSize, int32_t initialItemsArraySize, uint32_t iSize,
                            HTHashFunc hash, HTCompareFunc compare, HTDuplicateFlag dup) {
    if (!OV_CHECK(minimumSize > 0 && initialItemsArraySize >= 0 && iSize > 0)) +XError("HTABLE_BAD_ARGUMENT");
    ICollection();
    // The defaults take the key's 32-bit value whatever the item size: an
    // item may hold a 32-bit key followed by a payload. Pointer keys come
    // with the caller's choice of the pointer-wide functions.
    this->hash = hash ? hash : HTDefaultHash;
    this->compare = compare ? compare : HTDefaultCompare;
    dupFlag = dup;
    const int32_t elemBytes = SetGeometry(minimumSize, initialItemsArraySize, iSize);
    ChooseOwnFind();
    AllocateStorage(elemBytes);
}

int32_t AHashTable::SetGeometry(int32_t minimumSize, int32_t initialItemsArraySize, uint32_t iSize) {
    htSize = PrimeSizeFor(minimumSize);
    if (htSize < 0) {
        // Keeps the -1 of a failed search from staying behind as a table size.
        htSize = 0;
        +XError("HTABLE_SIZE_TOO_BIG");
    }
    // Items are padded to a multiple of 4 so that the header of the next element stays aligned. An
    // item of 5 bytes takes 8, plus the header makes 16, and 10 such elements need 160 bytes. The
    // sums are done in 64 bits so the limit test below sees the true size.
    const int64_t stride = ((int64_t(iSize) + 3) & ~int64_t(3)) + kHeaderSize;
    const int64_t elemBytes = int64_t(initialItemsArraySize) * stride;
    if (stride > INT32_MAX || elemBytes > INT32_MAX) +XError("MEM_OUT_OF_MEMORY");
    this->iSize = iSize;
    htelemSize = int32_t(stride);
    eaSize = initialItemsArraySize;
    SetFastModulo();
    return int32_t(elemBytes);
}

void AHashTable::ChooseOwnFind() {
    ownFind = 0;
    // The exact type is required: a subclass keeps 0 even when it uses the default functions. A
    // mixed pair, such as the pointer hash with the 32-bit compare, also leaves 0.
    if (typeid(*this) != typeid(AHashTable)) return;
    if (hash == HTDefaultHashPtr && compare == HTDefaultComparePtr) ownFind = kOwnPointerKeys;
    if (hash == HTDefaultHash && compare == HTDefaultCompare) ownFind = kOwnLongKeys;
}

void AHashTable::AllocateStorage(int32_t elemBytes) {
    OvCatchGuard(
        [&] {
            // The byte count cannot overflow, because PrimeSizeFor allows at most 1000777 buckets,
            // or 4003108 bytes.
            hTable = OvNewHandleOrun(htSize * int32_t(sizeof(int32_t)));
            elemArray = OvNewHandleOrun(elemBytes);
            scratchItem = OvNewPtr(int32_t(iSize));
            // Gives the new blocks their first valid contents: empty buckets and a free list
            // through every element.
            RemoveAll();
        },
        [&] {
            if (hTable) OvDisposeHandle(hTable);
            if (elemArray) OvDisposeHandle(elemArray);
            if (scratchItem) OvDisposePtr(scratchItem);
            // The destructor tests these same pointers, so they are cleared here to keep a failed
            // table from being freed twice.
            hTable = elemArray = nullptr;
            scratchItem = nullptr;
            eaSize = 0;
        });
}

void AHashTable::Dispose() {
    // A callback of this table may not dispose of it, since the interrupted walk still needs its
    // blocks.
    if (!OV_CHECK(hostCalls == 0)) return;
    ACollection::Dispose();
}

// An error raised while a block is disposed of may leave this destructor; without noexcept(false)
// it would end the program.
AHashTable::~AHashTable() noexcept(false) {
    if (elemArray) OvDisposeHandle(elemArray);
    if (hTable) OvDisposeHandle(hTable);
    if (scratchItem) OvDisposePtr(scratchItem);
}

// ---- Hashing -------------------------------------------------------------------

void AHashTable::SetFastModulo() {
    if (htSize <= 0) return;
    const uint64_t d = uint64_t(htSize);
    // This is 2^128 divided by d, rounded up, a factor with which a remainder can be had by
    // multiplying instead of dividing. modMagic32 is the same for 2^64. All four values belong to
    // one htSize and must be worked out again whenever it changes.
    modMagic = ~static_cast<unsigned __int128>(0) / d + 1;
    // The remainder that adding 2^63 to a signed key brings in, to be taken off again afterwards.
    // In the 32-bit case with d = 13 the bias is 11: -1 + 2^31 leaves 10, and 10 - 11 wraps to 12,
    // the bucket for -1.
    modBias64 = int64_t((uint64_t(1) << 63) % d);
    modMagic32 = UINT64_MAX / d + 1;
    modBias32 = int32_t((uint64_t(1) << 31) % d);
}

// The default functions are worked out in place with the prepared factors, without a CallOut. A
// caller's function may return anything, so whoever uses the result must check it against htSize.
int32_t AHashTable::HashOf(void* key) const {
    if (htSize > 0 && hash == HTDefaultHash) return Mod32(int32_t(intptr_t(key)));
    if (htSize > 0 && hash == HTDefaultHashPtr) return Mod64(intptr_t(key));
    return CallOut(hash, key, htSize);
}

// ---- Look-up -----------------------------------------------------------------

namespace {
// Walks a chain for the first element holding the key; the comparison is a
// template argument so the default ones inline into the loop.
template <class Match>
inline Boolean WalkChain(char* elems, int32_t stride, int32_t head, Match match, int32_t* index,
                         int32_t* prevIndex) {
    int32_t prev = INDEX_NULL;
    // On a miss prevIndex ends as the last element of the chain, or INDEX_NULL for an empty one.
    // The elems address is held across the match calls, so the element array must not be resized
    // during the walk.
    for (int32_t i = head; i != INDEX_NULL;) {
        auto* e = reinterpret_cast<htelem_t*>(elems + int64_t(i) * stride);
        if (match(reinterpret_cast<const char*>(e) + kHeaderSize)) {
            *index = i;
            *prevIndex = prev;
            return true;
        }
        prev = i;
        i = e->nextIndex;
    }
    *index = INDEX_NULL;
    *prevIndex = prev;
    return false;
}
}  // namespace

// The bucket is reported on a miss as well as on a hit, which lets AddItem insert without hashing
// the key a second time.
Boolean AHashTable::LocateItemExpanded(void* key, void* itemOut, int32_t* index, int32_t* prevIndex,
                                       int32_t* hashValue) {
    // The table's own functions (their bucket is always in range) take a
    // path that calls nothing; the caller's go through the general one.
    if (htSize > 0 && hash == HTDefaultHashPtr && compare == HTDefaultComparePtr) {
        const int32_t h = Mod64(intptr_t(key));
        if (hashValue) *hashValue = h;
        return FindWord(reinterpret_cast<const int32_t*>(*hTable), *elemArray, htelemSize, iSize, h,
                        intptr_t(key), itemOut, index, prevIndex);
    }
    if (htSize > 0 && hash == HTDefaultHash && compare == HTDefaultCompare) {
        // The key is cut to 32 bits for both the bucket and the comparison, just as the two
        // default functions would do.
        const int32_t h = Mod32(int32_t(intptr_t(key)));
        if (hashValue) *hashValue = h;
        return FindWord(reinterpret_cast<const int32_t*>(*hTable), *elemArray, htelemSize, iSize, h,
                        int32_t(intptr_t(key)), itemOut, index, prevIndex);
    }
    return LocateThroughFunctions(key, itemOut, index, prevIndex, hashValue);
}

Boolean AHashTable::LocateThroughFunctions(void* key, void* itemOut, int32_t* index, int32_t* prevIndex,
                                           int32_t* hashValue) {
    int32_t h, i, p;
    // Callers may pass null for results they don't want; locals stand in so the code below can
    // write without testing.
    if (!hashValue) hashValue = &h;
    if (!index) index = &i;
    if (!prevIndex) prevIndex = &p;
    *hashValue = HashOf(key);
    // Must come before the bucket is read: with 13 buckets a caller's hash of 13 or -1 would index
    // outside the table.
    if (!OV_CHECK(VALID_HTI(*hashValue))) +XError("HTABLE_BAD_HASH", "int hashValue", *hashValue, 0);
    const int32_t* const buckets = reinterpret_cast<int32_t*>(*hTable);
    char* const elems = *elemArray;
    // A caller's hash may be paired with a default compare. The chain is then searched by
    // comparing words, with no call for each element.
    if (compare == HTDefaultCompare)
        return FindWord(buckets, elems, htelemSize, iSize, *hashValue, int32_t(intptr_t(key)), itemOut, index,
                        prevIndex);
    if (compare == HTDefaultComparePtr)
        return FindWord(buckets, elems, htelemSize, iSize, *hashValue, intptr_t(key), itemOut, index,
                        prevIndex);
    HTCompareFunc cmp = compare;
    const Boolean found = WalkChain(
        elems, htelemSize, buckets[*hashValue],
        [this, cmp, key](const char* item) { return CallOut(cmp, key, item) != 0; }, index, prevIndex);
    if (found && itemOut) CopyItem(itemOut, elems + int64_t(*index) * htelemSize + kHeaderSize, iSize);
    return found;
}

// Compares all iSize bytes, not just the key, so two structures that differ only in their internal
// padding count as different items. The bucket must be the one the item's key hashes to. On a miss
// index and prevIndex are left as they were.
Boolean AHashTable::LookForSpecificItem(const void* item, int32_t* index, int32_t* prevIndex,
                                        int32_t hashValue) {
    if (!VALID_HTI(hashValue)) return false;
    int32_t prev = INDEX_NULL;
    for (int32_t iIndex = reinterpret_cast<int32_t*>(*hTable)[hashValue]; iIndex != INDEX_NULL;) {
        if (!OV_CHECK(VALID_EAI(iIndex))) return false;
        htelem_t* e = HT_ELEM(elemArray, iIndex);
        if (std::memcmp(reinterpret_cast<char*>(e) + kHeaderSize, item, iSize) == 0) {
            if (index) *index = iIndex;
            if (prevIndex) *prevIndex = prev;
            return true;
        }
        prev = iIndex;
        iIndex = e->nextIndex;
    }
    return false;
}

Boolean AHashTable::LocateSpecificItem(void* key, const void* item, int32_t* hint) {
    // A good hint saves the chain walk. The trial copy overwrites scratchItem.
    if (hint && GetItemAtHint(key, scratchItem, *hint) && std::memcmp(scratchItem, item, iSize) == 0)
        return true;
    int32_t index, prev, h;
    if (!LocateItemExpanded(key, nullptr, &index, &prev, &h)) return false;
    // The hint now names the first item with this key and keeps that value when the exact item
    // turns out to be absent.
    if (hint) *hint = index;
    if (!LookForSpecificItem(item, &index, &prev, h)) return false;
    if (hint) *hint = index;
    return true;
}

// A hint may be out of date. One outside the array, one for a freed element and one for an element
// reused under another key all give false.
Boolean AHashTable::GetItemAtHint(void* key, void* itemOut, int32_t hint) {
    if (!VALID_EAI(hint)) return false;
    htelem_t* e = HT_ELEM(elemArray, hint);
    const char* item = reinterpret_cast<const char*>(e) + kHeaderSize;
    // The used flag is tested first because a removed element keeps its old bytes and could still
    // match the key.
    if (!e->used || !CallOut(compare, key, item)) return false;
    if (itemOut) std::memcpy(itemOut, item, iSize);
    return true;
}

// Writes in place and leaves the element on its chain, so the new item must hash to the same
// bucket as the old one; otherwise lookups by its key would search elsewhere.
void AHashTable::SetItemAtHint(const void* item, int32_t itemIndex) {
    if (!OV_CHECK(VALID_EAI(itemIndex))) return;
    if (!OV_CHECK(HT_ELEM(elemArray, itemIndex)->used == TRUE)) return;
    std::memcpy(reinterpret_cast<char*>(HT_ELEM(elemArray, itemIndex)) + kHeaderSize, item, iSize);
}

// ---- Change --------------------------------------------------------------------

void AHashTable::AddItem(void* key, const void* item, int32_t* hint) {
    int32_t index, prev, h;
    if (LocateItemExpanded(key, nullptr, &index, &prev, &h)) {
        // When the duplicate is refused, the caller's hint already points at the item that holds
        // the key.
        if (hint) *hint = index;
        if (dupFlag != HT_ALLOW_DUPLICATE_KEYS) +XError("HTABLE_DUPLICATE_KEY");
    }
    // Applies even when duplicate keys are allowed: with {5, 1} in the table {5, 2} may join it,
    // but a second {5, 1} raises.
    if (LookForSpecificItem(item, nullptr, nullptr, h)) +XError("HTABLE_DUPLICATE_ITEM");
    AddItemAt(h, item, hint);
}

// Trusts the given bucket and looks for no duplicates; AddItem does that first, and HTCopy has no
// need to.
void AHashTable::AddItemAt(int32_t hValue, const void* item, int32_t* hint) {
    if (!OV_CHECK(hostCalls == 0)) return;
    if (!OV_CHECK(VALID_HTI(hValue))) +XError("HTABLE_BAD_HASH", "int hashValue", hValue, 0);
    // Has to come before any element address is taken, as resizing may move the block. A table of
    // 13 buckets that began with no elements grows to 13, then 26.
    if (numItems >= eaSize) GrowElemArray(htSize);
    if (!OV_CHECK(VALID_EAI(firstFreeIndex))) +XError("HTABLE_CORRUPT");
    const int32_t e = firstFreeIndex;
    htelem_t* elem = HT_ELEM(elemArray, e);
    // Read now because nextIndex is about to change from the free-list link to the chain link.
    const int32_t nextFree = elem->nextIndex;
    char* to = reinterpret_cast<char*>(elem) + kHeaderSize;
    std::memcpy(to, item, iSize);
    // The default compare reads a whole word: padding of a short item must be known bytes.
    std::memset(to + iSize, 0, size_t(htelemSize - kHeaderSize) - iSize);
    elem->used = 1;
    int32_t* buckets = reinterpret_cast<int32_t*>(*hTable);
    const int32_t head = buckets[hValue];
    if (!OV_CHECK(head == INDEX_NULL || VALID_EAI(head))) +XError("HTABLE_CORRUPT");
    // New items go to the front: adding element 7 to the chain 4, 1 gives 7, 4, 1, so among equal
    // keys the latest added is found first.
    elem->nextIndex = head;
    buckets[hValue] = e;
    firstFreeIndex = nextFree;
    ++numItems;
    if (hint) *hint = e;
}

// The item is copied to itemOut by the lookup, before the element is unlinked. With duplicate keys
// only the first match on the chain goes.
Boolean AHashTable::RemoveItem(void* key, void* itemOut) {
    int32_t index, prev, h;
    if (!LocateItemExpanded(key, itemOut, &index, &prev, &h)) return false;
    return RemoveItemAt(key, itemOut, index, prev, h);
}

Boolean AHashTable::RemoveSpecificItem(void* key, const void* item) {
    int32_t index, prev, h;
    if (!LocateItemExpanded(key, nullptr, &index, &prev, &h)) return false;
    // Replaces index and prev together, since the unlinking needs the predecessor of this very
    // item and not of the first one with the key.
    if (!LookForSpecificItem(item, &index, &prev, h)) return false;
    return RemoveItemAt(key, nullptr, index, prev, h);
}

Boolean AHashTable::RemoveItemAt(void* key, void* /*itemOut*/, int32_t itemIndex, int32_t prevIndex,
                                 int32_t hashValue) {
    if (!OV_CHECK(hostCalls == 0)) return false;
    if (!VALID_EAI(itemIndex)) return false;
    if (!OV_CHECK(hashValue >= 0 && hashValue < htSize)) return false;
    htelem_t* elem = HT_ELEM(elemArray, itemIndex);
    if (!OV_CHECK(HT_ELEM(elemArray, itemIndex)->used == TRUE)) return false;
    // Confirms that the element still holds the key before anything is unlinked.
    if (!CallOut(compare, key, reinterpret_cast<char*>(elem) + kHeaderSize)) return false;
    // Without a predecessor the bucket itself must be redirected. Taking 4, with predecessor 7,
    // out of 7, 4, 1 leaves 7, 1.
    if (prevIndex == INDEX_NULL)
        reinterpret_cast<int32_t*>(*hTable)[hashValue] = elem->nextIndex;
    else
        HT_ELEM(elemArray, prevIndex)->nextIndex = elem->nextIndex;
    elem->used = 0;
    // The freed element becomes the head of the free list, so the next added item reuses it and
    // old hints to it may then name a different item.
    elem->nextIndex = firstFreeIndex;
    firstFreeIndex = itemIndex;
    --numItems;
    return true;
}

void AHashTable::RemoveAll() {
    if (!OV_CHECK(hostCalls == 0)) return;
    std::fill_n(reinterpret_cast<int32_t*>(*hTable), htSize, INDEX_NULL);
    // Cleared first because MakeFreeList puts its run in front of whatever list exists. With no
    // elements the range is 0 to -1 and the list stays empty.
    firstFreeIndex = INDEX_NULL;
    MakeFreeList(0, eaSize - 1);
    numItems = 0;
}

// Links the elements from first to last in order and joins the end to the existing free list. For
// 13 to 15 with nothing free the list becomes 13, 14, 15.
void AHashTable::MakeFreeList(int32_t first, int32_t last) {
    if (last < first) return;
    for (int32_t i = first; i < last; ++i) {
        htelem_t* e = HT_ELEM(elemArray, i);
        e->nextIndex = i + 1;
        e->used = 0;
    }
    htelem_t* e = HT_ELEM(elemArray, last);
    e->nextIndex = firstFreeIndex;
    e->used = 0;
    firstFreeIndex = first;
}

void AHashTable::GrowElemArray(int32_t count) {
    if (count <= 0) return;
    const int64_t newCount = int64_t(eaSize) + count;
    const int64_t bytes = newCount * htelemSize;
    // Raised before anything changes, so the table stays usable. With a stride of 16 the limit is
    // 134217727 elements.
    if (newCount > INT32_MAX || bytes > INT32_MAX) +XError("MEM_OUT_OF_MEMORY");
    OvResizeHandle(elemArray, int32_t(bytes));
    const int32_t oldSize = eaSize;
    // Set only after the resize has succeeded, as every index check relies on eaSize matching the
    // block.
    eaSize = int32_t(newCount);
    MakeFreeList(oldSize, eaSize - 1);
}

void AHashTable::GrowBy(int32_t incTableSize, int32_t incItemsArraySize, HTHashItemFunc hif) {
    if (!OV_CHECK(hostCalls == 0)) return;
    if (!OV_CHECK(incTableSize > 0 && incItemsArraySize >= 0 && hif != NULL)) return;
    // The increase is a minimum: 13 buckets plus 1 asks for 14 and gets 23.
    const int32_t newSize = PrimeSizeFor(int64_t(htSize) + incTableSize);
    if (newSize < 0) +XError("HTABLE_SIZE_TOO_BIG");
    // Every item's new bucket is asked for before anything moves: a bucket
    // out of range half-way would leave items on chains they do not hash to.
    CheckNewHashes(newSize, hif);
    // Elements first: when memory runs out the buckets are still the old ones.
    GrowElemArray(incItemsArraySize);
    OvResizeHandle(hTable, newSize * int32_t(sizeof(int32_t)));
    // The added buckets must be empty before htSize admits them, or Rehash would link items onto
    // stray indexes.
    std::fill(reinterpret_cast<int32_t*>(*hTable) + htSize, reinterpret_cast<int32_t*>(*hTable) + newSize,
              INDEX_NULL);
    const int32_t oldSize = htSize;
    // From here on hashes are taken for the new size, so the factors are renewed before Rehash and
    // the old size is kept to tell it which buckets held items.
    htSize = newSize;
    SetFastModulo();
    Rehash(oldSize, hif);
}

// Changes nothing, so a raise here leaves the table as it was. Rehash asks hif again for each
// item, so hif must give the same answer both times.
void AHashTable::CheckNewHashes(int32_t newSize, HTHashItemFunc hif) const {
    for (int32_t b = 0; b < htSize; ++b) {
        int32_t steps = 0;
        for (int32_t ei = reinterpret_cast<int32_t*>(*hTable)[b]; ei != INDEX_NULL; ++steps) {
            // A chain can't have more steps than there are elements; the count ends the walk if
            // links form a loop.
            if (!OV_CHECK(VALID_EAI(ei)) || steps > eaSize) +XError("HTABLE_CORRUPT");
            htelem_t* e = HT_ELEM(elemArray, ei);
            const int32_t newHash = CallOut(hif, reinterpret_cast<char*>(e) + kHeaderSize, newSize, hash);
            if (!OV_CHECK(newHash >= 0 && newHash < newSize))
                +XError("HTABLE_BAD_HASH", "int hashValue", newHash, 0);
            ei = e->nextIndex;
        }
    }
}

// Items may move to a bucket that is still to be visited. Going from 13 to 23 buckets, key 28
// moves from 2 to 5, is met again at 5, hashes to 5 and stays.
void AHashTable::Rehash(int32_t oldSize, HTHashItemFunc hif) {
    for (int32_t b = 0; b < oldSize; ++b) {
        int32_t prev = INDEX_NULL;
        for (int32_t ei = reinterpret_cast<int32_t*>(*hTable)[b]; ei != INDEX_NULL;) {
            if (!OV_CHECK(VALID_EAI(ei))) break;
            htelem_t* e = HT_ELEM(elemArray, ei);
            // Saved first, because moving the element overwrites its nextIndex with a link in the
            // new chain.
            const int32_t next = e->nextIndex;
            const int32_t h = CallOut(hif, reinterpret_cast<char*>(e) + kHeaderSize, htSize, hash);
            if (h != b)
                MoveElemHashChain(ei, prev, b, h);
            else
                prev = ei;
            ei = next;
        }
    }
}

// Relinks the element without moving its bytes, so its index, and with it any hint, stays good.
// The predecessor is checked against the real chain before a link is changed, since a wrong one
// would cut off other items.
void AHashTable::MoveElemHashChain(int32_t elemIndex, int32_t prevElemIndex, int32_t currHash,
                                   int32_t newHash) {
    if (currHash == newHash) return;
    if (!OV_CHECK(VALID_HTI(currHash))) return;
    if (!OV_CHECK(VALID_HTI(newHash))) +XError("HTABLE_BAD_HASH", "int hashValue", newHash, 0);
    if (!OV_CHECK(VALID_EAI(elemIndex))) return;
    int32_t* buckets = reinterpret_cast<int32_t*>(*hTable);
    htelem_t* elem = HT_ELEM(elemArray, elemIndex);
    if (prevElemIndex == INDEX_NULL) {
        if (!OV_CHECK(elemIndex == buckets[currHash])) return;
        buckets[currHash] = elem->nextIndex;
    } else {
        if (!OV_CHECK(VALID_EAI(prevElemIndex))) return;
        if (!OV_CHECK(elemIndex == HT_ELEM(elemArray, prevElemIndex)->nextIndex)) return;
        HT_ELEM(elemArray, prevElemIndex)->nextIndex = elem->nextIndex;
    }
    elem->nextIndex = buckets[newHash];
    buckets[newHash] = elemIndex;
}

AHashTable* AHashTable::HTCopy(int32_t newTableSize, int32_t newItemsArraySize, HTHashItemFunc hif) {
    // At least numItems elements are made, so the copy never has to grow while it is filled.
    AHashTable* copy =
        New(newTableSize, std::max(newItemsArraySize, numItems), iSize, hash, compare, dupFlag);
    OvCatchGuard(
        [&] {
            HTLoopState state;
            // Items pass through this table's scratchItem one at a time and are hashed anew for
            // the copy's size. They land on other elements, so hints from this table don't apply
            // to the copy.
            LoopInit(&state);
            while (LoopNextItem(&state, scratchItem, nullptr))
                copy->AddItemAt(CallOut(hif, scratchItem, copy->htSize, hash), scratchItem, nullptr);
        },
        [&] { copy->Dispose(); });
    return copy;
}

// ---- Iteration -----------------------------------------------------------------

void AHashTable::ComputeNextItemIndex(int32_t hi, int32_t ei, int32_t* newHi, int32_t* newEi) {
    // The rest of the current chain comes first, then the next bucket that isn't empty. With 7, 4
    // in bucket 2 and 1 in bucket 5 the cursor goes (2, 7), (2, 4), (5, 1), and then bucket 5 with
    // INDEX_NULL.
    if (ei != INDEX_NULL) {
        if (OV_CHECK(VALID_EAI(ei))) {
            const int32_t next = HT_ELEM(elemArray, ei)->nextIndex;
            if (next != INDEX_NULL) {
                *newHi = hi;
                *newEi = next;
                return;
            }
        }
    }
    const int32_t* buckets = reinterpret_cast<int32_t*>(*hTable);
    for (int32_t b = hi + 1; b < htSize; ++b) {
        if (buckets[b] != INDEX_NULL) {
            *newHi = b;
            *newEi = buckets[b];
            return;
        }
    }
    *newHi = hi >= htSize - 1 ? htSize - 1 : hi;
    *newEi = INDEX_NULL;
}

void AHashTable::LoopInit(HTLoopState* state) {
    // Bucket -1 makes the search begin at bucket 0, so the cursor already names the first item to
    // be returned.
    ComputeNextItemIndex(-1, INDEX_NULL, &state->hi, &state->ei);
}

Boolean AHashTable::LoopNextItem(HTLoopState* state, void* itemOut, int32_t* hint) {
    const int32_t cur = state->ei;
    // A cursor names a bucket from -1 (before the first) to the last one; any
    // other bucket would be read outside the table.
    const bool badBucket = state->hi < -1 || state->hi >= htSize;
    if (badBucket || (cur != INDEX_NULL && (!VALID_EAI(cur) || !HT_ELEM(elemArray, cur)->used))) {
        state->hi = state->ei = -1;
        +XError("HTABLE_LOOPSTATE_CORRUPT");
    }
    // The cursor moves on before the item is handed out, so the caller may remove the item just
    // received. Removing the one the cursor now names makes the next call raise, as its used flag
    // is 0.
    ComputeNextItemIndex(state->hi, cur, &state->hi, &state->ei);
    // At the end itemOut and hint are left untouched.
    if (cur == INDEX_NULL) return false;
    std::memcpy(itemOut, reinterpret_cast<char*>(HT_ELEM(elemArray, cur)) + kHeaderSize, iSize);
    if (hint) *hint = cur;
    return true;
}

// Leaves the cursor on the first match, or on INDEX_NULL so that KeyLoopNextItem returns false at
// once.
Boolean AHashTable::KeyLoopInit(void* key, HTLoopState* state) {
    int32_t index, prev, h;
    const Boolean found = LocateItemExpanded(key, nullptr, &index, &prev, &h);
    state->hi = h;
    state->ei = found ? index : INDEX_NULL;
    return found;
}

// Chains mix keys, so elements that don't match are passed over. With 13 buckets and a chain of
// keys 5, 18, 5, the first call returns the first item and leaves the cursor on 18; the second
// skips it and returns the last.
Boolean AHashTable::KeyLoopNextItem(void* key, void* itemOut, HTLoopState* state, int32_t* hint) {
    for (int32_t itemIndex = state->ei; itemIndex != INDEX_NULL;) {
        if (!OV_CHECK(VALID_EAI(itemIndex))) return false;
        if (!OV_CHECK(HT_ELEM(elemArray, itemIndex)->used == TRUE)) return false;
        htelem_t* e = HT_ELEM(elemArray, itemIndex);
        const char* item = reinterpret_cast<const char*>(e) + kHeaderSize;
        if (CallOut(compare, key, item)) {
            if (itemOut) std::memcpy(itemOut, item, iSize);
            if (hint) *hint = itemIndex;
            state->ei = e->nextIndex;
            return true;
        }
        itemIndex = e->nextIndex;
    }
    return false;
}

// ---- Statistics, dumps and checks ---------------------------------------------

void AHashTable::GetStats(int32_t* emptyBuckets, int32_t* maxChainLength) {
    int32_t empty = 0, longest = 0;
    const int32_t* buckets = hTable ? reinterpret_cast<int32_t*>(*hTable) : nullptr;
    for (int32_t b = 0; buckets && b < htSize; ++b) {
        if (buckets[b] == INDEX_NULL) {
            ++empty;
            continue;
        }
        int32_t length = 0;
        // The length limit ends the count on a chain that loops, so statistics can be had even
        // from a damaged table.
        for (int32_t ei = buckets[b]; ei != INDEX_NULL && VALID_EAI(ei) && length <= eaSize;
             ei = HT_ELEM(elemArray, ei)->nextIndex)
            ++length;
        longest = std::max(longest, length);
    }
    if (emptyBuckets) *emptyBuckets = empty;
    if (maxChainLength) *maxChainLength = longest;
}

void AHashTable::DumpStats(PrintfRtn print, int32_t indent) {
    int32_t empty = 0, longest = 0;
    GetStats(&empty, &longest);
    const int in = int(indent);
    CallOut(print, "\n");
    CallOut(print, "%*sHashTable Size:\t\t%6ld    (%ld empty, max chain len %ld)\n", in, "", long(htSize),
            long(empty), long(longest));
    CallOut(print, "%*sElementArray Size:\t%6ld     (ItemSize %ld, HTElement Size %ld)\n", in, "",
            long(eaSize), long(iSize), long(htelemSize));
    CallOut(print, "%*sNumber of Items:\t%6ld\n", in, "", long(numItems));
    CallOut(print, "%*sLoad Factor (numitems/tablesize):\t%6.2f\n", in, "", LoadFactor());
    // Buckets in use, not all buckets: 6 items in 4 used ones average 1.50. An empty table skips
    // the line to avoid dividing by zero.
    const int32_t used = htSize - empty;
    if (used > 0)
        CallOut(print, "%*sAverage Chain Len (numitems/num buckets used in table):\t%6.2f\n", in, "",
                double(numItems) / double(used));
}

void AHashTable::DumpChains(PrintfRtn print, int in) {
    const int32_t* buckets = reinterpret_cast<int32_t*>(*hTable);
    for (int32_t b = 0; b < htSize; ++b) {
        if (buckets[b] == INDEX_NULL) continue;
        CallOut(print, "%*s[%ld] --->  ", in, "", long(b));
        int32_t count = 0;
        for (int32_t ei = buckets[b]; ei != INDEX_NULL && count <= eaSize; ++count) {
            if (!OV_CHECK(VALID_EAI(ei))) break;
            htelem_t* e = HT_ELEM(elemArray, ei);
            // Prints only the first four bytes of each item, whatever its size.
            int32_t word;
            std::memcpy(&word, reinterpret_cast<char*>(e) + kHeaderSize, sizeof word);
            CallOut(print, "(%ld):%ld ", long(ei), long(word));
            ei = e->nextIndex;
        }
        CallOut(print, " (count %ld)\n", long(count));
    }
}

void AHashTable::DumpFreeList(PrintfRtn print, int in) {
    CallOut(print, "%*sElement Array Free List:\n", in, "");
    CallOut(print, "%*s", in, "");
    int32_t n = 0;
    for (int32_t ei = firstFreeIndex; ei != INDEX_NULL && VALID_EAI(ei) && n <= eaSize;
         ei = HT_ELEM(elemArray, ei)->nextIndex) {
        CallOut(print, "(%ld) ", long(ei));
        // Breaks the line after every 13 indexes.
        if (++n % 13 == 0) CallOut(print, "\n%*s", in, "");
    }
    CallOut(print, "\n");
}

void AHashTable::Dump(PrintfRtn print, int32_t indent) {
    // The object's own line is printed by host code too: the table stays
    // marked for the whole dump.
    ++hostCalls;
    // Lowers the count on every way out, also when a print call raises; left raised, it would
    // block all later changes and Dispose.
    const ovcore::ScopeExit done([this] { --hostCalls; });
    AObject::Dump(print, indent);
    const int in = int(indent) + 2;
    DumpStats(print, in);
    DumpChains(print, in);
    CallOut(print, "\n");
    DumpFreeList(print, in);
    CallOut(print, "%*s------end AHashTable\n", in, "");
}

int32_t AHashTable::Size() {
    int32_t size = AObject::Size();
    if (hTable) size += OvGetHandleSize(hTable);
    if (elemArray) size += OvGetHandleSize(elemArray);
    return size;
}

void AHashTable::DebugCheck() {
    if (htSize < 1 || eaSize < 0) +XError("HTABLE_CORRUPT");
    const int32_t* buckets = reinterpret_cast<int32_t*>(*hTable);
    // Counts over all buckets together, so the sum can be matched with numItems below.
    int32_t chained = 0;
    for (int32_t b = 0; b < htSize; ++b) {
        for (int32_t ei = buckets[b]; ei != INDEX_NULL; ei = HT_ELEM(elemArray, ei)->nextIndex) {
            // More steps than elements means a cycle.
            if (!VALID_EAI(ei) || ++chained > eaSize) +XError("HTABLE_CORRUPT");
        }
    }
    int32_t freeCount = 0;
    for (int32_t ei = firstFreeIndex; ei != INDEX_NULL; ei = HT_ELEM(elemArray, ei)->nextIndex) {
        if (!VALID_EAI(ei) || ++freeCount > eaSize) +XError("HTABLE_CORRUPT");
    }
    if (numItems != chained) +XError("HTABLE_CORRUPT");
    // Every element must be either chained or free: with 13 elements and 5 items, exactly 8 are on
    // the free list. A lost or doubly linked element upsets this sum.
    if (freeCount + numItems != eaSize) +XError("HTABLE_CORRUPT");
}
