// The process's environment as the stand-in answers it.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/platform/Process.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

// The returned bool tells a set but empty variable from an unset one, which the text alone could
// not.
TEST(Process, EnvironmentValuesAreTheHostsAndUnsetOnesLeaveTheOutputAlone) {
    const ovtest::ScopedEnv set("OVCORE_TEST_ENV_SET", "a value");
    const ovtest::ScopedEnv empty("OVCORE_TEST_ENV_EMPTY", "");
    const ovtest::ScopedEnv unset("OVCORE_TEST_ENV_UNSET", nullptr);
    std::string out = "kept";
    EXPECT_TRUE(ovcore::platform::EnvironmentValue("OVCORE_TEST_ENV_SET", &out));
    EXPECT_EQ(out, "a value");
    EXPECT_TRUE(ovcore::platform::EnvironmentValue("OVCORE_TEST_ENV_EMPTY", &out));  // set, if empty
    EXPECT_EQ(out, "");
    // The lookup before left an empty string, so the marker is put back: only then does "kept" at
    // the end prove that neither failing call wrote to it.
    out = "kept";
    EXPECT_FALSE(ovcore::platform::EnvironmentValue("OVCORE_TEST_ENV_UNSET", &out));
    EXPECT_FALSE(ovcore::platform::EnvironmentValue("", &out));
    EXPECT_EQ(out, "kept");
}

}  // namespace OVTEST_FILE
}  // namespace
