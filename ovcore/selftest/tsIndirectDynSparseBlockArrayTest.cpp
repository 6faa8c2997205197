// The sparse block array test: one array per element type (4 indexes, 4
// slots per block, no automatic slot growth), taken through construction,
// copying, assignment, destruction, insertion, swapping, release, growth,
// compaction, sorting and appending, the elements compared with copies
// kept aside.
#include <array>
#include <cstdint>

#include "ovcore/lists/tsIndirectDynSparseBlockArray.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/selftest/ContainerTestTypes.h"
#include "ovcore/selftest/internal/BrokenContainerOp.h"
#include "ovcore/selftest/internal/ContainerTestArrays.h"
#include "ovcore/selftest/internal/ContainerTestGuard.h"
#include "ovcore/selftest/internal/ContainerTestSortFuncs.h"
#include "ovcore/selftest/internal/ContainerTests.h"
#include "ovcore/undo/CoreAttrList.h"

namespace {

using ovcore::detail::AppendCycle;
using ovcore::detail::AttrListWrapper;
using ovcore::detail::CheckElements;
using ovcore::detail::EachWith;
using ovcore::detail::ElementOf;
using ovcore::detail::FourItems;
using ovcore::detail::MakeTestClass;
using ovcore::detail::TestCheck;

// An array of the test: 4 indexes, 4 slots per block, no automatic growth.
// The broken array's copy construction makes a default object instead.
template <class T>
class SparseUnderTest : public tsIndirectDynSparseBlockArray<T> {
    using Sparse = tsIndirectDynSparseBlockArray<T>;

public:
    SparseUnderTest() : Sparse(4, 4, false) {}
    T& Element(int32_t index) { return this->GetObjectAtIndex(index); }
    int32_t NumItems() const { return this->GetTotalNumItems(); }
    void CopyConstructObjectAtIndex(const T& item, int32_t index) {
        if (CopiesMakeDefaults()) return this->ConstructObjectAtIndex(index);
        Sparse::CopyConstructObjectAtIndex(item, index);
    }
    void CopyConstructObjectAtIndex(const T* item, int32_t index) {
        if (CopiesMakeDefaults()) return this->ConstructObjectAtIndex(index);
        Sparse::CopyConstructObjectAtIndex(item, index);
    }

private:
    static bool CopiesMakeDefaults() {
        return ovcore::detail::IsContainerOpBroken(
            ovcore::detail::BrokenContainerOp::kCopyConstructMakesDefault);
    }
};
using SparseArrays = ovcore::detail::FourArrays<SparseUnderTest>;
using Items = FourItems;

// Steps 2 to 10: the first state, construction and copy construction.
void ConstructAndCopy(SparseArrays& a, Items& first) {
    a.Each([](auto& x) { TestCheck(x.GetTotalNumSlots() == 4); });
    a.Each([](auto& x) { TestCheck(x.GetTotalNumItems() == 0); });
    a.Each([](auto& x) { TestCheck(x.GetNumIndexes() == 4); });
    a.Each([](auto& x) {
        const auto size = static_cast<int32_t>(sizeof(ElementOf<decltype(x)>));
        if (!x.IsUnallocated()) TestCheck(x.GetTotalStorageSize() == 4 * size);
    });
    a.Each([](auto& x) { TestCheck(x.IsValidIndex(0, false)); });
    a.Each([](auto& x) { TestCheck(!x.IsValidIndex(100, false)); });
    a.Each([](auto& x) { TestCheck(!x.IsObjectAtIndex(0)); });
    a.Each([](auto& x) { x.ConstructObjectAtIndex(0); });
    a.Each([](auto& x) { TestCheck(x.IsObjectAtIndex(0)); });
    EachWith(a, first, [](auto& x, auto& item) { x.CopyConstructObjectAtIndex(item, 1); });
    CheckElements(a, 1, first, true);
    EachWith(a, first, [](auto& x, auto& item) { x.CopyConstructObjectAtIndex(&item, 2); });
    CheckElements(a, 2, first, true);
}

// Steps 11 to 22: assignment, independence of the copies, destruction,
// insertion and swapping.
void AssignDestroyInsertSwap(SparseArrays& a, Items& first, Items& inserted) {
    a.l.GetObjectAtIndex(1) = 2 * first.l;
    a.s.GetObjectAtIndex(1) = first.s;
    a.c.GetObjectAtIndex(1) = first.c;
    a.w.GetObjectAtIndex(1) = first.w;
    first.s = {999, 9999};
    first.c.SetFirstVal(888);
    first.c.SetSecondVal(8888);
    first.c.SetStringVal("yet another one");
    CheckElements(a, 1, first, false);
    EachWith(a, first, [](auto& x, auto& item) { x.CopyConstructObjectAtIndex(item, 3); });
    a.Each([](auto& x) { x.DestructObjectAtIndex(3); });
    a.Each([](auto& x) { TestCheck(!x.IsObjectAtIndex(3)); });
    EachWith(a, inserted, [](auto& x, auto& item) { x.InsertObjectAtIndex(item, 2); });
    CheckElements(a, 2, inserted, true);
    a.Each([](auto& x) { TestCheck(x.GetNumIndexes() == 5); });
    a.Each([](auto& x) { x.SwapObjectsAtIndexes(0, 2); });
    CheckElements(a, 0, inserted, true);
    CheckElements(a, 2, inserted, false);  // the element of step 4: 0, {0, 0}, {1, 2, "myString"}
}

// Steps 23 to 25: release, growth of the indexes and slots, compaction of
// the empty arrays.
void ReleaseGrowCompact(SparseArrays& a) {
    a.Each([](auto& x) { x.FreeAllResources(); });
    a.Each([](auto& x) { TestCheck(x.GetTotalNumItems() == 0); });
    a.Each([](auto& x) { x.SetNumIndexes(8, true); });
    a.Each([](auto& x) { TestCheck(x.GetTotalNumSlots() == 8); });
    a.Each([](auto& x) { x.CompactSlots(); });
    a.Each([](auto& x) { TestCheck(x.GetTotalNumSlots() == 4); });
}

// Steps 26 to 29: eight elements in the first two of four blocks, the two
// empty blocks compacted away.
void FillAndCompact(SparseArrays& a) {
    a.Each([](auto& x) { x.SetNumIndexes(16, true); });
    std::array<int32_t, 4> slots{};
    size_t k = 0;
    a.Each([&](auto& x) { slots[k++] = x.GetTotalNumSlots(); });
    for (int32_t i = 0; i < 2; ++i)
        a.Each([i](auto& x) {
            for (int32_t at = i; at < 16; at += 4) x.ConstructObjectAtIndex(at);
        });
    a.Each([](auto& x) { TestCheck(x.GetTotalNumItems() == x.GetTotalNumSlots() / 2); });
    a.Each([](auto& x) { x.CompactSlots(); });
    k = 0;
    a.Each([&](auto& x) { TestCheck(x.GetTotalNumSlots() == slots[k++] / 2); });
}

// Steps 30 and 31: release; eight elements with automatic slot growth.
void ReleaseAndRefill(SparseArrays& a) {
    a.Each([](auto& x) { x.FreeResources(); });
    a.Each([](auto& x) { TestCheck(x.GetTotalNumItems() == 0); });
    a.Each([](auto& x) { TestCheck(x.GetTotalNumSlots() == 0); });
    a.Each([](auto& x) { x.SetAutoGrowSlots(true); });
    a.Each([](auto& x) { x.SetNumIndexes(8, false); });
    for (int32_t i = 0; i < 8; ++i) a.Each([i](auto& x) { x.ConstructObjectAtIndex(i); });
    a.Each([](auto& x) { TestCheck(x.GetTotalNumSlots() == 8); });
}

void PrintLongs(SparseUnderTest<int32_t>& l, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        dprintf("\n Index %ld = %ld", static_cast<long>(i), static_cast<long>(l.GetObjectAtIndex(i)));
}

// Steps 32 and 33: the always-equal sort of every array, then a long array
// of 16 values listed before and after an ascending sort.
void SortAndList(SparseArrays& a) {
    a.Each([](auto& x) { x.Sort(ovcore::detail::fooBinarySearchFunc<ElementOf<decltype(x)>>()); });
    SparseUnderTest<int32_t>& l = a.l;
    l.FreeResources();
    l.SetNumIndexes(16, false);
    const int32_t n = l.GetNumIndexes();
    l.SetAutoGrowSlots(true);
    l.Print();
    for (int32_t i = 0; i < n; ++i)
        if (!l.IsObjectAtIndex(i)) l.ConstructObjectAtIndex(i);
    l.Print();
    l.CheckIndexesForSharedMemory();
    for (int32_t i = 0; i < n; ++i) l.GetObjectAtIndex(i) = n - i;
    dprintf("\n Unsorted long array...\n");
    PrintLongs(l, n);
    l.Sort(tsSortAscendingFuncTemplate<int32_t>());
    l.CheckIndexesForSharedMemory();
    dprintf("\n\n Sorted long array...\n");
    PrintLongs(l, n);
}

void RunSparseSteps() {
    SparseArrays a;
    // The list is the test's until the end, whichever step stops it.
    const ovcore::ObjectOwner<CoreAttrList> list(CoreAttrList::New());
    Items first{
        500, {600, 6000}, MakeTestClass(700, 7000, "copyConsTestClass obj"), AttrListWrapper(list.Get())};
    ConstructAndCopy(a, first);
    Items inserted{256, {4334, 2112}, MakeTestClass(13331, 244442, "ugh"), AttrListWrapper()};
    AssignDestroyInsertSwap(a, first, inserted);
    ReleaseGrowCompact(a);
    FillAndCompact(a);
    ReleaseAndRefill(a);
    SortAndList(a);
    Items appended{97531, {8642, 7531}, MakeTestClass(135, 246, "fooey"), AttrListWrapper()};
    AppendCycle(a, appended);
    a.Each([](auto& x) { x.FreeResources(); });
    ovcore::detail::RunAppendCycles(16, [&](int32_t) { AppendCycle(a, appended); });
}

}  // namespace

bool tsIndirectDynSparseBlockArrayTest() {
    return ovcore::detail::RunContainerTest("tsIndirectDynSparseBlockArrayTest", RunSparseSteps);
}
