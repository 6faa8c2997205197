/*
 * Lists running processes, the modules loaded in this process, and kernel modules, from /proc and
 * the dynamic loader. The public functions go through a replaceable table of calls, whose host
 * default points at the functions here. Sources that cannot be opened give an empty list, and
 * entries that cannot be read or parsed are left out, so callers get no error code.
 */
#include "ovcore/platform/ProcessList.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <link.h>
#include <sstream>
#include <unistd.h>

namespace ovcore::platform {
namespace {

std::string ReadLink(const std::string& path) {
    char buffer[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned length. Failure
    // gives an empty string, which the callers test for.
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The span of the mappings of `exe` in /proc/<pid>/maps.
void ExecutableSpan(int32_t pid, const std::string& exe, ProcessEntry* entry) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    uintptr_t low = UINTPTR_MAX, high = 0;
    while (std::getline(maps, line)) {
        // The fields before the path hold no slash, so the first one starts the path, which must
        // then equal `exe` to the end of the line.
        const size_t slash = line.find('/');
        if (slash == std::string::npos || line.compare(slash, std::string::npos, exe) != 0) continue;
        unsigned long start = 0, end = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx", &start, &end) != 2) continue;
        low = std::min<uintptr_t>(low, start);
        high = std::max<uintptr_t>(high, end);
    }
    // With no matching mapping, low is still UINTPTR_MAX and high 0, so the entry's base and size
    // stay untouched. Mappings 1000-3000 and 5000-6000 (hex) give base 0x1000 and size 0x5000, gap
    // included.
    if (high > low) {
        entry->base = low;
        entry->size = high - low;
    }
}

std::vector<ProcessEntry> SystemProcesses() {
    std::vector<ProcessEntry> list;
    DIR* proc = ::opendir("/proc");
    if (!proc) return list;
    while (dirent* d = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(d->d_name, &end, 10);
        // Keeps only names that are numbers throughout: "self" stops at its first letter, and an
        // out-of-range number fails the INT32_MAX test before the cast.
        if (*end || pid <= 0 || pid > INT32_MAX) continue;
        ProcessEntry entry;
        entry.pid = static_cast<int32_t>(pid);
        entry.path = ReadLink("/proc/" + std::string(d->d_name) + "/exe");
        if (entry.path.empty()) continue;  // not ours to read, or a kernel thread
        entry.name = BaseName(entry.path);
        ExecutableSpan(entry.pid, entry.path, &entry);
        list.push_back(std::move(entry));
    }
    ::closedir(proc);
    std::sort(list.begin(), list.end(),
              [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    return list;
}

// Called by dl_iterate_phdr once per loaded object; `data` is the list being filled. It returns 0
// even when skipping, as any other value would end the walk.
int AddModule(dl_phdr_info* info, size_t, void* data) {
    auto* list = static_cast<std::vector<ModuleEntry>*>(data);
    uintptr_t low = UINTPTR_MAX, high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        // p_vaddr is relative to the load address, so dlpi_addr is added to get the address in
        // memory.
        low = std::min<uintptr_t>(low, info->dlpi_addr + ph.p_vaddr);
        high = std::max<uintptr_t>(high, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
    }
    ModuleEntry entry;
    entry.path = info->dlpi_name && info->dlpi_name[0] ? info->dlpi_name : "";
    // The main program comes first and with an empty name, so its path is taken from /proc.
    if (list->empty() && entry.path.empty()) entry.path = ReadLink("/proc/self/exe");
    if (entry.path.empty()) return 0;  // the vDSO has no file
    if (high > low) {
        entry.base = low;
        entry.size = high - low;
    }
    list->push_back(std::move(entry));
    return 0;
}

std::vector<ModuleEntry> SystemModules() {
    std::vector<ModuleEntry> list;
    dl_iterate_phdr(AddModule, &list);
    return list;
}

std::vector<DriverEntry> SystemDrivers() {
    std::vector<DriverEntry> list;
    std::ifstream modules("/proc/modules");
    std::string line;
    while (std::getline(modules, line)) {
        std::istringstream words(line);
        DriverEntry entry;
        std::string size, uses, dependents, state, address;
        // The address is the sixth field, so the ones between are read only to reach it; a shorter
        // line is skipped.
        if (!(words >> entry.name >> size >> uses >> dependents >> state >> address)) continue;
        entry.address = static_cast<uintptr_t>(std::strtoull(address.c_str(), nullptr, 16));
        list.push_back(std::move(entry));
    }
    return list;
}

constexpr ProcessListCalls kHostProcessList{&SystemProcesses, &SystemModules, &SystemDrivers};
constinit Provider<ProcessListCalls> gProcessList{&kHostProcessList};

}  // namespace

Provider<ProcessListCalls>& ProcessListProvider() { return gProcessList; }

// The table is fetched on each call, so a replacement takes effect from the next call.
std::vector<ProcessEntry> ListProcesses() { return gProcessList.Get().processes(); }
std::vector<ModuleEntry> ListModules() { return gProcessList.Get().modules(); }
std::vector<DriverEntry> ListDrivers() { return gProcessList.Get().drivers(); }

}  // namespace ovcore::platform
