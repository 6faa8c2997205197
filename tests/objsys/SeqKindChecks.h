// Checks the sequential domain and the sequential object document share:
// streams of sections written by the kind, every section read back, the
// directory refused when one Long of it is changed, and each write of a copy
// failing in turn. Doc is ASeqDomain or ASeqObjDoc; MakeDoc(stream) makes a
// new one on a stream it does not own.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/object/ObjectOwner.h"

#include "DocKinds.h"
#include "TestSupport.h"

namespace doctest {

/// The bytes of a new document holding a pair per value, one a section.
template <class Doc, class MakeDoc>
std::vector<uint8_t> WithSections(MakeDoc make, std::initializer_list<int32_t> values) {
    ovcore::ObjectOwner<FaultyStream> s(FaultyStream::New());
    ovcore::ObjectOwner<Doc> doc(make(s.Get()));
    for (int32_t v : values) {
        SeqNode* root = Pair(v);
        doc.Get()->CopyIn(root);
        FreePair(root);
    }
    return s.Get()->bytes;
}

/// Opens bytes and answers the pair value of every section, in order.
template <class Doc>
std::vector<int32_t> ReadValues(const std::vector<uint8_t>& bytes) {
    ovcore::ObjectOwner<ADomain> d(ADomain::OpenFromStream(FaultyStream::New(bytes), 1));
    auto* doc = static_cast<Doc*>(d.Get());
    EXPECT_EQ(doc->GetSection(), 0);
    std::vector<int32_t> values;
    while (doc->GetSection() < doc->NumSections()) {
        APortable* root = doc->CopyOut();
        values.push_back(PairValue(root));
        FreePair(root);
    }
    return values;
}

/// One Long of a directory changed: where (counted from the stream's end)
/// and to what.
struct DirCase {
    const char* name;
    size_t fromEnd;
    uint32_t value;
};

/// Each case opened raises code and leaves nothing allocated.
inline void ExpectDirectoriesRefused(const std::vector<uint8_t>& good, std::initializer_list<DirCase> cases,
                                     const char* code) {
    for (const DirCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bad = good;
        const size_t at = good.size() - c.fromEnd;
        for (size_t i = 0; i < 4; ++i) bad[at + i] = static_cast<uint8_t>(c.value >> (8 * i));
        const ovtest::MemCounts before = ovtest::MemNow();
        EXPECT_EQ(ReadWhole(bad), code);
        EXPECT_EQ(ovtest::MemNow(), before);
    }
}

/// Every write of a copy into section fails in turn, on a document opened
/// from before (sections of pairs keptBefore): the copy raises "DISK_FULL"
/// (an earlier failure ends it), the current section stays, the sections
/// before it read back, and an append (section == the count) leaves the
/// stream as it was. The document then writes again.
template <class Doc>
void ExpectFailedWritesKeepEarlierSections(const std::vector<uint8_t>& before, int32_t section,
                                           const std::vector<int32_t>& keptBefore) {
    const std::vector<int32_t> kept(keptBefore.begin(), keptBefore.begin() + section);
    int32_t n = 1;
    for (;; ++n) {
        SCOPED_TRACE(testing::Message() << "section " << section << " write " << n);
        ovcore::ObjectOwner<ADomain> d(ADomain::OpenFromStream(FaultyStream::New(before), 1));
        auto* doc = static_cast<Doc*>(d.Get());
        auto* s = static_cast<FaultyStream*>(doc->GetStream());
        doc->SetSection(section);
        s->FailWrite(n);
        SeqNode* root = Pair(9);
        const XError e = ovtest::Caught([&] { doc->CopyIn(root); });
        s->FailWrite(0);
        if (!e.GetCode()) {
            FreePair(root);
            break;
        }
        EXPECT_TRUE(e.FindCode("DISK_FULL"));
        EXPECT_EQ(doc->GetSection(), section);
        if (static_cast<size_t>(section) == keptBefore.size()) {
            EXPECT_EQ(s->bytes, before);
        }
        EXPECT_EQ(ReadValues<Doc>(s->bytes), kept);
        doc->CopyIn(root);
        FreePair(root);
        std::vector<int32_t> now = kept;
        now.push_back(9);
        EXPECT_EQ(ReadValues<Doc>(s->bytes), now);
    }
    EXPECT_GT(n, 3);
}

}  // namespace doctest
