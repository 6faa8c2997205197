#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/mem/OvHandle.h"
#include "ovcore/objsys/ADomain.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/objsys/APortable.h"
#include "ovcore/objsys/AUnknown.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/platform/AllocFault.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AMemStream.h"
#include "ovcore/stream/AStream.h"

#include "DocBytes.h"
#include "LiveObjects.h"
#include "Node.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

constexpr uint32_t kTNOD = 0x524E4F44;  // 'RNOD' (the writer's tests hold 'TNOD')
constexpr uint32_t kZZZZ = 0x5A5A5A5A;

// Class ids the registry told of substitutions.
std::vector<uint32_t> gToldIDs;

using TNode = ovtest::GraphNode<kTNOD>;
using namespace ovtest::live;

using namespace ovtest::docbytes;

std::vector<Record> NodeRecords(const DocSpec& d, const std::vector<Node>& nodes) {
    return ovtest::docbytes::NodeRecords(d, nodes, kTNOD);
}

using ovtest::StreamBytes;
using ovtest::StreamOver;

// Opens the document and reads it; the document and its stream are closed
// whatever happens. inspect, when given, sees the open document before Close.
APortable* Read(const std::vector<uint8_t>& bytes, void (*inspect)(AObjDoc*) = nullptr) {
    AMemStream* s = StreamOver(bytes);
    ADomain* d = nullptr;
    APortable* root = nullptr;
    try {
        d = ADomain::OpenFromStream(s, 0);
        root = d->CopyOut();
        if (inspect) inspect(static_cast<AObjDoc*>(d));
    } catch (...) {
        if (d) d->Close();
        s->Dispose();
        throw;
    }
    d->Close();
    s->Dispose();
    return root;
}

using ovtest::Caught;

class AObjDocReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The registries start empty in each test (the test listener).
        ovtest::BringUpMemory();
        if (!ADomain::IsRegistered(AObjDoc::kDomainKey)) AObjDoc::InitClass();
        if (FindPCID("AUnknown") == 0) AUnknown::PCRegister();
        PClassAdd(static_cast<int32_t>(kTNOD), "ReadNode", TNode::RegNew);
        AUnknown::InstallPlaceholderRtns();
        ovtest::gNodeLife = TrackNode;
        AObject::InstallLogRoutines(TrackCreated, TrackDisposed);
        AObjDoc::SetNoUnknowns(0);
        SetDefaultFileCreator(0x4F565452);  // 'OVTR'
    }
    void TearDown() override {
        Sweep();
        AObject::InstallLogRoutines(nullptr, nullptr);
        ovtest::gNodeLife = nullptr;
        AObjDoc::SetNoUnknowns(0);
    }
};

TNode* AsNode(APortable* p) { return p ? static_cast<TNode*>(p) : nullptr; }

void ExpectKnownGraph(APortable* rootP) {
    ASSERT_NE(rootP, nullptr);
    TNode* root = AsNode(rootP);
    EXPECT_EQ(root->value, 1);
    TNode* a = AsNode(root->a);
    TNode* b = AsNode(root->b);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->value, 2);
    EXPECT_EQ(b->value, 3);
    EXPECT_EQ(a->a, b);     // shared
    EXPECT_EQ(a->b, root);  // cycle closed
    EXPECT_EQ(b->a, nullptr);
    EXPECT_EQ(b->b, nullptr);
    EXPECT_EQ(gLive.size(), 3u);
}

TEST_F(AObjDocReadTest, ReadsTheKnownGraphInEveryVersionAndByteOrder) {
    struct Case {
        int version;
        bool domainBig;
        uint32_t order;
    };
    const Case cases[] = {
        {1, false, kIIII}, {1, true, kIIII},  {2, false, kIIII}, {2, true, kIIII},  {3, false, kIIII},
        {3, true, kIIII},  {4, false, kIIII}, {4, true, kIIII},  {4, false, kMMMM}, {4, true, kMMMM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " domainBig " << c.domainBig
                                        << " order " << std::hex << c.order);
        DocSpec d;
        d.version = c.version;
        d.domainBig = c.domainBig;
        d.order = c.order;
        static uint32_t wantOrder;
        static int wantVersion;
        wantOrder = c.version >= 4 ? c.order : kMMMM;
        wantVersion = c.version;
        APortable* root = Read(BuildDoc(d, NodeRecords(d, kThree)), [](AObjDoc* doc) {
            EXPECT_EQ(doc->GetDomainVersion(), wantVersion);
            EXPECT_EQ(doc->GetObjCount(), 3);
            EXPECT_EQ(doc->GetPrevNumObjects(), 3);
            EXPECT_EQ(static_cast<uint32_t>(doc->GetByteOrder()), wantOrder);
            if (wantVersion >= 4) {
                EXPECT_EQ(doc->GetUid().seconds, 0x11111111u);
                EXPECT_EQ(doc->GetUid().ticks, 0x22222222u);
                EXPECT_EQ(doc->GetFileType(), 0x54595045);
                EXPECT_EQ(doc->GetFileCreator(), 0x43524541);
            }
        });
        ExpectKnownGraph(root);
        Sweep();
    }
}

// A document whose records are in another order than its domain header is
// rewritten in place, read again on the same domain and opened afresh.
TEST_F(AObjDocReadTest, RewrittenInPlaceReadsAgainInEveryOrder) {
    struct Case {
        int version;
        bool domainBig;
        uint32_t order;
    };
    const Case cases[] = {{3, false, kMMMM}, {4, true, kIIII}, {4, false, kMMMM}, {4, true, kMMMM}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " big header " << c.domainBig);
        DocSpec d;
        d.version = c.version;
        d.domainBig = c.domainBig;
        d.order = c.order;
        const std::vector<uint8_t> original = BuildDoc(d, NodeRecords(d, kThree));
        AVariMemStream* s = ovtest::GrowingStreamOver(original);
        ADomain* doc = ADomain::OpenFromStream(s, 1);
        APortable* root = doc->CopyOut();
        ExpectKnownGraph(root);
        doc->CopyIn(root);
        Sweep();
        ExpectKnownGraph(doc->CopyOut());
        Sweep();
        const std::vector<uint8_t> rewritten = StreamBytes(s);
        doc->Close();
        ExpectKnownGraph(Read(rewritten));
        Sweep();
    }
}

TEST_F(AObjDocReadTest, EmptyDocumentReadsAsNull) {
    for (int version = 1; version <= 4; ++version) {
        DocSpec d;
        d.version = version;
        EXPECT_EQ(Read(BuildDoc(d, {})), nullptr);
        EXPECT_TRUE(gLive.empty());
    }
}

// Version 1 stores record numbers as narrow as the count allows.
TEST_F(AObjDocReadTest, Version1ReferenceWidthFollowsTheCount) {
    for (int count : {200, 300, 70000}) {
        SCOPED_TRACE(count);
        DocSpec d;
        d.version = 1;
        std::vector<Node> chain;
        for (int i = 1; i <= count; ++i) chain.push_back({i, static_cast<uint32_t>(i - 1), 0});
        const std::vector<Record> records = NodeRecords(d, chain);
        const size_t width = count < 256 ? 1 : count < 65536 ? 2 : 4;
        EXPECT_EQ(records[0].body.size(), 5 + 2 * width);
        TNode* n = AsNode(Read(BuildDoc(d, records)));
        int walked = 0;
        for (int want = count; n; n = AsNode(n->a), --want, ++walked) ASSERT_EQ(n->value, want);
        EXPECT_EQ(walked, count);
        Sweep();
    }
    EXPECT_EQ(AObjDocIdSize(255), 1);
    EXPECT_EQ(AObjDocIdSize(256), 2);
    EXPECT_EQ(AObjDocIdSize(65535), 2);
    EXPECT_EQ(AObjDocIdSize(65536), 4);
}

TEST_F(AObjDocReadTest, VersionOutsideOneToFourIsRefused) {
    for (int version : {0, 5}) {
        DocSpec d;
        d.version = version;
        XError e = Caught([&] { Read(BuildDoc(d, {})); });
        ASSERT_TRUE(e.FindCode("AOBJDOC_VERSION_MISMATCH"));
        EXPECT_TRUE(e.FindCode("DOMAIN_COPYOUT_FAILED"));
        int32_t got = -1;  // a "char" parameter is held in 4 bytes
        EXPECT_TRUE(e.GetParm(&got, e.FindLevel("AOBJDOC_VERSION_MISMATCH"), "version"));
        EXPECT_EQ(got, version);
    }
}

// From version 3 on the records are big-endian whatever the domain header says.
TEST_F(AObjDocReadTest, Version3RecordsAreBigEndianUnderALittleEndianHeader) {
    DocSpec d;
    d.version = 3;
    d.domainBig = false;
    std::vector<uint8_t> bytes = BuildDoc(d, NodeRecords(d, kThree));
    ExpectKnownGraph(Read(bytes));
}

// Disabled until the placeholder keeps a document body as nothing but its
// bytes: it still reads its AUndoable class mark first, so a document record
// of an unregistered class fails with "STRM_ILLEGAL_OBJECT_VERSION".
TEST_F(AObjDocReadTest, UnregisteredClassBecomesAPlaceholderHoldingItsBody) {
    for (int version : {2, 4}) {
        SCOPED_TRACE(version);
        DocSpec d;
        d.version = version;
        const std::vector<uint8_t> kept = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
        std::vector<uint8_t> body = kept;
        if (version >= 3) body.push_back(3);
        // record 1 'ZZZZ', record 2 the root holding it twice
        std::vector<Record> records = {{kZZZZ, body},
                                       {kTNOD, NodeBody({7, 1, 1}, version, 4, RecordsBig(d))}};
        const int32_t before = PClassSubstituteCount();
        TNode* root = nullptr;
        XError e = Caught([&] { root = AsNode(Read(BuildDoc(d, records))); });
        std::string codes;
        for (int32_t level = 0; e.GetCode() && level <= e.GetTopLevel(); ++level)
            codes += std::string(e.GetLevelCode(level) ? e.GetLevelCode(level) : "?") + " ";
        ASSERT_EQ(e.GetCode(), nullptr) << codes;
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(PClassSubstituteCount(), before + 1);
        ASSERT_NE(root->a, nullptr);
        EXPECT_EQ(root->a, root->b);
        ASSERT_TRUE(root->a->IsInstanceOf("AUnknown"));
        auto* u = static_cast<AUnknown*>(root->a);
        EXPECT_EQ(static_cast<uint32_t>(u->GetOrigClassID()), kZZZZ);
        ASSERT_EQ(u->GetBagSize(), static_cast<int32_t>(kept.size()));
        EXPECT_EQ(std::vector<uint8_t>(*u->GetBag(), *u->GetBag() + kept.size()), kept);
        Sweep();
    }
}

TEST_F(AObjDocReadTest, UnregisteredClassIsWrittenBackByteForByte) {
    DocSpec d;
    const std::vector<uint8_t> body = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x03};
    std::vector<Record> records = {{kZZZZ, body}, {kTNOD, NodeBody({7, 1, 1}, 4, 4, RecordsBig(d))}};
    TNode* root = AsNode(Read(BuildDoc(d, records)));
    ASSERT_NE(root, nullptr);
    const std::vector<uint8_t> written = ovtest::WriteDocument(root, 0);
    // The placeholder's record: its original class id, the body's length and
    // the very bytes that were read.
    std::vector<uint8_t> record = {'Z', 'Z', 'Z', 'Z', uint8_t(body.size()), 0, 0, 0};
    record.insert(record.end(), body.begin(), body.end());
    EXPECT_NE(std::search(written.begin(), written.end(), record.begin(), record.end()), written.end());
    Sweep();
}

TEST_F(AObjDocReadTest, WithNoUnknownsAnUnregisteredRecordReadsAsNull) {
    AObjDoc::SetNoUnknowns(1);
    EXPECT_EQ(AObjDoc::GetNoUnknowns(), 1);
    DocSpec d;
    const std::vector<uint8_t> body = {0xDE, 0xAD, 0x03};
    // the reference to 'ZZZZ' comes both before (record 1) and after (record 3) its record
    std::vector<Record> records = {
        {kTNOD, NodeBody({5, 2, 0}, 4, 4, false)}, {kZZZZ, body}, {kTNOD, NodeBody({6, 2, 1}, 4, 4, false)}};
    const int32_t before = PClassSubstituteCount();
    gToldIDs.clear();
    SetHandleUnknownsCB([](int32_t id) { gToldIDs.push_back(static_cast<uint32_t>(id)); });
    TNode* root = AsNode(Read(BuildDoc(d, records)));
    SetHandleUnknownsCB(nullptr);
    ASSERT_NE(root, nullptr);
    // Nothing was created for it, but the substitution was counted and told.
    EXPECT_EQ(PClassSubstituteCount(), before + 1);
    EXPECT_EQ(gToldIDs, std::vector<uint32_t>{kZZZZ});
    EXPECT_EQ(root->value, 6);
    EXPECT_EQ(root->a, nullptr);
    TNode* first = AsNode(root->b);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->a, nullptr);
    EXPECT_EQ(gLive.size(), 2u);
}

TEST_F(AObjDocReadTest, StoredUnknClassIdIsRefusedByTheRegistry) {
    // 'UNKN' stored as a class id is refused by the registry.
    DocSpec d;
    std::vector<Record> records = {{0x554E4B4E, {0x03}}, {kTNOD, NodeBody({1, 1, 0}, 4, 4, false)}};
    XError e = Caught([&] { Read(BuildDoc(d, records)); });
    EXPECT_TRUE(e.FindCode("PCREG_UNKNOWN_ENCOUNTERED"));
    EXPECT_TRUE(e.FindCode("DOMAIN_COPYOUT_FAILED"));
}

// A placeholder maker that makes nothing (a host's stand-in may): the record
// has no object, and a reference to it is "NO_OBJECT_CREATED".
TEST_F(AObjDocReadTest, ReferenceToARecordWithoutAnObjectIsNoObjectCreated) {
    PClassPlaceholderRtns none = AUnknown::PlaceholderRtns();
    none.newPlaceholder = [](int32_t, int32_t) -> APortable* { return nullptr; };
    PClassSetPlaceholderRtns(none);
    DocSpec d;
    // record 1 'ZZZZ' (nothing made), record 2 its holder (the root)
    std::vector<Record> records = {{kZZZZ, {0xDE, 0xAD, 0x03}}, {kTNOD, NodeBody({1, 1, 0}, 4, 4, false)}};
    XError e = Caught([&] { Read(BuildDoc(d, records)); });
    AUnknown::InstallPlaceholderRtns();
    ASSERT_NE(e.GetCode(), nullptr);
    EXPECT_TRUE(e.FindCode("NO_OBJECT_CREATED"));
    EXPECT_TRUE(e.FindCode("DOMAIN_COPYOUT_FAILED"));
    EXPECT_TRUE(gLive.empty());  // the root nothing referenced was disposed of
}

// A stored number above the count comes from the file: damaged data, raised,
// never a failed assertion (the host's default fatal routine would end it).
TEST_F(AObjDocReadTest, ReferenceAboveTheCountIsBadDataNotAnAssertion) {
    ovtest::RecordingFatal fatal(false);
    DocSpec d;
    std::vector<Record> records = {{kTNOD, NodeBody({1, 0, 0}, 4, 4, false)},
                                   {kTNOD, NodeBody({2, 1, 3}, 4, 4, false)}};
    XError e = Caught([&] { Read(BuildDoc(d, records)); });
    EXPECT_EQ(fatal.Count(), 0u) << fatal.LastMessage();
    EXPECT_TRUE(e.FindCode("DOMAIN_BAD_STRM_DATA"));
    EXPECT_TRUE(e.FindCode("DOMAIN_COPYOUT_FAILED"));
}

// A body that reads past its record: the unreferenced objects are disposed,
// and then the referenced one, whose holder (the root) went without taking it.
TEST_F(AObjDocReadTest, BodyReadingPastItsRecordDisposesWhatNothingReferenced) {
    DocSpec d;
    d.version = 2;
    std::vector<Record> records = {{kTNOD, NodeBody({1, 0, 0}, 2, 4, true)},
                                   {kTNOD, NodeBody({2, 0, 0}, 2, 4, true)},
                                   {kTNOD, NodeBody({3, 1, 0}, 2, 4, true)}};
    std::vector<uint8_t> bytes = BuildDoc(d, records);
    // Claim 9 bytes for the root's 13: its Get runs 4 bytes past the record.
    bytes[bytes.size() - 13 - 1] = 9;
    XError e = Caught([&] { Read(bytes); });
    EXPECT_TRUE(e.FindCode("DOMAIN_BAD_STRM_DATA"));
    EXPECT_TRUE(e.FindCode("DOMAIN_COPYOUT_FAILED"));
    EXPECT_TRUE(gLive.empty()) << gLive.size() << " objects left behind";
}

// Reads bytes, raising or answering a graph, and checks that no single
// request of the read was larger than the file could justify: a small fixed
// part (the document object, its descriptor, a stream) or twice the file.
XError ReadBounded(const std::vector<uint8_t>& bytes) {
    ovcore::platform::TrackLargestAllocationForTesting(true);
    XError e = Caught([&] { Read(bytes); });
    const size_t largest = ovcore::platform::LargestAllocationForTesting();
    ovcore::platform::TrackLargestAllocationForTesting(false);
    EXPECT_LE(largest, std::max<size_t>(1024, 2 * bytes.size())) << bytes.size() << " bytes of file";
    return e;
}

TEST_F(AObjDocReadTest, DamagedCountsAndLengthsAreBadData) {
    struct Case {
        const char* name;
        int32_t count;
        int32_t root;
    };
    const Case cases[] = {
        {"count past the bytes", 1000000, -1},
        {"negative count", -1, 1},
        {"huge count", 0x7FFFFFFF, 1},
        {"root 0", 3, 0},
        {"root above N", 3, 4},
        {"negative root", 3, -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocSpec d;
        d.count = c.count;
        d.rootNumber = c.root;
        XError e = ReadBounded(BuildDoc(d, NodeRecords(d, kThree)));
        EXPECT_TRUE(e.FindCode("DOMAIN_BAD_STRM_DATA")) << (e.GetCode() ? e.GetCode() : "nothing raised");
        EXPECT_TRUE(gLive.empty());
        Sweep();
    }
    // A record length past the end of the stream.
    DocSpec d;
    std::vector<uint8_t> bytes = BuildDoc(d, NodeRecords(d, kThree));
    bytes[bytes.size() - 15 - 4] = 0x7F;
    EXPECT_TRUE(ReadBounded(bytes).FindCode("DOMAIN_BAD_STRM_DATA"));
    EXPECT_TRUE(gLive.empty());
    // The most negative length (a version-3 placeholder's size would wrap).
    for (int i = 0; i < 4; ++i) bytes[bytes.size() - 15 - 4 + i] = i == 3 ? 0x80 : 0;
    EXPECT_TRUE(ReadBounded(bytes).FindCode("DOMAIN_BAD_STRM_DATA"));
    EXPECT_TRUE(gLive.empty());
}

// The writers store only what the root reaches, but a newer program's
// field or a class that drops a reference while reading leaves records the
// root does not reach too, and the bytes cannot tell these apart from a
// changed root number or a cleared reference. The read answers the root the
// document names and disposes of nothing: every record stays alive.
TEST_F(AObjDocReadTest, RecordsTheRootDoesNotReachAreKept) {
    struct Case {
        const char* name;
        int32_t root;
        std::vector<Node> nodes;
        int32_t rootValue;
    };
    // kThree: B (leaf), A -> B and root, root -> A and B.
    const Case cases[] = {
        {"root names the leaf", 1, kThree, 3},
        {"root names a node the real root holds", 2, {{3, 0, 0}, {2, 1, 0}, {1, 2, 1}}, 2},
        {"a reference cleared", 3, {{3, 0, 0}, {2, 0, 0}, {1, 2, 0}}, 1},
        {"a loop nothing reaches", 3, {{3, 2, 0}, {2, 1, 0}, {1, 0, 0}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int version : {1, 4}) {
            if (version < 2 && c.root != 3) continue;  // version 1 stores no root number
            DocSpec d;
            d.version = version;
            d.rootNumber = c.root;
            APortable* root = nullptr;
            const XError e = Caught([&] { root = Read(BuildDoc(d, NodeRecords(d, c.nodes))); });
            EXPECT_EQ(e.GetCode(), nullptr) << e.GetCode();
            ASSERT_NE(root, nullptr);
            EXPECT_EQ(AsNode(root)->value, c.rootValue);
            EXPECT_EQ(gLive.size(), 3u);
            Sweep();
        }
    }
    // Reached through a cycle back to the root: whole.
    DocSpec d;
    d.rootNumber = 3;
    ExpectKnownGraph(Read(BuildDoc(d, NodeRecords(d, kThree))));
}

// The stored length of the last record against the bytes left after it: up
// to the last byte it reads, one more is bad data, in every version.
TEST_F(AObjDocReadTest, RecordLengthIsCheckedToTheLastByte) {
    for (int version : {1, 3, 4}) {
        SCOPED_TRACE(version);
        DocSpec d;
        d.version = version;
        const std::vector<Record> records = NodeRecords(d, kThree);
        const std::vector<uint8_t> bytes = BuildDoc(d, records);
        const auto body = static_cast<uint32_t>(records.back().body.size());
        const size_t at = bytes.size() - body - 4;  // the last record's "Length"
        for (uint32_t length : {body, body + 1}) {
            std::vector<uint8_t> doc = bytes;
            for (int i = 0; i < 4; ++i) {
                const int shift = RecordsBig(d) ? 8 * (3 - i) : 8 * i;
                doc[at + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> shift);
            }
            XError e = ReadBounded(doc);
            if (length == body)
                EXPECT_EQ(e.GetCode(), nullptr) << e.GetCode();
            else
                EXPECT_TRUE(e.FindCode("DOMAIN_BAD_STRM_DATA"))
                    << (e.GetCode() ? e.GetCode() : "nothing raised");
            Sweep();
        }
    }
}

// Whatever the damage, a read raises an XError or answers a graph; it never crashes.
void ReadDamaged(const std::vector<uint8_t>& bytes) {
    (void)ReadBounded(bytes);
    Sweep();
}

TEST_F(AObjDocReadTest, TruncatedAtEveryByteRaisesOrReads) {
    ovtest::RecordingFatal fatal(false);
    for (int version : {1, 4}) {
        DocSpec d;
        d.version = version;
        const std::vector<uint8_t> bytes = BuildDoc(d, NodeRecords(d, kThree));
        for (size_t n = 0; n < bytes.size(); ++n) {
            SCOPED_TRACE(n);
            XError e = ReadBounded(std::vector<uint8_t>(bytes.begin(), bytes.begin() + n));
            EXPECT_NE(e.GetCode(), nullptr);
            Sweep();
        }
    }
}

TEST_F(AObjDocReadTest, EveryBitFlipOfHeaderAndFirstRecordsRaisesOrReads) {
    ovtest::RecordingFatal fatal(false);
    for (int version : {1, 3, 4}) {
        DocSpec d;
        d.version = version;
        const std::vector<uint8_t> bytes = BuildDoc(d, NodeRecords(d, kThree));
        for (size_t i = 0; i < bytes.size(); ++i) {
            for (int bit = 0; bit < 8; ++bit) {
                std::vector<uint8_t> damaged = bytes;
                damaged[i] ^= static_cast<uint8_t>(1u << bit);
                ReadDamaged(damaged);
            }
        }
    }
}

// What the writer stores reads back to a graph of the same shape.
TEST_F(AObjDocReadTest, RoundTripThroughTheWriter) {
    TNode* root = static_cast<TNode*>(TNode::RegNew());
    TNode* a = static_cast<TNode*>(TNode::RegNew());
    TNode* b = static_cast<TNode*>(TNode::RegNew());
    root->value = 1, root->a = a, root->b = b;
    a->value = 2, a->a = b, a->b = root;
    b->value = 3;
    const std::vector<uint8_t> bytes = ovtest::WriteDocument(root, 0x44415441);
    Sweep();
    ExpectKnownGraph(Read(bytes));
}

}  // namespace OVTEST_FILE
}  // namespace
