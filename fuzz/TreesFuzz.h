// What the 2-3 tree readers' fuzzer, its replay and its corpus maker share:
// the bring-up, the item class and a holder of two objects. Neither class
// owns what it refers to, so a failed read must leave nothing behind.
#pragma once

#include <cstdint>

#include "ovcore/objsys/AUndoable.h"
#include "ovcore/stream/AStream.h"

namespace ovfuzz {

/// A tree item: an undoable object holding a value. Body: class mark
/// (version 1), Long "value".
class TreeItem : public AUndoable {
public:
    static constexpr uint32_t kID = 0x54495445;  // 'TITE'
    static APortable* RegNew() { return new TreeItem; }
    /// Raises "MEM_OUT_OF_MEMORY".
    static TreeItem* New(int32_t value) {
        auto* item = new TreeItem;
        item->IUndoable(0);
        item->value = value;
        return item;
    }
    OV_DECLARE_CLASS(TreeItem, AUndoable)
    uint32_t GetClassID() const override { return kID; }
    unsigned char GetVersionWritten() const override { return 1; }
    unsigned char GetMinVersionRead() const override { return 1; }
    unsigned char GetMaxVersionRead() const override { return 1; }
    const char* GetExtensionDescription() const override { return "NO_EXTENSIONS"; }
    void Put(AStream* s, AIODesc* d) override {
        AUndoable::Put(s, d);
        WriteClassMark(s);
        s->WriteLong("value", value);
    }
    void Get(AStream* s, AIODesc* d) override {
        AUndoable::Get(s, d);
        CheckClassMark(s);
        value = s->ReadLong("value");
    }
    int32_t value = 0;

protected:
    ~TreeItem() noexcept(false) override { SaveUndoStateInDestructor(); }
};

/// Two references it does not own, so that one document can hold several
/// trees. Body: class mark (version 1), ObjPtr "a", ObjPtr "b".
class TreePair : public AUndoable {
public:
    static constexpr uint32_t kID = 0x54504149;  // 'TPAI'
    static APortable* RegNew() { return new TreePair; }
    /// Raises "MEM_OUT_OF_MEMORY".
    static TreePair* New(APortable* first, APortable* second) {
        auto* pair = new TreePair;
        pair->IUndoable(0);
        pair->a = first;
        pair->b = second;
        return pair;
    }
    OV_DECLARE_CLASS(TreePair, AUndoable)
    uint32_t GetClassID() const override { return kID; }
    unsigned char GetVersionWritten() const override { return 1; }
    unsigned char GetMinVersionRead() const override { return 1; }
    unsigned char GetMaxVersionRead() const override { return 1; }
    const char* GetExtensionDescription() const override { return "NO_EXTENSIONS"; }
    unsigned char MayDisposeReferences() const override { return 0; }
    void Put(AStream* s, AIODesc* d) override {
        AUndoable::Put(s, d);
        WriteClassMark(s);
        s->WriteObjPtr("a", a);
        s->WriteObjPtr("b", b);
    }
    void Get(AStream* s, AIODesc* d) override {
        AUndoable::Get(s, d);
        CheckClassMark(s);
        a = s->ReadObjPtr("a");
        b = s->ReadObjPtr("b");
    }
    APortable* a = nullptr;
    APortable* b = nullptr;

protected:
    ~TreePair() noexcept(false) override { SaveUndoStateInDestructor(); }
};

/// Once per process: the memory layer, the object and IFF documents, the
/// tree classes (A23TreeClassInit and the compact tree), TreeItem and
/// TreePair; a fatal routine that counts and lets the reader go on. Raises
/// the registry's errors.
void BringUpTrees();

}  // namespace ovfuzz
