#include "ovcore/filesys/OvDLL.h"

#include <cstdint>
#include <unordered_map>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/filesys/internal/WholePath.h"
#include "ovcore/platform/DynamicLibrary.h"

namespace {

// The loads of each module not yet released. A module released for the last
// time stays known, with no loads, until it is loaded again: a host that
// keeps it past its release is refused rather than let into a library that
// is gone (or another load's count).
struct Modules {
    ovcore::detail::Mutex lock;
    std::unordered_map<void*, int32_t> loads OV_GUARDED_BY(lock);
};
Modules& TheModules() {
    static Modules* modules = new Modules;  // lives until the process ends
    return *modules;
}

}  // namespace

void* OvLoadDLL(AFileLocator* file) {
    if (!file) return nullptr;
    // A longer path cut to fit would load whatever its first 259 characters name.
    char path[260] = "";
    ovcore::detail::WholeFullPath(*file, path);
    void* module = ovcore::platform::LoadDynamicLibrary(path);
    if (!module) return nullptr;
    Modules& m = TheModules();
    ovcore::detail::MutexHeld g(m.lock);
    ++m.loads[module];
    return module;
}

void OvFreeDLL(void* module) {
    if (!module) return;
    {
        Modules& m = TheModules();
        ovcore::detail::MutexHeld g(m.lock);
        const auto it = m.loads.find(module);
        if (it == m.loads.end() || it->second <= 0) return;  // not a load of ours, or released
        --it->second;
    }
    (void)ovcore::platform::FreeDynamicLibrary(module);
}

void* OvGetProcAddress(void* module, const char* name) {
    {
        Modules& m = TheModules();
        ovcore::detail::MutexHeld g(m.lock);
        const auto it = m.loads.find(module);
        if (it != m.loads.end() && it->second <= 0) return nullptr;  // released
    }
    return ovcore::platform::DynamicLibrarySymbol(module, name);
}
