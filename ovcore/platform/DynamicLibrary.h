// Dynamic libraries (dlopen): loading one named by a Windows path, finding an
// exported symbol, releasing it. Tests may replace the provider.
#pragma once

#include <string>
#include <string_view>

#include "ovcore/platform/Provider.h"

namespace ovcore::platform {

struct DynamicLibraryCalls {
    /// The module of the library at the host path, null on failure.
    void* (*open)(const std::string& hostPath);
    /// The address of the symbol `name` in module, null when missing.
    void* (*symbol)(void* module, const char* name);
    /// Releases module; false on failure.
    bool (*close)(void* module);
};

/// Loads the library at `windowsPath` (mapped to the host as Files.h maps
/// paths) and answers its module; null when the path is refused or the
/// library cannot be loaded. Raises nothing.
[[nodiscard]] void* LoadDynamicLibrary(std::string_view windowsPath);
/// The address of the exported symbol `name` of module; null when missing or
/// for a null module or name. Raises nothing.
[[nodiscard]] void* DynamicLibrarySymbol(void* module, const char* name);
/// Releases a module from LoadDynamicLibrary; false for null or on failure.
/// Raises nothing.
bool FreeDynamicLibrary(void* module);

/// The provider of the calls (the host's: dlopen, dlsym, dlclose).
Provider<DynamicLibraryCalls>& DynamicLibraryProvider();

}  // namespace ovcore::platform
