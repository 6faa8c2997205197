// Sequential object documents: the layout laid out by hand, sections written
// and read in sequence, directories that do not hold, and failed writes that
// leave the previous sections readable.
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/ASeqObjDoc.h"

#include "DocBytes.h"
#include "DocKinds.h"
#include "SeqKindChecks.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using doctest::FaultyStream;
using doctest::SeqNode;
using ovtest::Caught;
using ovtest::RaisedCode;
using ovtest::docbytes::Bytes;

using doctest::FreePair;
using doctest::Pair;
using doctest::PairValue;

class ASeqObjDocTest : public ::testing::Test {
protected:
    void SetUp() override { doctest::BringUpDocKinds(); }

    static ASeqObjDoc* NewOn(AStream* s) { return ASeqObjDoc::New(s, 0); }
    static std::vector<uint8_t> WithSections(std::initializer_list<int32_t> values) {
        return doctest::WithSections<ASeqObjDoc>(NewOn, values);
    }
    static std::vector<int32_t> ReadValues(const std::vector<uint8_t>& bytes) {
        return doctest::ReadValues<ASeqObjDoc>(bytes);
    }
};

TEST_F(ASeqObjDocTest, NewDocumentIsTheHeaderAndADirectoryOfOneEntry) {
    ovcore::ObjectOwner<FaultyStream> s(FaultyStream::New());
    ovcore::ObjectOwner<ASeqObjDoc> doc(ASeqObjDoc::New(s.Get(), 0));
    Bytes want;
    want.str("Domain");
    want.u32(static_cast<uint32_t>(ASeqObjDoc::kSeqDomainKey));
    want.str("ASeqObjDoc");
    want.u8(1);
    want.u32(1);
    want.u32(25);
    want.u32(25);
    EXPECT_EQ(s.Get()->bytes, want.b);
    EXPECT_EQ(doc.Get()->NumSections(), 0);
    EXPECT_EQ(doc.Get()->GetSection(), 0);
    EXPECT_EQ(RaisedCode([&] { (void)doc.Get()->CopyOut(); }), "ASEQOBJDOC_EOF");
}

TEST_F(ASeqObjDocTest, SectionsAreWrittenAndReadInSequence) {
    ovcore::ObjectOwner<FaultyStream> s(FaultyStream::New());
    ovcore::ObjectOwner<ASeqObjDoc> doc(ASeqObjDoc::New(s.Get(), 0));
    for (int32_t v : {10, 20, 30}) {
        SeqNode* root = Pair(v);
        doc.Get()->CopyIn(root);
        FreePair(root);
    }
    EXPECT_EQ(doc.Get()->NumSections(), 3);
    EXPECT_EQ(doc.Get()->GetSection(), 3);
    doc.Get()->SetSection(1);
    APortable* second = doc.Get()->CopyOut();
    EXPECT_EQ(PairValue(second), 20);
    FreePair(second);
    EXPECT_EQ(doc.Get()->GetSection(), 2);
    EXPECT_EQ(ReadValues(s.Get()->bytes), std::vector<int32_t>({10, 20, 30}));
    EXPECT_EQ(RaisedCode([&] { doc.Get()->SetSection(4); }), "ASEQOBJDOC_EOF");
    EXPECT_EQ(RaisedCode([&] { doc.Get()->SetSection(-1); }), "ASEQOBJDOC_EOF");

    // Writing section 1 drops the third; the stream ends at the directory.
    doc.Get()->SetSection(1);
    SeqNode* other = Pair(40);
    doc.Get()->CopyIn(other);
    FreePair(other);
    EXPECT_EQ(doc.Get()->NumSections(), 2);
    EXPECT_EQ(ReadValues(s.Get()->bytes), std::vector<int32_t>({10, 40}));
    const std::vector<uint8_t>& b = s.Get()->bytes;
    const size_t n = b.size();
    const int32_t dirOffset = b[n - 4] | b[n - 3] << 8 | b[n - 2] << 16 | b[n - 1] << 24;
    EXPECT_EQ(static_cast<size_t>(dirOffset) + 4 + 3 * 4 + 4, n);
}

TEST_F(ASeqObjDocTest, OpeningASectionIsNotImplemented) {
    ovcore::ObjectOwner<FaultyStream> s(FaultyStream::New());
    ovcore::ObjectOwner<ASeqObjDoc> doc(ASeqObjDoc::New(s.Get(), 0));
    ovtest::RecordingFatal fatal;
    EXPECT_EQ(doc.Get()->OpenSection(1), nullptr);
    EXPECT_EQ(doc.Get()->OpenSectionAsDomain(1), nullptr);
    EXPECT_EQ(fatal.Count(), 2u);
    EXPECT_EQ(fatal.LastMessage(), "Not yet implemented");
}

TEST_F(ASeqObjDocTest, DirectoriesThatDoNotHoldAreRefused) {
    const std::vector<uint8_t> good = WithSections({1});
    // The directory of one section: N at -16, entries at -12 and -8, DirOffset at -4.
    doctest::ExpectDirectoriesRefused(good,
                                      {
                                          {"DirOffset not at the directory", 4, 30},
                                          {"DirOffset past the end", 4, 0x7FFFFFF0},
                                          {"DirOffset negative", 4, 0xFFFFFFF0},
                                          {"huge entry count", 16, 0x7FFFFFFF},
                                          {"negative entry count", 16, 0xFFFFFFFF},
                                          {"no entry", 16, 0},
                                          {"entries descending", 12, 0x7FFF},
                                          {"entry before the content", 12, 3},
                                      },
                                      "ASEQOBJDOC_BAD_DIR");
    std::vector<uint8_t> magic = good;
    magic[14] = 'X';
    EXPECT_EQ(doctest::ReadWhole(magic), "ASEQOBJDOC_BAD_MAGIC");
    std::vector<uint8_t> version = good;
    version[24] = 2;
    EXPECT_EQ(doctest::ReadWhole(version), "ASEQOBJDOC_VERSION_MISMATCH");
}

// Section 0 read while its directory extent is made shorter than its
// content: the read stays within the extent and fails there, instead of
// reading on into what follows.
TEST_F(ASeqObjDocTest, ASectionIsReadWithinItsDirectoryExtent) {
    const std::vector<uint8_t> good = WithSections({1, 3});
    // The directory of two sections: N at -20, entries at -16, -12 and -8.
    const auto longAt = [&](size_t fromEnd) {
        const size_t at = good.size() - fromEnd;
        return static_cast<uint32_t>(good[at] | good[at + 1] << 8 | good[at + 2] << 16 | good[at + 3] << 24);
    };
    const uint32_t start = longAt(16);
    const uint32_t length = longAt(12) - start;
    for (const uint32_t declared : {0u, 4u, length - 1, length}) {
        SCOPED_TRACE(testing::Message() << "declared " << declared << " of " << length);
        std::vector<uint8_t> bytes = good;
        const uint32_t next = start + declared;
        for (size_t i = 0; i < 4; ++i) bytes[bytes.size() - 12 + i] = static_cast<uint8_t>(next >> (8 * i));
        const ovtest::MemCounts before = ovtest::MemNow();
        {
            ovcore::ObjectOwner<ADomain> d(ADomain::OpenFromStream(FaultyStream::New(bytes), 1));
            APortable* root = nullptr;
            XError e = Caught([&] { root = d->CopyOut(); });
            if (declared == length) {
                EXPECT_EQ(e.GetCode(), nullptr);
                EXPECT_EQ(PairValue(root), 1);
                FreePair(root);
            } else {
                EXPECT_STREQ(e.GetCode(), "DOMAIN_COPYOUT_FAILED");
                EXPECT_TRUE(e.FindCode("SECTSTRM_EOF") || e.FindCode("DOMAIN_BAD_STRM_DATA"));
            }
        }
        EXPECT_EQ(ovtest::MemNow(), before);
    }
}

TEST_F(ASeqObjDocTest, TruncatedOrFlippedStreamsRaiseAndLeakNothing) {
    doctest::ExpectHostileInputHandled(WithSections({1}), true);
}

// Every write of an append and of a replacement fails in turn: the copy
// raises, the sections before the current one read back, and an append
// leaves the stream as it was, byte for byte (the new content overwrote the
// directory, which is written again).
TEST_F(ASeqObjDocTest, FailedWritesLeaveThePreviousSectionsReadable) {
    const std::vector<uint8_t> before = WithSections({1, 3});
    doctest::ExpectFailedWritesKeepEarlierSections<ASeqObjDoc>(before, 2, {1, 3});
    doctest::ExpectFailedWritesKeepEarlierSections<ASeqObjDoc>(before, 1, {1, 3});
}

}  // namespace OVTEST_FILE
}  // namespace
