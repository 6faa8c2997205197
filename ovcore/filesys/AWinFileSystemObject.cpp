#include "ovcore/filesys/AWinFileSystemObject.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "ovcore/runtime/XError.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/platform/PathMap.h"

bool IsValidFileName(const char* name) { return name && std::strpbrk(name, "\"*/:<>?\\|") == nullptr; }

namespace {
constexpr int kErrorInvalidName = 123;

// Where the last component of a Windows path begins.
size_t NameStart(std::string_view path) {
    size_t sep = path.find_last_of("\\/");
    if (sep != std::string_view::npos) return sep + 1;
    return path.size() >= 2 && path[1] == ':' ? 2 : 0;
}
}  // namespace

void AWinFileSystemObject::IWinFileSystemObject(const char* directory, const char* name) {
    if (!name) name = "";
    if (!IsValidFileName(name)) {
        xraiseWinFileError(kErrorInvalidName, name);
        return;
    }
    std::string next = directory ? directory : path;
    if (next.empty() || next.back() != '\\') next += '\\';
    next += name;
    if (next.size() > kMaxPath) {
        xraiseWinFileError(kErrorInvalidName, name);
        return;
    }
    std::memcpy(path, next.c_str(), next.size() + 1);
}

char* AWinFileSystemObject::GetFullPath(char* buffer, int32_t length) const {
    if (!buffer || length <= 0) return buffer;
    size_t n = std::min(std::strlen(path), static_cast<size_t>(length - 1));
    std::memcpy(buffer, path, n);
    buffer[n] = '\0';
    return buffer;
}

bool AWinFileSystemObject::Exists() const {
    return ovcore::platform::GetPathKind(path) != ovcore::platform::PathKind::kMissing;
}

void AWinFileSystemObject::Rename(const char* newName, bool replace) {
    if (!newName || !IsValidFileName(newName)) {
        xraiseWinFileError(kErrorInvalidName, newName);
        return;
    }
    std::string_view current(path);
    std::string next(current.substr(0, NameStart(current)));
    next += newName;
    if (next.size() > kMaxPath) {
        xraiseWinFileError(kErrorInvalidName, newName);
        return;
    }
    if (uint32_t err = ovcore::platform::RenameFile(path, next, replace);
        err != ovcore::platform::kErrorSuccess) {
        xraiseWinFileError(static_cast<int>(err), path);
        return;
    }
    std::memcpy(path, next.c_str(), next.size() + 1);
}
