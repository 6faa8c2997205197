// The language state: the host's resource routines, their defaults without
// a routine, the setters' answers, and what QueltInitState resets.
#include <cstring>
#include <functional>
#include <string>

#include "ovcore/quelt/QueltScript.h"
#include "ovcore/quelt/internal/QueltGeneration.h"

#include "QueltTestHelpers.h"

namespace {
namespace OVTEST_FILE {

using qtest::QueltTest;

// Both loaders answer null because these tests care about which routine is installed. They compare
// the address a setter hands back, so the null results themselves carry no meaning.
command_t** LoadCmd(char*) { return nullptr; }
Function_t** LoadFn(char*) { return nullptr; }
// The answer depends on the index, so a correct result shows that the index reached the routine:
// index 2 gives 42.
short GetShort(char**, void*, char*, short index) { return static_cast<short>(index + 40); }
// Putting the field name in brackets shows that the name was passed on. "Count" becomes "[Count]",
// and snprintf cuts and terminates the text within the size the caller gave.
void GetString(char**, void*, char* field, short, char* buffer, short size) {
    std::snprintf(buffer, static_cast<size_t>(size), "[%s]", field);
}
unsigned char GetBit(char**, void*, char*, short) { return 1; }
int gUpdates = 0;
// Besides counting calls, its address serves as a ready function pointer for the definitions added
// in the generation test.
void Update() { ++gUpdates; }
char* Hook(char* line) { return line; }

// The order matters: the first block needs a state with no routines installed, the second installs
// them, and the last initialises again. Each setter returns the routine it replaces, which is how
// the test sees what was there before.
TEST_F(QueltTest, HostRoutinesDefaultsAndSetters) {
    gUpdates = 0;
    char field[] = "Count";
    // The starting text is not empty, so a default that cleared or filled the buffer would show in
    // the comparison.
    char buffer[16] = "untouched";
    EXPECT_EQ(LoadCommandRsrc(field), nullptr);
    EXPECT_EQ(LoadFunctionRsrc(field), nullptr);
    EXPECT_EQ(tmpRHGetShort(nullptr, tmpOvTkTemplate, field, 1), 0);
    EXPECT_EQ(tmpRHGetBitfield(nullptr, tmpOvTkTemplate, field, 0), 0);
    tmpRHGetString(nullptr, tmpOvTkTemplate, field, 1, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "untouched");
    // Without a routine this call must simply return. The count of 1 checked further down also
    // proves that it did not reach Update.
    OvtUpdateRsrc();

    EXPECT_EQ(SetLoadCommandRsrcRoutine(LoadCmd), nullptr);
    // The first call replaced nothing and returned null; the second returns the routine the first
    // one installed.
    EXPECT_EQ(SetLoadCommandRsrcRoutine(LoadCmd), LoadCmd);
    EXPECT_EQ(SetLoadFunctionRsrcRoutine(LoadFn), nullptr);
    EXPECT_EQ(SettmpRHGetShortRoutine(GetShort), nullptr);
    EXPECT_EQ(SettmpRHGetStringRoutine(GetString), nullptr);
    EXPECT_EQ(SettmpRHGetBitfieldRoutine(GetBit), nullptr);
    EXPECT_EQ(SetUpdateRsrcRoutine(Update), nullptr);
    EXPECT_EQ(tmpRHGetShort(nullptr, tmpOvTkTemplate, field, 2), 42);
    tmpRHGetString(nullptr, tmpOvTkTemplate, field, 1, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "[Count]");
    EXPECT_EQ(tmpRHGetBitfield(nullptr, tmpOvTkTemplate, field, 0), 1);
    OvtUpdateRsrc();
    EXPECT_EQ(gUpdates, 1);

    // Initialising again resets the six routines, not the hook or the templates.
    SetPreprocess(Hook);
    // The template pointer is given a recognisable address so that surviving the initialisation
    // can be told apart from being reset to null.
    int templ = 0;
    tmpOvFnTemplate = &templ;
    QueltInitState();
    // Setting null doubles as a query, since the answer is the routine held until now. It would be
    // LoadCmd if the initialisation had left it in place.
    EXPECT_EQ(SetLoadCommandRsrcRoutine(nullptr), nullptr);
    EXPECT_EQ(SetUpdateRsrcRoutine(nullptr), nullptr);
    EXPECT_EQ(GetPreprocess(), Hook);
    EXPECT_EQ(tmpOvFnTemplate, &templ);
    // The pointer refers to a local variable of this test, so it must be cleared before that
    // variable goes away.
    tmpOvFnTemplate = nullptr;
}

TEST_F(QueltTest, FlagsAndHostDictionaries) {
    EXPECT_EQ(QueltGetEcho(), 0);
    EXPECT_EQ(QueltGetHiddenCommands(), 1);
    QueltSetEcho(1);
    EXPECT_EQ(QueltGetEcho(), 1);
    EXPECT_NE(QueltDebugSubsystem(), 0);
    EXPECT_EQ(QueltDebugSubsystem(), QueltDebugSubsystem());
    // The dictionary answers with the very address it was given, so the command and its pointer
    // are static and stay valid after the test body ends.
    static command_t cmd{nullptr, nullptr};
    static command_t* cmdPtr = &cmd;
    QueltAddHostCommand("Frob", &cmdPtr);
    // Added as "Frob" and found as "FROB": names are compared without regard to case. The spelling
    // "frob" after the reset therefore fails because the entry is gone, not because of its case.
    EXPECT_EQ(QueltFindHostCommand("FROB"), &cmdPtr);
    EXPECT_EQ(QueltFindHostCommand("other"), nullptr);
    QueltResetState();
    EXPECT_EQ(QueltFindHostCommand("frob"), nullptr);
    EXPECT_EQ(QueltGetEcho(), 0);
}

TEST_F(QueltTest, EveryChangeOfTheStateMovesTheOneGeneration) {
    // What a line means and which constants and globals there are is one
    // state with one generation; writing a value, reading, and the locals
    // of a level (checked by their own mark) move nothing.
    using ovcore::detail::StateGeneration;
    static command_t* cmd = nullptr;
    // The global is made before the cases run, so the later "value written" case changes an
    // existing value instead of creating a name, which would move the generation.
    SetVariable("held", "1", scopeGlobal);
    CallDef* def = AddCommandDef("gen_probe", nullptr, reinterpret_cast<void*>(Update), nullptr, nullptr);
    QueltLocals* outer = nullptr;
    struct Case {
        const char* name;
        // A std::function holds both the plain lambdas and those that capture def or outer, whose
        // types all differ.
        std::function<void()> change;
        bool moves;
    };
    // The cases run from top to bottom on one shared state, so they can't be reordered freely. The
    // push must come before the new local and the pop, and the pop uses the pointer that the push
    // stored in outer.
    const Case cases[] = {
        {"hook", [] { SetPreprocess(Hook); }, true},
        {"loader", [] { SetLoadCommandRsrcRoutine(LoadCmd); }, true},
        {"reader", [] { SettmpRHGetShortRoutine(GetShort); }, true},
        {"host command", [] { QueltAddHostCommand("gen_cmd", &cmd); }, true},
        {"echo", [] { QueltSetEcho(1); }, true},
        {"definition",
         [] { AddCommandDef("gen_new", nullptr, reinterpret_cast<void*>(Update), nullptr, nullptr); }, true},
        {"template", [def] { def->AddSyntax("<a:i>", nullptr); }, true},
        {"new global", [] { SetVariable("fresh", "2", scopeGlobal); }, true},
        {"constant", [] { SetVariable("kGen", "3", scopeConstant); }, true},
        {"locals pushed", [&outer] { outer = QueltPushLocals(); }, false},
        {"new local", [] { SetVariable("mine", "4", scopeLocal); }, false},
        {"locals popped", [&outer] { QueltPopLocals(outer); }, false},
        {"scripts reset", [] { QueltResetScripts(); }, true},
        {"value written", [] { SetVariable("held", "5", scopeGlobal); }, false},
        {"value read",
         [] {
             value_t v;
             ReadVariable("held", &v);
             ReleaseValue(&v);
         },
         false},
        {"lookup", [] { LookupCallInfo("gen_probe"); }, false},
        {"state reset", [] { QueltResetState(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The generation is read afresh for each case, so movement caused by the setup or by
        // earlier cases doesn't count. Only a difference is tested, not its size.
        const uint64_t before = StateGeneration::Now();
        c.change();
        EXPECT_EQ(StateGeneration::Now() != before, c.moves);
    }
}

TEST_F(QueltTest, RememberedPlacesFollowTheLocals) {
    // A remembered place is looked up again when the locals change: a local
    // made in them, new locals, the old ones back, new ones where deleted
    // ones were.
    using ovcore::detail::ReadVariableAt;
    using ovcore::detail::VariableSlot;
    SetVariable("x", "1", scopeGlobal);
    // One slot serves every lookup in this test, so each step starts with whatever place the
    // previous step remembered. A fresh slot each time would hide a stale one.
    VariableSlot slot;
    const auto viaSlot = [&slot] {
        value_t v = QueltEmptyValue();
        if (!ReadVariableAt("x", &slot, &v)) return std::string("<none>");
        return qtest::Describe(v);
    };
    // The lookup by name keeps no place and gives the answer the slot has to agree with at each
    // step.
    const auto viaName = [] {
        value_t v = QueltEmptyValue();
        return ReadVariable("x", &v) ? qtest::Describe(v) : std::string("<none>");
    };
    EXPECT_EQ(viaSlot(), "integer:1");
    EXPECT_EQ(viaName(), "integer:1");
    // The new locals hold no x yet, so both ways still reach the global.
    QueltLocals* outer = QueltPushLocals();
    EXPECT_EQ(viaSlot(), "integer:1");
    SetVariable("x", "2", scopeLocal);  // shadows the global
    EXPECT_EQ(viaSlot(), "integer:2");
    EXPECT_EQ(viaName(), "integer:2");
    QueltPopLocals(outer);
    EXPECT_EQ(viaSlot(), "integer:1");
    EXPECT_EQ(viaName(), "integer:1");
    // In the first round the slot reads 3 from locals that are then deleted. The next locals hold
    // one entry too, but it is y, so the slot must fall back to the global 1. Recognising locals
    // by address or entry count alone would not be enough here.
    for (int i = 3; i < 6; ++i) {  // locals made and deleted again, perhaps at one address
        outer = QueltPushLocals();
        SetVariable("x", std::to_string(i).c_str(), scopeLocal);
        EXPECT_EQ(viaSlot(), "integer:" + std::to_string(i));
        EXPECT_EQ(viaName(), "integer:" + std::to_string(i));
        QueltPopLocals(outer);
        outer = QueltPushLocals();
        SetVariable("y", "0", scopeLocal);  // as many entries, none of them x
        EXPECT_EQ(viaSlot(), "integer:1");
        EXPECT_EQ(viaName(), "integer:1");
        QueltPopLocals(outer);
    }
}

}  // namespace OVTEST_FILE
}  // namespace
