// Facts of the machine and the operating system as a 32-bit Windows process
// would read them: the processor's architecture and level (x86 with the
// CPU's family from cpuid on x86 hosts), and the system's version and name
// (uname). Tests may replace the provider.
#pragma once

#include <cstdint>
#include <string>

#include "ovcore/platform/Provider.h"

namespace ovcore::platform {

enum : uint16_t {
    kProcessorArchitectureIntel = 0,
    kProcessorArchitectureMips = 1,
    kProcessorArchitectureAlpha = 2,
    kProcessorArchitecturePpc = 3,
    kProcessorArchitectureArm64 = 12,
    kProcessorArchitectureUnknown = 0xFFFF,
};

/// The processor: architecture code and, for x86, its level (the family).
struct ProcessorFacts {
    uint16_t architecture = kProcessorArchitectureUnknown;
    uint16_t level = 0;
};

/// The system's version: major, minor and build numbers of the kernel
/// release ("6.1.0" of "6.1.0-18-amd64"), and its name and release as text.
struct OsVersionFacts {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t build = 0;
    std::string text;
};

struct SystemFactsCalls {
    /// Fills *out. Raises nothing.
    void (*processor)(ProcessorFacts* out);
    /// Fills *out; false when the system does not tell.
    bool (*osVersion)(OsVersionFacts* out);
};

/// The processor facts. Raises nothing; writes only *out.
void ReadProcessorFacts(ProcessorFacts* out);
/// The version facts; false, *out at its defaults, when the system does not
/// tell. Raises nothing (std::bad_alloc aside); writes only *out.
[[nodiscard]] bool ReadOsVersionFacts(OsVersionFacts* out);

/// The provider of the facts (the host's: cpuid, uname).
Provider<SystemFactsCalls>& SystemFactsProvider();

}  // namespace ovcore::platform
