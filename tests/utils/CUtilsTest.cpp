/*
 * Pins down the results of a set of C-style helpers: integer division and range mapping,
 * case-blind string comparison, splitting and copying, memory fills, sorting, binary search and
 * time conversion. Most tests walk a table of inputs and expected answers, including the odd
 * results that callers may rely on. Others compare a helper with a standard library equivalent
 * over random input, drawn from one seed per run that is printed on failure. Failed assertions
 * inside the helpers are caught by a scoped recorder, so a test can check both the message and the
 * value returned afterwards. The sort tests also share atomic counters between threads, which each
 * test resets before it sorts.
 */
#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/base/internal/CaseBlind.h"
#include "ovcore/utils/CUtils.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

// A seed per run, shown with every failure so that a run can be replayed.
uint32_t TestSeed() {
    // The static is initialised once, so every caller in the process gets the same value and the
    // printed seed is the one really used. The environment value is read as decimal; text that
    // does not start with a number gives seed 0, because strtoul then returns 0.
    static const uint32_t seed = [] {
        if (const char* s = std::getenv("CUTILS_SEED"))
            return static_cast<uint32_t>(std::strtoul(s, nullptr, 10));
        return static_cast<uint32_t>(std::random_device{}());
    }();
    return seed;
}
// This has to be a macro: SCOPED_TRACE lasts until the end of the enclosing scope, so inside a
// helper function the note would be gone before the first expectation of the test ran.
#define SEED_TRACE() SCOPED_TRACE("seed " + std::to_string(TestSeed()) + " (replay with CUTILS_SEED)")

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// ---- Integer arithmetic ----------------------------------------------------

TEST(CUtilsArith, DivisionAndRemainderKnownAnswers) {
    // rem takes the sign of the dividend and mod the sign of the divisor. For -7 and 3 the
    // truncated quotient is -2, leaving rem -1; the floor is -3, leaving mod 2; the ceiling is -2.
    // When the division is exact, as for -6 and 3, both remainders are 0 and floor and ceiling
    // agree.
    struct Case {
        int32_t a, b, rem, mod, divFloor, divCeil;
    };
    const Case cases[] = {
        {-7, 3, -1, 2, -3, -2},
        {7, -3, 1, -2, -2, -1},
        {-7, -3, -1, -1, 1, 2},
        {7, 3, 1, 1, 2, 3},
        {6, 3, 0, 0, 2, 2},
        {-6, 3, 0, 0, -2, -2},
        {-7, 2, -1, 1, -4, -3},
        {7, 2, 1, 1, 3, 4},
        {-6, 2, 0, 0, -3, -3},
        {-7, -2, -1, -1, 2, 3},
        {7, -2, 1, -1, -3, -2},
        {0, 5, 0, 0, 0, 0},
        {INT32_MAX, 2, 1, 1, INT32_MAX / 2, INT32_MAX / 2 + 1},
        {INT32_MIN, 2, 0, 0, INT32_MIN / 2, INT32_MIN / 2},
        {INT32_MIN + 1, INT32_MAX, 0, 0, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + ", " + std::to_string(c.b));
        EXPECT_EQ(rem(c.a, c.b), c.rem);
        EXPECT_EQ(mod(c.a, c.b), c.mod);
        EXPECT_EQ(divFloor(c.a, c.b), c.divFloor);
        EXPECT_EQ(divCeil(c.a, c.b), c.divCeil);
        // The int64_t arguments select the 64-bit form, which must agree with the 32-bit one
        // wherever both can hold the operands.
        EXPECT_EQ(divFloor(int64_t{c.a}, int64_t{c.b}), int64_t{c.divFloor});
    }
}

// rem and mod against their definitions, over small values and the extremes.
TEST(CUtilsArith, RemAndModMatchTheirDefinitions) {
    // INT32_MIN itself is not in the list, since the list also holds -1 and the quotient
    // 2147483648 does not fit in an int32_t. The expected values below are computed in 64 bits, so
    // the check cannot overflow where the operands are extreme.
    const int32_t values[] = {INT32_MIN + 1, -1000003, -17, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 17,
                              999983,        INT32_MAX};
    for (int32_t a : values) {
        for (int32_t b : values) {
            if (b == 0) continue;
            SCOPED_TRACE(std::to_string(a) + ", " + std::to_string(b));
            const int64_t r = rem(a, b);
            EXPECT_EQ(int64_t{a} - int64_t{a} / b * b, r);
            const int64_t m = mod(a, b);
            // Three conditions fix mod completely: it is zero or has the divisor's sign, it is
            // smaller in magnitude than the divisor, and it differs from a by a multiple of b. For
            // -7 and 3, the value -1 passes the last two and fails this one, which leaves 2.
            EXPECT_TRUE(m == 0 || (m < 0) == (b < 0));
            EXPECT_LT(std::abs(m), std::abs(int64_t{b}));
            EXPECT_EQ((int64_t{a} - m) % b, 0);
        }
    }
}

TEST(CUtilsArith, DivFloor64BitsDoesNotCutTo32) {
    EXPECT_EQ(divFloor(int64_t{-7} << 32, int64_t{2}), -(int64_t{7} << 31));
    EXPECT_EQ(divFloor((int64_t{1} << 40) + 1, int64_t{-2}), -(int64_t{1} << 39));
    // The exact quotient is -2^39 - 0.5, so rounding down goes one further from zero, to -2^39 -
    // 1. Truncation would stop at -2^39.
    EXPECT_EQ(divFloor(-(int64_t{1} << 40) - 1, int64_t{2}), -(int64_t{1} << 39) - 1);
    EXPECT_EQ(divFloor(INT64_MAX, int64_t{-1}), -INT64_MAX);
}

TEST(CUtilsArith, GcdKnownAnswers) {
    struct Case {
        int32_t a, b, gcd;
    };
    // The result is never negative, whatever the signs, and a zero operand yields the magnitude of
    // the other one. INT32_MIN has no positive counterpart in 32 bits, yet it is accepted as long
    // as the divisor itself fits: with 6 the answer is 2, with 1 << 30 it is 1 << 30.
    const Case cases[] = {
        {-12, 18, 6},
        {18, -12, 6},
        {-12, -18, 6},
        {0, 5, 5},
        {5, 0, 5},
        {-5, 0, 5},
        {0, 0, 0},
        {17, 5, 1},
        {1071, 462, 21},
        {INT32_MAX, INT32_MAX, INT32_MAX},
        {INT32_MIN, 6, 2},
        {INT32_MIN, 1 << 30, 1 << 30},
        {INT32_MIN, INT32_MAX, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + ", " + std::to_string(c.b));
        EXPECT_EQ(gcd(c.a, c.b), c.gcd);
    }
}

TEST(CUtilsArith, GcdOfTwoToThe31IsAFailedAssertion) {
    // In these three pairs the greatest common divisor is 2^31, one more than INT32_MAX. The
    // assertion fires once, and because the recorder lets execution go on, the call then returns
    // INT32_MAX as the nearest value that fits.
    const int32_t pairs[][2] = {{INT32_MIN, 0}, {0, INT32_MIN}, {INT32_MIN, INT32_MIN}};
    for (const auto& p : pairs) {
        ovtest::RecordingFatal fatal;
        EXPECT_EQ(gcd(p[0], p[1]), INT32_MAX);
        ASSERT_EQ(fatal.Count(), 1u);
        EXPECT_TRUE(Contains(fatal.LastMessage(), "INT32_MAX")) << fatal.LastMessage();
    }
}

TEST(CUtilsArith, MultAndDiv64BitKeepsTheFullProduct) {
    struct Case {
        int32_t a, b, c, q, r;
    };
    // The quotient truncates toward zero and the remainder completes it, so q * c + r equals a *
    // b. In the fourth row the product is 10^10: 33333 * 300000 is 9999900000, which leaves
    // 100000.
    const Case cases[] = {
        {7, 3, 2, 10, 1},
        {-7, 3, 2, -10, -1},
        {7, -3, -2, 10, -1},                      // (10.5 - 10) * -2
        {100000, 100000, 300000, 33333, 100000},  // a*b overflows 32 bits
        {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " * " + std::to_string(c.b) + " / " + std::to_string(c.c));
        // A starting value that is no row's answer, so a remainder that was not stored shows up.
        // The second call passes null for the remainder, which callers may do when they want only
        // the quotient.
        int32_t r = 12345;
        EXPECT_EQ(MultAndDiv64Bit(c.a, c.b, c.c, &r), c.q);
        EXPECT_EQ(r, c.r);
        EXPECT_EQ(MultAndDiv64Bit(c.a, c.b, c.c, nullptr), c.q);
    }
    // A quotient beyond 32 bits saturates instead of being undefined.
    EXPECT_EQ(MultAndDiv64Bit(INT32_MAX, 2, 1, nullptr), INT32_MAX);
    EXPECT_EQ(MultAndDiv64Bit(INT32_MIN, 2, 1, nullptr), INT32_MIN);
}

// ---- Flags and limits ------------------------------------------------------

TEST(CUtilsFlags, SetAndClearBitsAndLimit) {
    EXPECT_EQ(setFlagBit(0x0F, 0x30, 1), 0x3F);
    EXPECT_EQ(setFlagBit(0x3F, 0x30, 0), 0x0F);
    EXPECT_EQ(setFlagBit(0x3F, 0x30, 2), 0x3F);  // any non-zero is on
    EXPECT_EQ(setFlagBit(0, INT32_MIN, 1), INT32_MIN);
    // Bits outside the mask stay and bits inside it come from the new value: 0x0FF0 keeps 0x0F00,
    // and 0x00AA fills the low byte to give 0x0FAA.
    EXPECT_EQ(setFlagBits(0x0FF0, 0x00AA, 0x00FF), 0x0FAA);
    EXPECT_EQ(setFlagBits(0x0FF0, 0xFF00, 0x00FF), 0x0F00);  // bits outside mask ignored

    struct Case {
        int32_t value, min, max, result;
    };
    // With the bounds reversed the upper one wins, because the lower limit is applied first: 5
    // with min 10 and max 0 is raised to 10 and then cut to 0. Swapping the two steps would return
    // 10.
    const Case cases[] = {{5, 0, 10, 5}, {-5, 0, 10, 0}, {15, 0, 10, 10},
                          {5, 10, 0, 0}, {-5, 10, 0, 0}, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MIN}};
    for (const Case& c : cases) {
        int32_t v = c.value;
        limitlong(&v, c.min, c.max);
        EXPECT_EQ(v, c.result) << c.value << " in [" << c.min << ", " << c.max << "]";
    }
}

// ---- Range mapping ---------------------------------------------------------

TEST(CUtilsMap, MapFromToRoundsHalfAwayFromZero) {
    struct Case {
        int32_t oldVal, fromMin, fromMax, toMin, toMax, result;
    };
    // Source values outside the range are extrapolated, not clamped, as -5 from 0..10 shows. A
    // reversed range works because both differences change sign together: 2 from 10..0 to 0..100
    // is (2 - 10) * 100 / -10 = 80. An empty source range such as 4..4 answers the target's start,
    // so nothing is divided by zero.
    const Case cases[] = {
        {5, 0, 10, 0, 3, 2},
        {-5, 0, 10, 0, 3, -2},
        {7, 4, 4, 9, 20, 9},
        {0, 0, 10, 0, 3, 0},
        {10, 0, 10, 0, 3, 3},
        {5, 10, 0, 0, 100, 50},
        {2, 10, 0, 0, 100, 80},
        {5, 0, 10, 100, 0, 50},
        {1, 0, 4, 0, -2, -1},                                // -0.5 goes to -1
        {0, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, 0},  // no overflow in the differences
        {32767, 0, 32767, 0, 99, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.oldVal) + " from [" + std::to_string(c.fromMin) + ", " +
                     std::to_string(c.fromMax) + "] to [" + std::to_string(c.toMin) + ", " +
                     std::to_string(c.toMax) + "]");
        EXPECT_EQ(mapFromTo(c.oldVal, c.fromMin, c.fromMax, c.toMin, c.toMax), c.result);
    }
    EXPECT_DOUBLE_EQ(mapDoubleFromTo(5, 0, 10, 0, 3), 1.5);
    EXPECT_DOUBLE_EQ(mapDoubleFromTo(-5, 0, 10, 0, 3), -1.5);
    EXPECT_DOUBLE_EQ(mapDoubleFromTo(1, 2, 2, 7.25, 9), 7.25);
    // A falling source range in floating point: (0.25 - 1) / (0 - 1) is 0.75, and 0.75 of the way
    // from 10 to 20 is 17.5.
    EXPECT_DOUBLE_EQ(mapDoubleFromTo(0.25, 1, 0, 10, 20), 17.5);
}

TEST(CUtilsMap, RatioCalcKnownAnswers) {
    // The ratio is a * b / c, rounded by adding half the divisor before a truncating division: (9
    // + 1) / 2 is 5. For negative products this pulls toward zero, unlike mapFromTo, which rounds
    // halves away from it. A zero divisor answers 0.
    EXPECT_EQ(ratioCalcSS(3, 3, 2), 5);
    EXPECT_EQ(ratioCalcSS(123, 456, 0), 0);
    EXPECT_EQ(ratioCalcSS(-3, 3, 2), -4);  // (-9 + 1) / 2 truncates
    EXPECT_EQ(ratioCalcSS(32767, 32767, 32767), 32767);
    EXPECT_EQ(ratioCalcSS(200, 200, 1), static_cast<int16_t>(40000));  // cut to 16 bits
    EXPECT_EQ(ratioCalcLL(1, 1, 3), 0);
    EXPECT_EQ(ratioCalcLL(2, 1, 3), 1);
    EXPECT_EQ(ratioCalcLL(5, 7, 0), 0);
    EXPECT_EQ(ratioCalcLL(1000000, 1000000, 3000000), 333333);
    EXPECT_EQ(ratioCalcLL(-3, 1, 2), -1);  // -1.5 + 0.5 truncates to -1
    EXPECT_EQ(ratioCalcLS(123456, 7, 7), 123456);
    // The 32-bit value is first brought down to 16-bit size and the result scaled up again, so
    // precision is lost in steps of 4: the exact answer would be 33333.
    EXPECT_EQ(ratioCalcLS(100000, 1, 3), 33332);    // 25000 * 1 / 3 -> 8333, scaled back by 4
    EXPECT_EQ(ratioCalcLS(-100000, 1, 2), -49996);  // -25000 -> -12499 (truncated), times 4
    EXPECT_EQ(ratioCalcSL(100, 50000, 100000), 50);
    EXPECT_EQ(ratioCalcSL(100, 1, 2), 50);
    EXPECT_EQ(ratioCalcSL(3, 70000, 0), 0);
}

// One case for each of the four ratio paths, both range orders, and the
// agreement with the floating-point map where the integer path is exact.
TEST(CUtilsMap, MapFromToIntKnownAnswers) {
    struct Case {
        int32_t oldVal, fromMin, fromMax, toMin, toMax, result;
    };
    // The integer map inherits the rounding of the ratio it goes through. Mapping 1 from 0..3 to
    // 0..100000 gives 33332, not 33333, because the wide target range goes through the scaled
    // ratio. Where the source is 32 bits wide too, as in 50000 from 0..100000 to 0..1000000, the
    // answer here is exact.
    const Case cases[] = {
        {5, 10, 0, 0, 100, 50},
        {5, 0, 10, 100, 0, 50},
        {3, 3, 3, 42, 7, 42},
        {1, 0, 3, 0, 100000, 33332},     // 16-bit source, 32-bit target
        {50000, 0, 100000, 0, 100, 50},  // 32-bit source, 16-bit target
        {50000, 0, 100000, 0, 1000000, 500000},
        {25000, 100000, 0, 1000000, 0, 250000},
        {7, 0, 10, -100, 100, 40},
        {10, 0, 10, 5, -5, -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.oldVal) + " from [" + std::to_string(c.fromMin) + ", " +
                     std::to_string(c.fromMax) + "] to [" + std::to_string(c.toMin) + ", " +
                     std::to_string(c.toMax) + "]");
        // A fresh recorder for each row, so the count of 0 speaks for this row alone. It matters
        // most for the last row, where the value sits exactly on the end of the source range: both
        // ends are allowed.
        ovtest::RecordingFatal fatal;
        EXPECT_EQ(mapFromToInt(c.oldVal, c.fromMin, c.fromMax, c.toMin, c.toMax), c.result);
        EXPECT_EQ(fatal.Count(), 0u);
    }
    // With 16-bit ranges the integer map rounds like mapFromTo for positive steps.
    for (int32_t v = 0; v <= 37; ++v)
        EXPECT_EQ(mapFromToInt(v, 0, 37, 0, 1000), mapFromTo(v, 0, 37, 0, 1000)) << v;
}

TEST(CUtilsMap, MapFromToIntOutsideTheSourceIsAFailedAssertion) {
    // Each row holds a value just beyond one end, for rising and falling ranges. Unlike mapFromTo,
    // this map does not extrapolate: it reports the failed range check and then answers toMin,
    // here 7.
    const int32_t outside[][3] = {{11, 0, 10}, {-1, 0, 10}, {11, 10, 0}, {-1, 10, 0}};
    for (const auto& o : outside) {
        ovtest::RecordingFatal fatal;
        EXPECT_EQ(mapFromToInt(o[0], o[1], o[2], 7, 100), 7);
        ASSERT_EQ(fatal.Count(), 1u);
        EXPECT_TRUE(
            Contains(fatal.LastMessage(),
                     "fromMin <= oldVal && oldVal <= fromMax || fromMin >= oldVal && oldVal >= fromMax"))
            << fatal.LastMessage();
    }
}

TEST(CUtilsMap, MapFromToSmoothBlendsCurveAndLine) {
    // Full curve: ends land on the target ends, the middle on its middle.
    EXPECT_EQ(mapFromToSmooth(0, 0, 10, 0, 100, 100), 0);
    // The last argument is the percentage of curve in the blend. The curve is a half cosine, and
    // halfway through the range it meets the straight line, so 5 of 0..10 gives 50 at full curve.
    EXPECT_EQ(mapFromToSmooth(5, 0, 10, 0, 100, 100), 50);
    EXPECT_EQ(mapFromToSmooth(10, 0, 10, 0, 100, 100), 100);
    EXPECT_EQ(mapFromToSmooth(10, 10, 0, 0, 100, 100), 0);
    EXPECT_EQ(mapFromToSmooth(0, 10, 0, -40, 60, 100), 60);
    // The curve starts slowly: 100 * (1 - cos(0.2 pi)) / 2 = 9.55.
    EXPECT_EQ(mapFromToSmooth(2, 0, 10, 0, 100, 100), 10);
    EXPECT_EQ(mapFromToSmooth(2, 0, 10, 0, 100, 50), 15);  // (9.55 + 20) / 2
    // smooth 0 is mapFromTo; an empty source range answers toMin.
    EXPECT_EQ(mapFromToSmooth(5, 0, 10, 0, 3, 0), 2);
    EXPECT_EQ(mapFromToSmooth(5, 4, 4, 9, 20, 50), 9);
    // The line is integer arithmetic truncating toward zero: -3 * 1 / 2 is -1,
    // so (-1.5 * 1 + -1 * 99) / 100 = -1.005 rounds to -1 (with -1.5 it would be -2).
    EXPECT_EQ(mapFromToSmooth(1, 0, 2, 0, -3, 1), -1);
}

// ---- String comparison -----------------------------------------------------

TEST(CUtilsStrings, CIstrcmpKnownAnswers) {
    struct Case {
        const char* a;
        const char* b;
        int result;
    };
    // Null sorts before any string, even an empty one, and equals only another null. Results are
    // exactly -1, 0 or 1, so callers may compare with those values. A shorter string sorts before
    // a longer one that begins with it.
    const Case cases[] = {
        {nullptr, nullptr, 0}, {nullptr, "", -1}, {"", nullptr, 1}, {"abc", "ABC", 0},
        {"ab", "abc", -1},     {"abc", "ab", 1},  {"", "", 0},      {"abd", "ABC", 1},
        {"A", "b", -1},        {"[", "A", -1},  // lowered: '[' < 'a' (uppercase would say >)
        {"a", "a\xE9", -1},    {"a\xE9", "a", 1}, {"\xE9", "z", 1},  // high bytes sort after ASCII
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " vs " + (c.b ? c.b : "(null)"));
        EXPECT_EQ(CIstrcmp(c.a, c.b), c.result);
        EXPECT_EQ(compare_string(c.a, c.b), c.result == 0);
    }
}

// Differential: CIstrcmp orders like a byte comparison of the lowered strings.
TEST(CUtilsStrings, CIstrcmpAgreesWithLoweredByteOrder) {
    SEED_TRACE();
    std::mt19937 rng(TestSeed());
    // Letters in both cases, neighbours that are not letters, and bytes from 0x7f upwards, where a
    // signed char would sort below ASCII. The short alphabet and lengths of 0 to 4 make equal
    // strings and shared prefixes frequent. The minus 1 below keeps the terminating NUL from being
    // drawn.
    const char alphabet[] = "aAbBzZ09_ \x7f\x80\xE9\xFF";
    auto randomText = [&] {
        std::string s(rng() % 5, ' ');
        for (char& ch : s) ch = alphabet[rng() % (sizeof alphabet - 1)];
        return s;
    };
    auto lowered = [](std::string s) {
        for (char& ch : s) ch = ovcore::detail::AsciiLower(ch);  // the "C" locale's tolower
        return s;
    };
    for (int i = 0; i < 5000; ++i) {
        const std::string a = randomText(), b = randomText();
        const std::string la = lowered(a), lb = lowered(b);
        // The extra byte takes in the terminating NUL of the shorter string, which is how a prefix
        // comes out smaller: for ab and abc the third byte is 0 against c. Without it the two
        // would compare as equal.
        const int expected = std::memcmp(la.c_str(), lb.c_str(), std::min(la.size(), lb.size()) + 1);
        const int sign = (expected > 0) - (expected < 0);
        ASSERT_EQ(CIstrcmp(a.c_str(), b.c_str()), sign) << '"' << a << "\" vs \"" << b << '"';
        // The limit runs past the longest string of 4 characters, so it covers stopping at n,
        // stopping at the NUL and both at once. n 0 compares nothing and must give 0.
        for (int32_t n = 0; n <= 5; ++n) {
            const int e =
                std::memcmp(la.c_str(), lb.c_str(), std::min<size_t>(std::min(la.size(), lb.size()) + 1, n));
            ASSERT_EQ(CIstrncmp(a.c_str(), b.c_str(), n), (e > 0) - (e < 0))
                << '"' << a << "\" vs \"" << b << "\" n " << n;
        }
    }
}

TEST(CUtilsStrings, CIstrncmpKnownAnswers) {
    EXPECT_EQ(CIstrncmp("abcd", "ABCX", 3), 0);
    EXPECT_EQ(CIstrncmp("abcd", "ABCX", 4), -1);
    EXPECT_EQ(CIstrncmp("ab", "abc", 5), -1);
    EXPECT_EQ(CIstrncmp("abc", "ab", 5), 1);
    // With a limit larger than both strings the walk has to end at their common NUL; going on
    // would read past the buffers. A zero or negative limit compares nothing and answers 0.
    EXPECT_EQ(CIstrncmp("abc", "ABC", 5), 0);  // stops at the shared end
    EXPECT_EQ(CIstrncmp("x", "y", 0), 0);
    EXPECT_EQ(CIstrncmp("x", "y", -4), 0);
}

// Case is the "C" locale's whatever locale the host set: under Turkish the C
// library's tolower leaves I alone and its toupper leaves i alone; under a
// single-byte German locale it folds 0xC4 onto 0xE4.
TEST(CUtilsStrings, CaseBlindComparisonsIgnoreTheHostsLocale) {
    struct Case {
        const char* locale;
        const char* a;
        const char* b;
        int cmp;   // CIstrcmp, and CIstrncmp over 8 characters
        bool sub;  // issubstr(a, b)
    } cases[] = {
        {ovtest::kTurkishLocale, "INIT", "init", 0, true},
        {ovtest::kTurkishLocale, "profile", "PROFILE", 0, true},
        {ovtest::kTurkishLocale, "i", "xIx", -1, true},
        {ovtest::kGermanLatin1Locale, "\xC4", "\xE4", -1, false},
        {ovtest::kGermanLatin1Locale, "a\xC4", "A\xC4", 0, true},
    };
    for (const Case& c : cases) {
        ovtest::ScopedLocale locale;
        // Skipping returns from the whole test, so the rows after a missing locale are not run
        // either.
        if (!locale.Set(c.locale)) GTEST_SKIP() << c.locale << " is not installed (tools/install-deps.sh)";
        SCOPED_TRACE(std::string(c.locale) + ": " + c.a + " vs " + c.b);
        EXPECT_EQ(CIstrcmp(c.a, c.b), c.cmp);
        EXPECT_EQ(CIstrncmp(c.a, c.b, 8), c.cmp);
        EXPECT_EQ(bool(issubstr(c.a, c.b)), c.sub);
    }
}

TEST(CUtilsStrings, CIntstrcmpComparesNumbersByValue) {
    struct Case {
        const char* a;
        const char* b;
        int result;
    };
    // Digit runs are compared as numbers and the result is their difference, so only the sign is
    // meaningful in general: x100 against x20 gives 80, while plain characters give -1 or 1. In -5
    // against -3 the signs match as characters and 5 - 3 leaves 2, so negative numbers sort by
    // magnitude.
    const Case cases[] = {
        {"file9", "file10", -1},  // 9 - 10
        {"file10", "file9", 1},
        {"File10", "file10", 0},
        {"x100", "x20", 80},  // the difference of the numbers
        {"a", "", 1},
        {"", "", 0},
        {"", "a", -1},
        {"abc", "ABD", -1},
        {"ab", "abc", -1},
        {"abc", "ab", 1},
        {"a2b", "a2c", -1},
        {"v1.10", "v1.9", 1},
        {"0", "00", -1},      // both numbers 0: compared as characters
        {"007", "7", 0},      // the same number; both end together
        {"a 5", "a 10", -5},  // the blank is a character, the numbers values
        {"-5", "-3", 2},      // the sign is a character too
        {"2147483647", "2147483646", 1},
        {"99999999999", "5", 1},  // overflow stops the walk: 2147483647 vs 5
        {"5", "99999999999", -1},
        {"x99999999999", "x99999999998", 0},  // both stop at 2147483647
        {" 99999999999", " 1", 1},            // the number behind a blank stops it too
        {"-99999999999", "-1", 1},            // below the range: no stop; 99999999999 then stops
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(CIntstrcmp(c.a, c.b), c.result);
    }
}

TEST(CUtilsStrings, CIntstrcmpLeavesErrnoAlone) {
    // EDOM is a value that number parsing would not set itself: strtol reports overflow as ERANGE.
    // The first operand does overflow a 32-bit long, so an errno that was not restored could show
    // here.
    errno = EDOM;
    EXPECT_EQ(CIntstrcmp("99999999999", "1"), 1);
    EXPECT_EQ(errno, EDOM);
}

TEST(CUtilsStrings, SubstringScans) {
    struct Case {
        const char* sub;
        const char* str;
        bool issubstr, isStrinStr;
    };
    // Both scans ignore case, and an empty needle is found in any text. isStrinStr also passes
    // over blanks, control characters and bytes from 0x7f up in the text, so aba is found in "ab
    // abx"; printable characters such as ~ and ! still break a match. The literals with \x7f and
    // \xFF are split because a following b would be read as another hex digit.
    const Case cases[] = {
        {"", "x", true, true},
        {"", "", true, true},
        {"a", "", false, false},
        {"AB", "xaby", true, true},
        {"ab", "xab", true, true},
        // A mismatch inside a match starts again at the next character: the
        // single forward scan missed these.
        {"ab", "aab", true, true},
        {"aab", "aaab", true, true},
        {"abab", "ababab", true, true},
        {"ab", "a ab", true, true},
        {"aba", "ab abx", false, true},
        {"ab", "a b", false, true},
        {"ab", "a\tb", false, true},
        {"ab",
         "a\x7f"
         "b",
         false, true},
        {"ab",
         "a\x80\xFF"
         "b",
         false, true},
        {"ab", "a~b", false, false},
        {"ab", "a!b", false, false},
        {"a b", "xA B", true, true},
        {"abc", "ab", false, false},
        {"b", "ab", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sub) + " in " + c.str);
        EXPECT_EQ(issubstr(c.sub, c.str), c.issubstr);
        EXPECT_EQ(isStrinStr(c.sub, c.str), c.isStrinStr);
    }
}

TEST(CUtilsStrings, ContainsSubstringKnownAnswers) {
    struct Case {
        const char* a;
        const char* b;
        int32_t result;
    };
    // The result is not a search position. The rows give 0 when the first string is longer than
    // the second, -1 when it matches up to its own end, and otherwise the index of the first
    // mismatch, ignoring case. So abd against abc gives 2, while axc against ab gives 0 because of
    // the lengths and not the mismatch at 1.
    const Case cases[] = {
        {"abc", "ABC", -1}, {"abd", "abc", 2},   {"abcd", "abc", 0}, {"ab", "abc", -1}, {"xbc", "abc", 0},
        {"axc", "ab", 0},   {"axcd", "abcd", 1}, {"", "", -1},       {"a", "", 0},      {"", "a", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(ContainsSubstring(c.a, c.b), c.result) << c.a << " vs " << c.b;
}

TEST(CUtilsStrings, StrSameUptoAndLastNotInSet) {
    EXPECT_EQ(strSameUpto("abc", "abd"), 2);
    // For equal strings the count stops at the shared end and so equals the length. Case matters
    // here, unlike in the comparisons above: abc and ABC share nothing.
    EXPECT_EQ(strSameUpto("abc", "abc"), 3);
    EXPECT_EQ(strSameUpto("abc", "ABC"), 0);
    EXPECT_EQ(strSameUpto("", "abc"), 0);
    EXPECT_EQ(strSameUpto("abc", ""), 0);

    const char text[] = "a bc  \t";
    // The search runs over the whole text and answers the last character outside the set: index 3
    // is the c before the trailing blanks, and the blank at index 1 does not matter. With an empty
    // set it is simply the last character, the tab at 6. No such character gives null.
    EXPECT_EQ(strLastinStrNotinSet(text, " \t"), text + 3);
    EXPECT_EQ(strLastinStrNotinSet(text, ""), text + 6);
    EXPECT_EQ(strLastinStrNotinSet(text, "abc \t"), nullptr);
    EXPECT_EQ(strLastinStrNotinSet("", " "), nullptr);
}

// ---- Copying, splitting and parsing ---------------------------------------

TEST(CUtilsStrings, StrNcpyCopiesWhatFitsAndChains) {
    struct Case {
        int destLen;
        const char* expected;  // nullptr: nothing written
        int destLenAfter;
        int advance;
    };
    // The length is the space left, terminator included, and is reduced by the characters copied
    // but not by the NUL. With 3, two characters fit and 1 remains; the returned pointer stands on
    // the NUL, ready for the next append. At 0 or below nothing is written, not even a NUL.
    const Case cases[] = {
        {10, "hello", 5, 5}, {6, "hello", 1, 5}, {3, "he", 1, 2},
        {1, "", 1, 0},       {0, nullptr, 0, 0}, {-3, nullptr, -3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("destLen " + std::to_string(c.destLen));
        char buf[12];
        std::memset(buf, '#', sizeof buf);
        int len = c.destLen;
        char* const end = strNcpy(buf, "hello", &len);
        EXPECT_EQ(end, buf + c.advance);
        EXPECT_EQ(len, c.destLenAfter);
        if (c.expected) {
            EXPECT_STREQ(buf, c.expected);
            // The byte behind the terminator must be untouched, so the rest of the buffer is not
            // padded as strncpy would do.
            EXPECT_EQ(buf[std::strlen(c.expected) + 1], '#');
        } else {
            EXPECT_EQ(buf[0], '#');
        }
    }
    // Appending through the returned end fills the buffer exactly.
    char buf[6];
    // abc leaves 3 of the 6 bytes, de takes two more and the last holds the NUL. A remaining
    // length of 1 therefore means full, and further appends change neither the text nor the
    // pointer.
    int len = sizeof buf;
    char* p = strNcpy(buf, "abc", &len);
    p = strNcpy(p, "defgh", &len);
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(len, 1);
    EXPECT_EQ(strNcpy(p, "x", &len), p);
    EXPECT_STREQ(buf, "abcde");
}

TEST(CUtilsStrings, StrNcpyNullArgumentsAreFailedAssertions) {
    char buf[4] = {'#', '#', '#', '#'};
    int len = 4;
    struct Case {
        char* dest;
        const char* src;
        int* destLen;
        const char* message;
    };
    const Case cases[] = {{nullptr, "ab", &len, "dest != NULL"},
                          {buf, nullptr, &len, "src != NULL"},
                          {buf, "ab", nullptr, "destLen != NULL"}};
    // Each row has one null argument and the others valid. After the report, dest comes back as
    // passed and neither the buffer nor the length has changed.
    for (const Case& c : cases) {
        ovtest::RecordingFatal fatal;
        EXPECT_EQ(strNcpy(c.dest, c.src, c.destLen), c.dest);
        ASSERT_EQ(fatal.Count(), 1u);
        EXPECT_TRUE(Contains(fatal.LastMessage(), c.message)) << fatal.LastMessage();
        EXPECT_EQ(len, 4);
        EXPECT_EQ(buf[0], '#');
    }
}

TEST(CUtilsStrings, StrfldSplitsInPlace) {
    struct Case {
        const char* text;
        int max;
        int result;
        std::vector<std::string> fields;  // before the null
    };
    // The result counts the closing null as well as the fields, so two fields give 3. Text without
    // fields gives 0, not 1, although the null is still stored. max counts slots including the one
    // for the null: with 2, only the first field of "a b" is kept.
    const Case cases[] = {
        {"a b", 5, 3, {"a", "b"}},
        {"a b", 3, 3, {"a", "b"}},  // exactly max - 1 fields
        {"a b", 2, 2, {"a"}},
        {"a b c", 2, 2, {"a"}},
        {"a", 1, 1, {}},  // one slot: only the null
        {"", 1, 0, {}},
        {"   ", 5, 0, {}},
        {"", 5, 0, {}},
        {"\ta\r\nbb  c\n", 10, 4, {"a", "bb", "c"}},
        {"one,two three", 4, 3, {"one,two", "three"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + std::string(c.text) + "\" max " + std::to_string(c.max));
        std::string text = c.text;
        char* slots[12];
        // The address of this local fills the unused slots. It differs from null and from any
        // position in the text, so a slot that still holds it was not written.
        char marker = 0;
        std::fill(std::begin(slots), std::end(slots), &marker);
        ASSERT_EQ(strfld(text.data(), slots, c.max), c.result);
        for (size_t i = 0; i < c.fields.size(); ++i) {
            EXPECT_EQ(std::string(slots[i]), c.fields[i]);
            EXPECT_TRUE(slots[i] >= text.data() && slots[i] < text.data() + text.size())
                << "field " << i << " not in place";
        }
        EXPECT_EQ(slots[c.fields.size()], nullptr);
        EXPECT_EQ(slots[c.fields.size() + 1], &marker);
    }
    char text[] = "a b";
    // Without a slot array the text must not be cut up, since the caller could not find the
    // pieces. Otherwise slot 0 receives the null even for null text or a max of 0, so a non-null
    // array needs room for at least one pointer.
    EXPECT_EQ(strfld(text, nullptr, 5), 0);
    EXPECT_STREQ(text, "a b");
    char* slots[2] = {&text[0], &text[0]};
    EXPECT_EQ(strfld(nullptr, slots, 5), 0);
    EXPECT_EQ(slots[0], nullptr);
    slots[0] = &text[0];
    EXPECT_EQ(strfld(text, slots, 0), 0);
    EXPECT_EQ(slots[0], nullptr);
    EXPECT_EQ(slots[1], &text[0]);
}

TEST(CUtilsStrings, Str2LongKnownAnswers) {
    struct Case {
        const char* text;
        int16_t base;
        int32_t value;
        size_t stop;
    };
    // One plus may be followed by one minus, in that order: +-5 is -5, but -+5 stops at the plus
    // with value 0 and index 1. Blanks are not skipped. Parsing ends at the first character that
    // is no digit in the base, and letters serve as digits in either case: Zz in base 36 is 35 *
    // 36 + 35 = 1295.
    const Case cases[] = {
        {"-1f", 16, -31, 3}, {"+-5", 10, -5, 3},  {"z", 10, 0, 0},
        {"z", 36, 35, 1},    {"Zz", 36, 1295, 2}, {"12a", 10, 12, 2},
        {"-+5", 10, 0, 1},   {"+5", 10, 5, 2},    {"777", 8, 511, 3},
        {"8", 8, 0, 0},      {"FFx", 16, 255, 2}, {" 5", 10, 0, 0},
        {"", 10, 0, 0},      {"101", 2, 5, 3},    {"4294967295", 10, -1, 10},  // wraps at 32 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " base " + std::to_string(c.base));
        const char* end = nullptr;
        EXPECT_EQ(str_2long(c.text, &end, c.base), c.value);
        EXPECT_EQ(end, c.text + c.stop);
        EXPECT_EQ(str_2long(c.text, nullptr, c.base), c.value);
    }
}

TEST(CUtilsStrings, StringValueTables) {
    // A null name ends the table, whatever its value. Since -1 also means not found, a row with
    // the value -1 cannot be told from a missing name by the result alone.
    const strval table[] = {{"One", 1}, {"two", 2}, {"Deux", 2}, {"minus", -1}, {nullptr, 7}};
    EXPECT_EQ(str_to_val("ONE", table), 1);
    EXPECT_EQ(str_to_val("deux", table), 2);
    EXPECT_EQ(str_to_val("three", table), -1);
    EXPECT_EQ(str_to_val(nullptr, table), -1);
    EXPECT_EQ(str_to_val("", table), -1);

    EXPECT_STREQ(val_to_ptr(2, table), "two");  // the first row with the value
    EXPECT_EQ(val_to_ptr(7, table), nullptr);   // the end row is no entry
    char buf[8] = "#######";
    // On success the name is copied and the buffer returned; on failure the buffer keeps its old
    // text, so the return value is what tells the two apart. The copy takes no length, so the
    // caller must provide room for the longest name and its NUL.
    EXPECT_EQ(val_to_str(2, buf, table), buf);
    EXPECT_STREQ(buf, "two");
    EXPECT_EQ(buf[4], '#');
    std::strcpy(buf, "keep");
    EXPECT_EQ(val_to_str(3, buf, table), nullptr);
    EXPECT_STREQ(buf, "keep");

    const strval empty[] = {{nullptr, 0}};
    EXPECT_EQ(str_to_val("x", empty), -1);
    EXPECT_EQ(val_to_ptr(0, empty), nullptr);
}

TEST(CUtilsStrings, BoundedCopyAlwaysEndsTheText) {
    struct Case {
        const char* source;
        int32_t n;
        const char* bytes;  // n + 2 bytes expected; the last is the untouched canary
        size_t size;
    };
    // The buffer needs n + 1 bytes, because a NUL is written behind the n characters even when the
    // source fills them all: hello with 3 becomes hel and a NUL. A negative n acts like 0 and
    // still writes that NUL.
    const Case cases[] = {
        {"hello", 0, "\0#", 2},      {"hello", -2, "\0#", 2},   {"hello", 3, "hel\0#", 5},
        {"hello", 5, "hello\0#", 7}, {"hi", 4, "hi\0\0\0#", 6},  // padded with NULs up to n
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " n " + std::to_string(c.n));
        char buf[10];
        std::memset(buf, '#', sizeof buf);
        // The return value is the start of the buffer, unlike the POSIX function of the same name,
        // which returns the end of the copied text. Hence the explicit namespace matters.
        EXPECT_EQ(ovcore::stpcpy(buf, c.source, c.n), buf);
        EXPECT_EQ(std::string(buf, c.size), std::string(c.bytes, c.size));
    }
}

// ---- Memory ----------------------------------------------------------------

TEST(CUtilsMemory, WordCopiesAndFills) {
    uint32_t src[5] = {1, 2, 3, 0xFFFFFFFF, 5};
    uint32_t dest[6] = {9, 9, 9, 9, 9, 9};
    LongCopy(dest, src, 5);
    EXPECT_EQ(std::vector<uint32_t>(dest, dest + 6), (std::vector<uint32_t>{1, 2, 3, 0xFFFFFFFF, 5, 9}));
    uint32_t dest2[3] = {9, 9, 9};
    DoubleCopy(dest2, src, 2);  // counts 32-bit words, like LongCopy
    EXPECT_EQ(std::vector<uint32_t>(dest2, dest2 + 3), (std::vector<uint32_t>{1, 2, 9}));
    LongCopy(dest2, src, 0);
    EXPECT_EQ(dest2[0], 1u);
    // Source and destination share three words. A plain forward copy would spread the first word
    // and give 1, 1, 1, 1, 1; the expected result needs the source to be read as it was before the
    // call.
    LongCopy(src + 1, src, 4);  // overlapping
    EXPECT_EQ(std::vector<uint32_t>(src, src + 5), (std::vector<uint32_t>{1, 1, 2, 3, 0xFFFFFFFF}));

    uint32_t words[5] = {0, 0, 0, 0, 0};
    LongSet(words + 1, 0xDEADBEEF, 3);
    EXPECT_EQ(std::vector<uint32_t>(words, words + 5),
              (std::vector<uint32_t>{0, 0xDEADBEEF, 0xDEADBEEF, 0xDEADBEEF, 0}));
    LongSet(words, 7, 0);
    EXPECT_EQ(words[0], 0u);
}

TEST(CUtilsMemory, JfillAlignedRepeatsThePattern) {
    alignas(4) uint32_t words[6] = {};
    // The length is in bytes and not words: 20 bytes fill five words, and the sixth stays 0.
    jfill(reinterpret_cast<char*>(words), 20, 0x11223344);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(words[i], 0x11223344u) << i;
    EXPECT_EQ(words[5], 0u);
    jfill(reinterpret_cast<char*>(words), 4, 0xA5A5A5A5);
    EXPECT_EQ(words[0], 0xA5A5A5A5u);
    EXPECT_EQ(words[1], 0x11223344u);
}

// Head and tail bytes keep the library's historical order (x86: little endian).
TEST(CUtilsMemory, JfillUnalignedHeadAndTail) {
    struct Case {
        size_t offset;
        int32_t bytes;
        std::vector<uint8_t> expected;
    };
    // The bytes are not a plain repetition. At offset 0 the two behind the first word are 0x11,
    // 0x44, where repeating would give 0x44, 0x33. Offset 1 with 9 bytes covers all three stages:
    // 3 bytes up to the boundary, one whole word and a tail of 2. Offset 3 with 4 bytes has no
    // whole word, just 1 byte and a tail of 3.
    const Case cases[] = {
        {0, 6, {0x44, 0x33, 0x22, 0x11, 0x11, 0x44}},
        {1, 9, {0x44, 0x33, 0x22, 0x33, 0x22, 0x11, 0x44, 0x44, 0x33}},
        {3, 4, {0x44, 0x22, 0x11, 0x44}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + " bytes " + std::to_string(c.bytes));
        alignas(4) unsigned char buf[20];
        std::memset(buf, 0xEE, sizeof buf);
        jfill(reinterpret_cast<char*>(buf + c.offset), c.bytes, 0x11223344);
        EXPECT_EQ(std::vector<uint8_t>(buf + c.offset, buf + c.offset + c.bytes), c.expected);
        for (size_t i = 0; i < sizeof buf; ++i) {
            if (i < c.offset || i >= c.offset + c.bytes) {
                EXPECT_EQ(buf[i], 0xEE) << "byte " << i << " outside the fill";
            }
        }
    }
}

TEST(CUtilsMemory, JfillOfFewerThanFourBytesIsAFailedAssertion) {
    // The smallest accepted length is 4. Below that, the call reports the failure and returns
    // without writing, so a zero or negative count cannot turn into a long fill.
    for (int32_t bytes : {3, 0, -8}) {
        ovtest::RecordingFatal fatal;
        char buf[4] = {'#', '#', '#', '#'};
        jfill(buf, bytes, 0x11223344);
        ASSERT_EQ(fatal.Count(), 1u);
        EXPECT_TRUE(Contains(fatal.LastMessage(), "bytes_to_write >= 4")) << fatal.LastMessage();
        EXPECT_EQ(std::string(buf, 4), "####");
    }
}

// ---- rqsort ----------------------------------------------------------------

int CompareInt(const void* a, const void* b) {
    const int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    // Written with comparisons because x - y can overflow for operands of opposite sign, which
    // would be undefined and could reverse the order.
    return (x > y) - (x < y);
}

struct Record {  // 12 bytes: goes through the scratch buffer
    int32_t key;
    int32_t tag;
    int32_t pad;
};
int CompareRecordKey(const void* a, const void* b) {
    return CompareInt(&static_cast<const Record*>(a)->key, &static_cast<const Record*>(b)->key);
}
int CompareByte(const void* a, const void* b) {
    // The bytes are widened to int first, so the difference stays within -255 to 255 and cannot
    // overflow.
    return int{*static_cast<const unsigned char*>(a)} - int{*static_cast<const unsigned char*>(b)};
}

TEST(CUtilsSort, RqsortMatchesStdSort) {
    SEED_TRACE();
    std::mt19937 rng(TestSeed());
    // Both generators are seeded: rng produces the data here, and std::rand is shared by the whole
    // process, so a replay must start it at the same point too.
    std::srand(TestSeed());
    for (unsigned count : {0u, 1u, 2u, 3u, 4u, 17u, 100u, 1000u, 40000u}) {
        SCOPED_TRACE("count " + std::to_string(count));
        std::vector<int> ints(count);
        for (int& v : ints) v = static_cast<int>(rng() % 50) - 25;  // many duplicates
        std::vector<int> expected = ints;
        std::sort(expected.begin(), expected.end());
        rqsort(ints.data(), count, sizeof(int), CompareInt);
        EXPECT_EQ(ints, expected);

        // Elements of one byte, next to the 4-byte ints above and the 12-byte records below, so
        // that different element sizes go through the same counts.
        std::vector<unsigned char> bytes(count);
        for (auto& v : bytes) v = static_cast<unsigned char>(rng());
        std::vector<unsigned char> expectedBytes = bytes;
        std::sort(expectedBytes.begin(), expectedBytes.end());
        rqsort(bytes.data(), count, 1, CompareByte);
        EXPECT_EQ(bytes, expectedBytes);

        // Records keep their payloads: the result is a permutation of the input.
        std::vector<Record> recs(count);
        // The tag is the record's input position and so is unique, while the keys fall into ten
        // values. Sorting the tags afterwards must give 0 to count - 1; a lost or doubled record
        // leaves a gap. The order of tags within one key is not checked, because the sort is not
        // stable.
        for (unsigned i = 0; i < count; ++i)
            recs[i] = {static_cast<int32_t>(rng() % 10), static_cast<int32_t>(i), -1};
        rqsort(recs.data(), count, sizeof(Record), CompareRecordKey);
        EXPECT_TRUE(std::is_sorted(recs.begin(), recs.end(),
                                   [](const Record& a, const Record& b) { return a.key < b.key; }));
        std::vector<int32_t> tags;
        for (const Record& r : recs) tags.push_back(r.tag);
        std::sort(tags.begin(), tags.end());
        for (unsigned i = 0; i < count; ++i) ASSERT_EQ(tags[i], static_cast<int32_t>(i));
    }
}

TEST(CUtilsSort, RqsortOfNoneOrOneLeavesTheArray) {
    // With no elements the array pointer may be null.
    rqsort(nullptr, 0, sizeof(int), CompareInt);
    int one = 42;
    rqsort(&one, 1, sizeof one, CompareInt);
    EXPECT_EQ(one, 42);
    Record rec{3, 4, 5};
    rqsort(&rec, 1, sizeof rec, CompareRecordKey);
    EXPECT_EQ(rec.key, 3);
    EXPECT_EQ(rec.tag, 4);
    EXPECT_EQ(rec.pad, 5);
}

// The shuffle means equal records come out in no fixed order: neither the
// input order nor the same order from one sort to the next.
TEST(CUtilsSort, RqsortShufflesEqualRecords) {
    SEED_TRACE();
    std::srand(TestSeed());
    std::vector<std::vector<int32_t>> orders;
    for (int round = 0; round < 3; ++round) {
        std::vector<Record> recs(64);
        for (int i = 0; i < 64; ++i) recs[i] = {7, i, 0};
        rqsort(recs.data(), 64, sizeof(Record), CompareRecordKey);
        std::vector<int32_t> tags;
        int inPlace = 0;
        for (int i = 0; i < 64; ++i) {
            tags.push_back(recs[i].tag);
            inPlace += recs[i].tag == i;
        }
        // All keys are equal, so a stable sort would leave all 64 records in place. A random order
        // keeps about one on average, which makes 32 a wide margin.
        EXPECT_LT(inPlace, 32);
        orders.push_back(tags);
    }
    // This fails only when all three orders are the same; two equal rounds in a row are tolerated.
    EXPECT_FALSE(orders[0] == orders[1] && orders[1] == orders[2]);
}

// A comparison that waits for another thread's rqsort (a host that sorts on
// a worker and waits for it): no process-wide lock is held across it.
std::atomic<int> gWaitedCompares{0};
std::atomic<int> gStuckCompares{0};
int CompareWaitingForAWorker(const void* a, const void* b) {
    // The counter lets just the first comparison start a worker. Later ones, including any on the
    // worker's side, see a non-zero count and compare directly.
    if (gWaitedCompares++ == 0) {
        // The promise is held by shared_ptr and copied into the worker, because a worker that is
        // stuck can outlive this call. A promise on the stack would then be gone when the worker
        // sets it.
        auto done = std::make_shared<std::promise<bool>>();
        std::future<bool> finished = done->get_future();
        std::thread worker([done] {
            int small[3] = {3, 1, 2};
            rqsort(small, 3, sizeof(int), CompareInt);
            done->set_value(small[0] == 1 && small[1] == 2 && small[2] == 3);
        });
        // Long enough that a loaded machine is not the cause; a worker kept
        // out by a lock held across this call is let go.
        if (finished.wait_for(std::chrono::seconds(30)) != std::future_status::ready || !finished.get())
            ++gStuckCompares;
        // Joining would hang the test if the worker were blocked, and destroying a thread that is
        // neither joined nor detached ends the process.
        worker.detach();
    }
    return CompareInt(a, b);
}

TEST(CUtilsSort, AComparisonMayWaitForASortOnAnotherThread) {
    int values[8] = {5, 3, 8, 1, 7, 2, 6, 4};
    // Both counters must start at 0, or the first comparison would start no worker and the test
    // would pass without testing anything.
    gWaitedCompares = gStuckCompares = 0;
    rqsort(values, 8, sizeof(int), CompareWaitingForAWorker);
    EXPECT_EQ(gStuckCompares.load(), 0);
    EXPECT_TRUE(std::is_sorted(std::begin(values), std::end(values)));
}

// Sorts on two threads at once must each keep their own comparison.
std::atomic<int> gWrongCompare{0};
// Each thread sets its own copy before sorting. A comparison that finds another kind than its own
// is running for the other thread's sort and counts itself in gWrongCompare.
thread_local int tSortKind = 0;
int CompareKind1(const void* a, const void* b) {
    if (tSortKind != 1) ++gWrongCompare;
    return CompareInt(a, b);
}
int CompareKind2(const void* a, const void* b) {
    if (tSortKind != 2) ++gWrongCompare;
    return -CompareInt(a, b);
}

TEST(CUtilsSort, RqsortOnTwoThreadsKeepsEachComparison) {
    gWrongCompare = 0;
    auto worker = [](int kind) {
        tSortKind = kind;
        std::mt19937 rng(kind);
        for (int round = 0; round < 200; ++round) {
            // Errors are counted in an atomic because both threads may report at once, and the
            // total is read only after both joins. Kind 2 sorts in descending order, so a mixed-up
            // comparison also shows in the result; reading it in reverse lets is_sorted check that
            // order.
            std::vector<int> v(200);
            for (int& x : v) x = static_cast<int>(rng() % 1000);
            rqsort(v.data(), static_cast<unsigned>(v.size()), sizeof(int),
                   kind == 1 ? CompareKind1 : CompareKind2);
            const bool sorted =
                kind == 1 ? std::is_sorted(v.begin(), v.end()) : std::is_sorted(v.rbegin(), v.rend());
            if (!sorted) ++gWrongCompare;
        }
    };
    std::thread t1(worker, 1), t2(worker, 2);
    t1.join();
    t2.join();
    EXPECT_EQ(gWrongCompare.load(), 0);
}

// A comparison that itself sorts (not expected of callers) does not disturb
// the outer sort; neither does a comparison that throws.
int CompareNesting(const void* a, const void* b) {
    int inner[3] = {3, 1, 2};
    rqsort(inner, 3, sizeof(int), CompareInt);
    // The inner array holds just 1, 2 and 3, so checking both ends fixes the middle as well. If
    // the outer comparison took over the inner sort, the order would be descending and inner[0]
    // would be 3.
    if (inner[0] != 1 || inner[2] != 3) ++gWrongCompare;
    return -CompareInt(a, b);  // descending, unlike the inner sort
}
int CompareThrowing(const void*, const void*) { throw std::runtime_error("compare failed"); }

TEST(CUtilsSort, RqsortSurvivesNestingAndThrowingComparisons) {
    gWrongCompare = 0;
    std::vector<int> v = {5, 3, 9, 1, 7, 2, 8};
    rqsort(v.data(), static_cast<unsigned>(v.size()), sizeof(int), CompareNesting);
    EXPECT_EQ(v, (std::vector<int>{9, 8, 7, 5, 3, 2, 1}));
    EXPECT_EQ(gWrongCompare.load(), 0);

    EXPECT_THROW(rqsort(v.data(), static_cast<unsigned>(v.size()), sizeof(int), CompareThrowing),
                 std::runtime_error);
    std::vector<int> w = {2, 1};
    // The follow-up sort runs on another thread because a recursive lock that was still held would
    // let the same thread in and hide the problem.
    std::thread other([&] { rqsort(w.data(), 2, sizeof(int), CompareInt); });  // the lock was released
    other.join();
    EXPECT_EQ(w, (std::vector<int>{1, 2}));
}

// A comparison that raises part-way through a sort large enough for the
// sort's own buffer leaves every record in the array (in some order), and
// the buffer is given back.
thread_local int tComparesLeft = 0;
int CompareThenThrow(const void* a, const void* b) {
    // The counter reaches 0 on the comparison that throws, so it must be set to a positive number
    // first. Any later call would take it to -1, which is how the test sees that no more
    // comparisons were made.
    if (--tComparesLeft == 0) throw std::runtime_error("compare failed");
    return CompareInt(a, b);
}

TEST(CUtilsSort, RqsortThatRaisesPartWayKeepsEveryRecord) {
    std::vector<int> start(2000);
    // 7919 is prime and does not divide 2000, so this yields each value from 0 to 1999 once in
    // mixed order. With no duplicates, a record that is lost or copied twice changes the sorted
    // contents.
    for (size_t i = 0; i < start.size(); ++i) start[i] = static_cast<int>((i * 7919) % 2000);
    // The throw comes at the very first comparison, early, midway and late. EXPECT_THROW also
    // requires the sort to reach that many, so a sort that needed fewer than 15000 comparisons for
    // 2000 elements would fail the last round.
    for (const int after : {1, 500, 5000, 15000}) {
        SCOPED_TRACE(after);
        std::vector<int> v = start;
        tComparesLeft = after;
        EXPECT_THROW(rqsort(v.data(), static_cast<unsigned>(v.size()), sizeof(int), CompareThenThrow),
                     std::runtime_error);
        EXPECT_EQ(tComparesLeft, 0);  // no comparison after the one that raised
        std::sort(v.begin(), v.end());
        std::vector<int> sorted = start;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(v, sorted);
    }
}

// A comparison that catches what a sort of its own raised goes on being
// asked: the inner sort's kept raise stays with the inner sort.
int CompareAfterInnerRaise(const void* a, const void* b) {
    int inner[300];
    for (int i = 0; i < 300; ++i) inner[i] = 300 - i;
    try {
        // The inner sort fails at its first comparison and the exception is swallowed here, after
        // which a normal answer goes to the outer sort. This happens on every outer comparison, so
        // an inner failure remembered in the wrong place would stop the outer sort at once.
        rqsort(inner, 300, sizeof(int), CompareThrowing);
    } catch (const std::runtime_error&) {
    }
    return CompareInt(a, b);
}

TEST(CUtilsSort, RqsortWhoseComparisonCatchesAnInnerRaiseSortsWhole) {
    std::vector<int> v(400);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int>((i * 7919) % 400);
    rqsort(v.data(), static_cast<unsigned>(v.size()), sizeof(int), CompareAfterInnerRaise);
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
}

// ---- BinSearchArray --------------------------------------------------------

struct SearchSpan {
    const int32_t* lo;  // records the search may read
    const int32_t* hi;
    int calls = 0;
    bool outside = false;
};
int32_t CompareSearched(const void* elem, const void* key, void* user) {
    auto* span = static_cast<SearchSpan*>(user);
    const auto* e = static_cast<const int32_t*>(elem);
    ++span->calls;
    if (e < span->lo || e >= span->hi) span->outside = true;
    const int32_t x = *e, k = *static_cast<const int32_t*>(key);
    return (x > k) - (x < k);
}

int32_t Search(const std::vector<int32_t>& records, int32_t first, int32_t key, int16_t mode, bool* hit,
               int* calls = nullptr) {
    SearchSpan span{records.data(), records.data() + records.size()};
    // Neither 0 nor 1, so the check below fails if the search leaves the flag unwritten. Every
    // path has to set it, including an empty range and a bad mode.
    unsigned char found = 0xEE;
    // The search takes its range twice, as indexes and as pointers, with the end exclusive in
    // both. The two must describe the same number of records. The result is an index counted from
    // first, not from 0.
    const int32_t end = first + static_cast<int32_t>(records.size());
    const int32_t r = BinSearchArray(&found, first, records.data(), end, records.data() + records.size(),
                                     sizeof(int32_t), &key, CompareSearched, &span, mode);
    EXPECT_FALSE(span.outside) << "a record outside the range was compared";
    EXPECT_TRUE(found == 0 || found == 1);
    *hit = found == 1;
    if (calls) *calls = span.calls;
    return r;
}

TEST(CUtilsSearch, FourModesKnownAnswers) {
    const std::vector<int32_t> records = {1, 3, 3, 5};
    struct Case {
        int32_t key;
        int16_t mode;
        int32_t result;
        bool hit;
    };
    // Modes 0 and 1 answer the position after the last equal record and that of the first equal or
    // larger one; modes 2 and 3 answer the last smaller record and the last smaller or equal one.
    // For key 3 in 1, 3, 3, 5 that is 3, 1, 0 and 2. Only modes 1 and 3 can report a hit, since
    // only they can land on an equal record.
    const Case cases[] = {
        {3, 0, 3, false}, {3, 1, 1, true},  {3, 2, 0, false}, {3, 3, 2, true},  {4, 0, 3, false},
        {4, 1, 3, false}, {4, 2, 2, false}, {4, 3, 2, false}, {0, 1, 0, false}, {0, 2, -1, false},
        {9, 0, 4, false}, {9, 3, 3, false}, {1, 1, 0, true},  {5, 3, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("key " + std::to_string(c.key) + " mode " + std::to_string(c.mode));
        bool hit;
        EXPECT_EQ(Search(records, 0, c.key, c.mode, &hit), c.result);
        EXPECT_EQ(hit, c.hit);
    }
}

TEST(CUtilsSearch, EmptyRangeAnswersItsBounds) {
    for (int16_t mode = 0; mode < 4; ++mode) {
        for (int32_t first : {0, 7, -3}) {
            bool hit;
            int calls;
            EXPECT_EQ(Search({}, first, 3, mode, &hit, &calls), mode <= 1 ? first : first - 1) << mode;
            EXPECT_FALSE(hit);
            EXPECT_EQ(calls, 0);
        }
    }
    unsigned char found = 1;
    const int32_t x = 0, key = 0;
    // The user pointer is null and CompareSearched writes through it, so this call also relies on
    // a reversed range being answered without a comparison. Mode 3 on such a range gives first -
    // 1, which is 4.
    EXPECT_EQ(BinSearchArray(&found, 5, &x, 2, &x, 4, &key, CompareSearched, nullptr, 3),
              4);  // first beyond end
    EXPECT_EQ(found, 0);
}

// Differential against std::lower_bound/upper_bound over random sorted arrays
// with duplicates and random first indexes (negative ones included).
TEST(CUtilsSearch, AgreesWithLowerAndUpperBound) {
    SEED_TRACE();
    std::mt19937 rng(TestSeed());
    for (int round = 0; round < 400; ++round) {
        std::vector<int32_t> records(rng() % 40);
        for (auto& v : records) v = static_cast<int32_t>(rng() % 30);
        std::sort(records.begin(), records.end());
        const int32_t first = static_cast<int32_t>(rng() % 200) - 100;
        const auto n = static_cast<int32_t>(records.size());
        // Records lie between 0 and 29, so the keys go beyond both ends and also hit the gaps
        // between records.
        for (int32_t key = -1; key <= 31; ++key) {
            const auto lower =
                static_cast<int32_t>(std::lower_bound(records.begin(), records.end(), key) - records.begin());
            const auto upper =
                static_cast<int32_t>(std::upper_bound(records.begin(), records.end(), key) - records.begin());
            // All four modes follow from the two standard bounds, shifted by first. The ones that
            // look backwards are one less, so they answer first - 1 when no record qualifies.
            const int32_t expected[4] = {first + upper, first + lower, first + lower - 1, first + upper - 1};
            const bool expectedHit[4] = {false, lower < n && records[lower] == key, false,
                                         upper > 0 && records[upper - 1] == key};
            for (int16_t mode = 0; mode < 4; ++mode) {
                bool hit;
                int calls;
                ASSERT_EQ(Search(records, first, key, mode, &hit, &calls), expected[mode])
                    << "n " << n << " first " << first << " key " << key << " mode " << mode;
                ASSERT_EQ(hit, expectedHit[mode]) << "n " << n << " key " << key << " mode " << mode;
                // Halving 4 records leaves 2, then 1, then none, which is at most 3 calls, the bit
                // width of 4. An empty range allows 0.
                ASSERT_LE(calls, std::bit_width(static_cast<uint32_t>(n)));  // one call per halving step
            }
        }
    }
}

TEST(CUtilsSearch, BadModeIsFatal) {
    const std::vector<int32_t> records = {1, 3, 5};
    for (int16_t mode : {int16_t{4}, int16_t{-1}, int16_t{99}}) {
        ovtest::RecordingFatal fatal;
        // Both start at values the search must replace. A bad mode is reported once and answered
        // with index 0, no hit and no comparison, so the caller cannot tell the index from a real
        // 0 without the report.
        bool hit = true;
        int calls = -1;
        EXPECT_EQ(Search(records, 0, 3, mode, &hit, &calls), 0);
        EXPECT_FALSE(hit);
        EXPECT_EQ(calls, 0);
        ASSERT_EQ(fatal.Count(), 1u);
        EXPECT_TRUE(Contains(fatal.LastMessage(), "bad case")) << fatal.LastMessage();
    }
}

TEST(CUtilsSearch, FoundMayBeNullAndRecordsMayBeWide) {
    const Record records[] = {{1, 0, 0}, {4, 1, 0}, {4, 2, 0}, {9, 3, 0}};
    // The lambda captures nothing, so it converts to the plain function pointer the search
    // expects. Records are 12 bytes apart, and the search has to step by the given size. The two
    // records with key 4 are at 1 and 2, so with first 10 the answers are 11 and 12.
    auto compare = [](const void* elem, const void* key, void*) -> int32_t {
        const int32_t x = static_cast<const Record*>(elem)->key, k = *static_cast<const int32_t*>(key);
        return (x > k) - (x < k);
    };
    const int32_t key = 4;
    EXPECT_EQ(
        BinSearchArray(nullptr, 10, records, 14, records + 4, sizeof(Record), &key, compare, nullptr, 1), 11);
    EXPECT_EQ(
        BinSearchArray(nullptr, 10, records, 14, records + 4, sizeof(Record), &key, compare, nullptr, 3), 12);
}

// ---- Time ------------------------------------------------------------------

TEST(CUtilsTime, EpochConversion) {
    struct Case {
        uint32_t in, toCanonical, fromCanonical;
    };
    // To subtracts 2082844800 only from values that reach it, and From adds it only to values
    // below it. So 100 is unchanged by the first and becomes 2082844900 by the second, while
    // 2082844800 becomes 0 and stays as it is. The limit also keeps the addition within 32 bits:
    // the largest sum is 4165689599. From followed by To restores any value below the constant.
    const Case cases[] = {
        {2082844800u, 0u, 2082844800u},
        {100u, 100u, 2082844900u},
        {0u, 0u, 2082844800u},
        {2082844799u, 2082844799u, 4165689599u},
        {0xFFFFFFFFu, 0xFFFFFFFFu - 2082844800u, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        uint32_t s = c.in;
        ConvertTimeToCanonical(&s);
        EXPECT_EQ(s, c.toCanonical) << c.in;
        s = c.in;
        ConvertTimeFromCanonical(&s);
        EXPECT_EQ(s, c.fromCanonical) << c.in;
    }
}

}  // namespace OVTEST_FILE
}  // namespace
