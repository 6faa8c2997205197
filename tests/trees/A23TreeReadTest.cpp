// Documents of trees from outside: hostile references, sums and items,
// failed reads that leave nothing behind, both byte orders, the compact
// tree's record block, and a sweep of truncated and bit-flipped documents
// of every kind.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/mem/OvHandle.h"
#include "ovcore/objsys/AIFFDoc.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/stream/AMemStream.h"
#include "ovcore/trees/A23Tree16.h"
#include "ovcore/trees/A23TreeAC.h"
#include "ovcore/trees/internal/A23NodeArray.h"

#include "DocBytes.h"
#include "TestSupport.h"
#include "TreeTestSupport.h"

namespace {
namespace OVTEST_FILE {

using treedoc::TreeItem;
using treetest::CheckTree;
using treetest::CheckTree16;
using treetest::Open16;
using treetest::Plain;
using treetest::PlainTree;
using treetest::TItem;
using treetest::TreePair;

constexpr int32_t kFileType = 0x54524545;  // 'TREE'

// An object document in the other byte order ('MMMM').
class BigEndianDoc : public AObjDoc {
public:
    static std::vector<uint8_t> Write(APortable* root) {
        AVariMemStream* mem = AVariMemStream::New(OvNewHandle(0));
        mem->SetDisposeMem(1);
        auto* doc = new BigEndianDoc;
        OvCatchGuard(
            [&] {
                doc->IObjDoc(mem, 1, 1, kFileType);  // the document owns mem
                doc->byteOrder = kByteOrderMotorola;
                doc->CopyIn(root);
            },
            [&] { doc->Close(); });
        std::vector<uint8_t> bytes = ovtest::StreamBytes(mem);
        doc->Close();
        return bytes;
    }
};

std::vector<uint8_t> Write(APortable* root, bool bigEndian) {
    return bigEndian ? BigEndianDoc::Write(root) : ovtest::WriteDocument(root, kFileType);
}

std::vector<const A23Node*> Leaves(A23Tree* t) {
    std::vector<const A23Node*> out;
    intptr_t hint = 0;
    for (t->GetNext(&hint); !t->IsPastEnd(hint); t->GetNext(&hint))
        out.push_back(reinterpret_cast<A23Node*>(hint));
    return out;
}

// A tree read from a document is whole: its invariants hold and the walk
// from 0 meets every item once, the values summing to the total.
void ExpectWhole(AObject* object) {
    SCOPED_TRACE(object->ClassName());
    auto* tree = static_cast<A23Tree*>(object);
    const bool compact = object->IsInstanceOf("A23Tree16");
    const bool ac = object->IsInstanceOf("A23TreeAC");
    if (compact)
        CheckTree16(static_cast<A23Tree16*>(tree));
    else
        CheckTree(tree, ac);
    int32_t steps = 0;
    uint32_t sum = 0;
    intptr_t hint = 0;
    for (tree->GetNext(&hint); !tree->IsPastEnd(hint) && steps <= tree->NumItems(); tree->GetNext(&hint)) {
        int32_t value = 0;
        if (compact) static_cast<A23Tree16*>(tree)->GetItemValue(hint, &value);
        if (ac) static_cast<A23TreeAC*>(tree)->GetItemValue(hint, &value);
        sum += static_cast<uint32_t>(value);
        ++steps;
    }
    EXPECT_EQ(steps, tree->NumItems());
    if (compact) {
        EXPECT_EQ(sum, static_cast<uint32_t>(static_cast<A23Tree16*>(tree)->TotalValue()));
    }
    if (ac) {
        EXPECT_EQ(sum, static_cast<uint32_t>(static_cast<A23TreeAC*>(tree)->TotalValue()));
    }
}

class A23TreeReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        treetest::RegisterClassesOnce();
        SetDefaultFileCreator(0x4F565452);  // 'OVTR'
    }
    // The document is refused as damaged and its read leaves nothing behind.
    static void ExpectRefused(const std::vector<uint8_t>& doc) {
        const ovtest::MemCounts before = ovtest::MemNow();
        {
            const XError e = ovtest::Caught([&] { (void)treetest::ReadAny(doc); });
            EXPECT_GE(e.FindLevel("A23_STREAM_CORRUPT"), 0) << e.GetCode();
        }
        EXPECT_EQ(ovtest::MemNow(), before);
    }
    // A document of an accumulating tree of eight leaves, items and values
    // 1 to 8; the leaves' parents are {1, 2}, {3, 4}, {5, 6}, {7, 8}.
    static A23TreeAC* EightLeaves() {
        A23TreeAC* t = A23TreeAC::New();
        for (int i = 1; i <= 8; ++i) t->InsertBeforeHint(0, i, TItem::New(i, false));
        return t;
    }
};

// One changed reference or sum is enough to break a tree that used to read
// without an error; each is refused, and the failed read frees every
// object it made (nodes and items included).
TEST_F(A23TreeReadTest, HostilePointerTreesAreRefused) {
    A23TreeAC* tree = EightLeaves();
    std::vector<A23Node*> leaves;
    for (const A23Node* l : Leaves(tree)) leaves.push_back(const_cast<A23Node*>(l));
    A23Node* p0 = leaves[0]->iParent;
    auto* top = static_cast<A23NodeAC*>(const_cast<A23Node*>(tree->Top()));
    Plain* plain = Plain::New(1);
    auto* self = static_cast<void*>(static_cast<AObject*>(tree));
    ASSERT_EQ(p0->NumChildren(), 2);
    // The document of the tree with one field changed, the field restored.
    auto with = [&](auto& field, auto value) {
        const auto old = field;
        field = value;
        std::vector<uint8_t> doc = ovtest::WriteDocument(tree, kFileType);
        field = old;
        return doc;
    };
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"a leaf's item naming a node", with(leaves[0]->iChild[0], static_cast<void*>(p0))},
        {"a leaf's item naming the tree", with(leaves[1]->iChild[0], self)},
        {"a node naming itself as a child", with(p0->iChild[1], static_cast<void*>(p0))},
        {"one leaf in two child places", with(p0->iChild[2], static_cast<void*>(leaves[2]))},
        {"a cycle in the leaf chain", with(leaves[7]->iChild[2], static_cast<void*>(leaves[0]))},
        {"a leaf naming another parent", with(leaves[0]->iParent, leaves[2]->iParent)},
        {"two leaves naming one item", with(leaves[3]->iChild[0], leaves[2]->iChild[0])},
        {"an item that is no AUndoable",
         with(leaves[4]->iChild[0], static_cast<void*>(static_cast<AObject*>(plain)))},
        {"a changed count", with(p0->iCount, 3)},
        {"a changed sum", with(top->iValue, top->iValue + 1)},
        {"a negative leaf value", with(static_cast<A23NodeAC*>(leaves[5])->iValue, -1)},
    };
    ovtest::CapturePrintf quiet;
    ovtest::CaptureRaiseLog quietLog;
    for (const auto& [name, doc] : cases) {
        SCOPED_TRACE(name);
        ExpectRefused(doc);
    }
    // Two trees of one document sharing their nodes: each alone is whole.
    PlainTree* one = PlainTree::Make();
    for (int i = 0; i < 5; ++i) one->Append(nullptr);
    PlainTree* twin = PlainTree::Make();
    twin->ShareNodesOf(one);
    TreePair* both = TreePair::New(one, twin);
    {
        SCOPED_TRACE("two trees sharing their nodes");
        ExpectRefused(ovtest::WriteDocument(both, kFileType));
    }
    twin->ShareNodesOf(nullptr);
    both->Dispose();
    twin->Dispose();
    one->RemoveAll();
    one->Dispose();
    plain->Dispose();
    tree->DisposeAll();
    tree->Dispose();
}

// A document may hold a tree's record before one of its nodes': here a
// holder names a leaf before the tree, so the writer numbers the leaf
// first and stores it after the tree. The tree is proved once every object
// is filled, and reads whole.
TEST_F(A23TreeReadTest, TreeStoredBeforeItsNodesReadsWhole) {
    A23TreeAC* tree = EightLeaves();
    auto* leaf = const_cast<A23Node*>(tree->Last());
    TreePair* holder = TreePair::New(leaf, tree);
    APortable* root = treetest::ReadAny(ovtest::WriteDocument(holder, kFileType));
    ASSERT_TRUE(root && root->IsInstanceOf("TreePair"));
    auto* back = static_cast<TreePair*>(root);
    ASSERT_TRUE(back->b && back->b->IsInstanceOf("A23TreeAC"));
    auto* backTree = static_cast<A23TreeAC*>(back->b);
    ExpectWhole(backTree);
    EXPECT_EQ(back->a, backTree->Last());
    backTree->DisposeAll();
    backTree->Dispose();
    back->Dispose();
    holder->Dispose();
    tree->DisposeAll();
    tree->Dispose();
}

// An IFF document fills a tree's nodes inside the tree's Get, each
// reference a node of its own: a tree of one leaf whose Top, First and Last
// are three nodes is refused there. (The IFF reader leaves a failed
// object's children to it: the tally sweeps them.)
TEST_F(A23TreeReadTest, TreeOfAnIffDocumentIsCheckedAtTheEndOfItsGet) {
    ovtest::docbytes::Bytes b;
    b.str("Domain");
    b.u32(static_cast<uint32_t>(AIFFDoc::kDomainKey));
    const uint32_t leafBody = 4 + 4 * 8;  // Count, Parent and three Child chunks, all null
    b.u32(A23Tree::kClassID);
    b.u32(3 * (8 + leafBody));
    for (int ref = 0; ref < 3; ++ref) {  // Top, First, Last
        b.u32(A23Node::kClassID);
        b.u32(leafBody);
        b.u32(1);
        for (int i = 0; i < 8; ++i) b.u32(0);
    }
    ovtest::CapturePrintf quiet;
    ovtest::CaptureRaiseLog quietLog;
    treetest::ReadTally tally;
    const XError e = ovtest::Caught([&] { (void)treetest::ReadAny(b.b); });
    EXPECT_GE(e.FindLevel("A23_STREAM_CORRUPT"), 0) << e.GetCode();
}

// The compact tree's "obj" references name its items: each must be an
// AUndoable of one leaf, neither a node nor the tree itself.
TEST_F(A23TreeReadTest, HostileCompactTreeItemsAreRefused) {
    Open16* tree = Open16::Make(4);
    std::vector<TItem*> items;
    for (int i = 0; i < 5; ++i) tree->InsertAtIndex(i, i, items.emplace_back(TItem::New(i, false)));
    const uint16_t first = tree->FirstNum(), second = tree->GetRecord(first).child[1];
    Plain* plain = Plain::New(1);
    A23Node* node = A23Node::New();
    auto with = [&](void* item) {
        void* const old = tree->iItems[second];
        tree->iItems[second] = item;
        std::vector<uint8_t> doc = ovtest::WriteDocument(tree, kFileType);
        tree->iItems[second] = old;
        return doc;
    };
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"an item naming the tree", with(static_cast<AObject*>(tree))},
        {"two leaves naming one item", with(tree->iItems[first])},
        {"an item that is no AUndoable", with(static_cast<AObject*>(plain))},
        {"an item that is a node", with(static_cast<AObject*>(node))},
    };
    ovtest::CapturePrintf quiet;
    ovtest::CaptureRaiseLog quietLog;
    for (const auto& [name, doc] : cases) {
        SCOPED_TRACE(name);
        ExpectRefused(doc);
    }
    node->Dispose();
    plain->Dispose();
    tree->DisposeAll();
    tree->Dispose();
}

// Every kind written in either byte order reads back node for node (record
// for record), with its items and values.
TEST_F(A23TreeReadTest, EveryKindRoundTripsInEitherByteOrder) {
    PlainTree* plain = PlainTree::Make();
    A23TreeAC* ac = EightLeaves();
    Open16* compact = Open16::Make(4);
    for (int i = 0; i < 12; ++i) {
        plain->Append(TItem::New(100 + i, false));
        compact->InsertAtIndex(i / 2, 1000 + i * 7, TItem::New(200 + i, false));
    }
    intptr_t third = 0;
    static_cast<AObject*>(compact->GetNth(3, &third))->Dispose();
    compact->RemoveByHint(third);  // a record on the free list
    // What a tree holds, in a form two trees can be compared by.
    auto contents = [](A23Tree* t) {
        std::vector<int64_t> out;
        intptr_t hint = 0;
        for (void* item = t->GetNext(&hint); !t->IsPastEnd(hint); item = t->GetNext(&hint)) {
            int32_t value = 0;
            if (t->IsInstanceOf("A23TreeAC")) static_cast<A23TreeAC*>(t)->GetItemValue(hint, &value);
            if (t->IsInstanceOf("A23Tree16")) static_cast<A23Tree16*>(t)->GetItemValue(hint, &value);
            out.push_back(int64_t{static_cast<TItem*>(static_cast<AObject*>(item))->value} << 32 |
                          uint32_t(value));
        }
        return out;
    };
    for (bool big : {false, true}) {
        for (A23Tree* t :
             {static_cast<A23Tree*>(plain), static_cast<A23Tree*>(ac), static_cast<A23Tree*>(compact)}) {
            SCOPED_TRACE(std::string(t->ClassName()) + (big ? " big-endian" : " little-endian"));
            APortable* root = treetest::ReadAny(Write(t, big));
            ASSERT_TRUE(root && root->IsInstanceOf(t->ClassName()));
            auto* back = static_cast<A23Tree*>(root);
            ExpectWhole(back);
            EXPECT_EQ(contents(back), contents(t));
            if (t == compact) {
                auto* b16 = static_cast<A23Tree16*>(back);
                ASSERT_EQ(b16->NumRecords(), compact->NumRecords());
                EXPECT_EQ(b16->FreeNum(), compact->FreeNum());
                for (uint16_t n = 1; n <= compact->NumRecords(); ++n) {
                    const A23Node16 a = compact->GetRecord(n), b = b16->GetRecord(n);
                    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << n;
                }
            }
            back->DisposeAll();
            back->Dispose();
        }
    }
    for (A23Tree* t :
         {static_cast<A23Tree*>(plain), static_cast<A23Tree*>(ac), static_cast<A23Tree*>(compact)}) {
        t->DisposeAll();
        t->Dispose();
    }
}

// The compact tree's block in a document: its records with every field in
// the document's byte order, then zeros where the array's unused room
// holds whatever the heap left (scribbled here).
TEST_F(A23TreeReadTest, CompactBlockHoldsTheRecordsInTheDocumentsOrderThenZeros) {
    Open16* tree = Open16::Make(9);
    for (int i = 0; i < 9; ++i) tree->InsertAtIndex(i, 0x01020304 + i, nullptr);
    tree->RemoveByIndex(4);
    const int32_t slots = tree->iNodes->GetSlots();
    const int32_t numBytes = (slots + 1) * 16;
    const int32_t used = tree->NumRecords() * 16;
    ASSERT_GT(numBytes, used);
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        unsigned char* block = reinterpret_cast<unsigned char*>(*tree->iNodes->GetItemsHandle());
        std::memset(block + used, 0xAA, size_t(numBytes - used));
        // The expected block, from the records' fields.
        std::vector<uint8_t> expected;
        auto put = [&](uint32_t v, int n) {
            for (int i = 0; i < n; ++i)
                expected.push_back(static_cast<uint8_t>(v >> (8 * (big ? n - 1 - i : i))));
        };
        for (uint16_t n = 1; n <= tree->NumRecords(); ++n) {
            const A23Node16 r = tree->GetRecord(n);
            put(r.count, 2);
            put(r.parent, 2);
            put(static_cast<uint32_t>(r.value), 4);
            for (uint16_t c : r.child) put(c, 2);
            put(r.spare, 2);
        }
        expected.resize(size_t(numBytes), 0);
        // "numBytes" in the document's order, then the block.
        std::vector<uint8_t> field;
        for (int i = 0; i < 4; ++i)
            field.push_back(static_cast<uint8_t>(uint32_t(numBytes) >> (8 * (big ? 3 - i : i))));
        field.insert(field.end(), expected.begin(), expected.end());
        const std::vector<uint8_t> doc = Write(tree, big);
        EXPECT_NE(std::search(doc.begin(), doc.end(), field.begin(), field.end()), doc.end());
    }
    tree->RemoveAll();
    tree->Dispose();
}

// Every truncation and two single-bit flips of each byte (by the seed) of one
// document of each kind ends in a whole tree or an XError; a failed read leaves nothing alive and
// nothing allocated. The items hold no references that a flip could turn
// into one an owner keeps.
TEST_F(A23TreeReadTest, DamagedDocumentsEndWholeOrInAnXError) {
    PlainTree* plain = PlainTree::Make();
    A23TreeAC* ac = A23TreeAC::New();
    A23Tree16* compact = A23Tree16::New(4);
    for (int i = 0; i < 6; ++i) {
        plain->Append(TreeItem::New(i));
        ac->InsertAtIndex(i / 2, i % 4, TreeItem::New(i));
        compact->InsertAtIndex(i / 2, i % 3, i == 2 ? nullptr : TreeItem::New(i));
    }
    intptr_t second = 0;
    static_cast<AObject*>(compact->GetNth(1, &second))->Dispose();
    compact->RemoveByHint(second);  // a record on the free list
    ovtest::CapturePrintf quiet;
    ovtest::CaptureRaiseLog quietLog;
    ovtest::RecordingFatal fatal;
    for (A23Tree* t :
         {static_cast<A23Tree*>(plain), static_cast<A23Tree*>(ac), static_cast<A23Tree*>(compact)}) {
        SCOPED_TRACE(t->ClassName());
        const std::vector<uint8_t> good = ovtest::WriteDocument(t, kFileType);
        int whole = 0, refused = 0;
        auto tryRead = [&](const std::vector<uint8_t>& bytes, const std::string& damage) {
            SCOPED_TRACE(damage);
            const ovtest::MemCounts before = ovtest::MemNow();
            treetest::ReadTally tally;
            APortable* root = nullptr;
            if (!ovtest::RaisedCode([&] { root = treetest::ReadAny(bytes); }).empty()) {
                ++refused;
                EXPECT_TRUE(tally.Live().empty()) << tally.Live().size() << " objects left";
            } else {
                ++whole;
                const std::vector<AObject*> made(tally.Live().begin(), tally.Live().end());
                for (AObject* o : made)
                    if (o->IsInstanceOf("A23Tree")) ExpectWhole(o);
                if (root && root->IsInstanceOf("A23Tree")) static_cast<A23Tree*>(root)->DisposeAll();
                tally.Sweep();  // what the root does not hold is the caller's
            }
            EXPECT_EQ(ovtest::MemNow(), before);
            return !::testing::Test::HasFailure();
        };
        for (size_t cut = 0; cut < good.size(); ++cut)
            if (!tryRead({good.begin(), good.begin() + static_cast<long>(cut)},
                         "cut at " + std::to_string(cut)))
                return;
        // Two of each byte's bits, chosen by the seed: every run flips every
        // byte, and the runs between them flip every bit.
        std::mt19937 pick(ovtest::TestSeed());
        for (size_t at = 0; at < good.size(); ++at) {
            const int first = static_cast<int>(pick() % 8);
            for (const int bit : {first, (first + 1 + static_cast<int>(pick() % 7)) % 8}) {
                std::vector<uint8_t> bad = good;
                bad[at] ^= static_cast<uint8_t>(1u << bit);
                if (!tryRead(bad, "bit " + std::to_string(bit) + " of byte " + std::to_string(at))) return;
            }
        }
        std::printf("%s: %zu bytes, %d read whole, %d refused\n", t->ClassName(), good.size(), whole,
                    refused);
        EXPECT_GT(whole, 0);
        EXPECT_GT(refused, 0);
    }
    EXPECT_EQ(fatal.Count(), 0u) << fatal.LastMessage();
    for (A23Tree* t :
         {static_cast<A23Tree*>(plain), static_cast<A23Tree*>(ac), static_cast<A23Tree*>(compact)}) {
        t->DisposeAll();
        t->Dispose();
    }
}

// A root number changed to another record: the document names a node or an
// item as its root, which is what the reader answers. The bytes cannot tell
// this from a newer program's document whose other records the root does
// not reach, so the read is whole and disposes of nothing: the tree it made
// is still alive, the caller's to find and free.
TEST_F(A23TreeReadTest, ADocumentWhoseRootDoesNotReachEveryRecordIsReadAsItSays) {
    A23TreeAC* t = EightLeaves();
    const std::vector<uint8_t> good = ovtest::WriteDocument(t, kFileType);
    const int32_t records = 1 + 15 + 8;  // the tree, its nodes and items
    t->DisposeAll();
    t->Dispose();
    // "NumObjects" then "RootObject", each the record count (little-endian).
    const uint8_t count[4] = {static_cast<uint8_t>(records), 0, 0, 0};
    std::vector<size_t> at;
    for (size_t i = 0; i + 4 <= good.size() && at.size() < 2; ++i)
        if (std::equal(count, count + 4, good.begin() + static_cast<long>(i))) at.push_back(i);
    ASSERT_EQ(at.size(), 2u);
    for (const int32_t root : {1, 2, records - 1}) {
        SCOPED_TRACE(root);
        std::vector<uint8_t> damaged = good;
        damaged[at[1]] = static_cast<uint8_t>(root);
        const ovtest::MemCounts before = ovtest::MemNow();
        {
            treetest::ReadTally tally;
            APortable* back = nullptr;
            const XError e = ovtest::Caught([&] { back = treetest::ReadAny(damaged); });
            EXPECT_EQ(e.GetCode(), nullptr) << e.GetCode();
            ASSERT_NE(back, nullptr);
            EXPECT_FALSE(back->IsInstanceOf("A23Tree"));
            EXPECT_EQ(tally.Live().size(), static_cast<size_t>(records));
            std::vector<A23Tree*> trees;
            for (AObject* o : tally.Live())
                if (o->IsInstanceOf("A23Tree")) trees.push_back(static_cast<A23Tree*>(o));
            ASSERT_EQ(trees.size(), 1u);
            trees[0]->DisposeAll();  // the tally frees the tree and what is left
        }
        EXPECT_EQ(ovtest::MemNow(), before);
    }
}

// A writer that let a total pass INT32_MAX stored the sums wrapped, each
// node's the 32-bit sum of its children's: the tree would read with a
// negative total and no item found by value. Reading refuses it, pointer
// tree or compact, and leaves nothing behind.
TEST_F(A23TreeReadTest, SumsWrappedPastTheLongAreRefused) {
    ovtest::CapturePrintf quiet;
    ovtest::CaptureRaiseLog quietLog;
    {
        SCOPED_TRACE("pointer tree");
        A23TreeAC* tree = EightLeaves();
        auto* leaf = static_cast<A23NodeAC*>(const_cast<A23Node*>(Leaves(tree)[0]));
        const int32_t old = leaf->iValue;
        leaf->iValue = INT32_MAX;  // the sums above it wrap, consistently
        for (A23Node* n = leaf->iParent; n; n = n->iParent) n->SetFromChildren();
        ASSERT_LT(tree->TotalValue(), 0);
        const std::vector<uint8_t> doc = ovtest::WriteDocument(tree, kFileType);
        leaf->iValue = old;
        for (A23Node* n = leaf->iParent; n; n = n->iParent) n->SetFromChildren();
        ExpectRefused(doc);
        tree->DisposeAll();
        tree->Dispose();
    }
    {
        SCOPED_TRACE("compact tree");
        Open16* tree = Open16::Make(8);
        for (int i = 0; i < 8; ++i) tree->InsertAtIndex(i, i + 1, nullptr);
        const uint16_t first = tree->FirstNum();
        auto& leaf = *reinterpret_cast<A23Node16*>(tree->iNodes->Record(first));
        leaf.value = INT32_MAX;
        for (uint16_t n = leaf.parent; n; n = tree->GetRecord(n).parent) tree->SetFromChildren(n);
        ASSERT_LT(tree->TotalValue(), 0);
        ExpectRefused(ovtest::WriteDocument(tree, kFileType));
        tree->Dispose();
    }
}

}  // namespace OVTEST_FILE
}  // namespace
