// One entry of a directory listing (CoreWinDirLocator::ReadDir), each in its
// own relocatable handle of 272 bytes.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

enum dirEntryType_t : int32_t {
    kDirEntryFile = 1,
    kDirEntryDirectory = 2,
};

struct dirEntry_t {
    char name[256];       // at most 255 characters, NUL-terminated
    dirEntryType_t kind;  // 1 file, 2 directory
    uint32_t creator;     // the library's default file creator
    uint32_t fileType;    // the type of the name by its extension
    int32_t modTime;      // last write, seconds since 1970
};

static_assert(sizeof(dirEntry_t) == 272, "listings hand out 272-byte entries");

OVCORE_API_END
