// The Windows file-system object: one full Windows-form path and the file
// system calls on it, shared by the Windows directory and file locators
// (their second base). Its file errors are raised through WinFileError.h.
#pragma once

#include "ovcore/base/Export.h"
#include "ovcore/filesys/WinFileError.h"

#include <cstdint>

OVCORE_API_BEGIN

/// True when `name` (one path component) holds none of " * / : < > ? \ |.
bool IsValidFileName(const char* name);

class AWinFileSystemObject {
public:
    static constexpr int32_t kMaxPath = 1023;

protected:
    /// path = directory (null: the current path) + '\' unless it already ends
    /// in one + name. Raises "DISK_INVALID_FILENAME_SYNTAX" with the name when
    /// the name is invalid or the path would pass 1023 characters; the path is
    /// then unchanged.
    void IWinFileSystemObject(const char* directory, const char* name);
    /// The path cut to length - 1 characters; answers buffer. Raises nothing.
    char* GetFullPath(char* buffer, int32_t length) const;
    /// True when anything exists at the path. Raises nothing.
    bool Exists() const;
    /// Renames the object to newName in its directory (replacing an existing
    /// object when `replace`); the path follows. Raises
    /// "DISK_INVALID_FILENAME_SYNTAX" and the disk errors with the old path.
    void Rename(const char* newName, bool replace);

    const char* Path() const { return path; }

    ~AWinFileSystemObject() = default;

private:
    char path[kMaxPath + 1] = {};  // Windows form; plain bytes so a byte copy is a copy
};

OVCORE_API_END
