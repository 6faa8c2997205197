// tsSearch<T, I>: linear and binary search through a predicate;
// tsSearchSortableArray<T>: a sortable array searched that way. The binary
// search answers false without looking while the array is not sorted.
// Predicates: tsSearchEqualFuncTemplate (0 for *key == item, else the
// mismatch value) and tsSearchEqualViaGreaterAndLessFuncTemplate (mismatch
// when key < item, its negation when key > item, else 0). Errors:
// "CORE_PTR_IS_NULL" for a null iter_rtn, and those of tsArray.
#pragma once

#include <cstdint>

#include "ovcore/base/HostCall.h"
#include "ovcore/lists/tsSortableArray.h"
#include "ovcore/runtime/XError.h"

template <class T>
class tsSearchEqualFuncTemplate : public tsSearchFuncTemplate<T> {
public:
    tsSearchEqualFuncTemplate(const T* key, int32_t mismatchValue)
        : iKey(key), iMismatchValue(mismatchValue) {}
    int32_t operator()(const T& item) const override { return *iKey == item ? 0 : iMismatchValue; }

private:
    const T* iKey;
    int32_t iMismatchValue;
};

template <class T>
class tsSearchEqualViaGreaterAndLessFuncTemplate : public tsSearchFuncTemplate<T> {
public:
    tsSearchEqualViaGreaterAndLessFuncTemplate(const T* key, int32_t mismatchValue)
        : iKey(key), iMismatchValue(mismatchValue) {}
    int32_t operator()(const T& item) const override {
        if (*iKey < item) return iMismatchValue;
        if (*iKey > item) return -iMismatchValue;
        return 0;
    }

private:
    const T* iKey;
    int32_t iMismatchValue;
};

template <class T, class I>
class tsSearch {
public:
    virtual bool BinarySearchImplementation(const tsSearchFuncTemplate<T>& searchFunc, I* iter_rtn) = 0;
    virtual bool SearchImplementation(const tsSearchFuncTemplate<T>& searchFunc, I startIndex,
                                      I* iter_rtn) = 0;
    virtual ~tsSearch() noexcept(false) = 0;

    bool Search(const tsSearchFuncTemplate<T>& searchFunc, I startIndex, I* iter_rtn) {
        CheckRtn(iter_rtn, "Search");
        return SearchImplementation(searchFunc, startIndex, iter_rtn);
    }
    bool BinarySearch(const tsSearchFuncTemplate<T>& searchFunc, I* iter_rtn) {
        CheckRtn(iter_rtn, "BinarySearch");
        return BinarySearchImplementation(searchFunc, iter_rtn);
    }

protected:
    static void CheckRtn(const I* p, const char* method, const char* cls = "tsSearch<T>") {
        if (!p)
            +XError("CORE_PTR_IS_NULL", "str className", cls, "str methodName", method, "str pointerName",
                    "iter_rtn", 0);
    }
};
template <class T, class I>
tsSearch<T, I>::~tsSearch() noexcept(false) = default;

template <class T>
class tsSearchSortableArray : public tsSortableArray<T>, public tsSearch<T, int32_t> {
public:
    using tsSortableArray<T>::tsSortableArray;

    bool SearchImplementation(const tsSearchFuncTemplate<T>& searchFunc, int32_t startIndex,
                              int32_t* iter_rtn) override {
        return this->FindIndex(searchFunc, iter_rtn, startIndex);
    }
    /// Halving over indexes 0 .. objects - 1 (high exclusive); false
    /// without a probe when empty or unsorted. A change the predicate asks
    /// for raises "TS_CONTAINER_IN_USE" (nothing changed).
    bool BinarySearchImplementation(const tsSearchFuncTemplate<T>& searchFunc, int32_t* iter_rtn) override {
        this->CheckRtn(iter_rtn, "BinarySearchImplementation", "tsSearchSortableArray<T>");
        *iter_rtn = -1;
        if (this->GetNumObjects() < 1 || !this->IsSorted()) return false;
        int32_t low = 0;
        int32_t high = this->GetNumObjects();
        int32_t mid = high / 2;
        // The predicate is host code: the bounds above must stay true.
        const typename tsSortableArray<T>::InUse inUse(*this);
        do {
            const int32_t r = ovcore::CallHost(searchFunc, this->GetObjectAtIndex(mid));
            if (r == 0) {
                *iter_rtn = mid;
                return true;
            }
            if (r < 0)
                high = mid;
            else
                low = mid + 1;
            mid = (low + high) / 2;
        } while (low < high);
        return false;
    }
};
