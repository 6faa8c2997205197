/*
 * Converts between host names, dotted text and IPv4 addresses held as a uint32_t in network byte
 * order. Parsing and lookup go through a replaceable provider after a null check; formatting is
 * done here without it.
 */
#include "ovcore/platform/HostAddresses.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace ovcore::platform {
namespace {

uint32_t HostParseDotted(const char* text) { return ::inet_addr(text); }

bool HostLookup(const char* host, uint32_t* address) {
    addrinfo hints{};
    // Limits the results to IPv4, which the copy into a sockaddr_in below relies on.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return false;
    sockaddr_in first{};
    std::memcpy(&first, found->ai_addr, sizeof first);
    ::freeaddrinfo(found);
    *address = first.sin_addr.s_addr;
    return true;
}

constexpr HostAddressesCalls kHostAddresses{&HostParseDotted, &HostLookup};
constinit Provider<HostAddressesCalls> gAddresses{&kHostAddresses};

}  // namespace

Provider<HostAddressesCalls>& HostAddressesProvider() { return gAddresses; }

uint32_t ParseDottedAddress(const char* text) {
    return text ? gAddresses.Get().parseDotted(text) : kAddressNone;
}

bool LookupHostAddress(const char* host, uint32_t* address) {
    // The provider writes to a local, so *address stays unchanged when the lookup fails.
    uint32_t found = 0;
    if (!host || !gAddresses.Get().lookup(host, &found)) return false;
    *address = found;
    return true;
}

std::string DottedAddress(uint32_t address) {
    unsigned char bytes[4];
    std::memcpy(bytes, &address, sizeof bytes);
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
           std::to_string(bytes[3]);
}

}  // namespace ovcore::platform
