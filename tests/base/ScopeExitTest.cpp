/*
 * Checks a guard that runs its callable when its scope ends, whether normally or by an exception,
 * unless it was released or moved from. Each case records the calls in a local outside the guard's
 * scope and reads it once that scope has closed.
 */
#include <stdexcept>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "ovcore/base/ScopeExit.h"

namespace {
namespace OVTEST_FILE {

TEST(ScopeExit, RunsOnceOnEveryWayOutUnlessReleased) {
    std::string log;
    {
        ovcore::ScopeExit a([&] { log += "a"; });
        ovcore::ScopeExit b([&] { log += "b"; });
        EXPECT_TRUE(a.Armed());
    }
    EXPECT_EQ(log, "ba") << "in reverse order of making, like any scope";

    log.clear();
    try {
        // Unwinding destroys the guard before the handler's body runs, so its text comes first.
        ovcore::ScopeExit a([&] { log += "unwound"; });
        throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
        log += "+caught";
    }
    EXPECT_EQ(log, "unwound+caught");

    log.clear();
    {
        ovcore::ScopeExit a([&] { log += "a"; });
        a.Release();
        EXPECT_FALSE(a.Armed());
    }
    EXPECT_EQ(log, "");
}

TEST(ScopeExit, AMovedGuardRunsOnlyInItsNewPlace) {
    int runs = 0;
    {
        auto make = [&] { return ovcore::ScopeExit([&] { ++runs; }); };
        auto outer = make();
        {
            auto inner = std::move(outer);
            // Were the source still armed, runs would reach 2 when outer goes.
            EXPECT_FALSE(outer.Armed());
            EXPECT_TRUE(inner.Armed());
        }
        EXPECT_EQ(runs, 1);
    }
    EXPECT_EQ(runs, 1);
}

}  // namespace OVTEST_FILE
}  // namespace
