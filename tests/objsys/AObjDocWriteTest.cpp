#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/mem/OvHandle.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/objsys/AUnknown.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/platform/AllocFault.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AMemStream.h"
#include "ovcore/stream/AStream.h"
#include "ovcore/utils/VersionInfo.h"
#include "ovcore/utils/internal/UtilsTesting.h"

#include "Node.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using ovtest::RaisedCode;
using ovtest::StreamBytes;

constexpr int32_t kCreator = 0x54455354;  // 'TEST'
constexpr int32_t kType = 0x44415441;     // 'DATA'

// Nodes whose value is a distinct 4-byte pattern, found again in the bodies.
using TNode = ovtest::GraphNode<0x544E4F44>;  // 'TNOD'

// A node whose Put writes one more Long on every call after the first.
class GrowingNode : public TNode {
public:
    static GrowingNode* New(int32_t v) {
        auto* n = new GrowingNode;
        n->IPortable();
        n->value = v;
        return n;
    }
    void Put(AStream* s, AIODesc* d) override {
        TNode::Put(s, d);
        if (puts++ > 0) s->WriteLong("extra", puts);
    }
    int32_t puts = 0;
};

int32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                static_cast<uint32_t>(b[at + 3]) << 24);
}

// Domain header (12) + "AObjDoc" string (9).
constexpr size_t kContentStart = 21;
constexpr size_t kHeaderLen = 98;

struct Record {
    int32_t classID;
    std::vector<uint8_t> body;
};

std::vector<Record> Records(const std::vector<uint8_t>& b) {
    std::vector<Record> out;
    size_t at = kContentStart + kHeaderLen;
    while (at + 8 <= b.size()) {
        int32_t id = Le32(b, at);
        int32_t len = Le32(b, at + 4);
        at += 8;
        out.push_back({id, std::vector<uint8_t>(b.begin() + at, b.begin() + at + len)});
        at += len;
    }
    return out;
}

// The tag of the node whose body this is (tags are distinct 4-byte patterns).
int32_t TagOf(const Record& r, const std::vector<int32_t>& tags) {
    for (int32_t t : tags)
        for (size_t i = 0; i + 4 <= r.body.size(); ++i)
            if (Le32(r.body, i) == t) return t;
    return 0;
}

class AObjDocWriteTest : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        // The registries start empty in each test (the test listener).
        AUnknown::PCRegister();
        PClassAdd(static_cast<int32_t>(TNode::kID), "TNode", TNode::RegNew);
        AObjDoc::InitClass();
        SetDefaultFileCreator(kCreator);
        ClearHostVersionInfo();
        mem = AVariMemStream::New(OvNewHandle(0));
        mem->SetDisposeMem(1);
        doc = AObjDoc::New(mem, 1, kType);
    }
    void TearDown() override {
        ovcore::platform::SetAllocFailAfterForTesting(0);
        ResetMainWindowForTesting();  // a test may set it, and only once a process
        if (doc) doc->Close();
        for (TNode* n : nodes) n->Dispose();
    }
    TNode* Node(int32_t tag) {
        nodes.push_back(TNode::New(tag));
        return nodes.back();
    }
    // root -> A, B; A -> C.
    TNode* Diamondless() {
        TNode* root = Node(0x52525252);
        TNode* a = Node(0x41414141);
        root->a = a;
        root->b = Node(0x42424242);
        a->a = Node(0x43434343);
        return root;
    }
    std::vector<int32_t> Order(const std::vector<uint8_t>& b) {
        std::vector<int32_t> tags;
        for (TNode* n : nodes) tags.push_back(n->value);
        std::vector<int32_t> order;
        for (const Record& r : Records(b)) order.push_back(TagOf(r, tags));
        return order;
    }

    AVariMemStream* mem = nullptr;
    AObjDoc* doc = nullptr;
    std::vector<TNode*> nodes;
};

TEST_F(AObjDocWriteTest, NewWritesBothHeaders) {
    std::vector<uint8_t> b = StreamBytes(mem);
    ASSERT_EQ(b.size(), kContentStart);
    const uint8_t want[] = {6,   0, 'D', 'o', 'm', 'a', 'i', 'n', 'D', 'J', 'B',
                            'O', 7, 0,   'A', 'O', 'b', 'j', 'D', 'o', 'c'};
    // The domain key is a Char4 written as a little-endian long.
    EXPECT_EQ(0, std::memcmp(b.data(), want, 8));
    EXPECT_EQ(Le32(b, 8), AObjDoc::kDomainKey);
    EXPECT_EQ(0, std::memcmp(b.data() + 12, want + 12, 9));
    EXPECT_EQ(doc->GetFileCreator(), kCreator);
    EXPECT_EQ(doc->GetFileType(), kType);
    EXPECT_EQ(doc->GetByteOrder(), AObjDoc::kByteOrderIntel);
}

TEST_F(AObjDocWriteTest, SingleRootDocumentBytes) {
    TNode* root = Node(0x11111111);
    doc->CopyIn(root);
    std::vector<uint8_t> b = StreamBytes(mem);
    ASSERT_GE(b.size(), kContentStart + kHeaderLen + 8);
    size_t h = kContentStart;
    EXPECT_EQ(b[h], 4);       // DomainVersion
    EXPECT_EQ(b[h + 1], 19);  // Timestamp length
    EXPECT_EQ(b[h + 2], 0);
    EXPECT_EQ(b[h + 7], '/');  // YYYY/MM/DD hh:mm:ss (value masked)
    EXPECT_EQ(b[h + 13], ' ');
    EXPECT_EQ(Le32(b, h + 22), 1);  // NumObjects
    EXPECT_EQ(Le32(b, h + 26), 1);  // RootObject
    EXPECT_EQ(Le32(b, h + 30), AObjDoc::kByteOrderIntel);
    // uid.high and uid.low at h + 34 and h + 38: masked, but they are the document's.
    EXPECT_EQ(static_cast<uint32_t>(Le32(b, h + 34)), doc->GetUid().seconds);
    EXPECT_EQ(static_cast<uint32_t>(Le32(b, h + 38)), doc->GetUid().ticks);
    EXPECT_EQ(Le32(b, h + 42), kType);
    EXPECT_EQ(Le32(b, h + 46), kCreator);
    EXPECT_EQ(b[h + 50], 30);  // CreatorVersion: no version known, 30 blanks
    EXPECT_EQ(b[h + 51], 0);
    EXPECT_EQ(std::string(b.begin() + h + 52, b.begin() + h + 82), std::string(30, ' '));
    for (size_t i = h + 82; i < h + 98; ++i) EXPECT_EQ(b[i], 0) << i;  // spares
    std::vector<Record> recs = Records(b);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].classID, static_cast<int32_t>(TNode::kID));
    EXPECT_EQ(doc->GetObjCount(), 1);
    EXPECT_EQ(doc->GetPrevNumObjects(), 1);
    EXPECT_EQ(doc->GetDomainVersion(), 4);
}

// The whole document of a two-object cycle, byte for byte, as the layout
// gives it; "..." marks the time stamp and the unique id, which vary.
TEST_F(AObjDocWriteTest, TwoObjectCycleIsTheKnownDocument) {
    TNode* root = Node(0x11111111);
    TNode* other = Node(0x22222222);
    root->a = other;
    other->a = root;
    doc->CopyIn(root);
    const char* const want =
        "0600 446f6d61696e 444a424f"                   // domain header: "Domain", key 'OBJD'
        "0700 414f626a446f63"                          // "AObjDoc"
        "04"                                           // DomainVersion
        "1300 ......................................"  // Timestamp, 19 characters
        "02000000 02000000 49494949"                   // NumObjects, RootObject, byteOrder 'IIII'
        "........ ........"                            // uid.high, uid.low
        "41544144 54534554"                            // FileType 'DATA', FileCreator 'TEST'
        "1e00 202020202020202020202020202020202020202020202020202020202020"  // no version: 30 blanks
        "00000000 00000000 00000000 00000000"                                // spare09..spare12
        // Record 1: the other object (discovered second, written first).
        "444f4e54 0f000000"                    // ClassID 'TNOD', Length 15
        "02 01 22222222 02000000 00000000 03"  // class mark, version 1, tag, a = record 2, b = none, end
        // Record 2: the root.
        "444f4e54 0f000000"
        "02 01 11111111 01000000 00000000 03";
    std::string hex;
    for (const char* p = want; *p; ++p)
        if (*p != ' ') hex += *p;
    const std::vector<uint8_t> b = StreamBytes(mem);
    ASSERT_EQ(b.size() * 2, hex.size());
    for (size_t i = 0; i < b.size(); ++i) {
        const std::string expect = hex.substr(2 * i, 2);
        if (expect == "..") continue;
        EXPECT_EQ(b[i], std::stoul(expect, nullptr, 16)) << "byte " << i;
    }
}

TEST_F(AObjDocWriteTest, CreatorVersionIsCutAndPadded) {
    struct Case {
        const char* product;
        std::string wantPrefix;  // what the 30 characters start with
        bool padded;             // ends with a blank
    };
    // Style 3 is "<product> <version>"; it needs the main window.
    SetMainWindow(reinterpret_cast<void*>(1));
    const Case cases[] = {
        {"Short", "Short 1.2", true},
        {"AProductNameThatIsFarTooLongToFit", "AProductNameThatIsFarTooLongTo", false},
    };
    for (const Case& c : cases) {
        SetHostVersionInfo(c.product, 1, 2, 3, '.', 4, "desc");
        doc->CopyIn(Node(0x11111111));
        std::vector<uint8_t> b = StreamBytes(mem);
        EXPECT_EQ(b[kContentStart + 50], 30) << c.product;
        std::string text(b.begin() + kContentStart + 52, b.begin() + kContentStart + 82);
        EXPECT_EQ(text.compare(0, c.wantPrefix.size(), c.wantPrefix), 0) << text;
        EXPECT_EQ(text.back() == ' ', c.padded) << text;
        EXPECT_EQ(Le32(b, kContentStart + 82), 0);  // spare09 follows directly
    }
    ClearHostVersionInfo();
}

TEST_F(AObjDocWriteTest, NullRootWritesHeaderOnly) {
    doc->CopyIn(nullptr);
    std::vector<uint8_t> b = StreamBytes(mem);
    EXPECT_EQ(b.size(), kContentStart + kHeaderLen);
    EXPECT_EQ(Le32(b, kContentStart + 22), 0);
    EXPECT_EQ(Le32(b, kContentStart + 26), 0);
}

TEST_F(AObjDocWriteTest, FastWriterRecordsInReverseDiscoveryOrder) {
    TNode* root = Diamondless();
    doc->CopyIn(root);
    std::vector<int32_t> want = {0x43434343, 0x42424242, 0x41414141, 0x52525252};  // C, B, A, root
    EXPECT_EQ(Order(StreamBytes(mem)), want);
    EXPECT_EQ(Le32(StreamBytes(mem), kContentStart + 22), 4);
}

TEST_F(AObjDocWriteTest, OutOfMemoryFallsBackToLeanWriter) {
    TNode* root = Diamondless();
    doc->CopyIn(root);
    std::vector<uint8_t> fast = StreamBytes(mem);
    // Find an allocation inside the fast writer that fails it.
    bool fellBack = false;
    for (int32_t n = 1; n < 40 && !fellBack; ++n) {
        ovcore::platform::SetAllocFailAfterForTesting(n);
        std::string code = RaisedCode([&] { doc->CopyIn(root); });
        ovcore::platform::SetAllocFailAfterForTesting(0);
        ASSERT_EQ(code, "") << n;
        std::vector<uint8_t> b = StreamBytes(mem);
        std::vector<int32_t> lean = {0x43434343, 0x41414141, 0x42424242, 0x52525252};  // C, A, B, root
        if (Order(b) == lean) fellBack = true;
    }
    EXPECT_TRUE(fellBack);
}

TEST_F(AObjDocWriteTest, SharedAndCyclicObjectsAreWrittenOnce) {
    TNode* root = Node(0x52525252);
    TNode* x = Node(0x58585858);
    TNode* y = Node(0x59595959);
    root->a = x;
    root->b = y;
    x->a = y;  // y met along two paths
    y->a = x;  // and a cycle between x and y
    doc->CopyIn(root);
    std::vector<uint8_t> b = StreamBytes(mem);
    EXPECT_EQ(Records(b).size(), 3u);
    EXPECT_EQ(Le32(b, kContentStart + 22), 3);
    // Fast writer: discovery root(1), x(2), y(3) -> records y, x, root.
    EXPECT_EQ(Order(b), (std::vector<int32_t>{0x59595959, 0x58585858, 0x52525252}));
}

// A null stream that cannot be positioned at will.
class SeqStream : public AStream {
public:
    static SeqStream* New() {
        auto* s = new SeqStream;
        s->IStream();
        return s;
    }
    bool IsRandom() override { return false; }
};

TEST_F(AObjDocWriteTest, NonRandomStreamIsRefused) {
    SeqStream* seq = SeqStream::New();
    ASSERT_FALSE(seq->IsRandom());
    EXPECT_EQ(RaisedCode([&] { AObjDoc::New(seq, 0, kType); }), "DOMAIN_RAND_STRM_REQUIRED");
    EXPECT_EQ(seq->GetPosition(), 0);  // nothing written
    EXPECT_EQ(RaisedCode([&] { doc->SetStream(seq, 0); }), "DOMAIN_RAND_STRM_REQUIRED");
    EXPECT_EQ(seq->GetPosition(), 0);
    EXPECT_EQ(doc->GetStream(), mem);  // still bound to its own stream
    seq->Dispose();
}

// A document may have no stream (New or SetStream with none); copying in or
// out of it is refused, naming the missing stream.
TEST_F(AObjDocWriteTest, CopyWithoutAStreamRaises) {
    TNode* root = Node(0x11111111);
    AObjDoc* bare = AObjDoc::New(nullptr, 0, kType);
    for (AObjDoc* d : {bare, doc}) {
        if (d == doc) doc->SetStream(nullptr, 0);  // disposes of mem (deleteDev was set)
        SCOPED_TRACE(d == bare ? "New(nullptr)" : "SetStream(nullptr)");
        XError in = ovtest::Caught([&] { d->CopyIn(root); });
        ASSERT_STREQ(in.GetCode(), "CORE_PTR_IS_NULL");
        char text[40] = {};
        EXPECT_TRUE(in.GetParm(text, in.GetTopLevel(), "methodName"));
        EXPECT_STREQ(text, "CopyIn");
        EXPECT_TRUE(in.GetParm(text, in.GetTopLevel(), "pointerName"));
        EXPECT_STREQ(text, "stream");
        XError out = ovtest::Caught([&] { d->CopyOut(); });
        ASSERT_STREQ(out.GetCode(), "CORE_PTR_IS_NULL");
        EXPECT_TRUE(out.GetParm(text, out.GetTopLevel(), "methodName"));
        EXPECT_STREQ(text, "CopyOut");
    }
    bare->Close();
}

// A node whose Put raises once armed.
class FailingNode : public TNode {
public:
    static FailingNode* New(int32_t v) {
        auto* n = new FailingNode;
        n->IPortable();
        n->value = v;
        return n;
    }
    void Put(AStream* s, AIODesc* d) override {
        if (fail) +XError("TEST_PUT_FAILED", 0);
        TNode::Put(s, d);
    }
    bool fail = false;
};

TEST_F(AObjDocWriteTest, FailedCopyInIsCopyInFailed) {
    // A body that cannot be written, and a stream too small for the records.
    FailingNode* bad = FailingNode::New(0x11111111);
    nodes.push_back(bad);
    bad->fail = true;
    XError e = ovtest::Caught([&] { doc->CopyIn(bad); });
    EXPECT_TRUE(e.FindCode("TEST_PUT_FAILED"));
    EXPECT_STREQ(e.GetCode(), "DOMAIN_COPYIN_FAILED");

    AMemStream* small = AMemStream::New(OvNewHandle(60), 0);
    small->SetDisposeMem(1);
    AObjDoc* tight = AObjDoc::New(small, 1, kType);
    e = ovtest::Caught([&] { tight->CopyIn(Diamondless()); });
    EXPECT_TRUE(e.FindCode("STRM_EOF"));
    EXPECT_STREQ(e.GetCode(), "DOMAIN_COPYIN_FAILED");
    tight->Close();
}

// SetStream onto a stream that cannot hold the headers fails with the
// stream's error; the document stays on that stream with its descriptor, so
// that a later SetStream and CopyIn work.
TEST_F(AObjDocWriteTest, FailedSetStreamKeepsTheDescriptor) {
    AMemStream* small = AMemStream::New(OvNewHandle(10), 0);
    small->SetDisposeMem(1);
    EXPECT_EQ(RaisedCode([&] { doc->SetStream(small, 1); }), "STRM_EOF");
    EXPECT_EQ(doc->GetStream(), small);
    AVariMemStream* fresh = AVariMemStream::New(OvNewHandle(0));
    fresh->SetDisposeMem(1);
    doc->SetStream(fresh, 1);  // disposes of small
    mem = fresh;
    TNode* root = Diamondless();
    ASSERT_EQ(RaisedCode([&] { doc->CopyIn(root); }), "");
    EXPECT_EQ(Order(StreamBytes(fresh)),
              (std::vector<int32_t>{0x43434343, 0x42424242, 0x41414141, 0x52525252}));
}

TEST_F(AObjDocWriteTest, OpenFromStreamChecksTheMagic) {
    mem->SetPosition(0);
    ADomain* d = ADomain::OpenFromStream(mem, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->IsInstanceOf("AObjDoc"));
    d->Close();
    Handle h = mem->GetBuf();
    (*h)[14] = 'X';  // "XObjDoc"
    mem->SetPosition(0);
    EXPECT_EQ(RaisedCode([&] { ADomain::OpenFromStream(mem, 0); }), "AOBJDOC_BAD_MAGIC");
}

TEST_F(AObjDocWriteTest, UnrepeatablePutIsAFailedAssertion) {
    ovtest::RecordingFatal fatal;
    GrowingNode* root = GrowingNode::New(0x11111111);
    nodes.push_back(root);
    doc->CopyIn(root);
    ASSERT_GE(fatal.Count(), 1u);
    EXPECT_NE(fatal.Calls()[0].message.find("len == strm->GetPosition() - pos"), std::string::npos);
}

}  // namespace OVTEST_FILE
}  // namespace
