// One array and one item per element type of the container self-tests, in
// their order: int32_t, containerTestStruct, SimpleContainedTestClass, the
// attribute-list wrapper. An array type A<T> offers Element(index), the
// element at an index as its test reads it.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "ovcore/selftest/ContainerTestTypes.h"
#include "ovcore/selftest/internal/ContainerTestGuard.h"

namespace ovcore::detail {

template <template <class> class A>
struct FourArrays {
    A<int32_t> l;
    A<containerTestStruct> s;
    A<SimpleContainedTestClass> c;
    A<AttrListWrapper> w;

    /// f(array) for the four arrays in order.
    template <class F>
    void Each(F&& f) {
        f(l);
        f(s);
        f(c);
        f(w);
    }
};

/// The element type of an array type.
template <class Array>
using ElementOf = std::remove_cvref_t<decltype(std::declval<Array&>().Element(0))>;

struct FourItems {
    int32_t l;
    containerTestStruct s;
    SimpleContainedTestClass c;
    AttrListWrapper w;
};

/// A default-constructed object given first, second and text with its setters.
/// Raises "MEM_OUT_OF_MEMORY".
SimpleContainedTestClass MakeTestClass(int32_t first, int32_t second, const char* text);

/// Equality as the element type defines it.
template <class T>
bool Same(const T& a, const T& b) {
    return (a == b) != 0;
}

/// f(array, item) for the four arrays in order.
template <template <class> class A, class F>
void EachWith(FourArrays<A>& a, FourItems& items, F&& f) {
    f(a.l, items.l);
    f(a.s, items.s);
    f(a.c, items.c);
    f(a.w, items.w);
}

/// Raises "TS_CONTAINER_TEST_FAILED" unless element index of the long,
/// struct and class arrays equals the item (or, with equal false, differs
/// from it), checked in that order; the wrappers are never compared.
template <template <class> class A>
void CheckElements(FourArrays<A>& a, int32_t index, const FourItems& items, bool equal) {
    TestCheck(Same(a.l.Element(index), items.l) == equal);
    TestCheck(Same(a.s.Element(index), items.s) == equal);
    TestCheck(Same(a.c.Element(index), items.c) == equal);
}

/// Raises "TS_CONTAINER_TEST_FAILED" unless, array by array, the elements at
/// i and j of the long, struct and class arrays are equal (or differ).
template <template <class> class A>
void CheckPair(FourArrays<A>& a, int32_t i, int32_t j, bool equal) {
    TestCheck(Same(a.l.Element(i), a.l.Element(j)) == equal);
    TestCheck(Same(a.s.Element(i), a.s.Element(j)) == equal);
    TestCheck(Same(a.c.Element(i), a.c.Element(j)) == equal);
}

}  // namespace ovcore::detail

namespace ovcore::detail {

/// One append cycle: each array appends its item; then, array by array, its
/// item count (NumItems) has grown by one, and the element at the old count
/// equals the item in the long, struct and class arrays. Raises
/// "TS_CONTAINER_TEST_FAILED" and the arrays' errors.
template <template <class> class A>
void AppendCycle(FourArrays<A>& a, FourItems& items) {
    int32_t counts[4] = {};
    int32_t k = 0;
    a.Each([&](auto& x) { counts[k++] = x.NumItems(); });
    EachWith(a, items, [](auto& x, auto& item) { x.AppendObject(item); });
    k = 0;
    a.Each([&](auto& x) { TestCheck(x.NumItems() == counts[k++] + 1); });
    TestCheck(Same(a.l.Element(counts[0]), items.l));
    TestCheck(Same(a.s.Element(counts[1]), items.s));
    TestCheck(Same(a.c.Element(counts[2]), items.c));
}

}  // namespace ovcore::detail
