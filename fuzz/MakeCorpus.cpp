// Writes the seed corpus of the object-document fuzzer into the directory
// given on the command line: documents stored by the library's own writer,
// and documents built byte by byte for the older versions, both byte orders
// and the cases the writer never produces (an unregistered class, a refused
// 'UNKN' record). Every file is a whole document, as the fuzzer reads it.
//
//   cmake --build build/test --target ovcore_objdoc_corpus
//   build/test/fuzz/ovcore_objdoc_corpus fuzz/corpus/objdoc
//
// The writer stamps the time and a time-based id, so regenerated w4-* files
// differ in those bytes only.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "ovcore/mem/OvHandle.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AMemStream.h"
#include "ovcore/text/OvText.h"
#include "ovcore/undo/CoreAttrList.h"

#include "fuzz/FuzzGraph.h"
#include "tests/support/DocBytes.h"

namespace {

using ovfuzz::FuzzNode;
using ovfuzz::kNodeID;

constexpr uint32_t kZZZZ = 0x5A5A5A5A;
constexpr uint32_t kUNKN = 0x554E4B4E;

using namespace ovtest::docbytes;

std::vector<Record> NodeRecords(const DocSpec& d, const std::vector<Node>& nodes) {
    return ovtest::docbytes::NodeRecords(d, nodes, kNodeID);
}

// ---- documents stored by the library's writer ----

std::vector<uint8_t> Written(APortable* root) {
    AVariMemStream* mem = AVariMemStream::New(OvNewHandle(0));
    mem->SetDisposeMem(1);
    AObjDoc* doc = AObjDoc::New(mem, 1, 0x44415441);  // 'DATA'; the document owns mem
    doc->CopyIn(root);
    Handle h = mem->GetBuf();
    std::vector<uint8_t> bytes(*h, *h + mem->GetLength());
    doc->Close();
    return bytes;
}

std::vector<uint8_t> WrittenKnownGraph() {
    FuzzNode* root = FuzzNode::New(1);
    FuzzNode* a = FuzzNode::New(2);
    FuzzNode* b = FuzzNode::New(3);
    root->a = a, root->b = b;
    a->a = b, a->b = root;
    std::vector<uint8_t> bytes = Written(root);
    ovfuzz::SweepTally();
    return bytes;
}

std::vector<uint8_t> WrittenChain(int length) {
    FuzzNode* head = nullptr;
    for (int i = 1; i <= length; ++i) {
        FuzzNode* n = FuzzNode::New(i);
        n->a = head;
        head = n;
    }
    std::vector<uint8_t> bytes = Written(head);
    ovfuzz::SweepTally();
    return bytes;
}

std::vector<uint8_t> WrittenTexts() {
    auto* narrow = new OvText("narrow text");
    const uint16_t units[] = {0x48, 0xE9, 0x2603, 0};
    auto* wide = new OvText(units);
    FuzzNode* root = FuzzNode::New(7);
    root->a = narrow;
    root->b = wide;
    std::vector<uint8_t> bytes = Written(root);
    narrow->Dispose();
    wide->Dispose();
    ovfuzz::SweepTally();
    return bytes;
}

// A newer program's node of minor version 2, whose third reference names a
// node nothing this program reads reaches.
std::vector<uint8_t> WrittenNewerMinor() {
    ovfuzz::MinorNode* root = ovfuzz::MinorNode::New(1);
    root->a = FuzzNode::New(2);
    root->c = FuzzNode::New(3);
    ovfuzz::MinorNode::written = 2;
    std::vector<uint8_t> bytes = Written(root);
    ovfuzz::MinorNode::written = 1;
    ovfuzz::SweepTally();
    return bytes;
}

// An older program's version-1 node, whose b the current version drops.
std::vector<uint8_t> WrittenMigrated() {
    ovfuzz::MigratedNode* root = ovfuzz::MigratedNode::New(1);
    root->a = FuzzNode::New(2);
    root->b = FuzzNode::New(3);
    ovfuzz::MigratedNode::written = 1;
    std::vector<uint8_t> bytes = Written(root);
    ovfuzz::MigratedNode::written = 2;
    ovfuzz::SweepTally();
    return bytes;
}

// An attribute list's body (version 4, tags): class mark, "num_items", then
// per item Long kind (object), String name, the record number. A count one
// above the items given cuts the list short: its reader meets the end mark
// and, last in the document, the end of the stream.
std::vector<uint8_t> ListBody(const std::vector<std::pair<const char*, uint32_t>>& items, bool cut,
                              const DocSpec& d) {
    Bytes x;
    x.big = RecordsBig(d);
    x.u8(2);
    x.u8(1);
    x.u32(static_cast<uint32_t>(items.size() + (cut ? 1 : 0)));
    for (const auto& [name, ref] : items) {
        x.u32(CoreAttrList::kObject);
        x.str(name);
        x.u32(ref);
    }
    x.u8(3);
    return x.b;
}

Record List(const std::vector<std::pair<const char*, uint32_t>>& items, bool cut = false) {
    return {static_cast<uint32_t>(CoreAttrList::kClassID), ListBody(items, cut, DocSpec{})};
}

// Graph nodes whose references loop, and a last record (the root) cut short.
std::vector<uint8_t> NodeLoopsCut() {
    const DocSpec d;
    std::vector<Record> records = NodeRecords(d, {{1, 1, 2}, {2, 3, 0}, {3, 2, 0}, {4, 1, 3}});
    records.back().body.resize(6);
    return BuildDoc(d, records);
}

bool Save(const std::string& dir, const char* name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "corpus: cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("%-28s %4zu bytes\n", name, bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = true;
    try {
        ovfuzz::BringUp();
        ok &= Save(dir, "w4-known-graph", WrittenKnownGraph());
        ok &= Save(dir, "w4-chain", WrittenChain(12));
        ok &= Save(dir, "w4-texts", WrittenTexts());

        struct Layout {
            const char* name;
            int version;
            bool domainBig;
            uint32_t order;
        };
        const Layout layouts[] = {
            {"v1-known-graph", 1, false, kIIII},           {"v1-big-header-known-graph", 1, true, kIIII},
            {"v2-known-graph", 2, false, kIIII},           {"v3-known-graph", 3, false, kIIII},
            {"v3-big-header-known-graph", 3, true, kIIII}, {"v4-iiii-known-graph", 4, false, kIIII},
            {"v4-mmmm-known-graph", 4, false, kMMMM},      {"v4-big-header-mmmm", 4, true, kMMMM},
        };
        for (const Layout& l : layouts) {
            DocSpec d;
            d.version = l.version;
            d.domainBig = l.domainBig;
            d.order = l.order;
            ok &= Save(dir, l.name, BuildDoc(d, NodeRecords(d, kThree)));
        }

        for (int version : {1, 4}) {
            DocSpec d;
            d.version = version;
            ok &= Save(dir, version == 1 ? "v1-empty" : "v4-empty", BuildDoc(d, {}));
        }

        // An unregistered class, held twice by the root: record 1 'ZZZZ', record 2 the root.
        for (int version : {2, 4}) {
            DocSpec d;
            d.version = version;
            std::vector<uint8_t> body = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
            if (version >= 3) body.push_back(3);
            const std::vector<Record> records = {{kZZZZ, body},
                                                 {kNodeID, NodeBody({7, 1, 1}, d.version, 4, RecordsBig(d))}};
            ok &= Save(dir, version == 2 ? "v2-unregistered-zzzz" : "v4-unregistered-zzzz",
                       BuildDoc(d, records));
        }

        // A stored 'UNKN' id, which the registry refuses.
        DocSpec d;
        const std::vector<Record> records = {{kUNKN, {0x03}},
                                             {kNodeID, NodeBody({1, 1, 0}, d.version, 4, RecordsBig(d))}};
        ok &= Save(dir, "v4-stored-unkn", BuildDoc(d, records));

        // Documents a newer or an older program wrote: records the root
        // does not reach as this program reads them.
        ok &= Save(dir, "w4-newer-minor", WrittenNewerMinor());
        ok &= Save(dir, "w4-migrated-v1", WrittenMigrated());

        // Attribute lists in loops (two, a ring of three, around the root,
        // one naming itself), the root's list cut short after them, and
        // graph nodes that refer to themselves and each other, cut short.
        struct Lists {
            const char* name;
            std::vector<Record> records;
        };
        const Lists lists[] = {
            {"v4-list-loop-cut", {List({{"next", 2}}), List({{"back", 1}}), List({{"next", 1}}, true)}},
            {"v4-list-ring-cut",
             {List({{"next", 2}}), List({{"next", 3}}), List({{"back", 1}}), List({{"next", 1}}, true)}},
            {"v4-list-root-loop-cut", {List({{"back", 2}}), List({{"next", 1}}, true)}},
            {"v4-list-self", {List({{"self", 1}}), List({{"next", 1}})}},
        };
        for (const Lists& l : lists) ok &= Save(dir, l.name, BuildDoc(DocSpec{}, l.records));
        ok &= Save(dir, "v4-node-loops-cut", NodeLoopsCut());
    } catch (const XError& e) {
        std::fprintf(stderr, "corpus: raised %s\n", e.GetCode() ? e.GetCode() : "an error without a code");
        return 1;
    }
    return ok ? 0 : 1;
}
