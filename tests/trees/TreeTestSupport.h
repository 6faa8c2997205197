// Helpers of the 2-3 tree tests: the undoable item, a structural
// check of a pointer tree, its items in order, a tally of what a read made
// and the classes documents of damaged trees need.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/init/ObjectSystemClassInit.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/ADomain.h"
#include "ovcore/objsys/AUndoable.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AMemStream.h"
#include "ovcore/stream/AStream.h"
#include "ovcore/trees/A23NodeAC.h"
#include "ovcore/trees/A23Tree16.h"
#include "ovcore/trees/A23TreeAC.h"
#include "ovcore/trees/A23TreeClassInit.h"

#include "../undo/UndoNode.h"
#include "Node.h"
#include "TestSupport.h"
#include "TreeDocClasses.h"

namespace treetest {

// The items: undoable objects the documents and the undo manager can hold.
using TItem = undotest::UNode;

// Checks every invariant of a pointer tree: leaves at one depth, two or
// three children naming their parent, counts (and values) summed, the leaf
// chain in tree order from First to Last. Answers the leaves in order.
inline void CheckNode(const A23Node* n, const A23Node* parent, int depth, int* leafDepth,
                      std::vector<const A23Node*>* leaves, bool ac) {
    ASSERT_EQ(n->iParent, parent);
    if (n->IsLeaf()) {
        ASSERT_EQ(n->iCount, 1);
        if (*leafDepth < 0) *leafDepth = depth;
        ASSERT_EQ(depth, *leafDepth);
        leaves->push_back(n);
        return;
    }
    ASSERT_TRUE(n->iChild[0] && n->iChild[1]);
    int64_t count = 0, value = 0;
    for (int i = 0; i < 3 && n->iChild[i]; ++i) {
        CheckNode(n->Child(i), n, depth + 1, leafDepth, leaves, ac);
        count += n->Child(i)->iCount;
        if (ac) value += static_cast<const A23NodeAC*>(n->Child(i))->iValue;
    }
    ASSERT_EQ(n->iCount, count);
    if (ac) {
        ASSERT_EQ(static_cast<const A23NodeAC*>(n)->iValue, value);
    }
}

inline std::vector<const A23Node*> CheckTree(const A23Tree* t, bool ac) {
    std::vector<const A23Node*> leaves;
    if (!t->Top()) {
        EXPECT_EQ(t->First(), nullptr);
        EXPECT_EQ(t->Last(), nullptr);
        return leaves;
    }
    int leafDepth = -1;
    CheckNode(t->Top(), nullptr, 0, &leafDepth, &leaves, ac);
    const A23Node* prev = nullptr;
    for (const A23Node* l : leaves) {
        EXPECT_EQ(l->Prev(), prev);
        if (prev) {
            EXPECT_EQ(prev->Next(), l);
        }
        prev = l;
    }
    EXPECT_EQ(t->First(), leaves.front());
    EXPECT_EQ(t->Last(), leaves.back());
    EXPECT_EQ(leaves.back()->Next(), nullptr);
    return leaves;
}

// The same checks on a compact tree's records.
inline void CheckRec16(const A23Tree16* t, uint16_t n, uint16_t parent, int depth, int* leafDepth,
                       std::vector<uint16_t>* leaves) {
    const A23Node16 r = t->GetRecord(n);
    ASSERT_EQ(r.parent, parent);
    if (r.count == 1) {
        if (*leafDepth < 0) *leafDepth = depth;
        ASSERT_EQ(depth, *leafDepth);
        leaves->push_back(n);
        return;
    }
    ASSERT_TRUE(r.child[0] && r.child[1]);
    int64_t count = 0, value = 0;
    for (uint16_t c : r.child) {
        if (!c) continue;
        CheckRec16(t, c, n, depth + 1, leafDepth, leaves);
        count += t->GetRecord(c).count;
        value += t->GetRecord(c).value;
    }
    ASSERT_EQ(r.count, count);
    ASSERT_EQ(r.value, value);
}

inline std::vector<uint16_t> CheckTree16(const A23Tree16* t) {
    std::vector<uint16_t> leaves;
    if (!t->TopNum()) {
        EXPECT_EQ(t->FirstNum(), 0);
        EXPECT_EQ(t->LastNum(), 0);
        return leaves;
    }
    int leafDepth = -1;
    CheckRec16(t, t->TopNum(), 0, 0, &leafDepth, &leaves);
    for (size_t i = 0; i < leaves.size(); ++i) {
        const A23Node16 r = t->GetRecord(leaves[i]);
        EXPECT_EQ(r.child[0], i ? leaves[i - 1] : 0);
        EXPECT_EQ(r.child[1], i + 1 < leaves.size() ? leaves[i + 1] : 0);
    }
    EXPECT_EQ(t->FirstNum(), leaves.front());
    EXPECT_EQ(t->LastNum(), leaves.back());
    return leaves;
}

// A persistent object that is no AUndoable: no tree may take it as an item.
using Plain = ovtest::GraphNode<0x54504C4E>;  // 'TPLN'

using treedoc::PlainTree;
using treedoc::TreePair;

// Reaches the compact tree's record operations, items and array.
class Open16 : public A23Tree16 {
public:
    static Open16* Make(int32_t leaves) {
        return ovcore::NewObject(new Open16, [&](Open16& t) { t.I23Tree16(leaves); });
    }
    using A23Tree16::FreeNode;
    using A23Tree16::GetNewNodeNum;
    using A23Tree16::iItems;
    using A23Tree16::iNodes;
    using A23Tree16::InsertAbsoluteNum;
    using A23Tree16::SetFromChildren;
};

// The object system's classes, the trees' and the test classes, registered
// once per process (the tests also run together in one).
inline void RegisterClassesOnce() {
    if (FindPCID("ADomain") == 0) ObjectSystemClassInit();
    if (FindPCID("A23Tree") == 0) A23TreeClassInit();
    if (FindPCID("A23Tree16") == 0) A23Tree16::ClassInit();
    if (FindPCID("UNode") == 0) TItem::Register();
    if (FindPCID("TreePair") == 0) TreePair::PCRegister();
    if (FindPCID("TreeItem") == 0) treedoc::TreeItem::PCRegister();
    if (FindPCID("Plain") == 0) PClassAdd(static_cast<int32_t>(Plain::kID), "Plain", Plain::RegNew);
}

// Every persistent object made from now on (from its initialiser, which a
// read runs in Get) and not yet disposed of: what a read left alive. The
// document and the objects an object owns (a compact tree's record array)
// are not counted.
class ReadTally {
public:
    ReadTally() {
        Live().clear();
        AObject::InstallLogRoutines(
            [](AObject* o) {
                if (o->IsInstanceOf("APortable") && !o->IsInstanceOf("ADomain")) Live().insert(o);
            },
            [](AObject* o) { Live().erase(o); });
    }
    ReadTally(const ReadTally&) = delete;
    ReadTally& operator=(const ReadTally&) = delete;
    ~ReadTally() {
        Sweep();
        AObject::InstallLogRoutines(nullptr, nullptr);
    }
    static std::set<AObject*>& Live() {
        static std::set<AObject*> live;
        return live;
    }
    /// Disposes of each object still alive, one by one.
    static void Sweep() {
        while (!Live().empty()) (*Live().begin())->Dispose();
    }
};

// The root object of a document (null for none); raises what reading raises.
inline APortable* ReadAny(const std::vector<uint8_t>& doc) {
    AVariMemStream* s = ovtest::GrowingStreamOver(doc);
    ADomain* d = ADomain::OpenFromStream(s, 1);
    APortable* root = nullptr;
    OvCatchGuard([&] { root = static_cast<APortable*>(d->CopyOut()); }, [&] { d->Close(); });
    d->Close();
    return root;
}

inline void* AsItem(intptr_t v) { return reinterpret_cast<void*>(v); }
inline intptr_t FromItem(void* p) { return reinterpret_cast<intptr_t>(p); }

}  // namespace treetest
