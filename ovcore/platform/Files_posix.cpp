#include "ovcore/platform/Files.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <ctime>
#include <unistd.h>

#include "ovcore/platform/LastError.h"
#include "ovcore/platform/PathMap.h"

namespace ovcore::platform {
namespace {

// ---- the host's calls ---------------------------------------------------------

int HostStatCall(const char* path, HostStat* out) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path, 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return -1;
    out->isDirectory = S_ISDIR(sx.stx_mode);
    out->mode = sx.stx_mode;
    out->size = sx.stx_size;
    out->inode = sx.stx_ino;
    out->hasBirthTime = (sx.stx_mask & STATX_BTIME) != 0;
    out->birthSec = sx.stx_btime.tv_sec;
    out->birthNsec = sx.stx_btime.tv_nsec;
    out->mtimeSec = sx.stx_mtime.tv_sec;
    out->mtimeNsec = sx.stx_mtime.tv_nsec;
    out->atimeSec = sx.stx_atime.tv_sec;
    out->atimeNsec = sx.stx_atime.tv_nsec;
    return 0;
}
int HostRename(const char* from, const char* to, unsigned int flags) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}
int HostLink(const char* from, const char* to) { return ::link(from, to); }
int HostUnlink(const char* path) { return ::unlink(path); }
int HostMkdir(const char* path, uint32_t mode) { return ::mkdir(path, mode); }
int HostRmdir(const char* path) { return ::rmdir(path); }
int HostChmod(const char* path, uint32_t mode) { return ::chmod(path, mode); }
int HostOpen(const char* path, int flags, uint32_t mode) { return ::open(path, flags | O_CLOEXEC, mode); }
long HostRead(int fd, void* buffer, size_t size) { return ::read(fd, buffer, size); }
long HostWrite(int fd, const void* buffer, size_t size) { return ::write(fd, buffer, size); }
int HostClose(int fd) { return ::close(fd); }
int HostListNames(const char* path, std::vector<std::string>* names) {
    DIR* dir = ::opendir(path);
    if (!dir) return -1;
    errno = 0;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string_view name(entry->d_name);
        if (name != "." && name != "..") names->emplace_back(name);
    }
    int err = errno;
    ::closedir(dir);
    errno = err;
    return err == 0 ? 0 : -1;
}

int HostSetWriteTime(const char* path, int64_t seconds, uint32_t nanoseconds) {
    struct timespec times[2] = {{0, UTIME_OMIT},
                                {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)}};
    return ::utimensat(AT_FDCWD, path, times, 0);
}

constexpr FileSyscalls kHostCalls = {HostStatCall, HostRename,    HostLink,        HostUnlink, HostMkdir,
                                     HostRmdir,    HostChmod,     HostOpen,        HostRead,   HostWrite,
                                     HostClose,    HostListNames, HostSetWriteTime};
std::atomic<const FileSyscalls*> gCalls{&kHostCalls};

const FileSyscalls& Sys() { return *gCalls.load(std::memory_order_acquire); }

// ---- the map ------------------------------------------------------------------

struct Drive {
    std::string hostDir;  // empty: the default for the letter
    std::string share;    // the share key this drive stands for, when a network drive
    std::string label;
};
struct Share {
    std::string name;  // as mapped, for universal names
    std::string hostDir;
};

std::mutex gMapMutex;
std::array<Drive, 26> gDrives;
std::map<std::string, Share> gShares;  // by upper-cased "\\SERVER\SHARE"
bool gEnvironmentRead = false;

bool IsSep(char c) { return c == '\\' || c == '/'; }

int DriveIndex(char letter) {
    if (letter >= 'a' && letter <= 'z') return letter - 'a';
    if (letter >= 'A' && letter <= 'Z') return letter - 'A';
    return -1;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperText(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = Upper(c);
    return out;
}

// "\\server\share" split from the front of a UNC path: the server and share
// (empty when malformed) and the rest after them.
bool SplitUnc(std::string_view path, std::string_view* server, std::string_view* share,
              std::string_view* rest) {
    if (path.size() < 2 || !IsSep(path[0]) || !IsSep(path[1])) return false;
    std::string_view tail = path.substr(2);
    size_t end = 0;
    while (end < tail.size() && !IsSep(tail[end])) ++end;
    *server = tail.substr(0, end);
    tail = tail.substr(end < tail.size() ? end + 1 : end);
    end = 0;
    while (end < tail.size() && !IsSep(tail[end])) ++end;
    *share = tail.substr(0, end);
    *rest = tail.substr(end);
    return true;
}

std::string ShareKey(std::string_view server, std::string_view share) {
    return "\\\\" + UpperText(server) + "\\" + UpperText(share);
}

void ReadEnvironmentLocked();

void EnsureEnvironmentLocked() {
    if (!gEnvironmentRead) {
        gEnvironmentRead = true;
        ReadEnvironmentLocked();
    }
}

void MapShareLocked(std::string_view unc, std::string hostDir) {
    std::string_view server, share, rest;
    if (!SplitUnc(unc, &server, &share, &rest) || server.empty() || share.empty()) return;
    if (rest.find_first_not_of("\\/") != std::string_view::npos) return;
    std::string key = ShareKey(server, share);
    if (hostDir.empty()) {
        gShares.erase(key);
        return;
    }
    gShares[key] = Share{"\\\\" + std::string(server) + "\\" + std::string(share), std::move(hostDir)};
}

void MapDriveToShareLocked(int index, std::string_view unc) {
    std::string_view server, share, rest;
    gDrives[index].hostDir.clear();
    gDrives[index].share.clear();
    if (unc.empty()) return;
    if (!SplitUnc(unc, &server, &share, &rest) || server.empty() || share.empty()) return;
    gDrives[index].share = ShareKey(server, share);
}

void ReadEnvironmentLocked() {
    const char* value = std::getenv("OVCORE_DRIVES");
    if (!value) return;
    std::string_view all(value);
    while (!all.empty()) {
        size_t end = all.find(';');
        std::string_view entry = all.substr(0, end);
        all = end == std::string_view::npos ? std::string_view() : all.substr(end + 1);
        size_t eq = entry.find('=');
        if (eq == std::string_view::npos || eq + 1 >= entry.size()) continue;
        std::string_view lhs = entry.substr(0, eq), rhs = entry.substr(eq + 1);
        if (lhs.size() == 1 && DriveIndex(lhs[0]) >= 0) {
            int index = DriveIndex(lhs[0]);
            if (rhs.size() >= 2 && IsSep(rhs[0]) && IsSep(rhs[1])) {
                MapDriveToShareLocked(index, rhs);
            } else {
                gDrives[index].share.clear();
                gDrives[index].hostDir = std::string(rhs);
            }
        } else if (lhs.size() > 2 && IsSep(lhs[0]) && IsSep(lhs[1])) {
            MapShareLocked(lhs, std::string(rhs));
        }
    }
}

// ---- checked resolution -----------------------------------------------------

// A path resolved to the host: the host path, its volume, and for a path with
// a last component, the host directory holding it and its Windows name.
struct Resolved {
    std::string host;
    std::string volume;
    std::string parentHost;
    std::string name;    // last component, without a stream
    std::string stream;  // named data stream, "" for the file itself
    bool isRoot = false;
};

bool IsReservedDeviceName(std::string_view component) {
    std::string_view base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    std::string upper = UpperText(base);
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
        upper == "CONOUT$")
        return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
           upper[3] <= '9';
}

// One component as Windows accepts it (the colon is checked by the caller).
bool IsAcceptedComponent(std::string_view component) {
    if (component.size() > 255) return false;
    if (component.find_first_not_of(". ") == std::string_view::npos) return false;  // "...", " "
    for (char c : component)
        if (static_cast<unsigned char>(c) < 32 ||
            std::string_view("\"*<>?|").find(c) != std::string_view::npos)
            return false;
    return !IsReservedDeviceName(component);
}

uint32_t Fail(uint32_t code) {
    SetLastError(code);
    return code;
}

uint32_t Ok() {
    SetLastError(kErrorSuccess);
    return kErrorSuccess;
}

uint32_t FromErrno() { return SetLastErrorFromErrno(); }

// Where a path's components start: the host directory they are joined to,
// and their text. A relative path has no base.
struct PathStart {
    std::string base;
    std::string_view rest;
    bool relative = false;
};

// A UNC server and share as Windows accepts them; the device namespaces
// (server "?" or ".") have no stand-in.
bool IsAcceptedUncRoot(std::string_view server, std::string_view share) {
    if (server.empty() || share.empty() || server == "?" || server == ".") return false;
    return IsAcceptedComponent(server) && IsAcceptedComponent(share) &&
           server.find(':') == std::string_view::npos && share.find(':') == std::string_view::npos;
}

// A path that starts with a drive letter: its volume, and the drive's host
// directory or the share the drive is mapped to. Under gMapMutex.
uint32_t StartOnDriveLocked(std::string_view path, Resolved* out, PathStart* start, std::string* shareKey) {
    int index = DriveIndex(path[0]);
    start->rest = path.substr(2);
    out->volume = std::string(1, Upper(path[0]));
    if (!gDrives[index].share.empty()) {
        *shareKey = gDrives[index].share;
        return kErrorSuccess;
    }
    start->base = gDrives[index].hostDir;
    if (start->base.empty() && index == 'C' - 'A') start->base.assign(1, '/');
    if (start->base.empty()) return Fail(kErrorPathNotFound);
    return kErrorSuccess;
}

// The volume and host base of `path`, from the drive and share maps.
uint32_t ResolveStart(std::string_view path, Resolved* out, PathStart* start) {
    std::lock_guard<std::mutex> lock(gMapMutex);
    EnsureEnvironmentLocked();
    std::string shareKey;
    std::string_view server, share;
    if (SplitUnc(path, &server, &share, &start->rest)) {
        if (!IsAcceptedUncRoot(server, share)) return Fail(kErrorInvalidName);
        shareKey = ShareKey(server, share);
    } else if (path.size() >= 2 && path[1] == ':' && DriveIndex(path[0]) >= 0) {
        if (uint32_t err = StartOnDriveLocked(path, out, start, &shareKey); err != kErrorSuccess) return err;
    } else if (IsSep(path[0])) {
        start->rest = path;  // rooted on the current drive, which is always C: here
        out->volume.assign(1, 'C');
        start->base = gDrives['C' - 'A'].hostDir;
        if (start->base.empty()) start->base.assign(1, '/');
    } else {
        start->rest = path;
        start->relative = true;
    }
    if (!shareKey.empty()) {
        auto found = gShares.find(shareKey);
        if (found == gShares.end()) return Fail(kErrorBadNetPath);
        start->base = found->second.hostDir;
        out->volume = shareKey;  // a network drive is its share's volume
    }
    return kErrorSuccess;
}

// The non-empty components of `rest`, between separators.
std::vector<std::string_view> SplitComponents(std::string_view rest) {
    std::vector<std::string_view> raw;
    for (size_t at = 0; at <= rest.size();) {
        size_t end = at;
        while (end < rest.size() && !IsSep(rest[end])) ++end;
        if (end > at) raw.push_back(rest.substr(at, end - at));
        at = end + 1;
    }
    return raw;
}

// A last component "name:stream" or "name:stream:$DATA" (colon at `colon`):
// stores the stream in out and answers the name in *name.
uint32_t AcceptStreamComponent(std::string_view part, size_t colon, Resolved* out, std::string_view* name) {
    *name = part.substr(0, colon);
    std::string_view spec = part.substr(colon + 1);
    size_t typeColon = spec.find(':');
    std::string_view stream = spec.substr(0, typeColon);
    if (typeColon != std::string_view::npos && UpperText(spec.substr(typeColon + 1)) != "$DATA")
        return Fail(kErrorInvalidName);
    if (name->empty() || !IsAcceptedComponent(*name)) return Fail(kErrorInvalidName);
    if (typeColon == std::string_view::npos && stream.empty()) return Fail(kErrorInvalidName);
    if (!stream.empty() && (!IsAcceptedComponent(stream) || stream.find_first_of("\\/") != stream.npos))
        return Fail(kErrorInvalidName);
    out->stream = std::string(stream);
    return kErrorSuccess;
}

// Checks the components of `rest` and folds "." and ".."; ".." may not climb
// above the base.
uint32_t FoldComponents(std::string_view rest, Resolved* out, std::vector<std::string_view>* parts) {
    const std::vector<std::string_view> raw = SplitComponents(rest);
    for (size_t i = 0; i < raw.size(); ++i) {
        std::string_view part = raw[i];
        if (part == ".") continue;
        if (part == "..") {
            if (parts->empty()) return Fail(kErrorInvalidName);
            parts->pop_back();
            continue;
        }
        size_t colon = part.find(':');
        if (colon != std::string_view::npos) {
            if (i + 1 != raw.size()) return Fail(kErrorInvalidName);  // a stream only on the last component
            std::string_view name;
            if (uint32_t err = AcceptStreamComponent(part, colon, out, &name); err != kErrorSuccess)
                return err;
            parts->push_back(name);
            continue;
        }
        if (!IsAcceptedComponent(part)) return Fail(kErrorInvalidName);
        parts->push_back(part);
    }
    return kErrorSuccess;
}

// Joins the folded components to the base: the host path, its parent and
// the last component's name (a stream's sidecar for a named stream).
uint32_t JoinHost(const PathStart& start, const std::vector<std::string_view>& parts, Resolved* out) {
    std::string host = start.relative ? std::string() : start.base;
    auto join = [](std::string& into, std::string_view part) {
        if (!into.empty() && into.back() != '/') into += '/';
        into += part;
    };
    for (size_t i = 0; i + 1 < parts.size(); ++i) join(host, parts[i]);
    out->isRoot = parts.empty();
    if (parts.empty()) {
        if (start.relative) host.assign(1, '.');
        out->parentHost = host;
    } else {
        out->parentHost = host.empty() ? std::string(".") : host;
        out->name = std::string(parts.back());
        join(host, out->stream.empty() ? std::string(parts.back()) : "." + out->name + ":" + out->stream);
        if (IsSep(start.rest.back()) && out->stream.empty()) host += '/';
    }
    if (host.size() >= 4096) return Fail(kErrorFilenameExcedRange);
    out->host = std::move(host);
    return kErrorSuccess;
}

// One pass over the path so every refusal is decided before the host sees it.
uint32_t Resolve(std::string_view path, Resolved* out) {
    if (path.find('\0') != std::string_view::npos) return Fail(kErrorInvalidName);
    if (path.empty()) return Fail(kErrorPathNotFound);
    PathStart start;
    if (uint32_t err = ResolveStart(path, out, &start); err != kErrorSuccess) return err;
    std::vector<std::string_view> parts;
    if (uint32_t err = FoldComponents(start.rest, out, &parts); err != kErrorSuccess) return err;
    if (uint32_t err = JoinHost(start, parts, out); err != kErrorSuccess) return err;
    return Ok();
}

// The host path of a component's sidecar of stream `stream`.
std::string SidecarPath(const std::string& dir, const std::string& name, std::string_view stream) {
    return dir + "/." + name + ":" + std::string(stream);
}

// The stream names of the sidecars of `name` in host directory `dir`.
std::vector<std::string> SidecarStreams(const std::string& dir, const std::string& name) {
    std::vector<std::string> names, streams;
    if (Sys().listNames(dir.c_str(), &names) != 0) return streams;
    std::string prefix = "." + name + ":";
    for (const std::string& entry : names)
        if (entry.size() > prefix.size() && entry.starts_with(prefix))
            streams.push_back(entry.substr(prefix.size()));
    return streams;
}

bool IsReadOnlyFile(const HostStat& st) { return !st.isDirectory && (st.mode & 0222) == 0; }

uint32_t AttributesOf(const HostStat& st) {
    if (st.isDirectory) return kAttrDirectory;
    return IsReadOnlyFile(st) ? kAttrReadOnly : kAttrNormal;
}

void FillInfo(const HostStat& st, FileInfo* out) {
    out->attributes = AttributesOf(st);
    out->size = st.size;
    out->fileIndex = st.inode;
    out->lastWriteTime = FileTimeFromUnix(st.mtimeSec, st.mtimeNsec);
    out->lastAccessTime = FileTimeFromUnix(st.atimeSec, st.atimeNsec);
    out->creationTime = st.hasBirthTime ? FileTimeFromUnix(st.birthSec, st.birthNsec) : out->lastWriteTime;
}

// Copies host file `from` to `to` (created, or truncated unless exclusive);
// a partial target is removed. Answers 0 or -1 with errno.
int CopyHostFile(const std::string& from, const std::string& to, bool exclusive, uint32_t mode) {
    const FileSyscalls& sys = Sys();
    int in = sys.open(from.c_str(), O_RDONLY, 0);
    if (in < 0) return -1;
    int out = sys.open(to.c_str(), O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC), 0666);
    if (out < 0) {
        int err = errno;
        sys.close(in);
        errno = err;
        return -1;
    }
    std::vector<char> buffer(0x20000);
    int result = 0;
    for (;;) {
        long got = sys.read(in, buffer.data(), buffer.size());
        if (got < 0) {
            result = -1;
            break;
        }
        if (got == 0) break;
        for (long done = 0; done < got;) {
            long wrote = sys.write(out, buffer.data() + done, static_cast<size_t>(got - done));
            if (wrote <= 0) {
                if (wrote == 0) errno = ENOSPC;
                result = -1;
                break;
            }
            done += wrote;
        }
        if (result != 0) break;
    }
    int err = errno;
    sys.close(in);
    if (sys.close(out) != 0 && result == 0) {
        result = -1;
        err = errno;
    }
    if (result == 0 && sys.chmod(to.c_str(), mode & 07777) != 0) {
        result = -1;
        err = errno;
    }
    if (result != 0) sys.unlink(to.c_str());
    errno = err;
    return result;
}

// Renames host `from` to `to`; without replace an existing target is EEXIST
// and nothing changes. Answers 0 or -1 with errno.
int RenameHost(const std::string& from, const std::string& to, bool replace, bool isDirectory) {
    const FileSyscalls& sys = Sys();
    if (replace) return sys.rename(from.c_str(), to.c_str(), 0);
    if (sys.rename(from.c_str(), to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
    // A host file system without no-replace renames.
    if (!isDirectory) {
        if (sys.link(from.c_str(), to.c_str()) != 0) return -1;  // EEXIST is atomic here
        if (sys.unlink(from.c_str()) != 0) {
            int err = errno;
            sys.unlink(to.c_str());
            errno = err;
            return -1;
        }
        return 0;
    }
    HostStat st;
    if (sys.stat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return sys.rename(from.c_str(), to.c_str(), 0);
}

// Moves the named streams of a renamed file along; best effort.
void MoveSidecars(const Resolved& from, const Resolved& to) {
    for (const std::string& stream : SidecarStreams(from.parentHost, from.name)) {
        std::string source = SidecarPath(from.parentHost, from.name, stream);
        std::string target = SidecarPath(to.parentHost, to.name, stream);
        if (Sys().rename(source.c_str(), target.c_str(), 0) != 0 && errno == EXDEV) {
            HostStat st;
            if (Sys().stat(source.c_str(), &st) == 0 && CopyHostFile(source, target, false, st.mode) == 0)
                Sys().unlink(source.c_str());
        }
    }
}

void DeleteSidecars(const Resolved& file) {
    for (const std::string& stream : SidecarStreams(file.parentHost, file.name))
        Sys().unlink(SidecarPath(file.parentHost, file.name, stream).c_str());
}

}  // namespace

// ---- the map ------------------------------------------------------------------

void MapDrive(char letter, std::string hostDir) {
    int index = DriveIndex(letter);
    if (index < 0) return;
    std::lock_guard<std::mutex> lock(gMapMutex);
    EnsureEnvironmentLocked();
    gDrives[index].share.clear();
    gDrives[index].hostDir = std::move(hostDir);
}

void MapShare(std::string_view unc, std::string hostDir) {
    std::lock_guard<std::mutex> lock(gMapMutex);
    EnsureEnvironmentLocked();
    MapShareLocked(unc, std::move(hostDir));
}

void MapDriveToShare(char letter, std::string_view unc) {
    int index = DriveIndex(letter);
    if (index < 0) return;
    std::lock_guard<std::mutex> lock(gMapMutex);
    EnsureEnvironmentLocked();
    MapDriveToShareLocked(index, unc);
}

void SetVolumeLabel(char letter, std::string label) {
    int index = DriveIndex(letter);
    if (index < 0) return;
    std::lock_guard<std::mutex> lock(gMapMutex);
    gDrives[index].label = std::move(label);
}

void LoadDriveMapFromEnvironment() {
    std::lock_guard<std::mutex> lock(gMapMutex);
    gEnvironmentRead = true;
    ReadEnvironmentLocked();
}

void ResetDriveMapForTesting() {
    std::lock_guard<std::mutex> lock(gMapMutex);
    gDrives = {};
    gShares.clear();
    gEnvironmentRead = true;
}

uint32_t ResolvePath(std::string_view windowsPath, std::string* host) {
    Resolved resolved;
    uint32_t err = Resolve(windowsPath, &resolved);
    if (err == kErrorSuccess && host) *host = std::move(resolved.host);
    return err;
}

std::string VolumeOf(std::string_view windowsPath) {
    uint32_t saved = GetLastError();
    Resolved resolved;
    bool ok = Resolve(windowsPath, &resolved) == kErrorSuccess;
    SetLastError(saved);
    return ok ? resolved.volume : std::string();
}

uint64_t FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds) {
    constexpr int64_t kEpochDelta = 11644473600;  // seconds from 1601 to 1970
    if (seconds < -kEpochDelta) return 0;
    return static_cast<uint64_t>(seconds + kEpochDelta) * 10000000u + nanoseconds / 100;
}

uint64_t FileTimeNow() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return FileTimeFromUnix(now.tv_sec, static_cast<uint32_t>(now.tv_nsec));
}

int64_t UnixFromFileTime(uint64_t fileTime) {
    return static_cast<int64_t>(fileTime / 10000000u) - 11644473600;
}

// ---- questions ----------------------------------------------------------------

uint32_t GetFileAttributes(std::string_view path) {
    FileInfo info;
    if (GetFileAttributesEx(path, &info) != kErrorSuccess) return kInvalidFileAttributes;
    return info.attributes;
}

uint32_t GetFileAttributesEx(std::string_view path, FileInfo* out) {
    Resolved r;
    if (uint32_t err = Resolve(path, &r)) return err;
    HostStat st;
    if (Sys().stat(r.host.c_str(), &st) != 0) return FromErrno();
    if (out) FillInfo(st, out);
    return Ok();
}

uint32_t SetFileAttributes(std::string_view path, uint32_t attributes) {
    Resolved r;
    if (uint32_t err = Resolve(path, &r)) return err;
    HostStat st;
    if (Sys().stat(r.host.c_str(), &st) != 0) return FromErrno();
    if (st.isDirectory) return Ok();
    uint32_t mode = st.mode & 07777;
    mode = (attributes & kAttrReadOnly) ? (mode & ~0222u) : (mode | 0200u);
    if (Sys().chmod(r.host.c_str(), mode) != 0) return FromErrno();
    return Ok();
}

uint32_t ListDirectory(std::string_view path, std::vector<DirEntry>* out) {
    Resolved r;
    if (uint32_t err = Resolve(path, &r)) return err;
    if (!r.stream.empty()) return Fail(kErrorDirectory);
    HostStat st;
    if (Sys().stat(r.host.c_str(), &st) != 0) {
        FromErrno();
        return Fail(kErrorPathNotFound);
    }
    if (!st.isDirectory) return Fail(kErrorDirectory);
    std::vector<std::string> names;
    if (Sys().listNames(r.host.c_str(), &names) != 0) return FromErrno();
    std::string dir = r.host;
    if (dir.back() != '/') dir += '/';
    for (const std::string& name : names) {
        // Sidecars and host names that no Windows path can name stay hidden.
        if (name.find_first_of(":\\") != std::string::npos || !IsAcceptedComponent(name)) continue;
        HostStat entry;
        if (Sys().stat((dir + name).c_str(), &entry) != 0) continue;
        DirEntry item;
        item.name = name;
        FillInfo(entry, &item.info);
        if (out) out->push_back(std::move(item));
    }
    return Ok();
}

uint32_t GetVolumeInformation(std::string_view root, std::string* label, std::string* fileSystem) {
    Resolved r;
    if (uint32_t err = Resolve(root, &r)) return err;
    if (!r.isRoot || r.volume.empty()) return Fail(kErrorInvalidName);
    HostStat st;
    if (Sys().stat(r.host.c_str(), &st) != 0 || !st.isDirectory) return Fail(kErrorPathNotFound);
    std::string name;
    if (r.volume.size() == 1) {
        std::lock_guard<std::mutex> lock(gMapMutex);
        name = gDrives[r.volume[0] - 'A'].label;
    }
    if (label) *label = name;
    if (fileSystem) *fileSystem = "NTFS";
    return Ok();
}

uint32_t GetUniversalName(std::string_view path, std::string* universal) {
    Resolved r;
    if (uint32_t err = Resolve(path, &r)) return err;
    if (path.size() < 2 || path[1] != ':' || DriveIndex(path[0]) < 0) return Fail(kErrorNotConnected);
    std::string shareName;
    {
        std::lock_guard<std::mutex> lock(gMapMutex);
        const std::string& key = gDrives[DriveIndex(path[0])].share;
        auto found = key.empty() ? gShares.end() : gShares.find(key);
        if (found == gShares.end()) return Fail(kErrorNotConnected);
        shareName = found->second.name;
    }
    std::string rest(path.substr(2));
    for (char& c : rest)
        if (c == '/') c = '\\';
    if (!rest.empty() && rest[0] != '\\') rest.insert(rest.begin(), '\\');
    if (universal) *universal = shareName + rest;
    return Ok();
}

// ---- changes ------------------------------------------------------------------

uint32_t CreateDirectory(std::string_view path) {
    Resolved r;
    if (uint32_t err = Resolve(path, &r)) return err;
    if (!r.stream.empty()) return Fail(kErrorInvalidName);
    if (Sys().mkdir(r.host.c_str(), 0777) != 0) return FromErrno();
    return Ok();
}

uint32_t RemoveDirectory(std::string_view path) {
    Resolved r;
    if (uint32_t err = Resolve(path, &r)) return err;
    if (r.isRoot) return Fail(kErrorAccessDenied);
    if (Sys().rmdir(r.host.c_str()) == 0) return Ok();
    if (errno == ENOTDIR) {
        HostStat st;
        if (Sys().stat(r.host.c_str(), &st) == 0) return Fail(kErrorDirectory);
    }
    return FromErrno();
}

uint32_t DeleteFile(std::string_view path) {
    Resolved r;
    if (uint32_t err = Resolve(path, &r)) return err;
    HostStat st;
    if (Sys().stat(r.host.c_str(), &st) != 0) return FromErrno();
    if (st.isDirectory || IsReadOnlyFile(st)) return Fail(kErrorAccessDenied);
    if (Sys().unlink(r.host.c_str()) != 0) return FromErrno();
    if (r.stream.empty()) DeleteSidecars(r);
    return Ok();
}

uint32_t MoveFileEx(std::string_view from, std::string_view to, uint32_t flags) {
    Resolved source, target;
    if (uint32_t err = Resolve(from, &source)) return err;
    if (uint32_t err = Resolve(to, &target)) return err;
    if (!source.stream.empty() || !target.stream.empty() || source.isRoot || target.isRoot)
        return Fail(kErrorInvalidParameter);
    const bool replace = (flags & kMoveReplaceExisting) != 0;
    const bool copyAllowed = (flags & kMoveCopyAllowed) != 0;

    HostStat st;
    if (Sys().stat(source.host.c_str(), &st) != 0) return FromErrno();
    if (IsReadOnlyFile(st)) return Fail(kErrorAccessDenied);
    if (source.host == target.host) return Ok();
    HostStat existing;
    bool targetExists = Sys().stat(target.host.c_str(), &existing) == 0;
    if (targetExists) {
        if (!replace) return Fail(kErrorAlreadyExists);
        if (existing.isDirectory || st.isDirectory || IsReadOnlyFile(existing))
            return Fail(kErrorAccessDenied);
    }
    if (source.volume != target.volume && !copyAllowed) return Fail(kErrorNotSameDevice);

    if (RenameHost(source.host, target.host, replace, st.isDirectory) != 0) {
        if (errno == EEXIST) return Fail(kErrorAlreadyExists);
        if (errno != EXDEV || !copyAllowed || st.isDirectory) return FromErrno();
        // Another host file system: copy, then delete the source.
        if (CopyHostFile(source.host, target.host, !replace, st.mode) != 0) {
            if (errno == EEXIST) return Fail(kErrorAlreadyExists);
            return FromErrno();
        }
        if (Sys().unlink(source.host.c_str()) != 0) return FromErrno();
    }
    if (targetExists) DeleteSidecars(target);
    if (!st.isDirectory) MoveSidecars(source, target);
    return Ok();
}

uint32_t CopyFile(std::string_view from, std::string_view to, bool failIfExists) {
    Resolved source, target;
    if (uint32_t err = Resolve(from, &source)) return err;
    if (uint32_t err = Resolve(to, &target)) return err;
    HostStat st;
    if (Sys().stat(source.host.c_str(), &st) != 0) return FromErrno();
    if (st.isDirectory) return Fail(kErrorAccessDenied);
    HostStat existing;
    if (Sys().stat(target.host.c_str(), &existing) == 0) {
        if (failIfExists) return Fail(kErrorFileExists);
        if (existing.isDirectory || IsReadOnlyFile(existing)) return Fail(kErrorAccessDenied);
    }
    if (CopyHostFile(source.host, target.host, failIfExists, st.mode) != 0) {
        if (errno == EEXIST) return Fail(kErrorFileExists);
        return FromErrno();
    }
    return Ok();
}

uint32_t SetLastWriteTime(std::string_view path, uint64_t fileTime) {
    Resolved r;
    if (uint32_t err = Resolve(path, &r)) return err;
    HostStat st;
    if (Sys().stat(r.host.c_str(), &st) != 0) return FromErrno();
    if (IsReadOnlyFile(st)) return Fail(kErrorAccessDenied);
    int64_t seconds = UnixFromFileTime(fileTime);
    auto nanoseconds = static_cast<uint32_t>((fileTime % 10000000u) * 100);
    if (Sys().setWriteTime(r.host.c_str(), seconds, nanoseconds) != 0) return FromErrno();
    return Ok();
}

uint32_t OpenHandle(std::string_view path, int openFlags, int* fd) {
    if (fd) *fd = -1;
    Resolved r;
    if (uint32_t err = Resolve(path, &r)) return err;
    const bool writes = (openFlags & O_ACCMODE) != O_RDONLY || (openFlags & O_TRUNC) != 0;
    std::string mainPath = r.stream.empty() ? r.host : r.parentHost + "/" + r.name;
    HostStat st;
    bool mainExists = Sys().stat(mainPath.c_str(), &st) == 0;
    if (writes && mainExists && IsReadOnlyFile(st)) return Fail(kErrorAccessDenied);
    if (mainExists && st.isDirectory && r.stream.empty()) return Fail(kErrorAccessDenied);
    if (!r.stream.empty() && !mainExists) {
        // As on Windows, creating a stream of a missing file makes the file.
        if (!(openFlags & O_CREAT)) return Fail(kErrorFileNotFound);
        int made = Sys().open(mainPath.c_str(), O_WRONLY | O_CREAT, 0666);
        if (made < 0) return FromErrno();
        Sys().close(made);
    }
    int handle = Sys().open(r.host.c_str(), openFlags, 0666);
    if (handle < 0) return FromErrno();
    if (fd) *fd = handle;
    return Ok();
}

// ---- the provider -------------------------------------------------------------

const FileSyscalls& HostFileSyscalls() { return Sys(); }
const FileSyscalls& DefaultFileSyscalls() { return kHostCalls; }
void SetFileSyscallsForTesting(const FileSyscalls* table) {
    gCalls.store(table ? table : &kHostCalls, std::memory_order_release);
}

}  // namespace ovcore::platform
