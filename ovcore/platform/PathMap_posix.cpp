/*
 * Offers path calls that take Windows-form paths and hand the work to the checked file functions
 * of Files.h. Most only reshape an answer or a flag. Creating a directory tree walks the path one
 * prefix at a time, and opening a stream turns the fopen mode into open flags before wrapping the
 * descriptor.
 */
#include "ovcore/platform/PathMap.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "ovcore/platform/Files.h"
#include "ovcore/platform/LastError.h"

// MapDrive and the checked resolution live in Files_posix.cpp; these are the
// older narrow entry points, kept for the callers that use them.
namespace ovcore::platform {

std::string NativePath(std::string_view windowsPath) {
    std::string host;
    if (ResolvePath(windowsPath, &host) != kErrorSuccess) return std::string();
    return host;
}

PathKind GetPathKind(std::string_view windowsPath) {
    uint32_t attributes = GetFileAttributes(windowsPath);
    if (attributes == kInvalidFileAttributes) return PathKind::kMissing;
    return (attributes & kAttrDirectory) ? PathKind::kDirectory : PathKind::kFile;
}

uint32_t CreateDirectories(std::string_view windowsPath) {
    std::string host;
    // A refused path stops here, before any directory is made.
    if (uint32_t err = ResolvePath(windowsPath, &host)) return err;
    // Make each ancestor in turn, from the top; existing ones are fine. Each
    // prefix of a checked path is itself below the drive's directory.
    std::string path(windowsPath);
    size_t start = 0;
    if (path.size() >= 2 && path[1] == ':') start = 2;
    if (path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/')) {
        size_t serverEnd = path.find_first_of("\\/", 2);  // \\server\share is no directory to make
        start = serverEnd == std::string::npos ? serverEnd : path.find_first_of("\\/", serverEnd + 1);
        if (start == std::string::npos) start = path.size();
    }
    // Starting at start + 1 skips the root separator. For "C:\a\b" start is 2, and the prefixes
    // are "C:\a" and then, with end at npos, the whole path.
    for (size_t end = path.find_first_of("\\/", start + 1); start < path.size();
         end = path.find_first_of("\\/", end + 1)) {
        std::string prefix = path.substr(0, end);
        uint32_t kind = GetFileAttributes(prefix);
        if (kind == kInvalidFileAttributes) {
            // Something else may create the directory between the check and this call, so an
            // existing one is no failure.
            if (uint32_t err = CreateDirectory(prefix); err != kErrorSuccess && err != kErrorAlreadyExists)
                return err;
        }
        // Must leave before the loop's step: npos + 1 wraps to 0 and the walk would begin again.
        if (end == std::string::npos) break;
    }
    // The walk accepts any existing entry, so this check catches a file standing at the full path.
    uint32_t attributes = GetFileAttributes(windowsPath);
    if (attributes == kInvalidFileAttributes) return GetLastError();
    if (!(attributes & kAttrDirectory)) {
        SetLastError(kErrorAlreadyExists);
        return kErrorAlreadyExists;
    }
    // Replaces whatever the steps above stored, so the last error agrees with the answer.
    SetLastError(kErrorSuccess);
    return kErrorSuccess;
}

uint32_t RemoveFile(std::string_view windowsPath) { return DeleteFile(windowsPath); }

uint32_t RenameFile(std::string_view from, std::string_view to, bool replace) {
    return MoveFileEx(from, to, replace ? uint32_t{kMoveReplaceExisting} : uint32_t{0});
}

std::FILE* OpenFile(std::string_view windowsPath, const char* mode) {
    int flags = O_RDONLY;
    bool plus = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'r': flags = plus ? O_RDWR : O_RDONLY; break;
        // Creating and truncating must happen at open, since fdopen does neither. "w+b" gives
        // O_RDWR | O_CREAT | O_TRUNC; the "b" changes no flag.
        case 'w': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
        case 'a': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
        default: SetLastError(kErrorInvalidParameter); return nullptr;
    }
    int fd = -1;
    if (OpenHandle(windowsPath, flags, &fd) != kErrorSuccess) return nullptr;
    std::FILE* file = ::fdopen(fd, mode);
    if (!file) {
        // Read errno before close can change it. The descriptor is closed here because only a
        // successful fdopen hands it to the stream.
        SetLastErrorFromErrno();
        ::close(fd);
    }
    return file;
}

}  // namespace ovcore::platform
