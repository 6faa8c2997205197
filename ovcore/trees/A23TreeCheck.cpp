// The proof a pointer tree read from a stream gets before it is handed out:
// the shape, the counts and sums (none past INT32_MAX), the leaf chain and
// the items.
#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ovcore/trees/A23NodeAC.h"
#include "ovcore/trees/A23Tree.h"

namespace ovcore::detail {

namespace {

class ReadTreeCheck {
public:
    ReadTreeCheck(const A23Tree& tree, bool withMarks)
        : tree_(tree), accumulating_(tree.IsInstanceOf("A23TreeAC")), withMarks_(withMarks) {}

    void Run() {
        if (tree_.Top()) (void)Node(tree_.Top(), nullptr, 0);
        if (tree_.First() != (leaves_.empty() ? nullptr : leaves_.front())) RaiseA23Corrupt("First");
        if (tree_.Last() != (leaves_.empty() ? nullptr : leaves_.back())) RaiseA23Corrupt("Last");
        for (size_t i = 0; i < leaves_.size(); ++i) {
            const A23Node* prev = i > 0 ? leaves_[i - 1] : nullptr;
            const A23Node* next = i + 1 < leaves_.size() ? leaves_[i + 1] : nullptr;
            if (leaves_[i]->Prev() != prev || leaves_[i]->Next() != next) RaiseA23Corrupt("Child");
        }
    }

private:
    struct Sums {
        int64_t count;
        int64_t value;  // wide: a sum past INT32_MAX matches no node's, and is refused
    };

    // Each node has one place: in this tree, and with marks in the document.
    void Claim(A23Node* node) {
        if (withMarks_) {
            if (node->WasVisited()) RaiseA23Corrupt("Child");
            node->MarkVisited();
        } else if (!nodes_.insert(node).second) {
            RaiseA23Corrupt("Child");
        }
    }

    static int64_t ValueOf(const A23Node* node) { return static_cast<const A23NodeAC*>(node)->iValue; }

    Sums Leaf(A23Node* node, int depth) {
        if (node->iCount != 1) RaiseA23Corrupt("Count");
        if (leafDepth_ < 0) leafDepth_ = depth;
        if (depth != leafDepth_) RaiseA23Corrupt("Child");
        if (accumulating_ && static_cast<const A23NodeAC*>(node)->iValue < 0) RaiseA23Corrupt("Value");
        Item(node->iChild[0]);
        leaves_.push_back(node);
        return {1, accumulating_ ? ValueOf(node) : 0};
    }

    Sums Node(A23Node* node, const A23Node* parent, int depth) {
        if (depth > kMaxA23Depth) RaiseA23Corrupt("Child");
        if (accumulating_ && !node->IsInstanceOf("A23NodeAC")) RaiseA23Corrupt("Child");
        Claim(node);
        if (node->iParent != parent) RaiseA23Corrupt("Parent");
        if (node->IsLeaf()) return Leaf(node, depth);
        if (!node->Child(0) || !node->Child(1)) RaiseA23Corrupt("Child");
        Sums sum{0, 0};
        for (int i = 0; i < 3 && node->Child(i); ++i) {
            const Sums child = Node(node->Child(i), node, depth + 1);
            sum.count += child.count;
            sum.value += child.value;
        }
        if (sum.count != node->iCount) RaiseA23Corrupt("Count");
        if (accumulating_ && sum.value != ValueOf(node)) RaiseA23Corrupt("Value");
        return sum;
    }

    // DisposeAll disposes of every item once and switches its undo: each is
    // an AUndoable of its own leaf, never a node or the tree.
    void Item(const void* item) {
        if (!IsItemFor(tree_, item)) RaiseA23Corrupt("Child");
        if (item && !items_.insert(item).second) RaiseA23Corrupt("Child");
    }

    const A23Tree& tree_;
    const bool accumulating_;
    const bool withMarks_;
    int leafDepth_ = -1;
    std::vector<const A23Node*> leaves_;
    std::unordered_set<const A23Node*> nodes_;
    std::unordered_set<const void*> items_;
};

}  // namespace

bool IsItemFor(const A23Tree& tree, const void* item) {
    if (!item) return true;
    const auto* object = static_cast<const AObject*>(item);
    return object != &tree && object->IsInstanceOf("AUndoable") && !object->IsInstanceOf("A23Node");
}

void CheckReadTree(const A23Tree& tree, bool withMarks) { ReadTreeCheck(tree, withMarks).Run(); }

}  // namespace ovcore::detail
