// The sortable array test: five sortable arrays of 16 default elements,
// sorted by default, by given compare objects and functions and by address,
// each listed through dprintf after each sort; then the append check.
#include <cstdint>
#include <type_traits>

#include "ovcore/lists/tsSortFuncTemplate.h"
#include "ovcore/lists/tsSortableArray.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/selftest/ContainerTestTypes.h"
#include "ovcore/selftest/internal/BrokenContainerOp.h"
#include "ovcore/selftest/internal/ContainerTestGuard.h"
#include "ovcore/selftest/internal/ContainerTestSortFuncs.h"
#include "ovcore/selftest/internal/ContainerTests.h"
#include "ovcore/undo/CoreAttrList.h"

namespace {

using ovcore::detail::AttrListWrapper;
using ovcore::detail::ElementAt;
using ovcore::detail::TestCheck;
// The sortable array as the test builds it; the broken one appends a long
// one more than it is given.
template <class T>
class Sortable : public tsSortableArray<T> {
public:
    using tsSortableArray<T>::tsSortableArray;
    using tsSortableArray<T>::AppendObject;
    int32_t AppendObject(const T& item) override {
        if constexpr (std::is_same_v<T, int32_t>) {
            if (ovcore::detail::IsContainerOpBroken(ovcore::detail::BrokenContainerOp::kAppendWrongValue))
                return tsSortableArray<T>::AppendObject(item + 1);
        }
        return tsSortableArray<T>::AppendObject(item);
    }
};
constexpr int32_t kSortedCount = 16;
// The default of an array sorted only with given compare objects: a
// wrapper of no function, replaced before any default sort.
template <class T>
constexpr typename tsSort<T>::Func kNoCompare = nullptr;

// The heading, then line(index, element) for each index.
template <class T, class Line>
void PrintArray(Sortable<T>& array, const char* heading, Line&& line) {
    dprintf("%s", heading);
    for (int32_t i = 0; i < kSortedCount; ++i) line(static_cast<long>(i), ElementAt<T>(array, i));
}

// Both long arrays under "\n\n <name> <when>\n", lines "<prefix>[i] = v"
// (the second array's prefix differs in one listing).
void PrintLongArrays(Sortable<int32_t>& l, Sortable<int32_t>& lp, const char* when,
                     const char* lpPrefix = "\ntheLongSortableArrayWithFuncPtr") {
    dprintf("\n\n theLongSortableArray %s\n", when);
    PrintArray(l, "", [](long i, int32_t v) { dprintf("\ntheLongSortableArray[%ld] = %ld", i, long{v}); });
    dprintf("\n\n theLongSortableArrayWithFuncPtr %s\n", when);
    PrintArray(lp, "", [lpPrefix](long i, int32_t v) { dprintf("%s[%ld] = %ld", lpPrefix, i, long{v}); });
}

// Steps 2 to 7: the long arrays, 16 down to 1, through the default sorts,
// the descending override sorts and the changed defaults.
void SortLongs(Sortable<int32_t>& l, Sortable<int32_t>& lp) {
    for (int32_t i = 0; i < kSortedCount; ++i) {
        ElementAt<int32_t>(l, i) = kSortedCount - i;
        ElementAt<int32_t>(lp, i) = kSortedCount - i;
    }
    PrintLongArrays(l, lp, "unsorted");
    l.Sort();
    lp.Sort();
    PrintLongArrays(l, lp, "after default sort");
    l.Sort(tsSortDescendingFuncTemplate<int32_t>());
    lp.Sort(tsSortObj<int32_t>(ovcore::detail::sortDescendLong));
    PrintLongArrays(l, lp, "after override sort descend");
    l.Sort();
    lp.Sort();
    PrintLongArrays(l, lp, "after another default sort", "\n theLongSortableArrayWithFuncPtr");
    l.SetDefaultSortFunction(tsSortDescendingFuncTemplate<int32_t>());
    lp.SetDefaultSortFunction(ovcore::detail::sortDescendLong);
    l.Sort();
    lp.Sort();
    PrintLongArrays(l, lp, "after another default sort after the default has been changed to descend");
}

template <class T>
void PrintAddresses(Sortable<T>& array, const char* name, const char* when) {
    dprintf("\n\n %s %s\n", name, when);
    PrintArray(array, "", [name](long i, const T& e) {
        dprintf("\n %s[%ld] address = %lX", name, i,
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&e)));
    });
}

// Steps 8, 10 and 12: an array listed by address unsorted, after an
// ascending override sort and after a default sort changed to descend.
template <class T>
void SortByAddress(Sortable<T>& array, const char* name) {
    PrintAddresses(array, name, "unsorted by address");
    array.Sort(ovcore::detail::sortAscendAddress<T>());
    PrintAddresses(array, name, "after override sort ascend");
    array.SetDefaultSortFunction(ovcore::detail::sortDescendAddress<T>());
    array.Sort();
    PrintAddresses(array, name, "after another default sort after the default has been changed to descend");
}

// Steps 8 and 9: the structures by address, then by firstVal and secondVal.
void SortStructs(Sortable<containerTestStruct>& s) {
    SortByAddress(s, "theStructSortableArray");
    s.Sort(ovcore::detail::sortTestStruct<containerTestStruct>());
    PrintArray(s, "\n\n theStructSortableArray after sortTestStruct\n",
               [](long i, const containerTestStruct& e) {
                   dprintf("\n theStructSortableArray[%ld].firstVal = %lX", i,
                           static_cast<unsigned long>(e.firstVal));
               });
    s.Sort(tsSortObj<containerTestStruct>(ovcore::detail::sortStruct));
    PrintArray(s, "\n\n theStructSortableArray after sortStruct", [](long i, const containerTestStruct& e) {
        dprintf("\n theStructSortableArray[%ld].firstVal = %lX", i, static_cast<unsigned long>(e.secondVal));
    });
}

// Steps 10 and 11: the objects by address, then by text and first value.
void SortClasses(Sortable<SimpleContainedTestClass>& c) {
    SortByAddress(c, "theClassSortableArray");
    c.Sort(ovcore::detail::sortTestClass<SimpleContainedTestClass>());
    PrintArray(c, "\n\n theClassSortableArray after sortTestClass\n",
               [](long i, const SimpleContainedTestClass& e) {
                   dprintf("\n theClassSortableArray[%ld].iStringVal = %s", i, e.GetStringVal());
               });
    c.Sort(tsSortObj<SimpleContainedTestClass>(ovcore::detail::sortClass));
    PrintArray(c, "\n\n theClassSortableArray after sortClass\n",
               [](long i, const SimpleContainedTestClass& e) {
                   dprintf("\n theClassSortableArray[%ld].iFirstVal = %ld", i, long{e.GetFirstVal()});
               });
}

// Steps 12 to 14: the empty wrappers by address; then element 0 adopts the
// list and the others take copies of it; then by life id and class id (the
// listings' names are the class array's, as they always were).
void SortWrappers(Sortable<AttrListWrapper>& w, ovcore::ObjectOwner<CoreAttrList>& list) {
    SortByAddress(w, "theAttrListSortableArray");
    CoreAttrList* const shared = list.Get();
    ElementAt<AttrListWrapper>(w, 0).Adopt(list.Release());
    for (int32_t i = 1; i < kSortedCount; ++i) ElementAt<AttrListWrapper>(w, i) = shared;
    w.Sort(ovcore::detail::sortAttrListTest<AttrListWrapper>());
    PrintArray(w, "\n\n theClassSortableArray after sortAttrListTest\n",
               [](long i, const AttrListWrapper& e) {
                   dprintf("\n theClassSortableArray[%ld] lifeID = %ld", i, long{e->GetLifeID()});
               });
    w.Sort(tsSortObj<AttrListWrapper>(ovcore::detail::sortAttrList));
    PrintArray(w, "\n\n theClassSortableArray after sortAttrList\n", [](long i, const AttrListWrapper& e) {
        dprintf("\n theClassSortableArray[%ld] classID = %ld", i, static_cast<long>(e->GetClassID()));
    });
}

// All resources released, the index packed and the default objects of the
// empty indexes made: no element is left.
void EmptySortable(Sortable<int32_t>& l) {
    l.DeleteAllObjects();
    l.Compact();
    l.ConstructEmptyIndexes();
}

// Steps 15 and 16: sixteen appends to the emptied array, each checked.
void AppendLongs(Sortable<int32_t>& l) {
    EmptySortable(l);
    for (int32_t value = 1; value <= kSortedCount; ++value) {
        const int32_t count = l.GetNumObjects();
        l.AppendObject(value);
        TestCheck(l.GetNumObjects() == count + 1);
        TestCheck(ElementAt<int32_t>(l, count) == value);
    }
    l.Sort(tsSortAscendingFuncTemplate<int32_t>());
    l.Sort(tsSortDescendingFuncTemplate<int32_t>());
    EmptySortable(l);
}

void RunSortSteps() {
    Sortable<int32_t> theLongSortableArray(kSortedCount, 4, tsSortAscendingFuncTemplate<int32_t>());
    Sortable<int32_t> theLongSortableArrayWithFuncPtr(kSortedCount, 4, ovcore::detail::sortAscendLong);
    Sortable<containerTestStruct> theStructSortableArray(kSortedCount, 4, kNoCompare<containerTestStruct>);
    Sortable<SimpleContainedTestClass> theClassSortableArray(kSortedCount, 4,
                                                             kNoCompare<SimpleContainedTestClass>);
    Sortable<AttrListWrapper> theAttrListSortableArray(kSortedCount, 4, kNoCompare<AttrListWrapper>);
    // The list is the test's until the wrapper array takes it over.
    ovcore::ObjectOwner<CoreAttrList> list(CoreAttrList::New());
    SortLongs(theLongSortableArray, theLongSortableArrayWithFuncPtr);
    SortStructs(theStructSortableArray);
    SortClasses(theClassSortableArray);
    SortWrappers(theAttrListSortableArray, list);
    AppendLongs(theLongSortableArray);
}

}  // namespace

bool tsSortableArrayTest() { return ovcore::detail::RunContainerTest("tsSortableArrayTest", RunSortSteps); }
