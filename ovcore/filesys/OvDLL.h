// Dynamic libraries named by file locators: loading, finding an export,
// releasing.
#pragma once

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

class AFileLocator;

/// Loads the library at the file's full path and answers its module; null
/// for a null file or when it cannot be loaded. Raises
/// "DISK_INVALID_FILENAME_SYNTAX" with the path when it passes 259
/// characters; nothing is loaded then.
void* OvLoadDLL(AFileLocator* file);
/// Releases one load of a module from OvLoadDLL. A module with no load left
/// (released as often as it was loaded), one OvLoadDLL never answered, and
/// null are refused: nothing is released. Raises nothing.
void OvFreeDLL(void* module);
/// The address of the export `name` of module; null when missing, and for a
/// module OvLoadDLL answered that has no load left (until it is loaded
/// again). Raises nothing.
void* OvGetProcAddress(void* module, const char* name);

OVCORE_API_END
