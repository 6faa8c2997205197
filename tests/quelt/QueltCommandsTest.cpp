// The console commands of the components below the language: registration
// (developer mode, once-flags) and each command run from a command line,
// with its printed text and its effect.
#include <cstring>
#include <string>
#include <vector>

#include "ovcore/debug/DebugFlags.h"
#include "ovcore/events/AClaim.h"
#include "ovcore/filesys/DiskRtns.h"
#include "ovcore/mem/OrunHandleMgr.h"
#include "ovcore/objsys/ADomain.h"
#include "ovcore/quelt/CommandTable.h"
#include "ovcore/quelt/commands/ComponentCommands.h"
#include "ovcore/runtime/DumpSections.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"

#include "QueltTestHelpers.h"

namespace {
namespace OVTEST_FILE {

using qtest::QueltTest;
using qtest::UnsetDeveloperModeTest;

// Runs one line through the command runner.
void RunLine(const char* line) {
    // DoCommand takes a mutable char pointer and cuts the line in place while it works, so a
    // literal can't be passed directly. The copy gives it a writable, NUL-terminated buffer that
    // lives until the call returns. An error raised by the command passes straight through to the
    // caller, which the RaisedCode checks below depend on.
    std::string text(line);
    DoCommand(text.data());
}

// Output of one line through dprintf.
std::string Printed(const char* line) {
    // The capture must be in place before the line runs, since the text is gathered as it is
    // printed. If the line raises, the error leaves here and the caller gets no text.
    ovtest::CapturePrintf capture;
    RunLine(line);
    return capture.Text();
}

// The language as a host brings it up: OvtInit, then the components' commands.
class CommandLanguageTest : public QueltTest {
protected:
    // The reset has to come before OvtInit, which returns at once when the language is already up.
    // Without it a test would start with the variables and definitions of whatever ran earlier.
    void SetUp() override {
        QueltTest::SetUp();
        OvtResetState();
        OvtInit();
    }
    void TearDown() override { OvtResetState(); }
};

class ComponentCommandsTest : public CommandLanguageTest {
protected:
    // The order matters: the language comes up first, then developer mode is set, and only then
    // are the commands registered. Registering a developer row while the mode is still unset is an
    // assertion, and with the mode at 0 those commands would be left out.
    void SetUp() override {
        CommandLanguageTest::SetUp();
        CallDef::SetDeveloperMode(1);
        QueltInitComponentCommands();
    }
};

// ---- registration ----

TEST_F(CommandLanguageTest, DeveloperCommandsNeedDeveloperMode) {
    // The mode is set to 0 here, which differs from never having been set: developer rows are
    // passed over quietly and no assertion is raised. "dump" is registered all the same, and is
    // found under either case.
    CallDef::SetDeveloperMode(0);
    QueltInitComponentCommands();
    for (const char* name : {"HandleStats", "ForceUniqueHandles", "DiskRtnFlags"})
        EXPECT_EQ(LookupCallInfo(name), nullptr) << name;
    ASSERT_NE(LookupCallInfo("DUMP"), nullptr);
    EXPECT_STREQ((*LookupCallInfo("dump"))->getParmDecl(), "str section");
    // A command that was left out behaves like a name nobody defined, so typing it gives the
    // ordinary unknown-command error.
    EXPECT_EQ(ovtest::RaisedCode([] { RunLine("DiskRtnFlags all"); }), "OVT_UNKNOWN_CMD");
}

// The components register their developer commands through a table row
// marked kDeveloperOnly, once per process; a row of the same kind shows the
// assertion whatever ran before.
void DevOnlyCmd() {}
// The handler is an empty function because the row is meant to be refused; only its kDeveloperOnly
// mark matters to the test.
constexpr CommandRow kDeveloperRow[] = {
    {"DevRowBeforeMode",
     nullptr,
     CommandHandler<DevOnlyCmd>(),
     "A developer row.",
     nullptr,
     {},
     kDeveloperOnly},
};

TEST_F(UnsetDeveloperModeTest, DeveloperRegistrationBeforeTheModeIsAnAssertion) {
    // The recorder has to exist before the registration, so that the assertion's message is kept
    // and the test goes on to check that the refused row left no definition behind.
    ovtest::RecordingFatal fatal;
    RegisterCommands(kDeveloperRow);
    EXPECT_NE(fatal.LastMessage().find("DeveloperModeIsSet"), std::string::npos);
    EXPECT_EQ(LookupCallInfo("DevRowBeforeMode"), nullptr);
}

TEST_F(ComponentCommandsTest, EachRegistersOnceWithItsDeclarationAndDescription) {
    QueltInitComponentCommands();  // the once-flags keep the developer commands single
    struct Case {
        const char* name;
        const char* decl;
        const char* description;
    };
    const Case cases[] = {
        {"HandleStats", nullptr, "Dump stats about OrunHandleMgr"},
        {"ForceUniqueHandles", "str boolString", "Force all Orun Handle Mgr handles to be unique."},
        {"DiskRtnFlags", "str commandOptions", "Set debug options for diskrtns."},
    };
    for (const Case& c : cases) {
        CallDef** def = LookupCallInfo(c.name);
        ASSERT_NE(def, nullptr) << c.name;
        // A command without parameters has a null declaration, and a std::string can't be built
        // from null, so both sides turn null into "" before they are compared.
        EXPECT_EQ((*def)->getParmDecl() ? std::string((*def)->getParmDecl()) : "",
                  c.decl ? std::string(c.decl) : "")
            << c.name;
        EXPECT_STREQ((*def)->getDescription(), c.description);
        EXPECT_EQ((*def)->getReturnID(), 0);
        // A lookup by name answers with one definition and would hide a duplicate, so the whole
        // list is walked and the entries with this exact name are counted.
        int seen = 0;
        for (CallDef** d : CallDef::AllDefinitions())
            if (std::strcmp((*d)->getName(), c.name) == 0) ++seen;
        EXPECT_EQ(seen, 1) << c.name;
    }
}

// ---- DiskRtnFlags ----

std::string DiskHelpText() {
    // The expected help is compared as a whole, so a change to a single tab or space in the
    // command's text must be repeated here.
    return "\n"
           "DiskRtnFlags allows turning on certain debugging printfs during filesystem activity.\n"
           "It uses OsPrintf which on NT will print out to your debugger output window.\n"
           "\n"
           "syntax: DiskRtnFlags option\n"
           "  where 'option' is one of:\n"
           "\tHelp (h)          - to print this help message.\n"
           "\tAll\t(a)           - to turn on all debug messages.\n"
           "\tNone (non)        - to turn off all debug messages.\n"
           "\tOpenClose (o)     - to turn on all debug messages for opening and closing files.\n"
           "\tWrite (w)         - to turn on all debug messages for writing files.\n"
           "\tRead (r)          - to turn on all debug messages for reading files.\n"
           "\tCreate (c)        - to turn on all debug messages for creating files.\n"
           "\tNoOpenClose (noo) - to turn off all debug messages for opening and closing files.\n"
           "\tNoWrite (now)     - to turn off all debug messages for writing files.\n"
           "\tNoRead (nor)      - to turn off all debug messages for reading files.\n"
           "\tNoCreate (noc)    - to turn off all debug messages for creating files.\n"
           "Only the unique part of the command need be used (as shown in parens).\n"
           "For example to show all opens and closes just type: 'DiskRtnFlags o'\n"
           "\n";
}

TEST_F(ComponentCommandsTest, DiskRtnFlagsOptions) {
    // Each row gives the flags before, the line, the flags after and whether help is printed. The
    // bits are 1 for open/close, 2 for write, 4 for read and 8 for create. "All" therefore gives
    // 15, and "nor" from 15 clears 4 and leaves 11. Rows that print help must leave the flags as
    // they were.
    struct Case {
        uint32_t before;
        const char* line;
        uint32_t after;
        bool help;
    };
    const Case cases[] = {
        {15, "DiskRtnFlags nor", 11, false},  // NoRead: bit 4 only
        {15, "DiskRtnFlags NoRead", 11, false},
        {6, "DiskRtnFlags n", 6, true},  // "n" is no option's unique part
        {0, "DiskRtnFlags A", 15, false},
        {0, "DiskRtnFlags all", 15, false},
        {15, "DiskRtnFlags non", 0, false},  // None wins before NoOpenClose
        {15, "diskrtnflags NONE", 0, false},
        {0, "DiskRtnFlags o", 1, false},
        {1, "DiskRtnFlags w", 3, false},
        {3, "DiskRtnFlags Read", 7, false},
        {7, "DiskRtnFlags c", 15, false},
        {15, "DiskRtnFlags noo", 14, false},
        {15, "DiskRtnFlags now", 13, false},
        {15, "DiskRtnFlags noc", 7, false},
        {5, "DiskRtnFlags h", 5, true},
        {5, "DiskRtnFlags", 5, true},
        {5, "DiskRtnFlags ''", 5, true},
        {5, "DiskRtnFlags xyz", 5, true},
        {5, "DiskRtnFlags no", 5, true},  // shorter than the three characters compared
    };
    for (const Case& c : cases) {
        // Flags are set afresh for each row, so a row doesn't depend on the result of the one
        // above it.
        SetDiskRtnDbgFlags(c.before);
        const std::string out = Printed(c.line);
        EXPECT_EQ(GetDiskRtnDbgFlags(), c.after) << c.line;
        EXPECT_EQ(out, c.help ? DiskHelpText() : std::string()) << c.line;
    }
    SetDiskRtnDbgFlags(0);
}

// ---- the handle manager ----

TEST_F(ComponentCommandsTest, ForceUniqueHandlesSetsClearsAndToggles) {
    // Builds the message from the word put before each state. For example, change("NOT ", "")
    // gives "changing from NOT forcing unique handles to forcing unique handles."
    auto change = [](const std::string& from, const std::string& to) {
        return "OrunHandleMgr: changing from " + from + "forcing unique handles to " + to +
               "forcing unique handles.\n";
    };
    const std::string keepOn = "OrunHandleMgr: leaving unchanged. Currently forcing unique handles.\n";
    const std::string keepOff = "OrunHandleMgr: leaving unchanged. Currently NOT forcing unique handles.\n";
    // Words for true and false set the state, and asking for the state already in force prints the
    // "leaving unchanged" text. An argument that is neither, such as "maybe", acts like the bare
    // command and toggles: 1 becomes 0.
    const struct {
        unsigned char before;
        const char* line;
        unsigned char after;
        std::string printed;
    } cases[] = {
        {0, "ForceUniqueHandles 1", 1, change("NOT ", "")},
        {0, "ForceUniqueHandles true", 1, change("NOT ", "")},
        {1, "ForceUniqueHandles T", 1, keepOn},
        {1, "ForceUniqueHandles 0", 0, change("", "NOT ")},
        {1, "ForceUniqueHandles False", 0, change("", "NOT ")},
        {0, "ForceUniqueHandles f", 0, keepOff},
        {0, "ForceUniqueHandles", 1, change("NOT ", "")},  // bare: toggles
        {1, "ForceUniqueHandles", 0, change("", "NOT ")},
        {1, "ForceUniqueHandles maybe", 0, change("", "NOT ")},
    };
    for (const auto& c : cases) {
        OrunHandleMgr::SetForceUniqueHandles(c.before);
        // The cast makes the old state print as a number; an unsigned char would be streamed as a
        // raw character.
        EXPECT_EQ(Printed(c.line), c.printed) << c.line << " from " << int(c.before);
        EXPECT_EQ(OrunHandleMgr::GetForceUniqueHandles(), c.after) << c.line;
    }
    OrunHandleMgr::SetForceUniqueHandles(0);
}

TEST_F(ComponentCommandsTest, ForcedUniqueHandlesAreNeverHandedOutAgain) {
    RunLine("ForceUniqueHandles 1");
    std::vector<Handle> seen;
    // Each handle is deleted before the next is created, which is just when a freed slot could be
    // reused. The new handle is compared with all the earlier ones, not only the last.
    for (int i = 0; i < 4; ++i) {
        Handle h = OrunHandleMgr::CreateHandle(nullptr);
        for (Handle earlier : seen) EXPECT_NE(h, earlier) << "pass " << i;
        seen.push_back(h);
        OrunHandleMgr::DeleteHandle(h);
    }
    RunLine("ForceUniqueHandles 0");
    Handle reused = OrunHandleMgr::CreateHandle(nullptr);
    OrunHandleMgr::DeleteHandle(reused);
    EXPECT_EQ(OrunHandleMgr::CreateHandle(nullptr), reused);  // the freed slot comes first again
    OrunHandleMgr::DeleteHandle(reused);
}

TEST_F(ComponentCommandsTest, HandleStatsPrintsTheCounters) {
    ovtest::CapturePrintf expected;
    // The reference text comes from calling the manager directly through the same dprintf. The two
    // outputs can match only while no counter changes between them, so no handle may be created or
    // deleted in between.
    OrunHandleMgr::DumpStatistics(static_cast<PrintfRtn>(dprintf));
    const std::string direct = expected.Text();
    expected.Clear();
    const std::string out = Printed("HandleStats");
    EXPECT_EQ(out, direct);
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the output begins with the heading.
    EXPECT_EQ(out.rfind("OrunHandleMgr statistics:\n\tNumMasterBlocks\t\t= ", 0), 0u) << out;
    EXPECT_NE(out.find("\tMaxCurrentHandles\t= "), std::string::npos);
}

// ---- claims ----

TEST_F(ComponentCommandsTest, LogClaimsSetsTheTraceLevelFromItsLowByte) {
    ASSERT_NE(LookupCallInfo("LogClaims"), nullptr);
    EXPECT_STREQ((*LookupCallInfo("LogClaims"))->getParmDecl(), "int LogLevel");
    struct Case {
        const char* line;
        unsigned char level;
    } const cases[] = {{"LogClaims 1", 1}, {"LogClaims 0", 0}, {"LogClaims 258", 2}, {"LogClaims 256", 0}};
    // Only the low byte of the argument is kept: 258 is 256 + 2 and gives level 2, while 256
    // leaves 0 and turns tracing off.
    for (const Case& c : cases) {
        RunLine(c.line);
        EXPECT_EQ(GetClaimTraceLevel(), c.level) << c.line;
    }
    SetClaimTraceLevel(0);
}

// ---- dump ----

void SectionA(PrintfRtn printf) { printf("contents of alpha\n"); }
void SectionB(PrintfRtn printf) { printf("contents of beta\n"); }

TEST_F(ComponentCommandsTest, DumpListsDumpsOneOrAll) {
    // Both sections go in one after the other because the listing is expected to show them on
    // adjacent lines, in this order.
    DmpInstall(SectionA, "Alpha Section", false);
    DmpInstall(SectionB, "Beta Section", false);
    // The word "sections" in any case asks for the names alone, so the dump heading must not
    // appear.
    const std::string listed = Printed("dump SECTIONS");
    EXPECT_NE(listed.find("    Alpha Section\n    Beta Section\n"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("ORUN SYSTEM DUMP"), std::string::npos);

    const std::string one = Printed("dump alp");  // a prefix, any case
    EXPECT_EQ(one.rfind("\nORUN SYSTEM DUMP - ", 0), 0u) << one;
    EXPECT_NE(one.find("contents of alpha\n"), std::string::npos) << one;
    EXPECT_EQ(one.find("contents of beta"), std::string::npos) << one;

    // With no argument both sections are dumped. The checks search for their texts instead of
    // comparing the whole output, as other sections may be installed too.
    const std::string all = Printed("dump");
    EXPECT_NE(all.find("contents of alpha\n"), std::string::npos);
    EXPECT_NE(all.find("contents of beta\n"), std::string::npos);
    // The sections are removed by hand so that later dumps in the same process don't include them.
    DmpRemove(SectionA);
    DmpRemove(SectionB);
}

// ---- debug subsystems ----

TEST_F(CommandLanguageTest, DebugSubsystemsAreListedUpFrontWithTheIdsTheirComponentsTake) {
    // Before any file stream exists, "Subsys" knows its subsystem only when
    // it was registered up front. The subsystems stay registered for the
    // process (the components keep their ids), so only a run where no test
    // before this one made a file stream can see it unknown.
    if (dbgGetSubSystemID("FileStream") == 0) {
        EXPECT_EQ(ovtest::RaisedCode([] { RunLine("Subsys FileStream print"); }), "OVT_UNKNOWN_SUBSYS");
    }
    QueltRegisterDebugSubsystems();
    const int count = dbgNumSubSystems();
    // The table each component declares, none listed by hand: those of
    // the components linked into this program.
    int declared = 0;
    // Walks the linked list of declarations and every row of each table. An id of 0 means the name
    // is unknown, so a declared subsystem that wasn't registered fails here under its own name.
    for (const DebugSubsystemDeclaration* d = DebugSubsystemDeclaration::First(); d; d = d->Next()) {
        for (const DebugSubsystem& s : d->Table()) {
            EXPECT_NE(dbgGetSubSystemID(s.name), 0) << s.name;
            ++declared;
        }
    }
    // A lower bound, so that a component may declare more subsystems without breaking the test.
    EXPECT_GE(declared, 6);  // object system, file streams, disk routines, shared storage
    for (const char* name : {"PClass", "Domain", "DomainData", "FileStream", "DiskRtnsIOSize", "QuarnIoctl"})
        EXPECT_NE(dbgGetSubSystemID(name), 0) << name;
    // A second registration must find the names already present and add none, which the unchanged
    // count shows.
    QueltRegisterDebugSubsystems();
    EXPECT_EQ(dbgNumSubSystems(), count);
    const std::string listed = Printed("Subsys");
    EXPECT_NE(listed.find("          FileStream     "), std::string::npos) << listed;
    RunLine("Subsys FileStream print");
    // "print" turns on flag 2 of the named subsystem, and the test call answers with the flag's
    // own value, not with 1.
    EXPECT_EQ(dbgTestFlag(dbgGetSubSystemID("FileStream"), 2), 2);
    // The class must take the id registered up front. A second entry for "Domain" would show as a
    // different id or a higher count.
    ADomain::InitClass();  // the component registers its own at first use
    EXPECT_EQ(ADomain::DomainDbgID, dbgGetSubSystemID("Domain"));
    EXPECT_EQ(dbgNumSubSystems(), count);
}

TEST_F(ComponentCommandsTest, ArgumentsMayNameVariables) {
    // The variable has to hold its text before the command names it. "$option" is then read as
    // "nor", which clears the read bit: 15 - 4 = 11.
    RunLine("put \"nor\" INTO option");
    SetDiskRtnDbgFlags(15);
    RunLine("DiskRtnFlags \"$option\"");  // quoted: the lexer has no "$" token
    EXPECT_EQ(GetDiskRtnDbgFlags(), 11u);
    SetDiskRtnDbgFlags(0);
}

}  // namespace OVTEST_FILE
}  // namespace
