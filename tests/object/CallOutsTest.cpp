// The root object's call-outs, one row each as docs/callouts.md lists them
// ("object"): the creation and disposal hooks and Dump's printf. In each
// case the host routine re-enters, uses another object, deletes the
// caller's object or raises, and the case ends as its row says.
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/object/AObject.h"
#include "ovcore/runtime/XError.h"

#include "CallOuts.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using ovtest::callouts::Act;

class Hooked : public AObject {
public:
    OV_DECLARE_CLASS(Hooked, AObject)
    // As every factory: a failed initialiser disposes of the half-made object.
    static Hooked* New() {
        Hooked* h = new Hooked;
        OvCatchGuard([&] { h->IObject(); }, [&] { h->Dispose(); });
        return h;
    }
};
class Plain : public AObject {
public:
    OV_DECLARE_CLASS(Plain, AObject)
};

// The object the routine works for, what the routine does, and what it saw.
struct RunState {
    Act act = Act::kReenter;
    AObject* target = nullptr;
    int calls = 0;
    std::string printed;
};
RunState gRun;

// Answers true for the routine's first call, which does the case's deed.
bool First() {
    ovtest::callouts::NoteCall();
    return ++gRun.calls == 1;
}

void CreationHook(AObject* object) {
    if (!First()) return;
    switch (gRun.act) {
        case Act::kReenter: Hooked::New()->Dispose(); break;  // its own hook call makes no deed
        case Act::kOther: {
            AObject* other = new Plain;
            other->Dispose();
            break;
        }
        case Act::kDeleteOwn: object->Dispose(); break;
        case Act::kRaise: +XError("FROM_CREATION_HOOK", 0);
    }
}

void DisposalHook(AObject* object) {
    if (!First()) return;
    switch (gRun.act) {
        case Act::kReenter: Hooked::New()->Dispose(); break;
        case Act::kOther: (new Plain)->Dispose(); break;
        case Act::kDeleteOwn: object->Dispose(); break;
        case Act::kRaise: +XError("FROM_DISPOSAL_HOOK", 0);
    }
}

int DumpPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int DumpPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    ovtest::AppendFormattedV(gRun.printed, format, args);
    va_end(args);
    if (!First()) return 0;
    switch (gRun.act) {
        case Act::kReenter: gRun.target->Dump(DumpPrintf, 2); break;
        case Act::kOther: {
            AObject* other = new Plain;
            other->Dump(DumpPrintf, 4);
            other->Dispose();
            break;
        }
        case Act::kDeleteOwn: gRun.target->Dispose(); break;
        case Act::kRaise: +XError("FROM_DUMP_PRINTF", 0);
    }
    return 0;
}

int Lines(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

struct Row {
    const char* callOut;
    std::function<void(Act)> check;
};

using CallOuts = ovtest::callouts::Fixture;

TEST_F(CallOuts, EachObjectCallOutEndsAsItsRowSays) {
    const Row kRows[] = {
        {"creation hook",
         [](Act a) {
             const ovtest::RecordingFatal fatal;
             AObject::InstallLogRoutines(CreationHook, nullptr);
             Hooked* made = nullptr;
             const std::string code = ovtest::RaisedCode([&] { made = Hooked::New(); });
             AObject::InstallLogRoutines(nullptr, nullptr);
             if (a == Act::kRaise) {
                 EXPECT_EQ(code, "FROM_CREATION_HOOK");  // passes out of the initialiser
                 EXPECT_EQ(made, nullptr);               // the factory disposed of the half-made object
                 return;
             }
             EXPECT_EQ(code, "");
             ASSERT_NE(made, nullptr);
             if (a == Act::kDeleteOwn)
                 EXPECT_EQ(fatal.LastMessage(),
                           "Assertion failed: not while the object's creation or disposal hook runs");
             else
                 EXPECT_EQ(fatal.Count(), 0u);
             EXPECT_EQ(gRun.calls, a == Act::kReenter ? 2 : 1);
             made->Dispose();
         }},
        {"disposal hook",
         [](Act a) {
             const ovtest::RecordingFatal fatal;
             Hooked* target = Hooked::New();
             AObject::InstallLogRoutines(nullptr, DisposalHook);
             const std::string code = ovtest::RaisedCode([&] { target->Dispose(); });
             AObject::InstallLogRoutines(nullptr, nullptr);
             if (a == Act::kRaise) {
                 EXPECT_EQ(code, "FROM_DISPOSAL_HOOK");
                 target->Dispose();  // it stayed
                 return;
             }
             EXPECT_EQ(code, "");
             if (a == Act::kDeleteOwn)  // refused; the outer Dispose destroys it once
                 EXPECT_EQ(fatal.LastMessage(),
                           "Assertion failed: not while the object's creation or disposal hook runs");
             else
                 EXPECT_EQ(fatal.Count(), 0u);
         }},
        {"Dump's printf",
         [](Act a) {
             gRun.target = Hooked::New();
             const std::string code = ovtest::RaisedCode([] { gRun.target->Dump(DumpPrintf, 0); });
             switch (a) {
                 case Act::kReenter: EXPECT_EQ(Lines(gRun.printed), 2) << gRun.printed; break;
                 case Act::kOther: EXPECT_EQ(Lines(gRun.printed), 2) << gRun.printed; break;
                 case Act::kDeleteOwn: EXPECT_EQ(Lines(gRun.printed), 1) << "Dump reads nothing after"; break;
                 case Act::kRaise: EXPECT_EQ(code, "FROM_DUMP_PRINTF"); break;
             }
             if (a != Act::kDeleteOwn) gRun.target->Dispose();
         }},
    };
    for (const Row& row : kRows) {
        for (const Act a : ovtest::callouts::kActs) {
            SCOPED_TRACE(std::string(row.callOut) + ": " + ovtest::callouts::ActName(a));
            gRun = RunState{};
            gRun.act = a;
            row.check(a);
            EXPECT_GE(gRun.calls, 1);
        }
    }
}

}  // namespace OVTEST_FILE
}  // namespace
