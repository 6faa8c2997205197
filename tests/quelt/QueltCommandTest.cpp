// Command entry: the cut of a line, echo, the pre-processing hook, lookup of
// one- and two-word names in the host's resources and the registry, the
// template trial with its first-mismatch report, and error conversion.
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ovcore/quelt/UnitTest.h"
#include "ovcore/runtime/XError.h"

#include "QueltTestHelpers.h"

namespace {
namespace OVTEST_FILE {

// What the probe commands saw, as "name=value" items.
std::string gSeen;

void Note(const std::string& item) { gSeen += (gSeen.empty() ? "" : " ") + item; }

// "probe": a=<integer>, k=<integer> from the templates' defaults.
void ProbeCmd(char*) {
    Note("a=" + std::to_string(GetIntegerParmNamed("probe", "a", CurrentParmBlock())));
    Note("k=" + std::to_string(GetIntegerParmNamed("probe", "k", CurrentParmBlock())));
}

// "probeSubsys": the declaration and templates of "Subsys".
void ProbeSubsysCmd(char*) {
    const char* s = GetStringParmNamed("probeSubsys", "subsystem", CurrentParmBlock());
    Note(std::string("subsystem=") + (s ? s : "(null)"));
    Note("flag=" + std::to_string(GetIntegerParmNamed("probeSubsys", "flag", CurrentParmBlock())));
    Note("no=" + std::to_string(GetBooleanParmNamed("probeSubsys", "no", CurrentParmBlock())));
}

// Positional commands: the texts of their two parameters.
void Positional(const char* command) {
    const char* x = GetStringParmNamed(command, "x", CurrentParmBlock());
    const char* y = GetStringParmNamed(command, "y", CurrentParmBlock());
    Note(std::string(command) + "(" + (x ? x : "-") + "," + (y ? y : "-") + ")");
}
void TwoWordCmd(char*) { Positional("two words"); }
// Keeps its first "$name" text across a nested command that reads texts of
// its own, then across the second.
void KeepCmd(char*) {
    const char* x = GetStringParmNamed("keep", "x", CurrentParmBlock());
    char line[] = "pos \"$third\" \"$first\"";
    DoCommand(line);
    const char* y = GetStringParmNamed("keep", "y", CurrentParmBlock());
    Note(std::string("keep(") + (x ? x : "-") + "," + (y ? y : "-") + ")");
}
void PosCmd(char*) { Positional("pos"); }

// Runs a nested line, as a script's handler does.
void NestCmd(char*) {
    char line[] = "put 7 -- inner";
    DoCommand(line);
    Note(std::string("inner=") + line);
}

void ThrowStdCmd() { throw std::runtime_error("boom"); }
void ThrowIntCmd() { throw 7; }

const std::string kLongName(127, 'q');
const std::string kTooLongName(128, 'r');
void LongNameCmd() { Note("long"); }

void RegisterProbes() {
    CallDef* d = AddCommandDef("probe", "long a, long k", reinterpret_cast<void*>(&ProbeCmd), "", nullptr);
    d->AddSyntax("<a:i> X", "k = 1");
    d->AddSyntax("<a:i> Y", "k = 2");
    d->AddSyntax("<a:i> X <b:v>", "k = 3");  // would fit "5 X extra", never reached
    d = AddCommandDef("probeSubsys", "str subsystem, long flag, Boolean no",
                      reinterpret_cast<void*>(&ProbeSubsysCmd), "", nullptr);
    d->AddSyntax("<subsystem:k> ['no']check", "flag = 1");
    d->AddSyntax("<subsystem:k> ['no']print", "flag = 2");
    d->AddSyntax("<subsystem:k> ['no']stats", "flag = 3");
    d->AddSyntax("<subsystem:k> ['no']debug", "flag = 4");
    d->AddSyntax("[<subsystem:k>]", "flag = 5");
    AddCommandDef("two words", "str x, str y", reinterpret_cast<void*>(&TwoWordCmd), "", nullptr);
    AddCommandDef("pos", "str x, str y", reinterpret_cast<void*>(&PosCmd), "", nullptr);
    AddCommandDef("keep", "str x, str y", reinterpret_cast<void*>(&KeepCmd), "", nullptr);
    AddCommandDef("nest", nullptr, reinterpret_cast<void*>(&NestCmd), "", nullptr);
    AddCommandDef("throwStd", nullptr, reinterpret_cast<void*>(&ThrowStdCmd), "", nullptr);
    AddCommandDef("throwInt", nullptr, reinterpret_cast<void*>(&ThrowIntCmd), "", nullptr);
    AddCommandDef(kLongName.c_str(), nullptr, reinterpret_cast<void*>(&LongNameCmd), "", nullptr);
    AddCommandDef(kTooLongName.c_str(), nullptr, reinterpret_cast<void*>(&LongNameCmd), "", nullptr);
    // A long template, to show the saved template text is cut at 255 characters.
    d = AddCommandDef("longTemplate", "long a", reinterpret_cast<void*>(&ProbeCmd), "", nullptr);
    d->AddSyntax(("<a:i> " + std::string(400, 'W')).c_str(), nullptr);
}

std::string Parm(const XError& e, const char* name) { return ovtest::StrParm(e, e.GetTopLevel(), name); }

struct Ran {
    std::string out;   // console output
    std::string code;  // error code, "" for none
    XError error;
    std::string after;  // the text after DoCommand: every byte put back
    size_t end = 0;     // offset of the answer in the text
};

class CommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtest::BringUpCommands();
        RegisterProbes();
        gSeen.clear();
    }
    void TearDown() override {
        SetPreprocess(nullptr);
        OvtResetState();
    }

    static Ran Line(const std::string& line) {
        std::vector<char> text(line.begin(), line.end());
        text.push_back('\0');
        Ran r;
        ovtest::CapturePrintf out;
        char* answer = nullptr;
        r.error = ovtest::Caught([&] { answer = DoCommand(text.data()); });
        r.code = r.error.GetCode() ? r.error.GetCode() : "";
        r.out = out.Text();
        r.after = std::string(text.data(), line.size());
        r.end = answer ? static_cast<size_t>(answer - text.data()) : std::string::npos;
        return r;
    }

    // Lines with what the probe commands saw and the error code.
    struct SeenCase {
        const char* line;
        const char* seen;
        const char* code;
    };
    static void ExpectSeen(std::initializer_list<SeenCase> cases) {
        for (const SeenCase& c : cases) {
            SCOPED_TRACE(c.line);
            gSeen.clear();
            const Ran r = Line(c.line);
            EXPECT_EQ(gSeen, c.seen);
            EXPECT_EQ(r.code, c.code);
        }
    }
};

TEST_F(CommandTest, CutBlanksAndCommentsTable) {
    struct Case {
        const char* line;
        const char* out;
        const char* code;
        size_t end;
    };
    const Case cases[] = {
        {"   put 1 + 2 -- the comment", "3\n", "", 27},
        {"put 5\nput 6", "5\n", "", 5},
        {"put 5\r\nput 6", "5\n", "", 5},
        {"", "", "", 0},
        {"    ", "", "", 4},
        {"-- only a comment", "", "", 17},
        {"  \t-- indented comment", "", "", 22},
        {"\nput 9", "", "", 0},
        {"put \"a--b\"", "", "OVT_MISSING_QUOTE", std::string::npos},  // "--" cuts inside quotes too
        {"9lives", "", "OVT_NOT_A_COMMAND", std::string::npos},
        {"(put 1)", "", "OVT_NOT_A_COMMAND", std::string::npos},
        {"nosuch thing here -- c", "", "OVT_UNKNOWN_CMD", std::string::npos},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Ran r = Line(c.line);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.after, c.line);  // the cut and every lookup NUL put back
        if (c.end != std::string::npos) {
            EXPECT_EQ(r.end, c.end);
        }
    }
    EXPECT_EQ(Parm(Line("  nosuch thing here -- c").error, "cmd"), "nosuch thing here ");
}

TEST_F(CommandTest, OneAndTwoWordNames) {
    ExpectSeen({
        {"two words 1 2", "two words(1,2)", ""},
        {"TWO WORDS a", "two words(a,-)", ""},
        {"two\twords 3", "two words(3,-)", ""},
        {"two  words 1", "", "OVT_UNKNOWN_CMD"},  // two blanks: not a name
        {"two", "", "OVT_UNKNOWN_CMD"},
        {"pos", "pos(-,-)", ""},
        {"POS 4 5", "pos(4,5)", ""},
    });
}

TEST_F(CommandTest, OverlongNamesNameNothing) {
    // 127 characters fit the name buffer; 128 do not, even when registered.
    EXPECT_EQ(Line(kLongName).code, "");
    EXPECT_EQ(gSeen, "long");
    gSeen.clear();
    EXPECT_EQ(Line(kTooLongName).code, "OVT_UNKNOWN_CMD");
    EXPECT_EQ(Line(kTooLongName + " and more").code, "OVT_UNKNOWN_CMD");
    EXPECT_EQ(Line(std::string(5000, 'z') + " " + std::string(5000, 'y')).code, "OVT_UNKNOWN_CMD");
    EXPECT_EQ(gSeen, "");

    command_t** rsrc = nullptr;
    CallDef** def = nullptr;
    char name[kQueltCommandNameBytes + 8];
    std::memset(name, '#', sizeof name);
    std::string line = kTooLongName + " x";
    LookupCommand(line.data(), &rsrc, &def, name);
    EXPECT_EQ(def, nullptr);
    EXPECT_EQ(std::strlen(name), 127u);
    EXPECT_EQ(name[kQueltCommandNameBytes], '#');  // nothing past the buffer
}

TEST_F(CommandTest, TemplateTrialRemembersTheFirstMismatch) {
    struct Case {
        const char* line;
        const char* seen;
        const char* code;
        const char* templ;  // the mismatch's "str template"
    };
    const Case cases[] = {
        {"probe 5 X", "a=5 k=1", "", nullptr},
        {"probe 5 Y", "a=5 k=2", "", nullptr},  // after a mismatch of "<a:i> X"
        {"probe", "", "OVT_MISSING_ARG", "<a:i> X"},
        {"probe 5 Z", "", "OVT_BAD_ARG", "<a:i> X"},
        {"probe 5 X extra", "", "OVT_EOL_TEXT", nullptr},  // ends the trial at once
        {"probe nonumber X", "", "OVT_COERCE", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        gSeen.clear();
        const Ran r = Line(c.line);
        EXPECT_EQ(gSeen, c.seen);
        EXPECT_EQ(r.code, c.code);
        if (c.templ) {
            EXPECT_EQ(Parm(r.error, "command"), "probe");
            EXPECT_EQ(Parm(r.error, "template"), c.templ);
            EXPECT_EQ(r.error.GetTopLevel(), 1);  // a new error, not the matcher's
        }
    }
    const Ran r = Line("longTemplate 5 V");
    EXPECT_EQ(r.code, "OVT_BAD_ARG");
    EXPECT_EQ(Parm(r.error, "template"), ("<a:i> " + std::string(400, 'W')).substr(0, 255));
}

TEST_F(CommandTest, SubsysTemplates) {
    ExpectSeen({
        {"probesubsys", "subsystem=(null) flag=5 no=0", ""},
        {"probeSubsys Quelt print", "subsystem=Quelt flag=2 no=0", ""},
        {"probeSubsys Quelt noprint", "subsystem=Quelt flag=2 no=1", ""},
        {"probeSubsys Quelt check", "subsystem=Quelt flag=1 no=0", ""},
        {"probeSubsys Quelt nodebug", "subsystem=Quelt flag=4 no=1", ""},
        {"probeSubsys Quelt", "subsystem=Quelt flag=5 no=0", ""},
        {"probeSubsys Quelt bogus", "", "OVT_EOL_TEXT"},
    });
}

TEST_F(CommandTest, SetEchoAloneTogglesAfterAMismatch) {
    EXPECT_EQ(Line("SetEcho").out, "Echo state = TRUE\n");
    EXPECT_EQ(QueltGetEcho(), 1);
    EXPECT_EQ(Line("setecho").out, "Script>>> setecho\nEcho state = FALSE\n");
    EXPECT_EQ(QueltGetEcho(), 0);
}

char* gHookAnswer = nullptr;
std::string gHookSaw;
char* Hook(char* line) {
    gHookSaw = line;
    return gHookAnswer;
}

TEST_F(CommandTest, EchoShowsTheLineBeforeTheHook) {
    QueltSetEcho(1);
    char replacement[] = "put 42";
    gHookAnswer = replacement;
    SetPreprocess(&Hook);
    Ran r = Line("  put 1 -- comment");
    EXPECT_EQ(r.out, "Script>>> put 1 \n42\n");
    EXPECT_EQ(gHookSaw, "put 1 ");
    // Blank and comment lines reach neither the hook nor a command.
    gHookSaw = "unset";
    r = Line("   -- nothing");
    EXPECT_EQ(r.out, "Script>>> \n");
    EXPECT_EQ(gHookSaw, "unset");
}

TEST_F(CommandTest, HookAnsweringNullOrEmptyRunsNothing) {
    char empty[] = "";
    char newline[] = "\nput 3";
    for (char* answer : {static_cast<char*>(nullptr), empty, newline}) {
        gHookAnswer = answer;
        SetPreprocess(&Hook);
        const Ran r = Line("put 1");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.code, "");
        EXPECT_EQ(r.end, 5u);
    }
}

TEST_F(CommandTest, OvtInitOnceKeepsStateAndConstants) {
    EXPECT_EQ(Line("put \"kept\" INTO v").code, "");
    SetLoadCommandRsrcRoutine([](char*) -> command_t** { return nullptr; });
    OvtInit();  // returns at once: nothing reset
    EXPECT_NE(SetLoadCommandRsrcRoutine(nullptr), nullptr);
    std::string text;
    ASSERT_TRUE(ReadVariableAsText("v", &text));
    EXPECT_EQ(text, "kept");
    const char* constants[][2] = {{"on", "TRUE"},   {"true", "true"}, {"yes", "true"},
                                  {"off", "false"}, {"no", "false"},  {"modem", "0"},
                                  {"printer", "1"}, {"ten", "10"},    {"IT", ""}};
    for (auto& c : constants) {
        ASSERT_TRUE(ReadVariableAsText(c[0], &text)) << c[0];
        EXPECT_EQ(text, c[1]) << c[0];
    }
    EXPECT_EQ(Line("put 1 INTO on").code, "OVT_CONSTANT_DEFINE");
    // A fresh state defines everything again; the first run clears the host
    // routines and leaves the hook.
    OvtResetState();
    SetLoadCommandRsrcRoutine([](char*) -> command_t** { return nullptr; });
    SetPreprocess(&Hook);
    OvtInit();
    EXPECT_EQ(SetLoadCommandRsrcRoutine(nullptr), nullptr);
    EXPECT_EQ(GetPreprocess(), &Hook);
    SetPreprocess(nullptr);
    EXPECT_TRUE(ReadVariableAsText("three", &text));
    EXPECT_FALSE(ReadVariableAsText("v", &text));
}

TEST_F(CommandTest, HandlerErrorsAreConvertedAndTheLineRestored) {
    ovtest::CaptureRaiseLog log;
    Ran r = Line("throwStd -- x");
    EXPECT_EQ(r.code, "std::exception");
    EXPECT_EQ(Parm(r.error, "what"), "boom");
    EXPECT_EQ(r.after, "throwStd -- x");
    r = Line("throwInt");
    EXPECT_STREQ(r.error.GetCode(), kSeriousErrorCode);
    int nonXraise = 0;
    for (const std::string& line : log.Lines()) nonXraise += line == "Caught non-xraise exception!\n";
    EXPECT_EQ(nonXraise, 2);
}

TEST_F(CommandTest, HandlersRunFurtherLines) {
    const Ran r = Line("nest -- outer");
    EXPECT_EQ(r.code, "");
    EXPECT_EQ(r.out, "7\n");
    EXPECT_EQ(gSeen, "inner=put 7 -- inner");
    EXPECT_EQ(r.after, "nest -- outer");
}

// Each "$name" text a handler is answered stays as it was until its command
// ends, while it reads more and while a nested command reads its own (texts
// past the short-string size, so a freed one is a heap block).
TEST_F(CommandTest, AnsweredVariableTextsLastUntilTheCommandEnds) {
    const std::string first(40, 'a'), second(40, 'b'), third(40, 'c');
    for (const auto& [name, text] : {std::pair{"first", &first}, {"second", &second}, {"third", &third}})
        SetVariable(name, text->c_str(), scopeGlobal);
    ExpectSeen({
        {"pos \"$first\" \"$second\"", ("pos(" + first + "," + second + ")").c_str(), ""},
        {"keep \"$first\" \"$second\"",
         ("pos(" + third + "," + first + ") keep(" + first + "," + second + ")").c_str(), ""},
    });
}

TEST_F(CommandTest, RegistryOnlyWhileHiddenCommandsAreOn) {
    QueltSetHiddenCommands(0);
    EXPECT_EQ(Line("put 1").code, "OVT_UNKNOWN_CMD");
    QueltSetHiddenCommands(1);
    EXPECT_EQ(Line("put 1").out, "1\n");
}

// ---- host resources ----

// A host command resource, read by the fake field readers below.
struct FakeRsrc {
    std::vector<std::string> syntax;    // "syntax" 1..Count
    std::vector<std::string> defaults;  // "defaults" 1..Count
    bool visible = true;
    bool executable = true;
};

FakeRsrc gFake;
char* gFakeData = reinterpret_cast<char*>(&gFake);
command_t gFakeCommand{&gFakeData, nullptr};
command_t* gFakeCommandPtr = &gFakeCommand;
std::string gLoaderSaw;

command_t** FakeLoader(char* name) {
    gLoaderSaw = name;
    return std::strcmp(name, "hostcmd") == 0 ? &gFakeCommandPtr : nullptr;
}
short FakeShort(char** data, void*, char* field, short) {
    const auto* f = reinterpret_cast<FakeRsrc*>(*data);
    return std::strcmp(field, "Count") == 0 ? static_cast<short>(f->syntax.size()) : 0;
}
void FakeString(char** data, void*, char* field, short index, char* buffer, short size) {
    const auto* f = reinterpret_cast<FakeRsrc*>(*data);
    const auto& list = std::strcmp(field, "syntax") == 0 ? f->syntax : f->defaults;
    const std::string& s = list.at(static_cast<size_t>(index - 1));
    // A careless reader: fills the whole buffer without a terminator when the text is long.
    const size_t n = s.size() < static_cast<size_t>(size) ? s.size() + 1 : static_cast<size_t>(size);
    std::memcpy(buffer, s.c_str(), n);
}
unsigned char FakeBit(char** data, void*, char* field, short) {
    const auto* f = reinterpret_cast<FakeRsrc*>(*data);
    return std::strcmp(field, "Visible") == 0 ? f->visible : f->executable;
}

class HostCommandTest : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        gFake = FakeRsrc{};
        gFakeCommand.call = LookupCallInfo("probe");
        SetLoadCommandRsrcRoutine(&FakeLoader);
        SettmpRHGetShortRoutine(&FakeShort);
        SettmpRHGetStringRoutine(&FakeString);
        SettmpRHGetBitfieldRoutine(&FakeBit);
    }
};

TEST_F(HostCommandTest, OwnTemplatesComeBeforeTheDefinitions) {
    gFake.syntax = {"<a:i> HOST", "<a:i> OTHER"};
    gFake.defaults = {"k = 7", ""};
    EXPECT_EQ(Line("hostcmd 3 HOST").code, "");
    EXPECT_EQ(gSeen, "a=3 k=7");
    gSeen.clear();
    EXPECT_EQ(Line("hostcmd 4 other").code, "");
    EXPECT_EQ(gSeen, "a=4 k=0");
    // The definition's own "<a:i> X" is not tried while the resource has templates.
    const Ran r = Line("hostcmd 5 Q");
    EXPECT_EQ(r.code, "OVT_BAD_ARG");
    EXPECT_EQ(Parm(r.error, "template"), "<a:i> HOST");
    EXPECT_EQ(Parm(r.error, "command"), "hostcmd");
}

TEST_F(HostCommandTest, WithoutOwnTemplatesTheDefinitionsServe) {
    EXPECT_EQ(Line("hostcmd 5 Y").code, "");
    EXPECT_EQ(gSeen, "a=5 k=2");
    gSeen.clear();
    gFakeCommand.call = LookupCallInfo("pos");  // no templates: positional
    EXPECT_EQ(Line("hostcmd 8 9").code, "");
    EXPECT_EQ(gSeen, "pos(8,9)");
}

TEST_F(HostCommandTest, LongResourceTextsStayInTheirBuffers) {
    // 1,500 characters: the reader fills the 1,024 bytes without a NUL.
    gFake.syntax = {"<a:i> " + std::string(1500, 'L')};
    gFake.defaults = {"k = 1"};
    const Ran r = Line("hostcmd 1 M");
    EXPECT_EQ(r.code, "OVT_BAD_ARG") << Parm(r.error, "extra");
    EXPECT_EQ(Parm(r.error, "template").size(), 255u);
}

TEST_F(HostCommandTest, TheLargestTemplateCountIsTriedToItsEnd) {
    // 32,767 templates, none fitting: each is tried once and the first
    // mismatch reported (a 16-bit index would wrap past the last one and
    // read template -32,768).
    gFake.syntax.assign(32767, "<a:i> HOST");
    gFake.defaults.assign(32767, "");
    gFake.syntax[0] = "<a:i> FIRST";
    const Ran r = Line("hostcmd 1 NONE");
    EXPECT_EQ(r.code, "OVT_BAD_ARG");
    EXPECT_EQ(Parm(r.error, "template"), "<a:i> FIRST");
}

TEST_F(HostCommandTest, VisibilityCountsOnlyWhileHiddenCommandsAreOff) {
    gFake.visible = false;
    gFake.executable = false;
    EXPECT_EQ(Line("hostcmd 5 X").code, "");  // hidden commands on: found
    QueltSetHiddenCommands(0);
    EXPECT_EQ(Line("hostcmd 5 X").code, "OVT_UNKNOWN_CMD");
    gFake.executable = true;
    EXPECT_EQ(Line("hostcmd 5 X").code, "");
    EXPECT_EQ(gLoaderSaw, "hostcmd");
}

TEST_F(HostCommandTest, AResourceWhoseRecordIsGoneIsNoResource) {
    // A handle whose master pointer is null, from the loader or the host's
    // dictionaries: nothing is read through it.
    static command_t* goneCommand = nullptr;
    static Function_t* goneFunction = nullptr;
    SetLoadCommandRsrcRoutine([](char*) -> command_t** { return &goneCommand; });
    SetLoadFunctionRsrcRoutine([](char*) -> Function_t** { return &goneFunction; });
    EXPECT_EQ(Line("loaded 1").code, "OVT_UNKNOWN_CMD");
    EXPECT_EQ(Line("put loadedFn(1)").code, "OVT_UNKNOWN_FUNCTION");
    SetLoadCommandRsrcRoutine(nullptr);
    SetLoadFunctionRsrcRoutine(nullptr);
    QueltAddHostCommand("goneCmd", &goneCommand);
    QueltAddHostFunction("goneFn", &goneFunction);
    EXPECT_EQ(QueltFindHostCommand("goneCmd"), nullptr);
    EXPECT_EQ(QueltFindHostFunction("goneFn"), nullptr);
    EXPECT_EQ(Line("goneCmd 1").code, "OVT_UNKNOWN_CMD");
    EXPECT_EQ(Line("put goneFn(1)").code, "OVT_UNKNOWN_FUNCTION");
    EXPECT_EQ(Line("help goneCmd").code, "");
    EXPECT_EQ(Line("help goneFn").code, "");
}

TEST_F(HostCommandTest, LoaderSeesTwoWordNamesAsTyped) {
    EXPECT_EQ(Line("two\twords 1").code, "");
    EXPECT_EQ(gLoaderSaw, "two\twords");
}

TEST_F(CommandTest, FailingLinesLeaveNothingAllocated) {
    const char* lines[] = {
        "probe",        "probe 5 Z", "probe 5 X extra", "probe nonumber X", "nosuch thing",        "9",
        "put \"a--b\"", "throwStd",  "put 1 AFTER nox", "longTemplate 5 V", "pos 1 \"unterminated"};
    for (const char* line : lines) Line(line);  // first runs intern their codes
    const ovtest::MemCounts before = ovtest::MemNow();
    for (const char* line : lines) EXPECT_NE(Line(line).code, "") << line;
    EXPECT_EQ(ovtest::MemNow(), before);
}

// Random lines from the language's words, numbers, quotes, comments and
// stray bytes: each raises one of the language's errors or runs, and the
// text is given back as it came.
TEST_F(CommandTest, RandomLinesRaiseLanguageErrorsAndRestoreTheText) {
    std::mt19937 rng(ovtest::TestSeed());
    const char* pieces[] = {"put",       "add",  "help",   "SetEcho", "Global", "probe",      "probeSubsys",
                            "two words", "pos",  "nosuch", "answer",  "INTO",   "AFTER",      "BEFORE",
                            "TO",        "WITH", "OR",     "X",       "Y",      "no",         "print",
                            "v",         "IT",   "on",     "1",       "-7",     "2147483647", "99999999999",
                            "1.5",       "\"",   "\"q\"",  "--",      "(",      ")",          "+",
                            "*",         "&",    "\t",     "\r",      "\n",     "'",          "<a:i>",
                            "[",         "]",    ",",      "$v",      "  ",     "\x01"};
    const size_t n = sizeof pieces / sizeof pieces[0];
    SetVariable("v", "3", scopeGlobal);
    for (int i = 0; i < 1500; ++i) {
        std::string line;
        const int words = static_cast<int>(rng() % 8);
        // Mostly a command word first, so the templates get exercised.
        line += pieces[rng() % 11];
        for (int w = 0; w < words; ++w) {
            line += (rng() % 3) ? " " : "";
            line += pieces[rng() % n];
        }
        if (rng() % 16 == 0) line += static_cast<char>(rng() % 256);
        const Ran r = Line(line);
        EXPECT_EQ(r.after, line);
        EXPECT_TRUE(r.code.empty() || r.code.rfind("OVT_", 0) == 0) << line << " raised " << r.code;
    }
}

}  // namespace OVTEST_FILE
}  // namespace
