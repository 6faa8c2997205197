/*
 * Checks the fields, errors and leftover state of Rational operations, first against tables of
 * worked answers, then against a model using wide integers. The table tests mostly build operands
 * with Raw, so unreduced fields, negative denominators and zero denominators reach the operations,
 * and read results back as field pairs with Of. Expected failures are XErrors with code
 * RATIONAL_OVERFLOW, which RaisesOverflow turns into a bool. The random test draws Q pairs from
 * FieldSource, runs Rational and the model functions on the same pair, and compares both outcomes.
 * The foreign-exception test installs ThrowingLog as the log function and steers it through
 * globals, which must be reset before each run.
 */
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/math/Rational.h"
#include "ovcore/runtime/XError.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using Fields = std::pair<int32_t, int32_t>;

// The magnitude 2^31 has no int32_t counterpart, so neither negating this value nor dividing it by
// -1 has a 32-bit answer.
constexpr int32_t kMin = INT32_MIN;
constexpr int32_t kMax = INT32_MAX;

// Compares by representation rather than value: 2/2 and 1/1 differ as Fields, while Rational's own
// == calls them equal.
Fields Of(const Rational& r) { return {r.GetNum(), r.GetDen()}; }

// A value with exactly these fields (no reduction, no check).
Rational Raw(int32_t n, int32_t d) {
    // The two-argument constructor cannot build these operands: it would turn 6/-4 into -3/2 and
    // raise for 1/0. The setters overwrite the default 0/1 field by field.
    Rational r;
    r.SetNum(n);
    r.SetDen(d);
    return r;
}

std::string Show(const Fields& f) { return std::to_string(f.first) + "/" + std::to_string(f.second); }

// The code of what `work` raised; null when it raised nothing.
const char* RaisedCode(const std::function<void()>& work) {
    // Just XError is handled; an exception of another type passes through to the caller and fails
    // the test there.
    try {
        work();
    } catch (const XError& e) {
        // An XError without a code still gives non-null text, so null keeps its one meaning:
        // nothing was raised.
        return e.GetCode() ? e.GetCode() : "<no code>";
    }
    return nullptr;
}

bool RaisesOverflow(const std::function<void()>& work) {
    const char* code = RaisedCode(work);
    // The null test has to come first, since a std::string must not be built from a null pointer.
    // An error with some other code answers false, the same as no error.
    return code != nullptr && std::string(code) == "RATIONAL_OVERFLOW";
}

class RationalTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpBasics(); }
};

// ---- Construction and reduction -------------------------------------------

TEST_F(RationalTest, ConstructorsReduceAndMakeTheDenominatorPositive) {
    EXPECT_EQ(Of(Rational()), Fields(0, 1));
    EXPECT_EQ(Of(Rational(kMin)), Fields(kMin, 1));  // one argument: no check at all
    // Assigning an integer replaces both fields: the old denominator 7 must not survive, so 5/7
    // becomes -9/1.
    Rational assigned(5, 7);
    assigned = -9;
    EXPECT_EQ(Of(assigned), Fields(-9, 1));

    struct Case {
        int32_t n, d;
        Fields expected;
    };
    // With a negative denominator the sign moves up before the gcd is divided out: 3/-1073741823
    // becomes -3/1073741823, and dividing by 3 gives -1/357913941.
    const Case cases[] = {
        {6, -4, {-3, 2}},
        {0, 5, {0, 1}},
        {0, -5, {0, 1}},
        {5, 5, {1, 1}},
        {-4, -4, {1, 1}},
        {-6, 4, {-3, 2}},
        {12, 18, {2, 3}},
        // A positive denominator takes the numerator as given, out of range or not.
        {kMin, 2, {-1073741824, 1}},
        {kMin, 3, {kMin, 3}},
        {kMax, 1, {kMax, 1}},
        {kMax, kMax, {1, 1}},
        {2000000000, 1999999999, {2000000000, 1999999999}},
        // A negative one is negated field by field, each kept inside the range.
        {1073741824, -1, {-1073741824, 1}},
        {-1073741823, -1073741823, {1, 1}},
        {3, -1073741823, {-1, 357913941}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + ", " + std::to_string(c.d));
        EXPECT_EQ(Of(Rational(c.n, c.d)), c.expected);
    }
}

TEST_F(RationalTest, ConstructorRaisesForZeroAndOutOfRangeNegations) {
    // A zero denominator raises whatever the numerator is. The others need a negation that leaves
    // the range -2^30 to 2^30 - 1: for -1073741824/-1 the numerator would become 2^30, one too
    // high. 0/-2^31 raises as well, although its value is plain zero, so the field check is not
    // excused by a later reduction.
    const Fields raising[] = {
        {1, 0},     {0, 0},           {kMin, 0}, {kMin, -1}, {-1073741824, -1},
        {kMax, -1}, {1, -1073741824}, {1, kMin}, {0, kMin},
    };
    for (const Fields& f : raising) {
        SCOPED_TRACE(Show(f));
        EXPECT_TRUE(RaisesOverflow([&] { (void)Rational(f.first, f.second); }));
    }
}

TEST_F(RationalTest, ReduceKnownAnswers) {
    struct Case {
        Fields in, out;
    };
    // Equal fields answer 1/1, which covers 0/0, where the gcd is 0, and -7/-7, where dividing by
    // 7 would leave -1/-1. Otherwise both fields are divided by a positive gcd and keep their
    // signs: -2^31/-65536 has gcd 65536 and gives -32768/-1.
    const Case cases[] = {
        {{0, 0}, {1, 1}},
        {{-7, -7}, {1, 1}},
        {{kMin, kMin}, {1, 1}},
        {{4, -6}, {2, -3}},  // the sign of the denominator stays
        {{-4, -6}, {-2, -3}},
        {{0, -9}, {0, -1}},
        {{9, 0}, {1, 0}},
        {{-9, 0}, {-1, 0}},
        // gcd 2^31: no 32-bit gcd answer, yet the fields still reduce.
        {{kMin, 0}, {-1, 0}},
        {{0, kMin}, {0, -1}},
        {{kMin, 2}, {-1073741824, 1}},
        {{kMin, -65536}, {-32768, -1}},
        {{kMax, kMin}, {kMax, kMin}},
        {{1073741826, 2}, {536870913, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.in));
        Rational r = Raw(c.in.first, c.in.second);
        r.reduce();
        EXPECT_EQ(Of(r), c.out);
    }
}

// ---- Arithmetic -------------------------------------------------------------

TEST_F(RationalTest, HalfPlusHalfIsTwoHalvesUntilReduced) {
    // Equal denominators are kept and the numerators added, so 1/2 + 1/2 is stored as 2/2.
    const Rational half(1, 2);
    Rational sum = half + half;
    EXPECT_EQ(Of(sum), Fields(2, 2));
    EXPECT_TRUE(sum == Rational(1));
    EXPECT_EQ(Rational::compare(sum, Rational(1)), 0);

    std::ostringstream out;
    // print() writes to std::cout, so its buffer is swapped for the call. It has to be put back
    // before `out` goes out of scope, or std::cout would be left pointing at a destroyed buffer.
    std::streambuf* saved = std::cout.rdbuf(out.rdbuf());
    sum.print();
    std::cout.rdbuf(saved);
    EXPECT_EQ(out.str(), "2/2");
    std::ostringstream streamed;
    // No separator is written between values, so the expected text is 2/2 directly followed by
    // -3/4.
    streamed << sum << Rational(-3, 4);
    EXPECT_EQ(streamed.str(), "2/2-3/4");

    // The const reference selects the const overload of isInteger(). It must be tested first,
    // because the non-const overload reduces `sum` itself and turns 2/2 into 1/1.
    const Rational& constSum = sum;
    EXPECT_TRUE(constSum.isInteger());
    EXPECT_EQ(Of(sum), Fields(2, 2));  // the const form reduces a copy
    EXPECT_TRUE(sum.isInteger());
    EXPECT_EQ(Of(sum), Fields(1, 1));
    EXPECT_FALSE(Rational(3, 2).isInteger());
    EXPECT_FALSE(Raw(2, -2).isInteger());  // reduces to 1/-1
}

TEST_F(RationalTest, ArithmeticKnownAnswers) {
    using Op = Rational (*)(const Rational&, const Rational&);
    // Lambdas without captures convert to plain function pointers, which lets the table name an
    // operation per row.
    const Op add = [](const Rational& a, const Rational& b) { return a + b; };
    const Op sub = [](const Rational& a, const Rational& b) { return a - b; };
    const Op mul = [](const Rational& a, const Rational& b) { return a * b; };
    const Op div = [](const Rational& a, const Rational& b) { return a / b; };
    struct Case {
        const char* what;
        Op op;
        Fields a, b, expected;
    };
    // A retry works on reduced operands. For 3/60000 + 3/30000 the denominator product
    // 1,800,000,000 exceeds 2^30 - 1; reduced to 1/20000 + 1/10000 it gives (10000 +
    // 20000)/200000000. For 60000/70001 x 70001/60000 the retry also swaps the numerators, so the
    // pairs 70001/70001 and 60000/60000 each reduce to 1/1. Division multiplies by the inverse, so
    // dividing by 0/1 multiplies by 1/0 and ends in 1/0 without an error.
    const Case cases[] = {
        {"1/2 + 1/3", add, {1, 2}, {1, 3}, {5, 6}},
        {"1/2 - 1/3", sub, {1, 2}, {1, 3}, {1, 6}},
        {"1/4 + 1/4 unreduced", add, {1, 4}, {1, 4}, {2, 4}},
        {"1/6 + 1/4 cross products", add, {1, 6}, {1, 4}, {10, 24}},
        {"equal denominators: no retry needed", add, {600000000, 2}, {-100000000, 2}, {500000000, 2}},
        {"sum retried reduced", add, {600000000, 2}, {600000000, 2}, {600000000, 1}},
        {"denominator product retried reduced", add, {3, 60000}, {3, 30000}, {30000, 200000000}},
        {"sum at the top of the range", add, {1073741822, 1}, {1, 1}, {1073741823, 1}},
        {"sum at the bottom of the range", add, {-1073741823, 1}, {-1, 1}, {-1073741824, 1}},
        {"1/3 x 3/1", mul, {1, 3}, {3, 1}, {3, 3}},
        {"cross-cancelled product", mul, {60000, 70001}, {70001, 60000}, {1, 1}},
        {"product at the bound", mul, {1073741823, 1}, {-1, 1}, {-1073741823, 1}},
        {"zero factor is never checked", mul, {kMin, 1}, {0, 1}, {0, 1}},
        {"1/2 / 1/3", div, {1, 2}, {1, 3}, {3, 2}},
        {"-1/2 / -1/3", div, {-1, 2}, {-1, 3}, {3, 2}},  // -1/3 inverts to -3/1
        {"1/2 / 0", div, {1, 2}, {0, 1}, {1, 0}},
        {"subtracting keeps the sign in the numerator", sub, {1, 3}, {1, 2}, {-1, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Rational a = Raw(c.a.first, c.a.second);
        const Rational b = Raw(c.b.first, c.b.second);
        EXPECT_EQ(Of(c.op(a, b)), c.expected);
    }
}

// Each of these still overflows with reduced (and, for products, cross-
// cancelled) operands; the operands stay as they were.
TEST_F(RationalTest, OverflowSurvivingTheRetryRaisesAndLeavesOperandsAlone) {
    struct Case {
        const char* what;
        char op;
        Fields a, b;
    };
    // Several rows would look valid if computed in 32 bits: 2^31 - 1 added to itself wraps to -2,
    // and 65536 x 65536 wraps to 0. Subtraction adds the negated right operand, so 0 - (-2^30)
    // fails already because 2^30 is outside the range.
    const Case cases[] = {
        {"40000 x 40000", '*', {40000, 1}, {40000, 1}},
        {"-2^30 x 1: the bound is 2^30 - 1", '*', {-1073741824, 1}, {1, 1}},
        {"|-2^31| read unsigned exceeds the bound", '*', {kMin, 1}, {1, 1}},
        {"denominator product", '*', {1, 65536}, {1, 65536}},
        {"sum above the range", '+', {1073741823, 1}, {1, 1}},
        {"sum below the range", '+', {-1073741824, 1}, {-1, 1}},
        {"sum that wraps 32 bits into the range", '+', {kMax, 1}, {kMax, 1}},
        {"cross product", '+', {40000, 1}, {1, 40000}},
        {"denominator product in a sum", '+', {1, 40000}, {1, 40001}},
        {"difference below the range", '-', {-1073741824, 1}, {1, 1}},
        {"difference of -2^30", '-', {0, 1}, {-1073741824, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Rational a = Raw(c.a.first, c.a.second);
        const Rational b = Raw(c.b.first, c.b.second);
        // The op character picks one of the three statements, so a row runs a single operation
        // inside the guarded call.
        EXPECT_TRUE(RaisesOverflow([&] {
            if (c.op == '*') (void)(a * b);
            if (c.op == '+') (void)(a + b);
            if (c.op == '-') (void)(a - b);
        }));
        EXPECT_EQ(Of(a), c.a);
        EXPECT_EQ(Of(b), c.b);
    }
}

// The retry's overflow is raised, caught and passed on unchanged.
TEST_F(RationalTest, SecondOverflowIsPassedOnUnchanged) {
    ovtest::CaptureRaiseLog log;
    // The first raise comes from the direct product 1,600,000,000. Reducing 40000/1 changes
    // nothing, so the retry raises a second time, and passing that error on adds the third line.
    EXPECT_TRUE(RaisesOverflow([] { (void)(Rational(40000) * Rational(40000)); }));
    const std::vector<std::string> lines = log.Lines();
    // A fatal check, because the lines below index the vector up to 2.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("xraise Exception: RATIONAL_OVERFLOW"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("xraise Exception: RATIONAL_OVERFLOW"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("xpropagate Exception: RATIONAL_OVERFLOW"), std::string::npos) << lines[2];
}

// ---- Negation and inversion --------------------------------------------------

TEST_F(RationalTest, NegateReducesOnlyWhenThePlainNegationOverflows) {
    // -4 fits, so the fields are not reduced to -2/3.
    Rational plain = Raw(4, 6);
    plain.negate();
    EXPECT_EQ(Of(plain), Fields(-4, 6));

    // -1073741826 lies below -2^30, so the value is first reduced to 536870913/1 and then negated.
    Rational big = Raw(1073741826, 2);
    big.negate();
    EXPECT_EQ(Of(big), Fields(-536870913, 1));
    EXPECT_EQ(Of(-Raw(1073741826, 2)), Fields(-536870913, 1));

    Rational low = Raw(-1073741824, 2);  // 2^30 is just outside the range
    low.negate();
    EXPECT_EQ(Of(low), Fields(536870912, 1));

    // Failures leave the value reduced.
    Rational minimum = Raw(kMin, 2);
    // -2^31/2 reduces to -2^30/1, whose negation 2^30 is still one above the range. The reduction
    // is not undone when the error is raised, so a caller that catches it sees changed fields.
    // 2000000000/1 below has nothing to cancel and looks untouched.
    EXPECT_TRUE(RaisesOverflow([&] { minimum.negate(); }));
    EXPECT_EQ(Of(minimum), Fields(-1073741824, 1));
    Rational huge = Raw(2000000000, 1);
    EXPECT_TRUE(RaisesOverflow([&] { huge.negate(); }));
    EXPECT_EQ(Of(huge), Fields(2000000000, 1));
    // The unary operator negates a copy.
    const Rational source = Raw(kMin, 1);
    EXPECT_TRUE(RaisesOverflow([&] { (void)-source; }));
    EXPECT_EQ(Of(source), Fields(kMin, 1));
}

TEST_F(RationalTest, InvertKnownAnswersAndFailures) {
    struct Case {
        Fields in, out;
    };
    // A negative numerator would put the minus sign in the denominator, so both fields are negated
    // along with the swap: -7/2 gives -2/7 and -3/-4 gives 4/3. The plain swap does no range
    // check, which is why 2147483647/1 passes.
    const Case cases[] = {
        {{-7, 2}, {-2, 7}},     {{0, 1}, {1, 0}},    // no error for zero
        {{3, 4}, {4, 3}},       {{6, -4}, {-4, 6}},  // numerator >= 0: a plain swap
        {{-3, -4}, {4, 3}},     {{-1, 1073741823}, {-1073741823, 1}},
        {{kMax, 1}, {1, kMax}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.in));
        Rational r = Raw(c.in.first, c.in.second);
        r.invert();
        EXPECT_EQ(Of(r), c.out);
    }
    // All of these have a negative numerator, so both fields must be negated, and at least one
    // negation is out of range: -1/1073741825 would need the numerator -1073741825, below -2^30.
    const Fields raising[] = {{-1, 2000000000}, {-1, 1073741825}, {kMin, 1}, {-1073741824, 1}, {-1, kMin}};
    for (const Fields& f : raising) {
        SCOPED_TRACE(Show(f));
        Rational r = Raw(f.first, f.second);
        EXPECT_TRUE(RaisesOverflow([&] { r.invert(); }));
        EXPECT_EQ(Of(r), f);
    }
}

// ---- Comparison ----------------------------------------------------------------

TEST_F(RationalTest, ComparisonUsesWideCrossProducts) {
    struct Case {
        Fields a, b;
        int expected;
    };
    // The sign of a.n x b.d against b.n x a.d decides. For 65536/1 and 65536/65537 the products
    // are 4,295,032,832 and 65536; cut to 32 bits both would be 65536 and the values would wrongly
    // look equal. For 1/0 and 2/0 both products are 0, so the two compare equal.
    const Case cases[] = {
        {{3, 50000}, {50000, 1}, -1},  // 2,500,000,000 does not fit in 32 bits
        {{50000, 1}, {3, 50000}, 1},
        {{65536, 1}, {65536, 65537}, 1},  // the 32-bit cross products agree
        {{1, 3}, {2, 6}, 0},
        {{2, 2}, {1, 1}, 0},
        {{kMin, 1}, {kMax, 1}, -1},
        {{kMin, kMin}, {kMin, kMin}, 0},  // equal fields answer before the -2^31 test
        {{-1, 2}, {1, -2}, 0},
        {{1, 0}, {2, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.a) + " vs " + Show(c.b));
        const Rational a = Raw(c.a.first, c.a.second);
        const Rational b = Raw(c.b.first, c.b.second);
        EXPECT_EQ(Rational::compare(a, b), c.expected);
        // The operators have to agree with the sign that compare gives, whichever operand is
        // larger.
        EXPECT_EQ(a == b, c.expected == 0);
        EXPECT_EQ(a < b, c.expected < 0);
        EXPECT_EQ(a > b, c.expected > 0);
    }
}

TEST_F(RationalTest, ComparingMinimumNumeratorWithMinimumDenominatorRaises) {
    // In each pair one value's numerator and the other's denominator are both -2^31, with either
    // operand in either role. The third pair shows that -2^31/-2^31 is excused just when the other
    // value has identical fields.
    const std::pair<Fields, Fields> cases[] = {
        {{kMin, 1}, {1, kMin}},
        {{1, kMin}, {kMin, 1}},
        {{kMin, kMin}, {kMin, 3}},
        {{kMin, 5}, {7, kMin}},
    };
    for (const auto& [fa, fb] : cases) {
        SCOPED_TRACE(Show(fa) + " vs " + Show(fb));
        const Rational a = Raw(fa.first, fa.second);
        const Rational b = Raw(fb.first, fb.second);
        EXPECT_TRUE(RaisesOverflow([&] { (void)Rational::compare(a, b); }));
        EXPECT_TRUE(RaisesOverflow([&] { (void)(a == b); }));
        EXPECT_TRUE(RaisesOverflow([&] { (void)(a < b); }));
    }
}

// ---- Remainder and conversions ------------------------------------------------

TEST_F(RationalTest, RemainderReplacesTheNumeratorOnly) {
    struct Case {
        Fields in, out;
    };
    // The remainder takes the numerator's sign, as C++ % does: -7/3 leaves -1 and 7/-3 leaves 1.
    // -2^31/-1 must answer 0 even though the matching quotient, 2^31, does not fit in 32 bits.
    const Case cases[] = {
        {{7, 3}, {1, 3}}, {{-7, 3}, {-1, 3}},    {{7, -3}, {1, -3}},   {{6, 3}, {0, 3}},
        {{2, 5}, {2, 5}}, {{kMin, -1}, {0, -1}}, {{kMin, 3}, {-2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.in));
        const Rational r = Raw(c.in.first, c.in.second);
        EXPECT_EQ(Of(r % 12345), c.out);  // the argument is not used
        EXPECT_EQ(Of(r), c.in);
        Rational inPlace = r;
        // Since the argument is ignored, a zero here does not raise. The operator must answer the
        // object itself, not a copy.
        EXPECT_EQ(&(inPlace %= 0), &inPlace);
        EXPECT_EQ(Of(inPlace), c.out);
    }
    // What raises is the value's own zero denominator, and the in-place form must leave 5/0 as it
    // was.
    Rational zero = Raw(5, 0);
    EXPECT_TRUE(RaisesOverflow([&] { (void)(zero % 1); }));
    EXPECT_TRUE(RaisesOverflow([&] { zero %= 1; }));
    EXPECT_EQ(Of(zero), Fields(5, 0));
}

TEST_F(RationalTest, ConversionsTruncateTowardZero) {
    struct Case {
        Fields in;
        int32_t whole;
        double real;
    };
    const Case cases[] = {
        {{7, 2}, 3, 3.5},
        {{-7, 2}, -3, -3.5},
        {{7, -2}, -3, -3.5},
        {{1, 3}, 0, 1.0 / 3},
        {{kMin, 1}, kMin, -2147483648.0},
        {{kMin, 2}, -1073741824, -1073741824.0},
        {{kMax, -1}, -kMax, -2147483647.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.in));
        const Rational r = Raw(c.in.first, c.in.second);
        EXPECT_EQ(r.getLong(), c.whole);
        // The target type selects the conversion: int32_t takes the truncating one that matches
        // getLong(), double the one that matches getDouble().
        const int32_t converted = r;
        EXPECT_EQ(converted, c.whole);
        EXPECT_DOUBLE_EQ(r.getDouble(), c.real);
        const double real = r;
        EXPECT_DOUBLE_EQ(real, c.real);
    }
}

// Quotients that would trap in the division raise instead; the double
// conversion gives infinities and NaN.
TEST_F(RationalTest, IntegerConversionOfUndividableValuesRaises) {
    // Three have a zero denominator; the last has the quotient 2^31, one more than int32_t can
    // hold.
    const Fields raising[] = {{1, 0}, {0, 0}, {-1, 0}, {kMin, -1}};
    for (const Fields& f : raising) {
        SCOPED_TRACE(Show(f));
        const Rational r = Raw(f.first, f.second);
        EXPECT_TRUE(RaisesOverflow([&] { (void)r.getLong(); }));
        EXPECT_TRUE(RaisesOverflow([&] { [[maybe_unused]] const int32_t n = r; }));
    }
    EXPECT_EQ(Raw(1, 0).getDouble(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(Raw(-1, 0).getDouble(), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(Raw(0, 0).getDouble()));
    // Inverting 0/1 gives 1/0 without complaint, so the error shows up no earlier than the integer
    // conversion. Dividing by zero below reaches the same state.
    Rational zero;
    zero.invert();
    EXPECT_TRUE(RaisesOverflow([&] { (void)zero.getLong(); }));
    EXPECT_TRUE(RaisesOverflow([] { (void)(Rational(1) / Rational(0)).getLong(); }));
}

// ---- Foreign exceptions --------------------------------------------------------

// A raise-log function that throws from the first raise line it sees: the
// only way a foreign exception can arise inside the arithmetic.
enum class Throw { StdException, Other };
// The log function receives nothing but the text, so the test passes its settings and reads the
// lines back through these globals.
Throw gThrowKind = Throw::StdException;
int gThrowsLeft = 0;
std::vector<std::string> gLogLines;

int ThrowingLog(const char* text) {
    // The line is stored before any throw, so the raise line that triggers the exception is
    // counted too.
    gLogLines.emplace_back(text);
    if (gThrowsLeft > 0 && gLogLines.back().find(" xraise ") != std::string::npos) {
        // Counted down before throwing, so with a count of 1 the later lines, including the
        // pass-on line, are logged normally.
        --gThrowsLeft;
        if (gThrowKind == Throw::StdException) throw std::runtime_error("log full");
        throw 42;
    }
    return 0;
}

TEST_F(RationalTest, ForeignExceptionsBecomeXErrorsAndAreNotRetried) {
    // The log function outlives this test, so the previous one is kept and put back at the end.
    const XLogFunc previous = xSetLogFunc(&ThrowingLog);
    struct Op {
        const char* what;
        std::function<void()> run;
    };
    // Declared outside the loops so its fields can be checked after all runs. -2^30 cannot be
    // negated, so every run raises and reaches the hook.
    Rational negated(-1073741824);
    // Each operation overflows on its first attempt: that raise writes the log line from which the
    // hook throws.
    const Op ops[] = {
        {"sum", [] { (void)(Rational(1073741823) + Rational(1)); }},
        {"product", [] { (void)(Rational(40000) * Rational(40000)); }},
        {"negate", [&] { negated.negate(); }},
    };
    for (const Throw kind : {Throw::StdException, Throw::Other}) {
        for (const Op& op : ops) {
            SCOPED_TRACE(std::string(op.what) + (kind == Throw::StdException ? " std" : " other"));
            gThrowKind = kind;
            // Armed afresh for each run, because the previous run used up its throw and left its
            // lines behind.
            gThrowsLeft = 1;
            gLogLines.clear();
            // The error is copied out of the handler, so the checks below work the same for both
            // kinds of exception.
            XError caught;
            try {
                op.run();
                ADD_FAILURE() << "nothing raised";
            } catch (const XError& e) {
                caught = e;
            }
            ASSERT_NE(caught.GetCode(), nullptr);
            if (kind == Throw::StdException) {
                EXPECT_STREQ(caught.GetCode(), "std::exception");
                char what[32] = {};
                ASSERT_TRUE(caught.GetParm(what, 1, "what"));
                EXPECT_STREQ(what, "log full");
            } else {
                EXPECT_STREQ(caught.GetCode(), kSeriousErrorCode);
            }
            // The overflow that was being raised when the hook threw must leave no trace in the
            // error that arrives.
            EXPECT_FALSE(caught.FindCode("RATIONAL_OVERFLOW"));
            // One raise line (the one that threw), the notice, the pass-on: no retry.
            ASSERT_EQ(gLogLines.size(), 3u);
            EXPECT_EQ(gLogLines[1], "Caught non-xraise exception!\n");
            EXPECT_NE(gLogLines[2].find(" xpropagate "), std::string::npos) << gLogLines[2];
        }
    }
    EXPECT_EQ(Of(negated), Fields(-1073741824, 1));
    xSetLogFunc(previous);
}

// ---- Differential test against exact arithmetic ----------------------------------

using Wide = __int128;

// 64-bit fields hold any int32_t and its negation, so the model can negate -2^31 without overflow.
// The defaulted == compares fields, not values: 1/2 and 2/4 are different.
struct Q {
    int64_t n, d;
    bool operator==(const Q&) const = default;
};

// Sums and negations may reach -2^30, but products are bounded by magnitude: -2^30 + 0 is allowed
// over equal denominators, while -2^30 x 1 is not.
constexpr int64_t kRangeLow = -(int64_t{1} << 30);
constexpr int64_t kRangeHigh = (int64_t{1} << 30) - 1;
constexpr Wide kBound = kRangeHigh;

bool InRange(Wide v) { return v >= kRangeLow && v <= kRangeHigh; }
Wide Abs(Wide v) { return v < 0 ? -v : v; }

Q OReduce(Q q) {
    // This must come before the gcd: for 0/0 the gcd is 0 and the divisions below would be
    // undefined.
    if (q.n == q.d) return {1, 1};
    // std::gcd is never negative, so both signs survive: 4/-6 becomes 2/-3.
    const int64_t g = std::gcd(q.n, q.d);
    return {q.n / g, q.d / g};
}

// A product is allowed when its magnitude is at most 2^30 - 1.
std::optional<int64_t> OProduct(int64_t x, int64_t y) {
    const Wide p = Wide{x} * y;
    if (Abs(p) > kBound) return std::nullopt;
    return static_cast<int64_t>(p);
}

std::optional<Q> OAddOnce(Q x, Q y) {
    // The shared denominator is carried over unchecked, so it may lie outside the range; the
    // numerator alone is tested.
    if (x.d == y.d) {
        const Wide s = Wide{x.n} + y.n;
        if (!InRange(s)) return std::nullopt;
        return Q{static_cast<int64_t>(s), x.d};
    }
    const auto p1 = OProduct(y.d, x.n);
    const auto p2 = OProduct(x.d, y.n);
    const auto d = OProduct(x.d, y.d);
    // One oversized product is enough to fail, even if the total would fit, and that is what makes
    // the retry with reduced operands worthwhile.
    if (!p1 || !p2 || !d || !InRange(Wide{*p1} + *p2)) return std::nullopt;
    return Q{*p1 + *p2, *d};
}

std::optional<Q> OAdd(Q x, Q y) {
    if (auto r = OAddOnce(x, y)) return r;
    return OAddOnce(OReduce(x), OReduce(y));
}

std::optional<Q> OMulOnce(Q x, Q y) {
    const auto n = OProduct(y.n, x.n);
    const auto d = OProduct(x.d, y.d);
    if (!n || !d) return std::nullopt;
    return Q{*n, *d};
}

std::optional<Q> OMul(Q x, Q y) {
    if (auto r = OMulOnce(x, y)) return r;
    x = OReduce(x);
    y = OReduce(y);
    // Swapping the numerators pairs each with the other operand's denominator without changing the
    // product, so the reductions in the next line cancel factors across the two fractions.
    std::swap(x.n, y.n);
    return OMulOnce(OReduce(x), OReduce(y));
}

// The negation, and the state the value is left in.
std::pair<std::optional<Q>, Q> ONegate(Q x) {
    // The denominator is not tested. The second member repeats the result here, since a successful
    // negation leaves the value equal to what it answers.
    if (InRange(-Wide{x.n})) return {Q{-x.n, x.d}, Q{-x.n, x.d}};
    x = OReduce(x);
    if (InRange(-Wide{x.n})) return {Q{-x.n, x.d}, Q{-x.n, x.d}};
    // The failed value is returned in its reduced form, matching what negate() leaves behind.
    return {std::nullopt, x};
}

// nullopt: raises.
std::optional<int> OCompare(Q a, Q b) {
    // Must precede the -2^31 test, so that -2^31/-2^31 compared with itself answers 0 instead of
    // raising.
    if (a == b) return 0;
    if ((a.n == kMin && b.d == kMin) || (b.n == kMin && a.d == kMin)) return std::nullopt;
    const Wide l = Wide{a.n} * b.d;
    const Wide r = Wide{b.n} * a.d;
    return l < r ? -1 : l > r ? 1 : 0;
}

uint32_t DifferentialSeed() { return ovtest::TestSeed(); }

class FieldSource {
public:
    explicit FieldSource(uint32_t seed) : rng(seed) {}

    int32_t Value() {
        static const int32_t special[] = {kMin,  kMin + 1,   -1073741825, -1073741824, -1073741823, -65536,
                                          -1,    0,          1,           2,           32768,       46340,
                                          65536, 1073741823, 1073741824,  kMax};
        // The four sources are equally likely: small values that often share factors, middling
        // ones whose products straddle the bound, the full 32-bit span, and edge values.
        switch (Pick(4)) {
            case 0: return Uniform(-12, 12);
            case 1: return Uniform(-70000, 70000);
            case 2: return Uniform(kMin, kMax);
            default: return special[Pick(std::size(special))];
        }
    }

    // Fields that often share factors; denominators mostly positive.
    Q Fraction() {
        int64_t n = Value();
        int64_t d = Value();
        // About one zero denominator in eight is kept, so such values stay present without
        // dominating the run.
        if (d == 0 && Pick(8) != 0) d = 1 + Pick(9);
        // Roughly three in four negative denominators are made positive. -2^31 becomes 2^31 - 1,
        // because its true negation would not fit an int32_t field.
        if (d < 0 && Pick(4) != 0) d = d == kMin ? kMax : -d;
        if (Pick(2) == 0) {
            const int64_t f = Pick(3) == 0 ? Uniform(2, 50000) : Uniform(2, 12);
            // Both fields are scaled or neither is, since scaling one would change the value. The
            // products are formed in 64 bits, and the limit keeps the later narrowing in Make
            // exact.
            if (Fits(n * f) && Fits(d * f)) {
                n *= f;
                d *= f;
            }
        }
        return {n, d};
    }

private:
    static bool Fits(int64_t v) { return v >= kMin && v <= kMax; }
    uint32_t Pick(size_t count) { return static_cast<uint32_t>(rng() % count); }
    int32_t Uniform(int32_t low, int32_t high) {
        return std::uniform_int_distribution<int32_t>(low, high)(rng);
    }
    std::mt19937 rng;
};

// The casts lose nothing, because Fraction() keeps both fields within int32_t.
Rational Make(Q q) { return Raw(static_cast<int32_t>(q.n), static_cast<int32_t>(q.d)); }
Q Fields64(const Rational& r) { return {r.GetNum(), r.GetDen()}; }
std::string ShowQ(Q q) { return std::to_string(q.n) + "/" + std::to_string(q.d); }

// Runs op; answers its result, or nullopt when it raised "RATIONAL_OVERFLOW".
std::optional<Q> Outcome(const std::function<Rational()>& op) {
    try {
        return Fields64(op());
    } catch (const XError& e) {
        // An XError with another code fails the test here but still counts as raised, so the loop
        // can finish the iteration.
        EXPECT_STREQ(e.GetCode(), "RATIONAL_OVERFLOW");
        return std::nullopt;
    }
}

void ExpectOutcome(const char* what, const std::optional<Q>& got, const std::optional<Q>& expected) {
    EXPECT_EQ(got.has_value(), expected.has_value()) << what << (got ? " gave " + ShowQ(*got) : " raised");
    // Both sides are dereferenced below, so a mismatch in raising is reported above and the values
    // are then left alone.
    if (got && expected) {
        EXPECT_EQ(*got, *expected) << what << " gave " << ShowQ(*got);
    }
}

TEST_F(RationalTest, MatchesExactArithmeticOnRandomFields) {
    const uint32_t seed = DifferentialSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    FieldSource source(seed);
    int successes = 0;
    // Stops after the first failing pair, so the trace names one pair and the seed needed to
    // repeat it.
    for (int i = 0; i < 20000 && !HasFailure(); ++i) {
        const Q qa = source.Fraction();
        const Q qb = source.Fraction();
        SCOPED_TRACE(ShowQ(qa) + " and " + ShowQ(qb));
        const Rational a = Make(qa);
        const Rational b = Make(qb);

        Rational reduced = a;
        reduced.reduce();
        EXPECT_EQ(Fields64(reduced), OReduce(qa));

        const std::optional<int> order = OCompare(qa, qb);
        if (order) {
            EXPECT_EQ(Rational::compare(a, b), *order);
            EXPECT_EQ(a == b, *order == 0);
        } else {
            EXPECT_TRUE(RaisesOverflow([&] { (void)Rational::compare(a, b); }));
        }

        const std::optional<Q> sum = Outcome([&] { return a + b; });
        ExpectOutcome("sum", sum, OAdd(qa, qb));
        const std::optional<Q> product = Outcome([&] { return a * b; });
        ExpectOutcome("product", product, OMul(qa, qb));
        const auto [negation, left] = ONegate(qb);
        // The difference is modelled as a sum with the negated right operand; if that negation
        // raises, the whole difference is expected to raise.
        ExpectOutcome("difference", Outcome([&] { return a - b; }),
                      negation ? OAdd(qa, *negation) : std::nullopt);
        Rational negated = b;
        // The lambda changes the outer `negated`, so the fields it is left with can be checked
        // afterwards even when negate() raised.
        ExpectOutcome("negation", Outcome([&] {
                          negated.negate();
                          return negated;
                      }),
                      negation);
        EXPECT_EQ(Fields64(negated), left);

        // Whatever the model says, a result must carry the exact value.
        const Wide ad = qa.d, bd = qb.d;
        if (sum) {
            ++successes;
            EXPECT_TRUE(InRange(sum->n));
            // Cross-multiplied equality avoids division, so zero denominators cause no trouble.
            // The numerator's magnitude is at most 2^30 and the product of denominators at most
            // 2^62, so the left side stays far below the 128-bit limit, as does the right. The
            // denominator's range is not checked for sums because equal denominators pass through
            // unchecked.
            EXPECT_EQ(Wide{sum->n} * (ad * bd), (Wide{qa.n} * bd + Wide{qb.n} * ad) * sum->d);
        }
        if (product) {
            ++successes;
            // Unlike a sum's, a product's denominator is itself a bounded product, so both fields
            // must lie in the range.
            EXPECT_TRUE(InRange(product->n) && InRange(product->d));
            EXPECT_EQ(Wide{product->n} * (ad * bd), Wide{qa.n} * qb.n * product->d);
        }
        EXPECT_EQ(Fields64(a), qa);
        EXPECT_EQ(Fields64(b), qb);
    }
    // Sums and products count separately, so one pair can add two.
    EXPECT_GT(successes, 1000);  // the draw must not be all overflows
}

}  // namespace OVTEST_FILE
}  // namespace
