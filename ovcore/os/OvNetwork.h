// Host names to dotted IPv4 addresses.
#pragma once

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

class OvNetwork {
public:
    virtual ~OvNetwork() = default;

    /// A dotted IPv4 address in its canonical dotted form ("10.1.2.3" of
    /// "10.1.2.3" or "0x0A.1.2.3"), without a lookup; any other text,
    /// "255.255.255.255" included, is looked up as a host name and its first
    /// address answered. Null when the lookup fails. The text lives in a
    /// buffer of the calling thread, valid until its next call. Raises
    /// nothing.
    char* HostName2in_addr(char* host);
};

OVCORE_API_END
