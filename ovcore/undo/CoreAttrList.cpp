// Attribute lists: named, typed attributes that persist and undo with their
// owners.
#include "ovcore/undo/CoreAttrList.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ovcore/lists/AArray.h"
#include "ovcore/mem/HandleOwner.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AStream.h"

namespace {
constexpr int16_t kBlock = 3;
// The fewest bytes one stored item can take (untagged: kind, an empty name,
// a null string): no count read from a stream sizes beyond its bytes / this.
constexpr int32_t kMinItemBytes = 8;
// Room made up front for a stream that cannot tell its length.
constexpr int32_t kUnknownLengthRoom = 16;

[[noreturn]] void RaiseInvalidKind(const char* name, int32_t kind) {
    +XError("ATTR_INVALID_KIND", "str name", name, "int kind", kind, 0);
    throw;  // not reached: the raise above always throws for a code
}

void InvalidKindFatal() { OV_FATAL("Invalid attr kind."); }

void DisposeValue(const CoreAttrList::Item& item) {
    switch (item.kind) {
        case CoreAttrList::kString:
        case CoreAttrList::kBinary:
            if (item.value) OvDisposeHandle(reinterpret_cast<Handle>(item.value));
            break;
        case CoreAttrList::kObject:
            if (item.value) reinterpret_cast<AObject*>(item.value)->Dispose();
            break;
        case CoreAttrList::kInt: break;
        default: InvalidKindFatal();
    }
}

// Copies a text into a caller's buffer as the lookups do: at most size
// bytes, then a terminator in the last byte.
void CopyText(char* buffer, int32_t size, const char* text) {
    if (!buffer || size <= 0) return;
    const size_t len = std::strlen(text);
    std::memcpy(buffer, text, std::min(len + 1, static_cast<size_t>(size)));
    buffer[size - 1] = 0;
}

Handle NewHandleWith(const void* bytes, int32_t size) {
    Handle h = OvNewHandleOrun(size);
    if (size > 0) std::memcpy(*h, bytes, static_cast<size_t>(size));
    return h;
}

// Copies at most size bytes of a bag into buffer; answers the bag's size.
int32_t CopyBag(void* buffer, uint32_t size, Handle bag) {
    const int32_t bagSize = bag ? OvGetHandleSize(bag) : 0;
    if (buffer && size > 0 && bagSize > 0)
        std::memcpy(buffer, *bag, std::min<size_t>(size, static_cast<size_t>(bagSize)));
    return bagSize;
}

// Deletes an item. The array gives room back first and keeps the item when
// that is refused; the item goes all the same then and only the room stays,
// so that a removal, which comes after its undo record, never fails.
void DeleteAt(AArray* array, int32_t index) {
    const int32_t before = array->numItems;
    try {
        array->DeleteItem(index);
        return;
    } catch (const XError& e) {
        if (array->numItems != before) return;
        if (!e.FindCode("MEM_OUT_OF_MEMORY")) throw;
    }
    CoreAttrList::Item item{};
    for (int32_t i = index; i < before; ++i) {
        array->GetItem(&item, i + 1);
        array->SetItem(&item, i);
    }
    --array->numItems;
}

bool StreamEnd(const XError& e) {
    return e.FindCode("STRM_EOF") || e.FindCode("DISK_EOF") || e.FindCode("SECTSTRM_EOF");
}
}  // namespace

// ---- creation

CoreAttrList* CoreAttrList::New() { return NewWithSize(0); }

CoreAttrList* CoreAttrList::NewWithSize(int32_t slots) {
    return ovcore::NewObject(new CoreAttrList, [&](CoreAttrList& list) { list.ICoreAttrList(slots); });
}

OV_DEFINE_PERSISTENT(CoreAttrList)

void CoreAttrList::ICoreAttrList(int32_t slots) {
    IUndoable(1);
    items = AArray::NewWithSlotAndBlock(sizeof(Item), std::max(slots, 0), kBlock);
}

CoreAttrList::~CoreAttrList() noexcept(false) {
    SaveUndoStateInDestructor();
    if (!items) return;
    AArray* owned = items;
    items = nullptr;
    for (int32_t i = owned->numItems; i >= 1; --i) {
        Item item{};
        owned->GetItem(&item, i);
        DeleteAt(owned, i);
        DisposeValue(item);
    }
    owned->Dispose();
}

void CoreAttrList::ReleaseItems() {
    if (!items) return;
    AArray* old = items;
    items = nullptr;
    ReleaseHandles(old);
    old->Dispose();
}

// Whatever the image's Get got to (a Get that raised part-way left the
// items it added whole), the strings and bags are the list's own: the
// objects it names come back by life id to others, or go with the replay.
void ovcore::detail::DropImageOfMadeAgain(AUndoable* object) {
    if (object && object->IsInstanceOf("CoreAttrList")) static_cast<CoreAttrList*>(object)->ReleaseItems();
}

void CoreAttrList::ReleaseHandles(AArray* array) {
    for (int32_t i = 1; i <= array->numItems; ++i) {
        Item item{};
        array->GetItem(&item, i);
        if ((item.kind == kString || item.kind == kBinary) && item.value)
            OvDisposeHandle(reinterpret_cast<Handle>(item.value));
    }
}

// ---- lookup helpers

int32_t CoreAttrList::Locate(int32_t kind, const char* name) {
    if (!items || !name) return -1;
    for (int32_t i = 0; i < items->numItems; ++i) {
        const auto* item = static_cast<const Item*>(items->ReferenceItem(i + 1));
        if ((kind == 0 || item->kind == kind) && std::strcmp(item->name, name) == 0) return i;
    }
    return -1;
}

int32_t CoreAttrList::HolderOf(const APortable* object) const {
    if (!items || !object) return -1;
    for (int32_t i = 0; i < items->numItems; ++i) {
        const auto* item = static_cast<const Item*>(items->ReferenceItem(i + 1));
        if (item->kind == kObject && reinterpret_cast<const APortable*>(item->value) == object) return i;
    }
    return -1;
}

bool CoreAttrList::HoldsThroughLists(const APortable* target) const {
    // Each list once: the lists walked may themselves hold one another.
    std::vector<const CoreAttrList*> seen{this};
    for (size_t next = 0; next < seen.size(); ++next) {
        const CoreAttrList* list = seen[next];
        if (!list->items) continue;
        for (int32_t i = 0; i < list->items->numItems; ++i) {
            const auto* item = static_cast<const Item*>(list->items->ReferenceItem(i + 1));
            if (item->kind != kObject || !item->value) continue;
            const auto* held = reinterpret_cast<const APortable*>(item->value);
            if (held == target) return true;
            if (held->IsInstanceOf("CoreAttrList") && std::find(seen.begin(), seen.end(), held) == seen.end())
                seen.push_back(static_cast<const CoreAttrList*>(held));
        }
    }
    return false;
}

bool CoreAttrList::MayOwn(const APortable* object, const char* name, bool throughLists) const {
    if (!object) return true;
    if (object == this) return false;
    const int32_t at = HolderOf(object);
    if (at >= 0 &&
        (!name || std::strcmp(static_cast<const Item*>(items->ReferenceItem(at + 1))->name, name) != 0))
        return false;
    return !throughLists || !object->IsInstanceOf("CoreAttrList") ||
           !static_cast<const CoreAttrList*>(object)->HoldsThroughLists(this);
}

bool CoreAttrList::ItemAt(int32_t n, Item* item, unsigned char* found) {
    if (n < 0 || !items || n >= items->numItems) {
        if (!found) +XError("ATTR_NOT_FOUND", "int index", n, 0);
        *found = 0;
        return false;
    }
    items->GetItem(item, n + 1);
    if (found) *found = 1;
    return true;
}

int32_t CoreAttrList::ValueSize(const Item& item) {
    switch (item.kind) {
        case kInt: return 4;
        case kObject: return static_cast<int32_t>(sizeof(AUndoable*));
        case kString:
            return item.value ? static_cast<int32_t>(std::strlen(*reinterpret_cast<Handle>(item.value))) : 0;
        case kBinary: return item.value ? OvGetHandleSize(reinterpret_cast<Handle>(item.value)) : 0;
        default: return 0;
    }
}

// ---- basic operations

void CoreAttrList::AddAttr(int32_t kind, const char* name, intptr_t value) {
    SaveUndoState();
    AppendItem(kind, name, value);
}

// AddAttr after its record: reading an image back is no change to record.
// Recorded there, the installed manager (another document's, while a replay
// applies the list's image) would lose its redo history and could keep an
// image of the list half read.
void CoreAttrList::AppendItem(int32_t kind, const char* name, intptr_t value) {
    if (kind < kInt || kind > kBinary) RaiseInvalidKind(name ? name : "", kind);
    if (!name || std::strlen(name) > kMaxNameLength)
        +XError("ATTR_INVALID_NAME", "str name", name ? name : "", 0);
    if (!items) items = AArray::NewWithSlotAndBlock(sizeof(Item), 0, kBlock);
    Item item{};
    item.kind = kind;
    std::strcpy(item.name, name);
    item.value = value;
    items->InsertAtIndex(&item, items->numItems + 1);
}

intptr_t CoreAttrList::FindAttr(int32_t kind, const char* name, unsigned char* found) {
    const int32_t at = Locate(kind, name);
    if (at < 0) {
        if (!found) +XError("ATTR_NOT_FOUND", "str name", name ? name : "", "int kind", kind, 0);
        *found = 0;
        return 0;
    }
    if (found) *found = 1;
    return static_cast<const Item*>(items->ReferenceItem(at + 1))->value;
}

intptr_t CoreAttrList::RemoveAttr(int32_t kind, const char* name, unsigned char* found) {
    SaveUndoState();
    const int32_t at = Locate(kind, name);
    if (at < 0) {
        if (!found) +XError("ATTR_NOT_FOUND", "str name", name ? name : "", "int kind", kind, 0);
        *found = 0;
        return 0;
    }
    Item item{};
    items->GetItem(&item, at + 1);
    DeleteAt(items, at + 1);
    if (found) *found = 1;
    return item.value;
}

bool CoreAttrList::Take(int32_t kind, const char* name, unsigned char* found, bool remove, intptr_t* value) {
    unsigned char had = 0;
    unsigned char* flag = found ? &had : nullptr;
    *value = remove ? RemoveAttr(kind, name, flag) : FindAttr(kind, name, flag);
    if (!found) return true;  // a missing attribute has raised
    *found = had;
    return had != 0;
}

// ---- typed additions

// Room for one more item first, so that a replacement never loses the old
// attribute to a failed insertion.
void CoreAttrList::ReserveOne() {
    if (!items) items = AArray::NewWithSlotAndBlock(sizeof(Item), 1, kBlock);
    if (items->numItems >= items->GetSlots()) items->MoreSlots();
}

void CoreAttrList::AddInt(const char* name, int32_t value) {
    ReserveOne();
    unsigned char had = 0;
    RemoveInt(name, &had);
    AddAttr(kInt, name, value);
}

void CoreAttrList::AddIntIfNot(const char* name, int32_t value, int32_t skipValue) {
    if (value != skipValue) AddInt(name, value);
}

// The handle passes to the list only once its item is in: until then the
// owner disposes of it on any failure.
void CoreAttrList::ReplaceWithHandle(int32_t kind, const char* name, ovcore::HandleOwner& value) {
    ReserveOne();
    unsigned char had = 0;
    if (kind == kString)
        RemoveString(name, nullptr, 0, &had);
    else
        RemoveBagOBits(name, nullptr, 0, &had);
    AddAttr(kind, name, reinterpret_cast<intptr_t>(value.Get()));
    (void)value.Release();
}

void CoreAttrList::AddString(const char* name, const char* text) {
    const char* t = text ? text : "";
    ovcore::HandleOwner h(NewHandleWith(t, static_cast<int32_t>(std::strlen(t) + 1)));
    ReplaceWithHandle(kString, name, h);
}

void CoreAttrList::AddStringIfNotNull(const char* name, const char* text) {
    if (text) AddString(name, text);
}

void CoreAttrList::AddBagOBits(const char* name, const void* bytes, uint32_t size) {
    if (!bytes && size > 0)
        +XError("CORE_PTR_IS_NULL", "str className", "CoreAttrList", "str methodName", "AddBagOBits",
                "str pointerName", "bytes", 0);
    if (size > INT32_MAX)
        +XError("CORE_INTEGER_TOO_BIG", "str intName", "size", "long intVal", static_cast<int32_t>(size),
                "long maxIntVal", INT32_MAX, 0);
    ovcore::HandleOwner h(NewHandleWith(bytes, static_cast<int32_t>(size)));
    ReplaceWithHandle(kBinary, name, h);
}

void CoreAttrList::AddBagOBits(const char* name, char** handle) {
    if (!handle) return;
    AddBagOBits(name, *handle, static_cast<uint32_t>(OvGetHandleSize(handle)));
}

// The object's undo follows the list's before anything changes, and the old
// object goes last, so a failure on the way leaves the list as it was.
void CoreAttrList::AddObject(const char* name, AUndoable* object) {
    // Owned twice, or owning itself, the object would be disposed of twice
    // and its undoability switched without end.
    if (!MayOwn(object, name, true))
        +XError("CORE_INVALID_VALUE", "str className", "CoreAttrList", "str methodName", "AddObject",
                "str valName", "object", 0);
    ReserveOne();
    if (isAUndoable && object) object->SetUndoability(IsUndoEnabled(), 0);
    unsigned char had = 0;
    AUndoable* old = RemoveObject(name, &had);
    AddAttr(kObject, name, reinterpret_cast<intptr_t>(object));
    // Adding the object a name already holds must not dispose of it.
    if (old && old != object) old->Dispose();
}

// ---- typed lookups

int32_t CoreAttrList::FindInt(const char* name, unsigned char* found) {
    return static_cast<int32_t>(FindAttr(kInt, name, found));
}

int32_t CoreAttrList::FindIntAlways(const char* name, int32_t defaultValue, unsigned char* found) {
    unsigned char had = 0;
    const int32_t v = FindInt(name, &had);
    if (found) *found = had;
    return had ? v : defaultValue;
}

AUndoable* CoreAttrList::FindObject(const char* name, unsigned char* found) {
    return reinterpret_cast<AUndoable*>(FindAttr(kObject, name, found));
}

char* CoreAttrList::FindString(const char* name, char* buffer, int32_t size, unsigned char* found) {
    intptr_t v = 0;
    if (!Take(kString, name, found, false, &v)) return buffer;
    CopyText(buffer, size, v ? *reinterpret_cast<Handle>(v) : "");
    return buffer;
}

char* CoreAttrList::FindStringAlways(const char* name, char* buffer, int32_t size, const char* defaultText,
                                     unsigned char* found) {
    unsigned char had = 0;
    FindString(name, buffer, size, &had);
    if (found) *found = had;
    if (!had) CopyText(buffer, size, defaultText ? defaultText : "");
    return buffer;
}

uint32_t CoreAttrList::FindBagOBits(const char* name, void* buffer, uint32_t size, unsigned char* found) {
    intptr_t v = 0;
    if (!Take(kBinary, name, found, false, &v)) return 0;
    return static_cast<uint32_t>(CopyBag(buffer, size, reinterpret_cast<Handle>(v)));
}

// The size comes from the bag itself: another attribute of the same name
// (a string, a number) says nothing about the bag's bytes.
char** CoreAttrList::FindBagOBits(const char* name, unsigned char* found) {
    intptr_t v = 0;
    if (!Take(kBinary, name, found, false, &v)) return nullptr;
    Handle h = reinterpret_cast<Handle>(v);
    const int32_t bagSize = h ? OvGetHandleSize(h) : 0;
    return NewHandleWith(h ? *h : nullptr, bagSize);
}

// ---- typed removals

int32_t CoreAttrList::RemoveInt(const char* name, unsigned char* found) {
    return static_cast<int32_t>(RemoveAttr(kInt, name, found));
}

AUndoable* CoreAttrList::RemoveObject(const char* name, unsigned char* found) {
    return reinterpret_cast<AUndoable*>(RemoveAttr(kObject, name, found));
}

char* CoreAttrList::RemoveString(const char* name, char* buffer, int32_t size, unsigned char* found) {
    intptr_t v = 0;
    if (!Take(kString, name, found, true, &v)) return buffer;
    Handle h = reinterpret_cast<Handle>(v);
    if (buffer) CopyText(buffer, size, h ? *h : "");
    if (h) OvDisposeHandle(h);
    return buffer;
}

void* CoreAttrList::RemoveBagOBits(const char* name, void* buffer, uint32_t size, unsigned char* found) {
    intptr_t v = 0;
    if (!Take(kBinary, name, found, true, &v)) return buffer;
    Handle h = reinterpret_cast<Handle>(v);
    (void)CopyBag(buffer, size, h);
    if (h) OvDisposeHandle(h);
    return buffer;
}

void CoreAttrList::RemoveAllAndResize(int32_t slots) {
    OV_ASSERT(!IsUndoEnabled());
    if (!items) return;
    items->RemoveAll();
    items->Resize(std::max(slots, 0));
}

// ---- positional access

int32_t CoreAttrList::GetNumItems() { return items ? items->numItems : 0; }

void CoreAttrList::InfoNth(int32_t n, int32_t* kind, int32_t* nameLength, int32_t* valueSize,
                           unsigned char* found) {
    Item item{};
    if (!ItemAt(n, &item, found)) return;
    if (kind) *kind = item.kind;
    if (nameLength) *nameLength = static_cast<int32_t>(std::strlen(item.name));
    if (valueSize) *valueSize = ValueSize(item);
}

void CoreAttrList::InfoName(const char* name, int32_t* kind, int32_t* index, int32_t* valueSize,
                            unsigned char* found) {
    const int32_t at = Locate(0, name);
    if (at < 0) {
        if (!found) +XError("ATTR_NOT_FOUND", "str name", name ? name : "", 0);
        *found = 0;
        return;
    }
    Item item{};
    items->GetItem(&item, at + 1);
    if (found) *found = 1;
    if (kind) *kind = item.kind;
    if (index) *index = at;
    if (valueSize) *valueSize = ValueSize(item);
}

void CoreAttrList::FindNth(int32_t n, int32_t* kind, char* name, void* value, unsigned char* found) {
    Item item{};
    if (!ItemAt(n, &item, found)) return;
    if (kind) *kind = item.kind;
    if (name) std::strcpy(name, item.name);
    if (!value) return;
    switch (item.kind) {
        case kInt: {
            const auto v = static_cast<int32_t>(item.value);
            std::memcpy(value, &v, sizeof v);
            break;
        }
        case kString:
            std::strcpy(static_cast<char*>(value), item.value ? *reinterpret_cast<Handle>(item.value) : "");
            break;
        case kObject: {
            auto* p = reinterpret_cast<AUndoable*>(item.value);
            std::memcpy(value, &p, sizeof p);
            break;
        }
        case kBinary: {
            Handle h = reinterpret_cast<Handle>(item.value);
            const int32_t size = h ? OvGetHandleSize(h) : 0;
            if (size > 0) std::memcpy(value, *h, static_cast<size_t>(size));
            break;
        }
        default: break;
    }
}

void CoreAttrList::FindNthValue(int32_t n, int32_t* kind, char* name, intptr_t* value, unsigned char* found) {
    Item item{};
    if (!ItemAt(n, &item, found)) return;
    if (kind) *kind = item.kind;
    if (name) std::strcpy(name, item.name);
    if (value) *value = item.value;
}

void CoreAttrList::CopyNth(int32_t n, CoreAttrList* destination) {
    Item item{};
    ItemAt(n, &item, nullptr);
    switch (item.kind) {
        case kInt: destination->AddInt(item.name, static_cast<int32_t>(item.value)); break;
        case kString:
            destination->AddString(item.name, item.value ? *reinterpret_cast<Handle>(item.value) : "");
            break;
        case kObject: {
            auto* obj = reinterpret_cast<AUndoable*>(item.value);
            auto* copy = obj ? static_cast<AUndoable*>(obj->Copy()) : nullptr;
            OvCatchGuard([&] { destination->AddObject(item.name, copy); },
                         [&] {
                             if (copy) copy->Dispose();
                         });
            break;
        }
        case kBinary: {
            Handle h = reinterpret_cast<Handle>(item.value);
            destination->AddBagOBits(item.name, h ? *h : nullptr,
                                     static_cast<uint32_t>(h ? OvGetHandleSize(h) : 0));
            break;
        }
        default: InvalidKindFatal();
    }
}

void CoreAttrList::SetNthValue(int32_t n, intptr_t value) {
    Item item{};
    ItemAt(n, &item, nullptr);
    item.value = value;
    items->SetItem(&item, n + 1);
}

// ---- copies

CoreAttrList* CoreAttrList::ShallowCopy() {
    auto* copy = new CoreAttrList(*this);
    // A copy is a new object the manager has no record of.
    copy->lifeID = 0;
    copy->lastSave = 0;
    copy->items = nullptr;
    if (items) {
        OvCatchGuard([&] { copy->items = static_cast<AArray*>(items->Copy()); }, [&] { copy->Dispose(); });
    }
    return copy;
}

void CoreAttrList::ReplaceNthItemWithCopy(int32_t n) {
    Item item{};
    ItemAt(n, &item, nullptr);
    switch (item.kind) {
        case kInt: return;
        case kString:
        case kBinary:
            if (item.value) {
                Handle h = reinterpret_cast<Handle>(item.value);
                OvHandToHand(&h);
                item.value = reinterpret_cast<intptr_t>(h);
            }
            break;
        case kObject:
            if (item.value)
                item.value = reinterpret_cast<intptr_t>(reinterpret_cast<AObject*>(item.value)->Copy());
            break;
        default: InvalidKindFatal(); return;
    }
    items->SetItem(&item, n + 1);
}

AObject* CoreAttrList::Copy() {
    CoreAttrList* copy = ShallowCopy();
    // Until an item has its own value it is the original's: on a failure
    // those items leave the copy undisposed.
    int32_t done = 0;
    OvCatchGuard(
        [&] {
            for (; done < copy->GetNumItems(); ++done) copy->ReplaceNthItemWithCopy(done);
        },
        [&] {
            while (copy->items->numItems > done) DeleteAt(copy->items, copy->items->numItems);
            copy->Dispose();
        });
    return copy;
}

unsigned char CoreAttrList::Compare(CoreAttrList* other) {
    for (int32_t i = 0; i < GetNumItems(); ++i) {
        Item item{};
        items->GetItem(&item, i + 1);
        unsigned char had = 0;
        const intptr_t v = other->FindAttr(item.kind, item.name, &had);
        if (!had) return 0;
        switch (item.kind) {
            case kInt:
                if (static_cast<int32_t>(v) != static_cast<int32_t>(item.value)) return 0;
                break;
            case kObject:
                if (v != item.value) return 0;
                break;
            case kString: {
                const char* a = item.value ? *reinterpret_cast<Handle>(item.value) : "";
                const char* b = v ? *reinterpret_cast<Handle>(v) : "";
                if (std::strcmp(a, b) != 0) return 0;
                break;
            }
            default: break;  // bags: presence is enough
        }
    }
    return 1;
}

// ---- undo

void CoreAttrList::SaveUndoState() {
    if (isAUndoable) AUndoable::SaveUndoState();
}

void CoreAttrList::SetUndoability(unsigned char enable, unsigned char isNew) {
    AUndoable::SetUndoability(enable, isNew);
    if (isAUndoable) SetAttrObjectUndoability(enable, isNew);
}

void CoreAttrList::SetAttrObjectUndoability(unsigned char enable, unsigned char isNew) {
    for (int32_t i = 0; i < GetNumItems(); ++i) {
        Item item{};
        items->GetItem(&item, i + 1);
        if (item.kind == kObject && item.value)
            reinterpret_cast<AUndoable*>(item.value)->SetUndoability(enable, isNew);
    }
}

// ---- stream

void CoreAttrList::Put(AStream* stream, AIODesc* descriptor) {
    AUndoable::Put(stream, descriptor);
    WriteClassMark(stream);
    const int32_t n = GetNumItems();
    stream->WriteLong("num_items", n);
    for (int32_t i = 0; i < n; ++i) {
        Item item{};
        items->GetItem(&item, i + 1);
        stream->WriteLong("kind", item.kind);
        stream->WriteString("name", item.name);
        switch (item.kind) {
            case kString:
                stream->WriteStringHandle("string_value", reinterpret_cast<Handle>(item.value));
                break;
            case kObject:
                stream->WriteObjPtr("object_value", reinterpret_cast<APortable*>(item.value));
                break;
            case kInt: stream->WriteLong("int_value", static_cast<int32_t>(item.value)); break;
            case kBinary: {
                Handle h = reinterpret_cast<Handle>(item.value);
                const int32_t size = h ? OvGetHandleSize(h) : 0;
                stream->WriteLong("size_value", size);
                stream->WriteBytes("binary_value", size > 0 ? *h : nullptr, size);
                break;
            }
            default: InvalidKindFatal();
        }
    }
}

void CoreAttrList::Get(AStream* stream, AIODesc* descriptor) {
    AUndoable::Get(stream, descriptor);
    CheckClassMark(stream);
    // Strings and bags are the list's own; objects come back by life id.
    ReleaseItems();
    const int32_t count = stream->ReadLong("num_items");
    const int32_t fit = stream->IsRandom() ? stream->BytesRemaining() / kMinItemBytes : kUnknownLengthRoom;
    items = AArray::NewWithSlotAndBlock(sizeof(Item), std::clamp(count, 0, fit), kBlock);
    ReadItems(stream, count);
}

// Every object of the document is filled now: an object two lists own, or
// one that holds this list through lists it owns, would be disposed of
// twice; the later claim is dropped as damage. Claims go by the visit mark,
// which every object lacks when the pass begins.
void CoreAttrList::ReadComplete(AIODesc* descriptor) {
    AUndoable::ReadComplete(descriptor);
    for (int32_t i = GetNumItems() - 1; i >= 0; --i) {
        const auto* item = static_cast<const Item*>(items->ReferenceItem(i + 1));
        if (item->kind != kObject || !item->value) continue;
        auto* object = reinterpret_cast<APortable*>(item->value);
        const bool cycle = object->IsInstanceOf("CoreAttrList") &&
                           static_cast<CoreAttrList*>(object)->HoldsThroughLists(this);
        if (object->WasVisited() || cycle) {
            dprintf("Exception in AAttrList::Get()\n");
            DeleteAt(items, i + 1);
            continue;
        }
        object->MarkVisited();
    }
}

namespace {

// A binary item's bytes, in a new handle the caller owns. Raises "STRM_EOF"
// for a size the stream cannot hold (nothing is allocated then) and what
// reading raises (the handle is freed then).
Handle ReadBinaryValue(AStream* stream) {
    const int32_t size = stream->ReadLong("size_value");
    if (size < 0 || (stream->IsRandom() && size > stream->BytesRemaining())) +XError("STRM_EOF", 0);
    Handle h = OvNewHandleOrun(size);
    OvCatchGuard([&] { stream->ReadBytes("binary_value", size > 0 ? *h : nullptr, size); },
                 [&] { OvDisposeHandle(h); });
    return h;
}

}  // namespace

void CoreAttrList::ReadItems(AStream* stream, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        try {
            const int32_t kind = stream->ReadLong("kind");
            char name[kMaxNameLength + 1] = "";
            stream->ReadString("name", name, sizeof name);
            intptr_t value = 0;
            switch (kind) {
                case kString:
                    value = reinterpret_cast<intptr_t>(stream->ReadStringHandle("string_value"));
                    break;
                case kObject: {
                    APortable* object = stream->ReadObjPtr("object_value");
                    // A damaged document may name no undoable object, the
                    // list itself, or an object an item owns already. Loops
                    // through other lists wait for ReadComplete: those lists
                    // may not be filled yet.
                    if (object && (!object->IsInstanceOf("AUndoable") || !MayOwn(object, nullptr, false)))
                        +XError("DOMAIN_BAD_STRM_DATA", 0);
                    value = reinterpret_cast<intptr_t>(object);
                    break;
                }
                case kInt: value = stream->ReadLong("int_value"); break;
                case kBinary: value = reinterpret_cast<intptr_t>(ReadBinaryValue(stream)); break;
                default:
                    // The position in the stream is unknown from here on.
                    RaiseInvalidKind(name, kind);
            }
            OvCatchGuard([&] { AppendItem(kind, name, value); },
                         [&] {
                             if ((kind == kString || kind == kBinary) && value)
                                 OvDisposeHandle(reinterpret_cast<Handle>(value));
                         });
        } catch (const XError& e) {
            // A damaged item is skipped; nothing more can be read after the
            // stream's end, an unknown kind, or when memory ran out, nor by
            // a thread being deleted.
            if (StreamEnd(e) || e.FindCode("ATTR_INVALID_KIND") || e.FindCode("MEM_OUT_OF_MEMORY") ||
                e.FindCode("KILL_THREAD_SIGNAL"))
                throw;
            dprintf("Exception in AAttrList::Get()\n");
        }
    }
}
