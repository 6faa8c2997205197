// The language's own console commands, run as command lines: what each
// prints on the console, the variables it leaves and the errors it raises.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ovcore/debug/DebugFlags.h"
#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/filesys/DiskRtns.h"
#include "ovcore/filesys/FSutils.h"
#include "ovcore/platform/Files.h"
#include "ovcore/quelt/UnitTest.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/utils/CUtils.h"

#include "FileFaults.h"
#include "QueltTestHelpers.h"

namespace {
namespace OVTEST_FILE {

// What one command line did: the text it printed, and the code of the error it raised, empty when
// it raised none.
struct Ran {
    std::string out;
    std::string code;
};

// Runs a copy, because DoCommand takes a writable buffer. RaisedCode catches the error inside the
// capture, so text printed before an error is still returned along with its code.
Ran Line(const std::string& line) {
    std::string text = line;
    Ran r;
    ovtest::CapturePrintf out;
    r.code = ovtest::RaisedCode([&] { DoCommand(text.data()); });
    r.out = out.Text();
    return r;
}

// The marker keeps a variable that does not exist apart from one that holds the empty text, as
// "Global g" leaves it.
std::string Var(const char* name) {
    std::string text;
    return ReadVariableAsText(name, &text) ? text : "<undefined>";
}

// Shared by the console command tests. Counters, verbosity and variables belong to the process and
// not to the fixture, so they are set before and put back after each test.
class BuiltinsTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtest::BringUpCommands();
        UnitTestBase::Renew();
    }
    void TearDown() override {
        // VerboseTable ends at level 3, which would silence or change output in later tests; 4 is
        // the level the tables here start from.
        UnitTestBase::SetVerbose(4);
        OvtResetState();
    }

    // Each line with its expected output and error code, in order.
    struct Step {
        const char* line;
        const char* out;
        const char* code;
    };
    // The steps share one interpreter state, so a line may depend on those before it and the order
    // matters. The checks do not stop the run, and the trace names the line that failed.
    static void RunSteps(std::initializer_list<Step> steps) {
        for (const Step& s : steps) {
            SCOPED_TRACE(s.line);
            const Ran r = Line(s.line);
            EXPECT_EQ(r.out, s.out);
            EXPECT_EQ(r.code, s.code);
        }
    }
};

TEST_F(BuiltinsTest, PutTable) {
    // INTO creates a missing variable, while AFTER and BEFORE need an existing one to extend.
    // Names of constants such as "on" are refused as destinations.
    RunSteps({
        {"put 1 + 2", "3\n", ""},
        {"put \"ab\" INTO v", "", ""},
        {"put \"cd\" AFTER v", "", ""},
        {"put v", "abcd\n", ""},
        {"put \"x\" before v", "", ""},
        {"put v", "xabcd\n", ""},
        {"put 1 AFTER nosuch", "", "OVT_UNDEFINED_VAR"},
        {"put 1 BEFORE nosuch", "", "OVT_UNDEFINED_VAR"},
        {"put 5 INTO fresh", "", ""},
        {"put fresh * 2", "10\n", ""},
        {"put", "", "OVT_MISSING_ARG"},
        {"put 1 INTO on", "", "OVT_CONSTANT_DEFINE"},
    });
    EXPECT_EQ(Var("v"), "xabcd");
    // The two failed puts must not have created the variable on their way to the error.
    EXPECT_EQ(Var("nosuch"), "<undefined>");
}

TEST_F(BuiltinsTest, PutKeepsOldTextsLongerThan255) {
    // 300 characters plus one at either end make 302, so a cut at 255 on reading or writing the
    // old text would lose the "q" or part of the middle.
    const std::string longText(300, 'p');
    EXPECT_EQ(Line("put \"" + longText + "\" INTO big").code, "");
    EXPECT_EQ(Line("put \"q\" AFTER big").code, "");
    EXPECT_EQ(Line("put \"r\" BEFORE big").code, "");
    EXPECT_EQ(Var("big"), "r" + longText + "q");
}

TEST_F(BuiltinsTest, AddTable) {
    // A text that is no number counts as 0 when it is added, but is an error as the destination.
    // The running value is 3, 8, still 8 after "abc", then -2.
    RunSteps({
        {"put 3 INTO n", "", ""},
        {"add 5 TO n", "", ""},
        {"put n", "8\n", ""},
        {"add abc TO n", "", ""},  // no number: adds 0
        {"add -10 TO n", "", ""},
        {"put n", "-2\n", ""},
        {"put \"text\" INTO s", "", ""},
        {"add 5 TO s", "", "OVT_COMMAND_ARGTYPE"},
        {"add 1 TO nosuch", "", "OVT_UNDEFINED_VAR"},
        {"add 1 TO IT", "", "OVT_COMMAND_ARGTYPE"},  // IT holds the empty text
        {"add 1", "", "OVT_MISSING_ARG"},
    });
    EXPECT_EQ(Var("n"), "-2");
    EXPECT_EQ(Var("s"), "text");
}

TEST_F(BuiltinsTest, AddRaisesOverflowBeyond32Bits) {
    struct Case {
        const char* start;
        const char* expression;
        const char* code;
        const char* after;
    };
    // The limit applies to the sum and not to the number added: -2000000000 + 3000000000 is
    // 1000000000 and passes, although 3000000000 alone does not fit in 32 bits, while -5 +
    // 3000000000 is 2999999995 and is refused.
    const Case cases[] = {
        {"2147483646", "1", "", "2147483647"},
        {"2147483647", "1", "OVT_OVERFLOW", "2147483647"},
        {"-2147483647", "-1", "", "-2147483648"},
        {"-2147483648", "-1", "OVT_OVERFLOW", "-2147483648"},
        {"0", "\"4294967296\"", "OVT_OVERFLOW", "0"},  // would wrap to 0 in 32 bits
        {"-5", "\"3000000000\"", "OVT_OVERFLOW", "-5"},
        {"-2000000000", "\"3000000000\"", "", "1000000000"},  // the sum fits
        {"1", "\"99999999999999999999999\"", "OVT_OVERFLOW", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " + " + c.expression);
        SetVariable("n", c.start, scopeGlobal);
        EXPECT_EQ(Line(std::string("add ") + c.expression + " TO n").code, c.code);
        // A refused addition has to leave the start value in place, neither wrapped nor clamped.
        EXPECT_EQ(Var("n"), c.after);
    }
}

TEST_F(BuiltinsTest, GlobalSetEchoDivaRenew) {
    // A line is echoed before it runs, so the echo depends on the state the previous line left:
    // "SetEcho true" is not echoed, "SetEcho false" still is. Without an argument the command
    // flips the state, which is why the two bare calls print TRUE and then FALSE.
    RunSteps({
        {"Global g", "", ""},
        {"put \"[\" & g & \"]\"", "[]\n", ""},
        {"Global on", "", "OVT_CONSTANT_DEFINE"},
        {"SetEcho true", "Echo state = TRUE\n", ""},
        {"SetEcho false", "Script>>> SetEcho false\nEcho state = FALSE\n", ""},
        {"SetEcho", "Echo state = TRUE\n", ""},
        {"SetEcho", "Script>>> SetEcho\nEcho state = FALSE\n", ""},
        {"diva", "", ""},
    });
    EXPECT_EQ(Var("g"), "");
    EXPECT_EQ(QueltGetHiddenCommands(), 1);
    // Gives the error counter something to lose, so that the 0 after "reneW" proves a reset.
    UnitTestBase::AddError("counted\n");
    EXPECT_EQ(Line("reneW").code, "");
    EXPECT_EQ(UnitTestBase::Errors(), 0);
}

TEST_F(BuiltinsTest, VerboseTable) {
    const char* range =
        "Verbose level must be between 0 and 5. 0 means don't echo anything, 5 means echo it all. Standard "
        "level is 4.\n";
    // The c_str() pointers stay valid although their strings are temporaries, since those live
    // until the end of the full expression, which is the whole RunSteps call. At level 2 the range
    // message still appears but the "Verbose level is" line does not, so "verbose 9" prints less
    // there than "verbosE 6" did at level 4.
    RunSteps({
        {"verbosE 6", (std::string(range) + "  Verbose level is 4.\n").c_str(), ""},
        {"verbose -1", (std::string(range) + "  Verbose level is 4.\n").c_str(), ""},
        {"verbose", "  Verbose level is 4.\n", ""},
        {"verbose 2", "", ""},  // the confirmation is a level-3 comment
        {"verbose", "", ""},
        {"verbose 9", range, ""},
        {"verbose 3", "  Verbose level is 3.\n", ""},
    });
    // Reads the level back through the return value: 3, from the last step.
    EXPECT_EQ(UnitTestBase::SetVerbose(-1), 3);
}

// Builds one expected table row. %20.20s pads the name on the left and also cuts it at 20
// characters, so long names do not move the columns. The four cells are five characters each,
// either the flag's word or blanks.
std::string Row(const char* name, const char* a, const char* b, const char* c, const char* d) {
    char row[200];
    std::snprintf(row, sizeof row, "%20.20s   %s     %s     %s     %s\n", name, a, b, c, d);
    return row;
}

TEST_F(BuiltinsTest, SubsysTable) {
    // Subsystems stay registered for the life of the process, so an existing entry is looked up
    // first and the id is reused if the test runs again.
    static const int id =
        dbgGetSubSystemID("QdTest") ? dbgGetSubSystemID("QdTest") : dbgRegSubSystem("QdTest");
    dbgClearFlag(id, 15);
    const std::string header =
        "\n"
        "           Subsystem   Check     Print     Stats     Debug\n"
        "           ---------   -----     -----     -----     -----\n";
    const std::string blank = "     ";
    struct Case {
        const char* line;
        std::string out;
        const char* code;
        // The mask expected after the line, with check 1, print 2, stats 4 and debug 8. The steps
        // build on each other: print gives 2, debug 10, noprint 8, check 9, stats 13, and the two
        // failing lines leave 13 as it was.
        int flags;
    };
    const Case cases[] = {
        {"Subsys QdTest print", header + Row("QdTest", "     ", "PRINT", "     ", "     ") + "\n", "", 2},
        {"subsys qdtest debug", header + Row("QdTest", "     ", "PRINT", "     ", "DEBUG") + "\n", "", 10},
        {"Subsys QdTest noprint", header + Row("QdTest", "     ", "     ", "     ", "DEBUG") + "\n", "", 8},
        {"Subsys QdTest check", header + Row("QdTest", "CHECK", "     ", "     ", "DEBUG") + "\n", "", 9},
        {"Subsys QdTest stats", header + Row("QdTest", "CHECK", "     ", "STATS", "DEBUG") + "\n", "", 13},
        {"Subsys QdTest", header + Row("QdTest", "CHECK", "     ", "STATS", "DEBUG") + "\n", "", 13},
        {"Subsys NoSuchSubsystem", "", "OVT_UNKNOWN_SUBSYS", 13},
        {"Subsys QdTest bogus", "", "OVT_EOL_TEXT", 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Ran r = Line(c.line);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(dbgTestFlag(id, 15), c.flags);
    }
    dbgClearFlag(id, 15);
}

TEST_F(BuiltinsTest, SubsysAllListsOrSetsEverySubsystem) {
    const int n = dbgNumSubSystems();
    ASSERT_GE(n, 1);
    std::vector<int> saved;
    // Ids start at 1, so the mask of a subsystem is at saved[id - 1].
    for (int id = 1; id <= n; ++id) saved.push_back(dbgTestFlag(id, 15));
    std::string table =
        "\n"
        "           Subsystem   Check     Print     Stats     Debug\n"
        "           ---------   -----     -----     -----     -----\n";
    for (int id = 1; id <= n; ++id) {
        // Cleared first so that each expected row holds CHECK alone, whatever flags the subsystem
        // had.
        dbgClearFlag(id, 15);
        table += Row(dbgGetSubsysName(id), "CHECK", "     ", "     ", "     ");
    }
    table += "\n";
    EXPECT_EQ(Line("Subsys all check").out, table);
    for (int id = 1; id <= n; ++id) EXPECT_EQ(dbgTestFlag(id, 15), 1) << id;
    // The same table as after "all check" also shows that the bare command did not alter a flag.
    EXPECT_EQ(Line("Subsys").out, table);  // lists only
    EXPECT_EQ(Line("Subsys ALL").out, table);
    EXPECT_EQ(Line("Subsys all nocheck").code, "");
    for (int id = 1; id <= n; ++id) {
        EXPECT_EQ(dbgTestFlag(id, 15), 0) << id;
        // The mask has just been checked to be 0, so setting the saved bits brings back exactly
        // what the subsystem had before the test.
        dbgSetFlag(id, saved[static_cast<size_t>(id - 1)]);
    }
}

// ---- answer ----

std::string gDialog;
// Set by each case before its line runs; RecordDialog returns it as the number of the button
// chosen.
int16_t gDialogAnswer = 0;
// Stands in for the host's dialog and writes its arguments as one text. The button titles arrive
// already joined by "|", so "a" and "b" with a count of 2 read "Pick|a|b|2|0|-|1|QueltCmd".
int16_t RecordDialog(char* msg, char* buttons, int16_t count, UIicon_t icon, char* qap, unsigned char cleanup,
                     char* file) {
    gDialog = std::string(msg) + "|" + buttons + "|" + std::to_string(count) + "|" + std::to_string(icon) +
              "|" + (qap ? "qap" : "-") + "|" + std::to_string(cleanup) + "|" + file;
    return gDialogAnswer;
}

TEST_F(BuiltinsTest, AnswerTable) {
    // The routine is global to the process; the one found here goes back in at the end of the
    // test.
    const UIDialogProc old = InstallUIdialog(&RecordDialog);
    struct Case {
        const char* line;
        int16_t answer;
        const char* dialog;
    };
    const Case cases[] = {
        {"answer \"Go on?\"", 1, "Go on?|OK|1|0|-|1|QueltCmd"},
        {"answer \"Pick\" WITH \"a\"", 1, "Pick|a|1|0|-|1|QueltCmd"},
        {"answer \"Pick\" with \"a\" or \"b\"", 2, "Pick|a|b|2|0|-|1|QueltCmd"},
        {"answer \"Pick\" WITH \"a\" OR \"b\" OR \"c\"", 3, "Pick|a|b|c|3|0|-|1|QueltCmd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        gDialogAnswer = c.answer;
        const Ran r = Line(c.line);
        EXPECT_EQ(r.code, "");
        EXPECT_EQ(gDialog, c.dialog);
        // The command has no other result: the button's number is left as text in the variable IT.
        EXPECT_EQ(Var("IT"), std::to_string(c.answer));
    }
    EXPECT_EQ(Line("answer").code, "OVT_MISSING_ARG");
    // Without a dialog routine of the host the answer is 0.
    InstallUIdialog(nullptr);
    EXPECT_EQ(Line("answer \"Alone\"").code, "");
    EXPECT_EQ(Var("IT"), "0");
    InstallUIdialog(old);
}

// ---- help ----

TEST_F(BuiltinsTest, HelpTable) {
    // The heading and usage repeat the command's name as it was typed, so "HELP setecho" prints
    // "setecho" although it is listed as "SetEcho". An unknown topic prints nothing and raises no
    // error.
    RunSteps({
        {"help",
         "    Help available includes:\n"
         "     *   Help           -- Print this message.\n"
         "     *   Help <cmd>     -- Print description of specified command or function.\n"
         "     *   Help Commands  -- List all available commands.\n"
         "     *   Help Constants -- List the standard system constants.\n"
         "     *   Help Functions -- List all available functions.\n",
         ""},
        {"help nosuchtopic", "", ""},
        {"help add",
         "  add            -- Add an expression to a variable.\n"
         "\n  Usage:         add <expression:s> <destination:s>\n\n",
         ""},
        {"HELP setecho",
         "  setecho        -- Flag to echo all executed commands to the console.\n"
         "\n  Usage:         setecho <echo:b> <toggle:b>\n\n",
         ""},
        {"help put",
         "  put            -- Store expression into a variable.\n"
         "\n  Usage:         put <source:s> <variant:i> <destination:s>\n\n",
         ""},
        {"help reneW",
         "  reneW          -- Resets the problem and error counters.\n\n  Usage:         reneW\n\n", ""},
        {"help constants",
         "  eight = \"8\"\n  false = \"false\"\n  five = \"5\"\n  four = \"4\"\n  modem = \"0\"\n"
         "  nine = \"9\"\n  no = \"false\"\n  off = \"false\"\n  on = \"TRUE\"\n  one = \"1\"\n"
         "  printer = \"1\"\n  seven = \"7\"\n  six = \"6\"\n  ten = \"10\"\n  three = \"3\"\n"
         "  true = \"true\"\n  two = \"2\"\n  yes = \"true\"\n  zero = \"0\"\n",
         ""},
    });
}

TEST_F(BuiltinsTest, HelpCommandsListsSortedWithoutCase) {
    const Ran r = Line("help Commands");
    ASSERT_EQ(r.code, "");
    std::vector<std::string> names;
    size_t start = 0;
    while (start < r.out.size()) {
        const size_t end = r.out.find('\n', start);
        const std::string line = r.out.substr(start, end - start);
        EXPECT_EQ(line.substr(0, 2), "  ") << line;
        // The name runs from column 2 to the next space: in "  add            -- ..." that space
        // is at 5, which gives 3 characters.
        names.push_back(line.substr(2, line.find(' ', 2) - 2));
        start = end + 1;
    }
    // The order has to ignore case, since names such as "Global" and "LogCalls" mix with
    // lower-case ones and would come first in a plain byte comparison.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return CIstrcmp(a.c_str(), b.c_str()) < 0;
    }));
    for (const char* base : {"add", "answer", "consoleloG", "consolelogofF", "diva", "Global", "help",
                             "LogCalls", "put", "reneW", "SetEcho", "Subsys", "verbosE"})
        EXPECT_EQ(std::count(names.begin(), names.end(), base), 1) << base;
    EXPECT_NE(r.out.find("  verbosE        -- Sets the level of information that goes to the screen."),
              std::string::npos);
}

// ---- help for the host's resources ----

// A host resource: field name and index to text; bits and shorts read the text as a number.
using Fields = std::map<std::string, std::string>;
// Keys are compared with case, which is why the host command below has "description#0" and the
// host function "Description#0".
std::string FieldKey(const char* field, short index) {
    return std::string(field) + "#" + std::to_string(index);
}
// The handle's master pointer is really a Fields object cast to char*, so one dereference and the
// cast back reach the map.
const Fields& FieldsOf(char** data) { return *reinterpret_cast<Fields*>(*data); }
// A field that is not in the map reads as empty text, and through atoi as 0, so a test lists just
// the fields it cares about.
std::string FieldText(char** data, const char* field, short index) {
    auto it = FieldsOf(data).find(FieldKey(field, index));
    return it == FieldsOf(data).end() ? "" : it->second;
}
short FieldShort(char** data, void*, char* field, short index) {
    return static_cast<short>(std::atoi(FieldText(data, field, index).c_str()));
}
unsigned char FieldBit(char** data, void*, char* field, short index) {
    return FieldShort(data, nullptr, field, index) != 0;
}
// A careless reader: a text longer than the buffer fills it without a NUL.
void FieldString(char** data, void*, char* field, short index, char* buffer, short size) {
    const std::string text = FieldText(data, field, index);
    // With room to spare the NUL is copied too, by the + 1. A text of 3,000 characters fills the
    // whole buffer instead, and the help has to end it by itself.
    std::memcpy(buffer, text.c_str(), std::min(text.size() + 1, static_cast<size_t>(size)));
}

TEST_F(BuiltinsTest, HelpForHostCommandsAndFunctions) {
    // count is the number of templates and their indexes start at 1, while single fields use index
    // 0. In the output the quotes around 'WITH' are gone and the carriage return in the help text
    // starts a new indented line.
    Fields command = {{"Visible#0", "1"},    {"description#0", "Runs the host's thing"},
                      {"count#0", "2"},      {"syntax#1", "<x:i> 'WITH' <y:i>"},
                      {"syntax#2", "<x:i>"}, {"help#0", "First part\rSecond part"},
                      {"subrName#0", "put"}};
    Fields function = {{"Visible#0", "1"},      {"Description#0", "Gives a number"},
                       {"Syntax#0", "a, b"},    {"TheSyntax#0", "1"},
                       {"Help#0", "Long help"}, {"funcName#0", "nofunc"}};
    // The chain from map to data pointer to command_t to cmdPtr consists of locals whose addresses
    // are handed on, so they have to outlive every help call. It also means that a later change to
    // the map shows up in the next "help".
    char* commandData = reinterpret_cast<char*>(&command);
    char* functionData = reinterpret_cast<char*>(&function);
    command_t cmd{&commandData, LookupCallInfo("put")};
    Function_t fn{&functionData, LookupCallInfo("put")};
    command_t* cmdPtr = &cmd;
    Function_t* fnPtr = &fn;
    QueltAddHostCommand("hostCmd", &cmdPtr);
    QueltAddHostFunction("hostFn", &fnPtr);
    SettmpRHGetShortRoutine(&FieldShort);
    SettmpRHGetBitfieldRoutine(&FieldBit);
    SettmpRHGetStringRoutine(&FieldString);
    RunSteps({
        {"help hostcmd",
         "  hostcmd        -- Runs the host's thing\n\n"
         "  Usage:         hostcmd <x:i> WITH <y:i>\n"
         "                 hostcmd <x:i>\n"
         "\n  Description:\n    First part\n    Second part\n\n",
         ""},
        {"help hostFn",
         "  hostFn         -- Gives a number\n\n"
         "  Usage:         hostFn(a, b)\n"
         "                 the hostFn of a, b\n"
         "\n  Description:   Long help\n\n",
         ""},
    });
    command["count#0"] = "0";
    command["description#0"] = "";
    command["help#0"] = "";
    EXPECT_EQ(Line("help hostCmd").out,
              "  hostCmd        -- <no description>\n\n"
              "  Usage:         hostCmd str source, long variant, str destination\n\n");
    // Listed under its own name in place of the subroutine it runs.
    std::string out = Line("help commands").out;
    EXPECT_NE(out.find("  hostCmd        -- <no description>\n"), std::string::npos);
    EXPECT_EQ(out.find("  put "), std::string::npos);
    out = Line("help functions").out;
    EXPECT_NE(out.find("  hostFn         -- Gives a number\n"), std::string::npos);
    // A long description stays in the help's buffer; the console line is cut at 1,023.
    command["description#0"] = std::string(3000, 'd');
    // The heading before the description takes 20 characters, and 20 + 1,003 makes the 1,023 of
    // the cut; the newline is character 1,024.
    EXPECT_EQ(Line("help hostCmd").out.substr(0, 1024),
              "  hostCmd        -- " + std::string(1003, 'd') + "\n");
}

// A reader that refuses an index below 1 as the help would never ask for one.
void FieldStringFromOne(char** data, void* t, char* field, short index, char* buffer, short size) {
    // Index 0 has to pass, since single fields such as the description are read with it; a
    // negative index is the sign of a wrapped counter.
    if (index < 0) +XError("TEST_NEGATIVE_INDEX", "str field", field, 0);
    FieldString(data, t, field, index, buffer, size);
}

TEST_F(BuiltinsTest, HelpListsTheLargestTemplateCountOnce) {
    // 32,767 syntax lines: each printed once (a 16-bit index would wrap past
    // the last one and read line -32,768 on).
    Fields command = {
        {"Visible#0", "1"}, {"count#0", "32767"}, {"syntax#1", "<x:i>"}, {"syntax#32767", "<z:i>"}};
    char* commandData = reinterpret_cast<char*>(&command);
    command_t cmd{&commandData, LookupCallInfo("put")};
    command_t* cmdPtr = &cmd;
    QueltAddHostCommand("manyCmd", &cmdPtr);
    SettmpRHGetShortRoutine(&FieldShort);
    SettmpRHGetBitfieldRoutine(&FieldBit);
    SettmpRHGetStringRoutine(&FieldStringFromOne);
    const Ran r = Line("help manyCmd");
    EXPECT_EQ(r.code, "");
    // Each template gives one line, even those between the first and the last that have no text
    // here. The other 3 newlines are the description, the blank line after it and the blank line
    // at the end.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 32767 + 3);
    EXPECT_NE(r.out.find("  Usage:         manyCmd <x:i>\n"), std::string::npos);
    EXPECT_NE(r.out.find("                 manyCmd <z:i>\n"), std::string::npos);
}

// ---- console log and call log (files in the test's directory) ----

class BuiltinsFileTest : public BuiltinsTest {
protected:
    // The base class comes first, since the commands must exist. Both drive letters and the
    // current directory lead to the test's directory, so files named either way can be read back
    // there.
    void SetUp() override {
        BuiltinsTest::SetUp();
        ovcore::platform::MapDrive('C', ovtest::TestDir());
        ovcore::platform::MapDrive('T', ovtest::TestDir());
        ADirLocator::SetManufacturer(nullptr);
        AFileLocator::SetManufacturer(nullptr);
        std::filesystem::current_path(ovtest::TestDir());
        UnitTestBase::CloseLog();
    }
    void TearDown() override {
        // Logging stops while the drives that hold its file are still mapped and the command still
        // exists; the base class resets the interpreter last.
        Line("LogCalls off");
        SetQueltTempFileRoutine(nullptr);
        UnitTestBase::CloseLog();
        ovcore::platform::MapDrive('C', "");
        ovcore::platform::MapDrive('T', "");
        BuiltinsTest::TearDown();
    }
};

// Stands in for the host's choice of temporary directory: whatever name is asked for is placed on
// drive T, which is mapped to the test's directory. The directory locator is released on return,
// the file locator goes to the caller.
AFileLocator* TempInTestDir(char* name, unsigned char, short, AFileLocator* file) {
    DirLocatorPtr dir(ADirLocator::New());
    dir->Set("T:\\", "");
    return dir->GetFile(name, file);
}

TEST_F(BuiltinsFileTest, ConsoleLogOnAndOff) {
    RunSteps({
        {"consoleloG \"qlog\"", "  Logfile qlog.log turned ON (not necessarily name specified).\n", ""},
        {"put \"logged\"", "logged\n", ""},
        {"consolelogofF", "  Logfile turned OFF.\n", ""},
        {"put \"not logged\"", "not logged\n", ""},
        {"consoleloG", "  Logfile turned OFF.\n", ""},
        {"consoleloG qlog.log", "", "OVT_UNKNOWN_TOKEN"},  // no template: the '.' is no token
    });
    const std::string log = ovtest::ReadFile(ovtest::TestDir() + "/qlog.log");
    EXPECT_NE(log.find("logged\r\n"), std::string::npos);
    // "not logged" ends in "logged", so the search above would be satisfied by the wrong line as
    // well; this one shows that nothing was written after the log was turned off.
    EXPECT_EQ(log.find("not logged"), std::string::npos);
}

TEST_F(BuiltinsFileTest, LogCallsWritesEachCallUntilOff) {
    // Without this routine, and with no temporary directory set, LogCalls has no place for its
    // file and prints a notice instead.
    SetQueltTempFileRoutine(&TempInTestDir);
    RunSteps({
        {"put 1 INTO n", "", ""},
        {"LogCalls \"calls.txt\"", "", ""},
        {"add 2 TO n", "", ""},
        {"add 3 TO n", "", ""},
        {"LogCalls OFF", "", ""},
        {"add 4 TO n", "", ""},
    });
    EXPECT_EQ(ovtest::ReadFile(ovtest::TestDir() + "/calls.txt"), "add( 2, n)\nadd( 3, n)\n");
    // 1 + 2 + 3 + 4 is 10: the last add ran like the others and was merely not logged.
    EXPECT_EQ(Var("n"), "10");
    // Off is off: no routine left, no file named after the word.
    EXPECT_EQ(SetParmdumpRoutine(nullptr), nullptr);
    EXPECT_FALSE(std::filesystem::exists(ovtest::TestDir() + "/FALSE"));
    // "LogCalls" alone stops logging too.
    RunSteps({
        {"LogCalls \"calls5.txt\"", "", ""},
        {"add 5 TO n", "", ""},
        {"LogCalls", "", ""},
        {"add 6 TO n", "", ""},
    });
    EXPECT_EQ(ovtest::ReadFile(ovtest::TestDir() + "/calls5.txt"), "add( 5, n)\n");
    // Setting a routine returns the one before it, so null here means that LogCalls had already
    // removed its own.
    EXPECT_EQ(SetParmdumpRoutine(nullptr), nullptr);
}

// The host closes every file under the call log and opens one of its own:
// the next logged call says that the log is gone and logging stops; nothing
// reaches the host's file, and "LogCalls off" leaves it open.
TEST_F(BuiltinsFileTest, LogCallsStopsWhenItsFileIsClosedUnderIt) {
    SetQueltTempFileRoutine(&TempInTestDir);
    RunSteps({
        {"put 1 INTO n", "", ""},
        {"LogCalls \"calls6.txt\"", "", ""},
        {"add 2 TO n", "", ""},
    });
    // Closes the log's file without LogCalls being told. The host's file is opened right
    // afterwards so that a stale reference to the log could end up pointing at it.
    OVCloseAllFiles();
    AFileLocator* host = AFileLocator::New();
    host->Set("T:\\", "host.txt");
    fileRec_t** mine = host->Open(kDiskPermCreate | kDiskPermWrite, 0);
    host->Dispose();
    OVWriteFile(mine, 0, kFromStart, 4, "MINE");
    // The notice comes once, with the first call that finds the file gone. The second add prints
    // nothing, because logging has ended by then.
    RunSteps({
        {"add 3 TO n", "LogCalls: the file \"calls6.txt\" was closed; calls are no longer logged.\n", ""},
        {"add 4 TO n", "", ""},
        {"LogCalls off", "", ""},
    });
    // Losing the log must not cost the command its effect: 1 + 2 + 3 + 4 is 10.
    EXPECT_EQ(Var("n"), "10");
    EXPECT_EQ(ovtest::ReadFile(ovtest::TestDir() + "/calls6.txt"), "add( 2, n)\n");
    // Succeeds only while the file is still open, so "MINE!" below proves both that "LogCalls off"
    // did not close it and that no log entry was written in between.
    OVWriteFile(mine, 0, kFromEnd, 1, "!");  // still the host's, still open
    OVCloseFile(mine);
    EXPECT_EQ(ovtest::ReadFile(ovtest::TestDir() + "/host.txt"), "MINE!");
    EXPECT_EQ(SetParmdumpRoutine(nullptr), nullptr);
}

TEST_F(BuiltinsFileTest, LogCallsThatCannotNameItsFileSaysSo) {
    // No way to name a file in the temporary directory: a notice, logging off.
    RunSteps({
        {"LogCalls \"calls2.txt\"",
         "LogCalls: no file \"calls2.txt\" can be named in the temporary directory; calls are not logged.\n",
         ""},
        {"put 1 INTO n", "", ""},
        {"add 2 TO n", "", ""},
    });
    EXPECT_FALSE(std::filesystem::exists(ovtest::TestDir() + "/calls2.txt"));
    EXPECT_EQ(SetParmdumpRoutine(nullptr), nullptr);
}

TEST_F(BuiltinsFileTest, LogCallsNamesItsFileInTheFileSystemsTemporaryDirectory) {
    // Before the host sets the directory: the notice, and no fatal assertion.
    ovtest::RecordingFatal fatal;
    RunSteps({
        {"LogCalls \"calls4.txt\"",
         "LogCalls: no file \"calls4.txt\" can be named in the temporary directory; calls are not logged.\n",
         ""},
    });
    // The directory is made on disk first, as the locator set up below merely names it.
    std::filesystem::create_directories(ovtest::TestDir() + "/scratch");
    ADirLocator* dir = ADirLocator::New();
    dir->Set("T:\\", "scratch");
    SetFSTempDir(dir);
    RunSteps({
        {"put 1 INTO n", "", ""},
        {"LogCalls \"calls4.txt\"", "", ""},
        {"add 2 TO n", "", ""},
        {"LogCalls OFF", "", ""},
    });
    // Takes the directory away again, so that later tests start without one as this test did.
    DisposeFSTempDir();
    EXPECT_EQ(ovtest::ReadFile(ovtest::TestDir() + "/scratch/calls4.txt"), "add( 2, n)\n");
    EXPECT_EQ(fatal.Count(), 0u);
}

// A call log past 4 GiB (a sparse file here): an entry the full disk
// refuses is taken back to where it began, not to the low 32 bits of that.
TEST_F(BuiltinsFileTest, ACallLogPastFourGibibytesTakesBackOnlyTheRefusedEntry) {
    SetQueltTempFileRoutine(&TempInTestDir);
    RunSteps({{"put 1 INTO n", "", ""}, {"LogCalls \"calls7.txt\"", "", ""}});
    const std::string path = ovtest::TestDir() + "/calls7.txt";
    // 4,294,967,306, whose low 32 bits are 10. An offset kept in 32 bits would cut the file back
    // to 10 bytes and lose the first entry too.
    constexpr uint64_t kPast4GiB = (uint64_t{1} << 32) + 10;
    {
        ovcore::platform::File log;
        // A second handle stretches the file under the running log. The block closes it again
        // before the next entry is written.
        if (ovcore::platform::File::Open("T:\\calls7.txt", ovcore::platform::kOpenWrite, &log) != 0 ||
            log.Truncate(kPast4GiB) != 0) {
            // The skip leaves the test at once, so the log is closed and its file removed
            // beforehand.
            Line("LogCalls off");
            std::filesystem::remove(path);
            GTEST_SKIP() << "the file system here makes no file past 4 GiB";
        }
    }
    RunSteps({{"add 2 TO n", "", ""}});
    {
        // From the first write on, each one fails as on a full disk until the block ends, which
        // lets the "LogCalls off" after it run normally.
        ovtest::ScopedFileFault full(
            {.mask = ovtest::kFileOpWrite, .n = 1, .error = ENOSPC, .lasting = true});
        EXPECT_EQ(Line("add 3 TO n").code, "DISK_FULL");
    }
    RunSteps({{"LogCalls off", "", ""}});
    const std::string entry = "add( 2, n)\n";
    // One entry of 11 bytes is left, which makes 4,294,967,317: the entry for "add 3" is gone and
    // the one for "add 2" is whole.
    EXPECT_EQ(std::filesystem::file_size(path), kPast4GiB + entry.size());
    std::ifstream tail(path, std::ios::binary);
    // Jumps over the empty 4 GiB so that just the entry is read into memory.
    tail.seekg(static_cast<std::streamoff>(kPast4GiB));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(tail), {}), entry);
    // Closed before the removal, since some systems refuse to delete a file that is still open.
    tail.close();
    std::filesystem::remove(path);
}

}  // namespace OVTEST_FILE
}  // namespace
