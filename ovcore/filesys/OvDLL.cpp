#include "ovcore/filesys/OvDLL.h"

#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/platform/DynamicLibrary.h"

void* OvLoadDLL(AFileLocator* file) {
    if (!file) return nullptr;
    char path[260] = "";
    file->GetFullPath(path, sizeof path);
    return ovcore::platform::LoadDynamicLibrary(path);
}

void OvFreeDLL(void* module) { (void)ovcore::platform::FreeDynamicLibrary(module); }

void* OvGetProcAddress(void* module, const char* name) {
    return ovcore::platform::DynamicLibrarySymbol(module, name);
}
