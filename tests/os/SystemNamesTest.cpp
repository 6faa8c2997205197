// System names and host addresses: the names come from the platform (empty or
// untouched when it cannot tell), the application name from the toolbox, and
// host names turn into dotted addresses on this machine only.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/os/OvNetwork.h"
#include "ovcore/os/SystemNames.h"
#include "ovcore/platform/HostAddresses.h"
#include "ovcore/platform/HostNames.h"
#include "ovcore/platform/Process.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

namespace pf = ovcore::platform;

// Gives 300 characters, more than the 256-byte buffers below can hold.
bool LongName(std::string* out) {
    *out = std::string(300, 'n');
    return true;
}
// Writes a text and still reports failure, so a caller that ignored the answer would show
// "partial".
bool Untold(std::string* out) {
    *out = "partial";
    return false;
}

TEST(SystemNames, FromThePlatformCutAndOnFailure) {
    std::string expected;
    char buffer[256];
    if (pf::ComputerName(&expected)) {
        EXPECT_EQ(std::string(OVGetSystemName(buffer)), expected);
    }

    const pf::HostNamesCalls longNames{&LongName, &LongName};
    {
        pf::ScopedProvider fake(pf::HostNamesProvider(), longNames);
        // Of the 300 characters 254 arrive, which with the NUL take 255 of the buffer's 256 bytes.
        EXPECT_EQ(std::string(OVGetSystemName(buffer)), std::string(254, 'n'));
        EXPECT_EQ(std::string(OVGetUserName(buffer)), std::string(254, 'n'));
    }
    const pf::HostNamesCalls untold{&Untold, &Untold};
    pf::ScopedProvider fake(pf::HostNamesProvider(), untold);
    // Both calls start from this text. The user name call finds "kept" still there, so an empty
    // result shows that it wrote the terminator itself.
    std::strcpy(buffer, "kept");
    EXPECT_STREQ(OVGetSystemName(buffer), "kept");  // untouched
    EXPECT_STREQ(OVGetUserName(buffer), "");        // emptied
}

TEST(SystemNames, TheApplicationIsTheExecutable) {
    char buffer[256];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(OVGetApplName(buffer), buffer);
    const std::string module = pf::ModuleFileName();
    // Expects the part after the last backslash; with none, npos + 1 wraps to 0 and the whole name
    // is taken. 255 characters and the NUL fill the buffer.
    EXPECT_EQ(std::string(buffer), module.substr(module.find_last_of('\\') + 1).substr(0, 255));
}

int gLookups = 0;
bool FakeLookup(const char* host, uint32_t* address) {
    ++gLookups;
    if (std::strcmp(host, "255.255.255.255") != 0) return false;
    const unsigned char bytes[4] = {1, 2, 3, 4};
    std::memcpy(address, bytes, 4);
    return true;
}

TEST(HostAddresses, DottedAddressesWithoutALookupAndNamesWithOne) {
    OvNetwork network;
    char localhost[] = "localhost";
    const char* local = network.HostName2in_addr(localhost);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(std::string(local).substr(0, 4), "127.");

    // Copies the host's table and replaces the lookup alone, so the other calls stay real.
    pf::HostAddressesCalls fake = pf::HostAddressesProvider().Host();
    fake.lookup = &FakeLookup;
    pf::ScopedProvider faked(pf::HostAddressesProvider(), fake);
    const struct {
        const char* host;
        const char* answer;  // null: none
        int lookups;
    } kRows[] = {
        {"10.1.2.3", "10.1.2.3", 0},
        {"0x0A.1.2.3", "10.1.2.3", 0},  // the parser's other forms, in canonical form
        {"127.1", "127.0.0.1", 0},
        {"255.255.255.255", "1.2.3.4", 1},  // all ones reads as invalid: a lookup
        {"no.such.host.invalid", nullptr, 1},
    };
    for (const auto& row : kRows) {
        gLookups = 0;
        std::string host = row.host;
        const char* answer = network.HostName2in_addr(host.data());
        EXPECT_EQ(answer ? std::string(answer) : "<null>", row.answer ? row.answer : "<null>") << row.host;
        EXPECT_EQ(gLookups, row.lookups) << row.host;
    }
}

}  // namespace OVTEST_FILE
}  // namespace
