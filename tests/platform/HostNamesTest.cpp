// The machine's and the user's names: the host's answers agree with the
// system's, and a test's table takes their place.
#include <pwd.h>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ovcore/platform/HostNames.h"

namespace {
namespace OVTEST_FILE {

namespace pf = ovcore::platform;

TEST(HostNames, TheHostsAnswersAreTheSystems) {
    char host[256] = "";
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    std::string name = "stale";
    ASSERT_TRUE(pf::ComputerName(&name));
    EXPECT_EQ(name, host);

    const passwd* entry = getpwuid(getuid());
    std::string user = "stale";
    if (entry == nullptr) {  // a container may run as a user it does not list
        EXPECT_FALSE(pf::UserName(&user));
        EXPECT_EQ(user, "");
    } else {
        ASSERT_TRUE(pf::UserName(&user));
        EXPECT_EQ(user, entry->pw_name);
    }
}

bool FakeComputer(std::string* out) {
    *out = "build-07";
    return true;
}
// A failing call may have written part of an answer: the caller sees none.
bool Untold(std::string* out) {
    *out = "partial";
    return false;
}

TEST(HostNames, ATestTableAnswersAndAFailureLeavesTheNameEmpty) {
    constexpr pf::HostNamesCalls kFake{&FakeComputer, &Untold};
    pf::ScopedProvider fake(pf::HostNamesProvider(), kFake);
    std::string name, user = "stale";
    EXPECT_TRUE(pf::ComputerName(&name));
    EXPECT_EQ(name, "build-07");
    EXPECT_FALSE(pf::UserName(&user));
    EXPECT_EQ(user, "");
}

}  // namespace OVTEST_FILE
}  // namespace
