// Sequential domains: the layout laid out by hand, sections written and read
// in sequence, the lock rules, directories that do not hold, and failed
// writes that leave the previous sections readable.
#include <gtest/gtest.h>

#include <vector>

#include "DocBytes.h"
#include "DocKinds.h"
#include "TestSupport.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/AIFFDoc.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/objsys/ASeqDomain.h"
#include "ovcore/stream/AMemStream.h"

namespace {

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

    // A sequential domain on a new faulty stream, its sections written by
    // an object document; the stream stays the test's.
    ASeqDomain* NewOn(FaultyStream* s) { return ASeqDomain::New(s, 0, AObjDoc::New(nullptr, 0, 0)); }

    // The bytes of a sequential domain holding a pair per value.
    std::vector<uint8_t> WithSections(std::initializer_list<int32_t> values) {
        ovcore::ObjectOwner<FaultyStream> s(FaultyStream::New());
        ovcore::ObjectOwner<ASeqDomain> seq(NewOn(s.Get()));
        for (int32_t v : values) {
            SeqNode* root = Pair(v);
            seq.Get()->CopyIn(root);
            FreePair(root);
        }
        return s.Get()->bytes;
    }

    // Opens bytes and reads every section's pair value in order.
    std::vector<int32_t> ReadValues(const std::vector<uint8_t>& bytes) {
        ovcore::ObjectOwner<ADomain> d(ADomain::OpenFromStream(FaultyStream::New(bytes), 1));
        auto* seq = static_cast<ASeqDomain*>(d.Get());
        EXPECT_EQ(seq->GetSection(), 0);
        std::vector<int32_t> values;
        while (seq->GetSection() < seq->NumSections()) {
            APortable* root = seq->CopyOut();
            values.push_back(PairValue(root));
            FreePair(root);
        }
        return values;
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

// Each case changes one Long of a stream of one section; the directory is
// then refused before anything is sized by it.
TEST_F(ASeqDomainTest, DirectoriesThatDoNotHoldAreRefused) {
    const std::vector<uint8_t> good = WithSections({1});
    const auto at = [&](size_t fromEnd) { return good.size() - fromEnd; };
    struct Case {
        const char* name;
        size_t offset;
        uint32_t value;
    };
    const Case cases[] = {
        {"DirOffset not at the directory", at(4), 30},
        {"DirOffset past the end", at(4), 0x7FFFFFF0},
        {"DirOffset negative", at(4), 0xFFFFFFF0},
        {"huge entry count", at(20), 0x7FFFFFFF},
        {"negative entry count", at(20), 0xFFFFFFFF},
        {"one entry", at(20), 1},
        {"entries descending", at(16), 200},
        {"entry past the directory", at(12), 0x7FFFFF},
        {"entry before the content", at(16), 3},
        {"sections without room for a back pointer", at(12), 27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bad = good;
        for (int i = 0; i < 4; ++i)
            bad[c.offset + static_cast<size_t>(i)] = static_cast<uint8_t>(c.value >> (8 * i));
        const ovtest::MemCounts before = ovtest::MemNow();
        EXPECT_EQ(RaisedCode([&] { ADomain::OpenFromStream(FaultyStream::New(bad), 1)->Dispose(); }),
                  "ASEQDOMAIN_BAD_DIR");
        EXPECT_EQ(ovtest::MemNow(), before);
    }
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
    for (int32_t section : {2, 1}) {
        int32_t writes = 0;
        for (int32_t n = 1;; ++n) {
            SCOPED_TRACE(testing::Message() << "section " << section << " write " << n);
            ovcore::ObjectOwner<ADomain> d(ADomain::OpenFromStream(FaultyStream::New(before), 1));
            auto* seq = static_cast<ASeqDomain*>(d.Get());
            auto* s = static_cast<FaultyStream*>(seq->GetStream());
            seq->SetSection(section);
            s->FailWrite(n);
            SeqNode* root = Pair(9);
            const XError e = Caught([&] { seq->CopyIn(root); });
            writes = s->writes;
            s->FailWrite(0);
            if (!e.GetCode()) {
                FreePair(root);
                ASSERT_GT(n, 1);
                break;
            }
            EXPECT_TRUE(e.FindCode("DISK_FULL"));
            EXPECT_EQ(seq->GetSection(), section);
            if (section == 2) {
                EXPECT_EQ(s->bytes, before);
            }
            const std::vector<int32_t> kept =
                section == 2 ? std::vector<int32_t>{1, 3} : std::vector<int32_t>{1};
            EXPECT_EQ(ReadValues(s->bytes), kept);
            seq->CopyIn(root);  // the domain writes again
            FreePair(root);
            std::vector<int32_t> now = kept;
            now.push_back(9);
            EXPECT_EQ(ReadValues(s->bytes), now);
        }
        EXPECT_GT(writes, 3);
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

}  // namespace
