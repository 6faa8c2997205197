#include "ovcore/lists/AArray2.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <numeric>
#include <span>
#include <vector>

#include "ovcore/base/HostCall.h"
#include "ovcore/base/ScopeExit.h"
#include "ovcore/base/internal/OvBool.h"
#include "ovcore/lists/internal/BoundedMergeSort.h"
#include "ovcore/lists/internal/Scratch.h"
#include "ovcore/mem/HandleOwner.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"

namespace {

// What ModEachI hands the element procedure as user data: the caller's
// callback and data, and the index of the item being visited.
struct IndexedCall {
    AArray2::IndexedElemFunc func;
    void* userData;
    int32_t index;
};

unsigned char CallIndexed(void* item, void* userData) {
    auto* call = static_cast<IndexedCall*>(userData);
    return ovcore::CallHost(call->func, call->index, item, call->userData);
}

struct ContentMatch {
    const void* item;
    int32_t size;
};

unsigned char SameBytes(void* item, void* userData) {
    const auto* match = static_cast<const ContentMatch*>(userData);
    return std::memcmp(item, match->item, static_cast<size_t>(match->size)) == 0 ? TRUE : FALSE;
}
}  // namespace

AArray2* AArray2::New(ElemProc elemProc) {
    return Initialised(ovcore::NewObject(new AArray2, [&](AArray2& a) { a.IArray2(elemProc); }));
}

void AArray2::IArray2(ElemProc elemProc) {
    if (!OV_CHECK(elemProc != NULL)) return;
    IArray(ovcore::CallHost(elemProc, nullptr, nullptr, nullptr, 0, 0));
    this->elemProc = elemProc;
    elemDisposeFunc = nullptr;
    elemDisposeData = nullptr;
}

AArray2* AArray2::Initialised(AArray2* array) {
    // After a failed assertion that the fatal routine let pass, the
    // initialiser stopped early: the half-made array goes.
    if (!array || array->elemProc) return array;
    array->Dispose();
    return nullptr;
}

void AArray2::Dispose() {
    // Host code over the block (a sort's comparison) disposes of the array:
    // refused before any item is disposed of.
    if (!OV_CHECK(blockInUse == FALSE)) return;
    if (!OV_CHECK(walking == 0)) return;
    if (elemDisposeFunc && hItems) ForEach(elemDisposeFunc, elemDisposeData);
    AArray::Dispose();
}

void AArray2::DeleteItem(int32_t index) {
    if (elemDisposeFunc) {
        const int64_t rawIndex = int64_t{index} - indexBase;
        if (!OV_CHECK(rawIndex >= 0 && rawIndex < numItems)) return;
        // The deletion's refusals come before the item is disposed of: a
        // disposed item left in the array would be disposed of again.
        if (!OV_CHECK(lockChanges == FALSE)) return;
        if (!OV_CHECK(blockInUse == FALSE)) return;
        CallAt(rawIndex, elemDisposeFunc, elemDisposeData, 0);
    }
    AArray::DeleteItem(index);
}

void AArray2::SetElemDisposeFunc(ElemFunc func, void* userData) {
    elemDisposeFunc = func;
    elemDisposeData = userData;
}

int32_t AArray2::CallAt(int64_t position, ElemFunc func, void* userData, unsigned char modify) {
    ++walking;
    const ovcore::ScopeExit walked([this] { --walking; });
    return ovcore::CallHost(elemProc, func, userData, hItems, static_cast<int32_t>(position * elementSize),
                            modify);
}

void AArray2::WalkForward(ElemFunc func, void* userData, unsigned char modify) {
    for (int64_t p = 0; p < numItems; ++p) CallAt(p, func, userData, modify);
}

void AArray2::ForEach(ElemFunc func, void* userData) { WalkForward(func, userData, 0); }

void AArray2::ForEachReverse(ElemFunc func, void* userData) {
    for (int64_t p = int64_t{numItems} - 1; p >= 0; p = std::min<int64_t>(p - 1, int64_t{numItems} - 1))
        CallAt(p, func, userData, 0);
}

void AArray2::ModEach(ElemFunc func, void* userData) { WalkForward(func, userData, 1); }

void AArray2::ModEachI(IndexedElemFunc func, void* userData) {
    IndexedCall call{func, userData, 0};
    for (int64_t p = 0; p < numItems; ++p) {
        call.index = static_cast<int32_t>(indexBase + p);
        CallAt(p, CallIndexed, &call, 1);
    }
}

unsigned char AArray2::ForEachUntil(int32_t* foundIndex, ElemFunc func, void* userData) {
    for (int64_t p = 0; p < numItems; ++p) {
        if ((CallAt(p, func, userData, 0) & 0xFF) != 0) {
            if (foundIndex) *foundIndex = static_cast<int32_t>(indexBase + p);
            return TRUE;
        }
    }
    return FALSE;
}

void AArray2::ForEachDirect(ElemFunc func, void* userData) {
    OvCatchGuard(
        [&] {
            // The callback gets addresses in the block: it cannot resize it.
            const BlockInUse inUse(*this);
            unsigned char* const block = ItemBytes();
            for (int64_t p = 0; p < numItems; ++p) ovcore::CallHost(func, block + p * elementSize, userData);
        },
        [] {});
}

unsigned char AArray2::ForEachDirectUntil(int32_t* foundIndex, ElemFunc func, void* userData) {
    unsigned char found = FALSE;
    OvCatchGuard(
        [&] {
            const BlockInUse inUse(*this);
            unsigned char* const block = ItemBytes();
            for (int64_t p = 0; p < numItems && !found; ++p) {
                if (ovcore::CallHost(func, block + p * elementSize, userData) != 0) {
                    if (foundIndex) *foundIndex = static_cast<int32_t>(indexBase + p);
                    found = TRUE;
                }
            }
        },
        [] {});
    return found;
}

void AArray2::SetNumItems(int32_t num) {
    if (!OV_CHECK(num >= 0)) return;
    if (!OV_CHECK(blockInUse == FALSE)) return;
    const int64_t block = blockSize;
    if (num > slots) {
        const int64_t wanted = int64_t{num} + block;
        if (wanted > INT32_MAX) +XError("MEM_OUT_OF_MEMORY", 0);
        Resize(static_cast<int32_t>(wanted));
    } else if (int64_t{num} < int64_t{slots} - block) {
        Resize(static_cast<int32_t>(int64_t{num} + block / 2));
    }
    numItems = num;
}

void AArray2::SetAndGrow(int32_t index, const void* item) {
    const int64_t raw = int64_t{index} - indexBase;
    const int32_t old = numItems;
    if (raw >= old && raw < INT32_MAX) {
        // The item may be one of the array's own: found again by its offset
        // once the growth has moved the block.
        const int64_t own = OffsetInItems(item);
        SetNumItems(static_cast<int32_t>(raw + 1));
        // A refused growth (a failed assertion the fatal routine let pass)
        // leaves no room to clear.
        if (numItems != raw + 1) return;
        std::memset(ItemBytes() + int64_t{old} * elementSize, 0,
                    static_cast<size_t>((raw - old) * elementSize));
        if (own >= 0) item = ItemBytes() + own;
    }
    SetItem(item, index);
}

int32_t AArray2::Append(const void* item) {
    InsertAtIndex(item, INT32_MAX);
    return GetIndexBase() + numItems - 1;
}

unsigned char AArray2::RemoveByContent(const void* item) {
    ContentMatch match{item, elementSize};
    int32_t index = 0;
    if (!ForEachDirectUntil(&index, SameBytes, &match)) return FALSE;
    DeleteItem(index);
    return TRUE;
}

int32_t AArray2::Read(const char* block) {
    int32_t len = 0;
    std::memcpy(&len, block, sizeof len);
    if (len < 0 || elementSize <= 0) +XError("ARRAY_BAD_READ_BLOCK", "long len", len, 0);
    const int32_t new_numItems = len / elementSize;
    if (!OV_CHECK(new_numItems * this->elementSize == len)) return 0;
    SetNumItems(new_numItems);
    std::memcpy(ItemBytes(), block + sizeof len, static_cast<size_t>(len));
    return len + 4;
}

void AArray2::Sort(CompareProc compare, void* userData, unsigned char flag1, unsigned char flag2) {
    const int64_t end = int64_t{numItems} + indexBase;
    SortRange(indexBase, static_cast<int32_t>(std::min<int64_t>(end, INT32_MAX)), compare, userData, flag1,
              flag2);
}

void AArray2::SortRange(int32_t start, int32_t end, CompareProc compare, void* userData, unsigned char,
                        unsigned char) {
    if (end <= start) return;
    if (!OV_CHECK(start >= this->indexBase)) return;
    if (!OV_CHECK(end - start <= this->numItems)) return;
    // The range must also end within the items, not only be as short as they are.
    if (!OV_CHECK(int64_t{end} - this->indexBase <= this->numItems)) return;
    const int64_t count = int64_t{end} - start;
    const size_t size = static_cast<size_t>(elementSize);
    // A compare that inserted or deleted items would move or cut the items
    // the sort reads: changes are refused until it ends, and so are the
    // changes the lock lets through (emptying, resizing, disposing).
    if (!OV_CHECK(blockInUse == FALSE)) return;
    const BlockInUse inUse(*this);
    const unsigned char wasLocked = SetLockChanges(TRUE);
    const ovcore::ScopeExit unlock([this, wasLocked] { SetLockChanges(wasLocked); });
    // Order positions first (compare may raise: the items are untouched then),
    // then lay the items out in that order through a scratch block.
    const auto scratchOrder = ovcore::detail::NewScratch<int64_t>(static_cast<size_t>(count));
    const std::span<int64_t> order(scratchOrder.get(), static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), int64_t{start});
    // Bounded: a comparison that is no ordering must not send the sort outside `order`.
    ovcore::detail::BoundedMergeSort(order, [&](int64_t a, int64_t b) {
        return ovcore::CallHost(compare, ItemAddress(a), ItemAddress(b), userData) < 0;
    });
    ovcore::HandleOwner scratch(OvNewHandle(static_cast<int32_t>(count * elementSize)));
    for (int64_t i = 0; i < count; ++i)
        std::memcpy(*scratch.Get() + i * elementSize, ItemAddress(order[static_cast<size_t>(i)]), size);
    std::memcpy(ItemAddress(start), *scratch.Get(), static_cast<size_t>(count) * size);
}
