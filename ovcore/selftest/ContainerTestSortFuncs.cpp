// The compare and search functions of the container self-tests.
#include "ovcore/selftest/internal/ContainerTestSortFuncs.h"

namespace ovcore::detail {

int32_t sortAscendLong(const int32_t& a, const int32_t& b) { return Order(a, b); }

int32_t sortDescendLong(const int32_t& a, const int32_t& b) { return -Order(a, b); }

int32_t sortStruct(const containerTestStruct& a, const containerTestStruct& b) {
    return sortAscendLong(a.secondVal, b.secondVal);
}

// Goes by the first value alone, where sortStruct goes by the second; objects equal in it tie
// whatever else they hold.
int32_t sortClass(const SimpleContainedTestClass& a, const SimpleContainedTestClass& b) {
    const int32_t first = a.GetFirstVal();
    const int32_t second = b.GetFirstVal();
    return sortAscendLong(first, second);
}

int32_t sortAttrList(const AttrListWrapper& a, const AttrListWrapper& b) {
    return -Order(a->GetClassID(), b->GetClassID());
}

// The sign is the reverse of sortAscendLong(item, 13): it tells where 13 lies from the item, not
// the item from 13.
int32_t searchLongFor13(const int32_t& item) { return -Order(item, 13); }

}  // namespace ovcore::detail
