// Keeping a thread on one processor.
#include <sched.h>
#include <thread>

#include <gtest/gtest.h>

#include "ovcore/platform/Scheduling.h"

namespace {
namespace OVTEST_FILE {

TEST(Scheduling, PinningKeepsTheThreadOnTheFirstProcessorTheProcessMayUse) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) ++first;
    bool pinned = false;
    cpu_set_t after;
    CPU_ZERO(&after);
    std::thread([&] {  // a thread of its own: the test's thread keeps every processor
        pinned = ovcore::platform::PinToFirstAllowedProcessor();
        sched_getaffinity(0, sizeof after, &after);
        ovcore::platform::YieldToOtherThreads();
    })
        .join();
    ASSERT_TRUE(pinned);
    EXPECT_EQ(CPU_COUNT(&after), 1);
    EXPECT_TRUE(CPU_ISSET(first, &after));
}

}  // namespace OVTEST_FILE
}  // namespace
