// The command language's call-outs (docs/callouts.md, section quelt), walked
// as a hostile host would: for each routine the language calls, one that
// re-enters the same kind of call without end, one that runs another
// command, one that deletes what its caller works on, and one that raises.
// Each ends in its row's answer, with the line's text put back, no call left
// in progress, and no library lock held inside the routine.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/quelt/CallDef.h"
#include "ovcore/quelt/CommandTable.h"
#include "ovcore/quelt/Quelt.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"

#include "QueltTestHelpers.h"

namespace {
namespace OVTEST_FILE {

enum class Act { kReenter, kOther, kDelete, kRaise };

Act gAct = Act::kOther;
int gCalls = 0;            // routine calls that acted
int gLocksHeld = 0;        // calls that found a library lock held
std::string gReenterLine;  // the line the routine runs again to re-enter

// What every routine of the walk does when called for the walk's own line.
void ActNow(void (*deleteCallersObject)()) {
    ++gCalls;
#ifndef NDEBUG
    if (ovcore::detail::LibraryLocksHeld() != 0) ++gLocksHeld;
#endif
    switch (gAct) {
        case Act::kReenter: {
            std::string line = gReenterLine;
            DoCommand(line.data());
            break;
        }
        case Act::kOther: {
            char line[] = "put 6 * 7 into answer";
            DoCommand(line);
            break;
        }
        case Act::kDelete: deleteCallersObject(); break;
        case Act::kRaise: +XError("CO_RAISED", 0);
    }
}

void ForgetTheState() { OvtResetState(); }

// ---- the routines, one per call-out ----

void HandlerCmd() { ActNow(ForgetTheState); }

char* Hook(char* line) {
    if (std::string(line).rfind("co_", 0) == 0) ActNow([] { SetPreprocess(nullptr); });
    return line;
}

command_t** CommandLoader(char* name) {
    if (std::string(name).rfind("co_", 0) == 0) ActNow([] { SetLoadCommandRsrcRoutine(nullptr); });
    return nullptr;
}

Function_t** FunctionLoader(char* name) {
    if (std::string(name).rfind("co_", 0) == 0) ActNow([] { SetLoadFunctionRsrcRoutine(nullptr); });
    return nullptr;
}

// A host command of the host's dictionary, run by the registry's co_plain;
// its field reader acts when asked its template count.
char gRsrcBytes[8] = {};
char* gRsrcData = gRsrcBytes;
command_t gRsrc{&gRsrcData, nullptr};
command_t* gRsrcPtr = &gRsrc;
short FieldReader(char**, void*, char* field, short) {
    if (std::string(field) == "Count") ActNow(ForgetTheState);
    return 0;
}
void InstallHostCommand() {
    gRsrc.call = LookupCallInfo("co_plain");
    QueltAddHostCommand("co_rsrc", &gRsrcPtr);
    SettmpRHGetShortRoutine(FieldReader);
}

unsigned char VarReader(const char* name, std::string* out) {
    if (std::string(name) == "co_var") ActNow([] { SetReadVarCB(nullptr); });
    *out = "read";
    return 1;
}

std::string gLogged;
void CallLog(const char* text, long length) {
    gLogged.append(text, static_cast<size_t>(length));
    ActNow([] { SetParmdumpRoutine(nullptr); });
}

std::string gText;
void PlainCmd() {}
int32_t TwiceFn(int32_t n) { return 2 * n; }
void TextCmd(const VarText& text) { gText = text.get() ? text.get() : "(null)"; }
void LoggedCmd(int32_t n) { PrintCallParms(n); }

constexpr CommandRow kWalkCommands[] = {
    {"co_handler", nullptr, CommandHandler<HandlerCmd>(), "", nullptr, {}},
    {"co_plain", nullptr, CommandHandler<PlainCmd>(), "", nullptr, {}},
    {"co_text", "str text", CommandHandler<TextCmd>(), "", nullptr, {}},
    {"co_logged", "long n", CommandHandler<LoggedCmd>(), "", nullptr, {}},
};

// One row: how its routine is installed, the line that reaches it, and the
// code each act ends in ("" when the line runs to its end).
struct Row {
    const char* callOut;
    void (*install)();
    const char* line;
    const char* reenter;
    const char* other;
    const char* remove;
    const char* raise;
};

const Row kRows[] = {
    {"command handler", [] {}, "co_handler", "OVT_RECURSION", "", "", "CO_RAISED"},
    {"pre-processing hook", [] { SetPreprocess(Hook); }, "co_plain", "OVT_RECURSION", "", "", "CO_RAISED"},
    {"command loader", [] { SetLoadCommandRsrcRoutine(CommandLoader); }, "co_plain", "OVT_RECURSION", "", "",
     "CO_RAISED"},
    {"function loader", [] { SetLoadFunctionRsrcRoutine(FunctionLoader); }, "put co_f(1)", "OVT_RECURSION",
     "", "", "CO_RAISED"},
    {"resource field reader", InstallHostCommand, "co_rsrc", "OVT_RECURSION", "", "", "CO_RAISED"},
    {"\"$name\" reader", [] { SetReadVarCB(VarReader); }, "co_text \"$co_var\"", "OVT_RECURSION", "", "",
     "CO_RAISED"},
    // A call the log routine makes is not logged: re-entry ends.
    {"call-log routine", [] { SetParmdumpRoutine(CallLog); }, "co_logged 5", "", "", "", "CO_RAISED"},
};

class CallOuts : public qtest::QueltTest {
protected:
    void SetUp() override {
        QueltTest::SetUp();
        OvtResetState();
        OvtInit();
        RegisterCommands(kWalkCommands);
        AddFunctionDef("long", "co_f", "long n", reinterpret_cast<void*>(TwiceFn), nullptr, nullptr);
    }
    void TearDown() override {
        SetPreprocess(nullptr);
        SetParmdumpRoutine(nullptr);
        SetReadVarCB(ReadVariableAsText);
        OvtResetState();
        QueltTest::TearDown();
    }
};

TEST_F(CallOuts, EachRoutineEndsInItsRowsAnswer) {
    for (const Row& row : kRows) {
        const std::pair<Act, const char*> acts[] = {{Act::kReenter, row.reenter},
                                                    {Act::kOther, row.other},
                                                    {Act::kDelete, row.remove},
                                                    {Act::kRaise, row.raise}};
        for (const auto& [act, expected] : acts) {
            SCOPED_TRACE(std::string(row.callOut) + ", act " + std::to_string(static_cast<int>(act)));
            OvtResetState();
            OvtInit();
            SetReadVarCB(ReadVariableAsText);
            row.install();
            gAct = act;
            gCalls = 0;
            gLocksHeld = 0;
            gReenterLine = row.line;
            std::string text = row.line;
            const std::string code = ovtest::RaisedCode([&] { DoCommand(text.data()); });
            EXPECT_EQ(code, expected);
            EXPECT_GE(gCalls, 1);
            EXPECT_EQ(gLocksHeld, 0);
            EXPECT_EQ(text, row.line);  // every byte put back
            EXPECT_EQ(CurrentParmBlock(), nullptr);
            SetPreprocess(nullptr);
            SetLoadCommandRsrcRoutine(nullptr);
            SetLoadFunctionRsrcRoutine(nullptr);
            SettmpRHGetShortRoutine(nullptr);
            SetParmdumpRoutine(nullptr);
            SetReadVarCB(ReadVariableAsText);
            // The language goes on: a plain line runs.
            EXPECT_EQ(ovtest::RaisedCode([] {
                          char line[] = "put 1 into after";
                          DoCommand(line);
                      }),
                      "");
        }
    }
}

// The answered text of the reader survives the reader's own nested
// commands, and a call the log routine makes is not logged twice.
TEST_F(CallOuts, NestedCallsKeepTheOuterCallsTextsAndLog) {
    gAct = Act::kOther;
    SetReadVarCB(VarReader);
    char line[] = "co_text \"$co_var\"";
    DoCommand(line);
    EXPECT_EQ(gText, "read");
    SetReadVarCB(ReadVariableAsText);

    gLogged.clear();
    gAct = Act::kReenter;
    gReenterLine = "co_logged 6";
    SetParmdumpRoutine(CallLog);
    char logged[] = "co_logged 5";
    DoCommand(logged);
    SetParmdumpRoutine(nullptr);
    EXPECT_EQ(gLogged, "co_logged( 5)\n");
}

// The host's printf routine, through which every comment and cprintf is
// printed, runs a line that prints: its output is not printed again (it
// printed without end, each level's error printed through the routine too),
// and a raise from the routine passes on with its error level.
int gPrints = 0;
bool gPrintRaises = false;
int PrintfRunningLines(const char*, va_list) {
    ++gPrints;
#ifndef NDEBUG
    if (ovcore::detail::LibraryLocksHeld() != 0) ++gLocksHeld;
#endif
    char line[] = "put 1";
    DoCommand(line);
    if (gPrintRaises) +XError("CO_RAISED", 0);
    return 0;
}

TEST_F(CallOuts, APrintfRoutineThatPrintsIsNotCalledAgain) {
    gLocksHeld = 0;
    for (const bool raises : {false, true}) {
        SCOPED_TRACE(raises);
        gPrints = 0;
        gPrintRaises = raises;
        const PrintfProc old = dbgInstallPrintf(PrintfRunningLines);
        const std::string code = ovtest::RaisedCode([] {
            char line[] = "put 2";
            DoCommand(line);
        });
        dbgInstallPrintf(old);
        EXPECT_EQ(code, raises ? "CO_RAISED" : "");
        EXPECT_EQ(gPrints, raises ? 2 : 1);  // the error's line is printed too
    }
    EXPECT_EQ(gLocksHeld, 0);
}

}  // namespace OVTEST_FILE
}  // namespace
