/*
 * Takes the text as a dotted address first, asks the resolver only when parsing yields
 * kAddressNone, and formats whichever address results into per-thread storage.
 */
#include "ovcore/os/OvNetwork.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "ovcore/platform/HostAddresses.h"

namespace pf = ovcore::platform;

char* OvNetwork::HostName2in_addr(char* host) {
    thread_local char text[16];  // "255.255.255.255" and its NUL
    uint32_t address = pf::ParseDottedAddress(host);
    if (address == pf::kAddressNone && !pf::LookupHostAddress(host, &address)) return nullptr;
    std::snprintf(text, sizeof text, "%s", pf::DottedAddress(address).c_str());
    return text;
}
