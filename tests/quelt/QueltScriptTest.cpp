// Script files and their control statements, run from fixture scripts in
// tests/quelt/scripts: every form of iF, repeat, foreach, on-handlers,
// Expect, exiT, the search path, and the faults of the script layer (files
// and levels released on every path, bounded iF levels and names, handler
// arguments, recursion).
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <vector>

#include "ovcore/base/internal/Sanitizers.h"
#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/filesys/DiskRtns.h"
#include "ovcore/filesys/internal/FilesysTesting.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/platform/AllocFault.h"
#include "ovcore/platform/Files.h"
#include "ovcore/platform/Interrupt.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/platform/Process.h"
#include "ovcore/platform/StackSpace.h"
#include "ovcore/platform/Waitable.h"
#include "ovcore/quelt/QueltScript.h"
#include "ovcore/quelt/QueltValue.h"
#include "ovcore/quelt/UnitTest.h"
#include "ovcore/quelt/internal/QueltInternal.h"
#include "ovcore/quelt/internal/QueltScriptInternal.h"
#include "ovcore/runtime/XError.h"

#include "FileFaults.h"
#include "NewFault.h"
#include "ProcessLimits.h"
#include "QueltTestHelpers.h"

namespace {
namespace OVTEST_FILE {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(__FILE__).parent_path() / "scripts";

// What a line did: its console output and the codes of its error, outermost
// first ("" when it raised nothing).
struct Outcome {
    std::string out;
    std::string codes;
    bool operator==(const Outcome&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << "{" << o.out << "|" << o.codes << "}";
}

std::string Codes(const XError& e) {
    std::string s;
    for (int32_t level = e.GetTopLevel(); level >= 1; --level) {
        if (!s.empty()) s += "<";
        s += e.GetLevelCode(level);
    }
    return s;
}

class ScriptTest : public qtest::QueltTest {
protected:
    void SetUp() override {
        QueltTest::SetUp();
        OvtResetState();
        OvtInit();
        CallDef::SetDeveloperMode(1);
        InitScriptCommands();
        root = ovtest::TestDir();
        fs::create_directories(fs::path(root) / "app");
        ovcore::platform::MapDrive('T', root);
        ovcore::platform::SetModuleFileNameForTesting("T:\\app\\host.exe");
        ADirLocator::SetManufacturer(nullptr);
        AFileLocator::SetManufacturer(nullptr);
        handles = OvGetNumHdls();
        files = OVOpenFileEntryCountForTesting();
    }
    void TearDown() override {
        EXPECT_EQ(QueltScriptLevel(), 0);
        EXPECT_EQ(OVOpenFileEntryCountForTesting(), files);
        QueltResetScripts();
        EXPECT_EQ(OvGetNumHdls(), handles);
        ovcore::platform::SetModuleFileNameForTesting("");
        ovcore::platform::MapDrive('T', "");
        QueltTest::TearDown();
    }

    // Writes a script below the start-up directory ("" or "Scripts" or "TestData/Scripts").
    void Write(const std::string& name, const std::string& text, const std::string& folder = "") {
        const fs::path dir = fs::path(root) / "app" / folder;
        fs::create_directories(dir);
        ovtest::WriteFile((dir / name).string(), text);
    }
    // Copies a fixture script into the start-up directory.
    void Fixture(const std::string& name, const std::string& folder = "") {
        Write(name, ovtest::ReadFile((kFixtures / name).string()), folder);
    }

    static Outcome Run(const std::string& line) {
        Outcome o;
        ovtest::CapturePrintf out;
        std::string text = line;
        try {
            DoCommand(text.data());
        } catch (const XError& e) {
            o.codes = Codes(e);
        }
        o.out = out.Text();
        return o;
    }

    std::string root;
    int32_t handles = 0;
    int32_t files = 0;
};

// ---- the control statements, from fixture scripts ----

TEST_F(ScriptTest, FixtureScriptsPrintWhatTheirStatementsRun) {
    struct Case {
        const char* script;
        const char* out;
        const char* codes;
    };
    const Case cases[] = {
        {"if_forms.qlt",
         "one-line then\none-line else\nthen with end\nelse on next line\nthen on next line\nblock else\n"
         "block then\nsecond line\nelse block after one-line then\nouter else runs\ndone\n",
         ""},
        {"repeat_forms.qlt",
         "3\n3\n2\n1\nup 1\nup 2\n3\n0\npass\nExiting Script\npass\nExiting Script\nafter\n", ""},
        {"foreach.qlt", "[a]\n[b]\n[x]\n[ y]\np\nq\ntwo\n1\n2\na\n1\n2\nb\nend\n", ""},
        {"handlers.qlt", "Hello Anna\nHi Bo B\ngreeting Cy\n42\n3.0\n", ""},
        {"expect.qlt", "after expect\ndone\n", ""},
        {"expect_missing.qlt", "this runs\n", "OVT_SCRIPT_FAILED<OVT_MISSED_EXCEPTION"},
        {"expect_other.qlt", "", "OVT_SCRIPT_FAILED<OVT_ASSERT"},
        {"exit_outer.qlt", "outer start\ninner\nExiting Script\nouter continues\n\n\tleaving now\n", ""},
        {"nested.qlt", "12\n", ""},
    };
    Fixture("exit_inner.qlt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Fixture(c.script);
        const Outcome o = Run(std::string("Run ") + c.script);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.codes, c.codes);
        EXPECT_EQ(QueltScriptLevel(), 0);
    }
}

TEST_F(ScriptTest, EchoPrintsEachLineEndedByACarriageReturn) {
    Write("echo.qlt", "echo true\r\nput 1\r\n\r\nput 2");  // CR LF pairs; no end on the last line
    // Each CR LF leaves an empty line between its two characters.
    EXPECT_EQ(Run("Run echo.qlt").out, "> \r> put 1\r1\n> \r> \r> \r> put 2\r2\n");
    EXPECT_EQ(QueltGetScriptEcho(), 1);
}

TEST_F(ScriptTest, AFreshLanguageStateKeepsNoHandlerOfAnEarlierTest) {
    Write("define.qlt", "on greet\n  put \"hi\"\nend greet\n");
    EXPECT_EQ(Run("Run define.qlt").codes, "");
    EXPECT_EQ(Run("greet").out, "hi\n");
    // As the next test's fixture brings the language up: a process of its own
    // has no handlers (the next fixture would count this one's handles).
    qtest::FreshQuelt();
    char line[] = "greet";
    // The line is no handler's call: it comes back to run as a command.
    const char* answer = nullptr;
    EXPECT_EQ(ovtest::RaisedCode([&] { answer = HandlerPreprocess(line); }), "");
    EXPECT_EQ(answer, line);
}

TEST_F(ScriptTest, LocalsVanishWithTheirLevelGlobalsStay) {
    Write("vars.qlt", "put 5 into localOne\nGlobal g\nput 7 into g\n");
    EXPECT_EQ(Run("Run vars.qlt").codes, "");
    std::string text;
    EXPECT_FALSE(ReadVariableAsText("localOne", &text));
    EXPECT_TRUE(ReadVariableAsText("g", &text));
    EXPECT_EQ(text, "7");
}

TEST_F(ScriptTest, OutsideAScriptTheStatementsRaiseAssert) {
    for (const char* line : {"iF 1 = 1 THEN put 1", "repeat 2 times", "foreach v in a,b", "on h x",
                             "Expect \"X\"", "exiT", "fatal", "asserT 1 = 2"}) {
        SCOPED_TRACE(line);
        std::string text = line;
        const XError e = ovtest::Caught([&] { DoCommand(text.data()); });
        EXPECT_STREQ(e.GetCode(), "OVT_ASSERT");
        char script[64] = "", location[64] = "";
        EXPECT_TRUE(e.GetParmAsString(script, sizeof script, 1, "script", "%s"));
        EXPECT_TRUE(e.GetParmAsString(location, sizeof location, 1, "location", "%s"));
        EXPECT_STREQ(script, "<no script>");
        EXPECT_STREQ(location, "<current>");
    }
    EXPECT_EQ(Run("asserT 1 = 1").codes, "");
}

TEST_F(ScriptTest, ALineStepWithNoScriptRunningIsRefused) {
    ovtest::RecordingFatal fatal;
    EXPECT_FALSE(ExecuteScriptLine());
    ASSERT_EQ(fatal.Count(), 1u);
    EXPECT_NE(fatal.LastMessage().find("s.sp > 0"), std::string::npos);
}

TEST_F(ScriptTest, AssertNamesTheScriptAndLine) {
    Write("assert.qlt", "asserT 2 > 1\nasserT \"TRUE\"\n  asserT 1 -- an integer is not true\n");
    const XError e = ovtest::Caught([&] {
        std::string l = "Run assert.qlt";
        DoCommand(l.data());
    });
    EXPECT_EQ(Codes(e), "OVT_SCRIPT_FAILED<OVT_ASSERT");
    char script[64] = "", location[64] = "";
    e.GetParmAsString(script, sizeof script, 1, "script", "%s");
    e.GetParmAsString(location, sizeof location, 1, "location", "%s");
    EXPECT_STREQ(script, "assert.qlt");
    EXPECT_STREQ(location, "  asserT 1 ");  // the line as it runs: cut at its comment
}

TEST_F(ScriptTest, FatalCarriesItsText) {
    Write("fatal.qlt", "fatal stopped here\nput 1\n");
    const XError e = ovtest::Caught([&] {
        std::string l = "Run fatal.qlt";
        DoCommand(l.data());
    });
    EXPECT_EQ(Codes(e), "OVT_SCRIPT_FAILED<OVT_FATAL");
    char text[64] = "";
    EXPECT_TRUE(e.GetParmAsString(text, sizeof text, 1, "string", "%s"));
    EXPECT_STREQ(text, "stopped here");
}

const std::string kElementAtLimit = "foreach v in " + std::string(256, 'e') + ",b\n  put v\nend foreach\n";
const std::string kElementBeyond = "foreach v in " + std::string(257, 'e') + ",b\n  put v\nend foreach\n";

TEST_F(ScriptTest, StatementsReadTheirKeywordsAsTheLanguageDoes) {
    struct Case {
        const char* name;
        const char* text;
        Outcome want;
    };
    const Case cases[] = {
        // A one-line statement is lexed whole: a period starts no token.
        {"lexed", "iF 1 = 1 THEN Run x.qlt\n", {"", "OVT_SCRIPT_FAILED<OVT_UNKNOWN_TOKEN"}},
        // Keywords match as prefixes.
        {"prefix", "iF 1 = 2 THEN put 1\nelsewhere put 2\n", {"2\n", ""}},
        // exiT inside a block ends the script, not with an error about the block.
        {"exit-then",
         "iF 1 = 1 THEN\n  put 1\n  exiT\n  put 2\nEND iF\nput 3\n",
         {"1\nExiting Script\n", ""}},
        {"exit-else", "iF 1 = 2 THEN\nELSE\n  exiT\nEND iF\nput 3\n", {"Exiting Script\n", ""}},
        // An exiT that a repeat pass took does not cut later blocks short.
        {"exit-repeat",
         "repeat 1 times\n  exiT\nend repeat\niF 1 = 1 THEN\n  put 1\n  put 2\nEND iF\n",
         {"Exiting Script\n1\n2\n", ""}},
        // A loop without its end ends the script: its lines do not run again after it.
        {"foreach-open",
         "foreach v in a,b\n  put v\n",
         {"a\n Error foreach: end of script reach without end foreach \n\n", ""}},
        // exiT in a loop's body ends the loop and its script, quietly. (A
        // line beginning with "exit" just before "end foreach" is passed:
        // the end test reads on from where the "exit foreach" test stopped.)
        {"exit-foreach",
         "foreach v in a,b\n  put v\n  exiT\n  put 4\nend foreach\nput 3\n",
         {"a\nExiting Script\n", ""}},
        {"exit-foreach-in-if",
         "iF 1 = 1 THEN\n  foreach v in a\n    exiT\n    put 4\n  end foreach\n  put 2\nEND iF\n",
         {"Exiting Script\n", ""}},
        // exiT ends the handler's level only.
        {"exit-handler", "on h\n  put 1\n  exiT\n  put 2\nend h\nh\nput 3\n", {"1\nExiting Script\n3\n", ""}},
        // Every Expect line counts, a blank one too.
        {"expect-blank",
         "Expect \"OVT_UNKNOWN_CMD\"\nnosuch\n\nend expect\n",
         {"", "OVT_SCRIPT_FAILED<OVT_MISSED_EXCEPTION"}},
        // foreach assigns an existing global, else a local of its own level.
        {"foreach-global", "Global g\nforeach g in a,b\nend foreach\nput g\n", {"b\n", ""}},
        // The condition of repeat while is read before every pass.
        {"while",
         "Global k\nput 0 into k\nrepeat while k < 3\n  put k\n  add 1 to k\nend repeat\n",
         {"0\n1\n2\n", ""}},
        // A nested iF in a part that does not run has its condition evaluated.
        {"nested-condition",
         "iF 1 = 2 THEN\n  iF 1 / 0 = 1 THEN put 1\nEND iF\n",
         {"", "OVT_SCRIPT_FAILED<OVT_DIVIDE_ZERO"}},
        // Lines passed over after exit foreach run nothing, nested iF blocks included.
        {"exit-foreach",
         "foreach v in 1,2\n  exit foreach\n  iF 1 = 1 THEN\n    put \"wrong\"\n  END iF\nend foreach\nput "
         "9\n",
         {"9\n", ""}},
        // A list element holds 256 characters at most; a longer one ends the list.
        {"foreach-256", kElementAtLimit.c_str(), {std::string(256, 'e') + "\nb\n", ""}},
        {"foreach-257", kElementBeyond.c_str(), {"  max element size exceeded \n\n", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("case.qlt", c.text);
        EXPECT_EQ(Run("Run case.qlt"), c.want);
    }
}

TEST_F(ScriptTest, StatementsLogTheirParametersToTheCallLog) {
    static std::string log;
    log.clear();
    const ParmDumpProc previous = SetParmdumpRoutine(
        [](const char* text, long length) { log.append(text, static_cast<size_t>(length)); });
    Write("logged.qlt",
          "repeat 1 times\nend repeat\nrepeat with i = 2 to 2\nend repeat\niF 1 = 1 THEN\nEND iF\n"
          "foreach v in a\nend foreach\nExpect \"X\"\nend expect\non h\nend h\nexiT\n");
    const Outcome o = Run("Run logged.qlt");
    SetParmdumpRoutine(previous);
    EXPECT_EQ(o.codes, "");
    for (const char* call :
         {"Run( ", "repeat( 1, ", "repeat( 4, ", "iF( 1, ", "foreach( ", "Expect( ", "on( ", "exiT( "})
        EXPECT_NE(log.find(call), std::string::npos) << call << " in " << log;
}

// "forever" is not "for" followed by a count named "ever". Only an error
// ends such a loop (exiT ends one pass); the step bound keeps a fault from
// hanging the test.
TEST_F(ScriptTest, RepeatForeverLoopsUntilAnErrorEndsIt) {
    SetVariable("ever", "2", scopeGlobal);
    Write("forever.qlt",
          "Global n\nput 0 into n\nrepeat forever\n  add 1 to n\n  asserT n < 5\nend repeat\n"
          "put \"never\"\n");
    QueltSetScriptStepLimit(1000);
    const Outcome o = Run("Run forever.qlt");
    QueltSetScriptStepLimit(0);
    EXPECT_EQ(o.codes, "OVT_SCRIPT_FAILED<OVT_ASSERT");
    std::string n;
    ReadVariableAsText("n", &n);
    EXPECT_EQ(n, "5");
}

// A host that catches Ctrl-C gets the running script back with
// "OVT_INTERRUPTED" at its next line or pass; the variables stay.
void PressCtrlC() { EXPECT_TRUE(ovcore::platform::RaiseInterrupt()); }

// A command that forgets the scripts while one of them runs it.
int gResetsTried = 0;
void ResetScriptsNow() {
    ++gResetsTried;
    QueltResetScripts();
}

TEST_F(ScriptTest, ForgettingTheScriptsWhileOneRunsIsRefused) {
    // The running levels, their texts, their prepared lines and the handler
    // running would go from under the lines that run them.
    AddCommandDef("ResetScriptsNow", nullptr, reinterpret_cast<void*>(ResetScriptsNow), nullptr, nullptr);
    Write("reset.qlt",
          "on h\n  ResetScriptsNow\n  put \"in h\"\nend h\n"
          "repeat 2 times\n  ResetScriptsNow\nend repeat\n"
          "h\nput \"after\"\n");
    gResetsTried = 0;
    ovtest::RecordingFatal fatal;
    EXPECT_EQ(Run("Run reset.qlt"), (Outcome{"in h\nafter\n", ""}));
    EXPECT_EQ(gResetsTried, 3);
    ASSERT_EQ(fatal.Count(), 3u);
    EXPECT_NE(fatal.LastMessage().find("s.sp == 0"), std::string::npos);
    EXPECT_EQ(Run("h"), (Outcome{"in h\n", ""}));  // the handler is still there
    EXPECT_EQ(fatal.Count(), 4u);
    ResetScriptsNow();  // with no script running it forgets them
    EXPECT_EQ(fatal.Count(), 4u);
    EXPECT_EQ(Run("h").codes, "OVT_UNKNOWN_CMD");
}

// A command that forgets the language state (its variables, its locals and
// its host routines) and sets it up again, while a script runs it.
int gStateResets = 0;
void ForgetStateNow() {
    ++gStateResets;
    OvtResetState();
    OvtInit();
    InitScriptCommands();
    AddCommandDef("ForgetStateNow", nullptr, reinterpret_cast<void*>(ForgetStateNow), nullptr, nullptr);
}

// The running level's locals, the loop's and the handler's variables go from
// under the lines that use them: each line after reads what is left, and
// nothing answers freed memory or leaks.
TEST_F(ScriptTest, ForgettingTheStateWhileAScriptUsesItsVariables) {
    AddCommandDef("ForgetStateNow", nullptr, reinterpret_cast<void*>(ForgetStateNow), nullptr, nullptr);
    Write("forget.qlt",
          "on h x\n  put x into y\n  ForgetStateNow\n  put y & x\nend h\n"
          "repeat 2 times\n  put 1 into a\n  ForgetStateNow\n  put a & \"!\"\nend repeat\n"
          "foreach v in p,q\n  put v\n  ForgetStateNow\n  put v & \"?\"\nend foreach\n"
          "h \"k\"\n");
    // Each reset registers the base commands again (definitions live for the
    // process): what one costs outside a script, every one costs inside it.
    ForgetStateNow();
    const int32_t before = OvGetNumHdls();
    ForgetStateNow();
    const int32_t perReset = OvGetNumHdls() - before;
    gStateResets = 0;
    // After each reset a variable of the level names nothing and reads as its name.
    EXPECT_EQ(Run("Run forget.qlt"), (Outcome{"a!\na!\np\nv?\nq\nv?\nyx\n", ""}));
    EXPECT_EQ(gStateResets, 5);
    handles += (gStateResets + 2) * perReset;
}

TEST_F(ScriptTest, CtrlCStopsTheRunningScript) {
    AddCommandDef("PressCtrlC", nullptr, reinterpret_cast<void*>(PressCtrlC), nullptr, nullptr);
    ASSERT_TRUE(QueltCatchInterrupts(true));
    Write("spin.qlt",
          "Global n\nput 0 into n\nrepeat forever\n  add 1 to n\n  iF n = 3 THEN PressCtrlC\nend repeat\n");
    QueltSetScriptStepLimit(1000);
    const Outcome o = Run("Run spin.qlt");
    QueltSetScriptStepLimit(0);
    EXPECT_TRUE(QueltCatchInterrupts(false));
    EXPECT_EQ(o.codes, "OVT_SCRIPT_FAILED<OVT_INTERRUPTED");
    EXPECT_FALSE(QueltTakeInterrupt());  // spent by the script it stopped
    EXPECT_EQ(Run("put n").out, "3\n");
}

// Host commands of a hostile loop: one that runs a script and swallows
// whatever it raises, one that raises "OVT_INTERRUPTED" itself (pressing
// Ctrl-C on the third pass), and one that stops the running script as the
// console's quit does.
void SwallowInner() {
    char line[] = "Run inner.qlt";
    try {
        DoCommand(line);
    } catch (const XError&) {  // the host's own choice; the interrupt must still end the script
    }
}
void RaiseInterrupted() {
    char add[] = "add 1 to n";
    DoCommand(add);
    std::string n;
    ReadVariableAsText("n", &n);
    if (n == "3") PressCtrlC();
    +XError("OVT_INTERRUPTED", 0);
}
void QuitScriptNow() { QueltInterruptScript(); }

// An interrupt ends the whole script whatever its blocks expect or its
// commands catch: an Expect naming "OVT_INTERRUPTED", one naming
// "OVT_SCRIPT_FAILED" around a Run, a command that catches, and quit, each
// in a loop that nothing else ends (the step bound only keeps a fault from
// hanging). Every line in an Expect block raises what it expects until n is 3.
TEST_F(ScriptTest, AnInterruptEndsTheScriptWhateverItExpects) {
    AddCommandDef("PressCtrlC", nullptr, reinterpret_cast<void*>(PressCtrlC), nullptr, nullptr);
    AddCommandDef("SwallowInner", nullptr, reinterpret_cast<void*>(SwallowInner), nullptr, nullptr);
    AddCommandDef("RaiseInterrupted", nullptr, reinterpret_cast<void*>(RaiseInterrupted), nullptr, nullptr);
    AddCommandDef("QuitScriptNow", nullptr, reinterpret_cast<void*>(QuitScriptNow), nullptr, nullptr);
    Write("inner.qlt", "add 1 to n\niF n = 3 THEN PressCtrlC\nasserT 0\n");
    Write("quitter.qlt", "add 1 to n\niF n = 3 THEN QuitScriptNow\nasserT 0\n");
    Write("next.qlt", "put \"next\"\n");
    const char* const loopBodies[] = {
        "  Expect \"OVT_INTERRUPTED\"\n    RaiseInterrupted\n    RaiseInterrupted\nend expect\n",
        "  Expect \"OVT_SCRIPT_FAILED\"\n    Run inner.qlt\nend expect\n",
        "  SwallowInner\n",
        "  Expect \"OVT_SCRIPT_FAILED\"\n    Run quitter.qlt\nend expect\n",
    };
    ASSERT_TRUE(QueltCatchInterrupts(true));
    for (const char* body : loopBodies) {
        SCOPED_TRACE(body);
        Write("loop.qlt",
              std::string("Global n\nput 0 into n\nrepeat forever\n") + body + "end repeat\nput \"after\"\n");
        QueltSetScriptStepLimit(1000);
        const Outcome o = Run("Run loop.qlt");
        QueltSetScriptStepLimit(0);
        EXPECT_NE(o.codes.find("OVT_INTERRUPTED"), std::string::npos) << o.codes;
        EXPECT_EQ(o.codes.find("OVT_OVERFLOW"), std::string::npos) << o.codes;
        EXPECT_EQ(o.out.find("after"), std::string::npos);
        EXPECT_EQ(Run("put n").out, "3\n");
        // The next script runs as usual.
        EXPECT_EQ(Run("Run next.qlt"), (Outcome{"next\n", ""}));
    }
    EXPECT_TRUE(QueltCatchInterrupts(false));
    EXPECT_FALSE(QueltTakeInterrupt());
}

// A yielding command of a server thread whose object is being deleted: from
// its third call on, every call raises the kill, as each safe point of such a
// thread does.
int gYields = 0;
void YieldDeleted() {
    if (++gYields >= 3) +XError("KILL_THREAD_SIGNAL", 0);
}

// A thread's deletion ends the whole script whatever its blocks expect: an
// Expect naming "OVT_SCRIPT_FAILED" around a Run, which wraps the kill, in a
// loop that nothing else ends (the step bound only keeps a fault from hanging).
TEST_F(ScriptTest, AThreadsDeletionEndsTheScriptWhateverItExpects) {
    AddCommandDef("YieldDeleted", nullptr, reinterpret_cast<void*>(YieldDeleted), nullptr, nullptr);
    Write("yielder.qlt", "YieldDeleted\nasserT 0\n");
    Write("loop.qlt",
          "repeat forever\n  Expect \"OVT_SCRIPT_FAILED\"\n    Run yielder.qlt\nend expect\nend repeat\n"
          "put \"after\"\n");
    gYields = 0;
    QueltSetScriptStepLimit(1000);
    const Outcome o = Run("Run loop.qlt");
    QueltSetScriptStepLimit(0);
    EXPECT_NE(o.codes.find("KILL_THREAD_SIGNAL"), std::string::npos) << o.codes;
    EXPECT_EQ(o.codes.find("OVT_OVERFLOW"), std::string::npos) << o.codes;
    EXPECT_EQ(o.out.find("after"), std::string::npos);
    EXPECT_EQ(gYields, 3);
}

// A command that pops the level whose line runs it, and one that pushes a
// level of its own and leaves it.
void PopNow() { PopScript(); }

// Popping the running line's level from a command freed that line's text
// under it: the pop is refused (a failed check) and the script runs on.
TEST_F(ScriptTest, ACommandCannotPopTheLevelThatRunsIt) {
    AddCommandDef("PopNow", nullptr, reinterpret_cast<void*>(PopNow), nullptr, nullptr);
    Write("pop.qlt", "put \"before\"\nPopNow\nput \"after\"\n");
    Write("popfor.qlt", "foreach e in x,y\n  PopNow\n  put e\nend foreach\n");
    ovtest::RecordingFatal fatal;
    EXPECT_EQ(Run("Run pop.qlt"), (Outcome{"before\nafter\n", ""}));
    EXPECT_EQ(fatal.Count(), 1u);
    EXPECT_EQ(Run("Run popfor.qlt"), (Outcome{"x\ny\n", ""}));
    EXPECT_EQ(fatal.Count(), 3u);
    EXPECT_EQ(QueltScriptLevel(), 0);
}

// A line run on a thread with the library's smallest stack, 512 KB.
struct SmallStackRun {
    std::string line;
    Outcome outcome;
    size_t stackLeft = 0;  // the stack left where the run starts
};
uint32_t RunOnSmallStack(void* argument) {
    auto* run = static_cast<SmallStackRun*>(argument);
    run->stackLeft = ovcore::platform::StackSpaceLeft();
    std::string text = run->line;
    try {
        DoCommand(text.data());
    } catch (const XError& e) {
        run->outcome.codes = Codes(e);
    }
    return 0;
}

// Lines nest as deep as the thread's stack allows, not only as deep as the
// counted bound: Expect blocks and expressions nested up to their bounds on
// a 512 KB thread end with "OVT_RECURSION", where they overran the stack.
TEST_F(ScriptTest, NestingOnASmallStackEndsWithTheNestingError) {
    std::string nested;
    for (int i = 0; i < ovcore::detail::kMaxScriptNesting - 1; ++i) nested += "Expect \"OVT_NONE\"\n";
    Write("deep.qlt", nested + "put 1\nend expect\n");
    std::string parens = "put ";
    for (int i = 0; i < 190; ++i) parens += "(";
    parens += "1";
    for (int i = 0; i < 190; ++i) parens += ")";
    Write("parens.qlt", "Expect \"OVT_NONE\"\n" + parens + "\nend expect\n");
    for (const char* line : {"Run deep.qlt", "Run parens.qlt"}) {
        SCOPED_TRACE(line);
        SmallStackRun run{line, {}, 0};
        ovcore::platform::WaitHandle thread =
            ovcore::platform::CreateThreadObject(512 * 1024, RunOnSmallStack, &run, nullptr);
        ASSERT_NE(thread, nullptr);
        EXPECT_TRUE(ovcore::platform::JoinThreadObject(thread));
        EXPECT_TRUE(ovcore::platform::CloseHandle(thread));
        EXPECT_LE(run.stackLeft, 512u * 1024);
        // An optimised build's expression levels are small enough for the
        // parentheses to fit: then they run to their end.
        const bool fits = std::string(line) == "Run parens.qlt" &&
                          run.outcome.codes.find("OVT_MISSED_EXCEPTION") != std::string::npos;
        if (!fits) {
            EXPECT_NE(run.outcome.codes.find("OVT_RECURSION"), std::string::npos) << run.outcome.codes;
        }
    }
    // With the process's main stack the same lines run to their own ends.
    EXPECT_EQ(Run("Run deep.qlt").codes.find("OVT_RECURSION"), std::string::npos);
}

// A stack of the test's own, as a host makes one for a fiber or a coroutine:
// mapped with a guard page below it, or given (a block of the heap, a piece
// of a shared block). Run switches to it, runs the line and switches back.
class FiberStack {
public:
    explicit FiberStack(size_t bytes) : mapped(bytes + kGuard) {
        void* at =
            mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (at == MAP_FAILED) return;
        mprotect(at, kGuard, PROT_NONE);
        base = static_cast<char*>(at) + kGuard;
        size = bytes;
    }
    FiberStack(char* low, size_t bytes) : base(low), size(bytes) {}
    ~FiberStack() {
        if (base && mapped != 0) munmap(base - kGuard, mapped);
    }
    FiberStack(const FiberStack&) = delete;
    FiberStack& operator=(const FiberStack&) = delete;

    bool Run(SmallStackRun* run) {
        if (!base || getcontext(&fiber) != 0) return false;
        fiber.uc_stack.ss_sp = base;
        fiber.uc_stack.ss_size = size;
        fiber.uc_link = &caller;
        current = this;
        line = run;
#if OVCORE_ASAN
        // AddressSanitizer is told of each switch, as a host using fibers
        // under it tells it (else it takes the fiber's frames for overflows).
        void* fake = nullptr;
        __sanitizer_start_switch_fiber(&fake, base, size);
#endif
        makecontext(&fiber, &Entry, 0);
        const bool switched = swapcontext(&caller, &fiber) == 0;
#if OVCORE_ASAN
        __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#endif
        return switched;
    }

private:
    static constexpr size_t kGuard = 64 * 1024;
    static inline FiberStack* current = nullptr;
    // Runs the line, then returns to the caller through uc_link.
    static void Entry() {
#if OVCORE_ASAN
        const void* callerStack = nullptr;
        size_t callerSize = 0;
        __sanitizer_finish_switch_fiber(nullptr, &callerStack, &callerSize);
#endif
        RunOnSmallStack(current->line);
#if OVCORE_ASAN
        __sanitizer_start_switch_fiber(nullptr, callerStack, callerSize);  // the fiber ends
#endif
    }

    size_t mapped = 0;  // the mapping's bytes, guard page included (0: given)
    char* base = nullptr;
    size_t size = 0;
    SmallStackRun* line = nullptr;
    ucontext_t caller{};
    ucontext_t fiber{};
};

// Lines run on a host's fiber measure the fiber's stack, not the thread's:
// they run (they were all refused, the fiber lying below the thread's stack)
// and nesting deeper than the fiber's stack allows ends with "OVT_RECURSION"
// (without a bound it overran the fiber's stack).
TEST_F(ScriptTest, LinesOnAFiberMeasureTheFibersStack) {
    std::string nested;
    for (int i = 0; i < ovcore::detail::kMaxScriptNesting - 1; ++i) nested += "Expect \"OVT_NONE\"\n";
    Write("deep.qlt", nested + "put 1\nend expect\n");
    Write("flat.qlt", "Global f\nput 0 into f\nrepeat 3 times\n  add 1 to f\nend repeat\n");
    FiberStack stack(512 * 1024);
    SmallStackRun flat{"Run flat.qlt", {}, 0};
    ASSERT_TRUE(stack.Run(&flat));
    EXPECT_EQ(flat.outcome.codes, "");
    std::string f;
    EXPECT_TRUE(ReadVariableAsText("f", &f));
    EXPECT_EQ(f, "3");
    EXPECT_GT(flat.stackLeft, 400u * 1024);  // measured on the fiber
    EXPECT_LE(flat.stackLeft, 512u * 1024);
    SmallStackRun deep{"Run deep.qlt", {}, 0};
    ASSERT_TRUE(stack.Run(&deep));
    EXPECT_NE(deep.outcome.codes.find("OVT_RECURSION"), std::string::npos) << deep.outcome.codes;
    EXPECT_EQ(QueltScriptLevel(), 0);
}

// Sets the stack budget for its life.
class StackBudget {
public:
    explicit StackBudget(size_t bytes) : before_(SetQueltStackBudget(bytes)) {}
    ~StackBudget() { SetQueltStackBudget(before_); }
    StackBudget(const StackBudget&) = delete;
    StackBudget& operator=(const StackBudget&) = delete;

private:
    size_t before_;
};

// Lines on a fiber whose stack shares its memory with other memory stay on
// that stack: a block of the heap with a pattern below it, a piece of one
// block cut into three stacks, and a small heap block under a budget the host
// set. Nesting ends with "OVT_RECURSION" within the budget and the memory
// below is untouched (the whole mapping bounded the run: the deep run wrote
// over the neighbouring stack and heap blocks), also where no descriptor is
// left to read the mapping with (there was no bound at all); a flat run
// still runs.
TEST_F(ScriptTest, LinesOnAFiberStackThatSharesItsMemoryStayOnIt) {
    std::string nested;
    for (int i = 0; i < ovcore::detail::kMaxScriptNesting - 1; ++i) nested += "Expect \"OVT_NONE\"\n";
    Write("deep.qlt", nested + "put 1\nend expect\n");
    Write("flat.qlt", "Global f\nput 0 into f\nrepeat 3 times\n  add 1 to f\nend repeat\n");
    constexpr char kPattern = '\x5a';
    constexpr size_t kBelow = 512 * 1024;  // the memory below the stack, kept
    struct Case {
        const char* name;
        bool heap;      // else a piece of a mapped block
        size_t stack;   // its bytes
        size_t budget;  // 0: the default
        bool flatRuns;  // the flat run fits the budget
    };
    const Case cases[] = {
        {"heap block", true, 512 * 1024, 0, true},
        {"piece of a shared block", false, 512 * 1024, 0, true},
        {"small heap block, host's budget", true, 192 * 1024, 176 * 1024, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t total = kBelow + c.stack + kBelow;  // another stack above it too
        std::unique_ptr<char[]> heap;
        char* block = nullptr;
        if (c.heap) {
            heap.reset(new char[total]);
            block = heap.get();
        } else {
            void* at = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            ASSERT_NE(at, MAP_FAILED);
            block = static_cast<char*>(at);
        }
        std::memset(block, kPattern, kBelow);
        const StackBudget budget(c.budget);
        FiberStack stack(block + kBelow, c.stack);
        SmallStackRun flat{"Run flat.qlt", {}, 0};
        SetVariable("f", "none", scopeGlobal);
        ASSERT_TRUE(stack.Run(&flat));
        SmallStackRun deep{"Run deep.qlt", {}, 0};
        ASSERT_TRUE(stack.Run(&deep));
        SmallStackRun parens{"put " + std::string(190, '(') + "1" + std::string(190, ')'), {}, 0};
        {
            const ovtest::CapturePrintf out;
            const ovtest::NoFreeDescriptor shortage;
            ASSERT_TRUE(shortage.Active());
            // The thread's stack is not asked about page by page for a line
            // on a fiber (it was, twice a line, a few milliseconds each).
            ovcore::platform::ForgetThreadStackForTesting();
            const size_t asked = ovcore::platform::PagesAskedForTesting();
            ASSERT_TRUE(stack.Run(&parens));
            EXPECT_EQ(ovcore::platform::PagesAskedForTesting(), asked);
        }
        ovcore::platform::ForgetThreadStackForTesting();
        if (!parens.outcome.codes.empty()) {
            EXPECT_NE(parens.outcome.codes.find("OVT_RECURSION"), std::string::npos) << parens.outcome.codes;
        }
        std::string f;
        EXPECT_TRUE(ReadVariableAsText("f", &f));
        if (c.flatRuns) {
            EXPECT_EQ(flat.outcome.codes, "");
            EXPECT_EQ(f, "3");
        } else if (!flat.outcome.codes.empty()) {
            EXPECT_NE(flat.outcome.codes.find("OVT_RECURSION"), std::string::npos) << flat.outcome.codes;
        }
        EXPECT_NE(deep.outcome.codes.find("OVT_RECURSION"), std::string::npos) << deep.outcome.codes;
        EXPECT_EQ(std::count(block, block + kBelow, kPattern), static_cast<ptrdiff_t>(kBelow));
        EXPECT_EQ(QueltScriptLevel(), 0);
        if (!c.heap) munmap(block, total);
    }
    EXPECT_EQ(SetQueltStackBudget(0), ovcore::detail::kQueltStackBudgetDefault);
}

// The levels the language allows run on a host's fiber as on a thread:
// fifteen scripts each running the next, and a handler calling itself, on a
// fiber's stack of its own and in a heap block, reach the level bound
// ("OVT_RECURSION" of the sixteenth push) under the default budget.
TEST_F(ScriptTest, ScriptsOnAFiberNestToTheLevelBound) {
    Fixture("recurse.qlt");
    Write("self.qlt", "on again n\n  add 1 to calls\n  again n\nend again\nagain 1\n");
    std::unique_ptr<char[]> heap(new char[1024 * 1024]);
    for (bool own : {true, false}) {
        SCOPED_TRACE(own ? "a mapping of its own" : "a heap block");
        FiberStack mapped(1024 * 1024);
        FiberStack inHeap(heap.get(), 1024 * 1024);
        FiberStack& stack = own ? mapped : inHeap;
        SetVariable("depth", "0", scopeGlobal);
        SmallStackRun files{"Run recurse.qlt", {}, 0};
        ASSERT_TRUE(stack.Run(&files));
        EXPECT_EQ(files.outcome.codes, "OVT_SCRIPT_FAILED<OVT_RECURSION");
        std::string depth;
        ReadVariableAsText("depth", &depth);
        EXPECT_EQ(depth, "15");
        SetVariable("calls", "0", scopeGlobal);
        SmallStackRun handler{"Run self.qlt", {}, 0};
        ASSERT_TRUE(stack.Run(&handler));
        EXPECT_EQ(handler.outcome.codes, "OVT_SCRIPT_FAILED<OVT_RECURSION");
        ReadVariableAsText("calls", &depth);
        EXPECT_EQ(depth, "14");
        EXPECT_EQ(QueltScriptLevel(), 0);
    }
}

// The first line on the process's first thread runs under a descriptor
// shortage, and so do the lines after it once descriptors are back: the
// stack's failed read was kept, and every later line measured the stack's
// mapping as far as it had grown and was refused. Where no measure can be had
// at all (no stack size limit either) the line runs within the budget.
TEST_F(ScriptTest, AFirstLineWithoutAFreeDescriptorRunsAndSoDoLaterOnes) {
    if (getpid() != gettid()) GTEST_SKIP() << "not on the process's first thread";
    std::string nested;
    for (int i = 0; i < ovcore::detail::kMaxScriptNesting - 1; ++i) nested += "Expect \"OVT_NONE\"\n";
    Write("deep.qlt", nested + "put 1\nend expect\n");
    const std::string parens = "put " + std::string(60, '(') + "1 + 1" + std::string(60, ')');
    // Once before: the undefined-behaviour checker opens a pipe to check a
    // type the first time it meets it (the stack is forgotten below).
    ASSERT_EQ(Run(parens), (Outcome{"2\n", ""}));
    for (const bool limitless : {false, true}) {
        SCOPED_TRACE(limitless ? "no stack size limit" : "the stack size limit");
        std::optional<ovtest::ProcessLimit> unlimited;
        if (limitless) {
            unlimited.emplace(RLIMIT_STACK, RLIM_INFINITY);
            if (!unlimited->Active()) continue;
        }
        {
            const ovtest::NoFreeDescriptor shortage;
            ASSERT_TRUE(shortage.Active());
            ovcore::platform::ForgetThreadStackForTesting();
            EXPECT_EQ(Run("put 1 + 1"), (Outcome{"2\n", ""}));
            const Outcome o = Run(parens);
            if (!limitless || o.codes.empty()) {
                EXPECT_EQ(o, (Outcome{"2\n", ""}));
            } else {
                EXPECT_NE(o.codes.find("OVT_RECURSION"), std::string::npos) << o.codes;
            }
        }
        EXPECT_EQ(Run(parens), (Outcome{"2\n", ""}));
        EXPECT_EQ(Run("Run deep.qlt").codes.find("OVT_RECURSION"), std::string::npos);
    }
    ovcore::platform::ForgetThreadStackForTesting();
}

// The low end of the first thread's stack mapping as it has grown so far.
uintptr_t StackMappingLow() {
    const std::string maps = ovtest::ReadFile("/proc/self/maps");
    const size_t name = maps.find("[stack]");
    if (name == std::string::npos) return 0;
    const size_t line = maps.rfind('\n', name);
    return std::strtoull(maps.c_str() + (line == std::string::npos ? 0 : line + 1), nullptr, 16);
}

// A mapping a page below the first thread's stack, made after the stack
// grew there, leaves the stack no room to grow: lines end with
// "OVT_RECURSION" where what the stack has grown to is too short for them
// (or run whole where it is not), the stack measured first with or without a
// free descriptor, where the deepest ran on past the stack's end into a fault
// (signal 11). In a child, which the mapping confines.
TEST_F(ScriptTest, ADeepLineAboveAMappingMadeBelowTheFirstThreadsStackIsRefusedNotFaulted) {
    if (getpid() != gettid()) GTEST_SKIP() << "not on the process's first thread";
    std::string nested;
    for (int i = 0; i < ovcore::detail::kMaxScriptNesting - 1; ++i) nested += "Expect \"OVT_NONE\"\n";
    Write("deep.qlt",
          nested + "put " + std::string(190, '(') + "1" + std::string(190, ')') + "\nend expect\n");
    ASSERT_EQ(Run("put 1 + 1"),
              (Outcome{"2\n", ""}));  // the checkers' first look at the types, before the shortage
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    for (const bool shortage : {false, true}) {
        SCOPED_TRACE(shortage ? "measured without a descriptor" : "measured with one");
        fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            const uintptr_t low = StackMappingLow();
            void* wanted = reinterpret_cast<void*>(low - 2 * page);
            if (low == 0 || mmap(wanted, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                                 -1, 0) != wanted)
                _exit(1);
            ovcore::platform::ForgetThreadStackForTesting();
            {
                std::optional<ovtest::NoFreeDescriptor> none;
                if (shortage) none.emplace();
                const Outcome o = Run("put 1 + 1");
                if (o != Outcome{"2\n", ""} && o.codes != "OVT_RECURSION") _exit(2);
            }
            const std::string codes = Run("Run deep.qlt").codes;
            const bool bounded = codes == "OVT_SCRIPT_FAILED<OVT_MISSED_EXCEPTION" ||
                                 codes.find("OVT_RECURSION") != std::string::npos;
            _exit(bounded ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(ovtest::WaitForChild(child, &status), child);
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    ovcore::platform::ForgetThreadStackForTesting();
}

// Every allocation of a script run fails in turn: the run raises
// "MEM_OUT_OF_MEMORY" under its levels, or, where the file is being found
// and read, says it is aborting and runs nothing; it pops its level, closes
// its file and leaves nothing allocated. The last run completes.
TEST_F(ScriptTest, EveryAllocationOfAScriptRunFailsCleanly) {
    Write("walk.qlt",
          "Global r\nput \"\" into r\nrepeat with i = 1 to 2\n  put i & \",\" after r\nend repeat\n"
          "foreach e in x,y\n  put e after r\nend foreach\niF r = \"1,2,xy\" THEN put \"!\" after r\n");
    int raised = 0;
    for (int32_t n = 1; n < 100000; ++n) {
        SCOPED_TRACE(n);
        const ovtest::MemCounts before = ovtest::MemNow();
        SetVariable("r", "old", scopeGlobal);
        ovcore::platform::SetAllocFailAfterForTesting(n);
        const Outcome o = Run("Run walk.qlt");
        const bool reached = ovcore::platform::AllocationsSinceArmedForTesting() >= n;
        ovcore::platform::SetAllocFailAfterForTesting(0);
        std::string r;
        ReadVariableAsText("r", &r);
        if (!o.codes.empty()) {
            ++raised;
            EXPECT_TRUE(reached);
            EXPECT_NE(o.codes.find("MEM_OUT_OF_MEMORY"), std::string::npos) << o.codes;
        } else if (reached && r == "old") {
            EXPECT_NE(o.out.find("Aborting ExecScriptFile call."), std::string::npos) << o.out;
        } else {
            EXPECT_EQ(r, "1,2,xy!");
        }
        EXPECT_EQ(QueltScriptLevel(), 0);
        EXPECT_EQ(OVOpenFileEntryCountForTesting(), files);
        EXPECT_EQ(ovtest::MemNow(), before);
        if (!reached || HasFatalFailure()) break;
    }
    EXPECT_GT(raised, 0);
}

// Every operator new of a script level's run fails in turn, the lines'
// prepared forms (kept from a line's first pass for the next), the echoed
// lines and a failing line's error among them: RunScriptLevel, as a host
// calls it, raises XErrors only (a raw std::bad_alloc used to escape), and
// the last run ends as a run without the fault does.
int DiscardPrintf(const char*, va_list) { return 0; }
TEST_F(ScriptTest, EveryOperatorNewOfAScriptLevelFailsAsAnXError) {
    const std::string walk =
        "Global r\nput \"\" into r\nrepeat with i = 1 to 2\n  put i & \",\" after r\nend repeat\n"
        "foreach e in x,y\n  put e after r\nend foreach\niF r = \"1,2,xy\" THEN put \"!\" after r\n";
    struct Case {
        std::string script;
        bool echo;
        const char* r;       // the global r after a whole run
        const char* raises;  // the whole run's outermost code ("": none)
    };
    const Case cases[] = {
        {walk, false, "1,2,xy!", ""},
        {walk, true, "1,2,xy!", ""},
        {"Global r\nput \"done\" into r\nasserT \"a long text to compare\" = \"x\"\n", false, "done",
         "OVT_SCRIPT_FAILED"},
    };
    // Nothing of the test's own allocates while the fault is armed.
    const PrintfProc savedPrintf = dbgInstallPrintf(&DiscardPrintf);
    const XLogFunc savedLog = xSetLogFunc(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        QueltSetScriptEcho(c.echo ? 1 : 0);
        int failed = 0;
        for (int64_t n = 1; n < 100000; ++n) {
            SCOPED_TRACE(n);
            SetVariable("r", "old", scopeGlobal);
            auto record =
                reinterpret_cast<scriptHdl>(OvNewHandleClear(static_cast<int32_t>(sizeof(scriptRec_t))));
            (*record)->scriptText = NewTextHandle(c.script.c_str());
            (*record)->len = static_cast<int32_t>(c.script.size());
            PushScript(record, 1);
            std::optional<XError> error;
            bool other = false;
            bool fired = false;
            {
                const ovtest::ScopedNewFault fault(n);
                try {
                    RunScriptLevel();
                } catch (const XError& e) {
                    error = e;
                } catch (...) {
                    other = true;
                }
                fired = fault.Fired();
            }
            PopScript();
            EXPECT_FALSE(other);
            EXPECT_EQ(QueltScriptLevel(), 0);
            if (!fired) {
                std::string r;
                ReadVariableAsText("r", &r);
                EXPECT_EQ(r, c.r);
                EXPECT_STREQ(error ? error->GetCode() : "", c.raises);
                break;
            }
            failed += error.has_value();
            if (HasFailure()) break;
        }
        EXPECT_GT(failed, 0);
    }
    QueltSetScriptEcho(0);
    xSetLogFunc(savedLog);
    dbgInstallPrintf(savedPrintf);
}

// Every allocation (operator new, then the memory layer's) of a script that
// defines a handler and calls it fails in turn: afterwards the handler is
// either unknown or whole, so that a call of it from the console runs its
// body with its argument bound.
TEST_F(ScriptTest, AHandlerDefinedWhileMemoryRunsOutIsWholeOrAbsent) {
    const PrintfProc savedPrintf = dbgInstallPrintf(&DiscardPrintf);
    const XLogFunc savedLog = xSetLogFunc(nullptr);
    for (const bool newFaults : {true, false}) {
        for (int32_t n = 1; n < 100000; ++n) {
            SCOPED_TRACE(testing::Message() << (newFaults ? "operator new " : "allocation ") << n);
            const std::string name = (newFaults ? "twiceNew" : "twiceMem") + std::to_string(n);
            Write("define.qlt", "on " + name + " n\n  put n * 2\nend " + name + "\n" + name + " 21\n");
            bool fired = false;
            {
                std::optional<ovtest::ScopedNewFault> fault;
                if (newFaults) fault.emplace(n);
                if (!newFaults) ovcore::platform::SetAllocFailAfterForTesting(n);
                try {
                    std::string line = "Run define.qlt";
                    DoCommand(line.data());
                } catch (...) {
                }
                fired = newFaults ? fault->Fired() : ovcore::platform::AllocationsSinceArmedForTesting() >= n;
                ovcore::platform::SetAllocFailAfterForTesting(0);
            }
            EXPECT_EQ(QueltScriptLevel(), 0);
            dbgInstallPrintf(savedPrintf);
            const Outcome o = Run(name + " 4");
            dbgInstallPrintf(&DiscardPrintf);
            if (o.codes.empty()) {
                EXPECT_EQ(o.out, "8\n");
            } else {
                EXPECT_EQ(o.codes, "OVT_UNKNOWN_CMD");
            }
            if (!fired || HasFailure()) break;
        }
    }
    xSetLogFunc(savedLog);
    dbgInstallPrintf(savedPrintf);
}

TEST_F(ScriptTest, TheScriptCommandsAreRegisteredWithTheirTexts) {
    const std::string help = Run("help iF").out;
    const std::string first = "iF statement (scripts only).";
    ASSERT_NE(help.find(first), std::string::npos) << help;
    EXPECT_EQ(help.find(first, help.find(first) + 1), std::string::npos) << help;  // once
    for (const char* name : {"ExecScriptFile", "RunScript", "Run", "on", "asserT", "fatal", "exiT", "Expect",
                             "repeat", "foreach", "iF", "echo"}) {
        SCOPED_TRACE(name);
        CallDef** def = LookupCallInfo(name);
        ASSERT_NE(def, nullptr);
        EXPECT_NE((*def)->getDescription(), nullptr);
    }
    EXPECT_EQ((*LookupCallInfo("repeat"))->NumSyntax(), 7);
    EXPECT_EQ((*LookupCallInfo("ExecScriptFile"))->NumSyntax(), 0);
}

// ---- the search path ----

TEST_F(ScriptTest, SearchPathFindsTheFirstPlaceHoldingTheFile) {
    Write("both.qlt", "put \"start-up\"\n");
    Write("both.qlt", "put \"scripts\"\n", "Scripts");
    Write("scripts.qlt", "put \"scripts only\"\n", "Scripts");
    Write("scripts.qlt", "put \"wrong\"\n", "TestData/Scripts");
    Write("testdata.qlt", "put \"test data\"\n", "TestData/Scripts");
    Write("testdata.qlt", "put \"wrong\"\n", "TestData");  // TestData itself is not searched
    struct Case {
        const char* name;
        int where;
        const char* out;
        const char* report;
    };
    const Case cases[] = {
        {"both.qlt", kScriptInStartupDir, "start-up\n", "File both.qlt found in default directory!\n"},
        {"scripts.qlt", kScriptInScriptsDir, "scripts only\n",
         "File scripts.qlt found in Scripts directory!\n"},
        {"testdata.qlt", kScriptInTestData, "test data\n",
         "File testdata.qlt found in TestData/Scripts directory!\n"},
        {"missing.qlt", 0,
         "Unable to find file \"missing.qlt\" in T:\\app\\, T:\\app\\Scripts and T:\\app\\TestData\\Scripts. "
         " "
         "Aborting ExecScriptFile call.\n",
         "File missing.qlt NOT found in search path or default locations!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = c.name;
        int where = 1;
        const std::string code = ovtest::RaisedCode([&] {
            if (fileRec_t** f = OpenScriptUsingSearchPath(name.data(), &where)) OVCloseFile(f);
        });
        EXPECT_EQ(code, c.where ? "" : "OVT_SCRIPT_NOT_FOUND");
        EXPECT_EQ(where, c.where);
        EXPECT_EQ(isQueltScript(name.data()), c.where ? 1 : 0);
        EXPECT_EQ(Run("Run " + name), (Outcome{c.out, ""}));
        EXPECT_EQ(Run("RunScript \"" + name + "\"").out, c.out);
        EXPECT_EQ(Run("ExecScriptFile \"" + name + "\"").out, c.out);
        if (LookupCallInfo("TestOpenUsingSearchPath")) {  // a developer command
            EXPECT_EQ(Run("TestOpenUsingSearchPath \"" + name + "\"").out, c.report);
        }
    }
}

TEST_F(ScriptTest, NamesBeyondThirtyTwoCharactersAreCut) {
    const std::string kept(32, 'n');
    Write(kept, "put \"kept name\"\n");
    const Outcome o = Run("Run " + kept + "tail.qlt");
    EXPECT_EQ(o.out, "Filename too big.  Truncating...  Using " + kept + " as the filename!\nkept name\n");
    EXPECT_EQ(Run("Run ").codes.empty(), false);  // the template wants a name
    std::string empty;
    EXPECT_EQ(OpenScriptUsingSearchPath(empty.data(), nullptr), nullptr);
    EXPECT_EQ(isQueltScript(nullptr), 0);
}

// ---- faults ----

TEST_F(ScriptTest, TheFileIsClosedWhenItsReadFails) {
    Write("read.qlt", "put 1\n");
    {
        ovtest::ScopedFileFault fault(ovtest::kFileOpRead, 1, EIO);
        EXPECT_EQ(Run("Run read.qlt").codes, "DISK_IO_ERROR<SYS_ERROR");
    }
    EXPECT_EQ(OVOpenFileEntryCountForTesting(), files);
    EXPECT_EQ(Run("Run read.qlt"), (Outcome{"1\n", ""}));  // and it opens again
}

// A script that is there but cannot be opened is no missing script: with no
// descriptor left (or no access) the run fails with the open's error, for each
// command that runs a file; only a script that is nowhere says "Unable to find".
TEST_F(ScriptTest, AScriptTheSearchCannotOpenFailsTheRunOnlyForWantOfResources) {
    Write("there.qlt", "put 1\n");
    fs::create_directories(fs::path(root) / "app" / "folder.qlt");
    struct Case {
        const char* script;
        int error;          // of the first open, 0 for none
        const char* codes;  // "" when the run says "Unable to find file" and goes on
    } cases[] = {
        {"there.qlt", EMFILE, "DISK_TOO_MANY_OPEN<SYS_ERROR"},
        {"there.qlt", EIO, "DISK_IO_ERROR<SYS_ERROR"},
        {"there.qlt", EACCES, ""},  // no access is "not found", as a missing file
        {"folder.qlt", 0, ""},      // a folder of that name too
    };
    for (const Case& c : cases) {
        for (const std::string verb : {"Run ", "RunScript ", "ExecScriptFile "}) {
            const std::string line = verb + (verb == "Run " ? c.script : '"' + std::string(c.script) + '"');
            SCOPED_TRACE(testing::Message() << line << " errno " << c.error);
            Outcome o;
            {
                ovtest::ScopedFileFault fault(ovtest::kFileOpOpen, c.error ? 1 : 0, c.error);
                o = Run(line);
            }
            EXPECT_EQ(o.codes, c.codes);
            EXPECT_EQ(o.out.find("Unable to find") != std::string::npos, *c.codes == '\0') << o.out;
            if (c.error) {
                EXPECT_EQ(Run(line), (Outcome{"1\n", ""}));  // and it runs once the open works
            }
        }
    }
}

TEST_F(ScriptTest, ScriptsRecursingIntoThemselvesStopAtTheStackDepth) {
    Fixture("recurse.qlt");
    SetVariable("depth", "0", scopeGlobal);
    EXPECT_EQ(Run("Run recurse.qlt").codes, "OVT_SCRIPT_FAILED<OVT_RECURSION");
    std::string depth;
    ReadVariableAsText("depth", &depth);
    EXPECT_EQ(depth, "15");  // levels 1 to 15; the 16th push is refused

    Write("self.qlt", "on again n\n  add 1 to calls\n  again n\nend again\nagain 1\n");
    SetVariable("calls", "0", scopeGlobal);
    EXPECT_EQ(Run("Run self.qlt").codes, "OVT_SCRIPT_FAILED<OVT_RECURSION");
    ReadVariableAsText("calls", &depth);
    EXPECT_EQ(depth, "14");  // the file is level 1, the handler 2 to 15
}

TEST_F(ScriptTest, MoreThanSixteenOpenIfLevelsRaiseWithoutOpeningOne) {
    auto nested = [](int levels) {
        std::string text;
        for (int i = 0; i < levels; ++i) text += "iF 1 = 1 THEN\n";
        text += "put \"innermost\"\n";
        for (int i = 0; i < levels; ++i) text += "END iF\n";
        return text;
    };
    Write("sixteen.qlt", nested(16));
    EXPECT_EQ(Run("Run sixteen.qlt"), (Outcome{"innermost\n", ""}));
    Write("seventeen.qlt", nested(17));
    EXPECT_EQ(Run("Run seventeen.qlt"),
              (Outcome{" IF LEVEL EXCEEDS nexted maximun of 16\n", "OVT_SCRIPT_FAILED<OVT_RECURSION"}));
    EXPECT_EQ(Run("Run sixteen.qlt"), (Outcome{"innermost\n", ""}));  // nothing was left open
}

TEST_F(ScriptTest, IfLevelsLeftByAnErrorGoWithTheirScriptLevel) {
    // Each run fails inside a part that does not run, with its iF open and
    // lines being passed over; later scripts must still run their statements.
    Write("fails.qlt", "iF 1 = 2 THEN\n  iF 1 / 0 = 1 THEN put 1\nEND iF\n");
    Write("fails2.qlt", "iF 1 = 1 THEN\n  put 1 / 0\nEND iF\n");
    Write("later.qlt", "iF 1 = 1 THEN\n  put \"runs\"\nEND iF\niF 1 = 2 THEN put \"no\" ELSE put \"else\"\n");
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(Run("Run fails.qlt").codes, "OVT_SCRIPT_FAILED<OVT_DIVIDE_ZERO");
        EXPECT_EQ(Run("Run fails2.qlt").codes, "OVT_SCRIPT_FAILED<OVT_DIVIDE_ZERO");
    }
    EXPECT_EQ(Run("Run later.qlt"), (Outcome{"runs\nelse\n", ""}));
}

TEST_F(ScriptTest, AnExpectedErrorTakesTheIfLevelsItLeftOpen) {
    std::string text = "Expect \"OVT_DIVIDE_ZERO\"\n";
    for (int i = 0; i < 20; ++i) text += "iF 1 = 1 THEN put 1 / 0\n";
    text += "end expect\niF 1 = 1 THEN\n  put \"still runs\"\nEND iF\n";
    Write("expect_if.qlt", text);
    EXPECT_EQ(Run("Run expect_if.qlt"), (Outcome{"still runs\n", ""}));
}

TEST_F(ScriptTest, HandlerArgumentsBindAsTextAndExtraOnesAreRefused) {
    Write("defs.qlt",
          "on pair a b\n  put a & \"|\" & b\nend pair\n"
          "on sixteen a b c d e f g h i j k l m n o p\n  put p\nend sixteen\n");
    ASSERT_EQ(Run("Run defs.qlt").codes, "");
    struct Case {
        const char* line;
        Outcome want;
    };
    const Case cases[] = {
        {"pair x y", {"x|y\n", ""}},
        {"pair \"two words\"", {"two words|b\n", ""}},  // b unbound: its own word
        {"pair 7 2.50", {"7|2.5\n", ""}},               // numbers bind as their text
        {"pair x y z", {"", "OVT_FUNCTION_PARMS"}},
        {"pair x , y", {"", "OVT_FUNCTION_PARMS"}},
        {"pair x +", {"", "OVT_FUNCTION_PARMS"}},
        {"sixteen 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16", {"16\n", ""}},
        {"sixteen 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17", {"", "OVT_FUNCTION_PARMS"}},
        {"pair x.y", {"", "OVT_UNKNOWN_TOKEN"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Run(c.line), c.want);
        EXPECT_EQ(QueltScriptLevel(), 0);
    }
}

TEST_F(ScriptTest, HandlerNamesAndParameterListsAreBounded) {
    std::string seventeen, longName(32, 'q');
    for (int i = 0; i < 17; ++i) seventeen += " p" + std::to_string(i);
    const std::string name40(40, 'h');
    struct Case {
        std::string text;
        const char* codes;
    };
    const Case cases[] = {
        {"on h" + seventeen + "\nend h\n", "OVT_SCRIPT_FAILED<OVT_FUNCTION_PARMS"},
        {"on h " + longName + "\nend h\n", "OVT_SCRIPT_FAILED<OVT_FUNCTION_PARMS"},
        {"on h " + longName.substr(1) + "\n  put " + longName.substr(1) + "\nend h\nh fits\n", ""},
        {"on " + name40 + " a\n  put a\nend " + name40 + "\n" + name40 + " long\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        Write("bounded.qlt", c.text);
        EXPECT_EQ(Run("Run bounded.qlt").codes, c.codes);
    }
    EXPECT_EQ(Run("h again").out, "again\n");
}

TEST_F(ScriptTest, AHandlerEndsOnlyAtItsOwnEndLine) {
    // "end f" inside "end foreach", "end fx" or a quoted text does not end
    // the body of handler f; only a line of its own (blanks before, a blank
    // or the line's end after) does.
    Write("ends.qlt",
          "on f x\n"
          "  foreach v in a,b\n"
          "    put v\n"
          "  end foreach\n"
          "  put \"end f\"\n"
          "  put \"x end fx\"\n"
          "  put x\n"
          "\t end f -- closes it\n"
          "put \"outer\"\n");
    EXPECT_EQ(Run("Run ends.qlt"), (Outcome{"outer\n", ""}));
    EXPECT_EQ(Run("f last"), (Outcome{"a\nb\nend f\nx end fx\nlast\n", ""}));
    Write("unended.qlt", "on g\n  put \"end g\"\nend gg\n");
    EXPECT_EQ(Run("Run unended.qlt").codes, "OVT_SCRIPT_FAILED<OVT_MISSING_END");
}

// ---- hostile scripts ----

TEST_F(ScriptTest, BrokenScriptsRaiseTheirErrors) {
    std::string deepRepeat, deepExpect, deepForeach, deepRun;
    for (int i = 0; i < 300; ++i) deepRepeat += "repeat 2 times\n";
    deepRepeat += "end repeat\n";
    for (int i = 0; i < 300; ++i) deepExpect += "Expect \"X\"\n";
    deepExpect += "end expect\n";
    for (int i = 0; i < 20; ++i) deepForeach += "foreach v in a\n";
    for (int i = 0; i < 20; ++i) deepForeach += "end foreach\n";
    struct Case {
        const char* name;
        std::string text;
        const char* codes;
    };
    const Case cases[] = {
        {"then-open", "iF 1 = 1 THEN\n  put 1\n", "OVT_SCRIPT_FAILED<OVT_IF_EXPECTING"},
        {"then-open-false", "iF 1 = 2 THEN\n  put 1", "OVT_SCRIPT_FAILED<OVT_IF_EXPECTING"},
        {"else-open", "iF 1 = 2 THEN\n  put 1\nELSE\n  put 2\n", "OVT_SCRIPT_FAILED<OVT_IF_EXPECTING"},
        {"else-twice", "iF 1 = 2\nTHEN\nELSE\nELSE\nEND iF\n", "OVT_SCRIPT_FAILED<OVT_IF_EXPECTING"},
        {"no-then", "iF 1 = 2\nput 1\n", "OVT_SCRIPT_FAILED<OVT_MISSING_KEYWORD"},
        {"repeat-open", "repeat 2 times\n  put 1\n", "OVT_SCRIPT_FAILED<OVT_MISSING_END"},
        {"expect-open", "Expect \"X\"\n  put 1\n", "OVT_SCRIPT_FAILED<OVT_MISSING_END"},
        {"on-open", "on h a\n  put a\n", "OVT_SCRIPT_FAILED<OVT_MISSING_END"},
        {"repeat-nesting", deepRepeat, "OVT_SCRIPT_FAILED<OVT_RECURSION"},
        {"expect-nesting", deepExpect, "OVT_SCRIPT_FAILED<OVT_RECURSION"},
        {"foreach-nesting", deepForeach, "OVT_SCRIPT_FAILED<OVT_RECURSION"},
        {"nul-bytes", std::string("put 1\0put 2\0\0\nput 3", 19), ""},
        {"long-line", "put \"" + std::string(70000, 'x') + "\"\n", "OVT_SCRIPT_FAILED<OVT_OVERFLOW"},
        {"long-word", std::string(100000, 'w') + "\n", "OVT_SCRIPT_FAILED<OVT_UNKNOWN_CMD"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("broken.qlt", c.text);
        EXPECT_EQ(Run("Run broken.qlt").codes, c.codes);
        EXPECT_EQ(QueltScriptLevel(), 0);
    }
    // After all of them a plain script still runs as it should.
    Fixture("if_forms.qlt");
    EXPECT_EQ(Run("Run if_forms.qlt").codes, "");
}

TEST_F(ScriptTest, RandomScriptsRaiseOnlyErrors) {
    // Lines drawn from the statements' pieces, broken ones included, and
    // random bytes; each script runs under a step bound (loops without end
    // are valid scripts) and must leave no level, handle or open file.
    const char* const pieces[] = {"iF x = 1 THEN",
                                  "iF x > 2",
                                  "THEN",
                                  "ELSE",
                                  "END iF",
                                  "END iF extra",
                                  "iF 1 = 1 THEN put 1 ELSE put 2",
                                  "repeat 3 times",
                                  "repeat while x < 4",
                                  "repeat with i = 1 to 3",
                                  "repeat forever",
                                  "end repeat",
                                  "foreach v in a,b",
                                  "foreach v in ,",
                                  "exit foreach",
                                  "end foreach",
                                  "on h a b",
                                  "end h",
                                  "h 1 2",
                                  "h 1 2 3",
                                  "Expect \"OVT_UNKNOWN_CMD\"",
                                  "end expect",
                                  "nosuch",
                                  "add 1 to x",
                                  "put x",
                                  "exiT",
                                  "asserT x < 100",
                                  "Run random.qlt",
                                  "put 1 / 0",
                                  "echo false",
                                  "",
                                  "   ",
                                  "-- comment"};
    const uint32_t seed = ovtest::TestSeed();
    std::mt19937 rng(seed);
    QueltSetScriptStepLimit(0);
    for (int n = 0; n < 300; ++n) {
        std::string text;
        const int lines = static_cast<int>(rng() % 25);
        for (int i = 0; i < lines; ++i) {
            if (rng() % 10 == 0) {
                for (int b = static_cast<int>(rng() % 12); b > 0; --b) text += static_cast<char>(rng() % 256);
            } else {
                text += pieces[rng() % std::size(pieces)];
            }
            text += rng() % 4 == 0 ? "\r\n" : "\n";
        }
        SCOPED_TRACE(text);
        Write("random.qlt", text);
        SetVariable("x", "0", scopeGlobal);
        QueltSetScriptStepLimit(2000);
        Run("Run random.qlt");
        QueltSetScriptStepLimit(0);
        ASSERT_EQ(QueltScriptLevel(), 0);
        ASSERT_EQ(OVOpenFileEntryCountForTesting(), files);
    }
}

}  // namespace OVTEST_FILE
}  // namespace
