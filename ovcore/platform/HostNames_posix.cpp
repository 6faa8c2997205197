/*
 * Reads the machine's name and the user's login name from the system through a replaceable
 * provider. Both public calls run through one helper, which leaves *out empty unless the
 * provider's call succeeds.
 */
#include "ovcore/platform/HostNames.h"

#include <climits>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace ovcore::platform {
namespace {

bool SystemComputerName(std::string* out) {
    char buffer[HOST_NAME_MAX + 1] = "";
    if (gethostname(buffer, sizeof buffer) != 0) return false;
    buffer[HOST_NAME_MAX] = '\0';  // a cut name need not be terminated
    *out = buffer;
    return true;
}

bool SystemUserName(std::string* out) {
    const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when it has no size to suggest; the buffer is 1024 bytes then.
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 1024);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives 0 with found null, so both are checked. found->pw_name points
    // into buffer and must be copied before buffer is destroyed.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
    *out = found->pw_name;
    return true;
}

constexpr HostNamesCalls kHostNames{&SystemComputerName, &SystemUserName};
constinit Provider<HostNamesCalls> gHostNames{&kHostNames};

// The answer of one call: *out is empty unless the call succeeded.
bool Answer(bool (*call)(std::string*), std::string* out) {
    out->clear();
    if (call(out)) return true;
    // A failing call may already have written part of a name.
    out->clear();
    return false;
}

}  // namespace

Provider<HostNamesCalls>& HostNamesProvider() { return gHostNames; }

bool ComputerName(std::string* out) { return Answer(gHostNames.Get().computerName, out); }

bool UserName(std::string* out) { return Answer(gHostNames.Get().userName, out); }

}  // namespace ovcore::platform
