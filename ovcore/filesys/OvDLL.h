// Dynamic libraries named by file locators: loading, finding an export,
// releasing.
#pragma once

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

class AFileLocator;

/// Loads the library at the file's full path (at most 259 characters) and
/// answers its module; null for a null file or when it cannot be loaded.
/// Raises what GetFullPath raises.
void* OvLoadDLL(AFileLocator* file);
/// Releases a module from OvLoadDLL (null is ignored). Raises nothing.
void OvFreeDLL(void* module);
/// The address of the export `name` of module; null when missing. Raises
/// nothing.
void* OvGetProcAddress(void* module, const char* name);

OVCORE_API_END
