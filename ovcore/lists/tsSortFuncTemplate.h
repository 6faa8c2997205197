// The function objects of the template containers: tsUnaryFunc and
// tsBinaryFunc, the search predicate tsSearchFuncTemplate (0 for a match,
// negative when the one looked for lies before the item, positive after),
// the compare object tsSortFuncTemplate (negative, 0, positive; Clone makes
// a copy owned by the caller, null without memory) and the wrappers of plain
// function pointers tsSearchObj and tsSortObj. Errors:
//   "TS_NO_SEARCH_FUNCTION", "TS_NO_SORT_FUNCTION"  a wrapper of a null function
// The compare objects have virtual destructors: their owners delete them
// through the base.
#pragma once

#include <cstdint>
#include <new>

#include "ovcore/runtime/XError.h"

template <class T, class R>
class tsUnaryFunc {
public:
    virtual ~tsUnaryFunc() = default;
    virtual R operator()(const T& item) const = 0;
};

template <class A, class B, class R>
class tsBinaryFunc {
public:
    virtual ~tsBinaryFunc() = default;
    virtual R operator()(const A& first, const B& second) const = 0;
};

template <class T>
class tsSearchFuncTemplate : public tsUnaryFunc<T, int32_t> {};

template <class T>
class tsSearchObj : public tsSearchFuncTemplate<T> {
public:
    explicit tsSearchObj(int32_t (*func)(const T&)) : iFunc(func) {}
    /// iFunc(item). Raises "TS_NO_SEARCH_FUNCTION" for a null function.
    int32_t operator()(const T& item) const override {
        if (!iFunc) +XError("TS_NO_SEARCH_FUNCTION", 0);
        return iFunc(item);
    }

private:
    int32_t (*iFunc)(const T&);
};

template <class T>
class tsSortFuncTemplate : public tsBinaryFunc<T, T, int32_t> {
public:
    /// A new copy, the caller's; null when memory runs out.
    virtual tsSortFuncTemplate* Clone() const = 0;
};

template <class T>
class tsSortAscendingFuncTemplate : public tsSortFuncTemplate<T> {
public:
    int32_t operator()(const T& a, const T& b) const override { return a < b ? -1 : (a > b ? 1 : 0); }
    tsSortFuncTemplate<T>* Clone() const override { return new (std::nothrow) tsSortAscendingFuncTemplate; }
};

template <class T>
class tsSortDescendingFuncTemplate : public tsSortFuncTemplate<T> {
public:
    int32_t operator()(const T& a, const T& b) const override { return a > b ? -1 : (a < b ? 1 : 0); }
    tsSortFuncTemplate<T>* Clone() const override { return new (std::nothrow) tsSortDescendingFuncTemplate; }
};

template <class T>
class tsSortObj : public tsSortFuncTemplate<T> {
public:
    explicit tsSortObj(int32_t (*func)(const T&, const T&)) : iFunc(func) {}
    /// iFunc(a, b). Raises "TS_NO_SORT_FUNCTION" for a null function.
    int32_t operator()(const T& a, const T& b) const override {
        if (!iFunc) +XError("TS_NO_SORT_FUNCTION", 0);
        return iFunc(a, b);
    }
    tsSortFuncTemplate<T>* Clone() const override { return new (std::nothrow) tsSortObj(iFunc); }

private:
    int32_t (*iFunc)(const T&, const T&);
};
