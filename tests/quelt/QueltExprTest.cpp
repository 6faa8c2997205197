// The expression evaluator: precedence and the examples of its grammar, the
// errors, function calls, nested evaluation, hostile input, and a
// differential test against a small tree oracle.
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "QueltTestHelpers.h"

namespace {
namespace OVTEST_FILE {

using qtest::Eval;
using qtest::QueltTest;

// One row of a table test: the expression, and the exact string Eval must give back, which is
// either a type and value such as integer:14 or the bare id of the error raised.
struct ExprCase {
    const char* text;
    const char* want;
};

TEST_F(QueltTest, GrammarExamples) {
    // A word with no variable behind it evaluates to its own text, as the undefinedword row shows,
    // so TRUE and FALSE need values to reach the operators as booleans.
    SetVariable("TRUE", "TRUE", scopeConstant);
    SetVariable("FALSE", "FALSE", scopeConstant);
    SetVariable("x", "10", scopeGlobal);
    // These values make the reach of NOT visible. "NOT a = b OR c" negates the whole rest, NOT
    // (TRUE OR TRUE), and gives FALSE, while "(NOT a = b) OR c" is FALSE OR TRUE and gives TRUE.
    SetVariable("a", "1", scopeGlobal);
    SetVariable("b", "1", scopeGlobal);
    SetVariable("c", "TRUE", scopeGlobal);
    // Blanks around a minus matter: "5-3" is the literal 5 followed by the literal -3, so
    // evaluation ends at 5, while "- x + 1" is a unary minus over x + 1, giving -11. Likewise
    // "1.5e+3" is 1.5 plus 3, because an exponent takes no plus sign. Integer results must fit 32
    // bits, so -2147483648 DIV -1 overflows although the same operands under MOD give 0.
    const ExprCase cases[] = {
        {"2 + 3 * 4", "integer:14"},
        {"(2 + 3) * 4", "integer:20"},
        {"7 DIV 2", "integer:3"},
        {"7 / 2", "integer:3"},
        {"-7 MOD 2", "integer:-1"},
        {"7 MOD -2", "integer:1"},
        {"7.0 / 2", "double:3.5"},
        {"5-3", "integer:5"},  // the rest is left over
        {"x -1", "integer:10"},
        {"5 - 3", "integer:2"},
        {"- 2 + 3", "integer:-5"},  // unary minus takes the whole rest
        {"-2 + 3", "integer:1"},
        {"- x + 1", "integer:-11"},
        {"NOT a = b OR c", "boolean:FALSE"},
        {"NOT (a = b) OR c", "boolean:FALSE"},
        {"(NOT a = b) OR c", "boolean:TRUE"},
        {"1.5e+3", "double:4.5"},
        {"y = 'y'", "boolean:TRUE"},  // a bare word is its own text
        {"Y = 'y'", "boolean:TRUE"},
        {"40000 > 0", "boolean:TRUE"},
        {"65536 = 0", "boolean:FALSE"},
        {"2147483647 + 1", "OVT_OVERFLOW"},
        {"2147483647.0 + 1", "double:2.14748e+09"},
        {"2147483647.0 + 1 = 2147483648.0", "boolean:TRUE"},
        {"65536 * 65536", "OVT_OVERFLOW"},
        {"-2147483648 DIV -1", "OVT_OVERFLOW"},
        {"-2147483648 MOD -1", "integer:0"},
        {"- -2147483648", "OVT_OVERFLOW"},
        {"TRUE + 1", "OVT_ARGTYPE"},
        {"1 + TRUE", "OVT_MISMATCHED_ARGS"},
        {"'abc' CONTAINS 'B'", "boolean:TRUE"},
        {"'' IS IN 'x'", "boolean:TRUE"},
        {"'ab' IS IN 'aab'", "boolean:TRUE"},
        {"'c' IS NOT IN 'ab'", "boolean:TRUE"},
        {"1 & 2", "string:12"},
        {"'a' && 'b'", "string:a b"},
        {"'a' & 1 + 2", "string:a3"},
        {"5 = '5'", "OVT_CMP_TYPE"},
        {"7 MOD 2.0", "OVT_UNIMPLEMENTED"},
        {"7 / 0", "OVT_DIVIDE_ZERO"},
        {"7 MOD 0", "OVT_DIVIDE_ZERO"},
        {"7.0 / 0", "double:inf"},
        {"'abc' < 'ABD'", "boolean:TRUE"},
        {"2 <= 2 AND 3 >= 4", "boolean:FALSE"},
        {"1 <> 2", "boolean:TRUE"},
        {"1 \xAD 1", "boolean:FALSE"},
        {"TRUE AND 1", "OVT_MISMATCHED_ARGS"},
        {"1 OR TRUE", "OVT_ARGTYPE"},
        {"NOT 1", "OVT_ARGTYPE"},
        {"- 'a'", "OVT_ARGTYPE"},
        {"- 1.5", "double:-1.5"},
        {"1 IS 1", "boolean:TRUE"},
        {"((((1))))", "integer:1"},
        {"1 2", "integer:1"},
        {"x", "integer:10"},
        {"undefinedword", "string:undefinedword"},
    };
    for (const auto& c : cases) EXPECT_EQ(Eval(c.text), c.want) << c.text;
}

TEST_F(QueltTest, TimecodesCompareAndAddInOneFormat) {
    // The rows count 30 frames to the second, so 00:00:00:30 equals 00:00:01:00 and one frame less
    // than an hour ends in 59:29. A plain integer is accepted as a frame count only on the right
    // of a timecode; with the integer on the left the operands are mismatched.
    const ExprCase cases[] = {
        {"01:00:00:00 + 00:00:01:00", "timecode:01:00:01:00"},
        {"01:00:00:00 - 00:00:00:01", "timecode:00:59:59:29"},
        {"00:00:01:00 + 5", "timecode:00:00:01:05"},
        {"00:00:01:00 > 00:00:00:29", "boolean:TRUE"},
        {"00:00:01:00 = 00:00:00:30", "boolean:TRUE"},
        {"00:00:01:00 < 00:00:00:29", "boolean:FALSE"},
        {"00:00:01:00 * 2", "OVT_UNIMPLEMENTED"},
        {"00:00:01:00 MOD 2", "OVT_UNIMPLEMENTED"},
        {"- 00:00:01:00", "OVT_UNIMPLEMENTED"},
        {"00:00:01:00 + 'a'", "OVT_MISMATCHED_ARGS"},
        {"1 + 00:00:01:00", "OVT_MISMATCHED_ARGS"},
        {"00:00:01:00 = 1", "OVT_CMP_TYPE"},
        {"00:00:01:00 & ''", "string:00:00:01:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(Eval(c.text), c.want) << c.text;
}

TEST_F(QueltTest, MalformedExpressionsRaiseTheirIds) {
    // An operand that is absent gives OVT_DOUBLED_OPERATOR whether the text ends there or another
    // operator stands in its place. That is why "(" alone reports it, while "(1 + 2", whose inner
    // expression is complete, gets as far as the check for the closing parenthesis and reports
    // OVT_BAD_PARENS.
    const ExprCase cases[] = {
        {"", "OVT_DOUBLED_OPERATOR"},
        {"1 +", "OVT_DOUBLED_OPERATOR"},
        {"NOT", "OVT_DOUBLED_OPERATOR"},
        {"-", "OVT_DOUBLED_OPERATOR"},
        {"(", "OVT_DOUBLED_OPERATOR"},
        {"()", "OVT_DOUBLED_OPERATOR"},
        {"1 * * 2", "OVT_DOUBLED_OPERATOR"},
        {", 1", "OVT_DOUBLED_OPERATOR"},
        {"(1 + 2", "OVT_BAD_PARENS"},
        {"((1)", "OVT_BAD_PARENS"},
        {"'abc", "OVT_MISSING_QUOTE"},
        {"1 + $", "OVT_UNKNOWN_TOKEN"},
        {"99999999999", "OVT_OVERFLOW"},
        {"f(1)", "OVT_UNKNOWN_FUNCTION"},
        {"the nothing", "OVT_UNKNOWN_FUNCTION"},
        {"the 5", "OVT_UNKNOWN_FUNCTION"},
    };
    for (const auto& c : cases) EXPECT_EQ(Eval(c.text), c.want) << c.text;
}

TEST_F(QueltTest, DeepNestingStopsAtTheDepthLimit) {
    // The depth has to be counted while descending: at 100000 levels the evaluator must raise its
    // own error before the nesting can use up the call stack.
    const std::string deep = std::string(100000, '(') + "1" + std::string(100000, ')');
    EXPECT_EQ(Eval(deep.c_str()), "OVT_RECURSION");
    // Prefix operators nest without any parenthesis, so a long chain of NOT must run into the same
    // limit.
    const std::string nots = [] {
        std::string s;
        for (int i = 0; i < 5000; ++i) s += "NOT ";
        return s + "TRUE";
    }();
    EXPECT_EQ(Eval(nots.c_str()), "OVT_RECURSION");
    std::string ok = std::string(150, '(') + "1" + std::string(150, ')');
    EXPECT_EQ(Eval(ok.c_str()), "integer:1");
    // The expression and 199 parentheses are 200 levels, the limit; one more is beyond.
    const std::string atLimit = std::string(199, '(') + "1" + std::string(199, ')');
    EXPECT_EQ(Eval(atLimit.c_str()), "integer:1");
    const std::string beyond = std::string(200, '(') + "1" + std::string(200, ')');
    EXPECT_EQ(Eval(beyond.c_str()), "OVT_RECURSION");
}

TEST_F(QueltTest, EndPointsPastTheLastTokenOfTheExpression) {
    const char* text = "1 + 2 ,next";
    const char* end = nullptr;
    value_t v;
    EvaluateExpression(text, &v, valAny, &end);
    // The end pointer stops right after the 2, five characters in; the blank before the comma is
    // not taken up, although the evaluator had to look past it to see that no operator follows.
    EXPECT_EQ(end, text + 5);
    EvaluateExpression("5-3", &v, valAny, &end);
    EXPECT_STREQ(end, "-3");
    const char* s = "x   TO y";
    // TO is no operator, so the expression is x alone and the end lies directly behind it, before
    // the three blanks. The result is asked for as a string, which is why v is released
    // afterwards; the two earlier results were integers.
    EvaluateExpression(s, &v, valString, &end);
    EXPECT_EQ(end, s + 1);
    ReleaseValue(&v);
}

TEST_F(QueltTest, WantedTypeCoercesTheResult) {
    // The wanted type is applied to the finished result, not to the operands: 1 + 2 is added as
    // integers and the 3 is then turned into a string or a double. In the last row 1e5 has no
    // decimal point, so it reads as 1 followed by the word e5 and only the 1 is coerced.
    EXPECT_EQ(Eval("1 + 2", valString), "string:3");
    EXPECT_EQ(Eval("1 + 2", valDouble), "double:3.0");
    EXPECT_EQ(Eval("'12'", valInteger), "integer:12");
    EXPECT_EQ(Eval("'x'", valInteger), "OVT_COERCE");
    EXPECT_EQ(Eval("1e5", valInteger), "integer:1");
}

// ---- functions ----

int32_t Add3(int32_t a, int32_t b, int32_t c) { return a + b + c; }
// Weighting the first argument by ten makes the argument order show: two(1, 2) is 12, and swapped
// arguments would give 21.
int32_t Two(int32_t a, int32_t b) { return a * 10 + b; }
int32_t Seven() { return 7; }
// The text is static so that the returned pointer outlives the call; it holds only until the next
// call, which overwrites it.
const char* Greeting(const char* who) {
    static std::string text;
    text = std::string("hi ") + (who ? who : "?");
    return text.c_str();
}
// Evaluates an expression of its own while the caller's is half parsed.
int32_t Inner(const char* text) {
    // The result is doubled so that it can't be mistaken for the plain inner value. Since an
    // integer is requested, v holds no text to release, and an error raised by the inner
    // expression passes straight through to the outer one.
    value_t v;
    EvaluateExpression(text, &v, valInteger, nullptr);
    return v.longVal * 2;
}
// Its argument must first become a long, so fails(1) reaches the handler's own error while
// fails('abc') already stops with OVT_COERCE.
int32_t Fails(int32_t) {
    +XError("TEST_HANDLER_FAILED", 0);
    return 0;
}

// Adds a set of small handlers to the base fixture, so that expressions can call functions with
// integer, text and no parameters, one that evaluates again and one that raises.
class QueltFunctionTest : public QueltTest {
protected:
    void SetUp() override {
        QueltTest::SetUp();
        // The cast to void* drops the C++ signature, so the type words are all the evaluator knows
        // about how to call the handler. They must agree with it: long for int32_t, str for const
        // char*, and a null list for no parameters.
        AddFunctionDef("long", "add3", "long a, long b, long c", reinterpret_cast<void*>(Add3), "adds",
                       nullptr);
        AddFunctionDef("long", "two", "long a, long b", reinterpret_cast<void*>(Two), nullptr, nullptr);
        AddFunctionDef("long", "seven", nullptr, reinterpret_cast<void*>(Seven), nullptr, nullptr);
        AddFunctionDef("str", "greet", "str who", reinterpret_cast<void*>(Greeting), nullptr, nullptr);
        AddFunctionDef("long", "inner", "str text", reinterpret_cast<void*>(Inner), nullptr, nullptr);
        AddFunctionDef("long", "fails", "long a", reinterpret_cast<void*>(Fails), nullptr, nullptr);
    }
};

TEST_F(QueltFunctionTest, CallForms) {
    // An argument is a whole expression and is coerced to its parameter's type afterwards, so
    // greet(1 + 1) receives the text 2. "two(1" ends where the second argument should start and
    // fails as a missing operand, while "two(1, 2" has both arguments and fails for want of the
    // closing parenthesis. The nested row is 3 * 10 + 7 = 37.
    const ExprCase cases[] = {
        {"add3(1, 2, 3)", "integer:6"},
        {"ADD3(1 2 3)", "integer:6"},  // blanks separate arguments too
        {"add3(1, 2 * 3, (4))", "integer:11"},
        {"add3(1, 2, 3) * 2 + 1", "integer:13"},
        {"two(1, 2)", "integer:12"},
        {"two(1)", "OVT_TOO_FEW_PARMS"},
        {"two(1, 2, 3)", "OVT_FUNCTION_PARMS"},
        {"two(1, 2", "OVT_FUNCTION_PARMS"},
        {"two(1", "OVT_DOUBLED_OPERATOR"},
        {"two('a', 1)", "OVT_COERCE"},
        {"seven()", "integer:7"},
        {"seven(1)", "OVT_FUNCTION_PARMS"},
        {"seven() + seven()", "integer:14"},
        {"greet('you') && 'there'", "string:hi you there"},
        {"greet(1 + 1)", "string:hi 2"},
        {"two(add3(1, 1, 1), seven())", "integer:37"},
        {"fails(1)", "TEST_HANDLER_FAILED"},
        {"seven", "string:seven"},  // without "(" a name is a word
    };
    for (const auto& c : cases) EXPECT_EQ(qtest::Eval(c.text), c.want) << c.text;
}

TEST_F(QueltFunctionTest, NestedEvaluationLeavesTheOuterParseIntact) {
    // The inner text gives 14, doubled to 28, and 1 + 28 + 100 is 129 only if the outer parse
    // resumes exactly where it left off.
    EXPECT_EQ(qtest::Eval("1 + inner('2 + 3 * 4') + 100"), "integer:129");
    // Both arguments are evaluated by nested runs, giving 2 and 14, so two returns 2 * 10 + 14 =
    // 34 before the x is appended.
    EXPECT_EQ(qtest::Eval("two(inner('(1)'), inner('seven()')) & 'x'"), "string:34x");
    EXPECT_EQ(qtest::Eval("inner('1 +') + 1"), "OVT_DOUBLED_OPERATOR");
}

TEST_F(QueltFunctionTest, MoreThanSixteenArgumentsAreRefused) {
    // The twenty declared parameters don't match the handler, which takes none. That does no harm
    // as long as the call is refused before the handler runs, which is what the test expects.
    AddFunctionDef("long", "many",
                   "long a1, long a2, long a3, long a4, long a5, long a6, long a7, long a8, "
                   "long a9, long a10, long a11, long a12, long a13, long a14, long a15, long a16, long a17, "
                   "long a18, long a19, long a20",
                   reinterpret_cast<void*>(Seven), nullptr, nullptr);
    std::string call = "many(1";
    for (int i = 2; i <= 20; ++i) call += ", " + std::to_string(i);
    call += ")";
    // The reading is taken after the definition is added, so that only memory left over from the
    // failing calls can make the two readings differ.
    const auto before = ovtest::MemNow();
    EXPECT_EQ(qtest::Eval(call.c_str()), "OVT_FUNCTION_PARMS");
    EXPECT_EQ(qtest::Eval(("add3('" + std::string(300, 'q') + "', '2', '3')").c_str()), "OVT_COERCE");
    EXPECT_EQ(ovtest::MemNow(), before);
}

TEST_F(QueltFunctionTest, ArgumentTextsAreReleasedOnEveryPath) {
    // Each call below ends at a different stage: after success, in coercion, or with too many or
    // too few arguments. In two('x', 'y', 'z') the surplus argument is reported although 'x' is no
    // number either, so the count is judged before the values are coerced. Texts already gathered
    // must be released in every case.
    const auto before = ovtest::MemNow();
    EXPECT_EQ(qtest::Eval("greet('abc')"), "string:hi abc");
    EXPECT_EQ(qtest::Eval("fails('abc')"), "OVT_COERCE");
    EXPECT_EQ(qtest::Eval("two('x', 'y', 'z')"), "OVT_FUNCTION_PARMS");
    EXPECT_EQ(qtest::Eval("two('x', 'y')"), "OVT_COERCE");
    EXPECT_EQ(qtest::Eval("add3('1', '2')"), "OVT_TOO_FEW_PARMS");
    EXPECT_EQ(qtest::Eval("two('1', '2', '3')"), "OVT_FUNCTION_PARMS");
    EXPECT_EQ(ovtest::MemNow(), before);
}

// ---- the-form through a host function resource ----

struct FakeResource {
    // Answers the TheSyntax field; when false, the form with "the" is refused with
    // OVT_THE_DISALLOWED.
    bool theSyntax;
    // A non-empty syntax makes the form take an argument introduced by "of"; with an empty one, as
    // for time, nothing follows the name.
    const char* syntax;
};
FakeResource gLength{true, "x"};
FakeResource gTime{true, ""};
FakeResource gNoThe{false, ""};

// The data pointer is not a real handle: it is the address of a FakeResource cast to char**, so it
// must be cast back and not dereferenced as a handle.
unsigned char FakeBit(char** data, void*, char* field, short) {
    auto* r = reinterpret_cast<FakeResource*>(data);
    if (std::strcmp(field, "TheSyntax") == 0) return r->theSyntax;
    return 0;  // neither Visible nor Executable
}
// Fields other than syntax leave the buffer untouched. The copy is cut to size and terminated by
// snprintf.
void FakeString(char** data, void*, char* field, short, char* buffer, short size) {
    auto* r = reinterpret_cast<FakeResource*>(data);
    if (std::strcmp(field, "syntax") == 0) std::snprintf(buffer, static_cast<size_t>(size), "%s", r->syntax);
}
int32_t LengthOf(const char* s) { return static_cast<int32_t>(std::strlen(s)); }

TEST_F(QueltFunctionTest, TheFormThroughHostResources) {
    // These objects are static because the host table keeps the addresses it is given: the lookup
    // further down must return the very address of lengthPtr.
    static CallDef* lengthDef =
        AddFunctionDef("long", "qlength", "str s", reinterpret_cast<void*>(LengthOf), nullptr, nullptr);
    static CallDef* timeDef =
        AddFunctionDef("long", "qtime", nullptr, reinterpret_cast<void*>(Seven), nullptr, nullptr);
    static Function_t lengthRes{reinterpret_cast<char**>(&gLength), LookupCallInfo("qlength")};
    static Function_t timeRes{reinterpret_cast<char**>(&gTime), LookupCallInfo("qtime")};
    // It shares the definition of qtime, so the only thing that can make "the nothe" fail is its
    // resource's false theSyntax.
    static Function_t noTheRes{reinterpret_cast<char**>(&gNoThe), LookupCallInfo("qtime")};
    static Function_t* lengthPtr = &lengthRes;
    static Function_t* timePtr = &timeRes;
    static Function_t* noThePtr = &noTheRes;
    (void)lengthDef;
    (void)timeDef;
    QueltAddHostFunction("length", &lengthPtr);
    QueltAddHostFunction("time", &timePtr);
    QueltAddHostFunction("nothe", &noThePtr);
    SettmpRHGetBitfieldRoutine(FakeBit);
    SettmpRHGetStringRoutine(FakeString);
    SetVariable("x", "abc", scopeGlobal);
    // The argument after "of" takes in the & as well: abc joined with de has five characters. Had
    // it stopped at x, the result would be the string 3de.
    EXPECT_EQ(qtest::Eval("the length of x & 'de'"), "integer:5");
    // With an empty syntax no argument is read, so + 1 applies to the returned 7.
    EXPECT_EQ(qtest::Eval("the time + 1"), "integer:8");
    EXPECT_EQ(qtest::Eval("the length x"), "OVT_MISSING_OF");
    EXPECT_EQ(qtest::Eval("the nothe"), "OVT_THE_DISALLOWED");
    EXPECT_EQ(qtest::Eval("the seven"), "OVT_THE_DISALLOWED");  // no host record
    EXPECT_EQ(qtest::Eval("length('abcd')"), "integer:4");
    // With the hidden-commands flag clear, a resource neither visible nor
    // executable is handed out without its definition.
    QueltSetHiddenCommands(0);
    Function_t** res = nullptr;
    CallDef** def = nullptr;
    LookupFunction("length", &res, &def);
    EXPECT_EQ(res, &lengthPtr);
    EXPECT_EQ(def, nullptr);
    EXPECT_EQ(qtest::Eval("length('abcd')"), "OVT_UNKNOWN_FUNCTION");
    LookupFunction("add3", &res, &def);  // the registry whatever the flag
    EXPECT_EQ(res, nullptr);
    EXPECT_EQ(def, LookupCallInfo("add3"));
    // The call before left def non-null, so this also shows that an empty name clears the outputs
    // and doesn't merely leave them alone.
    LookupFunction("", &res, &def);
    EXPECT_EQ(res, nullptr);
    EXPECT_EQ(def, nullptr);
}

// ---- hostile input ----

TEST_F(QueltFunctionTest, RandomBytesRaiseLanguageErrorsAndLeakNothing) {
    std::mt19937 rng(ovtest::TestSeed());
    // Drawing mostly from operator characters, digits and keyword letters lets many inputs get
    // past the first token. The three high bytes are the one-character forms of <>, <= and >=.
    const std::string alphabet = "0123456789+-*/()<>=&,'\" :;.xeEaANDORNOTISINthe\n\t\xAD\xB2\xB3$_";
    const auto before = ovtest::MemNow();
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        const int n = static_cast<int>(rng() % 40);
        for (int k = 0; k < n; ++k) {
            // One character in eight may be any byte value, including zero, which ends the text
            // early because Eval receives a C string.
            text += (rng() % 8 == 0) ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
        }
        // Wrapping every fifth input in a call sends the noise through argument gathering, where
        // texts are held while later arguments may still fail.
        if (i % 5 == 0) text = "add3(" + text + ")";
        const std::string got = qtest::Eval(text.c_str());
        const bool ok =
            got.rfind("OVT_", 0) == 0 || got == "TEST_HANDLER_FAILED" || got.find(':') != std::string::npos;
        EXPECT_TRUE(ok) << "input: " << text << " gave " << got;
    }
    EXPECT_EQ(ovtest::MemNow(), before);
}

// ---- differential test against a tree oracle ----

struct Node {
    int prec;  // 9 literal, 7 mul, 6 add, 4 relational, 3 equality, 2 AND, 1 OR, 8 NOT
    // Empty for a literal, which uses value; NOT fills only l, and every other operator has both
    // children.
    std::string op;
    int64_t value = 0;
    std::unique_ptr<Node> l, r;
};

std::unique_ptr<Node> Arith(std::mt19937& rng, int depth) {
    auto n = std::make_unique<Node>();
    if (depth == 0 || rng() % 3 == 0) {
        n->prec = 9;
        // Zero gets a share of its own so that division by zero comes up often; the usual literal
        // lies between -100 and 100.
        const uint32_t pick = rng() % 10;
        if (pick == 0)
            n->value = static_cast<int32_t>(rng());  // large, overflow-prone
        else if (pick == 1)
            n->value = 0;
        else
            n->value = static_cast<int64_t>(rng() % 201) - 100;
        return n;
    }
    static const char* ops[] = {"+", "-", "*", "DIV", "MOD", "/"};
    n->op = ops[rng() % 6];
    n->prec = (n->op == "+" || n->op == "-") ? 6 : 7;
    n->l = Arith(rng, depth - 1);
    n->r = Arith(rng, depth - 1);
    return n;
}

std::unique_ptr<Node> Logic(std::mt19937& rng, int depth) {
    auto n = std::make_unique<Node>();
    const uint32_t pick = rng() % 4;
    if (depth == 0 || pick == 0) {
        static const char* cmps[] = {"=", "<>", "<", "<=", ">", ">="};
        n->op = cmps[rng() % 6];
        n->prec = (n->op == "=" || n->op == "<>") ? 3 : 4;
        // The leaves of a logic tree are comparisons of arithmetic trees, so AND, OR and NOT only
        // ever see booleans and the oracle needs no type errors.
        n->l = Arith(rng, 2);
        n->r = Arith(rng, 2);
    } else if (pick == 1) {
        n->op = "NOT";
        n->prec = 8;
        n->l = Logic(rng, depth - 1);
    } else {
        n->op = pick == 2 ? "AND" : "OR";
        n->prec = pick == 2 ? 2 : 1;
        n->l = Logic(rng, depth - 1);
        n->r = Logic(rng, depth - 1);
    }
    return n;
}

std::string Print(const Node& n, std::mt19937& rng) {
    if (n.prec == 9) return std::to_string(n.value);
    // NOT reaches to the end of its parenthesis: it always gets its own.
    if (n.op == "NOT") return "(NOT " + Print(*n.l, rng) + ")";
    auto side = [&](const Node& c, bool right) {
        std::string s = Print(c, rng);
        // Operators of equal precedence group to the left, so an equal one needs parentheses only
        // on the right: 1 - (2 - 3) must keep them, (1 - 2) - 3 can drop them. One time in ten
        // redundant ones are added, to exercise them too.
        const bool need = c.prec < n.prec || (right && c.prec == n.prec);
        return (need || rng() % 10 == 0) ? "(" + s + ")" : s;
    };
    // The blanks around the operator are needed, since 5-3 would be read as two literals.
    return side(*n.l, false) + " " + n.op + " " + side(*n.r, true);
}

// The value of a tree, or the id the evaluator must raise; the evaluator
// works left operand, right operand, then the operator, as this does.
struct Result {
    std::string error;
    int64_t v = 0;
};

Result Oracle(const Node& n) {
    if (n.prec == 9) return {"", n.value};
    const Result a = Oracle(*n.l);
    if (!a.error.empty()) return a;
    if (n.op == "NOT") return {"", a.v ? 0 : 1};
    // The right side is evaluated even when the left already settles an AND or OR, so an error
    // there still counts.
    const Result b = Oracle(*n.r);
    if (!b.error.empty()) return b;
    int64_t v = 0;
    const std::string& op = n.op;
    if (op == "+") v = a.v + b.v;
    if (op == "-") v = a.v - b.v;
    // Both operands fit 32 bits, so the product is at most 2^62 and can't overflow int64_t; the
    // range check below then sees the true value.
    if (op == "*") v = a.v * b.v;
    if (op == "DIV" || op == "/" || op == "MOD") {
        if (b.v == 0) return {"OVT_DIVIDE_ZERO"};
        v = op == "MOD" ? a.v % b.v : a.v / b.v;
    }
    // Only arithmetic has a precedence of 6 or more here, as literals and NOT have already
    // returned. For -2147483648 DIV -1 the 64-bit quotient 2147483648 is just out of range.
    if (n.prec >= 6 && (v < INT32_MIN || v > INT32_MAX)) return {"OVT_OVERFLOW"};
    if (op == "=") v = a.v == b.v;
    if (op == "<>") v = a.v != b.v;
    if (op == "<") v = a.v < b.v;
    if (op == "<=") v = a.v <= b.v;
    if (op == ">") v = a.v > b.v;
    if (op == ">=") v = a.v >= b.v;
    if (op == "AND") v = a.v && b.v;
    if (op == "OR") v = a.v || b.v;
    return {"", v};
}

TEST_F(QueltTest, DifferentialAgainstATreeOracle) {
    std::mt19937 rng(ovtest::TestSeed());
    for (int i = 0; i < 4000; ++i) {
        const bool logic = rng() % 2 == 0;
        std::unique_ptr<Node> tree = logic ? Logic(rng, 3) : Arith(rng, 4);
        const std::string text = Print(*tree, rng);
        const Result want = Oracle(*tree);
        std::string expected = want.error;
        if (expected.empty())
            expected =
                logic ? (want.v ? "boolean:TRUE" : "boolean:FALSE") : "integer:" + std::to_string(want.v);
        // Stops at the first mismatch and prints the expression, so one defect doesn't produce
        // thousands of failures.
        ASSERT_EQ(Eval(text.c_str()), expected) << text;
    }
}

}  // namespace OVTEST_FILE
}  // namespace
