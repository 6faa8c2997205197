// The classes documents of trees are made of in the tree tests, the trees
// fuzzer and its corpus maker: an undoable item, a holder of two objects
// and a tree of the base class. Neither the item nor the holder owns what
// it refers to, so a failed read of their documents leaves nothing behind.
// Header-only, without the test framework.
#pragma once

#include <cstdint>

#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/AUndoable.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/stream/AStream.h"
#include "ovcore/trees/A23Tree.h"

namespace treedoc {

/// A tree item: an undoable object holding a value. Body: class mark
/// (version 1), Long "value".
class TreeItem : public AUndoable {
    OV_DECLARE_PERSISTENT(TreeItem, AUndoable, "TITE", 1, 1)
    /// Raises "MEM_OUT_OF_MEMORY".
    static TreeItem* New(int32_t value) {
        auto* item = new TreeItem;
        item->IUndoable(0);
        item->value = value;
        return item;
    }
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
    TreeItem() = default;
    ~TreeItem() noexcept(false) override { SaveUndoStateInDestructor(); }
};
inline APortable* TreeItem::RegNew() { return new TreeItem; }
inline void TreeItem::PCRegister() { PClassAdd(static_cast<int32_t>(kClassID), "TreeItem", RegNew); }

/// Two references it does not own (its destructor touches neither), so
/// that one document can hold several trees. Body: class mark (version 1),
/// ObjPtr "a", ObjPtr "b".
class TreePair : public AUndoable {
    OV_DECLARE_PERSISTENT(TreePair, AUndoable, "TPAI", 1, 1)
    /// Raises "MEM_OUT_OF_MEMORY".
    static TreePair* New(APortable* first, APortable* second) {
        auto* pair = new TreePair;
        pair->IUndoable(0);
        pair->a = first;
        pair->b = second;
        return pair;
    }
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
    TreePair() = default;
    ~TreePair() noexcept(false) override { SaveUndoStateInDestructor(); }
};
inline APortable* TreePair::RegNew() { return new TreePair; }
inline void TreePair::PCRegister() { PClassAdd(static_cast<int32_t>(kClassID), "TreePair", RegNew); }

/// A tree of the base class, which offers no insertion of its own; it is
/// written and read as an A23Tree.
class PlainTree : public A23Tree {
public:
    /// Raises "MEM_OUT_OF_MEMORY".
    static PlainTree* Make() {
        return ovcore::NewObject(new PlainTree, [](PlainTree& t) { t.I23Tree(); });
    }
    /// Appends a leaf holding item. Raises "MEM_OUT_OF_MEMORY".
    void Append(void* item) {
        ovcore::ObjectOwner<A23Node> leaf(A23Node::New());
        leaf->iCount = 1;
        leaf->iChild[0] = item;
        InsertAbsolute(nullptr, leaf.Get(), 0);
        (void)leaf.Release();
    }
    /// Names the nodes of other (none for null) as its own, without copying.
    void ShareNodesOf(const A23Tree* other) {
        iTop = other ? const_cast<A23Node*>(other->Top()) : nullptr;
        iFirst = other ? const_cast<A23Node*>(other->First()) : nullptr;
        iLast = other ? const_cast<A23Node*>(other->Last()) : nullptr;
    }
};

}  // namespace treedoc
