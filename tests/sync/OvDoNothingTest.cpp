/*
 * Checks that a sleep of 0, 1 or 30 ms returns 1, lasts at least that long and moves the
 * blocking-call counter.
 */
#include <chrono>

#include "ovcore/sync/OvCoreThreadServer.h"
#include "ovcore/sync/OvDoNothing.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

TEST(OvTimeDoNothing, SleepsInsideTheBlockingBracket) {
    for (uint32_t ms : {0u, 1u, 30u}) {
        SCOPED_TRACE(ms);
        const unsigned long calls = OvCoreThreadServer::BlockingCalls();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(OvDoNothing(ms), 1);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ms));
        // Two more even for 0 ms, so a zero sleep is bracketed too.
        EXPECT_EQ(OvCoreThreadServer::BlockingCalls(), calls + 2);
    }
}

}  // namespace OVTEST_FILE
}  // namespace
