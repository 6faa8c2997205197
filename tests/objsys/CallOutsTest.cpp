// The object system's call-outs, row by row (docs/callouts.md, section
// objsys): the waiting routine a save and a read call, the print routine of
// the object printer, and an object's Put and Get during a copy. For each, a
// host routine that re-enters the same document, starts a copy of another,
// disposes of the caller's document and raises; each ends in the row's
// answer, and none runs with a library lock held.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/objsys/AObjPrinter.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/stream/AMemStream.h"

#include "DocKinds.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

enum class Act { kReenter, kOtherCopy, kDisposeCaller, kRaise };
// Which host routine the row is about.
enum class Source { kWaiting, kPrint, kPutGet };

// The row's caller (the document or printer copying) and what its host
// routine does, once.
struct Context {
    Act act = Act::kReenter;
    ADomain* caller = nullptr;
    APortable* graph = nullptr;
    std::string codeInside;
    int calls = 0;
    bool locksHeld = false;
    bool armed = false;
    Source source = Source::kWaiting;
};
Context* gContext = nullptr;

void HostRoutine(Source source) {
    if (!gContext || !gContext->armed || gContext->source != source) return;
    Context& c = *gContext;
    c.armed = false;  // once per copy
    ++c.calls;
#ifndef NDEBUG
    c.locksHeld = ovcore::detail::LibraryLocksHeld() != 0;
#endif
    switch (c.act) {
        case Act::kReenter: c.codeInside = ovtest::RaisedCode([&] { c.caller->CopyIn(c.graph); }); break;
        case Act::kOtherCopy:
            c.codeInside = ovtest::RaisedCode([&] {
                ovcore::ObjectOwner<AObjDoc> other(AObjDoc::New(ovtest::GrowingStreamOver({}), 1, 0));
                other->CopyIn(c.graph);
            });
            break;
        case Act::kDisposeCaller: c.codeInside = ovtest::RaisedCode([&] { c.caller->Dispose(); }); break;
        case Act::kRaise: +XError("TEST_HOST_RAISED", 0);
    }
}

unsigned char WaitingRoutine(unsigned char, int32_t) {
    HostRoutine(Source::kWaiting);
    return 0;
}
int PrintRoutine(const char*, ...) {
    HostRoutine(Source::kPrint);
    return 0;
}

constexpr uint32_t kHNOD = 0x484E4F44;  // 'HNOD'

// A node whose Put and Get call the host routine.
class HookNode : public ovtest::GraphNode<kHNOD> {
public:
    static APortable* RegNew() { return new HookNode; }
    static HookNode* Make(int32_t v, APortable* next) {
        auto* n = new HookNode;
        n->IPortable();
        n->value = v;
        n->a = next;
        return n;
    }
    void Put(AStream* s, AIODesc* d) override {
        HostRoutine(Source::kPutGet);
        Node::Put(s, d);
    }
    void Get(AStream* s, AIODesc* d) override {
        HostRoutine(Source::kPutGet);
        Node::Get(s, d);
    }
};

// A chain of hook nodes long enough for the waiting routine to be called
// (a reader calls it every 100 records).
constexpr int32_t kChain = 120;

APortable* Chain() {
    APortable* head = nullptr;
    for (int32_t v = kChain - 1; v >= 0; --v) head = HookNode::Make(v, head);
    return head;
}
int32_t Length(APortable* p) {
    int32_t n = 0;
    for (; p; p = static_cast<HookNode*>(p)->a) ++n;
    return n;
}
void FreeChain(APortable* p) {
    while (p) {
        APortable* next = static_cast<HookNode*>(p)->a;
        p->Dispose();
        p = next;
    }
}

// One row: whom the copy runs on, and the copy.
struct Row {
    const char* name;
    bool reading;   // the copy is a read of a saved chain
    bool printing;  // the caller is an object printer
    Source source;
};

const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        {"waiting routine of a save", false, false, Source::kWaiting},
        {"waiting routine of a read", true, false, Source::kWaiting},
        {"print routine of the object printer", false, true, Source::kPrint},
        {"an object's Put during a save", false, false, Source::kPutGet},
        {"an object's Get during a read", true, false, Source::kPutGet},
    };
    return rows;
}

int gDocsGone = 0;
void CountGone(AObject* o) {
    if (o->IsInstanceOf("ADomain")) ++gDocsGone;
}

class CallOuts : public ::testing::Test {
protected:
    void SetUp() override {
        doctest::BringUpDocKinds();
        PClassAdd(static_cast<int32_t>(kHNOD), "HookNode", HookNode::RegNew);
        previous = InstallUIrtns(WaitingRoutine, nullptr, nullptr, nullptr);
        AObject::InstallLogRoutines(nullptr, CountGone);
    }
    void TearDown() override {
        gContext = nullptr;
        AObject::InstallLogRoutines(nullptr, nullptr);
        InstallUIrtns(previous.GetWaitingProc(), previous.GetThermProc(), previous.GetUIResetProc(),
                      previous.GetUICloseProc());
    }
    UIrtns previous;
};

TEST_F(CallOuts, EveryObjectSystemRoutineAnswersAsItsRowSays) {
    APortable* chain = Chain();
    const std::vector<uint8_t> saved = ovtest::WriteDocument(chain, 0);
    for (const Row& row : Rows()) {
        for (const Act act : {Act::kReenter, Act::kOtherCopy, Act::kDisposeCaller, Act::kRaise}) {
            SCOPED_TRACE(std::string(row.name) + " case " + std::to_string(static_cast<int>(act)));
            Context c;
            c.act = act;
            c.graph = chain;
            ovcore::ObjectOwner<AVariMemStream> s(
                ovtest::GrowingStreamOver(row.reading ? saved : std::vector<uint8_t>{}));
            if (row.printing) {
                c.caller = AObjPrinter::New(PrintRoutine, true, 0);
            } else if (row.reading) {
                c.caller = ADomain::OpenFromStream(s.Get(), 0);
            } else {
                c.caller = AObjDoc::New(s.Get(), 0, 0);
            }
            c.source = row.source;
            gContext = &c;
            gDocsGone = 0;
            c.armed = true;  // the first call of the row's routine answers
            APortable* back = nullptr;
            const XError e = ovtest::Caught([&] {
                if (row.reading)
                    back = c.caller->CopyOut();
                else
                    c.caller->CopyIn(chain);
            });
            gContext = nullptr;
            EXPECT_EQ(c.calls, 1);
            EXPECT_FALSE(c.locksHeld);
            switch (act) {
                case Act::kReenter:
                case Act::kOtherCopy: EXPECT_EQ(c.codeInside, "DOMAIN_IN_USE"); break;
                case Act::kDisposeCaller:
                    // Deferred: the caller went when its copy ended.
                    EXPECT_EQ(c.codeInside, "");
                    EXPECT_EQ(gDocsGone, 1);
                    c.caller = nullptr;
                    break;
                case Act::kRaise: EXPECT_TRUE(e.FindCode("TEST_HOST_RAISED")); break;
            }
            if (act != Act::kRaise) {
                EXPECT_EQ(e.GetCode(), nullptr) << e.GetCode();
                if (row.reading) {
                    EXPECT_EQ(Length(back), kChain);
                }
            }
            FreeChain(back);
            if (c.caller) c.caller->Dispose();
            // A save that answered success reads back whole.
            if (!row.reading && !row.printing && act != Act::kRaise) {
                s->SetPosition(0);
                ovcore::ObjectOwner<ADomain> reader(ADomain::OpenFromStream(s.Get(), 0));
                APortable* again = reader->CopyOut();
                EXPECT_EQ(Length(again), kChain);
                FreeChain(again);
            }
        }
    }
    FreeChain(chain);
}

}  // namespace OVTEST_FILE
}  // namespace
