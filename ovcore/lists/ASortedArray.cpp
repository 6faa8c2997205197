/*
 * Keeps items in comparison order by searching for the insertion place before each Add, and sorts
 * only when the sorted mark is off. Item and key searches share one routine and differ only in the
 * procedure and data they hand it. That routine holds the block in use while host comparisons run.
 */
#include "ovcore/lists/ASortedArray.h"

#include "ovcore/base/HostCall.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/utils/CUtils.h"

ASortedArray* ASortedArray::New(ElemProc elemProc, CompareProc cmpProc, void* cmpData,
                                CompareProc f_lookupProc, void* lookupData) {
    return static_cast<ASortedArray*>(Initialised(ovcore::NewObject(new ASortedArray, [&](ASortedArray& a) {
        a.ISortedArray(elemProc, cmpProc, cmpData, f_lookupProc, lookupData);
    })));
}

// The parameters shadow the fields, so that the assertion reads "cmpProc".
void ASortedArray::ISortedArray(ElemProc elemProc, CompareProc cmpProc, void* cmpData,
                                CompareProc f_lookupProc, void* lookupData) {
    if (!OV_CHECK(cmpProc)) return;
    IArray2(elemProc);
    this->cmpProc = cmpProc;
    this->cmpData = cmpData;
    this->f_lookupProc = f_lookupProc;
    this->lookupData = lookupData;
    // An empty array is already in order, so the first Add needs no sort.
    sorted = 1;
}

int32_t ASortedArray::Add(const void* item) {
    EnsureSorted();
    // Mode 1 stops at the first item not before the new one: with indexBase 1 and items 10, 20,
    // 20, 30, adding 20 gives index 2, ahead of both equals.
    const int32_t index = ElemSearch(nullptr, item, 1);
    InsertAtIndex(item, index);
    return index;
}

int32_t ASortedArray::BinarySearchBy(unsigned char* found, const void* value, int16_t mode,
                                     CompareProc compare, void* data) {
    int32_t index = 0;
    OvCatchGuard(
        [&] {
            // The search reads the block through pointers: the comparison
            // cannot insert, delete or resize meanwhile.
            const BlockInUse inUse(*this);
            // One past the last item: indexBase 1 with 4 items gives 5, and an empty array gives
            // indexBase itself.
            const int64_t end = int64_t{indexBase} + numItems;
            // The owner's comparison goes to the host through the door.
            struct Call {
                CompareProc compare;
                void* data;
            } call{compare, data};
            // Captures nothing, so the procedure and its data travel through the user pointer;
            // call is a local that outlives the search.
            const auto throughDoor = [](const void* elem, const void* key, void* user) -> int32_t {
                const Call& c = *static_cast<const Call*>(user);
                return ovcore::CallHost(c.compare, elem, key, c.data);
            };
            index = BinSearchArray(found, indexBase, ItemAddress(indexBase), static_cast<int32_t>(end),
                                   ItemAddress(end), elementSize, value, throughDoor, &call, mode);
        },
        [] {});
    return index;
}

// Does not sort first: if the array is not marked sorted, call EnsureSorted before searching, or
// the search may miss a match.
int32_t ASortedArray::ElemSearch(unsigned char* found, const void* item, int16_t mode) {
    return BinarySearchBy(found, item, mode, cmpProc, cmpData);
}

int32_t ASortedArray::KeySearch(unsigned char* found, const void* key, int16_t mode) {
    // After a failed assertion the answer is an index below the first item, and *found is not
    // written.
    if (!OV_CHECK(f_lookupProc)) return indexBase - 1;
    return BinarySearchBy(found, key, mode, f_lookupProc, lookupData);
}

void ASortedArray::EnsureSorted() {
    if (!sorted) AutoSort();
}

void ASortedArray::AutoSort() {
    Sort(cmpProc, cmpData, 0, 0);
    // Set only once Sort has returned, so a comparison that raises leaves the mark off and the
    // next EnsureSorted tries again.
    sorted = 1;
}
