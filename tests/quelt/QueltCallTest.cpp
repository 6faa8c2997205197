// The registry, parameter blocks and typed calls: handlers of every return
// type called with their declared parameters (floats and doubles beyond the
// registers included), positional and named records, defaults, "$"
// substitution, and the release of argument texts on every path.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ovcore/base/internal/NumberText.h"
#include "ovcore/lists/CStringDict.h"
#include "ovcore/quelt/CommandTable.h"
#include "ovcore/text/OvText.h"

#include "QueltTestHelpers.h"

namespace {
namespace OVTEST_FILE {

using qtest::Describe;
using qtest::QueltTest;
using qtest::UnsetDeveloperModeTest;

// ---- registry ----

void Nothing() {}

// CountRegPut is handed over as a plain function and has no state of its own, so it counts in this
// global, which must be zeroed before each walk.
int gRegPutEntries = 0;
void CountRegPut(const char* key, void* value) {
    if (std::strcmp(key, "reg_put") == 0 && value) ++gRegPutEntries;
}

// Registering a name twice keeps both definitions. A lookup, blind to case, answers with the
// newest one, while the older one stays reachable through the walk over all definitions.
TEST_F(QueltTest, RegistryFindsTheNewestAndWalksAll) {
    EXPECT_EQ(LookupCallInfo("neverRegistered"), nullptr);
    CallDef* first = AddCommandDef("reg_put", "str a", reinterpret_cast<void*>(Nothing), "first", "help1");
    CallDef* second = AddCommandDef("reg_put", nullptr, reinterpret_cast<void*>(Nothing), nullptr, nullptr);
    ASSERT_NE(LookupCallInfo("REG_PUT"), nullptr);
    EXPECT_EQ(*LookupCallInfo("REG_PUT"), second);
    int seen = 0;
    // The walk may pass definitions that other code registered, so just these two are counted, by
    // pointer and not by name, which they share.
    for (CallDef** d : CallDef::AllDefinitions())
        if (*d == first || *d == second) ++seen;
    EXPECT_EQ(seen, 2);
    EXPECT_STREQ(first->getParmDecl(), "str a");
    EXPECT_EQ(second->getParmDecl(), nullptr);
    EXPECT_EQ(second->getDescription(), nullptr);
    // A return ID of 0 marks a command, which has no result, as opposed to a function.
    EXPECT_EQ(second->getReturnID(), 0);
    char** h = NewTextHandle("reg_put");
    EXPECT_EQ(*LookupCallInfoHdl(h), second);
    // The registry itself: a case-blind dictionary of the definitions' handles.
    ASSERT_NE(CallDef::GetCallList(), nullptr);
    EXPECT_EQ(CallDef::GetCallList(), CallDef::call_list);
    EXPECT_EQ(CallDef::call_list->Lookup("Reg_Put"), static_cast<void*>(LookupCallInfo("reg_put")));
    gRegPutEntries = 0;
    // The dictionary holds one entry for each definition, not for each name, so a sorted walk
    // meets "reg_put" twice.
    CallDef::call_list->DoForEachSorted(CountRegPut);
    EXPECT_EQ(gRegPutEntries, 2);
    // The text handle is moved into a string value so that ReleaseValue frees it. It must not be
    // used after that.
    value_t v = QueltEmptyValue();
    v.type = valString;
    v.text = h;
    ReleaseValue(&v);
}

// A failed lookup must not stick to its spelling, and neither must a successful one. Once the
// second definition is added, both spellings that were already looked up have to move on from the
// first definition to the second.
TEST_F(QueltTest, LookupsSeeDefinitionsAddedAfterThem) {
    // Asked (and answered "none") before the name exists, then in other cases.
    EXPECT_EQ(LookupCallInfo("reg_later"), nullptr);
    EXPECT_EQ(LookupCallInfo("REG_LATER"), nullptr);
    CallDef* first = AddCommandDef("Reg_Later", nullptr, reinterpret_cast<void*>(Nothing), nullptr, nullptr);
    ASSERT_NE(LookupCallInfo("reg_later"), nullptr);
    EXPECT_EQ(*LookupCallInfo("reg_later"), first);
    EXPECT_EQ(*LookupCallInfo("REG_LATER"), first);
    CallDef* second =
        AddCommandDef("REG_later", "long n", reinterpret_cast<void*>(Nothing), nullptr, nullptr);
    EXPECT_EQ(*LookupCallInfo("reg_later"), second);
    EXPECT_EQ(*LookupCallInfo("REG_LATER"), second);
}

// The caller's buffer is overwritten after each hand-over. If the definition kept the pointer
// instead of a copy, both getters would show the new content.
TEST_F(QueltTest, DescriptionsAreCopiedAtRegistration) {
    char text[32] = "first text";
    CallDef* def = AddCommandDef("reg_copy", nullptr, reinterpret_cast<void*>(Nothing), text, text);
    std::strcpy(text, "overwritten");
    EXPECT_STREQ(def->getDescription(), "first text");
    EXPECT_STREQ(def->getHelpText(), "first text");
    // The buffer holds "overwritten" at this point, so that is the text the setter has to keep
    // when the buffer changes once more.
    def->setDescription(text);
    std::strcpy(text, "again");
    EXPECT_STREQ(def->getDescription(), "overwritten");
}

// AddSyntax answers with the index of the new entry, or -1 when it adds none. A null syntax is
// refused and uses up no slot, so the next call still gets index 0.
TEST_F(QueltTest, SyntaxListLimits) {
    CallDef* def = AddCommandDef("reg_syn", "long x", reinterpret_cast<void*>(Nothing), nullptr, nullptr);
    EXPECT_EQ(def->AddSyntax(nullptr, "variant = 1"), -1);
    EXPECT_EQ(def->AddSyntax("<verboselevel:i>", nullptr), 0);
    // Defaults passed as null are stored as an empty text, so a valid index gives a handle that
    // can be read.
    EXPECT_STREQ(static_cast<char*>(*def->GetDefaults(0)), "");
    EXPECT_STREQ(static_cast<char*>(*def->GetSyntax(0)), "<verboselevel:i>");
    // Index 0 is taken, the loop fills 1 to 30 and "last" gets 31. That makes 32 entries, and the
    // next one is refused without changing the count.
    for (int i = 1; i < 31; ++i) EXPECT_EQ(def->AddSyntax("", "x = 1"), i);
    EXPECT_EQ(def->AddSyntax("last", nullptr), 31);
    EXPECT_EQ(def->AddSyntax("one more", nullptr), -1);
    EXPECT_EQ(def->NumSyntax(), 32);
    // The getters answer null just outside the valid range of 0 to 31, at both ends for the
    // syntax.
    EXPECT_EQ(def->GetSyntax(-1), nullptr);
    EXPECT_EQ(def->GetSyntax(32), nullptr);
    EXPECT_EQ(def->GetDefaults(32), nullptr);
}

// The recorder keeps the assertion's message and lets the code run on, so the definition can be
// examined afterwards. "Void" is not a known type name, whereas the call fixture below registers a
// handler under "void".
TEST_F(QueltTest, UnknownReturnTypeIsAnAssertion) {
    ovtest::RecordingFatal fatal;
    CallDef* def =
        AddFunctionDef("Void", "reg_void", nullptr, reinterpret_cast<void*>(Nothing), nullptr, nullptr);
    ASSERT_EQ(fatal.Count(), 1u);
    EXPECT_NE(fatal.LastMessage().find("returnID != 0"), std::string::npos);
    EXPECT_EQ(def->getReturnID(), 0);  // registered as a command
}

TEST_F(QueltTest, ADefinitionWithoutAHandlerRaisesWhenCalled) {
    // Registered with a null handler: a call names nothing to run.
    AddCommandDef("reg_nohandler", "long n", nullptr, nullptr, nullptr);
    AddFunctionDef("long", "reg_nohandlerfn", nullptr, nullptr, nullptr, nullptr);
    std::string line = "reg_nohandler 5";
    // DoCommand takes a writable line, so it gets the buffer of a local string and not a literal.
    // RaisedCode gives the code of the error raised, or an empty string when there was none.
    EXPECT_EQ(ovtest::RaisedCode([&] { DoCommand(line.data()); }), "OVT_UNIMPLEMENTED");
    EXPECT_EQ(qtest::Eval("reg_nohandlerfn() + 1"), "OVT_UNIMPLEMENTED");
}

// The mode has to be set once before it is read. This fixture starts with it unset, so that both
// the early read and the second setting can be observed.
TEST_F(UnsetDeveloperModeTest, DeveloperModeOffRegistersNothing) {
    {
        // The recorder lives in its own block, so the first setting of the mode below runs without
        // one.
        ovtest::RecordingFatal fatal;
        CallDef::GetDeveloperMode();
        EXPECT_NE(fatal.LastMessage().find("DeveloperModeIsSet"), std::string::npos);
    }
    CallDef::SetDeveloperMode(0);
    // With the mode off the call answers null and leaves no entry under the name, so a caller has
    // to check the result before using it.
    EXPECT_EQ(
        AddDeveloperCommandDef("reg_dev_off", "str o", reinterpret_cast<void*>(Nothing), nullptr, nullptr),
        nullptr);
    EXPECT_EQ(LookupCallInfo("reg_dev_off"), nullptr);
    EXPECT_EQ(CallDef::DeveloperModeIsSet, 1);
    EXPECT_EQ(CallDef::DeveloperMode, 0);
    ovtest::RecordingFatal fatal;
    // A second setting asserts, but the new value is still stored once the recorder lets the code
    // go on, which is why the mode reads 1 below.
    CallDef::SetDeveloperMode(1);
    EXPECT_NE(fatal.LastMessage().find("!DeveloperModeIsSet"), std::string::npos);
    EXPECT_EQ(CallDef::DeveloperMode, 1);
}

// The size of a parameter block is checked when a command is registered, not when it is called. A
// refused declaration raises and leaves no entry behind.
TEST_F(QueltTest, DeclarationsBeyondTheBlockAreRefused) {
    std::string decl;
    // Each long takes 4 bytes, so 32 of them fill the block: 32 * 4 = 128. The extra one added
    // below would need 132.
    for (int i = 0; i < 32; ++i) decl += (i ? ", long p" : "long p") + std::to_string(i);
    EXPECT_NE(AddCommandDef("reg_fits", decl.c_str(), reinterpret_cast<void*>(Nothing), nullptr, nullptr),
              nullptr);
    decl += ", long extra";
    EXPECT_EQ(ovtest::RaisedCode([&] {
                  AddCommandDef("reg_too_big", decl.c_str(), reinterpret_cast<void*>(Nothing), nullptr,
                                nullptr);
              }),
              "OVT_OVERFLOW");
    EXPECT_EQ(LookupCallInfo("reg_too_big"), nullptr);
    // Sixteen doubles fill the 128 bytes exactly.
    std::string doubles;
    // The loop makes 17 doubles, one more than fit: 17 * 8 = 136 bytes.
    for (int i = 0; i < 17; ++i) doubles += (i ? ", double d" : "double d") + std::to_string(i);
    EXPECT_EQ(ovtest::RaisedCode([&] {
                  AddCommandDef("reg_doubles", doubles.c_str(), reinterpret_cast<void*>(Nothing), nullptr,
                                nullptr);
              }),
              "OVT_OVERFLOW");
}

// Each call reads one "type name" pair and moves the declaration pointer past it, so the same
// variable is passed until null comes back. The uneven spaces around types, names and commas are
// deliberate and must not end up in a name.
TEST_F(QueltTest, GetNameType2WalksTheDeclaration) {
    const char* decl = "  str source ,long  variant,Boolean no";
    MBTypeID tid = 0;
    long len = 0;
    const char* name = GetNameType2(&decl, &tid, &len);
    ASSERT_NE(name, nullptr);
    // The name is read by its length, because the text does not have to end where the name does.
    EXPECT_EQ(std::string(name, static_cast<size_t>(len)), "source");
    EXPECT_TRUE(MBIsType(tid, "str"));
    name = GetNameType2(&decl, &tid, &len);
    EXPECT_EQ(std::string(name, static_cast<size_t>(len)), "variant");
    EXPECT_TRUE(MBIsType(tid, "long"));
    name = GetNameType2(&decl, &tid, &len);
    EXPECT_EQ(std::string(name, static_cast<size_t>(len)), "no");
    EXPECT_TRUE(MBIsType(tid, "Boolean"));
    // Null is the answer both when the declaration has been used up and when there is none at all,
    // so one loop covers commands without parameters.
    EXPECT_EQ(GetNameType2(&decl, &tid, &len), nullptr);
    const char* none = nullptr;
    EXPECT_EQ(GetNameType2(&none, &tid, &len), nullptr);
}

TEST_F(QueltTest, MapTidParsetypeTable) {
    auto tid = [](const char* name) {
        MBTypeID t = 0;
        MBScanTypeName(name, &t);
        return t;
    };
    // A type ID of 0, meaning no type, maps to valAny, so it puts no limit on the kind of value.
    EXPECT_EQ(MapTidParsetype(0), valAny);
    for (const char* n : {"long", "u_long", "short", "u_short", "int", "enum"})
        EXPECT_EQ(MapTidParsetype(tid(n)), valInteger) << n;
    EXPECT_EQ(MapTidParsetype(tid("float")), valDouble);
    EXPECT_EQ(MapTidParsetype(tid("double")), valDouble);
    EXPECT_EQ(MapTidParsetype(tid("Boolean")), valBoolean);
    EXPECT_EQ(MapTidParsetype(tid("str")), valString);
    EXPECT_STREQ(ValueTypeToTypeName(valInteger), "long");
    EXPECT_STREQ(ValueTypeToTypeName(valString), "str");
    // The recorder is in place before the registration, since the unsupported type may be reported
    // at either step. "u_int" is not the same name as "uint", which the call fixture installs as a
    // synonym of u_long.
    ovtest::RecordingFatal fatal;
    CallDef* def =
        AddFunctionDef("u_int", "reg_uint", nullptr, reinterpret_cast<void*>(Nothing), nullptr, nullptr);
    value_t out;
    CallCommand(LookupCallInfo("reg_uint"), 0, nullptr, nullptr, &out);
    (void)def;
    EXPECT_NE(fatal.LastMessage().find("Type not supported yet....."), std::string::npos);
}

// "true", "false", "1" and "0" decide the result by themselves, whatever the second argument is,
// and the case of the words does not matter. Any other text gives the opposite of the second
// argument: "yes" with 1 gives 0, and with 0 gives 1.
TEST_F(QueltTest, ParseBoolString) {
    EXPECT_EQ(ParseBoolString("true", 0), 1);
    EXPECT_EQ(ParseBoolString("1", 0), 1);
    EXPECT_EQ(ParseBoolString("False", 1), 0);
    EXPECT_EQ(ParseBoolString("0", 1), 0);
    EXPECT_EQ(ParseBoolString("yes", 1), 0);
    EXPECT_EQ(ParseBoolString("yes", 0), 1);
    EXPECT_EQ(ParseBoolString(nullptr, 1), 0);
}

// ---- typed calls ----

// Records what the last handler received.
std::string gSeen;

// The parameter list shows the C type in which each declared type arrives: long as int32_t, u_long
// as uint32_t, Boolean as unsigned char and enum as int32_t. The order must match the declaration
// in SetUp, because a raw handler pointer carries no types that could be checked.
void TakesEverything(const char* s, int32_t l, int16_t sh, uint16_t us, unsigned char b, float f, double d,
                     uint32_t ul, int32_t e) {
    char buf[256];
    ovcore::detail::CFormat(buf, sizeof buf, "%s|%d|%d|%u|%u|%g|%g|%u|%d", s ? s : "(null)", l, sh, us, b, f,
                            d, ul, e);
    gSeen = buf;
}

// Each argument has its own weight, so a lost or swapped one changes the sum. Twelve doubles are
// more than the eight floating-point registers of the common 64-bit calling conventions, so the
// last ones travel on the stack.
double ManyDoubles(double a, double b, double c, double d, double e, double f, double g, double h, double i,
                   double j, double k, double l) {
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h + 9 * i + 10 * j + 11 * k + 12 * l;
}
// The tenth float lies beyond eight registers and counts a hundredfold, so an error in it stands
// out: for 1 to 10 the result is 45 + 1000 = 1045.
float ManyFloats(float a, float b, float c, float d, float e, float f, float g, float h, float i, float j) {
    return a + b + c + d + e + f + g + h + i + 100 * j;
}
// Integers and floating-point values are counted apart when registers are handed out, so mixing
// them shows whether each one lands in its own place. The weights 1000, 100 and 10 keep x, y and z
// from being confused with each other.
int32_t MixedBeyondRegisters(int32_t a, double x, int32_t b, float y, int32_t c, int32_t d, int32_t e,
                             int32_t f, int32_t g, double z, int32_t h) {
    return a + b + c + d + e + f + g + h + static_cast<int32_t>(x * 1000 + y * 100 + z * 10);
}
// The results below sit at the edges of their types. A negative short shows whether the sign
// survives, and 65535 whether a u_short is widened without one.
int16_t ShortRet() { return -2; }
uint16_t UShortRet() { return 65535; }
// Integer values are signed 32-bit numbers, so this result shows up as 4000000000 - 4294967296 =
// -294967296.
uint32_t ULongRet() { return 4000000000u; }
unsigned char BoolRet(int32_t n) { return n > 5; }
float FloatRet() { return 1.25f; }
const char* StrRet() { return "answer"; }
const char* NullStrRet() { return nullptr; }
timecode_t TcRet(timecode_t t) {
    t.frames += 1;
    return t;
}
// The unchecked enum handler answers in 8 bits. EnumRet32 gives the same value in 32 bits for the
// checked registration.
signed char EnumRet() { return -3; }
int32_t EnumRet32() { return -3; }

// An empty name makes a positional record, any other name is matched against the parameters. A
// text in the value belongs to the record until a call takes it over and frees it.
parm_t Rec(const char* name, value_t v) {
    parm_t p{};
    std::snprintf(p.name, sizeof p.name, "%s", name);
    p.value = v;
    return p;
}
value_t I(int32_t n) { return qtest::Int(n); }
value_t D(double d) { return qtest::Dbl(d); }
value_t S(const char* s) { return qtest::Str(s); }

// Gives either the described answer, such as "integer:-2", or the code of the error raised. The
// vector is a copy, but its records share their text handles with the caller's, and CallCommand
// frees those texts, so records holding texts serve for one call.
std::string Call(const char* name, std::vector<parm_t> records, const char* defaults = nullptr) {
    std::string out;
    const std::string code = ovtest::RaisedCode([&] {
        value_t v = QueltEmptyValue();
        CallCommand(LookupCallInfo(name), static_cast<short>(records.size()), records.data(), defaults, &v);
        out = Describe(v);
    });
    return code.empty() ? out : code;
}

class QueltCallTest : public QueltTest {
protected:
    void SetUp() override {
        QueltTest::SetUp();
        // The timecode type and the "uint" synonym must exist before the table below is
        // registered, since its rows name both as types.
        QueltInstallTimecodeType();
        MBInstallSynonym("uint", "u_long");
        // Each handler goes in unchecked (called through libffi) and, where
        // its C types allow, checked under "<name>_c" (called directly).
        struct Handler {
            const char* returnType;
            const char* name;
            const char* declaration;
            void* raw;
            // Carries the signature that CommandHandler takes from the function's C types, which a
            // raw pointer cannot offer.
            ovcore::HandlerSignature checked;
        };
        const Handler handlers[] = {
            {"void", "everything",
             "str s, long l, short sh, u_short us, Boolean b, float f, double d, u_long ul, enum e",
             reinterpret_cast<void*>(TakesEverything), CommandHandler<TakesEverything>()},
            {"double", "doubles",
             "double a, double b, double c, double d, double e, double f, double g, double h, double i, "
             "double j, double k, double l",
             reinterpret_cast<void*>(ManyDoubles), CommandHandler<ManyDoubles>()},
            {"float", "floats",
             "float a, float b, float c, float d, float e, float f, float g, float h, float i, float j",
             reinterpret_cast<void*>(ManyFloats), CommandHandler<ManyFloats>()},
            {"long", "mixed",
             "long a, double x, long b, float y, long c, long d, long e, long f, long g, double z, long h",
             reinterpret_cast<void*>(MixedBeyondRegisters), CommandHandler<MixedBeyondRegisters>()},
            {"short", "shortret", nullptr, reinterpret_cast<void*>(ShortRet), CommandHandler<ShortRet>()},
            {"u_short", "ushortret", nullptr, reinterpret_cast<void*>(UShortRet),
             CommandHandler<UShortRet>()},
            {"u_long", "ulongret", nullptr, reinterpret_cast<void*>(ULongRet), CommandHandler<ULongRet>()},
            {"uint", "uintret", nullptr, reinterpret_cast<void*>(ULongRet), CommandHandler<ULongRet>()},
            {"Boolean", "boolret", "long n", reinterpret_cast<void*>(BoolRet), CommandHandler<BoolRet>()},
            {"float", "floatret", nullptr, reinterpret_cast<void*>(FloatRet), CommandHandler<FloatRet>()},
            {"str", "strret", nullptr, reinterpret_cast<void*>(StrRet), CommandHandler<StrRet>()},
            {"str", "nullstrret", nullptr, reinterpret_cast<void*>(NullStrRet), CommandHandler<NullStrRet>()},
            {"timecode", "tcret", "timecode t", reinterpret_cast<void*>(TcRet), CommandHandler<TcRet>()},
            {"enum", "enumret", nullptr, reinterpret_cast<void*>(EnumRet), CommandHandler<EnumRet32>()},
        };
        for (const Handler& h : handlers) {
            AddFunctionDef(h.returnType, h.name, h.declaration, h.raw, nullptr, nullptr);
            const std::string checked = std::string(h.name) + "_c";
            // Both registrations share one declaration, so a test can run the same records through
            // either route by adding "_c" to the name.
            AddCheckedFunctionDef(h.returnType, checked.c_str(), h.declaration, h.checked, nullptr, nullptr);
        }
    }
};

TEST_F(QueltCallTest, CheckedHandlersCalledDirectlyGetAndGiveWhatTheTypedCallDoes) {
    std::vector<parm_t> twelve, ten;
    // ManyDoubles gives 650 for 1 to 12, the sum of the squares, so steps of 1.5 give 975. In the
    // same way 1045 * 0.25 = 261.25 for ManyFloats.
    for (int i = 1; i <= 12; ++i) twelve.push_back(Rec("", D(i * 1.5)));
    for (int i = 1; i <= 10; ++i) ten.push_back(Rec("", D(i * 0.25)));
    struct Case {
        const char* name;
        std::vector<parm_t> records;
        const char* defaults;
        const char* want;  // what the handler answered (or, for "everything", received)
    };
    // In the second "everything" row the number 12 becomes a text and "3.5" a double, while the
    // defaults supply b, f, sh and e. The default e = 200 is kept in 8 bits and comes out as 200 -
    // 256 = -56.
    const Case cases[] = {
        {"everything",
         {Rec("", S("text")), Rec("", I(-70000)), Rec("", I(-5)), Rec("", I(65535)), Rec("", I(1)),
          Rec("", D(1.5)), Rec("", D(2.25)), Rec("", I(-1)), Rec("", I(-2))},
         nullptr,
         "text|-70000|-5|65535|1|1.5|2.25|4294967295|-2"},
        {"everything",
         {Rec("d", S("3.5")), Rec("s", I(12))},
         "b = 1, f = 0.5, sh = -9, e = 200",
         "12|0|-9|0|1|0.5|3.5|0|-56"},
        {"doubles", twelve, nullptr, "double:975.0"},
        {"floats", ten, nullptr, "double:261.25"},
        {"mixed",
         {Rec("", I(1)), Rec("", D(0.5)), Rec("", I(2)), Rec("", D(0.25)), Rec("", I(3)), Rec("", I(4)),
          Rec("", I(5)), Rec("", I(6)), Rec("", I(7)), Rec("", D(2.0)), Rec("", I(8))},
         nullptr,
         "integer:581"},
        {"shortret", {}, nullptr, "integer:-2"},
        {"ushortret", {}, nullptr, "integer:65535"},
        {"ulongret", {}, nullptr, "integer:-294967296"},
        {"boolret", {Rec("", I(9))}, nullptr, "boolean:TRUE"},
        {"boolret", {Rec("", I(2))}, nullptr, "boolean:FALSE"},
        {"floatret", {}, nullptr, "double:1.25"},
        {"strret", {}, nullptr, "string:answer"},
        {"nullstrret", {}, nullptr, "string:"},
        {"tcret", {Rec("", qtest::Tc(29))}, nullptr, "timecode:00:00:01:00"},
    };
    for (const Case& c : cases) {
        for (const std::string& name : {std::string(c.name), std::string(c.name) + "_c"}) {
            gSeen.clear();
            std::vector<parm_t> records = c.records;  // the call frees its records' texts
            // Each text is duplicated for the call about to be made. Without that the first call
            // would free the table's own texts and the "_c" call would read released memory.
            for (parm_t& r : records)
                if (r.value.type == valString) r.value = S(*r.value.text);
            const std::string answer = Call(name.c_str(), records, c.defaults);
            // "everything" returns nothing, so what it recorded in gSeen is compared. The other
            // handlers are judged by their answer.
            EXPECT_EQ(name.starts_with("everything") ? gSeen : answer, c.want) << name << " " << answer;
        }
    }
    // The table still owns its original texts, because the calls consumed duplicates. They are
    // released here, after the last use.
    for (const Case& c : cases)
        for (parm_t r : c.records) ReleaseValue(&r.value);
    EXPECT_EQ(Call("enumret_c", {}), "integer:-3");
}

TEST_F(QueltCallTest, EveryParameterTypeArrivesAsItsCType) {
    gSeen.clear();
    // Unnamed records fill the parameters in declaration order. The value -70000 does not fit in
    // 16 bits, and -1 passed as a u_long arrives as 4294967295.
    Call("everything", {Rec("", S("text")), Rec("", I(-70000)), Rec("", I(-5)), Rec("", I(65535)),
                        Rec("", I(1)), Rec("", D(1.5)), Rec("", D(2.25)), Rec("", I(-1)), Rec("", I(-2))});
    EXPECT_EQ(gSeen, "text|-70000|-5|65535|1|1.5|2.25|4294967295|-2");
    // Named records in any order, coerced to their parameter's kind.
    Call("everything", {Rec("d", S("3.5")), Rec("s", I(12)), Rec("L", S("42"))}, "b = 1, f = 0.5, sh = -9");
    // "L" reaches the parameter l because record names match without regard to case. The
    // parameters us, ul and e have neither a record nor a default and arrive as zero.
    EXPECT_EQ(gSeen, "12|42|-9|0|1|0.5|3.5|0|0");
    // Nothing given: NULL text, false, zeros.
    Call("everything", {});
    EXPECT_EQ(gSeen, "(null)|0|0|0|0|0|0|0|0");
}

TEST_F(QueltCallTest, DefaultsReadThroughTheirTypesScanner) {
    struct Case {
        const char* defaults;
        const char* want;
    };
    // A signed number is read up to the first character that does not belong to it, so "12abc"
    // gives 12. An empty default gives 0, but a text that starts with no number raises instead of
    // counting as 0.
    const Case cases[] = {
        {"l = -123456789, ul = 10", "(null)|-123456789|0|0|0|0|0|16|0"},  // u_long reads hex
        {"l = 2147483648", "(null)|-2147483648|0|0|0|0|0|0|0"},           // cut to 32 bits
        {"l = 12abc", "(null)|12|0|0|0|0|0|0|0"},
        {"l = +5", "(null)|5|0|0|0|0|0|0|0"},
        {"l = ", "(null)|0|0|0|0|0|0|0|0"},
        {"l = x", "MB_SCAN_MISMATCM"},
    };
    for (const Case& c : cases) {
        gSeen.clear();
        const std::string got = Call("everything", {}, c.defaults);
        // When the default does not scan, the handler does not run and gSeen stays empty, so the
        // error code is compared in its place.
        EXPECT_EQ(got == "MB_SCAN_MISMATCM" ? got : gSeen, c.want) << c.defaults;
    }
}

TEST_F(QueltCallTest, ReturnValuesByTheirExactType) {
    std::vector<parm_t> twelve;
    for (int i = 1; i <= 12; ++i) twelve.push_back(Rec("", D(i)));
    EXPECT_EQ(Call("doubles", twelve), "double:650.0");
    std::vector<parm_t> ten;
    for (int i = 1; i <= 10; ++i) ten.push_back(Rec("", D(i)));
    EXPECT_EQ(Call("floats", ten), "double:1045.0");
    // The integers 1 to 8 add up to 36, and 0.5 * 1000 + 0.25 * 100 + 2 * 10 makes 545, together
    // 581.
    EXPECT_EQ(Call("mixed", {Rec("", I(1)), Rec("", D(0.5)), Rec("", I(2)), Rec("", D(0.25)), Rec("", I(3)),
                             Rec("", I(4)), Rec("", I(5)), Rec("", I(6)), Rec("", I(7)), Rec("", D(2.0)),
                             Rec("", I(8))}),
              "integer:581");
    EXPECT_EQ(Call("shortret", {}), "integer:-2");
    EXPECT_EQ(Call("ushortret", {}), "integer:65535");
    EXPECT_EQ(Call("ulongret", {}), "integer:-294967296");
    EXPECT_EQ(Call("uintret", {}), "integer:-294967296");
    EXPECT_EQ(Call("boolret", {Rec("", I(9))}), "boolean:TRUE");
    EXPECT_EQ(Call("boolret", {Rec("", I(2))}), "boolean:FALSE");
    EXPECT_EQ(Call("floatret", {}), "double:1.25");
    EXPECT_EQ(Call("strret", {}), "string:answer");
    EXPECT_EQ(Call("nullstrret", {}), "string:");
    EXPECT_EQ(Call("enumret", {}), "integer:-3");
    // One frame more than 29 is 30, which carries into a full second.
    EXPECT_EQ(Call("tcret", {Rec("", qtest::Tc(29))}), "timecode:00:00:01:00");
    EXPECT_EQ(Call("tcret", {}), "timecode:00:00:00:01");  // a zero timecode by default
    EXPECT_EQ(Call("tcret", {}, "t = 00:00:02:00"), "timecode:00:00:02:01");
    // Through the evaluator as well.
    EXPECT_EQ(qtest::Eval("doubles(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12) / 2"), "double:325.0");
}

// A function called without a place for its result raises and leaves "!!ERROR" in RESULT, so a
// script reading that variable does not take an older value for the answer.
TEST_F(QueltCallTest, FunctionWithoutResultSlot) {
    value_t* none = nullptr;
    EXPECT_EQ(ovtest::RaisedCode([&] { CallCommand(LookupCallInfo("strret"), 0, nullptr, nullptr, none); }),
              "retVal_NULL");
    std::string text;
    ReadVariableAsText("RESULT", &text);
    EXPECT_EQ(text, "!!ERROR");
    // The arguments come first: one that does not convert is the conversion's
    // error, and RESULT is left alone.
    SetVariable("RESULT", "before", scopeGlobal);
    std::vector<parm_t> records{Rec("", S("abc"))};
    // "abc" cannot become the long that boolret declares. The conversion fails before the missing
    // result slot is looked at, so the error is OVT_COERCE and not retVal_NULL.
    EXPECT_EQ(
        ovtest::RaisedCode([&] { CallCommand(LookupCallInfo("boolret"), 1, records.data(), nullptr, none); }),
        "OVT_COERCE");
    ReadVariableAsText("RESULT", &text);
    EXPECT_EQ(text, "before");
}

int gTcRuns = 0;
void CountTcCmd(char*) { ++gTcRuns; }

// A timecode default that is no timecode raises through the type's scanner,
// as a number default that is no number does; an empty one reads as zero, as
// an empty number does (tcret answers its argument plus one frame).
TEST_F(QueltCallTest, TimecodeDefaultThatDoesNotScanRaises) {
    // Both the unchecked and the checked registration have to scan defaults alike, so each text is
    // tried on the two of them.
    for (const char* name : {"tcret", "tcret_c"}) {
        for (const char* defaults : {"t = abc", "t = 1e9", "t = \"x\""})
            EXPECT_EQ(Call(name, {}, defaults), "MB_SCAN_MISMATCM") << name << " " << defaults;
        for (const char* defaults : {"t = ", "t = :"})  // ":" is a timecode with every field empty
            EXPECT_EQ(Call(name, {}, defaults), "timecode:00:00:00:01") << name << " " << defaults;
    }
    // Run as a command line: the error reaches the caller and no handler runs.
    AddCommandDef("tcdefault", "timecode t", reinterpret_cast<void*>(&CountTcCmd), "", nullptr)
        ->AddSyntax("", "t = abc");
    // The line gives no argument, so t comes from the defaults of the command's first syntax
    // entry. This one scans, which proves that the count of zero for the other command is due to
    // its default and not to the way it is run.
    AddCommandDef("tcdefaultok", "timecode t", reinterpret_cast<void*>(&CountTcCmd), "", nullptr)
        ->AddSyntax("", "t = 00:00:02:00");
    gTcRuns = 0;
    // A writable array is used because DoCommand takes the line as a non-const pointer.
    char bad[] = "tcdefault";
    EXPECT_EQ(ovtest::RaisedCode([&] { DoCommand(bad); }), "MB_SCAN_MISMATCM");
    EXPECT_EQ(gTcRuns, 0);
    char good[] = "tcdefaultok";
    EXPECT_EQ(ovtest::RaisedCode([&] { DoCommand(good); }), "");
    EXPECT_EQ(gTcRuns, 1);
}

// ---- block-style handlers and the getters ----

std::string gGot;

// Takes the whole parameter block and fetches each value by command and parameter name, so the
// names here must match the declaration of "blk" letter for letter. One integer getter serves
// long, short, u_short and enum and picks the width from the declared type.
void BlockHandler(char* block) {
    char* a = GetStringParmNamed("blk", "alpha", block);
    const int32_t n = GetIntegerParmNamed("blk", "count", block);
    const unsigned char flag = GetBooleanParmNamed("blk", "no", block);
    const float f = GetFloatParmNamed("blk", "ratio", block);
    const int32_t sh = GetIntegerParmNamed("blk", "small", block);
    const int32_t us = GetIntegerParmNamed("blk", "wide", block);
    const int32_t e = GetIntegerParmNamed("blk", "kind", block);
    const timecode_t tc = GetTCParmNamed("blk", "when", block);
    // The buffer must hold the 5000-character text that the substitution test passes, along with
    // the other fields.
    char buf[8192];
    ovcore::detail::CFormat(buf, sizeof buf, "%s|%d|%d|%g|%d|%d|%d|%d", a ? a : "(null)", n, flag, f, sh, us,
                            e, tc.frames);
    gGot = buf;
}

class QueltBlockTest : public QueltCallTest {
protected:
    void SetUp() override {
        QueltCallTest::SetUp();
        AddCommandDef("blk",
                      "str alpha, long count, Boolean no, float ratio, short small, u_short wide, enum kind, "
                      "timecode when",
                      reinterpret_cast<void*>(BlockHandler), nullptr, nullptr);
    }
};

TEST_F(QueltBlockTest, GettersReadTheBlockOfTheCallInProgress) {
    // The integers are wider than their parameters on purpose. Of 0x18000 the low 16 bits are
    // 0x8000, read as -32768. 0xFFFF gives -1 although "wide" is a u_short, unlike a typed call,
    // which delivers 65535. Of 0x1FF the low 8 bits are 0xFF, again -1.
    Call("blk", {Rec("", S("a")), Rec("", I(7)), Rec("", I(1)), Rec("", D(0.5)), Rec("", I(0x18000)),
                 Rec("", I(0xFFFF)), Rec("", I(0x1FF))});
    // short and u_short read 16 bits sign-extended, enum 8 bits.
    EXPECT_EQ(gGot, "a|7|1|0.5|-32768|-1|-1|0");
}

TEST_F(QueltBlockTest, PositionalAndNamedRecordsWithDefaults) {
    // The named records take count and no, and the unnamed one goes to alpha, the first parameter
    // still free. A record wins over a default, so COUNT = 9 and alpha = "d" have no effect and
    // ratio alone is filled from the defaults.
    Call("blk", {Rec("count", I(3)), Rec("", S("pos")), Rec("NO", I(1))},
         "ratio = 2.5, COUNT = 9, alpha = \"d\"");
    EXPECT_EQ(gGot, "pos|3|1|2.5|0|0|0|0");
    // Entries in the defaults may be separated by a comma or just by a space, and the spaces
    // around "=" are optional.
    Call("blk", {}, "alpha = \"dflt\" count=5 no = 1, when = 00:00:00:10");
    EXPECT_EQ(gGot, "dflt|5|1|0|0|0|0|10");
    // A key one letter longer does not match.
    Call("blk", {}, "counts = 5");
    EXPECT_EQ(gGot, "(null)|0|0|0|0|0|0|0");
    // A record whose name matches no parameter is not taken.
    Call("blk", {Rec("=", I(1)), Rec("unknown", I(4))});
    // The unmatched record does not fall back to a position either, or its 4 would have turned up
    // in alpha.
    EXPECT_EQ(gGot, "(null)|0|0|0|0|0|0|0");
}

// An argument that is "$" and a variable's name is replaced by the variable's text, at its full
// length.
TEST_F(QueltBlockTest, DollarSubstitutionReadsVariables) {
    SetVariable("who", std::string(5000, 'w').c_str(), scopeGlobal);
    Call("blk", {Rec("", S("$who"))});
    // The comparison takes in the separator after the text, so both a shortened and an overlong
    // substitution would fail.
    EXPECT_EQ(gGot.substr(0, 5001), std::string(5000, 'w') + "|");
    Call("blk", {Rec("", S("$nobody"))});
    // A name that no variable has is left as it was written, with its "$", and raises nothing.
    EXPECT_EQ(gGot.substr(0, 8), "$nobody|");
}

TEST_F(QueltBlockTest, ACallersOwnBlockIsReadWhenNoCallIsInProgress) {
    ParmBlock block;
    parm_t recs[2] = {Rec("", S("own")), Rec("", I(11))};
    // The block is laid out from the declaration that the getters also use, so both agree on where
    // each parameter lies. Parameters without a record read as zero.
    BuildParmBlock(recs, 2, (*LookupCallInfo("blk"))->getParmDecl(), &block, nullptr);
    BlockHandler(block.bytes);
    EXPECT_EQ(gGot, "own|11|0|0|0|0|0|0");
    // No CallCommand is involved, so nothing else frees the record texts. That must wait until the
    // handler has read the block.
    FreeArgs(recs, 2);
}

// A getter used wrongly asserts and, when the code runs on, answers 0 or null. The three messages
// tell a wrong type, an unknown parameter and an unknown command apart.
TEST_F(QueltBlockTest, GetterMisuseIsAnAssertion) {
    ParmBlock block;
    ovtest::RecordingFatal fatal;
    EXPECT_EQ(GetIntegerParmNamed("blk", "no", block.bytes), 0);
    EXPECT_NE(fatal.LastMessage().find("FALSE"), std::string::npos);
    EXPECT_EQ(GetStringParmNamed("blk", "nothere", block.bytes), nullptr);
    EXPECT_NE(fatal.LastMessage().find("found"), std::string::npos);
    EXPECT_EQ(GetStringParmNamed("no_such_command", "x", block.bytes), nullptr);
    EXPECT_NE(fatal.LastMessage().find("callSetup != NULL"), std::string::npos);
    // This differs from records and defaults, where "COUNT" finds count.
    EXPECT_EQ(GetStringParmNamed("blk", "ALPHA", block.bytes), nullptr);  // names compare with case
}

// Leaves by raising and not by returning, so the argument texts have to be freed by the code that
// called it.
void Raises(const char*, const char*) { +XError("TEST_RAISED", 0); }

TEST_F(QueltBlockTest, ArgumentTextsAreFreedWhenTheHandlerRaises) {
    AddCommandDef("raiser", "str a, str b", reinterpret_cast<void*>(Raises), nullptr, nullptr);
    // Taken after the registration, whose definition stays allocated. From here on each turn has
    // to give back all it allocates.
    const auto before = ovtest::MemNow();
    for (int i = 0; i < 3; ++i) {
        std::vector<parm_t> recs = {Rec("", S("one")), Rec("", S("two"))};
        EXPECT_EQ(ovtest::RaisedCode(
                      [&] { CallCommand(LookupCallInfo("raiser"), 2, recs.data(), "b = \"x\"", nullptr); }),
                  "TEST_RAISED");
        // Here the conversion fails before the handler runs, which is a different way out of the
        // call, and the text has to be freed on it too.
        EXPECT_EQ(Call("boolret", {Rec("", S("nine"))}), "OVT_COERCE");
    }
    EXPECT_EQ(ovtest::MemNow(), before);
}

// ---- the call log ----

std::string gLog;
// The text comes with its length, and exactly that many characters are appended, so no terminator
// is relied on.
void LogRoutine(const char* text, long length) { gLog.append(text, static_cast<size_t>(length)); }

// PrintParms takes the arguments as they would go to the handler and reads their types from the
// registered declaration, so the name must be registered and the arguments must agree with it in
// number, order and type.
TEST_F(QueltCallTest, PrintParmsWritesTheCall) {
    gLog.clear();
    AddCommandDef("logged", "str expression, str destination, long n", reinterpret_cast<void*>(Nothing),
                  nullptr, nullptr);
    PrintParms("logged", "a", "b", 3);  // no routine: nothing
    // Setting a routine returns the one it replaces, null at first, so a caller can put the
    // earlier one back.
    EXPECT_EQ(SetParmdumpRoutine(LogRoutine), nullptr);
    PrintParms("logged", "x + 1", "y", 42);
    EXPECT_EQ(gLog, "logged( x + 1, y, 42)\n");
    // Passing null turns the log off again, so LogRoutine does not stay installed for tests that
    // run later.
    EXPECT_EQ(SetParmdumpRoutine(nullptr), LogRoutine);
}

}  // namespace OVTEST_FILE
}  // namespace
