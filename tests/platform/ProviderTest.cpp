// The one template of the replaceable stand-ins: scoped installs nest and
// give back what was in use before them, whatever order tests run in.
#include <gtest/gtest.h>

#include "ovcore/platform/Provider.h"

namespace {
namespace OVTEST_FILE {

struct NumberCalls {
    int (*number)();
};
constexpr NumberCalls kHost{[] { return 1; }};
constexpr NumberCalls kTwo{[] { return 2; }};
constexpr NumberCalls kThree{[] { return 3; }};
constinit ovcore::platform::Provider<NumberCalls> gNumbers{&kHost};

TEST(Provider, ScopedInstallsNestAndRestoreTheTableBeforeThem) {
    using ovcore::platform::ScopedProvider;
    EXPECT_FALSE(gNumbers.Replaced());
    {
        ScopedProvider two(gNumbers, kTwo);
        EXPECT_EQ(gNumbers.Get().number(), 2);
        EXPECT_EQ(gNumbers.Host().number(), 1);  // what a fake forwards to
        EXPECT_TRUE(gNumbers.Replaced());
        {
            ScopedProvider three(gNumbers, kThree);
            EXPECT_EQ(gNumbers.Get().number(), 3);
        }
        EXPECT_EQ(gNumbers.Get().number(), 2);
    }
    EXPECT_EQ(gNumbers.Get().number(), 1);
    EXPECT_FALSE(gNumbers.Replaced());
}

TEST(Provider, InstallAnswersThePreviousTableAndNullRestoresTheHosts) {
    EXPECT_EQ(gNumbers.Install(&kTwo), &kHost);
    EXPECT_EQ(gNumbers.Install(nullptr), &kTwo);
    EXPECT_EQ(&gNumbers.Get(), &kHost);
}

}  // namespace OVTEST_FILE
}  // namespace
