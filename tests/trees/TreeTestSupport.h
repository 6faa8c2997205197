// Helpers of the 2-3 tree tests: the undoable item, a structural
// check of a pointer tree, and its items in order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "../undo/UndoNode.h"
#include "ovcore/objsys/AUndoable.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AStream.h"
#include "ovcore/trees/A23NodeAC.h"
#include "ovcore/trees/A23TreeAC.h"
#include "ovcore/trees/A23TreeClassInit.h"
#include "ovcore/init/ObjectSystemClassInit.h"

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

// The object system's classes, the trees' and TItem, registered once per
// process (the tests also run together in one).
inline void RegisterClassesOnce() {
    if (FindPCID("ADomain") == 0) ObjectSystemClassInit();
    if (FindPCID("A23Tree") == 0) A23TreeClassInit();
    if (FindPCID("UNode") == 0) TItem::Register();
}

inline void* AsItem(intptr_t v) { return reinterpret_cast<void*>(v); }
inline intptr_t FromItem(void* p) { return reinterpret_cast<intptr_t>(p); }

}  // namespace treetest
