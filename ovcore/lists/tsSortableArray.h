// tsSort<T>: the default compare object (owned) and the sorted flag;
// tsSortableArray<T>: a dense tsArray that sorts its master index with a
// compare object (heap sort; objects keep their addresses). Every operation
// that adds, removes, replaces or moves an object clears the flag first.
// Errors: "TS_NO_DEFAULT_SORT_DEFINED" (Sort() without a default),
// "TS_NO_SORT_FUNCTION", "MEM_OUT_OF_MEMORY", and those of tsArray
// ("TS_CONTAINER_IN_USE" for a change or sort asked for by the comparison
// of a sort under way, the flag then unchanged). A sort clears the flag
// while it runs: one that raises after moving objects leaves it false, one
// that raises before moving any as it was. What the comparison raises passes
// on as it came, a host's own exception type too.
// SetNumIndexes clears the flag when it adds objects; SetDefaultSortFunction
// clones the new default before it lets the old one go.
#pragma once

#include <cstdint>
#include <new>

#include "ovcore/base/ScopeExit.h"
#include "ovcore/lists/tsArray.h"
#include "ovcore/lists/tsSortFuncTemplate.h"
#include "ovcore/runtime/XError.h"

template <class T>
class tsSort {
public:
    using Func = int32_t (*)(const T&, const T&);

    /// The default is a clone of sortFunc (null when Clone finds no memory).
    explicit tsSort(const tsSortFuncTemplate<T>& sortFunc) : iDefaultSortFunc(sortFunc.Clone()) {}
    /// The default wraps sortFunc (null accepted). Raises "MEM_OUT_OF_MEMORY".
    explicit tsSort(Func sortFunc) { iDefaultSortFunc = NewSortObj(sortFunc); }
    tsSort(const tsSort&) = delete;
    tsSort& operator=(const tsSort&) = delete;
    virtual ~tsSort() noexcept(false) = 0;

    virtual void SortImplementation(const tsSortFuncTemplate<T>& sortFunc) = 0;
    virtual void SetDefaultSortFunction(const tsSortFuncTemplate<T>& sortFunc) {
        tsSortFuncTemplate<T>* fresh = sortFunc.Clone();  // before the old one goes: it may be sortFunc
        delete iDefaultSortFunc;
        iDefaultSortFunc = fresh;
    }
    /// After a failure there is no default.
    virtual void SetDefaultSortFunction(Func sortFunc) {
        delete iDefaultSortFunc;
        iDefaultSortFunc = nullptr;
        iDefaultSortFunc = NewSortObj(sortFunc);
    }
    virtual bool IsSorted() const { return iIsSorted; }

    /// Raises "TS_NO_DEFAULT_SORT_DEFINED" without a default.
    void Sort() {
        if (!iDefaultSortFunc) +XError("TS_NO_DEFAULT_SORT_DEFINED", 0);
        SortImplementation(*iDefaultSortFunc);
    }
    void Sort(const tsSortFuncTemplate<T>& sortFunc) { SortImplementation(sortFunc); }
    void Sort(Func sortFunc) {
        const tsSortObj<T> obj(sortFunc);
        SortImplementation(obj);
    }

protected:
    static tsSortFuncTemplate<T>* NewSortObj(Func f) {
        auto* obj = new (std::nothrow) tsSortObj<T>(f);
        if (!obj) +XError("MEM_OUT_OF_MEMORY", 0);
        return obj;
    }

    tsSortFuncTemplate<T>* iDefaultSortFunc = nullptr;
    bool iIsSorted = false;
};
template <class T>
tsSort<T>::~tsSort() noexcept(false) {
    delete iDefaultSortFunc;
    iDefaultSortFunc = nullptr;
}

template <class T>
class tsSortableArray : public tsArray<T>, public tsSort<T> {
    using Array = tsArray<T>;

public:
    tsSortableArray(int32_t numInitialIndexes, int32_t blockSize,
                    const tsSortFuncTemplate<T>& defaultSortFunc)
        : Array(numInitialIndexes, blockSize, false), tsSort<T>(defaultSortFunc) {}
    tsSortableArray(int32_t numInitialIndexes, int32_t blockSize, typename tsSort<T>::Func defaultSortFunc)
        : Array(numInitialIndexes, blockSize, false), tsSort<T>(defaultSortFunc) {}

    using tsSort<T>::Sort;
    using tsSort<T>::IsSorted;

    /// Raises "TS_CONTAINER_IN_USE" while a sort or search runs: the sort may
    /// be calling the default compare object this would free.
    void SetDefaultSortFunction(const tsSortFuncTemplate<T>& sortFunc) override {
        this->RefuseWhileInUse();
        tsSort<T>::SetDefaultSortFunction(sortFunc);
    }
    void SetDefaultSortFunction(typename tsSort<T>::Func sortFunc) override {
        this->RefuseWhileInUse();
        tsSort<T>::SetDefaultSortFunction(sortFunc);
    }

    /// Heap sort of the objects; the flag set once it completes. Cleared
    /// while it runs and after a comparison that raised once objects moved
    /// (they are part-sorted then); a sort that raised before moving any
    /// leaves the flag as it was.
    void SortImplementation(const tsSortFuncTemplate<T>& sortFunc) override {
        this->RefuseWhileInUse();
        const bool was = this->iIsSorted;
        this->iIsSorted = false;
        bool moved = false;
        ovcore::ScopeExit keep([&] {
            if (!moved) this->iIsSorted = was;
        });
        tsIndirectDynSparseBlockArray<T>::Sort(sortFunc, &moved);
        keep.Release();
        this->iIsSorted = true;
    }
    /// The flag cleared when objects are added.
    int32_t SetNumIndexes(int32_t n) override {
        const int32_t before = this->GetNumObjects();
        const int32_t result = Array::SetNumIndexes(n);
        if (this->GetNumObjects() != before) this->iIsSorted = false;
        return result;
    }
    void EnsureObjectAtIndex(int32_t index) override { Unsorted(), Array::EnsureObjectAtIndex(index); }
    T& GetObjectAtIndex(int32_t index) override { return Array::GetObjectAtIndex(index); }
    const T& GetObjectAtIndex(int32_t index) const override { return Array::GetObjectAtIndex(index); }
    void ReplaceObjectAtIndex(const T* item, int32_t index) override {
        Unsorted(), Array::ReplaceObjectAtIndex(item, index);
    }
    void ReplaceObjectAtIndex(const T& item, int32_t index) override {
        Unsorted(), Array::ReplaceObjectAtIndex(item, index);
    }
    void SwapObjectsAtIndexes(int32_t a, int32_t b) override {
        Unsorted(), Array::SwapObjectsAtIndexes(a, b);
    }
    void InsertObjectAtIndex(const T* item, int32_t index) override {
        Unsorted(), Array::InsertObjectAtIndex(item, index);
    }
    void InsertObjectAtIndex(const T& item, int32_t index) override {
        Unsorted(), Array::InsertObjectAtIndex(item, index);
    }
    int32_t AppendObject(const T* item) override { return Unsorted(), Array::AppendObject(item); }
    int32_t AppendObject(const T& item) override { return Unsorted(), Array::AppendObject(item); }
    void DeleteObjectAtIndex(int32_t index) override { Unsorted(), Array::DeleteObjectAtIndex(index); }

private:
    // A change refused while the objects are in use leaves the flag alone.
    void Unsorted() {
        this->RefuseWhileInUse();
        this->iIsSorted = false;
    }
};
