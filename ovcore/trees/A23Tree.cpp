// The 2-3 tree machinery: lookup by position, insertion with splits,
// removal with borrowing and merging, walks and the stream form.
#include "ovcore/trees/A23Tree.h"

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

#include "ovcore/base/HostCall.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/objsys/internal/UndoableEnds.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AStream.h"

using ovcore::detail::A23PlaceOf;
using ovcore::detail::A23UpdateUp;
using ovcore::detail::kMaxA23Depth;
using ovcore::detail::RaiseA23Corrupt;

namespace ovcore::detail {

int A23PlaceOf(const A23Node* parent, const A23Node* child) {
    for (int i = 0; i < 3; ++i)
        if (parent->iChild[i] == child) return i;
    RaiseA23Corrupt("Parent");
}

int64_t A23SaveItemImage(void* item) {
    if (!AUndoMgr::GetUndoMgr()) return 0;
    int64_t ends = 0;
    auto* object = static_cast<AObject*>(item);
    // The item's own code, called as its Dispose is: it may call back in.
    ovcore::CallHost([&] {
        if (!object->IsInstanceOf("AUndoable")) return;
        auto* undoable = static_cast<AUndoable*>(object);
        undoable->SaveUndoState();
        ends = undoable->IsUndoEnabled();
    });
    return ends;
}

void A23UpdateUp(A23Node* node) {
    for (int depth = 0; node && depth <= kMaxA23Depth; ++depth, node = node->iParent) node->SetFromChildren();
}

// The nodes an insertion makes before it changes anything; those not linked
// in when it ends (by a failure) are disposed of.
class A23FreshNodes {
public:
    A23FreshNodes() = default;
    A23FreshNodes(const A23FreshNodes&) = delete;
    A23FreshNodes& operator=(const A23FreshNodes&) = delete;
    ~A23FreshNodes() noexcept(false) {
        for (int i = taken; i < made; ++i) nodes[i]->Dispose();
    }
    template <class Maker>
    void Make(int count, Maker&& make) {
        for (; made < count; ++made) nodes[made] = make();
    }
    A23Node* Take() { return nodes[taken++]; }

private:
    A23Node* nodes[kMaxA23Depth + 2] = {};
    int made = 0;
    int taken = 0;
};

}  // namespace ovcore::detail

namespace {

A23Node* AsNode(intptr_t hint) { return reinterpret_cast<A23Node*>(hint); }
intptr_t AsHint(const A23Node* node) { return reinterpret_cast<intptr_t>(node); }
void* ItemOf(const A23Node* leaf) { return leaf ? leaf->iChild[0] : nullptr; }

// How many nodes linking a leaf next to ref makes: one per full ancestor
// that splits, and a new root when the splits (or a lone leaf) reach the top.
int NodesNeeded(const A23Node* ref) {
    const A23Node* p = ref->iParent;
    if (!p) return 1;
    int n = 0;
    while (p->iChild[2]) {
        ++n;
        if (!p->iParent) return n + 1;
        p = p->iParent;
        if (n > kMaxA23Depth) RaiseA23Corrupt("Parent");
    }
    return n;
}

// How many ancestors node has (a damaged chain stops at the deepest tree).
int DepthOf(const A23Node* node) {
    int depth = 0;
    for (const A23Node* p = node->iParent; p && depth <= kMaxA23Depth; p = p->iParent) ++depth;
    return depth;
}

void SaveChildren(const A23Node* node) {
    for (int i = 0; i < 3; ++i)
        if (node->Child(i)) node->Child(i)->SaveUndoState();
}

// The undo image of every node an insertion next to ref changes, taken
// before the first link changes; also checks the links on the way up.
void SaveForInsert(A23Node* ref, A23Node* leaf, bool after) {
    leaf->SaveUndoState();
    ref->SaveUndoState();
    if (A23Node* neighbour = after ? ref->Next() : ref->Prev()) neighbour->SaveUndoState();
    bool splitting = true;
    int depth = 0;
    for (A23Node *c = ref, *p = ref->iParent; p; c = p, p = p->iParent) {
        if (++depth > kMaxA23Depth) RaiseA23Corrupt("Parent");
        (void)A23PlaceOf(p, c);
        p->SaveUndoState();
        if (splitting && p->iChild[2])
            SaveChildren(p);
        else
            splitting = false;
    }
}

// The same for removing leaf: every level that loses a child, the survivor
// that moves and the sibling that lends or takes it.
void SaveForRemove(A23Node* leaf) {
    leaf->SaveUndoState();
    if (leaf->Prev()) leaf->Prev()->SaveUndoState();
    if (leaf->Next()) leaf->Next()->SaveUndoState();
    bool cascading = true;
    int depth = 0;
    for (A23Node *d = leaf, *p = leaf->iParent; p; d = p, p = p->iParent) {
        if (++depth > kMaxA23Depth) RaiseA23Corrupt("Parent");
        (void)A23PlaceOf(p, d);
        p->SaveUndoState();
        if (!cascading) continue;
        if (p->NumChildren() != 2) {
            cascading = false;
            continue;
        }
        SaveChildren(p);
        A23Node* g = p->iParent;
        if (!g) continue;
        A23Node* s = g->Child((A23PlaceOf(g, p) + 1) % 2);
        if (!s) RaiseA23Corrupt("Child");
        s->SaveUndoState();
        SaveChildren(s);
        cascading = s->iChild[2] == nullptr;  // a merge drops p in turn
    }
}

}  // namespace

OV_DEFINE_PERSISTENT(A23Tree)

A23Tree* A23Tree::New() {
    return ovcore::NewObject(new A23Tree, [](A23Tree& t) { t.I23Tree(); });
}

A23Tree::~A23Tree() noexcept(false) { SaveUndoStateInDestructor(); }

void A23Tree::I23Tree() { IUndoable(0); }

int32_t A23Tree::NumItems() { return iTop ? iTop->iCount : 0; }

void* A23Tree::GetItem(intptr_t hint) { return ItemOf(AsNode(hint)); }

unsigned char A23Tree::IsPastEnd(intptr_t hint) { return hint == 0; }

void* A23Tree::GetFirst(intptr_t* hint) {
    *hint = AsHint(iFirst);
    return ItemOf(iFirst);
}

void* A23Tree::GetLast(intptr_t* hint) {
    *hint = AsHint(iLast);
    return ItemOf(iLast);
}

void* A23Tree::GetNth(int32_t index, intptr_t* hint) {
    auto* leaf = static_cast<A23Node*>(FindAbsolute(index));
    *hint = AsHint(leaf);
    return ItemOf(leaf);
}

void* A23Tree::GetNext(intptr_t* hint) {
    A23Node* next = *hint ? AsNode(*hint)->Next() : iFirst;
    *hint = AsHint(next);
    return ItemOf(next);
}

void* A23Tree::GetPrevious(intptr_t* hint) {
    A23Node* prev = *hint ? AsNode(*hint)->Prev() : iLast;
    *hint = AsHint(prev);
    return ItemOf(prev);
}

void A23Tree::RemoveByIndex(int32_t index) {
    if (void* leaf = FindAbsolute(index)) RemoveAbsolute(leaf);
}

void A23Tree::RemoveByHint(intptr_t hint) { RemoveAbsolute(AsNode(hint)); }

bool A23Tree::RefusedWhileCallingItems() const {
    if (!iCallingItems) return false;
    (void)OV_ASSERT_FAILED("not while the tree calls its items");
    return true;
}

void A23Tree::Dispose() {
    if (iCallingItems) {
        iDisposeWhenDone = 1;
        return;
    }
    AUndoable::Dispose();
}

namespace {

// Calls visit on every node from node down, children first; a walk of a
// damaged tree stops at the depth no 2-3 tree of int32 counts reaches. It
// allocates nothing, so that emptying a tree cannot run out of memory once
// its items are gone. The children are read before visit sees their parent.
template <class Visit>
void EachNodeChildrenFirst(A23Node* node, int depth, Visit& visit) {
    if (!node) return;
    if (!node->IsLeaf() && depth < ovcore::detail::kMaxA23Depth)
        for (int i = 0; i < 3; ++i) EachNodeChildrenFirst(node->Child(i), depth + 1, visit);
    visit(node);
}

}  // namespace

// The undo image of the tree and of every node, before the first change;
// answers how many nodes the manager will note the end of.
int64_t A23Tree::SaveAllForRemoval() {
    SaveUndoState();
    int64_t ends = 0;
    auto save = [&ends](A23Node* node) {
        node->SaveUndoState();
        ends += node->IsUndoEnabled();
    };
    EachNodeChildrenFirst(iTop, 0, save);
    return ends;
}

// The undo image of every item, before the first one goes; answers how
// many the manager will note the end of.
int64_t A23Tree::SaveItemsForDisposal() {
    int64_t ends = 0;
    int32_t left = NumItems();  // bounded by the count: a damaged chain never loops
    for (A23Node* leaf = iFirst; leaf && left > 0; leaf = leaf->Next(), --left)
        if (leaf->iChild[0]) ends += ovcore::detail::A23SaveItemImage(leaf->iChild[0]);
    return ends;
}

void A23Tree::RemoveAll() {
    if (RefusedWhileCallingItems()) return;
    // Once every image is on record and the manager has room to note each
    // node's end, emptying the tree asks it for nothing.
    ovcore::detail::ReserveUndoableEnds(SaveAllForRemoval());
    A23Node* const top = std::exchange(iTop, nullptr);
    iFirst = iLast = nullptr;
    // A node whose disposal raises (a disposal hook of the host) has gone
    // all the same: every node goes, and the first error passes on with the
    // tree empty.
    XError first;
    auto dispose = [&first](A23Node* node) {
        if (!node->IsLeaf()) node->iChild[0] = node->iChild[1] = node->iChild[2] = nullptr;
        XError err;
        auto gone = [node] { node->Dispose(); };
        if (!ovcore::detail::RunGuarded(gone, err) && !first.GetCode()) first = err;
    };
    EachNodeChildrenFirst(top, 0, dispose);
    if (first.GetCode()) xraisexerror(first);
}

void A23Tree::DisposeAll() {
    if (RefusedWhileCallingItems()) return;
    // Every image (tree, nodes, items) and the manager's room to note every
    // end first, so that no item goes while its leaf or itself could still
    // fail to be recorded: the user's undo would bring back a leaf naming
    // an item that is gone for good.
    const int64_t nodeEnds = SaveAllForRemoval();
    {
        const CallingItems busy(*this);
        ovcore::detail::ReserveUndoableEnds(nodeEnds + SaveItemsForDisposal());
        // Bounded by the count: a damaged chain never loops.
        int32_t left = NumItems();
        for (A23Node* leaf = iFirst; leaf && left > 0; leaf = leaf->Next(), --left) {
            if (!leaf->iChild[0]) continue;
            // Out of the leaf first: an item whose Dispose raises has gone
            // all the same (its storage with its destructor), and must not
            // be disposed of again by the next DisposeAll.
            leaf->SaveUndoState();
            // The room for this item's end is made again while it is in its
            // leaf: an earlier item's Unplug may have disposed of objects
            // that took the room made for it, and its own Dispose, refused
            // before anything goes, would leave it outside the tree.
            ovcore::detail::ReserveUndoableEnds(ovcore::detail::A23SaveItemImage(leaf->iChild[0]));
            auto* item = static_cast<AObject*>(std::exchange(leaf->iChild[0], nullptr));
            ovcore::CallHost([item] { item->Dispose(); });
        }
    }
    RemoveAll();
    if (TakeDisposeWhenDone()) Dispose();
}

void A23Tree::SetUndoability(unsigned char enable, unsigned char isNew) {
    if (enable == IsUndoEnabled()) return;
    if (iTop) {
        const CallingItems busy(*this);
        iTop->SetUndoability(enable, isNew);
    }
    // The tree's own state last: when a node or an item raised above, the
    // tree still answers the old one, and a second call goes down again.
    AUndoable::SetUndoability(enable, isNew);
    if (TakeDisposeWhenDone()) Dispose();
}

int32_t A23Tree::Size() {
    const int64_t size = int64_t{AObject::Size()} + (iTop ? iTop->Size() : 0);
    return static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));  // a figure: past 2 GiB it stays there
}

void A23Tree::Put(AStream* stream, AIODesc* descriptor) {
    AUndoable::Put(stream, descriptor);
    WriteClassMark(stream);
    stream->WriteObjPtr("Top", iTop);
    stream->WriteObjPtr("First", iFirst);
    stream->WriteObjPtr("Last", iLast);
}

void A23Tree::Get(AStream* stream, AIODesc* descriptor) {
    AUndoable::Get(stream, descriptor);
    (void)ReadClassMark(stream);
    A23Node* top = ovcore::detail::NodeFromPortable(stream->ReadObjPtr("Top"), "Top");
    A23Node* first = ovcore::detail::NodeFromPortable(stream->ReadObjPtr("First"), "First");
    A23Node* last = ovcore::detail::NodeFromPortable(stream->ReadObjPtr("Last"), "Last");
    iTop = top;
    iFirst = first;
    iLast = last;
    // An object document fills the nodes after this and calls ReadComplete;
    // undo images restore one object at a time.
    const bool undo = descriptor && descriptor->GetIOKind() == kIOKindUndo;
    if (!undo && !(descriptor && descriptor->completesRead)) ovcore::detail::CheckReadTree(*this, false);
}

void A23Tree::ReadComplete(AIODesc*) { ovcore::detail::CheckReadTree(*this, true); }

void* A23Tree::GetNewNode() { return A23Node::New(); }

void* A23Tree::FindAbsolute(int32_t index) {
    if (!iTop || index < 0 || index >= iTop->iCount) return nullptr;
    A23Node* node = iTop;
    int32_t rest = index;
    for (int depth = 0; !node->IsLeaf(); ++depth) {
        if (depth > kMaxA23Depth) return nullptr;
        A23Node* down = nullptr;
        for (int k = 0; k < 3 && node->iChild[k]; ++k) {
            A23Node* c = node->Child(k);
            if (c->iCount > rest) {
                down = c;
                break;
            }
            rest -= c->iCount;
        }
        if (!down) return nullptr;  // counts a damaged document broke
        node = down;
    }
    return node;
}

// ---- insertion

void A23Tree::LinkLeaf(A23Node* ref, A23Node* leaf, bool after) {
    if (after) {
        A23Node* next = ref->Next();
        leaf->iChild[1] = ref;
        leaf->iChild[2] = next;
        ref->iChild[2] = leaf;
        if (next)
            next->iChild[1] = leaf;
        else
            iLast = leaf;
    } else {
        A23Node* prev = ref->Prev();
        leaf->iChild[2] = ref;
        leaf->iChild[1] = prev;
        ref->iChild[1] = leaf;
        if (prev)
            prev->iChild[2] = leaf;
        else
            iFirst = leaf;
    }
}

void A23Tree::MakeRoot(A23Node* root, A23Node* first, A23Node* second) {
    root->iChild[0] = first;
    root->iChild[1] = second;
    root->iChild[2] = nullptr;
    first->iParent = root;
    second->iParent = root;
    root->SetFromChildren();
    root->iParent = nullptr;
    iTop = root;
}

void A23Tree::InsertAbsolute(void* refPtr, void* newLeaf, unsigned char after) {
    auto* leaf = static_cast<A23Node*>(newLeaf);
    if (!leaf || RefusedWhileCallingItems()) return;
    SaveUndoState();
    if (!iTop) {
        leaf->SaveUndoState();
        leaf->iParent = nullptr;
        leaf->iChild[1] = leaf->iChild[2] = nullptr;
        iTop = iFirst = iLast = leaf;
        return;
    }
    auto* ref = static_cast<A23Node*>(refPtr);
    if (!ref) {
        ref = after ? iFirst : iLast;
        after = !after;
    }
    // Everything that can fail comes before the first link changes.
    ovcore::detail::A23FreshNodes fresh;
    const unsigned char undo = IsUndoEnabled();
    fresh.Make(NodesNeeded(ref), [&] {
        ovcore::ObjectOwner<A23Node> node(static_cast<A23Node*>(GetNewNode()));
        node->SetUndoability(undo, 1);
        return node.Release();
    });
    SaveForInsert(ref, leaf, after);

    LinkLeaf(ref, leaf, after);
    leaf->iParent = nullptr;
    if (!ref->iParent) {
        MakeRoot(fresh.Take(), after ? ref : leaf, after ? leaf : ref);
        return;
    }
    Climb(ref, leaf, after, fresh);
}

// Each full parent splits: the new node takes the first two of the four
// children and goes before it.
A23Node* A23Tree::Split(A23Node* p, int i, A23Node* a, A23Node* n) {
    A23Node* four[4];
    for (int k = 0, from = 0; k < 4; ++k) four[k] = (k == i) ? a : p->Child(from++);
    n->iChild[0] = four[0];
    n->iChild[1] = four[1];
    p->iChild[0] = four[2];
    p->iChild[1] = four[3];
    p->iChild[2] = nullptr;
    for (int k = 0; k < 4; ++k) four[k]->iParent = k < 2 ? n : p;
    n->SetFromChildren();
    p->SetFromChildren();
    return n;
}

void A23Tree::Climb(A23Node* ref, A23Node* leaf, unsigned char after, ovcore::detail::A23FreshNodes& fresh) {
    A23Node* c = ref;
    A23Node* a = leaf;
    for (;;) {
        A23Node* p = c->iParent;
        const int i = A23PlaceOf(p, c) + (after ? 1 : 0);
        after = 0;
        if (!p->iChild[2]) {
            for (int k = 2; k > i; --k) p->iChild[k] = p->iChild[k - 1];
            p->iChild[i] = a;
            a->iParent = p;
            A23UpdateUp(p);
            return;
        }
        A23Node* n = Split(p, i, a, fresh.Take());
        if (!p->iParent) {
            MakeRoot(fresh.Take(), n, p);
            return;
        }
        c = p;
        a = n;
    }
}

// ---- removal

void A23Tree::Unchain(A23Node* leaf) {
    A23Node* prev = leaf->Prev();
    A23Node* next = leaf->Next();
    if (prev)
        prev->iChild[2] = next;
    else
        iFirst = next;
    if (next)
        next->iChild[1] = prev;
    else
        iLast = prev;
}

void A23Tree::RemoveAbsolute(void* leafPtr) {
    if (RefusedWhileCallingItems()) return;
    SaveUndoState();
    auto* leaf = static_cast<A23Node*>(leafPtr);
    if (!leaf) return;
    SaveForRemove(leaf);
    // Room to note the end of every node the removal may drop (the leaf
    // and, merging upward, its ancestors), before the first link changes.
    ovcore::detail::ReserveUndoableEnds(leaf->IsUndoEnabled() ? 1 + DepthOf(leaf) : 0);
    Unchain(leaf);
    if (!leaf->iParent) {
        leaf->Dispose();
        iTop = nullptr;
        return;
    }
    for (A23Node* drop = leaf; drop;) drop = DropAndRebalance(drop);
}

// p lends nothing: it takes one child of its three-child sibling s.
void A23Tree::Borrow(A23Node* p, A23Node* s, bool right) {
    A23Node* moved;
    if (right) {
        moved = s->Child(0);
        p->iChild[1] = moved;
        s->iChild[0] = s->iChild[1];
        s->iChild[1] = s->iChild[2];
    } else {
        moved = s->Child(2);
        p->iChild[1] = p->iChild[0];
        p->iChild[0] = moved;
    }
    s->iChild[2] = nullptr;
    moved->SaveUndoState();
    moved->iParent = p;
    p->SetFromChildren();
    s->SetFromChildren();
}

// The only child of an emptied node joins its sibling s (in front when s
// lies to the right).
void A23Tree::Merge(A23Node* only, A23Node* s, bool right) {
    if (right) {
        s->iChild[2] = s->iChild[1];
        s->iChild[1] = s->iChild[0];
        s->iChild[0] = only;
    } else {
        s->iChild[2] = only;
    }
    only->SaveUndoState();
    only->iParent = s;
    s->SetFromChildren();
}

A23Node* A23Tree::DropAndRebalance(A23Node* drop) {
    A23Node* p = drop->iParent;
    const int i = A23PlaceOf(p, drop);
    drop->Dispose();
    p->SaveUndoState();
    for (int k = i; k < 2; ++k) p->iChild[k] = p->iChild[k + 1];
    p->iChild[2] = nullptr;
    if (p->iChild[1]) {
        A23UpdateUp(p);
        return nullptr;
    }
    A23Node* only = p->Child(0);
    A23Node* g = p->iParent;
    if (!g) {
        only->SaveUndoState();
        only->iParent = nullptr;
        iTop = only;
        p->Dispose();
        return nullptr;
    }
    const int j = A23PlaceOf(g, p);
    g->SaveUndoState();
    A23Node* s = g->Child((j + 1) % 2);
    const bool right = j == 0;
    s->SaveUndoState();
    if (s->iChild[2]) {
        Borrow(p, s, right);
        A23UpdateUp(g);
        return nullptr;
    }
    Merge(only, s, right);
    return p;
}
