// A23Node: one node of an order-statistic 2-3 tree (A23Tree). Every node
// knows how many leaves lie under it; a node whose count is 1 or less is a
// leaf. An internal node holds two or three children in order (the third
// place null for two); a leaf holds its item in iChild[0] and its previous
// and next leaf in iChild[1] and iChild[2] (null at either end of the
// sequence). Items are untyped pointers that, where the tree writes,
// disposes of or switches undo on them, must be AUndoable objects.
//
// Stream form (after the AUndoable part): class mark 'A23n' version 1;
// Long "Count"; ObjPtr "Parent"; ObjPtr "Child" three times, iChild[0..2].
// Reading checks the references: a Parent, or a Child of an internal node,
// or a leaf's previous or next that is not an A23Node raises
// "A23_STREAM_CORRUPT" ("str field"), as does a negative count or an
// internal node without its first two children. The tree that holds the
// node checks the rest once the nodes are filled (A23Tree.h).
//
// A node's destructor touches no other object: a document whose read fails
// disposes of the nodes and items that only nodes and trees refer to.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/objsys/AUndoable.h"

OVCORE_API_BEGIN

class A23Node : public AUndoable {
    OV_DECLARE_PERSISTENT(A23Node, AUndoable, "A23n", 1, 1)

    /// A new node: count 0, parent and children null. Raises "MEM_OUT_OF_MEMORY".
    static A23Node* New();

    /// Member by member: a copy shares the neighbours and children.
    A23Node(const A23Node&) = default;
    A23Node& operator=(const A23Node&) = default;

    /// IUndoable; count 0; parent and children null. Raises nothing.
    virtual void I23Node();
    /// SaveUndoState; for an internal node every child's RemoveChildren,
    /// then the child is disposed of and its place nulled. A leaf keeps its
    /// item and links. Raises what the undo manager raises.
    virtual void RemoveChildren();
    /// SaveUndoState; the count becomes the sum of the children's counts.
    /// Raises what the undo manager raises.
    virtual void SetFromChildren();

    /// Nothing when enable equals IsUndoEnabled(); otherwise the same on
    /// every child (internal node) or on the item (leaf), then AUndoable's.
    /// Raises what the undo manager and the item raise.
    void SetUndoability(unsigned char enable, unsigned char isNew) override;
    /// The block's size, plus every child's Size for an internal node.
    int32_t Size() override;
    /// Writes the form above. Raises the stream's errors.
    void Put(AStream* stream, AIODesc* descriptor) override;
    /// Reads the form above. Raises the stream's errors and "A23_STREAM_CORRUPT".
    void Get(AStream* stream, AIODesc* descriptor) override;
    /// FALSE: disposing of a node disposes of nothing it refers to.
    unsigned char MayDisposeReferences() const override { return 0; }

    bool IsLeaf() const { return iCount <= 1; }
    /// Child place i of an internal node (0..2).
    A23Node* Child(int i) const { return static_cast<A23Node*>(iChild[i]); }
    /// A leaf's neighbours.
    A23Node* Prev() const { return static_cast<A23Node*>(iChild[1]); }
    A23Node* Next() const { return static_cast<A23Node*>(iChild[2]); }
    /// Number of non-null child places among the first three (internal node).
    int NumChildren() const {
        return (iChild[0] != nullptr) + (iChild[1] != nullptr) + (iChild[2] != nullptr);
    }

    int32_t iCount = 0;
    A23Node* iParent = nullptr;
    void* iChild[3] = {nullptr, nullptr, nullptr};

protected:
    // Every field is set here: the zero-filled allocation is not relied on.
    A23Node() = default;
    /// SaveUndoState, then AUndoable's destructor; deletes nothing.
    ~A23Node() noexcept(false) override;
};

OVCORE_API_END

namespace ovcore::detail {
/// Raises "A23_STREAM_CORRUPT" ("str field" field).
[[noreturn]] void RaiseA23Corrupt(const char* field);
/// The item pointer of an object read from a stream (null stays null).
inline void* ItemFromPortable(APortable* p) { return static_cast<AObject*>(p); }
/// The object behind an item pointer, as the trees treat it.
inline AUndoable* ItemAsUndoable(void* item) { return static_cast<AUndoable*>(static_cast<AObject*>(item)); }
/// The object behind an item pointer, as a stream writes it (a persistent object).
inline APortable* ItemAsPortable(void* item) { return static_cast<APortable*>(static_cast<AObject*>(item)); }
/// The node a reference read from a stream names; raises "A23_STREAM_CORRUPT"
/// (field) when it is not null and not an A23Node.
A23Node* NodeFromPortable(APortable* p, const char* field);
}  // namespace ovcore::detail
