// Writes the seed corpus of the document-kinds fuzzer into the directory
// given on the command line: IFF documents, sequential domains and
// sequential object documents stored by the library's writers in both byte
// orders (`*-be` most significant byte first), an IFF document holding a
// class nobody registered, sequential domains nested in section 0 of one
// another (written, and built up to the depth limit and one past it), and
// sequential documents whose directory declares a section shorter than its
// content. Every file is read without a fault: cleanly, or refused with an
// XError.
//
//   cmake --build build/test --target ovcore_dockinds_corpus
//   build/test/fuzz/ovcore_dockinds_corpus fuzz/corpus/dockinds
//
// Object documents stamp the time and a time-based id, so regenerated
// sequential files differ in those bytes only.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ovcore/mem/OvHandle.h"
#include "ovcore/objsys/AIFFDoc.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/objsys/ASeqDomain.h"
#include "ovcore/objsys/ASeqObjDoc.h"
#include "ovcore/stream/AMemStream.h"

#include "fuzz/DocKindsFuzz.h"
#include "fuzz/FuzzGraph.h"
#include "tests/support/DocBytes.h"

namespace {

using ovfuzz::TreeNode;

std::vector<uint8_t> Bytes(AVariMemStream* mem) {
    Handle h = mem->GetBuf();
    return std::vector<uint8_t>(*h, *h + mem->GetLength());
}

// A growing stream, swapping when big.
AVariMemStream* NewMem(bool big = false) {
    AVariMemStream* mem = AVariMemStream::New(OvNewHandle(0));
    mem->SetDisposeMem(1);
    mem->SetSwapBytes(big ? 1 : 0);
    return mem;
}

TreeNode* Tree() { return TreeNode::New(1, TreeNode::New(2, TreeNode::New(4)), TreeNode::New(3)); }

void FreeTree(APortable* p) {
    if (!p) return;
    auto* node = static_cast<TreeNode*>(p);
    FreeTree(node->a);
    FreeTree(node->b);
    node->Dispose();
}

std::vector<uint8_t> Iff(APortable* root, bool big = false) {
    AVariMemStream* mem = NewMem(big);
    AIFFDoc* doc = AIFFDoc::New(mem, 1);
    doc->CopyIn(root);
    std::vector<uint8_t> bytes = Bytes(mem);
    doc->Close();
    return bytes;
}

// A root whose a is a chunk of the unregistered class 'ZZZZ'.
std::vector<uint8_t> IffUnknown() {
    ovtest::docbytes::Bytes b;
    b.str("Domain");
    b.u32(static_cast<uint32_t>(AIFFDoc::kDomainKey));
    b.u32(ovfuzz::kTreeID);
    b.u32(4 + 8 + 3 + 8);
    b.u32(9);
    b.u32(0x5A5A5A5A);
    b.u32(3);
    b.u8(1), b.u8(2), b.u8(3);
    b.u32(0), b.u32(0);
    return b.b;
}

std::vector<uint8_t> Seq(ADomain* defaultDomain, int sections, bool big = false) {
    AVariMemStream* mem = NewMem(big);
    ASeqDomain* seq = ASeqDomain::New(mem, 1, defaultDomain);
    for (int i = 0; i < sections; ++i) {
        TreeNode* root = Tree();
        seq->CopyIn(root);
        FreeTree(root);
    }
    std::vector<uint8_t> bytes = Bytes(mem);
    seq->Close();
    return bytes;
}

std::vector<uint8_t> SeqObj(int sections, bool big = false) {
    AVariMemStream* mem = NewMem(big);
    ASeqObjDoc* doc = ASeqObjDoc::New(mem, 1);
    for (int i = 0; i < sections; ++i) {
        TreeNode* root = Tree();
        doc->CopyIn(root);
        FreeTree(root);
    }
    std::vector<uint8_t> bytes = Bytes(mem);
    doc->Close();
    return bytes;
}

// Sequential domains nested levels deep as the writer makes them: each
// level's default domain is the next, the innermost an IFF document.
ADomain* NestedDefault(int levels) {
    ADomain* d = AIFFDoc::New(nullptr, 0);
    for (int i = 1; i < levels; ++i) d = ASeqDomain::New(nullptr, 0, d);
    return d;
}

// The little-endian directory entry k of a sequential kind whose stream
// ends with count entries and "DirOffset", moved to start + by.
std::vector<uint8_t> ShortenedSection(std::vector<uint8_t> bytes, size_t count, size_t k, uint32_t by) {
    const auto entryAt = [&](size_t i) { return bytes.size() - 4 - 4 * (count - i); };
    const size_t start = entryAt(k - 1);
    const uint32_t value = (bytes[start] | bytes[start + 1] << 8 | bytes[start + 2] << 16 |
                            static_cast<uint32_t>(bytes[start + 3]) << 24) +
                           by;
    for (size_t i = 0; i < 4; ++i) bytes[entryAt(k) + i] = static_cast<uint8_t>(value >> (8 * i));
    return bytes;
}

bool Save(const std::string& dir, const char* name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    ovfuzz::BringUpDocKinds();
    const std::string dir = argv[1];
    TreeNode* tree = Tree();
    bool ok = Save(dir, "iff-tree", Iff(tree));
    FreeTree(tree);
    ok = Save(dir, "iff-null", Iff(nullptr)) && ok;
    ok = Save(dir, "iff-unknown", IffUnknown()) && ok;
    ok = Save(dir, "seqd-iff-2", Seq(AIFFDoc::New(nullptr, 0), 2)) && ok;
    ok = Save(dir, "seqd-objdoc-1", Seq(AObjDoc::New(nullptr, 0, 0), 1)) && ok;
    ok = Save(dir, "sobj-empty", SeqObj(0)) && ok;
    ok = Save(dir, "sobj-2", SeqObj(2)) && ok;

    tree = Tree();
    ok = Save(dir, "iff-tree-be", Iff(tree, true)) && ok;
    FreeTree(tree);
    ok = Save(dir, "seqd-iff-2-be", Seq(AIFFDoc::New(nullptr, 0), 2, true)) && ok;
    ok = Save(dir, "seqd-objdoc-1-be", Seq(AObjDoc::New(nullptr, 0, 0), 1, true)) && ok;
    ok = Save(dir, "sobj-2-be", SeqObj(2, true)) && ok;

    ok = Save(dir, "seqd-nested-written-3", Seq(NestedDefault(3), 1)) && ok;
    ok = Save(dir, "seqd-nested-written-3-be", Seq(NestedDefault(3), 1, true)) && ok;
    using ovtest::docbytes::NestedSeqDomains;
    ok = Save(dir, "seqd-nested-limit", NestedSeqDomains(ASeqDomain::kMaxDepth)) && ok;
    ok = Save(dir, "seqd-nested-past-limit-be", NestedSeqDomains(ASeqDomain::kMaxDepth + 1, true)) && ok;

    // Section 0 of a sequential object document declared 4 bytes long; the
    // first section after section 0 of a sequential domain declared empty
    // (its back pointer only).
    ok = Save(dir, "sobj-short-section", ShortenedSection(SeqObj(2), 3, 1, 4)) && ok;
    ok = Save(dir, "seqd-short-section", ShortenedSection(Seq(AIFFDoc::New(nullptr, 0), 2), 4, 2, 4)) && ok;
    return ok ? 0 : 1;
}
