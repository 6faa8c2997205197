// Documents over a host's stream class, which takes the virtual call for
// every typed value, against the library's own memory stream, which the
// document code reaches inline: the same graph, or the same errors for a
// damaged document, either way; the host's overrides receive every value;
// and the reader takes the stream's length once per read.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/mem/OvHandle.h"
#include "ovcore/objsys/ADomain.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AMemStream.h"

#include "LiveObjects.h"
#include "Node.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

constexpr uint32_t kHNOD = 0x484E4F44;  // 'HNOD'
using HNode = ovtest::GraphNode<kHNOD>;

// A host's fixed memory stream: one typed read and the length overridden,
// both counted; every other typed value takes the virtual call too.
class HostMemStream : public AMemStream {
public:
    static HostMemStream* Over(const std::vector<uint8_t>& bytes) {
        const auto n = static_cast<int32_t>(bytes.size());
        Handle h = OvNewHandle(n);
        if (n > 0) std::memcpy(*h, bytes.data(), bytes.size());
        auto* s = new HostMemStream;
        s->IMemStream(h, n, n);
        s->SetDisposeMem(1);
        return s;
    }
    int32_t ReadLong(const char* label) override {
        ++longReads;
        return AMemStream::ReadLong(label);
    }
    int32_t GetLength() override {
        ++lengthCalls;
        return AMemStream::GetLength();
    }
    int longReads = 0;
    int lengthCalls = 0;
};

using namespace ovtest::live;

class ObjDocHostStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        if (!ADomain::IsRegistered(AObjDoc::kDomainKey)) AObjDoc::InitClass();
        if (FindPCID("HostStreamNode") == 0)
            PClassAdd(static_cast<int32_t>(kHNOD), "HostStreamNode", HNode::RegNew);
        SetDefaultFileCreator(0x4F565452);  // 'OVTR'
        AObjDoc::SetNoUnknowns(0);
        StartTracking();
    }
    void TearDown() override {
        Sweep();
        StopTracking();
    }
};

// The bytes of a document of n nodes: node i refers to i + 1 and to i * 7 % n
// (shared objects and cycles). The written nodes are disposed of again.
std::vector<uint8_t> GraphDocument(int n) {
    std::vector<HNode*> nodes;
    for (int i = 0; i < n; ++i) nodes.push_back(HNode::New(i + 1));
    for (int i = 0; i < n; ++i) {
        nodes[i]->a = i + 1 < n ? nodes[i + 1] : nullptr;
        nodes[i]->b = nodes[i * 7 % n];
    }
    std::vector<uint8_t> bytes = ovtest::WriteDocument(nodes[0], 0x44415441);  // 'DATA'
    Sweep();
    return bytes;
}

// What a read of bytes over the stream gives: the codes of its error, top
// first, or the values of the graph read, each with its neighbours' values.
template <class Make>
std::string Outcome(const std::vector<uint8_t>& bytes, Make make) {
    std::string out;
    AMemStream* s = make(bytes);
    XError e = ovtest::Caught([&] {
        ADomain* d = nullptr;
        try {
            d = ADomain::OpenFromStream(s, 0);
            APortable* root = d->CopyOut();
            // Placeholders (a damaged class id) show as "U" and are not followed.
            const auto asNode = [](APortable* p) {
                return p && p->GetClassID() == kHNOD ? static_cast<HNode*>(p) : nullptr;
            };
            const auto v = [&](APortable* p) {
                return !p          ? std::string("-")
                       : asNode(p) ? std::to_string(asNode(p)->value)
                                   : std::string("U");
            };
            std::set<APortable*> seen;
            std::vector<APortable*> stack{root};
            while (!stack.empty()) {
                HNode* node = asNode(stack.back());
                stack.pop_back();
                if (!node || !seen.insert(node).second) continue;
                out += v(node) + ":" + v(node->a) + "," + v(node->b) + " ";
                stack.push_back(node->a);
                stack.push_back(node->b);
            }
        } catch (...) {
            if (d) d->Close();
            throw;
        }
        d->Close();
    });
    s->Dispose();
    Sweep();
    for (int32_t level = e.GetTopLevel(); level >= 1; --level) {
        const char* code = e.GetLevelCode(level);
        out += std::string(code ? code : "?") + " ";
    }
    return out;
}

TEST_F(ObjDocHostStreamTest, DamagedDocumentsGiveTheSameOutcomeOverEitherStream) {
    ovtest::RecordingFatal fatal(false);
    const std::vector<uint8_t> bytes = GraphDocument(6);
    const auto own = [](const std::vector<uint8_t>& b) { return ovtest::StreamOver(b); };
    const auto host = [](const std::vector<uint8_t>& b) -> AMemStream* { return HostMemStream::Over(b); };

    const std::string whole = Outcome(bytes, own);
    EXPECT_NE(whole.find("1:2,1 "), std::string::npos) << whole;
    EXPECT_EQ(Outcome(bytes, host), whole);

    std::vector<std::vector<uint8_t>> damaged;
    for (size_t n = 0; n < bytes.size(); ++n) damaged.emplace_back(bytes.begin(), bytes.begin() + n);
    for (size_t i = 0; i < bytes.size(); ++i) {
        for (int bit : {0, 7}) {
            damaged.push_back(bytes);
            damaged.back()[i] ^= static_cast<uint8_t>(1u << bit);
        }
    }
    int failures = 0;
    for (size_t k = 0; k < damaged.size(); ++k) {
        SCOPED_TRACE(k);
        const std::string expected = Outcome(damaged[k], host);
        EXPECT_EQ(Outcome(damaged[k], own), expected);
        failures += expected.find("DOMAIN_COPYOUT_FAILED") != std::string::npos;
    }
    EXPECT_GT(failures, 0);  // the damage reached the reader, not only the header
}

TEST_F(ObjDocHostStreamTest, HostOverridesSeeEveryValueAndTheLengthIsTakenOnce) {
    constexpr int kNodes = 300;
    HostMemStream* s = HostMemStream::Over(GraphDocument(kNodes));
    ADomain* d = ADomain::OpenFromStream(s, 1);  // the document owns the stream
    s->longReads = s->lengthCalls = 0;
    APortable* root = d->CopyOut();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(static_cast<HNode*>(root)->value, 1);
    // "NumObjects", "RootObject", then "Length" in both passes and "value" once per record.
    EXPECT_EQ(s->longReads, 2 + 3 * kNodes);
    EXPECT_EQ(s->lengthCalls, 1);
    d->Close();
}

}  // namespace OVTEST_FILE
}  // namespace
