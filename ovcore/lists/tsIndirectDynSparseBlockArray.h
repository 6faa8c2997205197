// tsIndirectDynSparseBlockArray<T>: objects of type T in the fixed slots of
// a chain of blocks (tsBlockAllocation.h), reached through a master index of
// entries, one per position, each empty {null, null, -1, -1} or naming the
// object's memory, block, slot and absolute slot number. Sorting, swapping,
// inserting and packing move entries, never objects: an object keeps its
// address until it is destroyed or CompactSlots moves it. T's default and
// copy constructors and destructor are called in place on slot memory.
//
// Errors (besides those of the blocks; className "tsIndirectDynSparseBlockArray<T>"):
//   "TS_IDSBA_INDEX_OUT_OF_RANGE"  a position outside the index, or no storage
//   "TS_IDSBA_INDEX_HAS_OBJECT", "TS_IDSBA_NO_OBJECT_AT_INDEX"
//   "TS_IDSBA_NO_EMPTY_SLOT_AVAIL", "TS_IDSBA_FAILED_TO_CONSTRUCT_OBJ"
//   "CORE_INVALID_VALUE", "CORE_PTR_IS_NULL", "CORE_INTEGER_TOO_SMALL",
//   "CORE_CONSISTENCY_CHECK_FAILURE", "MEM_OUT_OF_MEMORY",
//   "IDSBA_TWO_DIFFERENT_INDEXES_POINT_TO_SAME_MEMORY"
//   "TS_CONTAINER_IN_USE"  a change (or another sort) asked for by the
//       comparison of a sort under way, the predicate of a binary search, or
//       T's constructor or destructor run by the array; nothing changed
// A T constructor that raises leaves the position empty and its slot free;
// an insertion that fails after the index grew takes the new position back.
// What T's constructors and a sort's comparison raise passes on as it came
// (a host's own exception type included), once the array is whole again.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "ovcore/base/HostCall.h"
#include "ovcore/base/ScopeExit.h"
#include "ovcore/lists/tsBlockAllocation.h"
#include "ovcore/lists/tsSortFuncTemplate.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"

template <class T>
struct MasterIndexInfo {
    T* objMem = nullptr;
    tsBlockAllocation* whichBlock = nullptr;
    int32_t slotIndex = -1;
    int32_t absSlotIndex = -1;

    bool HasObject() const { return objMem != nullptr; }
    /// Empty, nothing freed.
    void Clear() { *this = MasterIndexInfo(); }
    /// Destroys the object in place and frees its slot; then empty.
    void Release() {
        if (objMem && whichBlock) {
            T* obj = objMem;
            tsBlockAllocation* block = whichBlock;
            const int32_t slot = slotIndex;
            Clear();
            // T's destructor is host code.
            OvCleanupGuard([&] { ovcore::CallHost([obj] { obj->~T(); }); },
                           [&] { block->SetSlotEmpty(slot); }, nullptr);
            return;
        }
        Clear();
    }
    /// Frees the slot without destroying anything; then empty.
    void ReleaseBlockSlot() {
        if (whichBlock) whichBlock->SetSlotEmpty(slotIndex);
        Clear();
    }
    /// A free slot from the first block that has one; with autoGrow a new
    /// block is appended when none has. Answers whether a slot was found.
    bool AllocSlot(tsBlockAllocNode* head, bool autoGrow, bool* grew) {
        Release();
        if (grew) *grew = false;
        if (!head) return false;
        while (head->GetPrevNode()) head = head->GetPrevNode();
        int32_t base = 0;
        for (tsBlockAllocNode* n = head;; n = n->GetNextNode()) {
            int32_t slot = -1;
            if (void* mem = n->GetBlockAlloc()->GetPointerAndIndexToEmptySlotAndMarkUsed(&slot)) {
                *this = {static_cast<T*>(mem), n->GetBlockAlloc(), slot, base + slot};
                return true;
            }
            base += n->GetBlockAlloc()->GetNumSlots();
            if (n->GetNextNode()) continue;
            if (!autoGrow) return false;
            head->AppendNewNode();
            if (grew) *grew = true;
        }
    }
};

template <class T>
class tsIndirectDynSparseBlockArray {
public:
    using Entry = MasterIndexInfo<T>;

    /// Raises "CORE_INVALID_VALUE" for numInitialIndexes < 0, then for
    /// blockSize < 1; then AllocResources(numInitialIndexes).
    tsIndirectDynSparseBlockArray(int32_t numInitialIndexes, int32_t blockSize, bool autoGrowSlots)
        : iNumSlotsPerBlock(blockSize), iAutoGrowSlots(autoGrowSlots) {
        if (numInitialIndexes < 0)
            RaiseInvalid("tsIndirectDynSparseBlockArray", "numInitialIndexes", numInitialIndexes);
        if (blockSize < 1) RaiseInvalid("tsIndirectDynSparseBlockArray", "blockSize", blockSize);
        AllocResources(numInitialIndexes);
    }
    tsIndirectDynSparseBlockArray(const tsIndirectDynSparseBlockArray&) = delete;
    tsIndirectDynSparseBlockArray& operator=(const tsIndirectDynSparseBlockArray&) = delete;
    /// Destroys every object (T's destructor once each) and the storage.
    /// Raises as FreeResources.
    // NOLINTNEXTLINE(bugprone-exception-escape)
    ~tsIndirectDynSparseBlockArray() noexcept(false) { FreeResources(); }

    /// Every object destroyed, index and chain released; usable again. Every
    /// object is destroyed however others' destructors end; then the first
    /// error a destructor or the chain raised passes on, or goes to the raise
    /// log while another error unwinds.
    void FreeResources() {
        Entry* index = iMasterArrayIndex;
        tsBlockAllocNode* head = iHeadOfBlockAllocNodeList;
        const int32_t n = iNumIndexes;
        iMasterArrayIndex = nullptr;
        iHeadOfBlockAllocNodeList = nullptr;
        iNumIndexes = iTotalNumSlots = iTotalNumItems = 0;
        ovcore::detail::FirstError failure;
        {
            const InUse inUse(*this);  // a destructor's change of this array is refused
            for (int32_t i = 0; index && i < n; ++i) failure.Run([&] { index[i].Release(); });
        }
        delete[] index;
        failure.Run([&] { delete head; });
        failure.Finish();
    }
    void FreeAllResources() { FreeResources(); }

    /// Fresh storage: the fewest whole blocks giving numIndexes slots, and
    /// numIndexes empty positions (0: no storage). Raises
    /// "CORE_INVALID_VALUE" ("iTotalNumSlots"), "CORE_CONSISTENCY_CHECK_FAILURE"
    /// (idNum 1) when storage exists, "MEM_OUT_OF_MEMORY" (no storage then).
    void AllocResources(int32_t numIndexes) {
        if (numIndexes < 0) RaiseInvalid("AllocResources", "iTotalNumSlots", iTotalNumSlots);
        if (iHeadOfBlockAllocNodeList || iMasterArrayIndex) RaiseConsistency("AllocResources");
        iNumIndexes = iTotalNumSlots = iTotalNumItems = 0;
        if (numIndexes == 0) return;
        tsBlockAllocNode* head = nullptr;
        OvCatchGuard(
            [&] {
                head = new (std::nothrow) tsBlockAllocNode(sizeof(T), iNumSlotsPerBlock);
                if (!head) +XError("MEM_OUT_OF_MEMORY", 0);
                int32_t s = iNumSlotsPerBlock;
                for (; s < numIndexes; s += iNumSlotsPerBlock) head->AppendNewNode();
                iMasterArrayIndex = NewEntries(numIndexes);
                iHeadOfBlockAllocNodeList = head;
                iTotalNumSlots = s;
                iNumIndexes = numIndexes;
            },
            [&] { delete head; });
    }

    bool IsUnallocated() const {
        return !iHeadOfBlockAllocNodeList || !iMasterArrayIndex || iNumIndexes == 0;
    }
    /// 0 <= index < positions, with storage; else raises
    /// "TS_IDSBA_INDEX_OUT_OF_RANGE" when raise is set, and answers false.
    bool IsValidIndex(int32_t index, bool raise) const {
        if (!IsUnallocated() && index >= 0 && index < iNumIndexes) return true;
        if (raise) +XError("TS_IDSBA_INDEX_OUT_OF_RANGE", 0);
        return false;
    }
    bool IsObjectAtIndex(int32_t index) const {
        IsValidIndex(index, true);
        return iMasterArrayIndex[index].HasObject();
    }
    /// Raises "TS_IDSBA_INDEX_OUT_OF_RANGE", "TS_IDSBA_NO_OBJECT_AT_INDEX".
    T& GetObjectAtIndex(int32_t index) {
        if (!IsObjectAtIndex(index)) +XError("TS_IDSBA_NO_OBJECT_AT_INDEX", 0);
        return *iMasterArrayIndex[index].objMem;
    }
    const T& GetObjectAtIndex(int32_t index) const {
        return const_cast<tsIndirectDynSparseBlockArray*>(this)->GetObjectAtIndex(index);
    }
    int32_t GetNumIndexes() const { return iNumIndexes; }
    int32_t GetTotalNumSlots() const { return iTotalNumSlots; }
    int32_t GetTotalNumItems() const { return iTotalNumItems; }
    int32_t GetTotalStorageSize() const {
        return iHeadOfBlockAllocNodeList
                   ? static_cast<int32_t>(iHeadOfBlockAllocNodeList->CountTotalStorageSize())
                   : 0;
    }
    void SetAutoGrowSlots(bool on) { iAutoGrowSlots = on; }
    /// The entry at a position (for tests and dumps). Raises as IsValidIndex.
    const Entry& EntryAt(int32_t index) const {
        IsValidIndex(index, true);
        return iMasterArrayIndex[index];
    }

    /// Raw slot memory for the position's entry. Raises
    /// "TS_IDSBA_INDEX_OUT_OF_RANGE", "TS_IDSBA_NO_EMPTY_SLOT_AVAIL".
    void* AllocSlotAtIndex(int32_t index) {
        IsValidIndex(index, true);
        bool grew = false;
        if (!iMasterArrayIndex[index].AllocSlot(iHeadOfBlockAllocNodeList, iAutoGrowSlots, &grew))
            +XError("TS_IDSBA_NO_EMPTY_SLOT_AVAIL", 0);
        if (grew) iTotalNumSlots = iHeadOfBlockAllocNodeList->CountTotalNumSlots();
        return iMasterArrayIndex[index].objMem;
    }

    void ConstructObjectAtIndex(int32_t index) {
        PlaceAt(index, [](void* mem) { new (mem) T(); });
    }
    void CopyConstructObjectAtIndex(const T& item, int32_t index) {
        PlaceAt(index, [&](void* mem) { new (mem) T(item); });
    }
    void CopyConstructObjectAtIndex(const T* itemPtr, int32_t index) {
        IsValidIndex(index, true);
        CheckPtr(itemPtr, "CopyConstructObjectAtIndex");
        CopyConstructObjectAtIndex(*itemPtr, index);
    }
    /// Destroys the object at a valid position, if any; the position stays.
    void DestructObjectAtIndex(int32_t index) {
        RefuseWhileInUse();
        IsValidIndex(index, true);
        if (!iMasterArrayIndex[index].HasObject()) return;
        iTotalNumItems = std::max(0, iTotalNumItems - 1);
        const InUse inUse(*this);  // T's destructor may not change the index it is destroyed from
        iMasterArrayIndex[index].Release();
    }
    /// A new position before index holding a copy of item. Raises
    /// "TS_IDSBA_INDEX_OUT_OF_RANGE" (index must exist), "MEM_OUT_OF_MEMORY"
    /// and the placing errors; on failure the index is as it was.
    void InsertObjectAtIndex(const T& item, int32_t index) {
        RefuseWhileInUse();
        IsValidIndex(index, true);
        Entry* grown = NewEntries(iNumIndexes + 1);
        Entry* old = iMasterArrayIndex;
        std::copy(old, old + index, grown);
        std::copy(old + index, old + iNumIndexes, grown + index + 1);
        iMasterArrayIndex = grown;
        ++iNumIndexes;
        ovcore::ScopeExit closeGap([&] {  // the old index comes back
            iMasterArrayIndex = old;
            --iNumIndexes;
            delete[] grown;
        });
        CopyConstructObjectAtIndex(item, index);
        closeGap.Release();
        delete[] old;
    }
    void InsertObjectAtIndex(const T* itemPtr, int32_t index) {
        IsValidIndex(index, true);
        CheckPtr(itemPtr, "InsertObjectAtIndex");
        InsertObjectAtIndex(*itemPtr, index);
    }
    /// Packs the index, grows it by one when full, and copies item into the
    /// first free position; answers it.
    int32_t AppendObject(const T& item) {
        RefuseWhileInUse();
        const int32_t p = iTotalNumItems;
        if (!IsUnallocated()) CompactMasterIndex();
        if (p >= iNumIndexes) {
            if (IsUnallocated() && !iMasterArrayIndex)
                AllocResources(p + 1);
            else
                CopyMasterIndexInfoIntoNewResizedMasterIndex(p + 1);
            if (iNumIndexes != iTotalNumItems + 1) RaiseConsistency("AppendObject");
        }
        CopyConstructObjectAtIndex(item, p);
        return p;
    }
    int32_t AppendObject(const T* itemPtr) {
        CheckPtr(itemPtr, "AppendObject");
        return AppendObject(*itemPtr);
    }
    /// Exchanges two entries whole; the objects stay. Raises as IsValidIndex.
    void SwapObjectsAtIndexes(int32_t a, int32_t b) {
        RefuseWhileInUse();
        IsValidIndex(a, true);
        IsValidIndex(b, true);
        SwapMasterIndexInfo(iMasterArrayIndex[a], iMasterArrayIndex[b]);
    }
    static void SwapMasterIndexInfo(Entry& a, Entry& b) { std::swap(a, b); }

    /// Occupied entries to the front, order kept; false when nothing to do.
    bool CompactMasterIndex() {
        RefuseWhileInUse();
        if (IsUnallocated() || iTotalNumItems == iNumIndexes) return false;
        int32_t w = 0;
        for (int32_t i = 0; i < iNumIndexes; ++i) {
            if (!iMasterArrayIndex[i].HasObject()) continue;
            if (i > w) {
                iMasterArrayIndex[w] = iMasterArrayIndex[i];
                iMasterArrayIndex[i].Clear();
            }
            ++w;
        }
        return true;
    }
    void CompactMasterIndexAndShrink() {
        if (CompactMasterIndex())
            CopyMasterIndexInfoIntoNewResizedMasterIndex(std::max(iTotalNumItems, iNumSlotsPerBlock));
    }
    /// Destroys the object at a valid position (if any), then packs and
    /// shrinks the index as CompactMasterIndexAndShrink. The smaller index is
    /// made first: running out of memory raises "MEM_OUT_OF_MEMORY" with the
    /// object still there. Raises "TS_CONTAINER_IN_USE", as IsValidIndex and
    /// what T's destructor raises (the object gone, the index not packed).
    void DestructObjectAndShrink(int32_t index) {
        RefuseWhileInUse();
        IsValidIndex(index, true);
        const int32_t after = iTotalNumItems - (iMasterArrayIndex[index].HasObject() ? 1 : 0);
        const int32_t size = std::max(after, iNumSlotsPerBlock);
        std::unique_ptr<Entry[]> fresh(after != iNumIndexes ? NewEntries(size) : nullptr);
        DestructObjectAtIndex(index);
        if (!CompactMasterIndex() || !fresh) return;
        std::copy(iMasterArrayIndex, iMasterArrayIndex + iTotalNumItems, fresh.get());
        delete[] iMasterArrayIndex;
        iMasterArrayIndex = fresh.release();
        iNumIndexes = size;
    }
    /// A new index of newNumIndexes entries, the objects first. Raises
    /// "CORE_INTEGER_TOO_SMALL", "CORE_PTR_IS_NULL", "CORE_INVALID_VALUE",
    /// "MEM_OUT_OF_MEMORY" (the old index stays).
    void CopyMasterIndexInfoIntoNewResizedMasterIndex(int32_t newNumIndexes) {
        const char* method = "CopyMasterIndexInfoIntoNewResizedMasterIndex";
        RefuseWhileInUse();
        if (newNumIndexes < iTotalNumItems)
            +XError("CORE_INTEGER_TOO_SMALL", "str className", kClassName, "str methodName", method,
                    "str intName", "newNumIndexes", "long intVal", newNumIndexes, "long minIntVal",
                    iTotalNumItems, 0);
        if (!iMasterArrayIndex) CheckPtr(nullptr, method, "iMasterArrayIndex");
        if (newNumIndexes < 1) RaiseInvalid(method, "newNumIndexes", newNumIndexes);
        if (iTotalNumItems != iNumIndexes && iHeadOfBlockAllocNodeList) CompactMasterIndex();
        Entry* fresh = NewEntries(newNumIndexes);
        std::copy(iMasterArrayIndex, iMasterArrayIndex + iTotalNumItems, fresh);
        delete[] iMasterArrayIndex;
        iMasterArrayIndex = fresh;
        iNumIndexes = newNumIndexes;
    }
    /// Grows or shrinks the index (never below max(items, slots per block));
    /// growSlots appends blocks to one slot per position. Answers the count.
    int32_t SetNumIndexes(int32_t n, bool growSlots) {
        if (n == iNumIndexes) return n;
        RefuseWhileInUse();
        if (IsUnallocated() && !iMasterArrayIndex) {
            AllocResources(n);
            return iNumIndexes;
        }
        if (n < iNumIndexes) {
            CompactMasterIndexAndShrink();
            if (n <= iNumIndexes || n < iNumSlotsPerBlock) return iNumIndexes;
        }
        CopyMasterIndexInfoIntoNewResizedMasterIndex(n);
        if (growSlots) {
            while (iHeadOfBlockAllocNodeList->CountTotalNumSlots() < n)
                iHeadOfBlockAllocNodeList->AppendNewNode();
            iTotalNumSlots = iHeadOfBlockAllocNodeList->CountTotalNumSlots();
        }
        return iNumIndexes;
    }
    /// Moves objects into lower free slots (copy, then destroy the old) and
    /// drops empty blocks at the end; positions keep their order.
    void CompactSlots();
    /// Heap sort of the occupied entries, ascending by cmp. The objects are
    /// in use while cmp runs: a change it asks for raises "TS_CONTAINER_IN_USE".
    /// *moved (when given) becomes true at the first entry moved, so that a
    /// caller can tell a sort that raised before it moved anything.
    void Sort(const tsSortFuncTemplate<T>& cmp, bool* moved = nullptr);
    /// Raises "TS_CONTAINER_IN_USE" while a sort or binary search calls its
    /// host code (cmp, a predicate); the container's changes call it first.
    void RefuseWhileInUse() const {
        if (iInUse != 0) +XError("TS_CONTAINER_IN_USE", 0);
    }
    /// Raises "IDSBA_TWO_DIFFERENT_INDEXES_POINT_TO_SAME_MEMORY"; else true.
    bool CheckIndexesForSharedMemory() const {
        for (int32_t i = 0; i < iNumIndexes; ++i)
            for (int32_t j = 0; iMasterArrayIndex[i].objMem && j < iNumIndexes; ++j)
                if (j != i && iMasterArrayIndex[j].objMem == iMasterArrayIndex[i].objMem)
                    +XError("IDSBA_TWO_DIFFERENT_INDEXES_POINT_TO_SAME_MEMORY", 0);
        return true;
    }
    void Print() const;

protected:
    static constexpr const char* kClassName = "tsIndirectDynSparseBlockArray<T>";

    static Entry* NewEntries(int32_t n) {
        Entry* e = new (std::nothrow) Entry[static_cast<size_t>(n)];
        if (!e) +XError("MEM_OUT_OF_MEMORY", 0);
        return e;
    }
    static void RaiseInvalid(const char* method, const char* name, int32_t val) {
        +XError("CORE_INVALID_VALUE", "str className", kClassName, "str methodName", method, "str valName",
                name, "long val", val, 0);
    }
    static void RaiseConsistency(const char* method) {
        +XError("CORE_CONSISTENCY_CHECK_FAILURE", "str className", kClassName, "str methodName", method,
                "long idNum", 1, 0);
    }
    static void CheckPtr(const void* p, const char* method, const char* name = "itemPtr") {
        if (!p)
            +XError("CORE_PTR_IS_NULL", "str className", kClassName, "str methodName", method,
                    "str pointerName", name, 0);
    }

    // The placing steps of ConstructObjectAtIndex and its copy form. A T
    // constructor that raises gives the slot back and leaves the position empty.
    template <class Make>
    void PlaceAt(int32_t index, Make&& make) {
        RefuseWhileInUse();
        IsValidIndex(index, true);
        Entry& e = iMasterArrayIndex[index];
        if (e.HasObject()) +XError("TS_IDSBA_INDEX_HAS_OBJECT", 0);
        void* mem = AllocSlotAtIndex(index);
        if (!mem) +XError("TS_IDSBA_FAILED_TO_CONSTRUCT_OBJ", 0);
        {
            // T's constructor is host code: a change of this array it asked
            // for would move the entry being filled.
            const InUse inUse(*this);
            ovcore::ScopeExit giveBack([&] { iMasterArrayIndex[index].ReleaseBlockSlot(); });
            ovcore::CallHost(make, mem);
            giveBack.Release();
        }
        ++iTotalNumItems;
    }

    tsBlockAllocNode* iHeadOfBlockAllocNodeList = nullptr;
    int32_t iNumSlotsPerBlock = 0;
    Entry* iMasterArrayIndex = nullptr;
    int32_t iNumIndexes = 0;
    int32_t iTotalNumSlots = 0;
    int32_t iTotalNumItems = 0;
    bool iAutoGrowSlots = false;
    // Sorts and searches calling host code over the entries (see
    // RefuseWhileInUse); mutable, as a search is a const query.
    mutable int32_t iInUse = 0;

    // Counts one use for its lifetime.
    class InUse {
    public:
        explicit InUse(const tsIndirectDynSparseBlockArray& a) : iArray(a) { ++iArray.iInUse; }
        ~InUse() { --iArray.iInUse; }
        InUse(const InUse&) = delete;
        InUse& operator=(const InUse&) = delete;

    private:
        const tsIndirectDynSparseBlockArray& iArray;
    };
};

template <class T>
void tsIndirectDynSparseBlockArray<T>::CompactSlots() {
    RefuseWhileInUse();
    if (IsUnallocated()) return;
    int32_t i = iNumIndexes - 1;
    for (;;) {
        Entry spare;
        if (!spare.AllocSlot(iHeadOfBlockAllocNodeList, false, nullptr)) break;
        bool moved = false;
        for (; i >= 0; --i) {
            IsValidIndex(i, true);
            Entry& e = iMasterArrayIndex[i];
            if (!e.HasObject() || e.absSlotIndex <= spare.absSlotIndex) continue;
            {
                const InUse inUse(*this);  // T's constructor and destructor are host code
                ovcore::ScopeExit giveBack([&] { spare.ReleaseBlockSlot(); });
                ovcore::CallHost([&] { new (spare.objMem) T(*e.objMem); });
                giveBack.Release();
                e.Release();
            }
            e = spare;
            moved = true;
            break;
        }
        if (!moved) {
            spare.ReleaseBlockSlot();
            break;
        }
    }
    iHeadOfBlockAllocNodeList->DeleteEmptyTrailingNodes();
    iTotalNumSlots = iHeadOfBlockAllocNodeList->CountTotalNumSlots();
}

template <class T>
void tsIndirectDynSparseBlockArray<T>::Sort(const tsSortFuncTemplate<T>& cmp, bool* moved) {
    CompactMasterIndex();
    const int32_t n = iTotalNumItems;
    if (n < 2) return;
    // cmp is host code: a change it made would move or free the entries the
    // heap walks (its bounds are fixed here).
    const InUse inUse(*this);
    // The classic 1-based heap sort: o(k) is the object at position k - 1.
    auto o = [&](int32_t k) -> const T& { return *iMasterArrayIndex[k - 1].objMem; };
    auto swap = [&](int32_t a, int32_t b) {
        if (moved) *moved = true;
        SwapMasterIndexInfo(iMasterArrayIndex[a - 1], iMasterArrayIndex[b - 1]);
    };
    int32_t k = n / 2 + 1;
    int32_t m = n;
    for (;;) {
        if (k > 1) {
            --k;
        } else {
            swap(1, m);
            if (--m == 1) return;
        }
        for (int32_t i = k; 2 * i <= m;) {
            int32_t j = 2 * i;
            if (j < m && ovcore::CallHost(cmp, o(j), o(j + 1)) < 0) ++j;
            if (ovcore::CallHost(cmp, o(i), o(j)) >= 0) break;
            swap(i, j);
            i = j;
        }
    }
}

template <class T>
void tsIndirectDynSparseBlockArray<T>::Print() const {
    auto ul = [](const void* p) { return reinterpret_cast<unsigned long>(p); };
    dprintf("\n\t --- tsIndirectDynSparseBlockArray ---");
    dprintf("\n\t\t this                      = %lx", ul(this));
    dprintf("\n\t\t iHeadOfBlockAllocNodeList = %lx", ul(iHeadOfBlockAllocNodeList));
    dprintf("\n\t\t iNumSlotsPerBlock         = %ld", static_cast<long>(iNumSlotsPerBlock));
    dprintf("\n\t\t iMasterArrayIndex         = %lx", ul(iMasterArrayIndex));
    dprintf("\n\t\t iNumIndexes               = %ld", static_cast<long>(iNumIndexes));
    dprintf("\n\t\t iTotalNumSlots            = %ld", static_cast<long>(iTotalNumSlots));
    dprintf("\n\t\t iTotalNumItems            = %ld", static_cast<long>(iTotalNumItems));
    dprintf("\n\t\t iAutoGrowSlots            = %ld", static_cast<long>(iAutoGrowSlots ? 1 : 0));
    dprintf("\n\n\t --- Block Alloc Nodes ---\n");
    for (const tsBlockAllocNode* n = iHeadOfBlockAllocNodeList; n; n = n->GetNextNode()) {
        n->Print();
        n->GetBlockAlloc()->Print();
    }
    dprintf("\n\n\t -- END Block Alloc Nodes ---");
    dprintf("\n\n\t --- Master Index Info ---\n");
    for (int32_t k = 0; iMasterArrayIndex && k < iNumIndexes; ++k) {
        const Entry& e = iMasterArrayIndex[k];
        dprintf("\n\t\tMaster Index #%ld", static_cast<long>(k));
        dprintf("\n\t\t\t Memory Location of slot info = %lx", ul(&e));
        dprintf("\n\t\t\t objMem                       = %lx", ul(e.objMem));
        dprintf("\n\t\t\t whichBlock                   = %lx", ul(e.whichBlock));
        dprintf("\n\t\t\t slotIndex                    = %ld", static_cast<long>(e.slotIndex));
        dprintf("\n\t\t\t absSlotIndex                 = %ld", static_cast<long>(e.absSlotIndex));
    }
    dprintf("\n\n\t --- END Master Index Info --- ");
    dprintf("\n\n\t --- END tsIndirectDynSparseBlockArray ---");
}
