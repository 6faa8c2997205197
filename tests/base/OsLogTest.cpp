/*
 * Tests the debug log and the time functions against a clock set by hand. The fixture routes the
 * platform's monotonic clock to gNowMicros, so a test moves time by assigning to it.
 * CaptureDebugOutput collects what OsLog and OsPrintf write, and Line adapts the expected text to
 * the host's decimal mark. The tick tests use values around the limits of 32-bit arithmetic, and
 * the last test reads the real clock.
 */
#include <chrono>
#include <clocale>
#include <string>

#include <gmock/gmock.h>

#include "ovcore/base/OsLog.h"
#include "ovcore/base/OvTime.h"

#include "FakeTime.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using ::testing::ElementsAre;

// A clock the test sets by hand.
int64_t gNowMicros = 0;
// The platform call answers in nanoseconds, so the microseconds set by the tests are scaled by
// 1000.
int64_t FixedClock() { return gNowMicros * 1000; }

class FixedClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        gNowMicros = 1234567890;  // 1234.567890 s
    }
    // A member of the fixture, so the fake clock is installed for each test and taken out when the
    // fixture is destroyed.
    const ovtest::ScopedTime clock{
        [](ovcore::platform::TimeCalls& t) { t.monotonicNanoseconds = &FixedClock; }};
};

class OsLogTest : public FixedClockTest {};

// A debugger line is for people: its time stamp carries the decimal mark of
// the host's locale (the line's first ".").
std::string Line(std::string text) {
    // The stamp leads the line, so the first point is the stamp's own; points in the logged text
    // after it stay as they are.
    const size_t dot = text.find('.');
    if (dot != std::string::npos) text.replace(dot, 1, std::localeconv()->decimal_point);
    return text;
}
class OvTimeTest : public FixedClockTest {};

// ---- OsLog ------------------------------------------------------------------

TEST_F(OsLogTest, WritesOneTimeStampedLineAsOneCall) {
    ovtest::CaptureDebugOutput out;
    const std::string line = Line(" 1234.567890\thello\n");
    EXPECT_EQ(OsLog("hello"), int(line.size()));
    // Pieces keeps the writes apart, so a single element shows that stamp, text and line end went
    // out in one call.
    EXPECT_THAT(out.Pieces(), ElementsAre(line));

    out.Clear();
    gNowMicros = 5;
    OsLog("");
    // The stamp is padded on the left to 12 characters: 5 microseconds read as 0.000005 behind
    // four blanks.
    EXPECT_THAT(out.Pieces(), ElementsAre(Line("    0.000005\t\n")));
}

TEST_F(OsLogTest, AddsALineEndOnlyWhenTheTextHasNone) {
    struct Case {
        const char* text;
        const char* line;
    };
    // A line feed or carriage return anywhere in the text stops the extra line end, not just one
    // in last place: "two\nlines" goes out without a closing one.
    const Case cases[] = {
        {"no end", " 1234.567890\tno end\n"},       {"ends\n", " 1234.567890\tends\n"},
        {"two\nlines", " 1234.567890\ttwo\nlines"}, {"\nleading", " 1234.567890\t\nleading"},
        {"carriage\r", " 1234.567890\tcarriage\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ovtest::CaptureDebugOutput out;
        EXPECT_EQ(OsLog(c.text), int(std::string(c.line).size()));
        EXPECT_EQ(out.Text(), Line(c.line));
    }
}

TEST_F(OsLogTest, CutsTheTextTo2046Characters) {
    ovtest::CaptureDebugOutput out;
    const std::string prefix = Line(" 1234.567890\t");
    // 2046 is the longest text kept whole and 2047 the first to lose a character.
    for (size_t len : {2045u, 2046u, 2047u, 5000u}) {
        SCOPED_TRACE(len);
        out.Clear();
        const int n = OsLog(std::string(len, 'x').c_str());
        const std::string expected = prefix + std::string(std::min<size_t>(len, 2046), 'x') + "\n";
        EXPECT_EQ(out.Text(), expected);
        EXPECT_EQ(n, int(expected.size()));
    }
    // A line end past the cut no longer counts.
    out.Clear();
    // The line feed is character 2047 and is cut away, so the one expected at the end is the one
    // OsLog adds.
    OsLog(ovtest::Cat({std::string(2046, 'y'), "\n"}).c_str());
    EXPECT_EQ(out.Text(), prefix + std::string(2046, 'y') + "\n");
}

TEST_F(OsLogTest, PrintfFormatsThenLogs) {
    ovtest::CaptureDebugOutput out;
    EXPECT_EQ(OsPrintf("%s=%d", "count", 42), int(std::string(" 1234.567890\tcount=42\n").size()));
    EXPECT_EQ(out.Text(), Line(" 1234.567890\tcount=42\n"));

    out.Clear();
    OsPrintf("%s", std::string(3000, 'z').c_str());  // cut to fit 2048, then by OsLog
    EXPECT_EQ(out.Text(), ovtest::Cat({Line(" 1234.567890\t"), std::string(2046, 'z'), "\n"}));
}

TEST_F(OsLogTest, NullTextIsAnEmptyLine) {
    ovtest::CaptureDebugOutput out;
    OsLog(nullptr);
    EXPECT_THAT(out.Pieces(), ElementsAre(Line(" 1234.567890\t\n")));
}

// ---- Clocks -----------------------------------------------------------------

TEST_F(OvTimeTest, MicrosecondsComeFromThePlatformClock) {
    int64_t micros = 0;
    OvMicroseconds(&micros);
    EXPECT_EQ(micros, 1234567890);
    gNowMicros = int64_t(1) << 40;  // more than 32 bits survive
    OvMicroseconds(&micros);
    EXPECT_EQ(micros, int64_t(1) << 40);
    // A null pointer must be accepted; the test passes by getting past this call.
    OvMicroseconds(nullptr);
}

TEST_F(OvTimeTest, TicksAreSixtiethsThatKeepRisingPastThe32BitProduct) {
    gNowMicros = 10'000'000;  // 10 s
    // Ticks are milliseconds * 60 / 1000, rounded down: 10,000 ms give 600.
    const int32_t t0 = OvGetTicks();
    EXPECT_EQ(t0, 600);
    gNowMicros += 1'000'000;
    EXPECT_EQ(OvGetTicks(), t0 + 60);
    gNowMicros = 50'000;  // 50 ms: 3 ticks
    EXPECT_EQ(OvGetTicks(), 3);

    // 71,582,788 ms x 60 = 4,294,967,280 is the last product that fits in 32
    // bits; the count goes on rising past it.
    gNowMicros = int64_t(71'582'788) * 1000;
    EXPECT_EQ(OvGetTicks(), 4'294'967);
    // One millisecond more makes the product 4,294,967,340. Cut to 32 bits that would be 44 and
    // the count would fall to 0; in full it still gives 4,294,967.
    gNowMicros += 1000;
    EXPECT_EQ(OvGetTicks(), 4'294'967);
    gNowMicros += 1000 * 1000;
    EXPECT_EQ(OvGetTicks(), 4'295'027);

    // Nor does it restart when the milliseconds pass 32 bits (49.7 days).
    struct Case {
        int64_t ms;
        int32_t ticks;
    };
    // The middle pair straddles 2^32 milliseconds. The products differ by only 60, less than one
    // tick, so both give the same count.
    const Case cases[] = {
        {int64_t(30) * 86'400'000, 155'520'000},  // 30 days
        {4'294'967'295, 257'698'037},
        {4'294'967'296, 257'698'037},
        {int64_t(60) * 86'400'000, 311'040'000},  // 60 days
    };
    for (const Case& c : cases) {
        gNowMicros = c.ms * 1000;
        EXPECT_EQ(OvGetTicks(), c.ticks) << c.ms;
    }
}

TEST_F(OvTimeTest, TicksToMillisecondsMultipliesInSixtyFourBits) {
    struct Case {
        int32_t ticks, ms;
    };
    // The result is ticks * 1000 / 60, cut toward zero: 1 gives 16 and -1 gives -16, where
    // rounding down would give -17. One tick above the last row's 128,849,018 would give
    // 2,147,483,650, past INT32_MAX.
    const Case cases[] = {
        {60, 1000},
        {0, 0},
        {1, 16},
        {3, 50},
        {-60, -1000},
        {-1, -16},
        {-59, -983},
        // Beyond 32 bits of product (about 9.9 hours of ticks).
        {2'147'484, 35'791'400},
        {7'560'000, 126'000'000},  // 35 hours
        {-7'560'000, -126'000'000},
        {128'849'018, 2'147'483'633},  // the largest answer that fits
    };
    for (const Case& c : cases) EXPECT_EQ(TicksToMilliseconds(c.ticks), c.ms) << c.ticks;
}

// Uses no fixture, so the platform's own clock answers. Two reads may fall in the same
// microsecond, hence the second need only be no smaller.
TEST(OvTimeRealClock, MovesForward) {
    int64_t a = 0, b = 0;
    OvMicroseconds(&a);
    OvMicroseconds(&b);
    EXPECT_GT(a, 0);
    EXPECT_GE(b, a);
}

}  // namespace OVTEST_FILE
}  // namespace
