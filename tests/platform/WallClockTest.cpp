/*
 * Checks the wall clock with a fixed source installed, when calendar fields must come out in UTC,
 * and with the host's own calls, when they must match the C library's local time. The first test
 * takes its source out again before it ends, and the second relies on that.
 */
#include "ovcore/platform/WallClock.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>

namespace {

// TestSource takes no argument, so each case hands it the time through this global.
int64_t gSeconds = 0;
int64_t TestSource() { return gSeconds; }

TEST(WallClock, ATestSourceGivesTheSecondsAndTheirUtcCalendarTime) {
    constexpr ovcore::platform::WallClockCalls kTest{&TestSource};
    auto& provider = ovcore::platform::WallClockProvider();
    // Held in an optional so that reset() can end the replacement mid-test and the host's return
    // can be checked.
    std::optional<ovcore::platform::ScopedProvider<ovcore::platform::WallClockCalls>> clock;
    clock.emplace(provider, kTest);
    struct Case {
        int64_t seconds;
        int year, month, day, hour, minute, second;
    } cases[] = {
        {0, 1970, 1, 1, 0, 0, 0},
        {951782400, 2000, 2, 29, 0, 0, 0},  // a leap day
        {1700000000, 2023, 11, 14, 22, 13, 20},
        {4102444799, 2099, 12, 31, 23, 59, 59},  // past 2^31: 64-bit seconds
    };
    for (const Case& c : cases) {
        gSeconds = c.seconds;
        EXPECT_EQ(ovcore::platform::WallClockSeconds(), c.seconds);
        std::tm t{};
        ASSERT_TRUE(ovcore::platform::CalendarTimeNow(&t)) << c.seconds;
        // tm counts years from 1900 and months from 0: February 2000 is 100 and 1.
        EXPECT_EQ(t.tm_year + 1900, c.year) << c.seconds;
        EXPECT_EQ(t.tm_mon + 1, c.month) << c.seconds;
        EXPECT_EQ(t.tm_mday, c.day) << c.seconds;
        EXPECT_EQ(t.tm_hour, c.hour) << c.seconds;
        EXPECT_EQ(t.tm_min, c.minute) << c.seconds;
        EXPECT_EQ(t.tm_sec, c.second) << c.seconds;
    }
    EXPECT_EQ(&provider.Get(), &kTest);
    clock.reset();
    EXPECT_EQ(&provider.Get(), &provider.Host());
    EXPECT_FALSE(provider.Replaced());
}

TEST(WallClock, WithoutASourceItIsTheSystemClockInLocalTime) {
    // Readings on both sides bracket the clock's, so a second ticking over between calls cannot
    // fail the test.
    const int64_t before = int64_t(std::time(nullptr));
    const int64_t now = ovcore::platform::WallClockSeconds();
    const int64_t after = int64_t(std::time(nullptr));
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
    std::tm mine{}, expected{};
    ASSERT_TRUE(ovcore::platform::CalendarTime(now, &mine));
    const std::time_t t = static_cast<std::time_t>(now);
    ASSERT_NE(localtime_r(&t, &expected), nullptr);
    EXPECT_EQ(mine.tm_hour, expected.tm_hour);
    EXPECT_EQ(mine.tm_mday, expected.tm_mday);
    EXPECT_EQ(mine.tm_year, expected.tm_year);
}

}  // namespace
