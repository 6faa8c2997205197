/*
 * Gathers the memory figures of the machine and of the current process into one record.
 * ReadSystemMemory clears the caller's record and calls the provider's table; the host's entry
 * fills a local record and copies it out at the end. The machine step must run before the process
 * step, which takes totalPhys as its default resident limit. Both steps parse a /proc file once
 * and then look its fields up by name.
 */
#include "ovcore/platform/SystemMemory.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <sys/resource.h>
#include <sys/sysinfo.h>

namespace ovcore::platform {
namespace {

// The "Name:   123 kB" fields of a /proc file, in bytes, read in one pass.
struct ProcFields {
    static constexpr int kMax = 8;
    // Borrowed pointers, not copies: the callers pass string literals, which outlive the object.
    const char* names[kMax] = {};
    uint64_t values[kMax] = {};
    bool found[kMax] = {};
    int count = 0;

    explicit ProcFields(std::initializer_list<const char*> wanted) {
        // Names past kMax are dropped without notice. The meminfo list already fills all eight
        // places, so a ninth name needs a larger kMax.
        for (const char* n : wanted)
            if (count < kMax) names[count++] = n;
    }
    void Read(const char* path) {
        FILE* f = std::fopen(path, "r");
        // A file that cannot be opened leaves every field not found, which sends the callers to
        // their fallbacks.
        if (!f) return;
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            const char* colon = std::strchr(line, ':');
            if (!colon) continue;
            const size_t len = static_cast<size_t>(colon - line);
            for (int i = 0; i < count; ++i) {
                // Length and text must both match, so a name that is only the start of a longer
                // field name is not taken. Once found, a field keeps its first value.
                if (found[i] || std::strlen(names[i]) != len || std::strncmp(line, names[i], len) != 0)
                    continue;
                unsigned long long value = 0;
                char unit[8] = "";
                const int n = std::sscanf(colon + 1, "%llu %7s", &value, unit);
                if (n >= 1) {
                    // A value of 16384 with the unit kB becomes 16777216 bytes; a value without
                    // that unit is stored as it stands.
                    values[i] = (n == 2 && std::strcmp(unit, "kB") == 0) ? value * 1024ull : value;
                    found[i] = true;
                }
            }
        }
        std::fclose(f);
    }
    // Leaves *value alone when the field was not found, so callers can preset a default and ignore
    // the result.
    bool Get(const char* name, uint64_t* value) const {
        for (int i = 0; i < count; ++i)
            if (found[i] && std::strcmp(names[i], name) == 0) {
                *value = values[i];
                return true;
            }
        return false;
    }
};

// The user address space of x86-64 (47 bits) when no limit is set.
constexpr uint64_t kUserAddressSpace = uint64_t(1) << 47;

// The machine's figures from /proc/meminfo, with sysinfo for what it lacks.
void ReadMachineFigures(SystemMemoryFigures& f) {
    ProcFields mem{"MemTotal", "MemAvailable", "MemFree",      "Buffers",
                   "Cached",   "CommitLimit",  "Committed_AS", "SwapTotal"};
    mem.Read("/proc/meminfo");
    struct sysinfo si {};
    const bool haveSysinfo = sysinfo(&si) == 0;
    // sysinfo counts memory in units of mem_unit bytes, so its figures are multiplied by this; a
    // zero unit counts as 1.
    const uint64_t unit = haveSysinfo && si.mem_unit ? si.mem_unit : 1;

    if (!mem.Get("MemTotal", &f.totalPhys) && haveSysinfo) f.totalPhys = uint64_t(si.totalram) * unit;
    if (!mem.Get("MemAvailable", &f.availPhys)) {
        uint64_t fr = 0, buf = 0, cache = 0;
        // MemFree decides whether the sum is used; Buffers or Cached, if absent, add 0.
        if (mem.Get("MemFree", &fr)) {
            mem.Get("Buffers", &buf);
            mem.Get("Cached", &cache);
            f.availPhys = fr + buf + cache;
        } else if (haveSysinfo) {
            f.availPhys = (uint64_t(si.freeram) + si.bufferram) * unit;
        }
    }
    // Needs totalPhys, already set above: 8 GiB of memory and 2 GiB of swap give a limit of 10
    // GiB.
    if (!mem.Get("CommitLimit", &f.commitLimit)) {
        uint64_t swap = 0;
        if (!mem.Get("SwapTotal", &swap) && haveSysinfo) swap = uint64_t(si.totalswap) * unit;
        f.commitLimit = f.totalPhys + swap;
    }
    mem.Get("Committed_AS", &f.committed);
}

// The process's figures from /proc/self/status and its resource limits;
// the resident limit defaults to the physical memory read before.
void ReadProcessFigures(SystemMemoryFigures& f) {
    ProcFields self{"VmSize", "VmRSS"};
    self.Read("/proc/self/status");
    f.addressSpaceLimit = kUserAddressSpace;
    struct rlimit as {};
    // The soft limit is the one in force; an unlimited or unreadable one keeps the default set
    // above.
    if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) f.addressSpaceLimit = as.rlim_cur;
    self.Get("VmSize", &f.processVirtual);
    f.residentKnown = self.Get("VmRSS", &f.processResident);
    f.residentLimit = f.totalPhys;
    struct rlimit rssLimit {};
    if (getrlimit(RLIMIT_RSS, &rssLimit) == 0 && rssLimit.rlim_cur != RLIM_INFINITY)
        f.residentLimit = rssLimit.rlim_cur;
}

void ReadFromSystem(SystemMemoryFigures* out) {
    SystemMemoryFigures f;
    ReadMachineFigures(f);
    ReadProcessFigures(f);
    *out = f;
}

constexpr SystemMemoryCalls kHostSystemMemory{&ReadFromSystem};
constinit Provider<SystemMemoryCalls> gSystemMemory{&kHostSystemMemory};

}  // namespace

Provider<SystemMemoryCalls>& SystemMemoryProvider() { return gSystemMemory; }

void ReadSystemMemory(SystemMemoryFigures* out) {
    *out = SystemMemoryFigures{};
    gSystemMemory.Get().read(out);
}

}  // namespace ovcore::platform
