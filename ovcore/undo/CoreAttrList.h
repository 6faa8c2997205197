// CoreAttrList: a persistent, undoable list of named, typed attributes that
// the host attaches to its objects: numbers (kind 1), strings (2), owned
// undoable objects (3) and bags of bytes (4), each under a name of at most
// 32 characters. Items keep the order in which they were added; replacing an
// attribute moves it to the end. The list owns every string and byte handle
// and every object of its items. Positions are counted from 0; lookups by
// name compare exactly and take the first match. A `found` flag may be
// null: a missing attribute then raises "ATTR_NOT_FOUND"; when it is given
// the operation answers 0 or null (or the buffer untouched) instead.
//
// Stream format (after the AUndoable part): class mark 'CATL' version 1;
// Long "num_items"; per item Long "kind", String "name", then by kind:
// Long "int_value" | StringHandle "string_value" | ObjPtr "object_value" |
// Long "size_value" + Bytes "binary_value".
//
// Error codes:
//   "ATTR_INVALID_KIND" ("str name", "int kind")  a kind outside 1..4 (also read)
//   "ATTR_INVALID_NAME" ("str name")  a name longer than 32 characters, or none
//   "ATTR_NOT_FOUND" ("str name", "int kind") | ("str name") | ("int index")
//   "STRM_EOF"  a stored byte count beyond what the stream still holds
//   "CORE_INVALID_VALUE" ("str className", "str methodName", "str valName")
//       AddObject of an object the list would own twice or that owns the list
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/base/OvTypes.h"
#include "ovcore/objsys/AUndoable.h"

OVCORE_API_BEGIN

class AArray;
class CoreAttrList;
namespace ovcore {
class HandleOwner;
}
namespace ovcore::detail {
/// For a replay that fails once images are applied, of each object it made
/// again (whose storage the manager keeps without running its destructor):
/// a list gives back what its image gave it, its items array and strings
/// and bags; the objects it names are left alone (they live on, or go with
/// the replay). Nothing for any other object. Raises nothing.
OVCORE_LOCAL void DropImageOfMadeAgain(AUndoable* object);
}  // namespace ovcore::detail

class CoreAttrList : public AUndoable {
    OV_DECLARE_PERSISTENT(CoreAttrList, AUndoable, "CATL", 1, 1)

    static constexpr int32_t kMaxNameLength = 32;
    enum Kind : int32_t { kInt = 1, kString = 2, kObject = 3, kBinary = 4 };

    /// One item: the value is a number, a handle or an object pointer.
    struct Item {
        int32_t kind;
        char name[kMaxNameLength + 1];
        intptr_t value;
    };

    /// A new, empty list. Raises "MEM_OUT_OF_MEMORY" (nothing left behind).
    static CoreAttrList* New();
    /// A new, empty list with room for `slots` items. Raises as New.
    static CoreAttrList* NewWithSize(int32_t slots);

    /// Member by member: the copy shares the items (use Copy for a list of its own).
    CoreAttrList(const CoreAttrList&) = default;
    CoreAttrList& operator=(const CoreAttrList&) = default;

    /// A deep copy: new object, life id 0, undo off, its own strings, bytes
    /// and object copies. Raises "MEM_OUT_OF_MEMORY" (nothing left behind).
    AObject* Copy() override;

    /// Writes the format above. Raises the stream's errors; an item of an
    /// unknown kind is the fatal "Invalid attr kind.".
    void Put(AStream* stream, AIODesc* descriptor) override;
    /// Reads the format above, replacing the items (old strings and bags are
    /// released, objects are not: an undo gives them back by life id). An
    /// item that fails to read is reported ("Exception in AAttrList::Get()")
    /// and skipped, and so is an object item naming no undoable object, the
    /// list itself or an object an earlier item holds; a kind outside 1..4 raises "ATTR_INVALID_KIND" and a
    /// stream-end error is raised again, each ending the read (the items read
    /// so far are kept). Never sizes anything beyond the bytes left. Records
    /// no undo state: the items go in as AddAttr puts them, without its
    /// SaveUndoState (an undo's image applied is no change to record).
    void Get(AStream* stream, AIODesc* descriptor) override;

    /// After an object document's read: an object item whose object an
    /// earlier claim holds (another list, a tree's leaf), or that holds this
    /// list through the lists it owns, is reported as Get reports damage and
    /// dropped; every other object is claimed (MarkVisited). Raises nothing.
    void ReadComplete(AIODesc* descriptor) override;
    /// AUndoable's, when the list takes part in undo (isAUndoable).
    void SaveUndoState() override;
    /// AUndoable's, then the same for every object attribute (isAUndoable).
    void SetUndoability(unsigned char enable, unsigned char isNew) override;

    /// 1 when every item has a match in other (same kind and name; equal
    /// numbers, texts, object pointers; bags by presence only).
    virtual unsigned char Compare(CoreAttrList* other);
    /// Appends an item; the list takes value over. Raises
    /// "ATTR_INVALID_KIND", "ATTR_INVALID_NAME", "MEM_OUT_OF_MEMORY".
    virtual void AddAttr(int32_t kind, const char* name, intptr_t value);
    /// Replaces (or adds) the int attribute.
    virtual void AddInt(const char* name, int32_t value);
    /// Replaces (or adds) the string attribute with a copy of text.
    virtual void AddString(const char* name, const char* text);
    /// Replaces (or adds) the object attribute; the old object is disposed
    /// of; the list owns object from now on (on an error the list is as it
    /// was and the object stays the caller's). Raises "CORE_INVALID_VALUE"
    /// ("str className" "CoreAttrList", "str methodName" "AddObject", "str
    /// valName" "object") for the list itself, an object another name holds,
    /// or a list that holds this one through the lists it owns.
    virtual void AddObject(const char* name, AUndoable* object);
    /// A copy of the handle's bytes; a null handle adds nothing.
    virtual void AddBagOBits(const char* name, char** handle);
    /// Replaces (or adds) the binary attribute with a copy of size bytes.
    /// Raises "CORE_PTR_IS_NULL" ("str className" "CoreAttrList", "str
    /// methodName" "AddBagOBits", "str pointerName" "bytes") for null bytes
    /// with a size above 0, "CORE_INTEGER_TOO_BIG" for a size above
    /// 2^31-1, memory errors; the list is unchanged then.
    virtual void AddBagOBits(const char* name, const void* bytes, uint32_t size);
    virtual void AddIntIfNot(const char* name, int32_t value, int32_t skipValue);
    virtual void AddStringIfNotNull(const char* name, const char* text);
    /// Never raises for a missing attribute.
    virtual int32_t FindIntAlways(const char* name, int32_t defaultValue, unsigned char* found);
    virtual char* FindStringAlways(const char* name, char* buffer, int32_t size, const char* defaultText,
                                   unsigned char* found);
    /// Adds the item at n to destination by its kind (objects copied).
    virtual void CopyNth(int32_t n, CoreAttrList* destination);
    virtual int32_t GetNumItems();
    virtual void InfoNth(int32_t n, int32_t* kind, int32_t* nameLength, int32_t* valueSize,
                         unsigned char* found);
    virtual void InfoName(const char* name, int32_t* kind, int32_t* index, int32_t* valueSize,
                          unsigned char* found);
    /// The raw value of the first item of that kind and name.
    virtual intptr_t FindAttr(int32_t kind, const char* name, unsigned char* found);
    /// Name (33 bytes) and value (number, text, pointer or bytes) of item n.
    virtual void FindNth(int32_t n, int32_t* kind, char* name, void* value, unsigned char* found);
    virtual void FindNthValue(int32_t n, int32_t* kind, char* name, intptr_t* value, unsigned char* found);
    virtual int32_t FindInt(const char* name, unsigned char* found);
    /// Copies at most size bytes and terminates at buffer[size-1].
    virtual char* FindString(const char* name, char* buffer, int32_t size, unsigned char* found);
    virtual AUndoable* FindObject(const char* name, unsigned char* found);
    /// A new handle (the caller's) with a copy of the bag's bytes.
    virtual char** FindBagOBits(const char* name, unsigned char* found);
    /// Copies at most size bytes of the bag; answers the bag's size.
    virtual uint32_t FindBagOBits(const char* name, void* buffer, uint32_t size, unsigned char* found);
    /// Removes the item; its value passes to the caller (nothing disposed).
    /// Raises what SaveUndoState raises, before anything changes, and
    /// "ATTR_NOT_FOUND"; an array that cannot give its room back keeps it.
    virtual intptr_t RemoveAttr(int32_t kind, const char* name, unsigned char* found);
    virtual int32_t RemoveInt(const char* name, unsigned char* found);
    virtual char* RemoveString(const char* name, char* buffer, int32_t size, unsigned char* found);
    virtual AUndoable* RemoveObject(const char* name, unsigned char* found);
    virtual void* RemoveBagOBits(const char* name, void* buffer, uint32_t size, unsigned char* found);
    /// Asserts "!IsUndoEnabled()"; removes every item (nothing disposed).
    virtual void RemoveAllAndResize(int32_t slots);
    virtual void SetIsAUndoable(unsigned char on) { isAUndoable = on; }
    virtual void SetAttrObjectUndoability(unsigned char enable, unsigned char isNew);

    AArray* GetItems() const { return items; }

protected:
    CoreAttrList() = default;
    /// SaveUndoState, then every value disposed of, last item first.
    ~CoreAttrList() noexcept(false) override;
    void ICoreAttrList(int32_t slots);

    virtual void ReplaceNthItemWithCopy(int32_t n);
    virtual CoreAttrList* ShallowCopy();
    /// Overwrites item n's value; nothing disposed, no undo state.
    virtual void SetNthValue(int32_t n, intptr_t value);

    AArray* items = nullptr;
    unsigned char isAUndoable = 1;

private:
    // Position (from 0) of the first item of that kind (0: any) and name; -1.
    int32_t Locate(int32_t kind, const char* name);
    // Position of the first object item holding object; -1.
    int32_t HolderOf(const APortable* object) const;
    // True when target is an object of this list or of a list it holds, at
    // any depth.
    bool HoldsThroughLists(const APortable* target) const;
    // False when owning object under name (null: a new item) would make it
    // owned twice or the list own itself (with throughLists, also through
    // the lists it holds).
    bool MayOwn(const APortable* object, const char* name, bool throughLists) const;
    // Makes room for one more item (the array when there is none).
    void ReserveOne();
    // Replaces the string (kString) or bag (kBinary) attribute by value's
    // handle; the list owns it on success, value still does on failure.
    void ReplaceWithHandle(int32_t kind, const char* name, ovcore::HandleOwner& value);
    // Finds (or removes) the attribute's value; false when it is missing and
    // `found` is given (set either way); with a null `found` a missing one raises.
    bool Take(int32_t kind, const char* name, unsigned char* found, bool remove, intptr_t* value);
    // Item at n, or raises "ATTR_NOT_FOUND" ("int index") / answers false.
    bool ItemAt(int32_t n, Item* item, unsigned char* found);
    // Reads the items of Get.
    void ReadItems(AStream* stream, int32_t count);
    // AddAttr without SaveUndoState: what Get reads restores the list.
    void AppendItem(int32_t kind, const char* name, intptr_t value);
    // Releases the handles of an items array (objects are left alone).
    static void ReleaseHandles(AArray* array);
    // Releases the items array and its handles (objects are left alone).
    void ReleaseItems();
    friend void ovcore::detail::DropImageOfMadeAgain(AUndoable* object);
    static int32_t ValueSize(const Item& item);
};

OVCORE_API_END
