// IFF documents: chunk layouts laid out by hand, the tree check, unknown
// classes kept whole, and readers that check every length before they use it.
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/mem/OvHandle.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/AIFFDoc.h"
#include "ovcore/stream/AMemStream.h"

#include "DocBytes.h"
#include "DocKinds.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using doctest::IffNode;
using ovtest::Caught;
using ovtest::RaisedCode;
using ovtest::docbytes::Bytes;

constexpr uint32_t kZZZZ = 0x5A5A5A5A;

// Domain header: String "Domain", Char4 'IFFD'.
Bytes Header() {
    Bytes b;
    b.str("Domain");
    b.u32(static_cast<uint32_t>(AIFFDoc::kDomainKey));
    return b;
}

void Chunk(Bytes& b, uint32_t id, uint32_t length) {
    b.u32(id);
    b.u32(length);
}

// Node 1 { a: node 2 { a: null, b: null }, b: null }.
std::vector<uint8_t> KnownTree() {
    Bytes b = Header();
    Chunk(b, doctest::kINOD, 4 + 28 + 8);
    b.u32(1);
    Chunk(b, doctest::kINOD, 4 + 8 + 8);
    b.u32(2);
    Chunk(b, 0, 0);
    Chunk(b, 0, 0);
    Chunk(b, 0, 0);
    return b.b;
}

class AIFFDocTest : public ::testing::Test {
protected:
    void SetUp() override {
        doctest::BringUpDocKinds();
        mem = AVariMemStream::New(OvNewHandle(0));
        mem->SetDisposeMem(1);
        doc = AIFFDoc::New(mem, 1);
    }
    void TearDown() override { doc->Close(); }

    std::vector<uint8_t> Written() { return ovtest::StreamBytes(mem); }

    AVariMemStream* mem = nullptr;
    AIFFDoc* doc = nullptr;
};

TEST_F(AIFFDocTest, ChunksNestWhereThePointersAreWrittenAndReadBack) {
    ovcore::ObjectOwner<IffNode> root(IffNode::New(1, IffNode::New(2)));
    doc->CopyIn(root.Get());
    EXPECT_EQ(Written(), KnownTree());
    // Each object keeps its body length as domain data.
    EXPECT_EQ(root.Get()->GetDomainData(), 40);
    EXPECT_EQ(root.Get()->a->GetDomainData(), 20);

    ovcore::ObjectOwner<APortable> read(doc->CopyOut());
    auto* node = static_cast<IffNode*>(read.Get());
    ASSERT_STREQ(node->ClassName(), "TreeNode");
    EXPECT_EQ(node->value, 1);
    ASSERT_NE(node->Left(), nullptr);
    EXPECT_EQ(node->Left()->value, 2);
    EXPECT_EQ(node->Left()->a, nullptr);
    EXPECT_EQ(node->b, nullptr);
}

TEST_F(AIFFDocTest, NullRootIsEightZeroBytesAndReadsAsNull) {
    doc->CopyIn(nullptr);
    Bytes want = Header();
    Chunk(want, 0, 0);
    EXPECT_EQ(Written(), want.b);
    EXPECT_EQ(doc->CopyOut(), nullptr);
}

TEST_F(AIFFDocTest, OpensThroughItsDomainKey) {
    ovcore::ObjectOwner<ADomain> opened(ADomain::OpenFromStream(ovtest::StreamOver(KnownTree()), 1));
    ASSERT_STREQ(opened.Get()->ClassName(), "AIFFDoc");
    ovcore::ObjectOwner<APortable> read(opened.Get()->CopyOut());
    EXPECT_EQ(static_cast<IffNode*>(read.Get())->Left()->value, 2);
}

TEST_F(AIFFDocTest, SharedOrCyclicObjectsAreRefusedBeforeAnythingIsWritten) {
    doc->CopyIn(nullptr);
    const std::vector<uint8_t> before = Written();
    IffNode* shared = IffNode::New(3);
    IffNode* twoParents = IffNode::New(1, shared, shared);
    XError e = Caught([&] { doc->CopyIn(twoParents); });
    EXPECT_STREQ(e.GetCode(), "DOMAIN_COPYIN_FAILED");
    EXPECT_TRUE(e.FindCode("CIFFDOC_NOT_A_TREE"));
    twoParents->b = nullptr;
    twoParents->Dispose();

    IffNode* loop = IffNode::New(4);
    loop->a = loop;
    EXPECT_TRUE(Caught([&] { doc->CopyIn(loop); }).FindCode("CIFFDOC_NOT_A_TREE"));
    loop->a = nullptr;
    loop->Dispose();
    EXPECT_EQ(Written(), before);
}

// An unregistered class is read as a placeholder holding its body, reading
// goes on behind it, and it is written back under its own id.
TEST_F(AIFFDocTest, UnregisteredChunkIsKeptWholeAndWrittenBackUnderItsId) {
    Bytes b = Header();
    Chunk(b, doctest::kINOD, 4 + 11 + 8 + 20);
    b.u32(9);
    Chunk(b, kZZZZ, 3);
    b.u8(0xAA);
    b.u8(0xBB);
    b.u8(0xCC);
    Chunk(b, doctest::kINOD, 12 + 8);
    b.u32(10);
    Chunk(b, 0, 0);
    Chunk(b, 0, 0);
    Chunk(b, 0, 0);
    AVariMemStream* s = ovtest::GrowingStreamOver(b.b);
    ovcore::ObjectOwner<ADomain> opened(ADomain::OpenFromStream(s, 1));
    ovcore::ObjectOwner<APortable> read(opened.Get()->CopyOut());
    auto* root = static_cast<IffNode*>(read.Get());
    ASSERT_TRUE(root->a->IsInstanceOf("AUnknown"));
    EXPECT_EQ(static_cast<AUnknown*>(root->a)->GetOrigClassID(), static_cast<int32_t>(kZZZZ));
    EXPECT_EQ(root->Right()->value, 10);
    opened.Get()->CopyIn(root);
    EXPECT_EQ(ovtest::StreamBytes(s), b.b);
}

// A node whose Get reads one byte less than its Put wrote.
class ShortNode : public IffNode {
public:
    static APortable* RegNew() { return new ShortNode; }
    const char* ClassName() const override { return "ShortNode"; }
    static ShortNode* New() {
        auto* n = new ShortNode;
        n->IPortable();
        return n;
    }
    uint32_t GetClassID() const override { return 0x53485254; }  // 'SHRT'
    void Put(AStream* s, AIODesc* d) override {
        IffNode::Put(s, d);
        s->WriteChar("extra", 1);
    }
};

TEST_F(AIFFDocTest, GetThatReadsOtherThanItsChunkIsBadData) {
    // The registries start empty in each test (the test listener).
    PClassAdd(0x53485254, "ShortNode", ShortNode::RegNew);
    ovcore::ObjectOwner<IffNode> root(ShortNode::New());
    doc->CopyIn(root.Get());
    XError e = Caught([&] { (void)doc->CopyOut(); });
    EXPECT_STREQ(e.GetCode(), "DOMAIN_COPYOUT_FAILED");
    EXPECT_TRUE(e.FindCode("DOMAIN_BAD_STRM_DATA"));
}

// A node whose Put writes one Long more every time after its first: the
// writing pass writes more than the counting pass counted.
class GrowingNode : public IffNode {
public:
    static GrowingNode* New() {
        auto* n = new GrowingNode;
        n->IPortable();
        return n;
    }
    void Put(AStream* s, AIODesc* d) override {
        IffNode::Put(s, d);
        if (puts++ > 0) s->WriteLong("extra", puts);
    }
    int puts = 0;
};

// The child's chunk and then its parent's hold more than was counted.
TEST_F(AIFFDocTest, AWriteLongerThanItsCountFailsTheLengthAssertion) {
    ovtest::RecordingFatal fatal;
    ovcore::ObjectOwner<IffNode> root(IffNode::New(1, GrowingNode::New()));
    doc->CopyIn(root.Get());
    ASSERT_EQ(fatal.Count(), 2u);
    for (const ovtest::FatalRecord& call : fatal.Calls())
        EXPECT_NE(call.message.find("strm->GetPosition() - myOffset == p->GetDomainData()"),
                  std::string::npos)
            << call.message;
}

// A node that versions its fields by minor version: its begin mark switches
// field tags on where the stream uses them. Body without tags: the minor
// version byte, then the fields of IffNode.
class MinorNode : public IffNode {
public:
    static constexpr uint32_t kID = 0x4D4E4F44;  // 'MNOD'
    static APortable* RegNew() { return new MinorNode; }
    static MinorNode* New(int32_t value, APortable* a = nullptr) {
        auto* n = new MinorNode;
        n->IPortable();
        n->value = value;
        n->a = a;
        return n;
    }
    uint32_t GetClassID() const override { return kID; }
    void Put(AStream* s, AIODesc* d) override {
        s->WriteClassMark(static_cast<int32_t>(kID), 1);
        s->WriteBeginTagMark(1);
        IffNode::Put(s, d);
    }
    void Get(AStream* s, AIODesc* d) override {
        (void)s->ReadClassMark(static_cast<int32_t>(kID));
        (void)s->ReadBeginTagMark();
        IffNode::Get(s, d);
    }
};

// On a stream whose user switched field tags on, bodies are counted with
// their tags: the lengths are those written. The tree reads back in place,
// is written again byte for byte, and reads back from the bytes alone.
TEST_F(AIFFDocTest, FieldTagsOnTheStreamAreCountedAndReadBack) {
    PClassAdd(static_cast<int32_t>(MinorNode::kID), "MinorNode", MinorNode::RegNew);
    ovtest::RecordingFatal fatal;  // a length counted without tags fails an assertion
    mem->SetUseTags(1);
    ovcore::ObjectOwner<IffNode> root(MinorNode::New(1, MinorNode::New(2)));
    doc->CopyIn(root.Get());
    EXPECT_EQ(fatal.Count(), 0u);
    // Class mark and begin mark tags, the minor version, then each value and
    // chunk field in 5 bytes (its tag and 4): a node with no children has a
    // body of 3 + 5 + 10 + 10; its parent holds it in a chunk of 10 + 28.
    EXPECT_EQ(root->a->GetDomainData(), 28);
    EXPECT_EQ(root->GetDomainData(), 3 + 5 + 38 + 10);
    const std::vector<uint8_t> once = Written();
    EXPECT_EQ(once.size(), 12 + 8 + 56u);
    const auto expectTree = [](APortable* read) {
        ovcore::ObjectOwner<APortable> owner(read);
        auto* node = static_cast<IffNode*>(read);
        EXPECT_EQ(node->value, 1);
        ASSERT_NE(node->Left(), nullptr);
        EXPECT_EQ(node->Left()->value, 2);
        EXPECT_EQ(node->b, nullptr);
    };
    expectTree(doc->CopyOut());
    doc->CopyIn(root.Get());
    EXPECT_EQ(Written(), once);
    ovcore::ObjectOwner<ADomain> opened(ADomain::OpenFromStream(ovtest::StreamOver(once), 1));
    opened->GetStream()->SetUseTags(1);
    expectTree(opened->CopyOut());
}

// Lengths from the file are checked against the enclosing chunk before an
// object (or a placeholder's bag) is made.
TEST_F(AIFFDocTest, LengthsOutsideTheEnclosingChunkAreRefusedBeforeAllocating) {
    struct Case {
        const char* name;
        uint32_t rootLength;
        uint32_t childLength;
    };
    const Case cases[] = {
        {"child longer than its parent", 4 + 8 + 8 + 8, 17},
        {"huge child of an unknown class", 4 + 8 + 8 + 8, 0x7FFFFFF0},
        {"negative child", 4 + 8 + 8 + 8, 0xFFFFFFF0},
        {"root past the stream", 0x7FFFFFF0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = Header();
        Chunk(b, doctest::kINOD, c.rootLength);
        b.u32(1);
        Chunk(b, kZZZZ, c.childLength);
        Chunk(b, 0, 0);
        Chunk(b, 0, 0);
        const ovtest::MemCounts before = ovtest::MemNow();
        ovcore::ObjectOwner<ADomain> opened(ADomain::OpenFromStream(ovtest::StreamOver(b.b), 1));
        XError e = Caught([&] { (void)opened.Get()->CopyOut(); });
        EXPECT_TRUE(e.FindCode("DOMAIN_BAD_STRM_DATA"));
        opened.Reset();
        EXPECT_EQ(ovtest::MemNow(), before);
    }
}

TEST_F(AIFFDocTest, NestingBeyondTheDepthLimitIsRefusedBothWays) {
    // Reading: a chain of nodes, each the first child of the one before,
    // one deeper than the limit, built from the innermost out.
    const int32_t levels = AIFFDoc::kMaxDepth + 1;
    std::vector<uint32_t> lengths(static_cast<size_t>(levels));
    lengths.back() = 4 + 8 + 8;
    for (int32_t i = levels - 2; i >= 0; --i)
        lengths[static_cast<size_t>(i)] = 4 + 8 + lengths[static_cast<size_t>(i) + 1] + 8;
    Bytes b = Header();
    for (int32_t i = 0; i < levels; ++i) {
        Chunk(b, doctest::kINOD, lengths[static_cast<size_t>(i)]);
        b.u32(static_cast<uint32_t>(i));
    }
    Chunk(b, 0, 0);
    for (int32_t i = 0; i < levels; ++i) Chunk(b, 0, 0);
    EXPECT_EQ(doctest::ReadWhole(b.b), "DOMAIN_COPYOUT_FAILED");

    // Writing: a chain one longer than the limit is refused before any byte.
    IffNode* top = IffNode::New(0);
    IffNode* at = top;
    for (int32_t i = 1; i < levels; ++i) at = static_cast<IffNode*>(at->a = IffNode::New(i));
    ovcore::ObjectOwner<IffNode> chain(top);
    XError e = Caught([&] { doc->CopyIn(chain.Get()); });
    doctest::ExpectDepthRefused(e, AIFFDoc::kMaxDepth + 1, AIFFDoc::kMaxDepth);
    // One level less is written and read back.
    IffNode* last = chain.Get();
    while (last->Left()->a) last = last->Left();
    last->Left()->Dispose();
    last->a = nullptr;
    doc->CopyIn(chain.Get());
    ovcore::ObjectOwner<APortable> read(doc->CopyOut());
    EXPECT_NE(read.Get(), nullptr);
}

TEST_F(AIFFDocTest, TruncatedOrFlippedDocumentsRaiseAndLeakNothing) {
    doctest::ExpectHostileInputHandled(KnownTree(), true);
}

// A node that never disposes of its children (as a tree's nodes): what it
// read is the reader's when its own chunk fails.
constexpr uint32_t kKNOD = 0x4B4E4F44;  // 'KNOD'
class KeepNode : public ovtest::TreeNode<kKNOD, false> {
public:
    static APortable* RegNew() { return new KeepNode; }
    unsigned char MayDisposeReferences() const override { return 0; }
};
int gKeepNodes = 0;

TEST_F(AIFFDocTest, AChunkThatFailsAfterItsChildrenLeavesNoneOfThem) {
    PClassAdd(static_cast<int32_t>(kKNOD), "KeepNode", KeepNode::RegNew);
    gKeepNodes = 0;
    ovtest::gNodeLife = [](AObject*, bool alive) { gKeepNodes += alive ? 1 : -1; };
    // Root { a: leaf 2, b: leaf 3 }, its chunk one byte longer than its body.
    Bytes b = Header();
    Chunk(b, kKNOD, 4 + 28 + 28 + 1);
    b.u32(1);
    for (uint32_t v : {2u, 3u}) {
        Chunk(b, kKNOD, 4 + 8 + 8);
        b.u32(v);
        Chunk(b, 0, 0);
        Chunk(b, 0, 0);
    }
    b.u8(0);
    ovcore::ObjectOwner<AMemStream> s(ovtest::StreamOver(b.b));
    ovcore::ObjectOwner<ADomain> reader(ADomain::OpenFromStream(s.Get(), 0));
    const XError e = Caught([&] { reader->CopyOut(); });
    ovtest::gNodeLife = nullptr;
    EXPECT_TRUE(e.FindCode("DOMAIN_BAD_STRM_DATA"));
    EXPECT_EQ(gKeepNodes, 0);
}

}  // namespace OVTEST_FILE
}  // namespace
