// Special folders: a process-wide registry of directory locators under
// four-character folder ids, so that the host and its components can ask for
// the application folder ('APPL', the folder of the executable, registered on
// first use) or any folder the host has named, as a locator or as a path.
// Not locked: registering and looking up from several threads at once is not
// supported.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

class ADirLocator;
class CDictionary;

class SpecialFolders {
public:
    /// Registers `locator` under `id`, taking ownership of it; a locator
    /// registered before under id is disposed of. With create, a missing
    /// folder is made (every missing level). False for a null locator (the
    /// registry is then not made). Raises what the dictionary, the locator's
    /// Exists and Create raise (an entry replaced is already gone then; the
    /// locator is owned by the registry once added).
    static bool Register(int32_t id, ADirLocator* locator, bool create);
    /// Registers the subfolder `name` (which may hold deeper levels, "a\b")
    /// of the folder under `parentId` as `newId`. False, registering nothing,
    /// when parentId is not registered. Raises as Register and GetDir.
    static bool Register(int32_t parentId, int32_t newId, const char* name, bool create);
    /// A new copy of the locator under id, owned by the caller; null when id
    /// is not registered. Raises what the copy raises.
    static ADirLocator* Get(int32_t id);
    /// Writes the folder's full path followed by "/" into buffer, within
    /// length bytes, and answers buffer. Null for a null buffer or length < 1
    /// (nothing written), and with the buffer emptied when id is not
    /// registered or the path and "/" do not fit (a cut path would name
    /// another folder). Raises nothing.
    static char* Get(int32_t id, char* buffer, int32_t length);
    /// Releases the registry and the locators it holds; the next call makes
    /// it again with its 'APPL' entry. Raises nothing.
    static void Dispose();

private:
    static void InitSpecialFolders();
    static CDictionary* sSpecialFolders;
};

OVCORE_API_END
