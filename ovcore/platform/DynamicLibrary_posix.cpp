/*
 * Maps a Windows path to a host path and passes the work to a replaceable table, whose default
 * entries call dlopen, dlsym and dlclose.
 */
#include "ovcore/platform/DynamicLibrary.h"

#include <dlfcn.h>

#include "ovcore/platform/Files.h"

namespace ovcore::platform {
namespace {

// RTLD_NOW makes an unresolved function fail the load, not a later call.
void* HostOpen(const std::string& hostPath) { return ::dlopen(hostPath.c_str(), RTLD_NOW | RTLD_LOCAL); }

void* HostSymbol(void* module, const char* name) { return ::dlsym(module, name); }

bool HostClose(void* module) { return ::dlclose(module) == 0; }

constexpr DynamicLibraryCalls kHostLibraries{&HostOpen, &HostSymbol, &HostClose};
constinit Provider<DynamicLibraryCalls> gLibraries{&kHostLibraries};

}  // namespace

Provider<DynamicLibraryCalls>& DynamicLibraryProvider() { return gLibraries; }

void* LoadDynamicLibrary(std::string_view windowsPath) {
    const std::string host = NativePath(windowsPath);
    if (host.empty()) return nullptr;
    return gLibraries.Get().open(host);
}

void* DynamicLibrarySymbol(void* module, const char* name) {
    // With glibc a null handle means RTLD_DEFAULT, so dlsym would search the program's global
    // symbols.
    if (!module || !name) return nullptr;
    return gLibraries.Get().symbol(module, name);
}

bool FreeDynamicLibrary(void* module) { return module && gLibraries.Get().close(module); }

}  // namespace ovcore::platform
