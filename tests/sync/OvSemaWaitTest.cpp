#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/runtime/XError.h"
#include "ovcore/sync/OvMutex.h"
#include "ovcore/sync/OvSema.h"
#include "ovcore/sync/OvWait.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

// A wait that must succeed gets this long: on a loaded machine a wake-up may
// take seconds, and one that is lost shows as a wait that timed out.
constexpr uint32_t kLongWait = 60000;

class SemaWait : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpBasics(); }
};

TEST_F(SemaWait, SemaphoreOfOneItem) {
    OvSema s(1);
    EXPECT_FALSE(s.IsSet());
    s.Unlock("f", 1);
    EXPECT_TRUE(s.IsSet());
    try {
        s.Unlock("full.cpp", 2);
        FAIL() << "no raise";
    } catch (const XError& e) {
        EXPECT_STREQ(e.GetCode(), "OvSema::Unlock: could not increment semaphore.");
        EXPECT_STREQ(e.GetFile(), "full.cpp");
    }
    EXPECT_EQ(s.Count(), 1u);
    EXPECT_EQ(s.Lock(kOvWaitForever, "f", 3), 0);
    EXPECT_FALSE(s.IsSet());
    EXPECT_EQ(s.Lock(0, "f", 4), 1);
}

TEST_F(SemaWait, SetOnlyWhenEmptyAndResetDrains) {
    OvSema s(5);
    s.Set("f", 1);
    s.Set("f", 2);
    EXPECT_EQ(s.Count(), 1u);
    s.Unlock("f", 3);
    s.Unlock("f", 4);
    EXPECT_EQ(s.Count(), 3u);
    s.Reset();
    EXPECT_EQ(s.Count(), 0u);
    EXPECT_EQ(s.Lock(0, "f", 5), 1);
    s.Reset();  // empty: nothing
}

TEST_F(SemaWait, EitherAndBoth) {
    OvSema a(1), b(1);
    uint32_t which = 7;
    EXPECT_EQ(OvWaitForEither(&a, &b, &which, 0), 1);
    EXPECT_EQ(which, 0u);
    b.Unlock("f", 1);
    EXPECT_EQ(OvWaitForEither(&a, &b, &which, 0), 0);
    EXPECT_EQ(which, 2u);
    EXPECT_EQ(b.Count(), 0u);  // the semaphore's own count follows the wait
    a.Unlock("f", 2);
    EXPECT_EQ(OvWaitForBoth(&a, &b, 0), 1);  // b's item was taken
    std::thread([&] { b.Unlock("f", 3); }).join();
    EXPECT_EQ(OvWaitForBoth(&a, &b, kLongWait), 0);
    EXPECT_EQ(a.Count() + b.Count(), 0u);
}

TEST_F(SemaWait, WaitAllMaskCoversEveryObject) {
    std::vector<std::unique_ptr<OvSema>> semas;
    std::vector<OvSynch*> objects;
    for (int i = 0; i < 40; ++i) {
        semas.push_back(std::make_unique<OvSema>(1));
        semas.back()->Unlock("f", i);
        objects.push_back(semas.back().get());
    }
    uint64_t mask = 0;
    EXPECT_EQ(OvWaitMultiple(40, objects.data(), true, &mask, 0), 0);
    EXPECT_EQ(mask, (uint64_t(1) << 40) - 1);
    for (const auto& s : semas) EXPECT_EQ(s->Count(), 0u);
    semas[3]->Unlock("f", 0);
    semas[7]->Unlock("f", 0);
    EXPECT_EQ(OvWaitMultiple(40, objects.data(), false, &mask, 0), 0);
    EXPECT_EQ(mask, uint64_t(1) << 3);  // the lowest signalled
}

TEST_F(SemaWait, MoreThanSixtyFourObjectsIsAnAssertion) {
    ovtest::RecordingFatal fatal;
    OvSema s(1);
    std::vector<OvSynch*> objects(65, &s);
    EXPECT_EQ(OvWaitMultiple(65, objects.data(), false, nullptr, 0), -1);
    EXPECT_EQ(fatal.LastMessage(), "Assertion failed: nCount <= MAXIMUM_WAIT_OBJECTS");
}

OVTEST_LOCK_ANALYSIS_OFF  // a take whose answer is kept for later
TEST_F(SemaWait, AbandonedMutexInAWaitAnyIsReportedAndNotHeld) {
    OvMutex m;
    OvSema s(1);
    std::thread([&] { m.Lock(kOvWaitForever, "gone", 1); }).join();
    OvSynch* objects[2] = {&m, &s};
    uint64_t mask = 99;
    EXPECT_EQ(OvWaitMultiple(2, objects, false, &mask, kLongWait), -1);
    EXPECT_EQ(mask, 99u);
    int32_t other = 9;
    std::thread([&] {
        other = m.Lock(0, "o", 1);
        if (other == 0) m.Unlock("o", 2);
    }).join();
    EXPECT_EQ(other, 0);
}

TEST_F(SemaWait, AbandonedMutexInAWaitAllTakesNothingFromTheSemaphore) {
    OvMutex m;
    OvSema s(1);
    s.Unlock("f", 1);
    std::thread([&] { m.Lock(kOvWaitForever, "gone", 1); }).join();
    EXPECT_EQ(OvWaitForBoth(&m, &s, kLongWait), -1);
    // -1: nothing held. The item is still there, and the count says so.
    EXPECT_EQ(s.Count(), 1u);
    EXPECT_EQ(s.Lock(0, "f", 2), 0);
    EXPECT_EQ(s.Count(), 0u);
    s.Unlock("f", 3);
    EXPECT_EQ(s.Count(), 1u);
    int32_t other = 9;
    std::thread([&] {
        other = m.Lock(0, "o", 1);
        if (other == 0) m.Unlock("o", 2);
    }).join();
    EXPECT_EQ(other, 0);
}
OVTEST_LOCK_ANALYSIS_ON

// Producers and consumers pass items through `items`; `places` counts the
// free places, so no Unlock may ever find its semaphore full and no wait may
// time out. Some consumers take with a multiple wait. A count changed apart
// from its semaphore drifts here: Unlock refuses an empty semaphore, the count
// passes its maximum, or the count assertion fails (and aborts).
TEST_F(SemaWait, ProducersAndConsumersKeepTheCountExact) {
    constexpr uint32_t kPlaces = 3;
    constexpr int kProducers = 3;
    constexpr int kConsumers = 2;
    constexpr int kItems = 12000;  // in all
    OvSema items(kPlaces), places(kPlaces), never(1);
    for (uint32_t i = 0; i < kPlaces; ++i) places.Unlock("f", 1);
    std::atomic<int> failedWaits{0}, refusedUnlocks{0}, countsPastMaximum{0};
    // Takes one from `from` (by a multiple wait when `either`), gives one to `to`.
    auto pass = [&](OvSema& from, OvSema& to, int times, bool either) {
        for (int i = 0; i < times; ++i) {
            uint32_t which = 0;
            const int32_t r =
                either ? OvWaitForEither(&never, &from, &which, kLongWait) : from.Lock(kLongWait, "f", 2);
            if (r != 0 || (either && which != 2)) {
                ++failedWaits;
                return;
            }
            if (from.Count() > kPlaces || to.Count() > kPlaces) ++countsPastMaximum;
            try {
                to.Unlock("f", 3);
            } catch (const XError&) {
                ++refusedUnlocks;
                return;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p)
        threads.emplace_back([&] { pass(places, items, kItems / kProducers, false); });
    for (int c = 0; c < kConsumers; ++c)
        threads.emplace_back([&, c] { pass(items, places, kItems / kConsumers, c == 1); });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failedWaits, 0);
    EXPECT_EQ(refusedUnlocks, 0);
    EXPECT_EQ(countsPastMaximum, 0);
    EXPECT_EQ(items.Count(), 0u);
    EXPECT_EQ(items.Lock(0, "f", 4), 1);
    EXPECT_EQ(places.Count(), kPlaces);
    places.Reset();
    EXPECT_EQ(places.Lock(0, "f", 5), 1);
}

TEST_F(SemaWait, InterruptsSectionNests) {
    EXPECT_EQ(InterruptsOff(), 0u);
    EXPECT_EQ(InterruptsOff(), 0u);
    InterruptsOn(0);
    InterruptsOn(0);
    bool entered = false;
    std::thread([&] {
        InterruptsOff();
        entered = true;
        InterruptsOn(0);
    }).join();
    EXPECT_TRUE(entered);
}

}  // namespace OVTEST_FILE
}  // namespace
