#include "ovcore/lists/AArray.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <typeinfo>

#include "ovcore/base/HostCall.h"
#include "ovcore/base/ScopeExit.h"
#include "ovcore/base/internal/OvBool.h"
#include "ovcore/lists/internal/HalvingSearch.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/utils/CUtils.h"

namespace {
// Block sizes of 0 or below (a caller's count wrapped into the 16-bit
// field) would never grow the array; they grow by this many slots instead.
constexpr int32_t kFallbackBlock = 256;
constexpr int32_t kLargeElement = 10240;

// (slots + 1) * elementSize, computed wide and refused beyond 32 bits.
int32_t BlockBytes(int32_t slots, int32_t elementSize) {
    const int64_t bytes = (int64_t{slots} + 1) * int64_t{elementSize};
    if (bytes < 0 || bytes > INT32_MAX) +XError("MEM_OUT_OF_MEMORY", 0);
    return static_cast<int32_t>(bytes);
}
}  // namespace

// The range assertion, with its text naming the caller's variable; the bounds
// are summed in 64 bits so that an extreme index base cannot overflow.
// The assertion text is kept as written, spacing included.
// clang-format off
#define OV_CHECK_VALID(x)                                                     \
    ([this](int64_t x) {                                                      \
        const int64_t numItems = this->numItems, indexBase = this->indexBase; \
        return OV_CHECK((x >= indexBase)&&(x < (numItems+indexBase)));        \
    }(x))
// clang-format on

AArray* AArray::New(int32_t elementSize) {
    return ovcore::NewObject(new AArray, [&](AArray& array) { array.IArray(elementSize); });
}

AArray* AArray::NewWithSlotAndBlock(int32_t elementSize, int32_t slots, int16_t blockSize) {
    return ovcore::NewObject(
        new AArray, [&](AArray& array) { array.IArrayWithSlotAndBlock(elementSize, slots, blockSize); });
}

void AArray::IArray(int32_t newElementSize) {
    IArrayWithSlotAndBlock(newElementSize, newElementSize > kLargeElement ? 0 : 3, 3);
}

void AArray::IArrayWithSlotAndBlock(int32_t newElementSize, int32_t newSlots, int16_t newBlockSize) {
    ICollection();
    blockSize = newBlockSize;
    slots = std::max(newSlots, int32_t{0});
    elementSize = newElementSize;
    lockChanges = FALSE;
    usingTemporary = FALSE;
    indexBase = 1;
    ownItems = 0;
    if (typeid(*this) == typeid(AArray)) ownItems = elementSize == 4 ? 4 : elementSize == 8 ? 8 : 1;
    hItems = OvNewHandleOrun(BlockBytes(slots, elementSize));
}

void AArray::Dispose() {
    if (!OV_CHECK(blockInUse == FALSE)) return;
    if (hItems) OvDisposeHandle(hItems);
    hItems = nullptr;
    AObject::Dispose();
}

AObject* AArray::Copy() {
    auto* copy = static_cast<AArray*>(AObject::Copy());
    OvCatchGuard([&] { OvHandToHand(&copy->hItems); },
                 [&] {
                     copy->hItems = nullptr;
                     copy->Dispose();
                 });
    return copy;
}

int32_t AArray::Size() {
    const int64_t total = int64_t{hItems ? OvGetHandleSize(hItems) : 0} + AObject::Size();
    return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

void AArray::SetBlockSize(int16_t newBlockSize) { blockSize = newBlockSize; }

int32_t AArray::EffectiveBlock() const { return blockSize > 0 ? blockSize : kFallbackBlock; }

bool AArray::IndexOfPosition(int64_t position, int32_t* index) const {
    const int64_t wide = int64_t{indexBase} + position;
    if (wide < INT32_MIN || wide > INT32_MAX) return false;
    *index = static_cast<int32_t>(wide);
    return true;
}

void AArray::InsertGeneral(const void* item, int32_t index) {
    if (!OV_CHECK(index >= indexBase)) return;
    if (!OV_CHECK(lockChanges == FALSE)) return;
    if (!OV_CHECK(blockInUse == FALSE)) return;
    // The item may be one of the array's own (an address ReferenceItem gave):
    // it is found again by its offset once the block has grown and the items
    // behind the index have moved up.
    const int64_t own = OffsetInItems(item);
    if (numItems >= slots) MoreSlots();
    const int64_t end = int64_t{numItems} + indexBase;
    if (index < end) {
        unsigned char* const at = ItemAddress(index);
        std::memmove(at + elementSize, at, static_cast<size_t>((end - index) * elementSize));
    } else {
        index = static_cast<int32_t>(end);
    }
    if (own >= 0) {
        const int64_t moved = own >= (int64_t{index} - indexBase) * elementSize ? elementSize : 0;
        item = ItemBytes() + own + moved;
    }
    ++numItems;
    Store(item, index);
}

int64_t AArray::OffsetInItems(const void* item) const {
    if (!hItems || !*hItems || numItems <= 0) return -1;
    const auto first = reinterpret_cast<uintptr_t>(ItemBytes());
    const auto at = reinterpret_cast<uintptr_t>(item);
    const auto bytes = static_cast<uintptr_t>(int64_t{numItems} * elementSize);
    return at >= first && at - first < bytes ? static_cast<int64_t>(at - first) : -1;
}

void AArray::DeleteItem(int32_t index) {
    if (!OV_CHECK_VALID(index)) return;
    if (!OV_CHECK(lockChanges == FALSE)) return;
    if (!OV_CHECK(blockInUse == FALSE)) return;
    // The room goes back first, while it still holds every item: a give-back
    // that fails leaves the item where it was.
    const int32_t block = EffectiveBlock();
    if (int64_t{slots} > int64_t{numItems} - 1 + block) Resize(slots - block);
    --numItems;
    const int64_t end = int64_t{numItems} + indexBase;
    if (index < end) {
        unsigned char* const at = ItemAddress(index);
        std::memmove(at, at + elementSize, static_cast<size_t>((end - index) * elementSize));
    }
}

void AArray::MoveItemToIndex(int32_t currentIndex, int32_t newIndex) {
    if (!OV_CHECK_VALID(currentIndex)) return;
    if (!OV_CHECK_VALID(newIndex)) return;
    if (currentIndex == newIndex) return;
    CopyToTemporary(currentIndex);
    if (currentIndex < newIndex) {
        unsigned char* const at = ItemAddress(currentIndex);
        std::memmove(at, at + elementSize,
                     static_cast<size_t>((int64_t{newIndex} - currentIndex) * elementSize));
    } else {
        unsigned char* const at = ItemAddress(newIndex);
        std::memmove(at + elementSize, at,
                     static_cast<size_t>((int64_t{currentIndex} - newIndex) * elementSize));
    }
    CopyFromTemporary(newIndex);
}

void AArray::GetItemGeneral(void* dest, int32_t index) {
    if (!OV_CHECK_VALID(index)) return;
    if (ownItems != 0)
        CopyItemBytes(dest, ItemAddress(index), elementSize);
    else
        Retrieve(dest, index);
}

void AArray::SetItemGeneral(const void* item, int32_t index) {
    if (!OV_CHECK_VALID(index)) return;
    if (ownItems != 0)
        CopyItemBytes(ItemAddress(index), item, elementSize);
    else
        Store(item, index);
}

void AArray::GetPtrItem(void* dest, int32_t index) {
    if (OV_CHECK_VALID(index)) RetrievePtr(dest, index);
}

void AArray::GetPointerItem(void* dest, int32_t index) {
    if (OV_CHECK_VALID(index)) RetrievePointer(dest, index);
}

const void* AArray::ReferenceItem(int32_t index) {
    if (!OV_CHECK_VALID(index)) return nullptr;
    return ItemAddress(index);
}

void AArray::Swap(int32_t index1, int32_t index2) {
    if (!OV_CHECK_VALID(index1)) return;
    if (!OV_CHECK_VALID(index2)) return;
    CopyToTemporary(index1);
    std::memmove(ItemAddress(index1), ItemAddress(index2), static_cast<size_t>(elementSize));
    CopyFromTemporary(index2);
}

int32_t AArray::Search(const void* key, SearchCompare compare) {
    // compare is host code handed item addresses: no resize meanwhile.
    const BlockInUse inUse(*this);
    int32_t index;
    for (int32_t i = 0; i < numItems && IndexOfPosition(i, &index); ++i)
        if (ovcore::CallHost(compare, key, ItemAddress(index)) == 0) return index;
    return INT32_MIN;
}

unsigned char AArray::LockItems(unsigned char lock) {
    SetLockChanges(lock ? TRUE : FALSE);
    return TRUE;
}

unsigned char AArray::SetLockChanges(unsigned char lock) {
    const unsigned char previous = lockChanges;
    lockChanges = lock;
    return previous;
}

void AArray::SetIndexBase(int32_t base) { indexBase = base; }

int32_t AArray::GetIndexBase() { return indexBase; }

void AArray::RemoveAll() {
    if (!OV_CHECK(blockInUse == FALSE)) return;
    numItems = 0;
    const int32_t block = EffectiveBlock();
    if (slots > block) {
        slots = block;
        Resize(block);
    }
}

void AArray::Resize(int32_t newSlots) {
    if (!OV_CHECK(blockInUse == FALSE)) return;
    const int32_t capacity = std::max(newSlots, numItems);
    OvResizeHandle(hItems, BlockBytes(capacity, elementSize));
    slots = capacity;  // only once the handle has the room
}

void AArray::MoreSlots() {
    const int64_t wanted = int64_t{slots} + EffectiveBlock();
    if (wanted > INT32_MAX) +XError("MEM_OUT_OF_MEMORY", 0);
    Resize(static_cast<int32_t>(wanted));
}

namespace {
// The first `width` bytes of an item; items narrower give their bytes and
// zeros, never more.
void CopyLeadingBytes(void* dest, const unsigned char* item, int32_t elementSize, size_t width) {
    unsigned char bytes[sizeof(void*) > 4 ? sizeof(void*) : 4] = {};
    std::memcpy(bytes, item, std::min(width, static_cast<size_t>(std::max(elementSize, int32_t{0}))));
    std::memcpy(dest, bytes, width);
}
}  // namespace

void AArray::RetrievePtr(void* dest, int32_t index) {
    CopyLeadingBytes(dest, ItemAddress(index), elementSize, 4);
}

void AArray::RetrievePointer(void* dest, int32_t index) {
    CopyLeadingBytes(dest, ItemAddress(index), elementSize, sizeof(void*));
}

void AArray::CopyToTemporary(int32_t index) {
    OV_ASSERT(usingTemporary == FALSE);
    unsigned char* const temporary =
        reinterpret_cast<unsigned char*>(*hItems) + int64_t{numItems} * elementSize;
    std::memmove(temporary, ItemAddress(index), static_cast<size_t>(elementSize));
    usingTemporary = TRUE;
}

void AArray::CopyFromTemporary(int32_t index) {
    OV_ASSERT(usingTemporary == TRUE);
    const unsigned char* const temporary =
        reinterpret_cast<unsigned char*>(*hItems) + int64_t{numItems} * elementSize;
    std::memmove(ItemAddress(index), temporary, static_cast<size_t>(elementSize));
    usingTemporary = FALSE;
}

int32_t AArray::ItemOffset(int32_t itemIndex) {
    if (!OV_CHECK_VALID(itemIndex)) return 0;
    return static_cast<int32_t>((int64_t{itemIndex} - indexBase) * elementSize);
}

unsigned char AArray::BinarySearchItem(intptr_t key, BinaryCompare compare, int32_t* foundIndex,
                                       void* foundItem) {
    int64_t at = 0;
    const BlockInUse inUse(*this);
    // Items beyond INT32_MAX have no index to answer with: they take no part.
    const int64_t end = std::min(int64_t{numItems} + indexBase, int64_t{INT32_MAX} + 1);
    const bool found = ovcore::detail::HalvingSearch(
        indexBase, end, [&](int64_t mid) { return ovcore::CallHost(compare, key, ItemAddress(mid)); }, &at);
    if (found && foundItem) GetItem(foundItem, static_cast<int32_t>(at));
    if (foundIndex) *foundIndex = static_cast<int32_t>(static_cast<uint32_t>(at));
    return found ? TRUE : FALSE;
}

namespace {
// rqsort takes a plain function: the comparison of the sort under way on
// this thread reaches the host through the door.
thread_local AArray::SortCompare tQsortCompare = nullptr;
int QsortThroughDoor(const void* a, const void* b) { return ovcore::CallHost(tQsortCompare, a, b); }
}  // namespace

void AArray::Qsort(SortCompare compare) {
    // The sort works in the item block: a comparison that inserted or deleted
    // items would move it. Changes are refused until the sort ends, and so
    // are the changes the lock lets through (emptying, resizing, disposing).
    if (!OV_CHECK(blockInUse == FALSE)) return;
    const BlockInUse inUse(*this);
    const unsigned char wasLocked = SetLockChanges(TRUE);
    const ovcore::ScopeExit unlock([this, wasLocked] { SetLockChanges(wasLocked); });
    const SortCompare outer = tQsortCompare;
    tQsortCompare = compare;
    const ovcore::ScopeExit restore([outer] { tQsortCompare = outer; });
    OvCatchGuard(
        [&] {
            rqsort(*hItems, static_cast<unsigned int>(numItems), static_cast<unsigned int>(elementSize),
                   QsortThroughDoor);
        },
        [] {});
}
