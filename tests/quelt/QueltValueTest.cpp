// Value conversions between every pair of types, value texts, and the scope
// rules of variables and constants.
#include <cmath>
#include <cstring>
#include <string>

#include "QueltTestHelpers.h"

namespace {
namespace OVTEST_FILE {

using qtest::Bool;
using qtest::Dbl;
using qtest::Describe;
using qtest::Int;
using qtest::QueltTest;
using qtest::Str;
using qtest::Tc;

std::string Coerce(value_t v, valueType_t wanted) {
    std::string out;
    const std::string code = ovtest::RaisedCode([&] {
        CoerceValue(&v, wanted);
        out = Describe(v);
    });
    // Describe has already released the text when the conversion succeeds. After a raise it did
    // not run, so the value is still owned here. Releasing in both cases would give the same text
    // back twice.
    if (!code.empty()) ReleaseValue(&v);
    return code.empty() ? out : code;
}

// Reads a text as the wanted type. The new value goes straight into Describe, which releases it,
// so unlike Coerce there is nothing left to free after a raise.
std::string FromText(const char* text, valueType_t wanted) {
    std::string out;
    const std::string code = ovtest::RaisedCode([&] { out = Describe(TextToValue(text, wanted)); });
    return code.empty() ? out : code;
}

TEST_F(QueltTest, CoercionBetweenEveryPairOfTypes) {
    struct Case {
        // A function instead of a ready value: each row's value is made when the loop reaches it
        // and is used up by Coerce, so the table itself owns no text.
        value_t (*make)();
        valueType_t to;
        const char* want;
    };
    // Doubles are cut toward zero before the range counts: -7.9 gives -7, and 2147483647.9 still
    // fits as 2147483647, while 2147483648.0 raises. For booleans 255 and -3 are TRUE but 256
    // raises, so "not zero" is not the whole rule. The timecode row uses 30 * 3600 = 108000
    // frames, which print as one hour at 30 frames a second.
    const Case cases[] = {
        // to string
        {[] { return Int(-5); }, valString, "string:-5"},
        {[] { return Bool(1); }, valString, "string:TRUE"},
        {[] { return Bool(0); }, valString, "string:FALSE"},
        {[] { return Dbl(2.5); }, valString, "string:2.5"},
        {[] { return Tc(30 * 3600); }, valString, "string:01:00:00:00"},
        {[] { return QueltEmptyValue(); }, valString, "string:"},
        // from string
        {[] { return Str("12"); }, valInteger, "integer:12"},
        {[] { return Str("x12"); }, valInteger, "OVT_COERCE"},
        {[] { return Str("true"); }, valBoolean, "boolean:TRUE"},
        {[] { return Str("1"); }, valBoolean, "OVT_COERCE"},
        {[] { return Str("1.25"); }, valDouble, "double:1.25"},
        {[] { return Str("5"); }, valDouble, "OVT_COERCE"},  // no point
        {[] { return Str("00:00:01:05"); }, valTimecode, "timecode:00:00:01:05"},
        {[] { return Str("soon"); }, valTimecode, "OVT_COERCE"},
        // between numbers and booleans
        {[] { return Bool(1); }, valInteger, "integer:1"},
        {[] { return Int(255); }, valBoolean, "boolean:TRUE"},
        {[] { return Int(0); }, valBoolean, "boolean:FALSE"},
        {[] { return Int(-3); }, valBoolean, "boolean:TRUE"},
        {[] { return Int(256); }, valBoolean, "OVT_COERCE"},
        {[] { return Int(300); }, valBoolean, "OVT_COERCE"},
        {[] { return Int(7); }, valDouble, "double:7.0"},
        {[] { return Dbl(-7.9); }, valInteger, "integer:-7"},
        {[] { return Dbl(2147483647.9); }, valInteger, "integer:2147483647"},
        {[] { return Dbl(-2147483648.5); }, valInteger, "integer:-2147483648"},
        {[] { return Dbl(2147483648.0); }, valInteger, "OVT_COERCE"},
        {[] { return Dbl(-1e20); }, valInteger, "OVT_COERCE"},
        {[] { return Dbl(NAN); }, valInteger, "OVT_COERCE"},
        {[] { return Dbl(INFINITY); }, valInteger, "OVT_COERCE"},
        // pairs without a conversion
        {[] { return Bool(1); }, valDouble, "OVT_COERCE"},
        {[] { return Dbl(1.0); }, valBoolean, "OVT_COERCE"},
        {[] { return Tc(5); }, valInteger, "OVT_COERCE"},
        {[] { return Int(5); }, valTimecode, "OVT_COERCE"},
        {[] { return Dbl(5.0); }, valTimecode, "OVT_COERCE"},
        {[] { return Tc(5); }, valBoolean, "OVT_COERCE"},
        // any and the same type change nothing
        {[] { return Int(9); }, valAny, "integer:9"},
        {[] { return Str("s"); }, valString, "string:s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Coerce(c.make(), c.to), c.want) << typeToString(c.to) << " " << c.want;
}

// Keeps the whole error instead of its code, to read the parameters that a message would show.
TEST_F(QueltTest, CoerceErrorNamesTheTextAndTheType) {
    value_t v = Int(300);
    XError e = ovtest::Caught([&] { CoerceValue(&v, valBoolean); });
    char text[64] = "", type[64] = "";
    // Asserted, not expected: without the parameter the buffers would still hold their empty start
    // text and the comparisons below would only add noise.
    ASSERT_TRUE(e.GetParm(text, e.GetTopLevel(), "text"));
    ASSERT_TRUE(e.GetParm(type, e.GetTopLevel(), "toType"));
    EXPECT_STREQ(text, "300");
    EXPECT_STREQ(type, "boolean");
}

TEST_F(QueltTest, TextToValueSteps) {
    struct Case {
        const char* text;
        valueType_t wanted;
        const char* want;
    };
    // With valAny the text decides the type: "5" is an integer, "1.5" a double, TRUE and False in
    // either case a boolean, and the rest stay strings. A blank before a number is accepted and
    // one after it is refused. Integers out of range clamp here, so "99999999999" gives
    // 2147483647, whereas CoerceValue raises for a double that is too large. The last row asks for
    // a type number outside the named ones.
    const Case cases[] = {
        {"5", valAny, "integer:5"},
        {"5", valDouble, "OVT_COERCE"},
        {"-1.5", valAny, "string:-1.5"},  // does not start with a digit
        {"1.5", valAny, "double:1.5"},
        {"TRUE", valAny, "boolean:TRUE"},
        {"False", valAny, "boolean:FALSE"},
        {"", valAny, "string:"},
        {"", valInteger, "OVT_COERCE"},
        {" 7", valInteger, "integer:7"},
        {"+7", valAny, "integer:7"},
        {"7 ", valInteger, "OVT_COERCE"},
        {"99999999999", valInteger, "integer:2147483647"},  // a 32-bit strtol clamps
        {"-99999999999", valInteger, "integer:-2147483648"},
        {"007", valAny, "integer:7"},
        {"-0", valInteger, "integer:0"},
        {"-", valAny, "string:-"},
        {"123456789012345678", valInteger, "integer:2147483647"},
        {"-1234567890123456789", valInteger, "integer:-2147483648"},
        {"99999999999999999999", valInteger, "integer:2147483647"},  // beyond 64 bits as well
        {"01:00:00:00", valAny, "string:01:00:00:00"},               // any never reads a timecode
        {"01:00:00:00", valTimecode, "timecode:01:00:00:00"},
        {"abc", valString, "string:abc"},
        {"abc", valBoolean, "OVT_COERCE"},
        {"x", static_cast<valueType_t>(9), "OVT_COERCE"},
    };
    for (const auto& c : cases) EXPECT_EQ(FromText(c.text, c.wanted), c.want) << c.text;
}

TEST_F(QueltTest, ValueTexts) {
    struct Case {
        double d;
        const char* want;
    };
    // Six significant digits are kept, so 123456789.0 becomes 1.23457e+08. Whole numbers still get
    // ".0", which matters because a text without a point, such as "5", is refused as a double.
    const Case cases[] = {{2.5, "2.5"},
                          {3.0, "3.0"},
                          {1e20, "1.00000e+20"},
                          {-0.125, "-0.125"},
                          {123456789.0, "1.23457e+08"},
                          {123456.0, "123456.0"},  // six digits before the point leave none after it
                          {-654321.0, "-654321.0"},
                          {0.0, "0.0"},
                          {100.0, "100.0"}};
    for (const auto& c : cases) {
        value_t v = Dbl(c.d);
        EXPECT_EQ(ValueText(&v), c.want);
    }
    // The lowest 32-bit value is built by subtraction because 2147483648 does not fit an int, so
    // it cannot be written as a negated int literal.
    value_t i = Int(-2147483647 - 1);
    EXPECT_EQ(ValueText(&i), "-2147483648");
    EXPECT_STREQ(typeToString(valAny), "<any type>");
    EXPECT_STREQ(typeToString(static_cast<valueType_t>(42)), "<unknown>");
    // The 256-byte buffer form refuses what does not fit and writes nothing.
    value_t s = Str(std::string(255, 'a').c_str());
    // 255 characters and the terminator fill this buffer exactly; the 256-character text further
    // down is the first length that does not fit.
    char buf[256];
    ValueToText(&s, buf);
    EXPECT_EQ(std::strlen(buf), 255u);
    ReleaseValue(&s);
    s = Str(std::string(256, 'a').c_str());
    // A marker: if the refused call had written even an empty string, this first byte would have
    // changed.
    buf[0] = 'Q';
    EXPECT_EQ(ovtest::RaisedCode([&] { ValueToText(&s, buf); }), "OVT_OVERFLOW");
    EXPECT_EQ(buf[0], 'Q');
    ReleaseValue(&s);
}

// Pairs are taken from the left and each becomes one quote. Four quotes give two; of three, the
// first two give one and the third, having no partner, stays, which also makes two.
TEST_F(QueltTest, CollapseDoubledQuotes) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"a\"\"b", "a\"b"}, {"\"\"\"\"", "\"\""}, {"\"\"\"", "\"\""}, {"none", "none"}, {"", ""}};
    for (const auto& c : cases) {
        char** h = NewTextHandle(c.in);
        CollapseDoubledQuotes(h);
        EXPECT_STREQ(*h, c.out);
        // The handle is wrapped in a string value so that ReleaseValue can free it, as it frees
        // the text of other values.
        value_t v = QueltEmptyValue();
        v.type = valString;
        v.text = h;
        ReleaseValue(&v);
    }
}

// A null text gives a null handle, not an empty string. With a length, that many characters are
// taken and terminated, so 3 of "abcdef" read as "abc".
TEST_F(QueltTest, NewTextHandleLengths) {
    EXPECT_EQ(NewTextHandle(nullptr), nullptr);
    value_t v = QueltEmptyValue();
    v.type = valString;
    v.text = NewTextHandle("abcdef", 3);
    EXPECT_STREQ(*v.text, "abc");
    ReleaseValue(&v);
    // Longer than a 16-bit length: kept whole.
    const std::string big(40000, 'b');
    v.text = NewTextHandle(big.c_str());
    // Set again so that the second release treats v as a string, whatever the first release left
    // in it.
    v.type = valString;
    EXPECT_EQ(std::strlen(*v.text), big.size());
    ReleaseValue(&v);
}

// ---- variables ----

std::string Read(const char* name) {
    value_t v;
    // Stands when ReadVariable answers 0. The value is not filled in then, so it must not be
    // described or released.
    std::string out = "<none>";
    const std::string code = ovtest::RaisedCode([&] {
        if (ReadVariable(name, &v)) out = Describe(v);
    });
    return code.empty() ? out : code;
}

// A variable keeps the text it was given, and its type is worked out on reading: "2.50" reads as
// the double 2.5, while ReadVariableAsText still answers "2.50".
TEST_F(QueltTest, VariablesReadBackAsTheirTextReads) {
    SetVariable("n", "42", scopeGlobal);
    SetVariable("b", "TRUE", scopeLocal);
    SetVariable("f", "false", scopeGlobal);
    SetVariable("e", "", scopeGlobal);
    SetVariable("d", "2.50", scopeGlobal);
    EXPECT_EQ(Read("n"), "integer:42");
    EXPECT_EQ(Read("N"), "integer:42");  // names compare without case
    EXPECT_EQ(Read("b"), "boolean:TRUE");
    EXPECT_EQ(Read("f"), "boolean:FALSE");
    EXPECT_EQ(Read("e"), "string:");
    EXPECT_EQ(Read("d"), "double:2.5");
    EXPECT_EQ(Read("nothing"), "<none>");
    EXPECT_EQ(Read("IT"), "string:");
    EXPECT_EQ(Read("result"), "string:");
    std::string text;
    EXPECT_EQ(ReadVariableAsText("d", &text), 1);
    EXPECT_EQ(text, "2.50");
    EXPECT_EQ(ReadVariableAsText("nothing", &text), 0);
}

TEST_F(QueltTest, ScopeRules) {
    SetVariable("TEN", "10", scopeConstant);
    // A constant's name is closed to all three scopes, in whatever case it is written, and the
    // refused calls leave its value at 10.
    EXPECT_EQ(ovtest::RaisedCode([] { SetVariable("ten", "1", scopeGlobal); }), "OVT_CONSTANT_DEFINE");
    EXPECT_EQ(ovtest::RaisedCode([] { SetVariable("Ten", "1", scopeLocal); }), "OVT_CONSTANT_DEFINE");
    EXPECT_EQ(ovtest::RaisedCode([] { SetVariable("TEN", "1", scopeConstant); }), "OVT_CONSTANT_DEFINE");
    EXPECT_EQ(Read("ten"), "integer:10");

    SetVariable("v", "local", scopeLocal);
    // The clash also works the other way round, with a code of its own: a name already used by a
    // variable cannot become a constant.
    EXPECT_EQ(ovtest::RaisedCode([] { SetVariable("V", "c", scopeConstant); }), "OVT_VARIABLE_DEFINE");
    SetVariable("v", "global", scopeGlobal);
    EXPECT_EQ(Read("v"), "string:local");        // locals before globals
    SetVariable("v", "changed", scopeExisting);  // the global one
    EXPECT_EQ(Read("v"), "string:local");
    // New locals hide the outer ones, so the global "v" becomes visible and proves that the
    // scopeExisting call above changed it and not the local.
    QueltLocals* outer = QueltPushLocals();
    EXPECT_EQ(Read("v"), "string:changed");
    SetVariable("fresh", "1", scopeExisting);  // a new name becomes local
    EXPECT_EQ(Read("fresh"), "integer:1");
    // Takes the pointer that the push returned, drops "fresh" with the inner locals and brings the
    // outer "v" back.
    QueltPopLocals(outer);
    EXPECT_EQ(Read("fresh"), "<none>");
    EXPECT_EQ(Read("v"), "string:local");

    SetVariable("odd", "1", static_cast<scope_t>(7));  // stores nothing
    EXPECT_EQ(Read("odd"), "<none>");
    // Constants come first on reading.
    SetVariable("k", "TRUE", scopeConstant);
    EXPECT_EQ(Read("K"), "boolean:TRUE");
}

// A constant cannot be set again, but a reset removes it along with the globals. QueltInitState
// follows the reset, as in FreshQuelt, before names are looked up.
TEST_F(QueltTest, ResetForgetsEverything) {
    SetVariable("g", "1", scopeGlobal);
    SetVariable("c", "1", scopeConstant);
    QueltResetState();
    QueltInitState();
    EXPECT_EQ(Read("g"), "<none>");
    EXPECT_EQ(Read("c"), "<none>");
}

TEST_F(QueltTest, VariableTextsAreNotBoundedByABuffer) {
    const std::string big(100000, 'v');
    SetVariable("big", big.c_str(), scopeGlobal);
    std::string text;
    ASSERT_EQ(ReadVariableAsText("big", &text), 1);
    EXPECT_EQ(text, big);
    value_t v;
    // The same text read as a typed value: it starts with a letter and is no boolean, so it stays
    // a string, whose copy is released below.
    ASSERT_EQ(ReadVariable("big", &v), 1);
    EXPECT_EQ(std::strlen(*v.text), big.size());
    ReleaseValue(&v);
}

}  // namespace OVTEST_FILE
}  // namespace
