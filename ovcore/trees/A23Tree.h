// A23Tree: a sequence of items in the leaves of an order-statistic 2-3 tree
// (A23Node). Every node counts the leaves under it, so an item is found by
// its position (from 0), inserted next to a leaf and removed in logarithmic
// time; the leaves are chained in order for walks. The tree and its nodes
// are persistent, undoable objects: every change is announced to the undo
// manager before it is made (the tree first, then each node before its first
// changed field; a node made during an operation is announced once, by
// SetUndoability(..., TRUE), before it is linked in).
//
// Hints name leaves: a hint is the leaf node's address, pointer-wide
// (intptr_t); 0 names no leaf (an empty tree, a walk past either end).
// Nothing checks that a hint belongs to the tree it is given to.
//
// A23Tree offers no public insertion: A23TreeAC (accumulating values) does.
// The destructor deletes no node: empty the tree with RemoveAll or
// DisposeAll first. Insertion makes every node it needs and saves every
// undo image before it changes a link, so a failure of the allocator or of
// the undo manager leaves the tree as it was.
//
// Stream form (after the AUndoable part): class mark 'A23t' version 1;
// ObjPtr "Top", ObjPtr "First", ObjPtr "Last". Reading raises
// "A23_STREAM_CORRUPT" ("str field") for a reference that is not an A23Node.
// A tree read from a stream is proved whole before it is handed out: every
// node of the accumulating kind in an accumulating tree; each node in one
// place of one tree (its parent names it, the root none); two or three
// children per internal node; all leaves at one depth; every count (and
// value) the sum of its children's, leaf values 0 or more; the leaf chain,
// First and Last the leaves in tree order; every item null or an AUndoable
// that is neither a node nor the tree, and in one leaf only. Anything else
// raises "A23_STREAM_CORRUPT". An object document checks once every object
// is filled (ReadComplete); any other reader at the end of Get, where the
// nodes must already be filled. Undo images are not checked.
//
// The destructor touches no other object, so a document whose read fails
// disposes of the tree's nodes and items (MayDisposeReferences).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "ovcore/base/Export.h"
#include "ovcore/objsys/AUndoable.h"
#include "ovcore/trees/A23Node.h"

// Internal types stay out of the exported region: declared there, they
// would be exported with the classes that name them.
namespace ovcore::detail {
class A23FreshNodes;
}

OVCORE_API_BEGIN

class A23Tree : public AUndoable {
    OV_DECLARE_PERSISTENT(A23Tree, AUndoable, "A23t", 1, 1)

    /// A new, empty tree. Raises "MEM_OUT_OF_MEMORY".
    static A23Tree* New();

    /// Member by member: a copy shares the nodes.
    A23Tree(const A23Tree&) = default;
    A23Tree& operator=(const A23Tree&) = default;

    /// The root's count; 0 when empty. Raises nothing.
    virtual int32_t NumItems();
    /// Set *hint to the first (last) leaf, 0 when empty; answer its item.
    virtual void* GetFirst(intptr_t* hint);
    virtual void* GetLast(intptr_t* hint);
    /// *hint = the leaf at index (0 when out of range); answers its item.
    virtual void* GetNth(int32_t index, intptr_t* hint);
    /// The next (previous) leaf; from 0 the first (last). Raises nothing.
    virtual void* GetNext(intptr_t* hint);
    virtual void* GetPrevious(intptr_t* hint);
    /// The leaf's item; null for hint 0.
    virtual void* GetItem(intptr_t hint);
    /// TRUE exactly for hint 0.
    virtual unsigned char IsPastEnd(intptr_t hint);
    /// Removes the leaf at index; nothing when out of range. Raises what the
    /// undo manager raises.
    virtual void RemoveByIndex(int32_t index);
    /// Removes the leaf; 0 does nothing beyond the tree's SaveUndoState.
    virtual void RemoveByHint(intptr_t hint);
    /// Empties the tree, disposing of every node; items untouched. Every
    /// undo image (tree and nodes) and the manager's room to note each
    /// node's end are taken before the first change: a failure there leaves
    /// the tree as it was. A node whose disposal raises all the same (a
    /// host's disposal hook) has gone: every other node still goes and the
    /// error passes on with the tree empty. Raises what the undo manager
    /// raises.
    virtual void RemoveAll();
    /// Disposes of every non-null item, then RemoveAll. An item's Dispose
    /// (and SaveUndoState) may call back in: meanwhile the tree refuses to
    /// change its shape (RefusedWhileCallingItems) and a Dispose of the tree
    /// waits for the end of DisposeAll. Each item leaves its leaf before its
    /// Dispose. Raises what an item's Dispose raises (that item has left its
    /// leaf, the items not yet disposed stay in the tree; a Dispose of the
    /// tree that waited is dropped) and what the undo manager raises: the
    /// images of the tree, every node and every item, and the manager's room
    /// to note each one's end, are taken before the first item goes; a
    /// failure there changes nothing.
    virtual void DisposeAll();
    /// AUndoable's; while the tree calls its items (DisposeAll,
    /// SetUndoability), once that call ends.
    void Dispose() override;
    virtual void I23Tree();

    /// Nothing when enable equals IsUndoEnabled(); otherwise the root's
    /// (passed down to every node and item), then AUndoable's: after a
    /// failure the tree keeps its old state and a second call completes
    /// the switch. An item may call back in, as during DisposeAll. Raises
    /// what the undo manager and the items raise.
    void SetUndoability(unsigned char enable, unsigned char isNew) override;
    /// The block's size plus the root's Size.
    int32_t Size() override;
    /// Writes the form above. Raises the stream's errors.
    void Put(AStream* stream, AIODesc* descriptor) override;
    /// Reads the form above; outside an object document (and undo) also the
    /// check above. Raises the stream's errors and "A23_STREAM_CORRUPT".
    void Get(AStream* stream, AIODesc* descriptor) override;
    /// The check above. Raises "A23_STREAM_CORRUPT" ("str field").
    void ReadComplete(AIODesc* descriptor) override;
    /// FALSE: disposing of a tree disposes of no node and no item.
    unsigned char MayDisposeReferences() const override { return 0; }

    A23Node* Top() const { return iTop; }
    A23Node* First() const { return iFirst; }
    A23Node* Last() const { return iLast; }

protected:
    A23Tree() = default;
    /// SaveUndoState, then AUndoable's destructor; deletes no node.
    ~A23Tree() noexcept(false) override;

    /// Links a prepared leaf (count 1, item in iChild[0]) after ref (after
    /// TRUE) or before it; a null ref means the front (after) or the end
    /// (before); a null leaf does nothing. Raises "MEM_OUT_OF_MEMORY", what
    /// the undo manager raises (the tree unchanged then) and
    /// "A23_STREAM_CORRUPT" for links a damaged document broke.
    virtual void InsertAbsolute(void* ref, void* newLeaf, unsigned char after);
    /// Unlinks the leaf and disposes of it (the tree's SaveUndoState first,
    /// also for null). Raises as InsertAbsolute.
    virtual void RemoveAbsolute(void* leaf);
    /// The leaf at index; null when out of range.
    virtual void* FindAbsolute(int32_t index);
    /// A new node of the tree's node class (A23Node::New here).
    virtual void* GetNewNode();

    /// While the tree calls its items (their Dispose in DisposeAll, their
    /// SetUndoability): fails the assertion "not while the tree calls its
    /// items" and answers TRUE (the caller then changes nothing); FALSE
    /// otherwise.
    bool RefusedWhileCallingItems() const;
    /// Marks the tree as calling its items for its lifetime (calls may nest:
    /// an item may call SetUndoability during DisposeAll).
    class CallingItems {
    public:
        explicit CallingItems(A23Tree& tree) : tree_(tree), outer_(std::exchange(tree.iCallingItems, 1)) {
            // A Dispose that waited on an earlier call which raised went with it.
            if (!outer_) tree.iDisposeWhenDone = 0;
        }
        ~CallingItems() { tree_.iCallingItems = outer_; }
        CallingItems(const CallingItems&) = delete;
        CallingItems& operator=(const CallingItems&) = delete;

    private:
        A23Tree& tree_;
        const unsigned char outer_;
    };
    /// Once the outermost call of the items has ended: answers whether a
    /// Dispose of the tree waited for it, and forgets it.
    bool TakeDisposeWhenDone() { return !iCallingItems && std::exchange(iDisposeWhenDone, 0) != 0; }

    A23Node* iTop = nullptr;
    A23Node* iFirst = nullptr;
    A23Node* iLast = nullptr;

private:
    unsigned char iCallingItems = 0;
    unsigned char iDisposeWhenDone = 0;

    int64_t SaveAllForRemoval();
    int64_t SaveItemsForDisposal();
    void LinkLeaf(A23Node* ref, A23Node* leaf, bool after);
    void MakeRoot(A23Node* root, A23Node* first, A23Node* second);
    static A23Node* Split(A23Node* p, int i, A23Node* a, A23Node* n);
    OVCORE_LOCAL void Climb(A23Node* ref, A23Node* leaf, unsigned char after,
                            ovcore::detail::A23FreshNodes& fresh);
    static void Borrow(A23Node* p, A23Node* s, bool right);
    static void Merge(A23Node* only, A23Node* s, bool right);
    void Unchain(A23Node* leaf);
    // One level of the removal; answers the node to drop next, or null.
    A23Node* DropAndRebalance(A23Node* drop);
};

OVCORE_API_END

namespace ovcore::detail {
/// Deepest a 2-3 tree of int32 counts can be; walks of a damaged document stop there.
inline constexpr int kMaxA23Depth = 64;
/// Place (0..2) of child in parent; raises "A23_STREAM_CORRUPT" when absent.
int A23PlaceOf(const A23Node* parent, const A23Node* child);
/// The undo image of a leaf's item (its SaveUndoState, host code) when a
/// manager is installed and the item is an AUndoable; answers 1 when the
/// manager will note its end (undo on), else 0. Raises what it raises.
int64_t A23SaveItemImage(void* item);
/// SetFromChildren on node and every ancestor up to the root.
void A23UpdateUp(A23Node* node);
/// Proves a tree read from a stream whole (the check in the comment at the
/// top). withMarks: a node already visited (WasVisited) has a place in
/// another tree, and each node is marked; else only this tree counts.
/// Raises "A23_STREAM_CORRUPT" ("str field").
void CheckReadTree(const A23Tree& tree, bool withMarks);
/// Whether item may be a leaf's item in tree read from a stream: null, or
/// an AUndoable that is neither a node nor the tree.
bool IsItemFor(const A23Tree& tree, const void* item);
}  // namespace ovcore::detail
