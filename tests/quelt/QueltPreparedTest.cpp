// Prepared script lines against the lines read from their text on every pass:
// a table of scripts (each control statement, handlers, Expect blocks, errors
// in the middle of loops, variables changing kind, functions, echo, the step
// limit, and a row for every path that changes the language state or the
// variables' places inside a loop) runs both ways, and everything printed,
// logged and raised must be the same.
#include <cstring>
#include <string>
#include <vector>

#include "ovcore/mem/OvHandle.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/quelt/CallDef.h"
#include "ovcore/quelt/QueltScript.h"
#include "ovcore/quelt/UnitTest.h"
#include "ovcore/quelt/internal/QueltPrepared.h"
#include "ovcore/quelt/internal/QueltTesting.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/utils/CUtils.h"

#include "QueltTestHelpers.h"

namespace {
namespace OVTEST_FILE {

std::string gCallLog;

void TickV1(const char* text) {
    PrintCallParms(text);
    cprintf("tick %s v1\n", text ? text : "(none)");
}
void TickV2(const char* text) { cprintf("tick %s v2\n", text ? text : "(none)"); }
void TickLoud(const char* text, unsigned char loud) { cprintf("tick %s %s\n", text, loud ? "LOUD" : "soft"); }
void TickHost(const char* text) { cprintf("host tick %s\n", text ? text : "(none)"); }

void PlainV1(const char* text) { cprintf("plain %s v1\n", text ? text : "(none)"); }
void PlainV2(const char* text) { cprintf("plain %s v2\n", text ? text : "(none)"); }

// The first versions of the commands a run replaces, registered at its start:
// qp_tick (one template that wants the word quiet) and qp_plain (no template).
void RegisterTick() {
    CallDef* d = AddCommandDef("qp_tick", "str text", reinterpret_cast<void*>(TickV1), nullptr, nullptr);
    d->AddSyntax("'quiet' <text:s>", nullptr);
    AddCommandDef("qp_plain", "str text", reinterpret_cast<void*>(PlainV1), nullptr, nullptr);
}
// A new definition of qp_tick: the newest is the one a line names.
void Swap() {
    CallDef* d = AddCommandDef("qp_tick", "str text", reinterpret_cast<void*>(TickV2), nullptr, nullptr);
    d->AddSyntax("'quiet' <text:s>", nullptr);
}
// qp_plain2: a new definition of qp_plain, without templates too.
void SwapPlain() {
    AddCommandDef("qp_plain", "str text", reinterpret_cast<void*>(PlainV2), nullptr, nullptr);
}
// A template added to the newest qp_tick: "loud" lines match from now on.
void More() { (*LookupCallInfo("qp_tick"))->AddSyntax("'loud' <text:s>", nullptr); }
// A function that says when it runs.
int32_t Twice(int32_t n) {
    cprintf("twice(%d)\n", n);
    return 2 * n;
}

// qp_const: makes the constant QPK (once).
void DefineConstant() {
    value_t v;
    if (ReadVariable("QPK", &v)) {
        ReleaseValue(&v);
        return;
    }
    SetVariable("QPK", "3", scopeConstant);
}

// The host's own "qp_tick", run by the definition qp_hosttick.
command_t gHostTick{nullptr, nullptr};
command_t* gHostTickPtr = &gHostTick;
command_t** HostTick() {
    gHostTick.call = LookupCallInfo("qp_hosttick");
    return &gHostTickPtr;
}
command_t** LoadHostTick(char* name) { return CIstrcmp(name, "qp_tick") == 0 ? HostTick() : nullptr; }
// qp_host: a host command qp_tick from now on.
void AddHostTick() { QueltAddHostCommand("qp_tick", HostTick()); }
// qp_loader: a loader that answers qp_tick from now on.
void InstallLoader() { SetLoadCommandRsrcRoutine(LoadHostTick); }
// qp_hook: a hook of the host's (it prints each line's first word) in place of the handlers' hook.
char* PrintingHook(char* line) {
    cprintf("hook %.*s\n", static_cast<int>(std::strcspn(line, " \t\r\n")), line);
    return line;
}
void InstallHook() { SetPreprocess(PrintingHook); }
// qp_hide: the registry's commands hidden from command lines.
void HideCommands() { QueltSetHiddenCommands(0); }
// qp_reset: the language state forgotten and set up again.
void ResetLanguage() {
    OvtResetState();
    OvtInit();
    InitScriptCommands();
}
void RegisterHelpers();
// qp_forget: every definition forgotten and registered again, qp_tick as its second version.
void ForgetDefinitions() {
    QueltForgetDefinitionsForTesting();
    CallDef::SetDeveloperMode(1);
    OvtInit();
    InitScriptCommands();
    RegisterHelpers();
    Swap();
}

void RegisterHelpers() {
    AddCommandDef("qp_host", nullptr, reinterpret_cast<void*>(AddHostTick), nullptr, nullptr);
    AddCommandDef("qp_loader", nullptr, reinterpret_cast<void*>(InstallLoader), nullptr, nullptr);
    AddCommandDef("qp_hook", nullptr, reinterpret_cast<void*>(InstallHook), nullptr, nullptr);
    AddCommandDef("qp_hide", nullptr, reinterpret_cast<void*>(HideCommands), nullptr, nullptr);
    AddCommandDef("qp_reset", nullptr, reinterpret_cast<void*>(ResetLanguage), nullptr, nullptr);
    AddCommandDef("qp_forget", nullptr, reinterpret_cast<void*>(ForgetDefinitions), nullptr, nullptr);
    AddCommandDef("qp_hosttick", "str text", reinterpret_cast<void*>(TickHost), nullptr, nullptr)
        ->AddSyntax("'quiet' <text:s>", nullptr);
    AddCommandDef("qp_swap", nullptr, reinterpret_cast<void*>(Swap), nullptr, nullptr);
    AddCommandDef("qp_plain2", nullptr, reinterpret_cast<void*>(SwapPlain), nullptr, nullptr);
    AddCommandDef("qp_const", nullptr, reinterpret_cast<void*>(DefineConstant), nullptr, nullptr);
    AddCommandDef("qp_more", nullptr, reinterpret_cast<void*>(More), nullptr, nullptr);
    CallDef* loud = AddCommandDef("qp_loud", "str text, Boolean loud", reinterpret_cast<void*>(TickLoud),
                                  nullptr, nullptr);
    loud->AddSyntax("<text:s> 'loud'", nullptr);
    loud->AddSyntax("<text:s>", "loud = 0");
    AddFunctionDef("long", "qp_twice", "long n", reinterpret_cast<void*>(Twice), nullptr, nullptr);
}

struct Case {
    const char* name;
    const char* script;
    int64_t stepLimit = 0;
    const char* shows = nullptr;  // what the output must hold
};

const Case kCases[] = {
    {"the bench loop",
     "Global n\nput 0 into n\nrepeat 50 times\n  add 1 to n\n  iF n > 48 THEN put \"big\" && n\nend "
     "repeat\nput n\n"},
    {"repeat forms",
     "put 0 into k\nrepeat 3 times\n  add 1 to k\nend repeat\nrepeat with i = 3 down to 1\n  put i\nend "
     "repeat\n"
     "repeat with i = 1 to 3\n  put \"up\" && i\nend repeat\nrepeat while k < 6\n  add 1 to k\nend repeat\n"
     "repeat until k = 0\n  add -1 to k\n  put k\nend repeat\nput \"after\" && k\n"},
    {"repeat forever, stopped by the step limit",
     "put 0 into k\nrepeat forever\n  add 1 to k\n  iF k = 3 THEN "
     "exiT\nend repeat\n",
     30},
    {"iF forms in a loop",
     "put 0 into a\nrepeat 4 times\n  add 1 to a\n  iF a = 2 THEN put \"two\" ELSE put \"not two\"\n  iF a > "
     "2 "
     "THEN\n    put \"block\" && a\n    iF a = 4 THEN put \"nested four\"\n  ELSE\n    put \"else\" && a\n  "
     "END "
     "iF\n  iF a = 1\n  THEN put \"next line then\"\nend repeat\n"},
    {"foreach in a loop",
     "repeat 2 times\n  foreach v in a,b,c\n    put \"[\" & v & \"]\"\n  end foreach\nend repeat\nput "
     "\"done\"\n"},
    {"handlers",
     "on greet who\n  put \"hello\" && who\nend greet\nput 0 into i\nrepeat 3 times\n  add 1 to i\n  "
     "greet i\n  greet \"x\"\nend repeat\n"},
    {"a handler defined inside the loop takes over a command's line",
     "put 0 into i\nrepeat 3 times\n  add 1 to i\n  iF i = 2 THEN\n    on qp_tick a b\n      put \"handler\" "
     "&& a "
     "&& b\n    end qp_tick\n  END iF\n  qp_tick quiet \"x\"\nend repeat\n"},
    {"Expect blocks in a loop",
     "put 0 into i\nrepeat 3 times\n  add 1 to i\n  Expect \"OVT_UNDEFINED_VAR\"\n    add 1 to nosuch\n    "
     "put i "
     "into j\n    add 1 to nosuch2\n  end expect\n  put \"pass\" && i\nend repeat\n"},
    {"an Expect that misses in a loop",
     "put 0 into i\nrepeat 3 times\n  add 1 to i\n  Expect \"OVT_COMMAND_ARGTYPE\"\n    add 1 to i\n  end "
     "expect\n"
     "end repeat\n"},
    {"an error in the middle of a loop",
     "put 0 into s\nrepeat 5 times\n  add 1 to s\n  put s\n  iF s = 3 THEN put \"abc\" into s\nend repeat\n"},
    {"a variable changing kind changes the template's conversion",
     "put 2 into k\nrepeat 3 times\n  repeat k times\n    put \"in\" && k\n  end repeat\n  put \"abc\" into "
     "k\nend repeat\n"},
    {"a variable changing kind in a comparison",
     "put 1 into x\nrepeat 3 times\n  iF x > 0 THEN put \"positive\" && x\n  put \"word\" into x\nend "
     "repeat\n"},
    {"a global shadowed by a local made inside a loop",
     "Global v\nput 5 into v\nput 0 into n\nrepeat 3 times\n  add 1 to n\n  iF v > 4 THEN put \"v\" && v\n  "
     "add 1 to v\n  iF n = 2 THEN\n    repeat with v = 1 to 2\n      add 1 to v\n      put \"inner\" && v\n"
     "    end repeat\n  END iF\nend repeat\nput v\n"},
    {"a handler's parameter shadows a global on each call",
     "Global w\nput 1 into w\non qp_show w\n  put \"in\" && w\n  add 1 to w\n  put \"in\" && w\nend qp_show\n"
     "repeat 3 times\n  qp_show 10\n  add 1 to w\n  put \"out\" && w\nend repeat\n"},
    {"a constant defined mid-loop",
     "put 0 into i\nrepeat 3 times\n  add 1 to i\n  put \"k\" && qpk\n  iF qpk = 3 THEN put \"three\"\n  "
     "iF i = 2 THEN qp_const\n  Expect \"OVT_CONSTANT_DEFINE\"\n    add 1 to qpk\n    put \"no const\"\n"
     "  end expect\nend repeat\n"},
    {"a variable made mid-loop and read before and after",
     "put 0 into i\nrepeat 3 times\n  add 1 to i\n  put \"u\" && u\n  iF i = 2 THEN put 7 into u\n"
     "  iF u > 5 THEN put \"big u\"\nend repeat\n"},
    {"a sum going past 32 bits and a variable becoming text",
     "put 2147483646 into m\nrepeat 3 times\n  Expect \"OVT_OVERFLOW\"\n    add 1 to m\n    put \"sum\" && "
     "m\n"
     "  end expect\nend repeat\nput \"x\" into m\nrepeat 2 times\n  Expect \"OVT_COMMAND_ARGTYPE\"\n    "
     "add 1 to m\n  end expect\n  put 007 into m\n  add 1 to m\n  put m\nend repeat\n"},
    {"texts read as numbers, Booleans and words in turn",
     "put 0 into i\nrepeat 6 times\n  add 1 to i\n  iF i = 2 THEN put \"07\" into t\n  iF i = 1 THEN put 7 "
     "into t\n  iF i = 3 THEN put \"true\" into t\n  iF i = 4 THEN put \"1.50\" into t\n  iF i = 5 THEN put "
     "\"-0\" into t\n  iF i = 6 THEN put \"word\" into t\n  put \"t\" && t\n  iF i < 3 THEN put t = 7\n  iF "
     "i "
     "= 4 THEN put t + 1\n  iF i = 5 THEN put t - 1\nend repeat\n"},
    // A row for each path that changes the language state, with what the
    // passes after the change must show (the registry's remembered look-ups
    // rest on the same generation, so the text alone could be stale too).
    // The variables' places: "a constant defined mid-loop", "a variable made
    // mid-loop ...", the handler and shadowing rows (locals), the reset row.
    {"a definition changed inside a loop",
     "put 0 into i\nrepeat 4 times\n  add 1 to i\n  qp_tick quiet \"b\"\n  iF i = 2 THEN qp_swap\nend "
     "repeat\n",
     0, "tick b v1\ntick b v1\ntick b v2\ntick b v2\n"},
    {"a definition without templates changed inside a loop",
     "put 0 into i\nrepeat 4 times\n  add 1 to i\n  qp_plain \"p\"\n  iF i = 2 THEN qp_plain2\nend repeat\n",
     0, "plain p v1\nplain p v1\nplain p v2\nplain p v2\n"},
    {"a template added inside a loop",
     "put 0 into i\nrepeat 4 times\n  add 1 to i\n  iF i > 2 THEN\n    qp_tick loud \"a\"\n  END iF\n  iF i "
     "= 2 THEN "
     "qp_more\n  qp_tick quiet \"b\"\nend repeat\n",
     0, "tick b v1\ntick a v1\ntick b v1\n"},
    {"a host command added inside a loop takes over a command's line",
     "put 0 into i\nrepeat 4 times\n  add 1 to i\n  qp_tick quiet \"h\"\n  iF i = 2 THEN qp_host\nend "
     "repeat\n",
     0, "tick h v1\ntick h v1\nhost tick h\nhost tick h\n"},
    {"a command loader installed inside a loop takes over a command's line",
     "put 0 into i\nrepeat 4 times\n  add 1 to i\n  qp_tick quiet \"l\"\n  iF i = 2 THEN qp_loader\nend "
     "repeat\n",
     0, "tick l v1\ntick l v1\nhost tick l\nhost tick l\n"},
    {"a host's hook installed inside a loop in place of the handlers'",
     "on greet who\n  put \"hello\" && who\nend greet\nput 0 into i\nrepeat 4 times\n  add 1 to i\n  qp_tick "
     "quiet i\n  iF i < 3 THEN greet i\n  iF i = 2 THEN qp_hook\nend repeat\ngreet i\n",
     0, "tick 2 v1\nhello i\nhook add\nhook qp_tick\ntick 3 v1\n"},
    {"commands hidden inside a loop",
     "put 0 into i\nrepeat 4 times\n  add 1 to i\n  put i\n  iF i = 2 THEN qp_hide\nend repeat\n", 0,
     "OVT_UNKNOWN_CMD, cmd:add 1 to i"},
    {"the language state reset inside a loop forgets its variables",
     "repeat 3 times\n  put \"v\" && v\n  put 5 into v\n  put \"v\" && v\n  qp_tick quiet \"r\"\n  "
     "qp_reset\nend "
     "repeat\n",
     0, "v 5\ntick r v1\nv v\n"},
    {"definitions forgotten and registered again inside a loop",
     "put 0 into i\nrepeat 4 times\n  add 1 to i\n  qp_tick quiet \"f\"\n  iF i = 2 THEN qp_forget\nend "
     "repeat\n",
     0, "tick f v1\ntick f v1\ntick f v2\ntick f v2\n"},
    {"a line no template matches any more",
     "put 0 into i\nrepeat 3 times\n  add 1 to i\n  qp_tick quiet i\n  iF i = 2 THEN put \"loud\" into "
     "quiet\nend repeat\n"},
    {"templates tried in order with defaults and flags",
     "repeat 3 times\n  qp_loud \"a\" loud\n  qp_loud \"b\"\nend repeat\n"},
    {"functions run on every pass",
     "put 0 into i\nrepeat 3 times\n  add 1 to i\n  put qp_twice(i) into j\n  put j\nend repeat\n"},
    {"echo and SetEcho",
     "repeat 2 times\n  echo true\n  put 1 -- a comment\n  SetEcho true\n  put 2\n  SetEcho "
     "false\n  echo false\nend repeat\n"},
    {"asserT names its line",
     "put 0 into i\nrepeat 3 times\n  add 1 to i\n  asserT i < 3 -- the third fails\nend "
     "repeat\n"},
    {"exiT inside a loop's iF block",
     "put 0 into i\nrepeat 5 times\n  add 1 to i\n  iF i = 3 THEN\n    exiT\n  END iF\n  put i\nend "
     "repeat\n"},
    {"the step limit stops the same line",
     "put 0 into i\nrepeat 100 times\n  add 1 to i\n  put i\nend repeat\n", 12},
    {"expressions of literals alone, and one that raises on every pass",
     "put 0 into i\nrepeat 3 times\n  add 2 * 3 - 1 to i\n  put \"sum\" && i\n  put 1 + 1 && \"x\"\n"
     "  iF 2 > 1 THEN put \"yes\" && i\n  Expect \"OVT_DIVIDE_ZERO\"\n    add 1 / 0 to i\n  end expect\n"
     "  put \"a\" & \"b\" into t\n  put t\nend repeat\n"},
    {"unknown commands and bad lines in a loop",
     "repeat 2 times\n  Expect \"OVT_UNKNOWN_CMD\"\n    nosuchcommand 1 2\n  end expect\n  Expect "
     "\"OVT_EOL_TEXT\"\n    add 1 to i extra\n  end expect\n  put 0 into i\nend repeat\n"},
};

// Everything a script did: its output, its call log and its error, every
// level from the top down with its parameters.
std::string RunScript(const Case& c) {
    RegisterTick();
    ovtest::CapturePrintf out;
    gCallLog.clear();
    const ParmDumpProc oldDump = SetParmdumpRoutine(
        [](const char* text, long length) { gCallLog.append(text, static_cast<size_t>(length)); });
    QueltSetScriptStepLimit(c.stepLimit);
    std::string error;
    auto record = reinterpret_cast<scriptHdl>(OvNewHandleClear(static_cast<int32_t>(sizeof(scriptRec_t))));
    quelt::stpcpy((*record)->scriptName, "table", kScriptNameChars);
    (*record)->scriptText = NewTextHandle(c.script);
    (*record)->len = static_cast<int32_t>(std::strlen(c.script));
    PushScript(record, 1);
    try {
        RunScriptLevel();
    } catch (const XError& e) {
        for (int32_t level = e.GetTopLevel(); level >= 1; --level) {
            char text[1024];
            e.ExpandString(text, sizeof text, nullptr, level);
            error += std::string(text) + "\n";
        }
    }
    PopScript();
    QueltSetScriptStepLimit(0);
    SetParmdumpRoutine(oldDump);
    return out.Text() + "|log:\n" + gCallLog + "|error:\n" + error;
}

class PreparedLinesTest : public qtest::QueltTest {
protected:
    void SetUp() override {
        QueltTest::SetUp();
        CallDef::SetDeveloperMode(1);
        RegisterHelpers();
    }
    void TearDown() override {
        QueltUsePreparedLinesForTesting(true);
        QueltTest::TearDown();
    }
    // A fresh language and script state, so that both runs start alike.
    static void Fresh() {
        QueltResetScripts();
        OvtResetState();
        OvtInit();
        InitScriptCommands();
    }
};

TEST_F(PreparedLinesTest, EveryScriptDoesTheSameWithAndWithoutPreparedLines) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Registrations stay for the process: both runs must leave the same count behind.
        Fresh();
        int32_t handles = OvGetNumHdls();
        QueltUsePreparedLinesForTesting(false);
        const int64_t runsBefore = QueltPreparedRunsForTesting();
        const std::string fromText = RunScript(c);
        if (c.shows) {
            EXPECT_NE(fromText.find(c.shows), std::string::npos) << fromText;
        }
        EXPECT_EQ(QueltPreparedRunsForTesting(), runsBefore);  // the switch turns them off
        Fresh();
        const int32_t leftByText = OvGetNumHdls() - handles;

        handles = OvGetNumHdls();
        QueltUsePreparedLinesForTesting(true);
        const std::string prepared = RunScript(c);
        EXPECT_EQ(prepared, fromText);
        QueltUsePreparedLinesForTesting(true);  // forgets the forms and their texts
        Fresh();
        EXPECT_EQ(OvGetNumHdls() - handles, leftByText);
    }
}

TEST_F(PreparedLinesTest, LoopLinesRunFromTheirPreparedForm) {
    Fresh();
    QueltUsePreparedLinesForTesting(true);
    const int64_t before = QueltPreparedRunsForTesting();
    const std::string out = RunScript(kCases[0]);
    EXPECT_NE(out.find("big 49\nbig 50\n50\n"), std::string::npos) << out;
    // 50 passes of two lines, each read from its text once.
    EXPECT_GE(QueltPreparedRunsForTesting() - before, 2 * 49);
}

TEST_F(PreparedLinesTest, LinesAroundHandlerCallsRunFromTheirPreparedForm) {
    // A handler's call brings new locals and makes its parameters in them;
    // neither is a change of what lines mean, so the loop's lines and the
    // handler's stay prepared.
    Fresh();
    QueltUsePreparedLinesForTesting(true);
    const int64_t before = QueltPreparedRunsForTesting();
    const Case c{"handler calls",
                 "on h a\n  put a + 1 into b\n  put b * 2 into c\nend h\n"
                 "Global n\nput 0 into n\nrepeat 50 times\n  add 1 to n\n  h 5\nend repeat\nput n\n"};
    const std::string out = RunScript(c);
    EXPECT_NE(out.find("50\n"), std::string::npos) << out;
    // 50 passes of the loop's "add" and the handler's two lines, each read
    // from its text once (the call's line is the hook's, never prepared).
    EXPECT_GE(QueltPreparedRunsForTesting() - before, 3 * 49);
}

}  // namespace OVTEST_FILE
}  // namespace
