// The searchable array test: linear searches of a long array holding 16
// down to 1, its default sort and binary searches of the sorted array.
#include <cstdint>

#include "ovcore/lists/tsSearchSortableArray.h"
#include "ovcore/lists/tsSortFuncTemplate.h"
#include "ovcore/selftest/ContainerTestTypes.h"
#include "ovcore/selftest/internal/BrokenContainerOp.h"
#include "ovcore/selftest/internal/ContainerTestGuard.h"
#include "ovcore/selftest/internal/ContainerTestSortFuncs.h"
#include "ovcore/selftest/internal/ContainerTests.h"

namespace {

using ovcore::detail::AttrListWrapper;
using ovcore::detail::TestCheck;
// Both the number of elements and the first value stored. The values 5 and 12 sought below are
// present only while this is at least 12.
constexpr int32_t kCount = 16;

// The searchable array as the test builds it; the broken one's search stops
// one index short of the end.
template <class T>
class Searchable : public tsSearchSortableArray<T> {
    using Base = tsSearchSortableArray<T>;

public:
    using Base::Base;
    using Base::FindIndex;
    bool FindIndex(const tsSearchFuncTemplate<T>& searchFunc, int32_t* foundIndex_rtn,
                   int32_t startIndex) const override {
        // The base search runs in full first, so the broken variant differs only in its answer: a
        // hit at index 15 of 16 becomes a miss with index -1.
        const bool found = Base::FindIndex(searchFunc, foundIndex_rtn, startIndex);
        if (!found || *foundIndex_rtn != this->GetNumIndexes() - 1 ||
            !ovcore::detail::IsContainerOpBroken(ovcore::detail::BrokenContainerOp::kFindSkipsLast))
            return found;
        *foundIndex_rtn = -1;
        return false;
    }
};

bool SearchFrom(Searchable<int32_t>& l, const tsSearchFuncTemplate<int32_t>& f, int32_t start) {
    int32_t at = -1;
    return l.Search(f, start, &at);
}

bool SearchFor(Searchable<int32_t>& l, int32_t value, int32_t start) {
    // The address passed is that of the parameter, which outlives the temporary search object
    // built around it.
    return SearchFrom(l, tsSearchEqualFuncTemplate<int32_t>(&value, 1), start);
}

void RunSearchSteps() {
    Searchable<int32_t> l(kCount, 4, tsSortAscendingFuncTemplate<int32_t>());
    Searchable<int32_t> lp(kCount, 4, ovcore::detail::sortAscendLong);
    // s, c and w are only constructed and destroyed, which exercises the template with element
    // types other than int32_t.
    Searchable<containerTestStruct> s(kCount, 4, tsSort<containerTestStruct>::Func{});
    Searchable<SimpleContainedTestClass> c(kCount, 4, tsSort<SimpleContainedTestClass>::Func{});
    Searchable<AttrListWrapper> w(kCount, 4, tsSort<AttrListWrapper>::Func{});
    for (int32_t i = 0; i < kCount; ++i) {
        // Index i holds 16 - i: 5 is at index 11 and 1 at index 15.
        ovcore::detail::ElementAt<int32_t>(l, i) = kCount - i;
        ovcore::detail::ElementAt<int32_t>(lp, i) = kCount - i;
    }
    const tsSearchObj<int32_t> for13(ovcore::detail::searchLongFor13);
    TestCheck(SearchFor(l, 5, 0));
    TestCheck(!SearchFor(l, 5000, 0));
    TestCheck(SearchFrom(l, for13, 0));
    // The value 1 is at the last index, the one whose hit the FindIndex override can turn into a
    // miss.
    TestCheck(SearchFor(l, 1, 5));
    // Binary search needs the order made here: l now runs from 1 to 16, with 12 at index 11.
    l.Sort();
    lp.Sort();
    TestCheck(l.IsSorted());
    TestCheck(lp.IsSorted());
    int32_t at = -1;
    const int32_t twelve = 12;
    TestCheck(l.BinarySearch(tsSearchEqualViaGreaterAndLessFuncTemplate<int32_t>(&twelve, -1), &at));
    TestCheck(l.BinarySearch(for13, &at));
}

}  // namespace

bool tsSearchSortableArrayTest() {
    return ovcore::detail::RunContainerTest("tsSearchSortableArray", RunSearchSteps);
}
