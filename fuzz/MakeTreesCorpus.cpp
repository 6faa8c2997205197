// Writes the seed corpus of the trees fuzzer into the first directory given
// on the command line: object documents of every tree kind stored by the
// library's writer (empty, one leaf, several levels, a compact tree with
// freed records and one built by a batch, one in the other byte order, two
// trees in one document) and an IFF document of an empty tree; every file
// reads cleanly. Into the second directory go the damaged documents that
// once read without an error and then crashed a host: they must now be
// refused.
//
//   cmake --build build/test --target ovcore_trees_corpus
//   build/test/fuzz/ovcore_trees_corpus fuzz/corpus/trees fuzz/findings/trees
//
// Documents stamp the time and a time-based id, so regenerated files differ
// in those bytes only.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ovcore/mem/OvHandle.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/AIFFDoc.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/stream/AMemStream.h"
#include "ovcore/trees/A23NodeAC.h"
#include "ovcore/trees/A23Tree16.h"
#include "ovcore/trees/A23TreeAC.h"

#include "fuzz/TreesFuzz.h"

namespace {

using treedoc::PlainTree;
using treedoc::TreeItem;
using treedoc::TreePair;

std::vector<uint8_t> Bytes(AVariMemStream* mem) {
    Handle h = mem->GetBuf();
    return std::vector<uint8_t>(*h, *h + mem->GetLength());
}

// An object document in either byte order.
class OrderedDoc : public AObjDoc {
public:
    static std::vector<uint8_t> Write(APortable* root, bool bigEndian) {
        AVariMemStream* mem = AVariMemStream::New(OvNewHandle(0));
        mem->SetDisposeMem(1);
        auto* doc = new OrderedDoc;
        doc->IObjDoc(mem, 1, 1, 0x54524545);  // 'TREE'; the document owns mem
        if (bigEndian) doc->byteOrder = kByteOrderMotorola;
        doc->CopyIn(root);
        std::vector<uint8_t> bytes = Bytes(mem);
        doc->Close();
        return bytes;
    }
};

std::vector<uint8_t> Doc(APortable* root) { return OrderedDoc::Write(root, false); }

std::vector<uint8_t> Iff(APortable* root) {
    AVariMemStream* mem = AVariMemStream::New(OvNewHandle(0));
    mem->SetDisposeMem(1);
    AIFFDoc* doc = AIFFDoc::New(mem, 1);
    doc->CopyIn(root);
    std::vector<uint8_t> bytes = Bytes(mem);
    doc->Close();
    return bytes;
}

// Reaches a compact tree's items.
class Open16 : public A23Tree16 {
public:
    static Open16* Make(int32_t leaves) {
        return ovcore::NewObject(new Open16, [&](Open16& t) { t.I23Tree16(leaves); });
    }
    using A23Tree16::iItems;
};

void* Item(int32_t value) { return static_cast<AObject*>(TreeItem::New(value)); }

PlainTree* Plain(int leaves) {
    PlainTree* t = PlainTree::Make();
    for (int i = 0; i < leaves; ++i) t->Append(i % 3 == 2 ? nullptr : Item(i));
    return t;
}

A23TreeAC* Accumulating(int leaves) {
    A23TreeAC* t = A23TreeAC::New();
    for (int i = 0; i < leaves; ++i) t->InsertAtIndex(i / 2, i % 5, Item(i));
    return t;
}

Open16* Compact(int leaves) {
    Open16* t = Open16::Make(4);
    for (int i = 0; i < leaves; ++i) t->InsertAtIndex(i / 2, i % 4, Item(i));
    return t;
}

void Drop(A23Tree* t) {
    t->DisposeAll();
    t->Dispose();
}

std::vector<A23Node*> Leaves(A23Tree* t) {
    std::vector<A23Node*> out;
    intptr_t hint = 0;
    for (t->GetNext(&hint); hint; t->GetNext(&hint)) out.push_back(reinterpret_cast<A23Node*>(hint));
    return out;
}

// The document of t with one field changed; the field is restored.
template <class Field, class Value>
std::vector<uint8_t> Changed(APortable* t, Field& field, Value value) {
    const Field old = field;
    field = value;
    std::vector<uint8_t> doc = Doc(t);
    field = old;
    return doc;
}

bool Save(const std::string& dir, const char* name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool Corpus(const std::string& dir) {
    bool ok = true;
    for (int n : {0, 1, 7}) {
        PlainTree* t = Plain(n);
        ok = Save(dir, ("plain-" + std::to_string(n)).c_str(), Doc(t)) && ok;
        Drop(t);
    }
    for (int n : {0, 1, 9}) {
        A23TreeAC* t = Accumulating(n);
        ok = Save(dir, ("ac-" + std::to_string(n)).c_str(), Doc(t)) && ok;
        Drop(t);
    }
    A23TreeAC* big = Accumulating(9);
    ok = Save(dir, "ac-9-mmmm", OrderedDoc::Write(big, true)) && ok;
    Drop(big);
    for (int n : {0, 1, 12}) {
        Open16* t = Compact(n);
        if (n > 2) {
            intptr_t hint = 0;
            static_cast<AObject*>(t->GetNth(2, &hint))->Dispose();
            t->RemoveByHint(hint);  // a record on the free list
        }
        ok = Save(dir, ("compact-" + std::to_string(n)).c_str(), Doc(t)) && ok;
        if (n > 2)
            ok = Save(dir, ("compact-" + std::to_string(n) + "-mmmm").c_str(), OrderedDoc::Write(t, true)) &&
                 ok;
        Drop(t);
    }
    A23Tree16* batch = A23Tree16::New(0);
    batch->SetNumLeaves(10);
    for (int i = 0; i < 10; ++i) batch->BatchAppend(i, Item(i));
    batch->CommitBatch();
    ok = Save(dir, "compact-batch-10", Doc(batch)) && ok;
    Drop(batch);
    // Two trees of each kind in one document, one the other's item.
    A23TreeAC* outer = Accumulating(4);
    Open16* inner = Compact(3);
    outer->InsertAtIndex(1, 3, static_cast<AObject*>(inner));
    PlainTree* plain = Plain(3);
    TreePair* pair = TreePair::New(outer, plain);
    ok = Save(dir, "pair-of-trees", Doc(pair)) && ok;
    pair->Dispose();
    Drop(plain);
    inner->DisposeAll();
    Drop(outer);  // disposes of inner too
    PlainTree* empty = PlainTree::Make();
    ok = Save(dir, "iff-empty-tree", Iff(empty)) && ok;
    empty->Dispose();
    return ok;
}

bool Findings(const std::string& dir) {
    bool ok = true;
    A23TreeAC* t = Accumulating(8);
    std::vector<A23Node*> leaves = Leaves(t);
    A23Node* p0 = leaves[0]->iParent;
    auto* top = static_cast<A23NodeAC*>(const_cast<A23Node*>(t->Top()));
    ok = Save(dir, "trees-item-names-node", Changed(t, leaves[0]->iChild[0], static_cast<void*>(p0))) && ok;
    ok = Save(dir, "trees-item-names-tree",
              Changed(t, leaves[1]->iChild[0], static_cast<void*>(static_cast<AObject*>(t)))) &&
         ok;
    ok = Save(dir, "trees-node-own-child", Changed(t, p0->iChild[1], static_cast<void*>(p0))) && ok;
    ok =
        Save(dir, "trees-leaf-in-two-places", Changed(t, p0->iChild[2], static_cast<void*>(leaves[5]))) && ok;
    ok = Save(dir, "trees-leaf-chain-cycle",
              Changed(t, leaves.back()->iChild[2], static_cast<void*>(leaves[0]))) &&
         ok;
    ok = Save(dir, "trees-shared-item", Changed(t, leaves[3]->iChild[0], leaves[2]->iChild[0])) && ok;
    ok = Save(dir, "trees-changed-sum", Changed(t, top->iValue, top->iValue + 1)) && ok;
    Drop(t);
    Open16* c = Compact(6);
    const uint16_t first = c->FirstNum(), second = c->GetRecord(first).child[1];
    ok = Save(dir, "trees-compact-item-names-tree",
              Changed(c, c->iItems[second], static_cast<void*>(static_cast<AObject*>(c)))) &&
         ok;
    ok = Save(dir, "trees-compact-shared-item", Changed(c, c->iItems[second], c->iItems[first])) && ok;
    Drop(c);
    PlainTree* one = Plain(5);
    PlainTree* twin = PlainTree::Make();
    twin->ShareNodesOf(one);
    TreePair* both = TreePair::New(one, twin);
    ok = Save(dir, "trees-two-trees-share-nodes", Doc(both)) && ok;
    twin->ShareNodesOf(nullptr);
    both->Dispose();
    twin->Dispose();
    Drop(one);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR FINDINGS_DIR\n", argv[0]);
        return 2;
    }
    ovfuzz::BringUpTrees();
    const bool ok = Corpus(argv[1]);
    return Findings(argv[2]) && ok ? 0 : 1;
}
