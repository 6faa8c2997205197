#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/math/FixedPoint.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

constexpr int32_t kOne = 0x10000;
constexpr int32_t kMin = INT32_MIN;
constexpr int32_t kMax = INT32_MAX;

int32_t Fx(double v) { return static_cast<int32_t>(std::lround(v * kOne)); }
std::string Hex(int32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(v));
    return buf;
}

class FixedPointTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpBasics(); }
};

TEST_F(FixedPointTest, TruncSplitsIntoFlooredIntegerAndFraction) {
    struct Case {
        int32_t value, integer, fraction;
    };
    const Case cases[] = {
        {static_cast<int32_t>(0xFFFE8000u), static_cast<int32_t>(0xFFFE0000u), 0x8000},  // -1.5: -2.0 and 0.5
        {Fx(1.5), Fx(1.0), 0x8000},
        {0, 0, 0},
        {-1, static_cast<int32_t>(0xFFFF0000u), 0xFFFF},
        {Fx(-2.0), Fx(-2.0), 0},
        {kMin, kMin, 0},
        {kMax, 0x7FFF0000, 0xFFFF},
        {kMin + 1, kMin, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.value));
        int32_t integer = 12345;
        int32_t fraction = 12345;
        OvFixedTrunc16(c.value, &integer, &fraction);
        EXPECT_EQ(integer, c.integer) << Hex(integer);
        EXPECT_EQ(fraction, c.fraction) << Hex(fraction);
        // Either target may be left out.
        integer = fraction = 777;
        OvFixedTrunc16(c.value, nullptr, &fraction);
        EXPECT_EQ(fraction, c.fraction);
        OvFixedTrunc16(c.value, &integer, nullptr);
        EXPECT_EQ(integer, c.integer);
    }
    OvFixedTrunc16(Fx(3.25), nullptr, nullptr);
}

TEST_F(FixedPointTest, ModKnownAnswers) {
    struct Case {
        const char* what;
        int32_t a, b, result;
    };
    const Case cases[] = {
        {"0.5 mod 1.0", Fx(0.5), Fx(1.0), Fx(0.5)},
        // |a| < |b| answers a itself; the quotient path would give b's sign.
        {"0.5 mod -1.0", Fx(0.5), Fx(-1.0), Fx(0.5)},
        {"-0.5 mod 1.0", Fx(-0.5), Fx(1.0), Fx(-0.5)},
        {"2.5 mod 1.0", Fx(2.5), Fx(1.0), Fx(0.5)},
        {"-2.5 mod 1.0", Fx(-2.5), Fx(1.0), Fx(0.5)},
        {"2.5 mod -1.0", Fx(2.5), Fx(-1.0), Fx(-0.5)},
        {"-2.5 mod -1.0", Fx(-2.5), Fx(-1.0), Fx(-0.5)},
        {"1.0 mod 1.0", Fx(1.0), Fx(1.0), 0},
        {"3.0 mod 1.5", Fx(3.0), Fx(1.5), 0},
        {"7.0 mod 2.0", Fx(7.0), Fx(2.0), Fx(1.0)},
        {"-1.0 mod 0.75", Fx(-1.0), Fx(0.75), Fx(0.5)},
        {"100.5 mod 8.0", Fx(100.5), Fx(8.0), Fx(4.5)},
        // Quotient and product both truncate: 4/3 leaves a quarter less one bit.
        {"1.0 mod 0.75", Fx(1.0), Fx(0.75), Fx(0.25) - 1},
        // |-2^31| stays negative in 32 bits: below every magnitude...
        {"-2^31 mod 1.0", kMin, Fx(1.0), kMin},
        // ...and no magnitude is below it, so a divisor of -2^31 always divides.
        {"1.0 mod -2^31", Fx(1.0), kMin, static_cast<int32_t>(0x80010000u)},
        {"0 mod 0", 0, 0, 0},
        {"1.0 mod 0", Fx(1.0), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t result = 12345;
        OvFixedMod16(c.a, c.b, &result);
        EXPECT_EQ(result, c.result) << Hex(result);
    }
    OvFixedMod16(Fx(2.5), Fx(1.0), nullptr);
}

uint32_t ModSeed() { return ovtest::TestSeed(); }

// Against exact arithmetic: the result differs from a by a whole multiple of
// b, up to the quotient's last bit (|b| / 65536) and the product's rounding.
TEST_F(FixedPointTest, ModLeavesAWholeMultipleOfTheDivisor) {
    const uint32_t seed = ModSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto value = [&] {
        // Magnitudes of every size below 2^31 (-2^31 has its own rule).
        const int shift = 1 + static_cast<int>(rng() % 31);
        const int64_t magnitude = static_cast<int64_t>(rng() >> shift);
        return static_cast<int32_t>(rng() % 2 ? -magnitude : magnitude);
    };
    int divided = 0;
    for (int i = 0; i < 100000 && !HasFailure(); ++i) {
        const int32_t a = value();
        const int32_t b = value();
        if (b == 0) continue;
        SCOPED_TRACE(Hex(a) + " mod " + Hex(b));
        const int64_t absA = std::llabs(a);
        const int64_t absB = std::llabs(b);
        int32_t result = 0;
        OvFixedMod16(a, b, &result);
        if (absA < absB) {
            EXPECT_EQ(result, a);
            continue;
        }
        if (absA >= 32767 * absB) continue;  // the quotient's integer part would saturate
        ++divided;
        EXPECT_TRUE(result == 0 || (result < 0) == (b < 0));
        EXPECT_LT(std::llabs(result), absB);
        const int64_t rest = int64_t{a} - result;
        const int64_t multiple = std::llround(static_cast<double>(rest) / b);
        EXPECT_LE(std::llabs(rest - multiple * b), absB / kOne + 1);
    }
    EXPECT_GT(divided, 10000);
}

}  // namespace OVTEST_FILE
}  // namespace
