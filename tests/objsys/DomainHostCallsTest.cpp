// Documents called back by the host in the middle of a copy: from the
// waiting routine a writer calls every 20 objects and a reader every 100.
// A copy of the same document called back is refused and touches nothing;
// a disposal of the document waits for the copy's end.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/objsys/ASeqObjDoc.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/stream/AMemStream.h"

#include "DocKinds.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using doctest::SeqNode;

// What the host's waiting routine does, once, and the codes its calls raised.
std::function<void()> gHostWork;
std::vector<std::string> gCodes;

unsigned char WaitingRoutine(unsigned char, int32_t) {
    if (!gHostWork) return 0;
    std::function<void()> work = std::move(gHostWork);
    gHostWork = nullptr;
    gCodes.push_back(ovtest::RaisedCode(work));
    return 0;
}

// A chain of n nodes, values 0 .. n-1: enough for every pass to wait.
SeqNode* Chain(int32_t n) {
    SeqNode* head = nullptr;
    for (int32_t v = n - 1; v >= 0; --v) {
        SeqNode* node = SeqNode::New(v);
        node->a = head;
        head = node;
    }
    return head;
}

int32_t ChainLength(APortable* root) {
    int32_t n = 0;
    for (auto* p = static_cast<SeqNode*>(root); p; p = p->Left()) {
        EXPECT_EQ(p->value, n);
        ++n;
    }
    return n;
}

void FreeChain(APortable* root) {
    while (root) {
        APortable* next = static_cast<SeqNode*>(root)->a;
        root->Dispose();
        root = next;
    }
}

constexpr int32_t kNodes = 250;

class DomainHostCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        doctest::BringUpDocKinds();
        gCodes.clear();
        previous = InstallUIrtns(WaitingRoutine, nullptr, nullptr, nullptr);
        chain = Chain(kNodes);
    }
    void TearDown() override {
        gHostWork = nullptr;
        AObject::InstallLogRoutines(nullptr, nullptr);
        InstallUIrtns(previous.GetWaitingProc(), previous.GetThermProc(), previous.GetUIResetProc(),
                      previous.GetUICloseProc());
        FreeChain(chain);
    }
    UIrtns previous;
    SeqNode* chain = nullptr;
};

// The calls a waiting routine may make on the document being copied.
struct HostCall {
    const char* name;
    std::function<void(AObjDoc*, APortable*)> call;
};
const std::vector<HostCall>& HostCalls() {
    static const std::vector<HostCall> calls = {
        {"CopyIn", [](AObjDoc* d, APortable* root) { d->CopyIn(root); }},
        {"CopyOut", [](AObjDoc* d, APortable*) { FreeChain(d->CopyOut()); }},
        {"SetStream", [](AObjDoc* d, APortable*) { d->SetStream(nullptr, 0); }},
    };
    return calls;
}

TEST_F(DomainHostCallsTest, ACopyCalledBackDuringACopyIsRefusedAndTouchesNothing) {
    for (const bool sequential : {false, true}) {
        for (const HostCall& c : HostCalls()) {
            SCOPED_TRACE(std::string(c.name) + (sequential ? " on ASeqObjDoc" : " on AObjDoc"));
            ovcore::ObjectOwner<AVariMemStream> s(ovtest::GrowingStreamOver({}));
            ovcore::ObjectOwner<AObjDoc> doc(sequential ? static_cast<AObjDoc*>(ASeqObjDoc::New(s.Get(), 0))
                                                        : AObjDoc::New(s.Get(), 0, 0));
            AObjDoc* d = doc.Get();
            gCodes.clear();
            gHostWork = [&] { c.call(d, chain); };
            d->CopyIn(chain);
            ASSERT_EQ(gCodes.size(), 1u);
            EXPECT_EQ(gCodes[0], "DOMAIN_IN_USE");
            if (sequential) static_cast<ASeqObjDoc*>(d)->SetSection(0);
            gHostWork = [&] { c.call(d, chain); };
            APortable* back = d->CopyOut();
            ASSERT_EQ(gCodes.size(), 2u);
            EXPECT_EQ(gCodes[1], "DOMAIN_IN_USE");
            EXPECT_EQ(ChainLength(back), kNodes);
            FreeChain(back);
            if (sequential) {
                EXPECT_EQ(static_cast<ASeqObjDoc*>(d)->NumSections(), 1);
            }
        }
    }
}

int gDocsDisposed = 0;
void CountDocs(AObject* o) {
    if (o->IsInstanceOf("AObjDoc")) ++gDocsDisposed;
}

// The host disposes of the document from its waiting routine: the copy ends
// on a live document, which goes when the copy returns.
TEST_F(DomainHostCallsTest, DisposingTheDocumentDuringACopyWaitsForItsEnd) {
    ovcore::ObjectOwner<AVariMemStream> s(ovtest::GrowingStreamOver({}));
    AObjDoc* writer = AObjDoc::New(s.Get(), 0, 0);
    gDocsDisposed = 0;
    AObject::InstallLogRoutines(nullptr, CountDocs);
    gHostWork = [&] {
        writer->Dispose();
        EXPECT_EQ(gDocsDisposed, 0);
    };
    writer->CopyIn(chain);
    EXPECT_EQ(gDocsDisposed, 1);

    s->SetPosition(0);
    auto* reader = static_cast<AObjDoc*>(ADomain::OpenFromStream(s.Get(), 0));
    gHostWork = [&] {
        reader->Close();
        EXPECT_EQ(gDocsDisposed, 1);
    };
    APortable* back = reader->CopyOut();
    EXPECT_EQ(gDocsDisposed, 2);
    EXPECT_EQ(gCodes, (std::vector<std::string>{"", ""}));
    EXPECT_EQ(ChainLength(back), kNodes);
    FreeChain(back);
}

}  // namespace OVTEST_FILE
}  // namespace
