/*
 * Holds numbered slots in one handle block and replaces that block whole whenever the entry count
 * or item size changes. Resize and Reconstruct both get the new block from BuildBlock and only
 * then free the old one, so a failed allocation leaves the list intact. Reading, setting and
 * clearing work in place through the range check and the entry address.
 */
#include "ovcore/lists/ASimpleList.h"

#include <algorithm>
#include <cstring>

#include "ovcore/mem/OvHandle.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"

ASimpleList* ASimpleList::New(int32_t numEntries, int32_t itemSize) {
    return ovcore::NewObject(new ASimpleList,
                             [&](ASimpleList& list) { list.ISimpleList(numEntries, itemSize); });
}

ASimpleList::~ASimpleList() noexcept(false) {
    if (hEntries) OvDisposeHandle(hEntries);
}

// With numEntries 0 the Resize call returns early and hEntries stays null, which is why other
// methods test it before freeing or copying.
void ASimpleList::ISimpleList(int32_t numEntries, int32_t itemSize) {
    IObject();
    if (!OV_CHECK(itemSize >= 0)) return;
    this->itemSize = itemSize;
    this->numEntries = 0;
    Resize(numEntries);
}

AObject* ASimpleList::Copy() {
    auto* copy = static_cast<ASimpleList*>(AObject::Copy());
    if (!copy) return nullptr;
    // The byte copy shares our block until it has its own: an empty list has
    // none to copy.
    copy->hEntries = nullptr;
    // If the copy fails, Dispose runs on an object whose hEntries is null, so the source's block
    // is not freed with it.
    if (hEntries) OvCatchGuard([&] { copy->hEntries = OvCopyHand(hEntries); }, [&] { copy->Dispose(); });
    return copy;
}

int32_t ASimpleList::GetEntrySize() { return itemSize + 4; }
int32_t ASimpleList::GetItemSize() { return itemSize; }
int32_t ASimpleList::NumEntries() { return numEntries; }

int32_t ASimpleList::NumSet() {
    int32_t count = 0;
    for (int32_t n = 0; n < numEntries; ++n)
        if (IsSet(n)) ++count;
    return count;
}

Handle ASimpleList::BuildBlock(int32_t count, int32_t newItemSize, int32_t keep) {
    const int64_t entrySize = int64_t(newItemSize) + 4;
    // Computed in 64 bits so the limit test sees the true size: 300,000,000 entries of 4-byte
    // items need 2,400,000,000 bytes, above INT32_MAX, and raise.
    const int64_t bytes = int64_t(count) * entrySize;
    if (bytes > INT32_MAX) +XError("MEM_OUT_OF_MEMORY");
    Handle block = OvNewHandleOrun(int32_t(bytes));
    char* to = *block;
    // The offsets match only if the old entries have the same size, so keep may be above 0 only
    // when newItemSize equals itemSize.
    if (keep > 0) std::memcpy(to, *hEntries, size_t(keep) * size_t(entrySize));
    // Only flags are cleared; with 6-byte items, keep 2 and count 4, those are bytes 20 and 30.
    for (int32_t n = keep; n < count; ++n) to[int64_t(n) * entrySize] = 0;
    return block;
}

void ASimpleList::Resize(int32_t count) {
    if (!OV_CHECK(count >= 0)) return;
    if (count == numEntries) return;
    Handle block = BuildBlock(count, itemSize, std::min(count, numEntries));
    if (hEntries) OvDisposeHandle(hEntries);
    hEntries = block;
    numEntries = count;
}

void ASimpleList::Reconstruct(int32_t count, int32_t itemSize) {
    if (!OV_CHECK(count >= 0 && itemSize >= 0)) return;
    if (count == numEntries && itemSize == this->itemSize) {
        ClearAllEntries();
        return;
    }
    // The new block first: when memory runs out the list keeps its entries.
    Handle block = BuildBlock(count, itemSize, 0);
    // Runs while numEntries and hEntries still describe the old block, so an overriding ClearEntry
    // can still reach the old items.
    ClearAllEntries();
    if (hEntries) OvDisposeHandle(hEntries);
    hEntries = block;
    this->itemSize = itemSize;
    numEntries = count;
}

void ASimpleList::ClearEntry(int32_t entry) {
    if (InRange(entry)) EntryAt(entry)[0] = 0;
}

Boolean ASimpleList::IsSet(int32_t entry) { return InRange(entry) && EntryAt(entry)[0] != 0; }

Boolean ASimpleList::IsClear(int32_t entry) { return !IsSet(entry); }

void ASimpleList::ClearAllEntries() {
    for (int32_t n = 0; n < numEntries; ++n) ClearEntry(n);
}

void ASimpleList::SetEntry(int32_t entry, const void* item) {
    if (!InRange(entry)) +XError("CM_INVALID_ENTRY_NBR", "int entry", entry, 0);
    char* at = EntryAt(entry);
    at[0] = 1;
    std::memcpy(at + 4, item, size_t(itemSize));
}

void ASimpleList::GetEntry(int32_t entry, void* dest) {
    // IsSet is also false out of range, so this one test guards the address computed below.
    if (!IsSet(entry)) +XError("CM_ENTRY_CLEAR", "int entry", entry, 0);
    std::memcpy(dest, EntryAt(entry) + 4, size_t(itemSize));
}
