// Accumulating 2-3 trees: insertion, fetches by index, value and hint, and
// value changes.
#include "ovcore/trees/A23TreeAC.h"

#include <algorithm>
#include <climits>

#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AStream.h"

using ovcore::detail::kMaxA23Depth;

namespace {

// A hint is the leaf's own address as an integer, so finding a leaf by hint takes no search and
// hint 0 becomes null. A hint holds only while its leaf exists, and the methods that dereference
// one rely on that.
A23NodeAC* AsNodeAC(intptr_t hint) { return reinterpret_cast<A23NodeAC*>(hint); }
intptr_t AsHintAC(const A23Node* node) { return reinterpret_cast<intptr_t>(node); }

enum class ByAC { kIndex, kValue, kValueReverse };

struct Found {
    A23NodeAC* leaf = nullptr;
    int64_t count = 0;  // leaves before the one found
    int64_t value = 0;  // values before it
    int64_t rest = 0;   // what is left of the target inside it
};

// The descent of every fetch: children that lie wholly before the target are
// skipped and summed. Only existing children are looked at, so sums that do
// not add up end in "not found" rather than past the last child.
bool Descend(A23NodeAC* top, ByAC by, int64_t target, Found* out) {
    A23NodeAC* node = top;
    Found f;
    f.rest = target;
    for (int depth = 0; !node->IsLeaf(); ++depth) {
        // Limits the walk, so child links that form a loop end in "not found".
        if (depth > kMaxA23Depth) return false;
        A23NodeAC* down = nullptr;
        for (int k = 0; k < 3 && node->iChild[k]; ++k) {
            A23NodeAC* c = node->ChildAC(k);
            const int64_t key = by == ByAC::kIndex ? c->iCount : c->iValue;
            // Leaves of 3, 0 and 5 show the difference. A forward target of 3 skips the first two
            // and lands at the start of the third, with rest 0; a reverse target of 3 stays in the
            // first, with rest 3. Either way, a leaf of value 0 is never the one found by value.
            const bool skip = by == ByAC::kValueReverse ? key < f.rest : key <= f.rest;
            if (!skip) {
                down = c;
                break;
            }
            f.rest -= key;
            f.count += c->iCount;
            f.value += c->iValue;
        }
        if (!down) return false;
        node = down;
    }
    // When the top is itself a leaf, the loop never runs and this is the only test of the target.
    const bool inside = by == ByAC::kIndex   ? f.rest == 0
                        : by == ByAC::kValue ? f.rest >= 0 && f.rest < node->iValue
                                             : f.rest > 0 && f.rest <= node->iValue;
    if (!inside) return false;
    f.leaf = node;
    *out = f;
    return true;
}

// Index, value and offset keep what the caller had in them; only item and hint tell of the
// failure.
void* FailAC(ItemInfoAC* info) {
    info->item = nullptr;
    info->hint = 0;
    return nullptr;
}

// For fetches by value, value is the target itself and offset how far it reaches into the leaf;
// for the others, value is the sum before the leaf and offset is 0. With leaves 3, 0 and 5,
// FetchByValue(4) gives index 2, value 4, offset 1, while FetchByIndex(2) gives value 3, offset 0.
void* Answer(ItemInfoAC* info, A23NodeAC* leaf, int64_t index, int64_t value, int64_t offset) {
    info->item = leaf->iChild[0];
    info->index = static_cast<int32_t>(index);
    info->value = static_cast<int32_t>(value);
    info->offset = static_cast<int32_t>(offset);
    info->hint = AsHintAC(leaf);
    return info->item;
}

void CheckValueAC(int32_t value, const char* method) {
    if (value < 0)
        +XError("CORE_INVALID_VALUE", "str className", "A23TreeAC", "str methodName", method, "str valName",
                "value", "long val", value, 0);
}

void CheckTotalAC(int64_t total, int64_t oldValue, int32_t value, const char* method) {
    ovcore::detail::CheckA23Total("A23TreeAC", total, oldValue, value, method);
}

}  // namespace

namespace ovcore::detail {

void CheckA23Total(const char* className, int64_t total, int64_t oldValue, int32_t value,
                   const char* method) {
    // The old value is taken out first, as a change replaces it; insertions pass 0. A total of
    // 2147483640 leaves room for 7 more, or for 12 when the leaf being changed holds 5. A value
    // equal to the room is accepted.
    const int64_t room = int64_t{INT32_MAX} - (total - oldValue);
    if (value > room)
        +XError("CORE_INTEGER_TOO_BIG", "str className", className, "str methodName", method, "str intName",
                "value", "long intVal", value, "long maxIntVal",
                static_cast<int32_t>(std::max<int64_t>(room, 0)), 0);
}

}  // namespace ovcore::detail

OV_DEFINE_PERSISTENT(A23TreeAC)

A23TreeAC* A23TreeAC::New() {
    return ovcore::NewObject(new A23TreeAC, [](A23TreeAC& t) { t.I23TreeAC(); });
}

A23TreeAC::~A23TreeAC() noexcept(false) { SaveUndoStateInDestructor(); }

void A23TreeAC::I23TreeAC() { I23Tree(); }

void* A23TreeAC::GetNewNode() { return A23NodeAC::New(); }

int32_t A23TreeAC::TotalValue() { return iTop ? static_cast<A23NodeAC*>(iTop)->iValue : 0; }

intptr_t A23TreeAC::InsertLeaf(A23Node* ref, int32_t value, void* item, bool after, const char* method) {
    CheckValueAC(value, method);
    CheckTotalAC(TotalValue(), 0, value, method);
    if (RefusedWhileCallingItems()) return 0;
    // The owner holds the leaf until Release, so an error raised while saving undo state or
    // linking does not leak it.
    ovcore::ObjectOwner<A23NodeAC> leaf(A23NodeAC::New());
    leaf->SetUndoability(IsUndoEnabled(), 1);
    SaveUndoState();
    leaf->iCount = 1;
    leaf->iValue = value;
    leaf->iChild[0] = item;
    InsertAbsolute(ref, leaf.Get(), after);
    return AsHintAC(leaf.Release());
}

intptr_t A23TreeAC::InsertAtIndex(int32_t index, int32_t value, void* item) {
    if (index < 0) return -1;
    // InsertLeaf repeats both checks; made here as well, they raise before the undo state is
    // saved. A negative index answers -1 before the value is looked at.
    CheckValueAC(value, "InsertAtIndex");
    CheckTotalAC(TotalValue(), 0, value, "InsertAtIndex");
    SaveUndoState();
    return InsertLeaf(static_cast<A23Node*>(FindAbsolute(index)), value, item, false, "InsertAtIndex");
}

intptr_t A23TreeAC::InsertBeforeHint(intptr_t hint, int32_t value, void* item) {
    return InsertLeaf(AsNodeAC(hint), value, item, false, "InsertBeforeHint");
}

intptr_t A23TreeAC::InsertAfterHint(intptr_t hint, int32_t value, void* item) {
    return InsertLeaf(AsNodeAC(hint), value, item, true, "InsertAfterHint");
}

void* A23TreeAC::FetchByIndex(int32_t index, ItemInfoAC* info) {
    Found f;
    if (!iTop || index < 0 || index >= iTop->iCount) return FailAC(info);
    if (!Descend(static_cast<A23NodeAC*>(iTop), ByAC::kIndex, index, &f)) return FailAC(info);
    return Answer(info, f.leaf, index, f.value, 0);
}

void* A23TreeAC::FetchByValue(int32_t value, ItemInfoAC* info) {
    Found f;
    // Forward targets run from 0 to the total less 1, reverse ones from 1 to the total: with a
    // total of 8, 0 to 7 and 1 to 8. A tree whose values sum to 0 fails both.
    if (!iTop || value < 0 || value >= TotalValue()) return FailAC(info);
    if (!Descend(static_cast<A23NodeAC*>(iTop), ByAC::kValue, value, &f)) return FailAC(info);
    return Answer(info, f.leaf, f.count, value, f.rest);
}

void* A23TreeAC::FetchByValueReverse(int32_t value, ItemInfoAC* info) {
    Found f;
    if (!iTop || value <= 0 || value > TotalValue()) return FailAC(info);
    if (!Descend(static_cast<A23NodeAC*>(iTop), ByAC::kValueReverse, value, &f)) return FailAC(info);
    return Answer(info, f.leaf, f.count, value, f.rest);
}

void* A23TreeAC::FetchByHint(intptr_t hint, ItemInfoAC* info) {
    A23NodeAC* leaf = AsNodeAC(hint);
    if (!leaf || leaf->iCount != 1) return FailAC(info);
    int64_t index = 0;
    int64_t value = 0;
    int depth = 0;
    // Climbs to the top, adding the counts and sums of the siblings before each node. A leaf after
    // a sibling of value 4, whose parent follows a subtree of 3 leaves summing to 10, gets index 4
    // and value 14.
    for (const A23Node* node = leaf; node->iParent; node = node->iParent) {
        if (++depth > kMaxA23Depth) return FailAC(info);
        const auto* p = static_cast<const A23NodeAC*>(node->iParent);
        int k = 0;
        for (; k < 3 && p->iChild[k] != node; ++k) {
            // An empty slot before the node is met means its parent does not list it, so no
            // position can be given.
            if (!p->iChild[k]) return FailAC(info);
            index += p->ChildAC(k)->iCount;
            value += p->ChildAC(k)->iValue;
        }
        if (k == 3) return FailAC(info);
    }
    return Answer(info, leaf, index, value, 0);
}

void* A23TreeAC::GetItemValue(intptr_t hint, int32_t* value) {
    A23NodeAC* leaf = AsNodeAC(hint);
    if (!leaf) return nullptr;
    if (value) *value = leaf->iValue;
    return leaf->iChild[0];
}

void A23TreeAC::ChangeLeaf(A23NodeAC* leaf, int32_t newValue, const char* method) {
    CheckValueAC(newValue, method);
    CheckTotalAC(TotalValue(), leaf->iValue, newValue, method);
    // Every image before the first sum changes: a failure of the undo
    // manager leaves all sums as they were.
    SaveUndoState();
    A23Node* node = leaf;
    int levels = 0;
    // Counts the levels saved, so that the second loop changes exactly the nodes whose images were
    // taken.
    for (; node && levels <= kMaxA23Depth; ++levels, node = node->iParent) node->SaveUndoState();
    // The difference is kept modulo 2^32, so a decrease needs no signed arithmetic that could
    // overflow: from 9 to 4, d is 4294967291, and adding it to a parent's 20 wraps to 15.
    const uint32_t d = static_cast<uint32_t>(newValue) - static_cast<uint32_t>(leaf->iValue);
    node = leaf;
    for (int depth = 0; depth < levels; ++depth, node = node->iParent) {
        auto* n = static_cast<A23NodeAC*>(node);
        n->iValue = static_cast<int32_t>(static_cast<uint32_t>(n->iValue) + d);
    }
}

void A23TreeAC::ChangeByIndex(int32_t index, int32_t newValue) {
    if (auto* leaf = static_cast<A23NodeAC*>(FindAbsolute(index)))
        ChangeLeaf(leaf, newValue, "ChangeByIndex");
}

void A23TreeAC::ChangeByHint(intptr_t hint, int32_t newValue) {
    if (A23NodeAC* leaf = AsNodeAC(hint)) ChangeLeaf(leaf, newValue, "ChangeByHint");
}

void A23TreeAC::Put(AStream* stream, AIODesc* descriptor) {
    A23Tree::Put(stream, descriptor);
    WriteClassMark(stream);
}

void A23TreeAC::Get(AStream* stream, AIODesc* descriptor) {
    A23Tree::Get(stream, descriptor);
    // The fetches and TotalValue cast nodes to A23NodeAC without a test, so another class is
    // refused here. Null passes, as in an empty tree.
    for (const A23Node* n : {iTop, iFirst, iLast})
        if (n && !n->IsInstanceOf("A23NodeAC")) ovcore::detail::RaiseA23Corrupt("Top");
    (void)ReadClassMark(stream);
}
