// The system's memory figures: physical memory, the commit limit, the
// process's address space and resident set, in bytes, from /proc/meminfo,
// /proc/self/status, sysinfo and getrlimit. Tests may replace the provider.
#pragma once

#include <cstdint>

#include "ovcore/platform/Provider.h"

namespace ovcore::platform {

/// Figures in bytes; a figure that cannot be read is 0 (see each).
struct SystemMemoryFigures {
    uint64_t totalPhys = 0;          ///< MemTotal (sysinfo without it)
    uint64_t availPhys = 0;          ///< MemAvailable (MemFree + Buffers + Cached on old kernels)
    uint64_t commitLimit = 0;        ///< CommitLimit (physical + swap without it)
    uint64_t committed = 0;          ///< Committed_AS
    uint64_t addressSpaceLimit = 0;  ///< RLIMIT_AS, else the user address space (2^47)
    uint64_t processVirtual = 0;     ///< the process's VmSize
    bool residentKnown = false;      ///< processResident could be read
    uint64_t processResident = 0;    ///< the process's VmRSS
    uint64_t residentLimit = 0;      ///< RLIMIT_RSS, else totalPhys
};

/// Reads every figure anew into *out. Raises nothing.
void ReadSystemMemory(SystemMemoryFigures* out);

/// The source of the figures: fills *out (all zero on entry).
struct SystemMemoryCalls {
    void (*read)(SystemMemoryFigures* out);
};
/// The provider of the figures (the host's: /proc, sysinfo, getrlimit).
Provider<SystemMemoryCalls>& SystemMemoryProvider();

}  // namespace ovcore::platform
