// The comparison objects, compare functions and search function that the
// container self-tests hand to the sortable and searchable arrays. A compare
// answers -1 when its first element sorts before the second, 1 after, 0 when
// equal; Clone answers a new copy (plain operator new), null when memory runs
// out. None of them writes anything.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "ovcore/lists/tsSortFuncTemplate.h"
#include "ovcore/selftest/ContainerTestTypes.h"
#include "ovcore/selftest/internal/ContainerTestGuard.h"

namespace ovcore::detail {

/// -1, 0 or 1 for a below, equal to or above b.
template <class V>
int32_t Order(const V& a, const V& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

/// The elements' addresses, lower first (compared unsigned). Raises nothing.
template <class T>
class sortAscendAddress : public tsSortFuncTemplate<T> {
public:
    int32_t operator()(const T& a, const T& b) const override {
        return Order(reinterpret_cast<uintptr_t>(&a), reinterpret_cast<uintptr_t>(&b));
    }
    tsSortFuncTemplate<T>* Clone() const override { return new (std::nothrow) sortAscendAddress; }
};

/// The elements' addresses, higher first. Raises nothing.
template <class T>
class sortDescendAddress : public tsSortFuncTemplate<T> {
public:
    int32_t operator()(const T& a, const T& b) const override {
        return -Order(reinterpret_cast<uintptr_t>(&a), reinterpret_cast<uintptr_t>(&b));
    }
    tsSortFuncTemplate<T>* Clone() const override { return new (std::nothrow) sortDescendAddress; }
};

/// containerTestStruct by firstVal (signed). Raises nothing.
template <class T>
class sortTestStruct : public tsSortFuncTemplate<T> {
public:
    int32_t operator()(const T& a, const T& b) const override { return Order(a.firstVal, b.firstVal); }
    tsSortFuncTemplate<T>* Clone() const override { return new (std::nothrow) sortTestStruct; }
};

/// SimpleContainedTestClass by its text, byte by byte as unsigned bytes.
/// Raises nothing.
template <class T>
class sortTestClass : public tsSortFuncTemplate<T> {
public:
    int32_t operator()(const T& a, const T& b) const override {
        return Order(std::strcmp(a.GetStringVal(), b.GetStringVal()), 0);
    }
    tsSortFuncTemplate<T>* Clone() const override { return new (std::nothrow) sortTestClass; }
};

/// Attribute-list wrappers by the life ids of their lists (signed). Raises
/// "AOBJSBW_POINTEE_NULL" for a wrapper without a list.
template <class T>
class sortAttrListTest : public tsSortFuncTemplate<T> {
public:
    int32_t operator()(const T& a, const T& b) const override {
        return Order(a->GetLifeID(), b->GetLifeID());
    }
    tsSortFuncTemplate<T>* Clone() const override { return new (std::nothrow) sortAttrListTest; }
};

/// Every pair equal. Raises nothing.
template <class T>
class fooBinarySearchFunc : public tsSortFuncTemplate<T> {
public:
    int32_t operator()(const T&, const T&) const override { return 0; }
    tsSortFuncTemplate<T>* Clone() const override { return new (std::nothrow) fooBinarySearchFunc; }
};

/// Ascending and descending values (signed). Raise nothing.
int32_t sortAscendLong(const int32_t& a, const int32_t& b);
int32_t sortDescendLong(const int32_t& a, const int32_t& b);
/// sortAscendLong of the secondVal fields. Raises nothing.
int32_t sortStruct(const containerTestStruct& a, const containerTestStruct& b);
/// sortAscendLong of the first values. Raises nothing.
int32_t sortClass(const SimpleContainedTestClass& a, const SimpleContainedTestClass& b);
/// The lists' class ids compared unsigned, higher first. Raises
/// "AOBJSBW_POINTEE_NULL" for a wrapper without a list.
int32_t sortAttrList(const AttrListWrapper& a, const AttrListWrapper& b);
/// The search for 13: 1 for an element below it, -1 above, 0 for 13. Raises nothing.
int32_t searchLongFor13(const int32_t& item);

}  // namespace ovcore::detail
