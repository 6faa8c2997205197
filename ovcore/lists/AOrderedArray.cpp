/*
 * Inserts fixed-size values in strictly ascending order under one comparison routine, chosen by
 * type at initialisation. InsertItem finds the place by binary search, while InsertAtIndex accepts
 * a caller's place after comparing the value with its neighbours. Both use hScratch, a buffer of
 * one element, so IOrderedArray must have run before either.
 */
#include "ovcore/lists/AOrderedArray.h"

#include <cstring>

#include "ovcore/lists/internal/ValueOrder.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/runtime/XError.h"

using ovcore::detail::CompareValues;

namespace {
template <class T>
T Load(const void* at) {
    return ovcore::detail::LoadValue<T>(at);
}

// IOrderedArray indexes this table with the typechoice value itself, so the entries must stay in
// the enumerators' order, starting at kOrderedShort.
constexpr AArray::BinaryCompare kCompares[] = {
    AOrderedArray::compare_short,  AOrderedArray::compare_long,  AOrderedArray::compare_addr,
    AOrderedArray::compare_strhdl, AOrderedArray::compare_float, AOrderedArray::compare_double,
    AOrderedArray::compare_int64,
};
}  // namespace

// The key is the address of a value, not the value. Both shorts are widened first, so the
// difference cannot overflow: 32767 - (-32768) = 65535.
int32_t AOrderedArray::compare_short(intptr_t key, const void* item) {
    return int32_t{Load<int16_t>(reinterpret_cast<const void*>(key))} - int32_t{Load<int16_t>(item)};
}

int32_t AOrderedArray::compare_long(intptr_t key, const void* item) {
    return CompareValues(Load<int32_t>(reinterpret_cast<const void*>(key)), Load<int32_t>(item));
}

int32_t AOrderedArray::compare_addr(intptr_t key, const void* item) {
    return CompareValues(Load<intptr_t>(reinterpret_cast<const void*>(key)), Load<intptr_t>(item));
}

// Elements are pointers to text, so changing the text of a stored string can break the array's
// order.
int32_t AOrderedArray::compare_strhdl(intptr_t key, const void* item) {
    // strcmp compares as unsigned bytes.
    const int c = std::strcmp(Load<const char*>(reinterpret_cast<const void*>(key)), Load<const char*>(item));
    return CompareValues(c, 0);
}

int32_t AOrderedArray::compare_float(intptr_t key, const void* item) {
    const float a = Load<float>(reinterpret_cast<const void*>(key)), b = Load<float>(item);
    return a > b ? 1 : a == b ? 0 : -1;
}

int32_t AOrderedArray::compare_double(intptr_t key, const void* item) {
    const double a = Load<double>(reinterpret_cast<const void*>(key)), b = Load<double>(item);
    return a > b ? 1 : a == b ? 0 : -1;
}

int32_t AOrderedArray::compare_int64(intptr_t key, const void* item) {
    // High halves signed, low halves unsigned: the order of signed 64-bit values.
    return CompareValues(Load<int64_t>(reinterpret_cast<const void*>(key)), Load<int64_t>(item));
}

AOrderedArray* AOrderedArray::New(int32_t elementSize, typechoice type) {
    return ovcore::NewObject(new AOrderedArray,
                             [&](AOrderedArray& a) { a.IOrderedArray(elementSize, type); });
}

void AOrderedArray::IOrderedArray(int32_t elementSize, typechoice type) {
    IArray(elementSize);
    SetBlockSize(100);
    hScratch = OvNewHandle(elementSize);
    if (type < kOrderedShort || type > kOrderedInt64) +XError("BAD_TYPE_IN_ORDERED_ARRAY", 0);
    compareFunc = kCompares[type];
}

void AOrderedArray::Dispose() {
    if (hScratch) OvDisposeHandle(hScratch);
    hScratch = nullptr;
    AArray::Dispose();
}

AObject* AOrderedArray::Copy() {
    // AArray::Copy would dispose of a failed copy through our Dispose, which
    // would free the scratch handle the byte copy shares with us.
    auto* copy = static_cast<AOrderedArray*>(AObject::Copy());  // NOLINT(bugprone-parent-virtual-call)
    if (!copy) return nullptr;
    // Until it has its own scratch handle the copy holds null, so disposing of it cannot free
    // ours.
    copy->hScratch = nullptr;
    OvCatchGuard([&] { OvHandToHand(&copy->hItems); },
                 [&] {
                     // A failed duplication leaves our item handle in the copy, so it is cleared
                     // before Dispose.
                     copy->hItems = nullptr;
                     copy->Dispose();
                 });
    if (hScratch) OvCatchGuard([&] { copy->hScratch = OvCopyHand(hScratch); }, [&] { copy->Dispose(); });
    return copy;
}

void AOrderedArray::InsertItem(const void* item) {
    int32_t index = 0;
    if (BinarySearchItem(reinterpret_cast<intptr_t>(item), compareFunc, &index, *hScratch))
        +XError("DUPLICATE_KEYS_IN_ORDERED_ARRAY", 0);
    // The qualified call skips this class's neighbour checks, which the search has already made
    // needless.
    AArray::InsertAtIndex(item, index);
}

void AOrderedArray::BinarySearch(const void* key, int32_t* foundIndex, void* foundItem,
                                 unsigned char* found) {
    const unsigned char hit =
        BinarySearchItem(reinterpret_cast<intptr_t>(key), compareFunc, foundIndex, foundItem);
    if (found) *found = hit;
}

int32_t AOrderedArray::CompareWithItem(const void* value, int32_t index) {
    // This overwrites the scratch buffer, so value must not point into it. A positive result means
    // value sorts after the item.
    GetItem(*hScratch, index);
    return compareFunc(reinterpret_cast<intptr_t>(value), *hScratch);
}

void AOrderedArray::InsertAtIndex(const void* item, int32_t index) {
    if (numItems > 0 && index >= indexBase) {
        // Past the end means last; the neighbours either side must bracket
        // the value strictly.
        const int64_t end = int64_t{numItems} + indexBase;
        // With indexBase 1 and three items, end is 4: index 9 becomes 4, and just the left
        // neighbour is compared.
        if (index > end) index = static_cast<int32_t>(end);
        if (index > indexBase && CompareWithItem(item, index - 1) <= 0)
            +XError("ARRAY_INSERT_IN_WRONG_POSITION", 0);
        // Given 10, 20, 30 from index 1, inserting 25 at 3 passes (above 20, below 30), but at 2
        // it raises because 25 is not below 20.
        if (index < end && CompareWithItem(item, index) >= 0) +XError("ARRAY_INSERT_IN_WRONG_POSITION", 0);
    }
    AArray::InsertAtIndex(item, index);
}
