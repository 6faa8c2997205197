// Several threads setting one semaphore at once: Set is "one item when
// empty", so the semaphore ends with exactly one item and nobody is told
// that the increment failed.
#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/runtime/XError.h"
#include "ovcore/sync/OvSema.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

void SetTogether(uint32_t maxItems) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 3000;
    OvSema sema(maxItems);
    // Each round: every setter and the checker start together, then the
    // checker looks once all setters are through (blocking, not spinning:
    // a loaded machine gives spinners no turns).
    std::barrier start(kThreads + 1), through(kThreads + 1);
    std::atomic<int> failures{0};
    std::vector<std::thread> setters;
    for (int t = 0; t < kThreads; ++t)
        setters.emplace_back([&] {
            for (int r = 0; r < kRounds; ++r) {
                start.arrive_and_wait();
                try {
                    sema.Set("race.cpp", 1);
                } catch (const XError&) {
                    ++failures;
                }
                through.arrive_and_wait();
            }
        });
    int wrongCounts = 0;
    for (int r = 0; r < kRounds; ++r) {
        start.arrive_and_wait();
        through.arrive_and_wait();
        if (sema.Count() != 1) ++wrongCounts;
        while (sema.Count() != 0) (void)sema.Lock(0, "race.cpp", 2);
    }
    for (std::thread& t : setters) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(wrongCounts, 0);
}

TEST(SemaSet, ConcurrentSetsOnAOneItemSemaphoreNeverRaise) {
    ovtest::BringUpBasics();
    SetTogether(1);
}

TEST(SemaSet, ConcurrentSetsLeaveExactlyOneItem) {
    ovtest::BringUpBasics();
    SetTogether(8);
}

}  // namespace OVTEST_FILE
}  // namespace
