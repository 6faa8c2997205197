#include <algorithm>
#include <cstdint>
#include <ctime>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/utils/UniqueId.h"

#include "FakeTime.h"

namespace {
namespace OVTEST_FILE {

// The C library's global uid_t is another type: take the library's here.
using ovcore::uid_t;

int64_t gMicros = 0;
int64_t FakeClock() { return gMicros * 1000; }

// A fixed clock, so that ticks are under the test's control.
class UniqueIdTest : public ::testing::Test {
protected:
    // The last tick is the process's; bring it back to 0, as in a process of
    // its own. A clock at the top of the signed range takes the tick there
    // (or past it, below any count), and a clock at 0 then takes over.
    void SetUp() override {
        uid_t id;
        gMicros = int64_t(INT32_MAX) * 1000;
        ovcore::MakeUid(&id);
        gMicros = 0;
        do ovcore::MakeUid(&id);
        while (id.ticks != 0);
    }
    const ovtest::FixedWallClock wallClock{1700000000};
    const ovtest::ScopedTime clock{
        [](ovcore::platform::TimeCalls& t) { t.monotonicNanoseconds = &FakeClock; }};
};

TEST_F(UniqueIdTest, TicksGrowWithinOneTickAndFollowALaterCount) {
    gMicros = 5000 * 1000LL;
    uid_t a, b, c, d;
    ovcore::MakeUid(&a);
    ovcore::MakeUid(&b);
    EXPECT_EQ(a.ticks, 5000u);
    EXPECT_EQ(b.ticks, 5001u);
    EXPECT_EQ(a.seconds, 1700000000u);  // the wall clock's seconds
    gMicros = 9000 * 1000LL;
    ovcore::MakeUid(&c);
    EXPECT_EQ(c.ticks, 9000u);
    // A clock that goes back does not bring the ticks back.
    gMicros = 100 * 1000LL;
    ovcore::MakeUid(&d);
    EXPECT_EQ(d.ticks, 9001u);
}

TEST_F(UniqueIdTest, TickComparisonIsSigned) {
    // 0x80000000 is below any positive last tick when compared as signed words.
    gMicros = 10 * 1000LL;
    uid_t a, b;
    ovcore::MakeUid(&a);
    gMicros = int64_t(0x80000000u) * 1000LL;
    ovcore::MakeUid(&b);
    EXPECT_EQ(a.ticks, 10u);
    EXPECT_EQ(b.ticks, 11u);
}

TEST_F(UniqueIdTest, IdsFromManyThreadsNeverShareATick) {
    gMicros = 777 * 1000LL;
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::vector<uint32_t>> ticks(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&ticks, t] {
            for (int i = 0; i < kEach; ++i) {
                uid_t id;
                ovcore::MakeUid(&id);
                ticks[t].push_back(id.ticks);
            }
        });
    for (std::thread& th : threads) th.join();
    std::set<uint32_t> all;
    for (const auto& v : ticks) {
        EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
        all.insert(v.begin(), v.end());
    }
    EXPECT_EQ(all.size(), size_t(kThreads * kEach));
}

TEST_F(UniqueIdTest, NilEqualCompareAndDateTime) {
    uid_t nil, made;
    ovcore::MakeNilUid(&nil);
    EXPECT_TRUE(ovcore::IsNilUid(&nil));
    gMicros = 42 * 1000LL;
    ovcore::MakeUid(&made);
    EXPECT_FALSE(ovcore::IsNilUid(&made));

    struct Case {
        uid_t a, b;
        int32_t compare;
    } cases[] = {
        {{100, 5}, {100, 7}, -2},
        {{100, 7}, {100, 7}, 0},
        {{101, 0}, {100, 9}, 1},
        {{0, 0}, {0x80000000u, 0}, INT32_MIN},  // the difference is taken in 32 bits
        {{5, 0xFFFFFFFFu}, {5, 0}, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ovcore::CompareUid(&c.a, &c.b), c.compare);
        EXPECT_EQ(ovcore::EqualUid(&c.a, &c.b), c.compare == 0);
    }
    int32_t dateTime = 0;
    const uid_t id{1700000000u, 3};
    ovcore::CvtUidToDateTime(&id, &dateTime);
    EXPECT_EQ(dateTime, 1700000000);
}

}  // namespace OVTEST_FILE
}  // namespace
