#include "DocKinds.h"

#include <string>

#include "ovcore/object/ObjectOwner.h"
#include "ovcore/stream/AMemStream.h"

namespace doctest {
namespace {

APortable* CopyOutOne(ADomain* domain, int* count) {
    if (count) ++*count;
    return domain->CopyOut();
}

// Every section of a sequential kind; the one graph of the others.
void ReadAll(ADomain* domain, int* count) {
    auto* seqObj = dynamic_cast<ASeqObjDoc*>(domain);
    auto* seq = dynamic_cast<ASeqDomain*>(domain);
    if (seqObj) {
        while (seqObj->GetSection() < seqObj->NumSections()) {
            APortable* root = CopyOutOne(domain, count);
            if (root) root->Dispose();
        }
        return;
    }
    if (seq) {
        while (seq->GetSection() < seq->NumSections()) {
            APortable* root = CopyOutOne(domain, count);
            if (root) root->Dispose();
        }
        return;
    }
    APortable* root = CopyOutOne(domain, count);
    if (root) root->Dispose();
}

}  // namespace

std::string ReadWhole(const std::vector<uint8_t>& bytes, int* count) {
    if (count) *count = 0;
    return ovtest::RaisedCode([&] {
        ovcore::ObjectOwner<ADomain> domain(ADomain::OpenFromStream(ovtest::StreamOver(bytes), 1));
        ReadAll(domain.Get(), count);
    });
}

void ExpectHostileInputHandled(const std::vector<uint8_t>& bytes, bool mustFailTruncated) {
    ovtest::RecordingFatal fatal;  // a failed assertion is an accepted outcome; it must not stop the run
    const ovtest::MemCounts before = ovtest::MemNow();
    for (size_t n = 0; n < bytes.size(); ++n) {
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        const std::string code = ReadWhole(cut);
        if (mustFailTruncated) {
            EXPECT_NE(code, "") << "cut at " << n;
        }
        ASSERT_EQ(ovtest::MemNow(), before) << "cut at " << n;
    }
    for (size_t bit = 0; bit < bytes.size() * 8; ++bit) {
        std::vector<uint8_t> flipped = bytes;
        flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        (void)ReadWhole(flipped);
        ASSERT_EQ(ovtest::MemNow(), before) << "bit " << bit;
    }
}

}  // namespace doctest
