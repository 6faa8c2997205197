// A stream handed to a document (deleteDev 1) belongs to the library from the
// call on: when AObjDoc::New or ADomain::OpenFromStream fails, wherever it
// failed, the stream has been disposed of. A stream not handed over
// (deleteDev 0) is left to the caller, whole and usable.
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/mem/OvHandle.h"
#include "ovcore/objsys/ADomain.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/platform/AllocFault.h"
#include "ovcore/stream/AMemStream.h"

#include "Node.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using TNode = ovtest::GraphNode<0x4F4E4F44>;  // 'ONOD'

std::set<AObject*> gDisposed;
void NoteDisposed(AObject* o) { gDisposed.insert(o); }

// A memory stream that cannot be positioned at will.
class SeqMemStream : public AMemStream {
public:
    static SeqMemStream* Over(const std::vector<uint8_t>& bytes) {
        const auto size = static_cast<int32_t>(bytes.size());
        Handle h = OvNewHandle(size);
        if (size > 0) std::memcpy(*h, bytes.data(), bytes.size());
        auto* s = new SeqMemStream;
        s->IMemStream(h, size, size);
        s->SetDisposeMem(1);
        return s;
    }
    bool IsRandom() override { return false; }
};

// A fixed stream of capacity bytes over a handle it frees.
AMemStream* FixedStream(int32_t capacity) {
    AMemStream* s = AMemStream::New(OvNewHandle(capacity), 0);
    s->SetDisposeMem(1);
    return s;
}

class AObjDocStreamOwnershipTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The registries start empty in each test (the test listener).
        ovtest::BringUpMemory();
        AObjDoc::InitClass();
        PClassAdd(static_cast<int32_t>(TNode::kID), "OwnNode", TNode::RegNew);
        SetDefaultFileCreator(0x4F565452);  // 'OVTR'
        gDisposed.clear();
        AObject::InstallLogRoutines(nullptr, NoteDisposed);
    }
    void TearDown() override {
        ovcore::platform::SetAllocFailAfterForTesting(0);
        AObject::InstallLogRoutines(nullptr, nullptr);
    }

    // Runs open (which must fail with code) on a stream made by make, once
    // handing the stream over and once not, and checks who disposed of it.
    void ExpectOwnership(const std::function<AStream*()>& make,
                         const std::function<void(AStream*, int)>& open, const std::string& code) {
        for (int deleteDev : {1, 0}) {
            SCOPED_TRACE(deleteDev);
            const ovtest::MemCounts before = ovtest::MemNow();
            AStream* s = make();
            gDisposed.clear();
            EXPECT_EQ(ovtest::RaisedCode([&] { open(s, deleteDev); }), code);
            EXPECT_EQ(gDisposed.count(s), deleteDev ? 1u : 0u);
            if (!deleteDev) {
                // Still the caller's and whole: it can be moved and written.
                EXPECT_EQ(ovtest::RaisedCode([&] { s->SetPosition(0); }), "");
                s->Dispose();
            }
            EXPECT_EQ(ovtest::MemNow(), before);
        }
    }
};

std::vector<uint8_t> GoodDocument() {
    TNode* root = TNode::New(1);
    std::vector<uint8_t> bytes = ovtest::WriteDocument(root, 0x44415441);
    root->Dispose();
    return bytes;
}

void Open(AStream* s, int deleteDev) {
    ADomain* d = ADomain::OpenFromStream(s, static_cast<unsigned char>(deleteDev));
    d->Close();  // not reached in these cases
}

void NewDoc(AStream* s, int deleteDev) {
    AObjDoc* d = AObjDoc::New(s, static_cast<unsigned char>(deleteDev), 0x44415441);
    d->Close();  // not reached in these cases
}

TEST_F(AObjDocStreamOwnershipTest, OpenFromStreamFailuresBeforeAndInsideTheFactory) {
    const std::vector<uint8_t> good = GoodDocument();
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> bytes;
        const char* code;
    };
    const Case cases[] = {
        {"empty stream", [] { return std::vector<uint8_t>{}; }, "STRM_EOF"},
        {"magic text",
         [&] {
             std::vector<uint8_t> b = good;
             b[3] = 'X';
             return b;
         },
         "DOMAIN_BAD_MAGIC"},
        {"magic length",
         [&] {
             std::vector<uint8_t> b = good;
             b[0] = 7;
             return b;
         },
         "DOMAIN_BAD_MAGIC"},
        {"unknown key",
         [&] {
             std::vector<uint8_t> b = good;
             b[8] = 'Q';
             return b;
         },
         "DOMAIN_KEY_UNKNOWN"},
        {"kind header text (in the factory)",
         [&] {
             std::vector<uint8_t> b = good;
             b[14] = 'X';
             return b;
         },
         "AOBJDOC_BAD_MAGIC"},
        {"kind header cut short (in the factory)",
         [&] { return std::vector<uint8_t>(good.begin(), good.begin() + 16); }, "STRM_EOF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectOwnership([&] { return static_cast<AStream*>(ovtest::StreamOver(c.bytes())); }, Open, c.code);
    }
    // A stream that is not random-access is refused by the factory.
    ExpectOwnership([&] { return static_cast<AStream*>(SeqMemStream::Over(good)); }, Open,
                    "DOMAIN_RAND_STRM_REQUIRED");
}

TEST_F(AObjDocStreamOwnershipTest, NewFailures) {
    ExpectOwnership([] { return static_cast<AStream*>(SeqMemStream::Over({})); }, NewDoc,
                    "DOMAIN_RAND_STRM_REQUIRED");
    // Room for the domain header only: writing the kind's header fails.
    ExpectOwnership([] { return static_cast<AStream*>(FixedStream(14)); }, NewDoc, "STRM_EOF");
}

// Every allocation that New and OpenFromStream make fails in turn.
TEST_F(AObjDocStreamOwnershipTest, EveryFailingAllocation) {
    const std::vector<uint8_t> good = GoodDocument();
    struct Entry {
        const char* name;
        bool isNew;
    };
    const Entry entries[] = {{"New", true}, {"OpenFromStream", false}};
    for (const Entry& entry : entries) {
        for (int deleteDev : {1, 0}) {
            SCOPED_TRACE(testing::Message() << entry.name << " deleteDev " << deleteDev);
            int failures = 0;
            for (int32_t n = 1;; ++n) {
                SCOPED_TRACE(n);
                const ovtest::MemCounts before = ovtest::MemNow();
                AMemStream* s = ovtest::GrowingStreamOver(entry.isNew ? std::vector<uint8_t>{} : good);
                gDisposed.clear();
                ADomain* d = nullptr;
                ovcore::platform::SetAllocFailAfterForTesting(n);
                const std::string code = ovtest::RaisedCode([&] {
                    if (entry.isNew)
                        d = AObjDoc::New(s, static_cast<unsigned char>(deleteDev), 0);
                    else
                        d = ADomain::OpenFromStream(s, static_cast<unsigned char>(deleteDev));
                });
                const bool reached = ovcore::platform::AllocationsSinceArmedForTesting() >= n;
                ovcore::platform::SetAllocFailAfterForTesting(0);
                if (code.empty()) {
                    ASSERT_NE(d, nullptr);
                    d->Close();
                    if (!deleteDev) s->Dispose();
                } else {
                    ++failures;
                    EXPECT_EQ(code, "MEM_OUT_OF_MEMORY");
                    EXPECT_EQ(gDisposed.count(s), deleteDev ? 1u : 0u);
                    if (!deleteDev) s->Dispose();
                }
                EXPECT_EQ(ovtest::MemNow(), before);
                if (!reached) break;
            }
            EXPECT_GE(failures, 1);
        }
    }
}

}  // namespace OVTEST_FILE
}  // namespace
