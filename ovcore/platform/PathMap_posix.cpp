#include "ovcore/platform/PathMap.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "ovcore/platform/LastError.h"

namespace ovcore::platform {
namespace {

std::mutex gDriveMutex;
std::array<std::string, 26> gDrives;  // empty: the default for that letter

int DriveIndex(char letter) {
    if (letter >= 'a' && letter <= 'z') return letter - 'a';
    if (letter >= 'A' && letter <= 'Z') return letter - 'A';
    return -1;
}

std::string HostDirOf(char letter) {
    int index = DriveIndex(letter);
    std::lock_guard<std::mutex> lock(gDriveMutex);
    if (!gDrives[index].empty()) return gDrives[index];
    return index == 'C' - 'A' ? std::string("/") : std::string();
}

void AppendWithSlashes(std::string& out, std::string_view text) {
    for (char c : text) out += c == '\\' ? '/' : c;
}

uint32_t Status(bool ok) {
    if (ok) {
        SetLastError(kErrorSuccess);
        return kErrorSuccess;
    }
    return SetLastErrorFromErrno();
}

uint32_t Fail(uint32_t code) {
    SetLastError(code);
    return code;
}

}  // namespace

void MapDrive(char letter, std::string hostDir) {
    int index = DriveIndex(letter);
    if (index < 0) return;
    std::lock_guard<std::mutex> lock(gDriveMutex);
    gDrives[index] = std::move(hostDir);
}

std::string NativePath(std::string_view windowsPath) {
    std::string_view rest;
    char drive = 0;
    if (windowsPath.size() >= 2 && DriveIndex(windowsPath[0]) >= 0 && windowsPath[1] == ':') {
        drive = windowsPath[0];
        rest = windowsPath.substr(2);
    } else if (windowsPath.starts_with('\\') && !windowsPath.starts_with("\\\\")) {
        drive = 'C';  // rooted on the current drive, which is always C: here
        rest = windowsPath;
    } else if (windowsPath.starts_with('/')) {
        return std::string(windowsPath);
    } else {
        std::string out;
        AppendWithSlashes(out, windowsPath);
        return out;
    }

    std::string out = HostDirOf(drive);
    if (out.empty()) return out;  // an unmapped drive names nothing
    if (out.back() != '/') out += '/';
    // "C:dir" and "C:\dir" both name dir below the drive's root here.
    size_t start = rest.find_first_not_of("\\/");
    if (start != std::string_view::npos) AppendWithSlashes(out, rest.substr(start));
    return out;
}

PathKind GetPathKind(std::string_view windowsPath) {
    struct stat st {};
    if (::stat(NativePath(windowsPath).c_str(), &st) != 0) return PathKind::kMissing;
    return S_ISDIR(st.st_mode) ? PathKind::kDirectory : PathKind::kFile;
}

uint32_t CreateDirectories(std::string_view windowsPath) {
    std::string path = NativePath(windowsPath);
    if (path.empty()) return Fail(kErrorPathNotFound);
    // Make each ancestor in turn, from the top; existing ones are fine.
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        std::string prefix = path.substr(0, end);
        if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return Status(false);
        if (end == std::string::npos) break;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Status(false);
    if (!S_ISDIR(st.st_mode)) return Fail(kErrorAlreadyExists);
    return Status(true);
}

uint32_t RemoveFile(std::string_view windowsPath) {
    if (::unlink(NativePath(windowsPath).c_str()) == 0) return Status(true);
    if (errno == EISDIR) return Fail(kErrorAccessDenied);
    return Status(false);
}

uint32_t RenameFile(std::string_view from, std::string_view to, bool replace) {
    std::string source = NativePath(from);
    std::string target = NativePath(to);
    if (replace) return Status(std::rename(source.c_str(), target.c_str()) == 0);
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return Status(true);
    if (errno != EINVAL && errno != ENOSYS) return Status(false);
    // A file system without no-replace renames: check, then rename.
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) return Fail(kErrorAlreadyExists);
    return Status(std::rename(source.c_str(), target.c_str()) == 0);
}

std::FILE* OpenFile(std::string_view windowsPath, const char* mode) {
    std::FILE* file = std::fopen(NativePath(windowsPath).c_str(), mode);
    Status(file != nullptr);
    return file;
}

}  // namespace ovcore::platform
