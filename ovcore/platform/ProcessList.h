// The processes of the system, the modules of this process and the kernel's
// modules, for the system dump: /proc and dl_iterate_phdr. Tests may replace
// the provider.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ovcore/platform/Provider.h"

namespace ovcore::platform {

/// One process whose executable could be read.
struct ProcessEntry {
    int32_t pid = 0;
    uintptr_t base = 0;  ///< the lowest address its executable is mapped at, 0 when unknown
    uintptr_t size = 0;  ///< the span of the executable's mappings, 0 when unknown
    std::string name;    ///< the executable's base name
    std::string path;    ///< the executable's full path
};

/// One module of this process.
struct ModuleEntry {
    std::string path;    ///< the file (the executable's full path for the program)
    uintptr_t base = 0;  ///< the lowest address of its loaded segments
    uintptr_t size = 0;  ///< the span of its loaded segments
};

/// One module of the kernel.
struct DriverEntry {
    std::string name;
    uintptr_t address = 0;  ///< 0 when the system does not show it
};

struct ProcessListCalls {
    /// Processes in ascending id order; empty when /proc cannot be read.
    std::vector<ProcessEntry> (*processes)();
    /// Modules in the loader's order, the executable first.
    std::vector<ModuleEntry> (*modules)();
    /// Kernel modules as /proc/modules lists them.
    std::vector<DriverEntry> (*drivers)();
};

/// The lists through the provider. Raise nothing (std::bad_alloc aside).
std::vector<ProcessEntry> ListProcesses();
std::vector<ModuleEntry> ListModules();
std::vector<DriverEntry> ListDrivers();

/// The provider of the lists (the host's: /proc and the loader).
Provider<ProcessListCalls>& ProcessListProvider();

}  // namespace ovcore::platform
