// The compact 2-3 tree: the operations of the accumulating tree on 16-byte
// records named by number, and the batch build.
#include "ovcore/trees/A23Tree16.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "ovcore/base/HostCall.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/objsys/internal/UndoableEnds.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/trees/internal/A23NodeArray.h"

using ovcore::detail::kA23Tree16MaxRecords;
using ovcore::detail::kMaxA23Depth;

namespace {

// Number 0 is the null link, so a zeroed record has no parent and no children. Its count of 0 sets
// it apart from a leaf (1) and an internal node (2 or more).
constexpr A23Node16 kZero{};

// Zero passes. Searches by value subtract the children they skip, so a negative value would
// mislead them.
void CheckValue(int32_t value, const char* method) {
    if (value < 0)
        +XError("CORE_INVALID_VALUE", "str className", "A23Tree16", "str methodName", method, "str valName",
                "value", "long val", value, 0);
}

void CheckTotal(int64_t total, int64_t oldValue, int32_t value, const char* method) {
    ovcore::detail::CheckA23Total("A23Tree16", total, oldValue, value, method);
}

// Records a tree of n leaves has room for: 2n, as many as the array can
// count (the array refuses a block it cannot size).
int32_t RoomFor(int32_t numLeaves) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{numLeaves} * 2, 0, INT32_MAX));
}

// Records a batch of n leaves builds: the leaves and, level by level, a
// parent for every three nodes or fewer.
int64_t BatchRecords(int64_t leaves) {
    int64_t total = leaves;
    // Rounds up as BuildLevel does: 10 leaves need 4, then 2, then 1 parents, 17 records in all.
    for (int64_t m = leaves; m > 1; m = (m + 2) / 3) total += (m + 2) / 3;
    return total;
}

// Clears item and hint alone; index, value and offset keep what the caller had there.
void* Fail(ItemInfoAC* info) {
    info->item = nullptr;
    info->hint = 0;
    return nullptr;
}

// How Fetch picks a leaf, with start the sum of the values before it: kIndex by position, kValue
// for start <= target < start + value, kValueReverse for start < target <= start + value. With
// leaf values 5, 0, 3, target 5 is the third leaf at offset 0 under kValue, but the first at
// offset 5 under kValueReverse.
enum By16 { kIndex, kValue, kValueReverse };

}  // namespace

OV_DEFINE_PERSISTENT(A23Tree16)

A23Tree16* A23Tree16::New(int32_t numLeaves) {
    return ovcore::NewObject(new A23Tree16, [&](A23Tree16& t) { t.I23Tree16(numLeaves); });
}

A23Tree16::A23Tree16() = default;

AObject* A23Tree16::Copy() {
    // Links are record numbers, not addresses, so the root, the ends and the free list carry over
    // as plain values. The item table is copied pointer by pointer: both trees name the same
    // items.
    return ovcore::NewObject(new A23Tree16, [&](A23Tree16& copy) {
        copy.I23Tree();
        copy.iNodes = static_cast<ovcore::detail::A23NodeArray*>(iNodes->Copy());
        copy.iItems = iItems;
        copy.iTopNum = iTopNum;
        copy.iFirstNum = iFirstNum;
        copy.iLastNum = iLastNum;
        copy.iFreeNum = iFreeNum;
        copy.Batching = Batching;
        copy.iSlotsRead = iSlotsRead;
    });
}

A23Tree16::~A23Tree16() noexcept(false) {
    SaveUndoStateInDestructor();
    if (iNodes) iNodes->Dispose();
}

void A23Tree16::I23Tree16(int32_t numLeaves) {
    I23Tree();
    iNodes = ovcore::detail::A23NodeArray::New(RoomFor(numLeaves));
    // Slot 0 pairs with the null number, so iItems[n] belongs to record n without an offset.
    iItems.assign(1, nullptr);
}

// No range check: n must be 1 to NumRecords(). The reference points into the array's block, so do
// not hold one across a call that can grow the array, such as GetNewNodeNum.
A23Node16& A23Tree16::R(uint16_t n) const { return *reinterpret_cast<A23Node16*>(iNodes->Record(n)); }

int32_t A23Tree16::NumRecords() const { return iNodes ? iNodes->GetNumItems() : 0; }

A23Node16 A23Tree16::GetRecord(uint16_t n) const {
    if (n == 0 || n > NumRecords()) return kZero;
    return R(n);
}

bool A23Tree16::IsLeafNum(intptr_t hint) const {
    // The range is tested before the narrowing cast, or hint 65537 would pass as record 1. A freed
    // record has count 0, so an old hint is refused until its record is used again.
    return hint > 0 && hint <= NumRecords() && R(static_cast<uint16_t>(hint)).count == 1;
}

int A23Tree16::Place(uint16_t parent, uint16_t child) const {
    for (int i = 0; i < 3; ++i)
        if (R(parent).child[i] == child) return i;
    ovcore::detail::RaiseA23Corrupt("parent");
}

void A23Tree16::SetFromChildren(uint16_t n) {
    A23Node16& r = R(n);
    if (r.child[0] == 0 || r.child[1] == 0) {
        (void)OV_ASSERT_FAILED("child0 != NULL && child1 != NULL");
        return;
    }
    uint16_t count = 0;
    // Summed unsigned, so an overflow wraps instead of being undefined.
    uint32_t value = 0;
    for (uint16_t c : r.child)
        if (c) {
            count = static_cast<uint16_t>(count + R(c).count);
            value += static_cast<uint32_t>(R(c).value);
        }
    r.count = count;
    r.value = static_cast<int32_t>(value);
}

void A23Tree16::UpdateUp(uint16_t n) {
    // Recomputes n and then its ancestors from their children, so the nodes below must already be
    // right. The depth bound ends the walk if damaged parent links form a loop.
    for (int depth = 0; n && depth <= kMaxA23Depth; ++depth, n = R(n).parent) SetFromChildren(n);
}

uint16_t A23Tree16::GetNewNodeNum() {
    // The record freed last is reused first. Its free link sits in child[1] and has to be read
    // before the record is zeroed.
    if (iFreeNum) {
        const uint16_t n = iFreeNum;
        iFreeNum = R(n).child[1];
        iNodes->SetItem(&kZero, n);
        iItems[n] = nullptr;
        return n;
    }
    const int32_t next = NumRecords() + 1;
    // The highest number given out is 65533. Callers rule out the answer 0 beforehand, through
    // Reserve or BatchRecords.
    if (!OV_CHECK(next < USHRT_MAX - 1)) return 0;
    iNodes->InsertAtIndex(&kZero, next);
    if (iItems.size() <= size_t(next)) iItems.resize(size_t(next) + 1, nullptr);
    return static_cast<uint16_t>(next);
}

// Pushes n on the free list, which runs through child[1]. That overwrites a leaf's chain link, so
// the leaf must be unlinked first. The item is forgotten, not disposed of.
void A23Tree16::FreeNode(uint16_t n) {
    SaveUndoState();
    A23Node16& r = R(n);
    r.child[1] = iFreeNum;
    r.count = 0;
    r.child[0] = 0;
    iItems[n] = nullptr;
    iFreeNum = n;
}

// Makes room for `needed` new records before any link changes: the array's
// block and the item table grow here or not at all. False (after the
// assertion) when the numbers would run out.
bool A23Tree16::Reserve(int needed) {
    int32_t free = 0;
    if (NumRecords() + needed >= kA23Tree16MaxRecords)  // count the free list only near the limit
        for (uint16_t f = iFreeNum; f && free < needed; f = R(f).child[1]) ++free;
    // Away from the limit free stays 0, and room is made as if no freed record existed. Near it,
    // needing 3 with 2 free leaves 1 to add.
    const int32_t fresh = std::max(0, needed - free);
    if (NumRecords() + fresh > kA23Tree16MaxRecords) return OV_ASSERT_FAILED("next < USHRT_MAX - 1");
    const int32_t records = NumRecords() + fresh;
    if (records > iNodes->GetSlots()) {
        // Within the room a document gave, the array takes what it needs
        // and no more than that room, which stays the capacity written.
        const int32_t grown = records + iNodes->GetBlockSize();
        iNodes->Resize(records <= iSlotsRead ? std::min(grown, iSlotsRead) : grown);
    }
    // Grown geometrically: reserving the exact size made every insertion copy the table.
    const size_t wanted = size_t(NumRecords() + fresh) + 1;
    if (iItems.capacity() < wanted) iItems.reserve(std::max(wanted, iItems.capacity() * 2));
    return true;
}

uint16_t A23Tree16::FindAbsoluteNum(int32_t index) {
    if (!iTopNum || index < 0 || index >= R(iTopNum).count) return 0;
    uint16_t node = iTopNum;
    // The index relative to the current node. With children counting 3, 2 and 2, index 4 skips the
    // first (rest 1), enters the second and ends at its second leaf.
    int32_t rest = index;
    for (int depth = 0; R(node).count > 1; ++depth) {
        if (depth > kMaxA23Depth) return 0;
        uint16_t down = 0;
        for (uint16_t c : R(node).child) {
            if (!c) break;
            if (R(c).count > rest) {
                down = c;
                break;
            }
            rest -= R(c).count;
        }
        if (!down) return 0;
        node = down;
    }
    return node;
}

// Records the insertion takes besides the new leaf: one for each full ancestor in an unbroken run
// from ref's parent, and one for a new root if the run reaches the top. A full parent under a full
// root needs 3; a parent with room needs 0.
int A23Tree16::NodesNeeded(uint16_t ref) const {
    uint16_t p = R(ref).parent;
    if (!p) return 1;
    int n = 0;
    while (R(p).child[2]) {
        ++n;
        if (!R(p).parent) return n + 1;
        p = R(p).parent;
    }
    return n;
}

// In a leaf, child[0] is the previous leaf and child[1] the next, 0 at either end. The neighbour
// is read before ref's link is overwritten; where there is none, iLastNum or iFirstNum takes the
// new leaf. Parents are left to MakeRoot and Climb.
void A23Tree16::LinkLeaf(uint16_t ref, uint16_t leaf, bool after) {
    if (after) {
        const uint16_t next = R(ref).child[1];
        R(leaf).child[0] = ref;
        R(leaf).child[1] = next;
        R(ref).child[1] = leaf;
        (next ? R(next).child[0] : iLastNum) = leaf;
    } else {
        const uint16_t prev = R(ref).child[0];
        R(leaf).child[1] = ref;
        R(leaf).child[0] = prev;
        R(ref).child[0] = leaf;
        (prev ? R(prev).child[1] : iFirstNum) = leaf;
    }
}

// Both nodes must come in tree order with their counts already right, as the root's sums are built
// from them.
void A23Tree16::MakeRoot(uint16_t first, uint16_t second) {
    const uint16_t root = GetNewNodeNum();
    R(root).child[0] = first;
    R(root).child[1] = second;
    R(root).child[2] = 0;
    R(first).parent = root;
    R(second).parent = root;
    SetFromChildren(root);
    R(root).parent = 0;
    iTopNum = root;
}

// The full parent p splits: a new record takes the first two of the four
// children and goes before it.
uint16_t A23Tree16::Split(uint16_t p, int i, uint16_t a) {
    // i is the place of a among the four, 0 to 3. With children x, y, z and i = 1 the four are x,
    // a, y, z: m takes x, a and p keeps y, z. They are copied out because p's slots are
    // overwritten below. The caller gives m its parent.
    uint16_t four[4];
    for (int k = 0, from = 0; k < 4; ++k) four[k] = (k == i) ? a : R(p).child[from++];
    const uint16_t m = GetNewNodeNum();
    R(m).child[0] = four[0];
    R(m).child[1] = four[1];
    R(p).child[0] = four[2];
    R(p).child[1] = four[3];
    R(p).child[2] = 0;
    for (int k = 0; k < 4; ++k) R(four[k]).parent = k < 2 ? m : p;
    SetFromChildren(m);
    SetFromChildren(p);
    return m;
}

// Places the new node a beside c, which is already in the tree, and passes splits upward until a
// parent has room or the root splits.
void A23Tree16::Climb(uint16_t ref, uint16_t leaf, bool after) {
    uint16_t c = ref;
    uint16_t a = leaf;
    for (;;) {
        const uint16_t p = R(c).parent;
        const int i = Place(p, c) + (after ? 1 : 0);
        // The side matters at the leaf level alone: higher up, the new node is the front half of a
        // split and goes before p.
        after = false;
        if (!R(p).child[2]) {
            for (int k = 2; k > i; --k) R(p).child[k] = R(p).child[k - 1];
            R(p).child[i] = a;
            R(a).parent = p;
            // Splits correct just their two halves; the ancestors' sums are settled here.
            UpdateUp(p);
            return;
        }
        const uint16_t m = Split(p, i, a);
        if (!R(p).parent) {
            MakeRoot(m, p);
            return;
        }
        c = p;
        a = m;
    }
}

uint16_t A23Tree16::InsertAbsoluteNum(uint16_t ref, const A23LeafRecord16* record, unsigned char after) {
    if (!record) return 0xFFFF;
    if (RefusedWhileCallingItems()) return 0;
    if (ref && !IsLeafNum(ref)) ref = 0;
    if (iTopNum && !ref) {
        // Turns a missing ref into a real neighbour: the front becomes "before the first leaf",
        // the end "after the last".
        ref = after ? iFirstNum : iLastNum;
        after = !after;
    }
    // Room is taken before the undo image and the first link change, so a refusal here leaves the
    // tree as it was.
    if (!Reserve(1 + (iTopNum ? NodesNeeded(ref) : 0))) return 0;
    SaveUndoState();
    const uint16_t n = GetNewNodeNum();
    R(n) = record->node;
    R(n).child[2] = R(n).spare = 0;  // the item bytes: the item lives in iItems
    iItems[n] = record->item;
    if (!iTopNum) {
        R(n).parent = R(n).child[0] = R(n).child[1] = 0;
        iTopNum = iFirstNum = iLastNum = n;
        return n;
    }
    LinkLeaf(ref, n, after);
    R(n).parent = 0;
    if (!R(ref).parent)
        MakeRoot(after ? ref : n, after ? n : ref);
    else
        Climb(ref, n, after);
    return n;
}

void A23Tree16::RemoveAbsoluteNum(uint16_t n) {
    if (!IsLeafNum(n) || RefusedWhileCallingItems()) return;
    SaveUndoState();
    // Both links are read before FreeNode reuses the slots that hold them.
    const uint16_t prev = R(n).child[0];
    const uint16_t next = R(n).child[1];
    (prev ? R(prev).child[1] : iFirstNum) = next;
    (next ? R(next).child[0] : iLastNum) = prev;
    if (!R(n).parent) {
        FreeNode(n);
        iTopNum = 0;
        return;
    }
    // One round per level: a merge empties a parent, which the next round drops from its own
    // parent.
    for (uint16_t drop = n; drop;) drop = DropAndRebalance(drop);
}

// p has one child left and its neighbour s has three. With p(a) and s(x, y, z), a right neighbour
// gives p(a, x), s(y, z) and a left one p(z, a), s(x, y), so leaf order holds. The caller updates
// the ancestors.
void A23Tree16::Borrow(uint16_t p, uint16_t s, bool right) {
    uint16_t moved;
    if (right) {
        moved = R(s).child[0];
        R(p).child[1] = moved;
        R(s).child[0] = R(s).child[1];
        R(s).child[1] = R(s).child[2];
    } else {
        moved = R(s).child[2];
        R(p).child[1] = R(p).child[0];
        R(p).child[0] = moved;
    }
    R(s).child[2] = 0;
    R(moved).parent = p;
    SetFromChildren(p);
    SetFromChildren(s);
}

uint16_t A23Tree16::DropAndRebalance(uint16_t drop) {
    const uint16_t p = R(drop).parent;
    const int i = Place(p, drop);
    FreeNode(drop);
    for (int k = i; k < 2; ++k) R(p).child[k] = R(p).child[k + 1];
    R(p).child[2] = 0;
    if (R(p).child[1]) {
        UpdateUp(p);
        return 0;
    }
    const uint16_t only = R(p).child[0];
    const uint16_t g = R(p).parent;
    // A root with one child gives way to it, and the tree loses a level.
    if (!g) {
        R(only).parent = 0;
        iTopNum = only;
        FreeNode(p);
        return 0;
    }
    const int j = Place(g, p);
    // Places 0, 1, 2 pick siblings 1, 0, 1: the right neighbour for the first place, otherwise the
    // left.
    const uint16_t s = R(g).child[(j + 1) % 2];
    const bool right = j == 0;
    if (R(s).child[2]) {
        Borrow(p, s, right);
        UpdateUp(g);
        return 0;
    }
    if (right) {
        R(s).child[2] = R(s).child[1];
        R(s).child[1] = R(s).child[0];
        R(s).child[0] = only;
    } else {
        R(s).child[2] = only;
    }
    // p's last child now belongs to s. The sums of g wait until the next round drops p.
    R(only).parent = s;
    SetFromChildren(s);
    return p;
}

void A23Tree16::RemoveChildren(uint16_t n) {
    // A leaf's child slots are chain links; descending into them would walk the chain instead of
    // the tree.
    if (R(n).count <= 1) return;
    for (int k = 0; k < 3; ++k) {
        const uint16_t c = R(n).child[k];
        if (!c) continue;
        RemoveChildren(c);
        FreeNode(c);
        R(n).child[k] = 0;
    }
}

// The records go to the free list and the array keeps its length, so BatchAppend still refuses to
// start on a tree that has held leaves.
void A23Tree16::RemoveAll() {
    if (RefusedWhileCallingItems()) return;
    SaveUndoState();
    if (iTopNum) {
        RemoveChildren(iTopNum);
        FreeNode(iTopNum);
    }
    iTopNum = iFirstNum = iLastNum = 0;
}

int64_t A23Tree16::SaveItemImages() {
    int64_t ends = 0;
    for (uint16_t leaf = iFirstNum; leaf; leaf = R(leaf).child[1])
        if (iItems[leaf]) ends += ovcore::detail::A23SaveItemImage(iItems[leaf]);
    return ends;
}

void A23Tree16::DisposeAll() {
    if (RefusedWhileCallingItems()) return;
    SaveUndoState();
    {
        const CallingItems busy(*this);
        // Every item's image and the manager's room to note every end
        // before the first item goes: an item gone unrecorded would come
        // back as a null leaf with the user's undo.
        ovcore::detail::ReserveUndoableEnds(SaveItemImages());
        // The next link is read after the item's Dispose; it still holds because the tree refuses
        // changes of shape while busy lives.
        for (uint16_t leaf = iFirstNum; leaf; leaf = R(leaf).child[1]) {
            // Room for this item's end again while it is in its leaf (see
            // the pointer tree's DisposeAll).
            if (iItems[leaf])
                ovcore::detail::ReserveUndoableEnds(ovcore::detail::A23SaveItemImage(iItems[leaf]));
            if (void* item = std::exchange(iItems[leaf], nullptr))
                ovcore::CallHost([item] { static_cast<AObject*>(item)->Dispose(); });
        }
    }
    // Must follow the end of busy, since RemoveAll refuses while items are being called.
    RemoveAll();
    // Comes last, as the tree may be gone afterwards.
    if (TakeDisposeWhenDone()) Dispose();
}

// ---- queries and walks

int32_t A23Tree16::NumItems() { return iTopNum ? R(iTopNum).count : 0; }

int32_t A23Tree16::TotalValue() { return iTopNum ? R(iTopNum).value : 0; }

void* A23Tree16::GetItem(intptr_t hint) { return IsLeafNum(hint) ? iItems[size_t(hint)] : nullptr; }

void* A23Tree16::GetFirst(intptr_t* hint) {
    *hint = iFirstNum;
    return GetItem(*hint);
}

void* A23Tree16::GetLast(intptr_t* hint) {
    *hint = iLastNum;
    return GetItem(*hint);
}

void* A23Tree16::GetNth(int32_t index, intptr_t* hint) {
    *hint = FindAbsoluteNum(index);
    return GetItem(*hint);
}

// The last leaf gives hint 0, and a further call starts again at the first, so a loop must stop on
// 0. A hint that names no leaf also starts over.
void* A23Tree16::GetNext(intptr_t* hint) {
    *hint = IsLeafNum(*hint) ? R(static_cast<uint16_t>(*hint)).child[1] : iFirstNum;
    return GetItem(*hint);
}

void* A23Tree16::GetPrevious(intptr_t* hint) {
    *hint = IsLeafNum(*hint) ? R(static_cast<uint16_t>(*hint)).child[0] : iLastNum;
    return GetItem(*hint);
}

void A23Tree16::RemoveByIndex(int32_t index) { RemoveAbsoluteNum(FindAbsoluteNum(index)); }

void A23Tree16::RemoveByHint(intptr_t hint) {
    if (IsLeafNum(hint)) RemoveAbsoluteNum(static_cast<uint16_t>(hint));
}

void* A23Tree16::GetItemValue(intptr_t hint, int32_t* value) {
    if (!IsLeafNum(hint)) return nullptr;
    if (value) *value = R(static_cast<uint16_t>(hint)).value;
    return iItems[size_t(hint)];
}

// ---- the accumulating operations

intptr_t A23Tree16::InsertLeaf(uint16_t ref, int32_t value, void* item, bool after, const char* method) {
    CheckValue(value, method);
    CheckTotal(TotalValue(), 0, value, method);
    SaveUndoState();
    const A23LeafRecord16 leaf{{1, 0, value, {0, 0, 0}, 0}, item};
    return InsertAbsoluteNum(ref, &leaf, after);
}

intptr_t A23Tree16::InsertAtIndex(int32_t index, int32_t value, void* item) {
    if (index < 0) return -1;
    // An index at or past the end finds no leaf, and ref 0 with after false appends: with 3
    // leaves, index 3 or 9 adds a fourth.
    return InsertLeaf(FindAbsoluteNum(index), value, item, false, "InsertAtIndex");
}

intptr_t A23Tree16::InsertBeforeHint(intptr_t hint, int32_t value, void* item) {
    return InsertLeaf(IsLeafNum(hint) ? static_cast<uint16_t>(hint) : 0, value, item, false,
                      "InsertBeforeHint");
}

intptr_t A23Tree16::InsertAfterHint(intptr_t hint, int32_t value, void* item) {
    // A hint that names no leaf puts the item at the front, where InsertBeforeHint would put it at
    // the end.
    return InsertLeaf(IsLeafNum(hint) ? static_cast<uint16_t>(hint) : 0, value, item, true,
                      "InsertAfterHint");
}

// Walks down from the root, taking the key of each child it passes from rest, while count and
// value gather what lies before the leaf. Callers must have checked that a root exists and the
// target is in range.
void* A23Tree16::Fetch(int by, int64_t target, ItemInfoAC* info) {
    uint16_t node = iTopNum;
    int64_t count = 0, value = 0, rest = target;
    for (int depth = 0; R(node).count > 1; ++depth) {
        if (depth > kMaxA23Depth) return Fail(info);
        uint16_t down = 0;
        for (uint16_t c : R(node).child) {
            if (!c) break;
            const int64_t key = by == kIndex ? R(c).count : R(c).value;
            // On the border of two leaves, >= stays with the earlier one, while > moves on to the
            // later, past leaves of value 0.
            if (by == kValueReverse ? key >= rest : key > rest) {
                down = c;
                break;
            }
            rest -= key;
            count += R(c).count;
            value += R(c).value;
        }
        if (!down) return Fail(info);
        node = down;
    }
    const int32_t v = R(node).value;
    if (by == kIndex ? rest != 0 : by == kValue ? (rest < 0 || rest >= v) : (rest <= 0 || rest > v))
        return Fail(info);
    info->item = iItems[node];
    info->index = static_cast<int32_t>(by == kIndex ? target : count);
    info->value = static_cast<int32_t>(by == kIndex ? value : target);
    info->offset = static_cast<int32_t>(by == kIndex ? 0 : rest);
    info->hint = node;
    return info->item;
}

void* A23Tree16::FetchByIndex(int32_t index, ItemInfoAC* info) {
    if (index < 0 || index >= NumItems()) return Fail(info);
    return Fetch(kIndex, index, info);
}

void* A23Tree16::FetchByValue(int32_t value, ItemInfoAC* info) {
    // With a total of 8 this accepts 0 to 7, and FetchByValueReverse 1 to 8.
    if (!iTopNum || value < 0 || value >= TotalValue()) return Fail(info);
    return Fetch(kValue, value, info);
}

void* A23Tree16::FetchByValueReverse(int32_t value, ItemInfoAC* info) {
    if (!iTopNum || value <= 0 || value > TotalValue()) return Fail(info);
    return Fetch(kValueReverse, value, info);
}

void* A23Tree16::FetchByHint(intptr_t hint, ItemInfoAC* info) {
    // The low 16 bits name the leaf; higher bits are ignored.
    if ((hint & 0xFFFF) == 0 || !IsLeafNum(hint & 0xFFFF)) return Fail(info);
    const auto leaf = static_cast<uint16_t>(hint & 0xFFFF);
    int64_t index = 0, value = 0;
    // Climbs from the leaf, adding the counts and values of the siblings to the left. A leaf
    // second in its parent, whose parent follows a node of 3 leaves, has index 1 + 3 = 4.
    for (uint16_t n = leaf; R(n).parent; n = R(n).parent) {
        const uint16_t p = R(n).parent;
        for (int k = 0; k < Place(p, n); ++k) {
            index += R(R(p).child[k]).count;
            value += R(R(p).child[k]).value;
        }
    }
    info->item = iItems[leaf];
    info->index = static_cast<int32_t>(index);
    info->value = static_cast<int32_t>(value);
    info->offset = 0;
    info->hint = leaf;
    return info->item;
}

void A23Tree16::ChangeLeaf(uint16_t leaf, int32_t newValue, const char* method) {
    CheckValue(newValue, method);
    CheckTotal(TotalValue(), R(leaf).value, newValue, method);
    SaveUndoState();
    // The difference wraps modulo 2^32, which also carries a decrease: 7 to 4 gives 2^32 - 3, and
    // adding it lowers the leaf and its ancestors by 3.
    const uint32_t d = static_cast<uint32_t>(newValue) - static_cast<uint32_t>(R(leaf).value);
    for (uint16_t n = leaf; n; n = R(n).parent)
        R(n).value = static_cast<int32_t>(static_cast<uint32_t>(R(n).value) + d);
}

void A23Tree16::ChangeByIndex(int32_t index, int32_t newValue) {
    if (const uint16_t leaf = FindAbsoluteNum(index)) ChangeLeaf(leaf, newValue, "ChangeByIndex");
}

void A23Tree16::ChangeByHint(intptr_t hint, int32_t newValue) {
    if (IsLeafNum(hint)) ChangeLeaf(static_cast<uint16_t>(hint), newValue, "ChangeByHint");
}

// ---- batches

void A23Tree16::SetNumLeaves(int32_t n) {
    iNodes->Resize(RoomFor(n));
    // From here on Reserve no longer holds growth to the room a document gave.
    iSlotsRead = 0;
}

// Adds a leaf that is not yet linked and answers its number, 0 when refused. A batch starts only
// while the array has no record, so leaves take the numbers 1 to n in order, as CommitBatch needs.
// Until that call there is no root and NumItems() answers 0.
int32_t A23Tree16::BatchAppend(int32_t value, void* item) {
    if (RefusedWhileCallingItems()) return 0;
    if (NumRecords() > 0 && !Batching) {
        (void)OV_ASSERT_FAILED("Batching");
        return 0;  // refused: the tree is left alone
    }
    CheckValue(value, "BatchAppend");
    // No root holds the sum yet, so the batch keeps its own.
    CheckTotal(Batching ? iBatchTotal : 0, 0, value, "BatchAppend");
    // Refused here, while the tree is as it was: CommitBatch must number
    // every parent too.
    if (BatchRecords(int64_t{NumRecords()} + 1) > kA23Tree16MaxRecords) {
        (void)OV_ASSERT_FAILED("next < USHRT_MAX - 1");
        return 0;
    }
    if (!Batching) iBatchTotal = 0;
    Batching = 1;
    const A23Node16 leaf{1, 0, value, {0, 0, 0}, 0};
    iNodes->InsertAtIndex(&leaf, 0x7FFFFFFF);
    const int32_t n = NumRecords();
    iItems.resize(size_t(n) + 1, nullptr);
    iItems[size_t(n)] = item;
    iBatchTotal += value;
    return n;
}

// One level lo..hi becomes parents of three, ending in two parents of two
// where a single node would remain; the parents are numbered next.
void A23Tree16::BuildLevel(uint16_t lo, uint16_t hi, uint16_t* nextLo, uint16_t* nextHi) {
    // lo and hi are copies, so writing *nextLo early is harmless even though CommitBatch passes
    // its own lo and hi as targets.
    const int m = hi - lo + 1;
    int k = 0;
    *nextLo = static_cast<uint16_t>(NumRecords() + 1);
    for (uint16_t n = lo; n <= hi;) {
        const int left = m - k;
        // A remainder of 4 splits into 2 and 2, so no single node is left over: seven nodes make
        // parents of 3, 2 and 2.
        const int take = (left == 4 || left == 2) ? 2 : 3;
        const uint16_t parent = GetNewNodeNum();
        for (int c = 0; c < take; ++c, ++n, ++k) {
            R(parent).child[c] = n;
            R(n).parent = parent;
        }
        SetFromChildren(parent);
    }
    *nextHi = static_cast<uint16_t>(NumRecords());
}

void A23Tree16::CommitBatch() {
    if (RefusedWhileCallingItems()) return;
    const int32_t n = NumRecords();
    if (n != 0 && !Batching) {
        (void)OV_ASSERT_FAILED("Batching");
        return;
    }
    // Within the numbers: BatchAppend refused every leaf past them.
    const int64_t total = BatchRecords(n);
    // The room the finished tree keeps (its records and two spare), taken
    // before anything changes: a refusal leaves the batch as it was, and
    // nothing is allocated once the tree is built.
    iNodes->Resize(static_cast<int32_t>(total) + 2);
    if (n > 0) {
        iItems.resize(size_t(total) + 1, nullptr);
        // Leaves were numbered in sequence, so the neighbours of i are i - 1 and i + 1, with 0 at
        // both ends.
        for (uint16_t i = 1; i <= n; ++i) {
            R(i).child[0] = static_cast<uint16_t>(i > 1 ? i - 1 : 0);
            R(i).child[1] = static_cast<uint16_t>(i < n ? i + 1 : 0);
        }
        iFirstNum = 1;
        iLastNum = static_cast<uint16_t>(n);
        // Ten leaves keep 1 to 10, their parents get 11 to 14, the next level 15 and 16, and the
        // root 17. A single leaf skips the loop and is the root itself.
        uint16_t lo = 1, hi = static_cast<uint16_t>(n);
        while (hi > lo) BuildLevel(lo, hi, &lo, &hi);
        iTopNum = lo;
    }
    iSlotsRead = 0;
    Batching = 0;
}

void A23Tree16::SetUndoability(unsigned char enable, unsigned char isNew) {
    if (enable == IsUndoEnabled()) return;
    {
        const CallingItems busy(*this);
        // Items that are null or no AUndoable are passed over.
        for (uint16_t leaf = iFirstNum; leaf; leaf = R(leaf).child[1])
            if (AUndoable* item = iItems[leaf] ? ovcore::detail::ItemAsUndoable(iItems[leaf]) : nullptr)
                ovcore::CallHost([&] { item->SetUndoability(enable, isNew); });
    }
    // The tree's own state last (and a Dispose that waited): when an item
    // raised above, a second call goes through the items again.
    A23Tree::SetUndoability(enable, isNew);
}

int32_t A23Tree16::Size() {
    // Added in 64 bits and capped, so a large sum cannot turn negative.
    const int64_t size = int64_t{A23Tree::Size()} + (iNodes ? iNodes->Size() : 0);
    return static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
}
