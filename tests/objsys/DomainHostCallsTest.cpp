// Documents called back by the host in the middle of a copy: from the
// waiting routine a writer calls every 20 objects and a reader every 100.
// A copy of the same document called back is refused and touches nothing;
// a disposal of the document waits for the copy's end.
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/AIFFDoc.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/objsys/AObjPrinter.h"
#include "ovcore/objsys/ASeqDomain.h"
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

// The copies of other documents a host may start while one runs: a save, an
// export, an open of another document of every kind, and a print of a graph.
// Each is given part of the graph being copied (another document sharing
// objects with the first) and the bytes of a saved document.
struct OtherCopy {
    const char* name;
    std::function<void(APortable* part, const std::vector<uint8_t>& saved)> run;
};

int PrintNothing(const char*, ...) { return 0; }

const std::vector<OtherCopy>& OtherCopies() {
    static const std::vector<OtherCopy> copies = {
        {"save an object document",
         [](APortable* part, const std::vector<uint8_t>&) {
             ovcore::ObjectOwner<AObjDoc> d(AObjDoc::New(ovtest::GrowingStreamOver({}), 1, 0));
             d->CopyIn(part);
         }},
        {"open an object document",
         [](APortable*, const std::vector<uint8_t>& saved) {
             ovcore::ObjectOwner<ADomain> d(ADomain::OpenFromStream(ovtest::StreamOver(saved), 1));
             FreeChain(d->CopyOut());
         }},
        {"save a sequential object document",
         [](APortable* part, const std::vector<uint8_t>&) {
             ovcore::ObjectOwner<ASeqObjDoc> d(ASeqObjDoc::New(ovtest::GrowingStreamOver({}), 1));
             d->CopyIn(part);
         }},
        {"make a sequential domain",
         [](APortable*, const std::vector<uint8_t>&) {
             ovcore::ObjectOwner<ASeqDomain> d(
                 ASeqDomain::New(ovtest::GrowingStreamOver({}), 1, AObjDoc::New(nullptr, 0, 0)));
         }},
        {"export an IFF document",
         [](APortable*, const std::vector<uint8_t>&) {
             ovcore::ObjectOwner<doctest::IffNode> tree(doctest::IffNode::New(7));
             ovcore::ObjectOwner<AIFFDoc> d(AIFFDoc::New(ovtest::GrowingStreamOver({}), 1));
             d->CopyIn(tree.Get());
         }},
        {"print a graph",
         [](APortable* part, const std::vector<uint8_t>&) {
             AObjPrinter::DefaultObjDump(part, PrintNothing, 0);
         }},
    };
    return copies;
}

// Part of the chain from its 100th node: numbered by another walk, its
// objects would be written under the wrong numbers by the first.
APortable* PartOf(SeqNode* chain) {
    SeqNode* p = chain;
    for (int i = 0; i < 100; ++i) p = p->Left();
    return p;
}

// A save and a read during which the waiting routine starts another copy of
// each kind, on this thread: the other copy is refused and touches nothing,
// and the first reads back whole.
TEST_F(DomainHostCallsTest, AnotherCopyStartedDuringACopyIsRefused) {
    const std::vector<uint8_t> saved = ovtest::WriteDocument(PartOf(chain), 0);
    for (const OtherCopy& other : OtherCopies()) {
        SCOPED_TRACE(other.name);
        gCodes.clear();
        ovcore::ObjectOwner<AVariMemStream> s(ovtest::GrowingStreamOver({}));
        ovcore::ObjectOwner<AObjDoc> doc(AObjDoc::New(s.Get(), 0, 0));
        gHostWork = [&] { other.run(PartOf(chain), saved); };
        doc->CopyIn(chain);
        gHostWork = [&] { other.run(PartOf(chain), saved); };
        APortable* back = doc->CopyOut();
        EXPECT_EQ(gCodes, (std::vector<std::string>{"DOMAIN_IN_USE", "DOMAIN_IN_USE"}));
        EXPECT_EQ(ChainLength(back), kNodes);
        FreeChain(back);
        // With no copy under way the same copy works.
        EXPECT_EQ(ovtest::RaisedCode([&] { other.run(PartOf(chain), saved); }), "");
    }
}

// The same from another thread: while the first copy waits in the host's
// routine, a copy started on a second thread is refused.
TEST_F(DomainHostCallsTest, ACopyOnAnotherThreadDuringACopyIsRefused) {
    const std::vector<uint8_t> saved = ovtest::WriteDocument(PartOf(chain), 0);
    for (const OtherCopy& other : OtherCopies()) {
        SCOPED_TRACE(other.name);
        gCodes.clear();
        std::vector<std::string> codes;
        const auto onAnotherThread = [&] {
            std::packaged_task<std::string()> task(
                [&] { return ovtest::RaisedCode([&] { other.run(PartOf(chain), saved); }); });
            std::future<std::string> code = task.get_future();
            std::thread t(std::move(task));
            t.join();
            codes.push_back(code.get());
        };
        ovcore::ObjectOwner<AVariMemStream> s(ovtest::GrowingStreamOver({}));
        ovcore::ObjectOwner<AObjDoc> doc(AObjDoc::New(s.Get(), 0, 0));
        gHostWork = onAnotherThread;
        doc->CopyIn(chain);
        gHostWork = onAnotherThread;
        APortable* back = doc->CopyOut();
        EXPECT_EQ(codes, (std::vector<std::string>{"DOMAIN_IN_USE", "DOMAIN_IN_USE"}));
        EXPECT_EQ(ChainLength(back), kNodes);
        FreeChain(back);
        onAnotherThread();  // no copy under way: it works
        EXPECT_EQ(codes.back(), "");
    }
}

}  // namespace OVTEST_FILE
}  // namespace
