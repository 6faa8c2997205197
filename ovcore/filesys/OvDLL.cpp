#include "ovcore/filesys/OvDLL.h"

#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/filesys/internal/WholePath.h"
#include "ovcore/platform/DynamicLibrary.h"

void* OvLoadDLL(AFileLocator* file) {
    if (!file) return nullptr;
    // A longer path cut to fit would load whatever its first 259 characters name.
    char path[260] = "";
    ovcore::detail::WholeFullPath(*file, path);
    return ovcore::platform::LoadDynamicLibrary(path);
}

void OvFreeDLL(void* module) { (void)ovcore::platform::FreeDynamicLibrary(module); }

void* OvGetProcAddress(void* module, const char* name) {
    return ovcore::platform::DynamicLibrarySymbol(module, name);
}
