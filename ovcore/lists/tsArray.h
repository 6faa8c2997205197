// tsContainer<T> and tsArrayBase<T>: the abstract interfaces of the
// template containers; tsArray<T>: their implementation over the sparse
// block array (tsIndirectDynSparseBlockArray.h), indexes from 0. A dense
// array (sparse false) holds an object at every index below its object
// count and fills new indexes with default-constructed objects; a sparse
// one leaves them empty. Errors: those of the sparse block array, and
//   "TS_CONTAINER_INVALID_INDEX"  VerifyIndex, FindIndex's start
//   "CORE_PTR_IS_NULL" ("str className" "tsArray<T>", "str methodName"
//       "FindIndex", "str pointerName" "foundIndex_rtn")
// ReplaceObjectAtIndex makes the copy before it destroys the object held,
// so a null pointer or an item that is the held object itself loses nothing;
// it never grows the chain of a full array.
#pragma once

#include <cstdint>
#include <new>

#include "ovcore/base/HostCall.h"
#include "ovcore/base/ScopeExit.h"
#include "ovcore/lists/tsIndirectDynSparseBlockArray.h"
#include "ovcore/lists/tsSortFuncTemplate.h"
#include "ovcore/runtime/XError.h"

template <class T>
class tsContainer {
public:
    virtual ~tsContainer() noexcept(false) = 0;
    virtual int32_t GetNumObjects() const = 0;
    virtual bool IsEmpty() const = 0;
    virtual int32_t SetNumIndexes(int32_t numIndexes) = 0;
    virtual void DeleteAllObjects() = 0;
    virtual void Compact() = 0;
    virtual int32_t GetNumIndexes() const = 0;
    virtual uint32_t GetStorageSize() const = 0;
};
template <class T>
tsContainer<T>::~tsContainer() noexcept(false) = default;

template <class T>
class tsArrayBase : public tsContainer<T> {
public:
    virtual bool IsValidIndex(int32_t index) const = 0;
    virtual bool IsObjectAtIndex(int32_t index) const = 0;
    virtual void EnsureObjectAtIndex(int32_t index) = 0;
    virtual const T& GetObjectAtIndex(int32_t index) const = 0;
    virtual T& GetObjectAtIndex(int32_t index) = 0;
    virtual void ReplaceObjectAtIndex(const T* itemPtr, int32_t index) = 0;
    virtual void ReplaceObjectAtIndex(const T& item, int32_t index) = 0;
    virtual void SwapObjectsAtIndexes(int32_t indexA, int32_t indexB) = 0;
    virtual void InsertObjectAtIndex(const T* itemPtr, int32_t index) = 0;
    virtual void InsertObjectAtIndex(const T& item, int32_t index) = 0;
    virtual int32_t AppendObject(const T* itemPtr) = 0;
    virtual int32_t AppendObject(const T& item) = 0;
    virtual void DeleteObjectAtIndex(int32_t index) = 0;
    /// Raises "TS_CONTAINER_INVALID_INDEX" when IsValidIndex refuses index.
    void VerifyIndex(int32_t index) const {
        if (!IsValidIndex(index)) +XError("TS_CONTAINER_INVALID_INDEX", 0);
    }
};

template <class T>
class tsArray : public tsArrayBase<T>, protected tsIndirectDynSparseBlockArray<T> {
    using Base = tsIndirectDynSparseBlockArray<T>;

public:
    /// Raises "CORE_INVALID_VALUE" and the placing errors; a failure while
    /// the initial objects are made destroys those made so far.
    tsArray(int32_t numInitialIndexes, int32_t blockSize, bool sparse)
        : Base(numInitialIndexes, blockSize, true), iSparse(sparse) {
        ConstructEmptyIndexes();
    }

    int32_t GetNumObjects() const override { return this->iTotalNumItems; }
    bool IsEmpty() const override { return this->iTotalNumItems == 0; }
    /// n < 1: nothing. Else the base's SetNumIndexes(n, false), then the
    /// empty indexes of a dense array filled. Answers the index count.
    int32_t SetNumIndexes(int32_t n) override {
        if (n < 1) return this->iNumIndexes;
        Base::SetNumIndexes(n, false);
        // A failure while the new positions are filled destroys the objects
        // made for them: the array holds what it held (in a longer index).
        const int32_t before = this->iTotalNumItems;
        ovcore::ScopeExit undo([&] {
            for (int32_t i = this->iNumIndexes - 1; i >= before; --i)
                ovcore::detail::RunSuppressed([&] { Base::DestructObjectAtIndex(i); });
        });
        ConstructEmptyIndexes();
        undo.Release();
        return this->iNumIndexes;
    }
    void DeleteAllObjects() override {
        Base::RefuseWhileInUse();
        Base::FreeResources();
    }
    void Compact() override {
        Base::CompactSlots();
        Base::CompactMasterIndexAndShrink();
    }
    int32_t GetNumIndexes() const override { return this->iNumIndexes; }
    uint32_t GetStorageSize() const override { return static_cast<uint32_t>(Base::GetTotalStorageSize()); }

    /// Never raises: a dense array refuses indexes at or past its objects.
    bool IsValidIndex(int32_t index) const override {
        if (!iSparse && index >= GetNumObjects()) return false;
        return Base::IsValidIndex(index, false);
    }
    bool IsObjectAtIndex(int32_t index) const override { return Base::IsObjectAtIndex(index); }
    void EnsureObjectAtIndex(int32_t index) override {
        Base::IsValidIndex(index, true);
        if (!this->iMasterArrayIndex[index].HasObject()) Base::ConstructObjectAtIndex(index);
    }
    const T& GetObjectAtIndex(int32_t index) const override { return Base::GetObjectAtIndex(index); }
    T& GetObjectAtIndex(int32_t index) override { return Base::GetObjectAtIndex(index); }
    /// Raises "CORE_PTR_IS_NULL" (nothing destroyed) and as the base.
    void ReplaceObjectAtIndex(const T* itemPtr, int32_t index) override {
        Base::IsValidIndex(index, true);
        Base::CheckPtr(itemPtr, "CopyConstructObjectAtIndex");
        ReplaceObjectAtIndex(*itemPtr, index);
    }
    /// A copy of item in place of the object at index. With a free slot the
    /// copy is made there first, so a copy that fails loses nothing and
    /// frees that slot again; a full chain is not grown for it: the item is
    /// copied aside, the held object goes and the copy takes its slot (a copy
    /// that fails then leaves the index empty). Raises as the base.
    void ReplaceObjectAtIndex(const T& item, int32_t index) override {
        Base::RefuseWhileInUse();
        Base::IsValidIndex(index, true);
        typename Base::Entry& held = this->iMasterArrayIndex[index];
        typename Base::Entry fresh;
        if (!held.HasObject()) {
            Base::CopyConstructObjectAtIndex(item, index);
        } else if (fresh.AllocSlot(this->iHeadOfBlockAllocNodeList, false, nullptr)) {
            // item may be the object held: the copy comes first. T's
            // constructor and destructor are host code: a change of this
            // array they ask for is refused.
            const typename Base::InUse inUse(*this);
            ovcore::ScopeExit giveBack([&] { fresh.ReleaseBlockSlot(); });
            ovcore::CallHost([&] { new (fresh.objMem) T(item); });
            giveBack.Release();
            // The copy takes the position however the held object's destructor ends.
            --this->iTotalNumItems;
            const ovcore::ScopeExit takeOver([&] {
                held = fresh;
                ++this->iTotalNumItems;
            });
            held.Release();
        } else {
            // A copy, not a reference: item may be the object destroyed next.
            const T aside = [&] {
                const typename Base::InUse inUse(*this);
                return ovcore::CallHost([&] { return T(item); });
            }();
            Base::DestructObjectAtIndex(index);
            Base::CopyConstructObjectAtIndex(aside, index);
        }
    }
    void SwapObjectsAtIndexes(int32_t a, int32_t b) override { Base::SwapObjectsAtIndexes(a, b); }
    void InsertObjectAtIndex(const T* itemPtr, int32_t index) override {
        Base::InsertObjectAtIndex(itemPtr, index);
    }
    void InsertObjectAtIndex(const T& item, int32_t index) override {
        Base::InsertObjectAtIndex(item, index);
    }
    int32_t AppendObject(const T* itemPtr) override { return Base::AppendObject(itemPtr); }
    int32_t AppendObject(const T& item) override { return Base::AppendObject(item); }
    /// Destroys the object (if any), then packs and shrinks the index; the
    /// smaller index is made first, so "MEM_OUT_OF_MEMORY" destroys nothing.
    void DeleteObjectAtIndex(int32_t index) override { Base::DestructObjectAndShrink(index); }

    /// The first index at or after startIndex whose object searchFunc
    /// answers 0 for; -1 and false when none.
    virtual bool FindIndex(const tsSearchFuncTemplate<T>& searchFunc, int32_t* foundIndex_rtn,
                           int32_t startIndex) const {
        if (!foundIndex_rtn)
            +XError("CORE_PTR_IS_NULL", "str className", "tsArray<T>", "str methodName", "FindIndex",
                    "str pointerName", "foundIndex_rtn", 0);
        if (!IsValidIndex(startIndex)) +XError("TS_CONTAINER_INVALID_INDEX", 0);
        *foundIndex_rtn = -1;
        const int32_t n = this->iNumIndexes;
        for (int32_t i = startIndex; i < n; ++i) {
            Base::IsValidIndex(i, true);  // the base's raising check
            if (!this->iMasterArrayIndex[i].HasObject()) continue;
            if (ovcore::CallHost(searchFunc, GetObjectAtIndex(i)) == 0) {
                *foundIndex_rtn = i;
                return true;
            }
        }
        return false;
    }
    virtual bool FindIndex(int32_t (*searchFunc)(const T&), int32_t* foundIndex_rtn,
                           int32_t startIndex) const {
        const tsSearchObj<T> obj(searchFunc);
        return FindIndex(obj, foundIndex_rtn, startIndex);
    }

    /// Fills every empty index of a dense array with a default object.
    void ConstructEmptyIndexes() {
        if (iSparse) return;
        for (int32_t i = 0; i < this->iNumIndexes; ++i) {
            Base::IsValidIndex(i, true);
            if (!this->iMasterArrayIndex[i].HasObject()) Base::ConstructObjectAtIndex(i);
        }
    }

    /// The storage's own operations, for the arrays built on this one.
    using Base::CheckIndexesForSharedMemory;
    using Base::GetTotalNumSlots;
    using Base::Print;
    const typename Base::Entry& EntryAt(int32_t index) const { return Base::EntryAt(index); }

protected:
    bool iSparse;
};
