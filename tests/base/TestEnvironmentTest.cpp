// The hostile environments the test programs run under (make
// test-opt-locales) are in place, so that a leg never passes for want of
// its locale or its signals.
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "Deadline.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

TEST(TestEnvironment, TheLocaleTheEnvironmentNamesIsTheProcesss) {
    const char* wanted = std::getenv("OVTEST_LOCALE");
    if (!wanted || !*wanted) GTEST_SKIP() << "OVTEST_LOCALE is not set";
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), wanted);
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), wanted);
}

TEST(TestEnvironment, TheSignalStormKeepsComing) {
    const char* on = std::getenv("OVTEST_SIGNALS");
    if (!on || !*on || std::strcmp(on, "0") == 0) GTEST_SKIP() << "OVTEST_SIGNALS is not set";
    const unsigned long before = ovtest::StormSignalsSeen();
    EXPECT_TRUE(ovtest::WaitUntil([&] { return ovtest::StormSignalsSeen() > before + 10; }));
}

}  // namespace OVTEST_FILE
}  // namespace
