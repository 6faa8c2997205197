// Every document kind on the streams it meets: written in either byte order
// and read back (the domain header, a kind's own header, its directory and
// the domains in its sections all follow the order the stream was given),
// and read from a dynamic memory stream, whose length says nothing of what
// it holds.
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/object/ObjectOwner.h"

#include "DocBytes.h"
#include "DocKinds.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using doctest::FaultyStream;
using doctest::IffNode;
using doctest::Over;
using ovtest::docbytes::Bytes;

IffNode* Tree(int32_t value) { return IffNode::New(value, IffNode::New(value + 1)); }

// The value of every graph the bytes hold, in order, each tree checked.
std::vector<int32_t> ValuesIn(const std::vector<uint8_t>& bytes) {
    ovcore::ObjectOwner<ADomain> d(ADomain::OpenFromStream(FaultyStream::New(bytes), 1));
    std::vector<int32_t> values;
    const auto take = [&](APortable* root) {
        ovcore::ObjectOwner<IffNode> tree(static_cast<IffNode*>(root));
        values.push_back(tree->value);
        EXPECT_EQ(tree->Left()->value, tree->value + 1);
    };
    if (auto* seq = dynamic_cast<ASeqDomain*>(d.Get())) {
        while (seq->GetSection() < seq->NumSections()) take(seq->CopyOut());
    } else if (auto* seqObj = dynamic_cast<ASeqObjDoc*>(d.Get())) {
        while (seqObj->GetSection() < seqObj->NumSections()) take(seqObj->CopyOut());
    } else {
        take(d->CopyOut());
    }
    return values;
}

// A Long at offset, stored most significant byte first when big.
int32_t LongAt(const std::vector<uint8_t>& b, size_t at, bool big) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) {
        const uint32_t byte = b.at(at + i);
        v |= big ? byte << (8 * (3 - i)) : byte << (8 * i);
    }
    return static_cast<int32_t>(v);
}

// The 16-bit length of the "Domain" text a domain header starts with at
// offset, read in the given order: 6 when the header is in that order.
int32_t MagicLengthAt(const std::vector<uint8_t>& b, size_t at, bool big) {
    return big ? b.at(at) << 8 | b.at(at + 1) : b.at(at + 1) << 8 | b.at(at);
}

// The directory at the end of a sequential kind's bytes, read in the given
// order: its entries, checked against "DirEntries" and "DirOffset".
std::vector<int32_t> DirectoryOf(const std::vector<uint8_t>& b, bool big) {
    const int32_t dirOffset = LongAt(b, b.size() - 4, big);
    EXPECT_GT(dirOffset, 0);
    const int32_t count = LongAt(b, static_cast<size_t>(dirOffset), big);
    EXPECT_EQ(static_cast<size_t>(dirOffset) + 4 + 4 * static_cast<size_t>(count) + 4, b.size());
    std::vector<int32_t> entries;
    for (int32_t k = 0; k < count; ++k)
        entries.push_back(LongAt(b, static_cast<size_t>(dirOffset) + 4 + 4 * static_cast<size_t>(k), big));
    EXPECT_EQ(entries.back(), dirOffset);
    return entries;
}

class DocKindsStreamsTest : public ::testing::Test {
protected:
    void SetUp() override { doctest::BringUpDocKinds(); }
};

TEST_F(DocKindsStreamsTest, EveryKindWritesAndReadsBackInEitherOrder) {
    struct Kind {
        const char* name;
        std::function<ADomain*(AStream*)> make;
        int graphs;           // 1 for a single-graph kind, else the sections written
        bool sectionDomains;  // each section holds a domain with its own header
    };
    const Kind kinds[] = {
        {"object document", [](AStream* s) { return AObjDoc::New(s, 0, 0); }, 1, false},
        {"IFF document", [](AStream* s) { return AIFFDoc::New(s, 0); }, 1, false},
        {"sequential domain of object documents",
         [](AStream* s) { return ASeqDomain::New(s, 0, AObjDoc::New(nullptr, 0, 0)); }, 2, true},
        {"sequential domain of IFF documents",
         [](AStream* s) { return ASeqDomain::New(s, 0, AIFFDoc::New(nullptr, 0)); }, 2, true},
        {"sequential object document", [](AStream* s) { return ASeqObjDoc::New(s, 0); }, 2, false},
    };
    for (const Kind& kind : kinds) {
        for (const bool big : {false, true}) {
            SCOPED_TRACE(testing::Message() << kind.name << (big ? ", big-endian" : ", little-endian"));
            ovcore::ObjectOwner<FaultyStream> s(FaultyStream::New());
            s->SetSwapBytes(big ? 1 : 0);
            std::vector<int32_t> written;
            {
                ovcore::ObjectOwner<ADomain> doc(kind.make(s.Get()));
                for (int i = 0; i < kind.graphs; ++i) {
                    ovcore::ObjectOwner<IffNode> tree(Tree(10 * (i + 1)));
                    doc->CopyIn(tree.Get());
                    written.push_back(tree->value);
                }
            }
            const std::vector<uint8_t>& b = s->bytes;
            // The length word of "Domain" tells the order.
            EXPECT_EQ(MagicLengthAt(b, 0, big), 6);
            EXPECT_EQ(ValuesIn(b), written);
            if (kind.graphs == 1) continue;
            const std::vector<int32_t> entries = DirectoryOf(b, big);
            ASSERT_EQ(entries.size(), static_cast<size_t>(kind.graphs) + (kind.sectionDomains ? 2 : 1));
            if (!kind.sectionDomains) continue;
            for (size_t k = 0; k + 1 < entries.size(); ++k) {
                SCOPED_TRACE(testing::Message() << "section " << k);
                EXPECT_EQ(MagicLengthAt(b, static_cast<size_t>(entries[k]), big), 6);
                // Its back pointer, in the same order.
                EXPECT_EQ(LongAt(b, static_cast<size_t>(entries[k + 1]) - 4, big), entries[k]);
            }
        }
    }
}

// A dynamic memory stream answers 2147483647 for its length: the readers
// check sizes against the bytes its handle holds, so that valid documents
// open and a stored length beyond the handle is refused before anything is
// sized by it.
TEST_F(DocKindsStreamsTest, ReadersCheckADynamicStreamAgainstWhatItHolds) {
    const auto written = [](const std::function<ADomain*(AStream*)>& make, int graphs) {
        ovcore::ObjectOwner<FaultyStream> s(FaultyStream::New());
        ovcore::ObjectOwner<ADomain> doc(make(s.Get()));
        for (int i = 0; i < graphs; ++i) {
            ovcore::ObjectOwner<IffNode> tree(Tree(i));
            doc->CopyIn(tree.Get());
        }
        return s->bytes;
    };
    const auto iff = [](AStream* s) -> ADomain* { return AIFFDoc::New(s, 0); };
    const auto seqOfIff = [](AStream* s) -> ADomain* {
        return ASeqDomain::New(s, 0, AIFFDoc::New(nullptr, 0));
    };
    const auto seqObj = [](AStream* s) -> ADomain* { return ASeqObjDoc::New(s, 0); };
    const auto objDoc = [](AStream* s) -> ADomain* { return AObjDoc::New(s, 0, 0); };

    // An IFF document whose one chunk, of a class nobody registered, claims
    // a megabyte: 32 bytes in all.
    Bytes claim;
    claim.str("Domain");
    claim.u32(ovtest::docbytes::kIFFD);
    claim.u32(0x5A5A5A5A);
    claim.u32(1u << 20);
    claim.add(std::vector<uint8_t>(12, 0));

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t size;  // 0: any
        const char* code;
        int graphs;
    };
    const Case cases[] = {
        {"empty sequential domain", written(seqOfIff, 0), 65, "", 0},
        {"empty sequential object document", written(seqObj, 0), 37, "", 0},
        {"sequential domain of two sections", written(seqOfIff, 2), 0, "", 2},
        {"sequential object document of two sections", written(seqObj, 2), 0, "", 2},
        {"IFF document", written(iff, 1), 0, "", 1},
        {"object document", written(objDoc, 1), 0, "", 1},
        {"IFF chunk past the stream", claim.b, 32, "DOMAIN_COPYOUT_FAILED", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.size) {
            EXPECT_EQ(c.bytes.size(), c.size);
        }
        for (const Over over : {Over::kMemory, Over::kDynamic}) {
            SCOPED_TRACE(over == Over::kDynamic ? "dynamic" : "memory");
            const ovtest::MemCounts before = ovtest::MemNow();
            int count = 0;
            const XError e = doctest::ReadWholeError(c.bytes, &count, over);
            EXPECT_STREQ(e.GetCode() ? e.GetCode() : "", c.code);
            if (*c.code == 0) {
                EXPECT_EQ(count, c.graphs);
            } else {
                EXPECT_TRUE(e.FindCode("DOMAIN_BAD_STRM_DATA")) << "refused before the chunk is made";
            }
            EXPECT_EQ(ovtest::MemNow(), before);
        }
    }
}

}  // namespace OVTEST_FILE
}  // namespace
