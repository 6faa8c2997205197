// The array test: one dense tsArray per element type (16 indexes, 4 slots
// per block), taken through sixteen phases of growth, release, compaction,
// replacement, element access, swapping, insertion, removal, search and
// appending, its counts, sizes and elements checked after each.
#include <cstdint>

#include "ovcore/lists/tsArray.h"
#include "ovcore/lists/tsIndirectDynSparseBlockArray.h"
#include "ovcore/lists/tsSearchSortableArray.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/selftest/ContainerTestTypes.h"
#include "ovcore/selftest/internal/BrokenContainerOp.h"
#include "ovcore/selftest/internal/ContainerTestArrays.h"
#include "ovcore/selftest/internal/ContainerTestGuard.h"
#include "ovcore/selftest/internal/ContainerTests.h"
#include "ovcore/undo/CoreAttrList.h"

namespace {

using ovcore::detail::AppendCycle;
using ovcore::detail::CheckElements;
using ovcore::detail::CheckPair;
using ovcore::detail::EachWith;
using ovcore::detail::FourItems;
using ovcore::detail::TestCheck;

// A tsArray of the test (16 default objects, 4 slots per block) with the
// operations of its sparse block array part that the test calls. The
// broken array's FreeAllResources destroys the objects but keeps their
// storage.
template <class T>
class ArrayUnderTest : public tsArray<T> {
    using Sparse = tsIndirectDynSparseBlockArray<T>;

public:
    ArrayUnderTest() : tsArray<T>(16, 4, false) {}
    /// The container's operator[]: the index check, then the element.
    T& Element(int32_t index) { return ovcore::detail::ElementAt<T>(*this, index); }
    int32_t NumItems() const { return this->iTotalNumItems; }
    int32_t NumIndexes() const { return this->iNumIndexes; }
    bool IsUnallocated() const { return Sparse::IsUnallocated(); }
    int32_t TotalStorageSize() const { return Sparse::GetTotalStorageSize(); }
    void FreeAllResources() {
        if (!ovcore::detail::IsContainerOpBroken(ovcore::detail::BrokenContainerOp::kFreeAllKeepsStorage))
            return Sparse::FreeAllResources();
        for (int32_t i = 0; i < this->iNumIndexes; ++i) Sparse::DestructObjectAtIndex(i);
    }
    void CompactMasterIndexAndShrink() { Sparse::CompactMasterIndexAndShrink(); }
    void CompactSlots() { Sparse::CompactSlots(); }
    void SetNumIndexesWithoutSlots(int32_t n) { Sparse::SetNumIndexes(n, false); }
    void DestructObjectAtIndex(int32_t index) { Sparse::DestructObjectAtIndex(index); }
    void CopyConstructObjectAtIndex(const T& item, int32_t index) {
        Sparse::CopyConstructObjectAtIndex(item, index);
    }
    /// FindIndex with an equality predicate on value (mismatch answer 1),
    /// from index 0; the index found in *found.
    bool Find(const T& value, int32_t* found) const {
        return this->FindIndex(tsSearchEqualFuncTemplate<T>(&value, 1), found, 0);
    }
};
using Arrays = ovcore::detail::FourArrays<ArrayUnderTest>;

// The value locals take a phase's values; the wrapper keeps its list.
void SetLocals(FourItems& v, int32_t l, containerTestStruct s, int32_t first, int32_t second,
               const char* text) {
    v.l = l;
    v.s = s;
    v.c.SetFirstVal(first);
    v.c.SetSecondVal(second);
    v.c.SetStringVal(text);
}

// Release, packing and the default objects of a dense array (none left).
void Empty(Arrays& a) {
    a.Each([](auto& x) { x.FreeAllResources(); });
    a.Each([](auto& x) { x.CompactMasterIndexAndShrink(); });
    a.Each([](auto& x) { x.ConstructEmptyIndexes(); });
}

// Phases 1 to 5: construction, growth, release, compaction of the empty
// arrays, re-allocation.
void GrowReleaseCompact(Arrays& a) {
    a.Each([](auto& x) { TestCheck(x.NumItems() == 16 && x.NumItems() != 0); });
    a.Each([](auto& x) {
        const auto size = static_cast<int32_t>(sizeof(ovcore::detail::ElementOf<decltype(x)>));
        TestCheck(!x.IsUnallocated() && x.TotalStorageSize() == 16 * size);
    });
    a.Each([](auto& x) { x.SetNumIndexesWithoutSlots(32); });
    a.Each([](auto& x) { x.ConstructEmptyIndexes(); });
    a.Each([](auto& x) { TestCheck(x.NumIndexes() == 32); });
    Empty(a);
    TestCheck(a.l.TotalStorageSize() == 0);
    auto noStorage = [](auto& x) { TestCheck(x.IsUnallocated() || x.TotalStorageSize() == 0); };
    noStorage(a.s);
    noStorage(a.c);
    noStorage(a.w);
    a.Each([](auto& x) { TestCheck(x.NumItems() == 0); });
    a.Each([](auto& x) { x.CompactSlots(); });
    a.Each([](auto& x) { x.CompactMasterIndexAndShrink(); });
    a.Each([](auto& x) { TestCheck(x.NumItems() == 0); });
    a.Each([](auto& x) { TestCheck(!x.IsValidIndex(0)); });
    a.Each([](auto& x) { TestCheck(x.NumIndexes() == 0); });
    a.Each([](auto& x) { x.SetNumIndexesWithoutSlots(4); });
    a.Each([](auto& x) { x.ConstructEmptyIndexes(); });
    a.Each([](auto& x) { TestCheck(x.NumIndexes() == 4); });
}

// Phases 6 to 8: replacement at index 0, element assignment, swapping.
void ReplaceAssignSwap(Arrays& a, FourItems& v, ovcore::ObjectOwner<CoreAttrList>& list) {
    v.w.Adopt(list.Release());
    SetLocals(v, 1001, {99099, 1101011}, 9, 15, "fooey");
    EachWith(a, v, [](auto& x, auto& item) {
        if (x.IsObjectAtIndex(0)) x.DestructObjectAtIndex(0);
        x.CopyConstructObjectAtIndex(item, 0);
    });
    CheckElements(a, 0, v, true);
    SetLocals(v, 2000, {55055, 321123}, 83, 23423, "dumb");
    EachWith(a, v, [](auto& x, auto& item) {
        x.Element(1) = item;
        x.Element(2) = x.Element(0);
    });
    CheckPair(a, 0, 1, false);
    CheckPair(a, 1, 2, false);
    CheckPair(a, 0, 2, true);
    a.Each([](auto& x) { x.SwapObjectsAtIndexes(0, 1); });
    CheckPair(a, 0, 1, false);
    CheckPair(a, 1, 2, true);
    CheckPair(a, 0, 2, false);
}

// Raises "TS_CONTAINER_TEST_FAILED" unless value is found at index at (or,
// for at -1, is not found and the index found stays -1).
template <class T>
void CheckFoundAt(const ArrayUnderTest<T>& x, const T& value, int32_t at) {
    int32_t found = -2;
    TestCheck(x.Find(value, &found) == (at >= 0));
    TestCheck(found == at);
}

void CheckFound(Arrays& a, const FourItems& v, int32_t at) {
    CheckFoundAt(a.l, v.l, at);
    CheckFoundAt(a.s, v.s, at);
    CheckFoundAt(a.c, v.c, at);
}

// Phases 9 to 13: insertion, removal, searches present and absent.
void InsertRemoveSearch(Arrays& a, FourItems& v) {
    SetLocals(v, 500, {999888, 776655}, 1001, 6791, "viola");
    EachWith(a, v, [](auto& x, auto& item) { x.InsertObjectAtIndex(item, 1); });
    a.Each([](auto& x) { TestCheck(x.NumItems() == 5); });
    CheckElements(a, 1, v, true);
    a.Each([](auto& x) {
        x.DestructObjectAtIndex(1);
        x.CompactMasterIndexAndShrink();
    });
    a.Each([](auto& x) { TestCheck(x.NumItems() == 4); });
    SetLocals(v, 2000, {55055, 321123}, 83, 23423, "dumb");
    CheckFound(a, v, 0);
    SetLocals(v, 13, {4433, 21}, 976, 431, "hmm...donuts");
    EachWith(a, v, [](auto& x, auto& item) { x.Element(3) = item; });
    CheckFound(a, v, 3);
    // 0xBAA40BEB, held by the signed field
    SetLocals(v, 5555, {1313131313, -1163654165}, 3003, 911, "FIRE");
    CheckFound(a, v, -1);
}

void RunArraySteps() {
    Arrays a;
    // The list is the test's until the wrapper local adopts it in phase 6.
    ovcore::ObjectOwner<CoreAttrList> list(CoreAttrList::New());
    FourItems v{0, {0, 0}, SimpleContainedTestClass(), ovcore::detail::AttrListWrapper()};
    GrowReleaseCompact(a);
    ReplaceAssignSwap(a, v, list);
    InsertRemoveSearch(a, v);
    v.l = 1;
    AppendCycle(a, v);
    Empty(a);
    ovcore::detail::RunAppendCycles(16, [&](int32_t) {
        AppendCycle(a, v);
        ++v.l;
    });
}

}  // namespace

bool tsArrayTest() { return ovcore::detail::RunContainerTest("tsArrayTest", RunArraySteps); }
