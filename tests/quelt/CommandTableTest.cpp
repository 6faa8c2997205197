// Command tables: a handler's C++ signature checked against its declaration
// at registration (a table of pairs that match and that do not), a table
// registered whole or not at all, and handlers called with their declared
// parameters, "$name" read only where the handler asks for it.
#include <cstdint>
#include <string>

#include "ovcore/quelt/CommandTable.h"
#include "ovcore/text/OvText.h"

#include "QueltTestHelpers.h"

namespace {
namespace OVTEST_FILE {

using ovcore::detail::HandlerSignature;
using qtest::QueltTest;

// The empty functions here are never called by the tests; each lends its signature to
// CommandHandler, which turns it into the type names that the mismatch rows expect to read back.
void Str(const char*) {}
void Var(VarText) {}
void VarRef(const VarText&) {}
void TwoLongs(int32_t, int32_t) {}
void OneLong(int32_t) {}
// A plain long counts as an unsupported handler type and not as int32_t, even on a platform where
// both are 32 bits wide; bool is refused in the same way in favour of unsigned char.
void CLong(long) {}
void Flag(unsigned char) {}
void CppBool(bool) {}
void Reals(double, float) {}
void OneFloat(float) {}
void Shorts(int16_t, uint16_t) {}
void Unsigned(uint32_t) {}
void Time(timecode_t) {}
void Nothing() {}
void StrAndLong(const char*, int32_t) {}
void Pointer(void*) {}
int32_t LongOfLong(int32_t n) { return n; }
const char* Text() { return ""; }
unsigned char Yes() { return 1; }
double Half(double d) { return d / 2; }
int32_t Seven() { return 7; }

// One attempt at registration. The first three fields go into AddCheckedFunctionDef, the last
// three are what its error must say.
struct Pair {
    const char* returnType;
    const char* declaration;
    HandlerSignature handler;
    // For a mismatch: the parameters of "OVT_HANDLER_MISMATCH"; null: a match.
    const char* parameter;
    const char* declared;
    const char* found;
};

// Reads a named text parameter from the top level of the error's stack, where the registration
// error puts its details.
std::string Parm(const XError& e, const char* name) { return ovtest::StrParm(e, e.GetTopLevel(), name); }

TEST_F(QueltTest, HandlersAreCheckedAgainstTheirDeclarations) {
    // Has to come before the rows that declare a timecode: a type name that is not known, such as
    // "nosuch" in the table, is reported as "(unsupported)" and would fail the matching row.
    QueltInstallTimecodeType();
    const Pair pairs[] = {
        // Matches: each declaration type with the C++ type it is passed as.
        {"void", "str a", CommandHandler<Str>(), nullptr, nullptr, nullptr},
        {"void", "str a", CommandHandler<Var>(), nullptr, nullptr, nullptr},
        {"void", "str a", CommandHandler<VarRef>(), nullptr, nullptr, nullptr},
        {"void", "long a, long b", CommandHandler<TwoLongs>(), nullptr, nullptr, nullptr},
        {"void", "int a, enum b", CommandHandler<TwoLongs>(), nullptr, nullptr, nullptr},
        {"void", "Boolean b", CommandHandler<Flag>(), nullptr, nullptr, nullptr},
        {"void", "double d, float f", CommandHandler<Reals>(), nullptr, nullptr, nullptr},
        {"void", "short s, u_short u", CommandHandler<Shorts>(), nullptr, nullptr, nullptr},
        {"void", "u_long n", CommandHandler<Unsigned>(), nullptr, nullptr, nullptr},
        {"void", "timecode t", CommandHandler<Time>(), nullptr, nullptr, nullptr},
        {"void", nullptr, CommandHandler<Nothing>(), nullptr, nullptr, nullptr},
        {"void", "", CommandHandler<Nothing>(), nullptr, nullptr, nullptr},
        {"long", "long n", CommandHandler<LongOfLong>(), nullptr, nullptr, nullptr},
        {"str", nullptr, CommandHandler<Text>(), nullptr, nullptr, nullptr},
        {"Boolean", nullptr, CommandHandler<Yes>(), nullptr, nullptr, nullptr},
        {"double", "double d", CommandHandler<Half>(), nullptr, nullptr, nullptr},
        // Mismatches: the type, the count, the result.
        {"void", "long a", CommandHandler<CLong>(), "a", "int32_t", "(unsupported)"},
        {"void", "str a", CommandHandler<OneLong>(), "a", "const char*", "int32_t"},
        {"void", "long a", CommandHandler<Str>(), "a", "int32_t", "const char*"},
        {"void", "long a", CommandHandler<Var>(), "a", "int32_t", "const char*"},
        {"void", "Boolean b", CommandHandler<CppBool>(), "b", "uint8_t", "(unsupported)"},
        {"void", "Boolean b", CommandHandler<OneLong>(), "b", "uint8_t", "int32_t"},
        {"void", "double d", CommandHandler<OneFloat>(), "d", "double", "float"},
        {"void", "u_long n", CommandHandler<OneLong>(), "n", "uint32_t", "int32_t"},
        {"void", "timecode t", CommandHandler<OneLong>(), "t", "timecode_t", "int32_t"},
        {"void", "short s, short t", CommandHandler<Shorts>(), "t", "int16_t", "uint16_t"},
        {"void", "long a, long b", CommandHandler<OneLong>(), "b", "int32_t", "(none)"},
        {"void", "str a, long b", CommandHandler<Str>(), "b", "int32_t", "(none)"},
        {"void", nullptr, CommandHandler<Str>(), "#1", "(none)", "const char*"},
        {"void", "str a", CommandHandler<StrAndLong>(), "#2", "(none)", "int32_t"},
        {"void", "ptr p", CommandHandler<Pointer>(), "p", "(unsupported)", "pointer"},
        {"void", "nosuch x", CommandHandler<OneLong>(), "nosuch", "(unsupported)", "int32_t"},
        {"void", nullptr, CommandHandler<Seven>(), "(result)", "void", "int32_t"},
        {"long", nullptr, CommandHandler<Nothing>(), "(result)", "int32_t", "void"},
        {"str", nullptr, CommandHandler<Seven>(), "(result)", "const char*", "int32_t"},
        {"double", "double d", CommandHandler<Seven>(), "(result)", "double", "int32_t"},
    };
    // Every row registers under the one name "checked", so a matching row replaces the handler of
    // the row before it, and the comparison with p.handler.function() shows that the replacement
    // took place.
    for (const Pair& p : pairs) {
        SCOPED_TRACE(std::string(p.declaration ? p.declaration : "(no declaration)") + " -> " + p.returnType);
        // Caught hands back the raised error, or one whose code is null when nothing was raised;
        // the null code is what tells a match from a mismatch below.
        const XError e = ovtest::Caught([&] {
            AddCheckedFunctionDef(p.returnType, "checked", p.declaration, p.handler, nullptr, nullptr);
        });
        if (!p.parameter) {
            EXPECT_EQ(e.GetCode(), nullptr) << e.GetCode();
            // An ASSERT, because the next line dereferences the entry; a failure here ends the
            // whole test, not just this row.
            ASSERT_NE(LookupCallInfo("checked"), nullptr);
            EXPECT_EQ((*LookupCallInfo("checked"))->getHandler(), p.handler.function());
            continue;
        }
        ASSERT_NE(e.GetCode(), nullptr);
        EXPECT_STREQ(e.GetCode(), "OVT_HANDLER_MISMATCH");
        EXPECT_EQ(Parm(e, "command"), "checked");
        // This is the declared name where the declaration has the parameter, and "#n" where the
        // handler has more than were declared: "str a" against (const char*, int32_t) gives "#2".
        // A wrong return type gives "(result)", and an unknown type gives the type's own name,
        // "nosuch" and not "x".
        EXPECT_EQ(Parm(e, "parameter"), p.parameter);
        EXPECT_EQ(Parm(e, "declared"), p.declared);
        EXPECT_EQ(Parm(e, "handler"), p.found);
    }
}

TEST_F(QueltTest, ATableWithAMismatchRegistersNothing) {
    // The good row stands first on purpose: if rows were registered one by one as they were
    // checked, tbl_first would already be in place when tbl_second raised the error.
    const CommandRow rows[] = {
        {"tbl_first", "long a", CommandHandler<OneLong>(), "fine", nullptr, {}},
        {"tbl_second", "long a, str b", CommandHandler<OneLong>(), "short of one", nullptr, {}},
    };
    const XError e = ovtest::Caught([&] { RegisterCommands(rows); });
    ASSERT_NE(e.GetCode(), nullptr);
    EXPECT_STREQ(e.GetCode(), "OVT_HANDLER_MISMATCH");
    // The handler takes one int32_t, which fits "long a", so the check fails at the second
    // parameter, "b", for which the handler has "(none)".
    EXPECT_EQ(Parm(e, "command"), "tbl_second");
    EXPECT_EQ(Parm(e, "parameter"), "b");
    char text[512];
    e.ExpandString(text, sizeof text, nullptr);  // what a host prints at start-up
    EXPECT_STREQ(text,
                 "Exception: OVT_HANDLER_MISMATCH, command:tbl_second, parameter:b, declared:const char*, "
                 "handler:(none)");
    // Nothing was there before, so null for both names means that the failed call left no trace,
    // not even of the row that was fine.
    EXPECT_EQ(LookupCallInfo("tbl_first"), nullptr);
    EXPECT_EQ(LookupCallInfo("tbl_second"), nullptr);
}

// What the table's handlers saw, as text.
std::string gSeen;

// Null pointers are written as "(null)" so that they cannot be mistaken for empty text.
// std::to_string promotes the flag to int, which makes it the digit "1" and not the character with
// that code.
void Record(VarText name, const char* plain, int32_t n, unsigned char flag) {
    gSeen = std::string(name.get() ? name.get() : "(null)") + "|" + (plain ? plain : "(null)") + "|" +
            std::to_string(n) + "|" + std::to_string(flag);
}

TEST_F(QueltTest, TableRowsRegisterAndCallTheirHandlers) {
    // The row's last field lists syntax templates, each paired with defaults for parameters that
    // its template does not name. The first template has no flag, so "flag = 1" supplies it.
    const CommandRow rows[] = {
        {"tbl_record",
         "str name, str plain, long n, Boolean flag",
         CommandHandler<Record>(),
         "Records.",
         "Long help.",
         {{"<name:s> <plain:s> [<n:i>]", "flag = 1"}, {"", "n = -3"}}},
    };
    RegisterCommands(rows);
    CallDef** def = LookupCallInfo("tbl_record");
    ASSERT_NE(def, nullptr);
    EXPECT_STREQ((*def)->getDescription(), "Records.");
    EXPECT_STREQ((*def)->getHelpText(), "Long help.");
    // GetDefaults(0) and GetSyntax(1) below index this list, so a wrong count has to stop the test
    // first.
    ASSERT_EQ((*def)->NumSyntax(), 2);
    EXPECT_STREQ(static_cast<char*>(*(*def)->GetDefaults(0)), "flag = 1");
    EXPECT_STREQ(static_cast<char*>(*(*def)->GetSyntax(1)), "");

    SetVariable("who", "someone", scopeGlobal);
    // DoCommand takes a writable char*, so the line is kept in a std::string and not passed as a
    // literal.
    std::string line = "tbl_record \"$who\" \"$who\" 12";
    DoCommand(line.data());
    EXPECT_EQ(gSeen, "someone|$who|12|1");  // only VarText reads the variable
    line = "tbl_record \"$nobody\" x";
    DoCommand(line.data());
    // An undefined name leaves "$nobody" as it was typed. The optional n was left out of the line
    // and arrives as 0; the -3 belongs to the second template, which this line does not use.
    EXPECT_EQ(gSeen, "$nobody|x|0|1");
}

std::string gLog;

// Two commands share this handler and it is not told which one is running, so the name in the log
// has to come from the call in progress.
void Logs(const char* text) { PrintCallParms(text); }

TEST_F(QueltTest, HandlersLogUnderTheNameTheyWereCalledBy) {
    const CommandRow rows[] = {
        {"tbl_one", "str text", CommandHandler<Logs>(), nullptr, nullptr, {}},
        {"tbl_two", "str text", CommandHandler<Logs>(), nullptr, nullptr, {}},
    };
    RegisterCommands(rows);
    gLog.clear();
    // The lambda has to be free of captures to convert to a plain function pointer, which is why
    // it appends to a namespace-level string. The text comes with its length and is not read up to
    // a NUL.
    const ParmDumpProc old = SetParmdumpRoutine(
        [](const char* text, long length) { gLog.append(text, static_cast<size_t>(length)); });
    for (std::string line : {"tbl_one \"a\"", "tbl_two \"b\""}) DoCommand(line.data());
    // Outside a call there is no command name to log under, and the expected log shows that this
    // adds no line.
    PrintCallParms("no call in progress");
    // Put back so that commands run by later tests do not go on writing to gLog.
    SetParmdumpRoutine(old);
    EXPECT_EQ(gLog, "tbl_one( a)\ntbl_two( b)\n");
}

}  // namespace OVTEST_FILE
}  // namespace
