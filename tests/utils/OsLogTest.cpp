/*
 * Checks the exact text of debug log lines and the arithmetic of the clock functions, with time
 * held still. The fixture makes the platform clock read a global, which a test may change between
 * calls, so stamps and tick counts are known to the digit. Log tests compare captured output with
 * the full expected line; clock tests set the global and read it back through the conversions. The
 * last test uses no fixture and reads whatever clock is in force once the fake is removed.
 */
#include "TestSupport.h"

#include "core/utils/OsLog.h"
#include "core/utils/OvTime.h"
#include "platform/Clock.h"

#include <gmock/gmock.h>

#include <string>

namespace {

using ::testing::ElementsAre;

// A clock the test sets by hand.
int64_t gNowMicros = 0;
int64_t FixedClock() { return gNowMicros; }

class FixedClockTest : public ::testing::Test {
protected:
    // The global is reset here for each test, so a time set by an earlier test does not carry
    // over.
    void SetUp() override {
        gNowMicros = 1234567890;  // 1234.567890 s
        platform::SetClockSource(&FixedClock);
    }
    // Without this the fake source would stay installed for later tests in the same process, such
    // as the one without a fixture.
    void TearDown() override { platform::SetClockSource(nullptr); }
};

class OsLogTest : public FixedClockTest {};
class OvTimeTest : public FixedClockTest {};

// ---- OsLog ------------------------------------------------------------------

TEST_F(OsLogTest, WritesOneTimeStampedLineAsOneCall) {
    ovtest::CaptureDebugOutput out;
    // The seconds are padded to five places: 1234 gets one leading space, and 0 in the second half
    // gets four.
    const std::string line = " 1234.567890\thello\n";
    EXPECT_EQ(OsLog("hello"), int(line.size()));
    EXPECT_THAT(out.Pieces(), ElementsAre(line));

    out.Clear();
    gNowMicros = 5;
    OsLog("");
    EXPECT_THAT(out.Pieces(), ElementsAre("    0.000005\t\n"));
}

TEST_F(OsLogTest, AddsALineEndOnlyWhenTheTextHasNone) {
    struct Case {
        const char* text;
        const char* line;
    };
    // A '\n' anywhere stops the added one, even at the start, so a line can end without it; '\r'
    // does not count.
    const Case cases[] = {
        {"no end", " 1234.567890\tno end\n"},
        {"ends\n", " 1234.567890\tends\n"},
        {"two\nlines", " 1234.567890\ttwo\nlines"},
        {"\nleading", " 1234.567890\t\nleading"},
        {"carriage\r", " 1234.567890\tcarriage\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ovtest::CaptureDebugOutput out;
        EXPECT_EQ(OsLog(c.text), int(std::string(c.line).size()));
        EXPECT_EQ(out.Text(), c.line);
    }
}

TEST_F(OsLogTest, CutsTheTextTo2046Characters) {
    ovtest::CaptureDebugOutput out;
    const std::string prefix = " 1234.567890\t";
    // 2046 passes whole and 2047 loses one character. The result counts the written line: 13 for
    // the prefix, 2046 and the '\n' make 2060.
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
    // The '\n' is character 2047, so it is cut off before the search and one is added.
    OsLog((std::string(2046, 'y') + "\n").c_str());
    EXPECT_EQ(out.Text(), prefix + std::string(2046, 'y') + "\n");
}

TEST_F(OsLogTest, PrintfFormatsThenLogs) {
    ovtest::CaptureDebugOutput out;
    EXPECT_EQ(OsPrintf("%s=%d", "count", 42), int(std::string(" 1234.567890\tcount=42\n").size()));
    EXPECT_EQ(out.Text(), " 1234.567890\tcount=42\n");

    out.Clear();
    OsPrintf("%s", std::string(3000, 'z').c_str());  // cut to fit 2048, then by OsLog
    EXPECT_EQ(out.Text(), " 1234.567890\t" + std::string(2046, 'z') + "\n");
}

TEST_F(OsLogTest, NullTextIsAnEmptyLine) {
    ovtest::CaptureDebugOutput out;
    OsLog(nullptr);
    EXPECT_THAT(out.Pieces(), ElementsAre(" 1234.567890\t\n"));
}

// ---- Clocks -----------------------------------------------------------------

TEST_F(OvTimeTest, MicrosecondsComeFromThePlatformClock) {
    int64_t micros = 0;
    OvMicroseconds(&micros);
    EXPECT_EQ(micros, 1234567890);
    // Narrowed to 32 bits this value would read 0.
    gNowMicros = int64_t(1) << 40;  // more than 32 bits survive
    OvMicroseconds(&micros);
    EXPECT_EQ(micros, int64_t(1) << 40);
    OvMicroseconds(nullptr);
}

TEST_F(OvTimeTest, TicksAreSixtiethsThatWrapWithTheMillisecondProduct) {
    gNowMicros = 10'000'000;  // 10 s
    const int32_t t0 = OvGetTicks();
    EXPECT_EQ(t0, 600);
    gNowMicros += 1'000'000;
    EXPECT_EQ(OvGetTicks(), t0 + 60);
    gNowMicros = 50'000;  // 50 ms: 3 ticks
    EXPECT_EQ(OvGetTicks(), 3);

    // 71,582,788 ms x 60 = 4,294,967,280 still fits in 32 bits...
    gNowMicros = int64_t(71'582'788) * 1000;
    // The product is divided as unsigned: 4,294,967,280 / 1000 gives 4,294,967, where a signed
    // reading would be negative.
    EXPECT_EQ(OvGetTicks(), 4'294'967);
    // ...one millisecond later the product wraps to 44 and the count restarts.
    gNowMicros += 1000;
    EXPECT_EQ(OvGetTicks(), 0);
    gNowMicros += 1000 * 1000;
    // 44 + 60,000 = 60,044, which gives 60 after the division.
    EXPECT_EQ(OvGetTicks(), 60);
}

TEST_F(OvTimeTest, TicksToMillisecondsMultipliesInThirtyTwoBits) {
    struct Case {
        int32_t ticks, ms;
    };
    // Division truncates toward zero: 1000 / 60 gives 16, and -1 tick gives -16, not -17.
    const Case cases[] = {
        {60, 1000}, {0, 0}, {1, 16}, {3, 50}, {-60, -1000}, {-1, -16},
        // 2,147,484 x 1000 wraps to -2,147,483,296; divided toward zero.
        {2'147'484, -35'791'388},
    };
    for (const Case& c : cases) EXPECT_EQ(TicksToMilliseconds(c.ticks), c.ms) << c.ticks;
}

TEST(OvTimeRealClock, MovesForward) {
    int64_t a = 0, b = 0;
    OvMicroseconds(&a);
    OvMicroseconds(&b);
    EXPECT_GT(a, 0);
    // Equality is allowed because both reads can fall within one microsecond.
    EXPECT_GE(b, a);
}

}  // namespace
