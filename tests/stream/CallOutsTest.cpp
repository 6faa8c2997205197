// The streams' call-outs, row by row (docs/callouts.md, section stream):
// for each host routine a stream calls, a routine that re-enters the same
// stream, one that uses another stream, one that disposes of the caller's
// stream and one that raises. Each ends in the row's answer; none holds a
// library lock.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/stream/AMemStream.h"
#include "ovcore/stream/ASectionStream.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

// What the host routine of the row under test does, once per call.
enum class Act { kReenter, kOtherStream, kDisposeCaller, kRaise };

struct Context {
    Act act = Act::kReenter;
    AStream* caller = nullptr;  // the stream whose routine runs
    AStream* other = nullptr;
    std::string codeInside;  // what the routine's own call raised
    int calls = 0;
    bool locksHeld = false;
};
Context* gContext = nullptr;

// The host's side of every row.
void HostRoutine(AStream* caller) {
    Context& c = *gContext;
    ++c.calls;
#ifndef NDEBUG
    c.locksHeld = c.locksHeld || ovcore::detail::LibraryLocksHeld() != 0;
#endif
    switch (c.act) {
        case Act::kReenter: c.codeInside = ovtest::RaisedCode([&] { caller->WriteLong("nested", 7); }); break;
        case Act::kOtherStream:
            c.codeInside = ovtest::RaisedCode([&] { c.other->WriteLong("other", 8); });
            break;
        case Act::kDisposeCaller: c.codeInside = ovtest::RaisedCode([&] { caller->Dispose(); }); break;
        case Act::kRaise: +XError("TEST_HOST_RAISED", 0);
    }
}

int TraceRoutine(const char*, ...) {
    HostRoutine(gContext->caller);
    return 0;
}
void PtrWrite(void*, AStream* s, const char* label, APortable*) {
    s->WriteLong(label, 0);
    HostRoutine(s);
}
APortable* PtrRead(void*, AStream* s, const char* label) {
    (void)s->ReadLong(label);
    HostRoutine(s);
    return nullptr;
}
void ClassWrite(void*, AStream* s, int32_t, char version) {
    s->WriteChar("version", version);
    HostRoutine(s);
}
char ClassRead(void*, AStream* s, int32_t) {
    const char version = s->ReadChar("version");
    HostRoutine(s);
    return version;
}

// One row: installs its routine on the stream and runs the operation that
// calls it.
struct Row {
    const char* name;
    std::function<void(AStream*)> install;
    std::function<void(AStream*)> run;
    // The answers, in the order of Act: the code each case's own call raised.
    std::string reenter, other, dispose;
};

const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        // Within a trace routine nothing is traced again: the nested write
        // lands untraced, so a routine that writes to its stream cannot recurse.
        {"trace routine", [](AStream* s) { s->SetTraceFunc(TraceRoutine); },
         [](AStream* s) { s->WriteLong("v", 5); }, "", "", "CORE_UNABLE_TO_DO"},
        {"pointer-write routine", [](AStream* s) { s->SetPtrFuncW(PtrWrite, nullptr); },
         [](AStream* s) { s->WriteObjPtr("p", nullptr); }, "", "", "CORE_UNABLE_TO_DO"},
        {"pointer-read routine", [](AStream* s) { s->SetPtrFuncR(PtrRead, nullptr); },
         [](AStream* s) {
             s->SetPosition(0);
             (void)s->ReadObjPtr("p");
         },
         "", "", "CORE_UNABLE_TO_DO"},
        {"class-write routine", [](AStream* s) { s->SetClassFuncW(ClassWrite, nullptr); },
         [](AStream* s) { s->WriteClassMark(0x54455354, 1); }, "", "", "CORE_UNABLE_TO_DO"},
        {"class-read routine", [](AStream* s) { s->SetClassFuncR(ClassRead, nullptr); },
         [](AStream* s) {
             s->SetPosition(0);
             (void)s->ReadClassMark(0x54455354);
         },
         "", "", "CORE_UNABLE_TO_DO"},
    };
    return rows;
}

AVariMemStream* Growing() { return ovtest::GrowingStreamOver(std::vector<uint8_t>(16, 0)); }

class CallOuts : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }
    void TearDown() override { gContext = nullptr; }
};

TEST_F(CallOuts, EveryStreamRoutineAnswersAsItsRowSays) {
    for (const Row& row : Rows()) {
        for (const Act act : {Act::kReenter, Act::kOtherStream, Act::kDisposeCaller, Act::kRaise}) {
            SCOPED_TRACE(std::string(row.name) + " case " + std::to_string(static_cast<int>(act)));
            Context c;
            c.act = act;
            c.caller = Growing();
            c.other = Growing();
            c.other->SetTraceFunc(TraceRoutine);  // its writes from a routine are not traced
            gContext = &c;
            row.install(c.caller);
            const std::string code = ovtest::RaisedCode([&] { row.run(c.caller); });
            gContext = nullptr;
            EXPECT_GE(c.calls, 1);
            EXPECT_FALSE(c.locksHeld);
            switch (act) {
                case Act::kReenter: EXPECT_EQ(c.codeInside, row.reenter); break;
                case Act::kOtherStream: EXPECT_EQ(c.codeInside, row.other); break;
                case Act::kDisposeCaller: EXPECT_EQ(c.codeInside, row.dispose); break;
                case Act::kRaise: EXPECT_EQ(code, "TEST_HOST_RAISED"); break;
            }
            if (act != Act::kRaise) {
                EXPECT_EQ(code, "");
            }
            // The caller's stream is whole and still the caller's to dispose of.
            c.caller->SetTraceFunc(nullptr);
            c.caller->SetPosition(0);
            EXPECT_EQ(ovtest::RaisedCode([&] { c.caller->WriteLong("after", 9); }), "");
            c.caller->Dispose();
            c.other->SetTraceFunc(nullptr);
            c.other->Dispose();
        }
    }
}

// The section stream's closing routine is called by the section's disposal:
// it may use the parent, another stream, and dispose of or close the section
// again (that changes nothing, the section is going already); what it raises
// reaches the disposer.
void Closing(void* context, AStream* section, int32_t) {
    auto* c = static_cast<Context*>(context);
    ++c->calls;
#ifndef NDEBUG
    c->locksHeld = c->locksHeld || ovcore::detail::LibraryLocksHeld() != 0;
#endif
    switch (c->act) {
        case Act::kReenter:
            c->codeInside = ovtest::RaisedCode([&] { c->caller->WriteLong("parent", 3); });
            break;
        case Act::kOtherStream:
            c->codeInside = ovtest::RaisedCode([&] { c->other->WriteLong("other", 8); });
            break;
        case Act::kDisposeCaller: c->codeInside = ovtest::RaisedCode([&] { section->Dispose(); }); break;
        case Act::kRaise: +XError("TEST_HOST_RAISED", 0);
    }
}

TEST_F(CallOuts, TheSectionClosingRoutineAnswersAsItsRowSays) {
    for (const Act act : {Act::kReenter, Act::kOtherStream, Act::kDisposeCaller, Act::kRaise}) {
        SCOPED_TRACE(static_cast<int>(act));
        Context c;
        c.act = act;
        c.caller = Growing();  // the parent
        c.other = Growing();
        ASectionStream* section = ASectionStream::New(2, Closing, &c, c.caller, 4, 4, 0);
        section->WriteLong("v", 1);
        const std::string code = ovtest::RaisedCode([&] { section->Dispose(); });
        EXPECT_EQ(c.calls, 1);
        EXPECT_FALSE(c.locksHeld);
        EXPECT_EQ(code, act == Act::kRaise ? "TEST_HOST_RAISED" : "");
        EXPECT_EQ(c.codeInside, "");
        c.caller->Dispose();
        c.other->Dispose();
    }
}

}  // namespace OVTEST_FILE
}  // namespace
