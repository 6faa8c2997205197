// The names the system gives this machine and the user running the process
// (gethostname, getpwuid_r). Tests may replace the provider to fake them.
#pragma once

#include <string>

#include "ovcore/platform/Provider.h"

namespace ovcore::platform {

/// What the two calls below use. Each stores a name to *out and answers
/// true, or answers false when the system does not tell it.
struct HostNamesCalls {
    bool (*computerName)(std::string* out);
    bool (*userName)(std::string* out);
};

/// The machine's network name. False, and *out empty, when the system does
/// not tell it. Raises nothing (std::bad_alloc aside); writes only *out.
[[nodiscard]] bool ComputerName(std::string* out);
/// The login name of the user the process runs as. False, and *out empty,
/// when the user database does not tell it. Raises nothing (std::bad_alloc
/// aside); writes only *out.
[[nodiscard]] bool UserName(std::string* out);

/// The provider of the names (the host's: gethostname and getpwuid_r).
Provider<HostNamesCalls>& HostNamesProvider();

}  // namespace ovcore::platform
