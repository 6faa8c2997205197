// Sequential domains: the layout laid out by hand, sections written and read
// in sequence, the lock rules, directories that do not hold, and failed
// writes that leave the previous sections readable.
#include <climits>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/AIFFDoc.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/objsys/ASeqDomain.h"
#include "ovcore/stream/AMemStream.h"

#include "DocBytes.h"
#include "DocKinds.h"
#include "SeqKindChecks.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using doctest::FaultyStream;
using doctest::IffNode;
using doctest::SeqNode;
using ovtest::Caught;
using ovtest::RaisedCode;
using ovtest::docbytes::Bytes;

using doctest::FreePair;
using doctest::Pair;
using doctest::PairValue;

class ASeqDomainTest : public ::testing::Test {
protected:
    void SetUp() override { doctest::BringUpDocKinds(); }

    // A new sequential domain whose sections an object document writes; the
    // stream stays the caller's.
    static ASeqDomain* NewOn(AStream* s) { return ASeqDomain::New(s, 0, AObjDoc::New(nullptr, 0, 0)); }
    static std::vector<uint8_t> WithSections(std::initializer_list<int32_t> values) {
        return doctest::WithSections<ASeqDomain>(NewOn, values);
    }
    static std::vector<int32_t> ReadValues(const std::vector<uint8_t>& bytes) {
        return doctest::ReadValues<ASeqDomain>(bytes);
    }
};

TEST_F(ASeqDomainTest, NewDomainIsHeaderSectionZeroBackPointerAndDirectory) {
    ovcore::ObjectOwner<FaultyStream> s(FaultyStream::New());
    ovcore::ObjectOwner<ASeqDomain> seq(ASeqDomain::New(s.Get(), 0, AIFFDoc::New(nullptr, 0)));
    Bytes want;
    want.str("Domain");
    want.u32(static_cast<uint32_t>(ASeqDomain::kDomainKey));
    want.str("ASeqDomain");
    want.u8(1);
    // Section 0 at 25: an IFF document with a null root.
    want.str("Domain");
    want.u32(static_cast<uint32_t>(AIFFDoc::kDomainKey));
    want.u32(0);
    want.u32(0);
    want.u32(25);  // its back pointer
    want.u32(2);   // the directory at 49
    want.u32(25);
    want.u32(49);
    want.u32(49);
    EXPECT_EQ(s.Get()->bytes, want.b);
    EXPECT_EQ(seq.Get()->NumSections(), 0);
    EXPECT_EQ(seq.Get()->GetSection(), 0);

    // An appended section of an IFF tree of one node (12 + 8 + 20 bytes).
    ovcore::ObjectOwner<IffNode> node(IffNode::New(5));
    seq.Get()->CopyIn(node.Get());
    EXPECT_EQ(seq.Get()->NumSections(), 1);
    EXPECT_EQ(seq.Get()->GetSection(), 1);
    EXPECT_EQ(seq.Get()->FindSectionPos(2), 49 + 40 + 4);
    EXPECT_EQ(s.Get()->GetLength(), 93 + 4 * 3 + 8);
}

TEST_F(ASeqDomainTest, SectionsAreWrittenAndReadInSequence) {
    ovcore::ObjectOwner<FaultyStream> s(FaultyStream::New());
    ovcore::ObjectOwner<ASeqDomain> seq(NewOn(s.Get()));
    SeqNode* root = Pair(10);
    seq.Get()->CopyIn(root);
    FreePair(root);
    EXPECT_EQ(seq.Get()->NumSections(), 1);
    EXPECT_EQ(seq.Get()->GetSection(), 1);
    seq.Get()->SetSection(0);
    APortable* back = seq.Get()->CopyOut();
    EXPECT_EQ(PairValue(back), 10);
    FreePair(back);
    EXPECT_EQ(seq.Get()->GetSection(), 1);
    EXPECT_EQ(RaisedCode([&] { (void)seq.Get()->CopyOut(); }), "ASEQDOMAIN_EOF");
}

TEST_F(ASeqDomainTest, WritingASectionDropsThoseAfterItAndTheStreamEndsAtTheDirectory) {
    ovcore::ObjectOwner<ADomain> d(ADomain::OpenFromStream(FaultyStream::New(WithSections({1, 3, 5})), 1));
    auto* seq = static_cast<ASeqDomain*>(d.Get());
    EXPECT_EQ(seq->NumSections(), 3);
    EXPECT_STREQ(seq->GetDefaultDomain()->ClassName(), "AObjDoc");
    seq->SetSection(0);
    SeqNode* root = Pair(7);
    seq->CopyIn(root);
    FreePair(root);
    EXPECT_EQ(seq->NumSections(), 1);
    auto* s = static_cast<FaultyStream*>(seq->GetStream());
    EXPECT_EQ(s->GetLength(), seq->FindSectionPos(2) + 4 * 3 + 8);
    EXPECT_EQ(ReadValues(s->bytes), std::vector<int32_t>({7}));
    EXPECT_EQ(ReadValues(WithSections({1, 3, 5})), std::vector<int32_t>({1, 3, 5}));
}

TEST_F(ASeqDomainTest, LockRules) {
    ovcore::ObjectOwner<ADomain> d(ADomain::OpenFromStream(FaultyStream::New(WithSections({1, 3})), 1));
    auto* seq = static_cast<ASeqDomain*>(d.Get());
    AStream* r1 = seq->OpenSection(1);
    seq->SetSection(0);
    AStream* r2 = seq->OpenSection(1);  // two readers at once
    EXPECT_EQ(RaisedCode([&] { (void)seq->NewSection(); }), "ASEQDOMAIN_IN_USE");
    EXPECT_EQ(RaisedCode([&] { (void)seq->OpenSection(2); }), "ASEQDOMAIN_IN_USE");
    r1->Dispose();
    r2->Dispose();
    EXPECT_EQ(seq->GetSection(), 1);  // each reader moves the section on as it closes
    AStream* w = seq->OpenSection(2);
    EXPECT_EQ(RaisedCode([&] { (void)seq->OpenSection(1); }), "ASEQDOMAIN_IN_USE");
    EXPECT_EQ(RaisedCode([&] { seq->SetSection(0); }), "ASEQDOMAIN_IN_USE");
    w->Dispose();
    EXPECT_EQ(seq->NumSections(), 2);
    EXPECT_EQ(RaisedCode([&] { (void)seq->OpenSection(1); }), "ASEQDOMAIN_EOF");
    EXPECT_EQ(RaisedCode([&] { seq->SetSection(3); }), "ASEQDOMAIN_EOF");
    EXPECT_EQ(RaisedCode([&] { seq->SetSection(-2); }), "ASEQDOMAIN_EOF");
    seq->SetSection(-1);
    EXPECT_EQ(seq->GetSection(), -1);
}

// The readers' count is 16 bits wide: the 32768th reader is refused, and
// the count never wraps to let a writer in under open readers.
TEST_F(ASeqDomainTest, ReadersBeyondTheCountsWidthAreRefused) {
    ADomain* d = ADomain::OpenFromStream(FaultyStream::New(WithSections({1})), 1);
    auto* seq = static_cast<ASeqDomain*>(d);
    std::vector<AStream*> readers;
    for (int i = 0; i < INT16_MAX; ++i) readers.push_back(seq->OpenSection(1));
    const XError e = ovtest::Caught([&] { readers.push_back(seq->OpenSection(1)); });
    ASSERT_STREQ(e.GetCode(), "CORE_INTEGER_TOO_BIG");
    char name[32] = {};
    int32_t max = 0;
    EXPECT_TRUE(e.GetParm(name, e.GetTopLevel(), "intName"));
    EXPECT_STREQ(name, "readLocks");
    EXPECT_TRUE(e.GetParm(&max, e.GetTopLevel(), "maxIntVal"));
    EXPECT_EQ(max, INT16_MAX);
    EXPECT_EQ(RaisedCode([&] { (void)seq->OpenSection(2); }), "ASEQDOMAIN_IN_USE");
    EXPECT_EQ(RaisedCode([&] { (void)seq->NewSection(); }), "ASEQDOMAIN_IN_USE");
    d->Dispose();  // detaches the readers: they close without calling back
    for (AStream* r : readers) r->Dispose();
}

// Each case changes one Long of a stream of one section; the directory is
// then refused before anything is sized by it.
TEST_F(ASeqDomainTest, DirectoriesThatDoNotHoldAreRefused) {
    const std::vector<uint8_t> good = WithSections({1});
    // The directory of one section: N at -20, entries at -16, -12 and -8, DirOffset at -4.
    doctest::ExpectDirectoriesRefused(good,
                                      {
                                          {"DirOffset not at the directory", 4, 30},
                                          {"DirOffset past the end", 4, 0x7FFFFFF0},
                                          {"DirOffset negative", 4, 0xFFFFFFF0},
                                          {"huge entry count", 20, 0x7FFFFFFF},
                                          {"negative entry count", 20, 0xFFFFFFFF},
                                          {"one entry", 20, 1},
                                          {"entries descending", 16, 200},
                                          {"entry past the directory", 12, 0x7FFFFF},
                                          {"entry before the content", 16, 3},
                                          {"sections without room for a back pointer", 12, 27},
                                      },
                                      "ASEQDOMAIN_BAD_DIR");
    std::vector<uint8_t> magic = good;
    magic[14] = 'X';
    EXPECT_EQ(doctest::ReadWhole(magic), "ASEQDOMAIN_BAD_MAGIC");
    std::vector<uint8_t> version = good;
    version[24] = 2;
    XError e = Caught([&] { ADomain::OpenFromStream(FaultyStream::New(version), 1)->Dispose(); });
    EXPECT_STREQ(e.GetCode(), "ASEQDOMAIN_VERSION_MISMATCH");
}

TEST_F(ASeqDomainTest, TruncatedOrFlippedStreamsRaiseAndLeakNothing) {
    doctest::ExpectHostileInputHandled(WithSections({1}), true);
}

// Every write of an append and of a replacement fails in turn: the copy
// raises, the sections before the current one read back, and an append
// leaves the stream as it was, byte for byte.
TEST_F(ASeqDomainTest, FailedWritesLeaveThePreviousSectionsReadable) {
    const std::vector<uint8_t> before = WithSections({1, 3});
    doctest::ExpectFailedWritesKeepEarlierSections<ASeqDomain>(before, 2, {1, 3});
    doctest::ExpectFailedWritesKeepEarlierSections<ASeqDomain>(before, 1, {1, 3});
}

// A sequential domain in section 0 of another, level after level: up to the
// limit the chain opens; one level deeper is refused, reading before the
// level is opened and writing before its section is written, and a deep
// hostile chain costs no more than the limit. (Each level written holds its
// default domain twice, in section 0 and in the section CopyIn writes, so a
// chain is written only a few levels deep.)
TEST_F(ASeqDomainTest, NestingBeyondTheDepthLimitIsRefusedBothWays) {
    using ovtest::docbytes::NestedSeqDomains;
    const int32_t limit = ASeqDomain::kMaxDepth;
    const auto chain = [](int32_t levels) {  // default domains, the innermost an IFF document
        ADomain* d = AIFFDoc::New(nullptr, 0);
        for (int32_t i = 1; i < levels; ++i) d = ASeqDomain::New(nullptr, 0, d);
        return d;
    };
    for (const bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        ovcore::ObjectOwner<FaultyStream> s(FaultyStream::New());
        s->SetSwapBytes(big ? 1 : 0);
        ASeqDomain::New(s.Get(), 0, chain(3))->Dispose();
        EXPECT_EQ(doctest::ReadWhole(s->bytes), "");
        EXPECT_EQ(doctest::ReadWhole(NestedSeqDomains(limit, big)), "");

        const ovtest::MemCounts before = ovtest::MemNow();
        ovcore::ObjectOwner<FaultyStream> deeper(FaultyStream::New());
        deeper->SetSwapBytes(big ? 1 : 0);
        XError e = Caught([&] { ASeqDomain::New(deeper.Get(), 0, chain(limit + 1))->Dispose(); });
        doctest::ExpectDepthRefused(e, limit + 1, limit);
        deeper.Reset();
        EXPECT_EQ(doctest::ReadWhole(NestedSeqDomains(limit + 1, big)), "DOMAIN_BAD_STRM_DATA");
        EXPECT_EQ(doctest::ReadWhole(NestedSeqDomains(20000, big)), "DOMAIN_BAD_STRM_DATA");
        EXPECT_EQ(ovtest::MemNow(), before);
    }
}

// Disposing of the domain while section streams of it are open detaches
// them: they refuse every transfer, and closing them later is safe.
TEST_F(ASeqDomainTest, DisposingOfTheDomainDetachesItsOpenSections) {
    const std::vector<uint8_t> bytes = WithSections({1, 3});
    const auto open = [&] {
        return static_cast<ASeqDomain*>(ADomain::OpenFromStream(FaultyStream::New(bytes), 1));
    };
    char c = 0;
    ASeqDomain* seq = open();
    AStream* reader = seq->OpenSection(1);
    seq->SetSection(1);
    AStream* other = seq->OpenSection(1);
    seq->Dispose();
    EXPECT_EQ(RaisedCode([&] { reader->Read(&c, 1); }), "CORE_PTR_IS_NULL");
    reader->Dispose();
    other->Dispose();

    seq = open();
    AStream* writer = seq->NewSection();
    writer->WriteLong("x", 1);
    seq->Dispose();
    EXPECT_EQ(RaisedCode([&] { writer->WriteLong("x", 2); }), "CORE_PTR_IS_NULL");
    writer->Dispose();

    // A section held by the domain it was opened as.
    seq = open();
    ADomain* section = seq->OpenSectionAsDomain(1);
    seq->Dispose();
    XError e = Caught([&] { (void)section->CopyOut(); });
    EXPECT_TRUE(e.FindCode("CORE_PTR_IS_NULL")) << e.GetCode();
    section->Dispose();
}

TEST_F(ASeqDomainTest, FindSectionPosStopsAtTheDirectory) {
    ovcore::ObjectOwner<ADomain> d(ADomain::OpenFromStream(FaultyStream::New(WithSections({1})), 1));
    auto* seq = static_cast<ASeqDomain*>(d.Get());
    const int32_t count = seq->NumSections() + 2;  // the directory's entries
    const int32_t dirOffset = seq->FindSectionPos(count - 1);
    EXPECT_EQ(static_cast<size_t>(dirOffset) + 4 * static_cast<size_t>(count) + 8,
              static_cast<size_t>(d->GetStream()->GetLength()));
    for (const int32_t k : {count, -1}) {
        SCOPED_TRACE(k);
        ovtest::RecordingFatal fatal;
        EXPECT_EQ(RaisedCode([&] { (void)seq->FindSectionPos(k); }), "ASEQDOMAIN_EOF");
        EXPECT_EQ(fatal.Count(), 1u);
        EXPECT_NE(fatal.LastMessage().find("k < count"), std::string::npos) << fatal.LastMessage();
    }
}

TEST_F(ASeqDomainTest, DumpListsTheSectionPositions) {
    ovcore::ObjectOwner<FaultyStream> s(FaultyStream::New());
    ovcore::ObjectOwner<ASeqDomain> seq(ASeqDomain::New(s.Get(), 0, AIFFDoc::New(nullptr, 0)));
    ovtest::RecordedPrintfText().clear();
    seq.Get()->Dump(ovtest::RecordingPrintfRtn, 0);
    const std::string text = ovtest::RecordedPrintfText();
    EXPECT_NE(text.find("  DefaultDomain: AIFFDoc\n  ReadLocks: 0, WriteLocks: 0\n  SectionDirEntries: 2\n"
                        "  SectPos[0]: 25\n  SectPos[1]: 49\n"),
              std::string::npos)
        << text;
}

}  // namespace OVTEST_FILE
}  // namespace
