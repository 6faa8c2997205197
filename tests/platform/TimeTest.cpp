// The time stand-in: the host's clocks against the system's, breakdowns and
// their way back in fixed zones (known answers from the tz rules: EST5EDT is
// UTC-5, UTC-4 from the second Sunday of March to the first of November),
// and a fake table reaching every reading of time.
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/platform/Files.h"
#include "ovcore/platform/Time.h"

#include "FakeTime.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

namespace pf = ovcore::platform;

// Calendar values as people write them: full year and month from 1. The weekday counts from Sunday
// as 0, yearDay from 0, and offset is in seconds east of UTC. For 2000-02-29, yearDay is 31 + 28 =
// 59 and the weekday is 2, a Tuesday.
struct Split {
    int year, month, day, hour, minute, second, weekday, yearDay, dst;
    long offset;
};

// std::tm counts years from 1900 and months from 0, so both are shifted before comparing. The
// seconds value serves the failure messages alone, to tell which case went wrong.
void ExpectSplit(const std::tm& t, const Split& s, int64_t seconds) {
    EXPECT_EQ(t.tm_year + 1900, s.year) << seconds;
    EXPECT_EQ(t.tm_mon + 1, s.month) << seconds;
    EXPECT_EQ(t.tm_mday, s.day) << seconds;
    EXPECT_EQ(t.tm_hour, s.hour) << seconds;
    EXPECT_EQ(t.tm_min, s.minute) << seconds;
    EXPECT_EQ(t.tm_sec, s.second) << seconds;
    EXPECT_EQ(t.tm_wday, s.weekday) << seconds;
    EXPECT_EQ(t.tm_yday, s.yearDay) << seconds;
    EXPECT_EQ(t.tm_isdst, s.dst) << seconds;
    EXPECT_EQ(t.tm_gmtoff, s.offset) << seconds;
}

TEST(Time, BreakdownsAndBackGiveTheKnownAnswersOfTheirZone) {
    // Each row gives one instant as local time and as UTC. For 1700000000 the UTC time 22:13:20
    // less 18000 s is 17:13:20 in winter; for 1689000000 the summer offset of 14400 s turns 14:40
    // into 10:40. The -1 row covers an instant before 1970.
    const struct {
        const char* tz;
        int64_t seconds;
        Split local, utc;
    } kCases[] = {
        {"UTC0", 0, {1970, 1, 1, 0, 0, 0, 4, 0, 0, 0}, {1970, 1, 1, 0, 0, 0, 4, 0, 0, 0}},
        {"UTC0", 951782400, {2000, 2, 29, 0, 0, 0, 2, 59, 0, 0}, {2000, 2, 29, 0, 0, 0, 2, 59, 0, 0}},
        {"UTC0",
         4102444799,
         {2099, 12, 31, 23, 59, 59, 4, 364, 0, 0},
         {2099, 12, 31, 23, 59, 59, 4, 364, 0, 0}},
        {"EST5EDT",
         1700000000,
         {2023, 11, 14, 17, 13, 20, 2, 317, 0, -18000},
         {2023, 11, 14, 22, 13, 20, 2, 317, 0, 0}},
        {"EST5EDT",
         1689000000,
         {2023, 7, 10, 10, 40, 0, 1, 190, 1, -14400},
         {2023, 7, 10, 14, 40, 0, 1, 190, 0, 0}},
        {"EST5EDT",
         -1,
         {1969, 12, 31, 18, 59, 59, 3, 364, 0, -18000},
         {1969, 12, 31, 23, 59, 59, 3, 364, 0, 0}},
    };
    for (const auto& c : kCases) {
        const ovtest::ScopedEnv zone("TZ", c.tz);  // read again at each breakdown
        std::tm local{}, utc{};
        ASSERT_TRUE(pf::LocalBreakdown(c.seconds, &local)) << c.tz << " " << c.seconds;
        ExpectSplit(local, c.local, c.seconds);
        ASSERT_TRUE(pf::UtcBreakdown(c.seconds, &utc)) << c.seconds;
        ExpectSplit(utc, c.utc, c.seconds);
        local.tm_isdst = -1;  // the zone decides
        // The record just broken down goes back through the same zone, so the round trip must end
        // at the starting second.
        EXPECT_EQ(pf::LocalToSeconds(&local), c.seconds) << c.tz;
    }
}

TEST(Time, LocalToSecondsNormalisesItsRecord) {
    const ovtest::ScopedEnv zone("TZ", "EST5EDT");
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 61;  // January 61st: March 1st (a leap year)
    t.tm_hour = 5;   // 05:00 EST is 10:00 UTC
    t.tm_isdst = -1;
    // January has 31 days and February 2024 has 29, so day 61 is the first day past those 60.
    // 1709251200 is 2024-03-01 00:00 UTC, and the ten hours are 05:00 plus the five-hour offset.
    EXPECT_EQ(pf::LocalToSeconds(&t), 1709251200 + 10 * 3600);
    EXPECT_EQ(t.tm_mon + 1, 3);
    EXPECT_EQ(t.tm_mday, 1);
    EXPECT_EQ(t.tm_yday, 60);
}

TEST(Time, ABreakdownThatCannotBeHadIsFalseAndZeroFilled) {
    std::tm t{};
    // A non-zero field left in the record shows whether the failed call really clears it; tm_mday
    // plays the same part for the local breakdown below.
    t.tm_year = 99;
    EXPECT_FALSE(pf::UtcBreakdown(INT64_MAX, &t));  // the year leaves an int
    EXPECT_EQ(t.tm_year, 0);
    t.tm_mday = 7;
    EXPECT_FALSE(pf::LocalBreakdown(INT64_MAX, &t));
    EXPECT_EQ(t.tm_mday, 0);
}

TEST(Time, TheHostsClocksAreTheSystemsAndSleepsLastTheirTime) {
    const auto clock = [](clockid_t id) {
        timespec ts{};
        clock_gettime(id, &ts);
        return int64_t{ts.tv_sec} * pf::kNanosecondsPerSecond + ts.tv_nsec;
    };
    // The order of the readings carries the checks: mono is taken after before, and the sleep
    // falls wholly between mono and after, so their distance is at least the 2 ms slept.
    const int64_t before = clock(CLOCK_MONOTONIC);
    const int64_t mono = pf::MonotonicNanoseconds();
    pf::SleepMs(2);
    const int64_t after = clock(CLOCK_MONOTONIC);
    EXPECT_LE(before, mono);
    EXPECT_GE(after - mono, 2'000'000);
    // Both sides are cut to whole seconds, so the wall clock is bracketed between two system
    // readings instead of being compared for equality, which would fail when a second ticks over.
    const int64_t wallBefore = clock(CLOCK_REALTIME) / pf::kNanosecondsPerSecond;
    const int64_t wall = pf::WallClockSeconds();
    EXPECT_LE(wallBefore, wall);
    EXPECT_LE(wall, clock(CLOCK_REALTIME) / pf::kNanosecondsPerSecond);
}

// These stand at namespace scope so that the captureless lambdas of the fake tables can reach
// them, and the tests can move the time while a fake is installed.
std::atomic<int64_t> gMonotonic{0};
std::atomic<int64_t> gWall{0};
std::atomic<int> gSleptMs{0};

TEST(Time, AFakeTableReachesEveryReadingOfTimeUntilItsScopeEnds) {
    auto& provider = pf::TimeProvider();
    // The optional lets the fake end in the middle of the test, so the restored clocks can be
    // checked afterwards.
    std::optional<ovtest::ScopedTime> fake;
    fake.emplace([](pf::TimeCalls& t) {
        t.monotonicNanoseconds = [] { return gMonotonic.load(); };
        t.wallNanoseconds = [] { return gWall.load(); };
        t.sleepMs = [](uint32_t ms) { gSleptMs += int(ms); };
    });
    // In whole milliseconds this is 2^32 + 5, which a 32-bit tick count reduces to 5. The extra
    // 999 ns must vanish in the division to microseconds.
    gMonotonic = ((int64_t{1} << 32) + 5) * 1'000'000 + 999;  // the tick count wraps at 2^32 ms
    EXPECT_EQ(pf::MonotonicNanoseconds(), gMonotonic.load());
    EXPECT_EQ(pf::MonotonicMicroseconds(), gMonotonic.load() / 1000);
    EXPECT_EQ(pf::TickCountMs(), 5u);
    gWall = 1700000000 * pf::kNanosecondsPerSecond + 500'000'000;
    EXPECT_EQ(pf::WallClockSeconds(), 1700000000);
    EXPECT_EQ(pf::FileTimeNow(), pf::FileTimeFromUnix(1700000000, 500'000'000));
    gWall = -1;  // before 1970: seconds round down
    EXPECT_EQ(pf::WallClockSeconds(), -1);
    // One nanosecond before 1970 is second -1 plus 999,999,999 ns. Rounding toward zero would give
    // second 0 and a negative remainder.
    EXPECT_EQ(pf::FileTimeNow(), pf::FileTimeFromUnix(-1, 999'999'999));
    gSleptMs = 0;
    pf::SleepMs(40);
    EXPECT_EQ(gSleptMs.load(), 40);
    EXPECT_TRUE(provider.Replaced());
    fake.reset();
    EXPECT_FALSE(provider.Replaced());
    EXPECT_NE(pf::MonotonicNanoseconds(), gMonotonic.load());
}

// One rule for local time: the zone TZ names, also while a fake wall clock
// is installed; a test that wants UTC stamps fakes the local breakdown too.
TEST(Time, LocalTimeIsTheZonesUnderAFakeWallClockUnlessTheTableSaysUtc) {
    const ovtest::ScopedEnv zone("TZ", "EST5EDT");
    gWall = 1700000000 * pf::kNanosecondsPerSecond;  // 2023-11-14 22:13:20 UTC
    std::tm t{};
    {
        // Replacing the wall clock alone leaves the breakdown to TZ, so 22:13 UTC is read as hour
        // 17.
        const ovtest::ScopedTime wall(
            [](pf::TimeCalls& c) { c.wallNanoseconds = [] { return gWall.load(); }; });
        ASSERT_TRUE(pf::LocalBreakdownNow(&t));
        EXPECT_EQ(t.tm_hour, 17);  // EST
    }
    {
        // This fake also supplies the breakdown, so the hour is 22 with offset 0 although TZ still
        // names EST5EDT.
        const ovtest::FixedWallClock fixed(1700000000);
        ASSERT_TRUE(pf::LocalBreakdownNow(&t));
        EXPECT_EQ(t.tm_hour, 22);
        EXPECT_EQ(t.tm_gmtoff, 0);
    }
}

TEST(Time, AFailedFakeBreakdownLeavesAZeroRecord) {
    const ovtest::ScopedTime broken([](pf::TimeCalls& c) {
        c.localBreakdown = [](int64_t, std::tm* out) {
            out->tm_year = 123;  // a half-written record
            return false;
        };
    });
    // Both the caller's old hour and the year the fake wrote before failing must be gone, so the
    // record has to be cleared after the failed call, not just before it.
    std::tm t{};
    t.tm_hour = 9;
    EXPECT_FALSE(pf::LocalBreakdownNow(&t));
    EXPECT_EQ(t.tm_year, 0);
    EXPECT_EQ(t.tm_hour, 0);
}

}  // namespace OVTEST_FILE
}  // namespace
