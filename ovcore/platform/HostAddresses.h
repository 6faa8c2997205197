// IPv4 addresses of host names: the dotted-address parser (inet_addr), the
// name lookup (getaddrinfo, IPv4, first answer) and the dotted form. An
// address is a 32-bit value in network byte order (its first byte in the
// lowest-addressed byte). Tests may replace the provider.
#pragma once

#include <cstdint>
#include <string>

#include "ovcore/platform/Provider.h"

namespace ovcore::platform {

/// The all-ones address that the parser answers for a text it refuses (and
/// for "255.255.255.255").
inline constexpr uint32_t kAddressNone = 0xFFFFFFFFu;

struct HostAddressesCalls {
    /// The address of a dotted text in the forms inet_addr takes, or
    /// kAddressNone.
    uint32_t (*parseDotted)(const char* text);
    /// The first IPv4 address a lookup of `host` gives; false when none.
    bool (*lookup)(const char* host, uint32_t* address);
};

/// The address of a dotted text, or kAddressNone. Raises nothing.
uint32_t ParseDottedAddress(const char* text);
/// The first IPv4 address of host; false (and *address unchanged) when the
/// lookup fails. Raises nothing.
[[nodiscard]] bool LookupHostAddress(const char* host, uint32_t* address);
/// The dotted form of an address ("10.1.2.3"). Raises nothing.
std::string DottedAddress(uint32_t address);

/// The provider of the calls (the host's: inet_addr and getaddrinfo).
Provider<HostAddressesCalls>& HostAddressesProvider();

}  // namespace ovcore::platform
