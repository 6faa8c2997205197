// The file stand-in's map of drives and shares, and the checked resolution
// of a Windows-form path to a host path (Files.h).
#include "ovcore/platform/Files.h"

#include <array>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/platform/internal/FilesPosix.h"

namespace ovcore::platform {
using namespace detail;
namespace {

// ---- the map ------------------------------------------------------------------

struct Drive {
    // With this and share both empty, only C resolves, to "/"; any other letter fails with
    // kErrorPathNotFound.
    std::string hostDir;  // empty: the default for the letter
    // Wins over hostDir when set, so code that gives a drive a host directory must clear it. The
    // key is looked up in gShares at each resolution, so the drive may be mapped before its share.
    std::string share;    // the share key this drive stands for, when a network drive
    std::string label;
};
struct Share {
    std::string name;  // as mapped, for universal names
    std::string hostDir;
};

// Functions named ...Locked expect this held. Resolve takes it itself, so callers that also need
// the maps resolve first and lock afterwards.
ovcore::detail::Mutex gMapMutex;
std::array<Drive, 26> gDrives OV_GUARDED_BY(gMapMutex);
std::map<std::string, Share> gShares OV_GUARDED_BY(gMapMutex);  // by upper-cased "\\SERVER\SHARE"
bool gEnvironmentRead OV_GUARDED_BY(gMapMutex) = false;

bool IsSep(char c) { return c == '\\' || c == '/'; }

int DriveIndex(char letter) {
    if (letter >= 'a' && letter <= 'z') return letter - 'a';
    if (letter >= 'A' && letter <= 'Z') return letter - 'A';
    return -1;
}

// Changes ASCII letters only, whatever the locale, so bytes of multi-byte characters pass through
// as they are.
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
    // Either separator counts, even mixed: "\\srv/data\a\b" gives server "srv", share "data" and
    // rest "\a\b".
    if (path.size() < 2 || !IsSep(path[0]) || !IsSep(path[1])) return false;
    std::string_view tail = path.substr(2);
    size_t end = 0;
    while (end < tail.size() && !IsSep(tail[end])) ++end;
    *server = tail.substr(0, end);
    // Steps over one separator. When the server ran to the end there is none to skip, and share
    // and rest come out empty.
    tail = tail.substr(end < tail.size() ? end + 1 : end);
    end = 0;
    while (end < tail.size() && !IsSep(tail[end])) ++end;
    *share = tail.substr(0, end);
    *rest = tail.substr(end);
    // True means only that the path began with two separators; callers must still check server and
    // share for being empty.
    return true;
}

std::string ShareKey(std::string_view server, std::string_view share) {
    return "\\\\" + UpperText(server) + "\\" + UpperText(share);
}

void ReadEnvironmentLocked() OV_REQUIRES(gMapMutex);

void EnsureEnvironmentLocked() OV_REQUIRES(gMapMutex) {
    if (!gEnvironmentRead) {
        // Set even when the variable turns out to be missing, so the environment is looked up once
        // and not on each resolution.
        gEnvironmentRead = true;
        ReadEnvironmentLocked();
    }
}

void MapShareLocked(std::string_view unc, std::string hostDir) OV_REQUIRES(gMapMutex) {
    std::string_view server, share, rest;
    if (!SplitUnc(unc, &server, &share, &rest) || server.empty() || share.empty()) return;
    // Only separators may follow the share: "\\srv\data\" is mapped, "\\srv\data\sub" is ignored.
    if (rest.find_first_not_of("\\/") != std::string_view::npos) return;
    std::string key = ShareKey(server, share);
    // An empty host directory removes the share. Drives that point to it keep their key and fail
    // with kErrorBadNetPath until it is mapped again.
    if (hostDir.empty()) {
        gShares.erase(key);
        return;
    }
    // The key is upper-cased for lookup, while the name keeps the letter case of the caller for
    // GetUniversalName.
    gShares[key] = Share{"\\\\" + std::string(server) + "\\" + std::string(share), std::move(hostDir)};
}

void MapDriveToShareLocked(int index, std::string_view unc) OV_REQUIRES(gMapMutex) {
    std::string_view server, share, rest;
    // Both targets are cleared before unc is checked, so an empty or malformed unc leaves the
    // drive unmapped; C then falls back to "/".
    gDrives[index].hostDir.clear();
    gDrives[index].share.clear();
    if (unc.empty()) return;
    if (!SplitUnc(unc, &server, &share, &rest) || server.empty() || share.empty()) return;
    gDrives[index].share = ShareKey(server, share);
}

void ReadEnvironmentLocked() OV_REQUIRES(gMapMutex) {
    const char* value = std::getenv("OVCORE_DRIVES");
    if (!value) return;
    std::string_view all(value);
    // Entries are applied from left to right, later ones replacing earlier ones.
    // "D=/srv/d;N=\\srv\data;\\srv\data=/mnt/data" gives D a host directory, ties N to the key
    // "\\SRV\DATA" and then maps that share.
    while (!all.empty()) {
        size_t end = all.find(';');
        std::string_view entry = all.substr(0, end);
        all = end == std::string_view::npos ? std::string_view() : all.substr(end + 1);
        size_t eq = entry.find('=');
        // An entry without "=" or with nothing after it is skipped, so the variable can't remove a
        // mapping. The split is at the first "=", so a host directory may contain more of them.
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

bool IsReservedDeviceName(std::string_view component) {
    // The extension and the spaces before it don't count: "nul.txt" and "NUL .txt" both reduce to
    // "NUL".
    std::string_view base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    std::string upper = UpperText(base);
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
        upper == "CONOUT$")
        return true;
    // Matches "COM1" to "COM9" and "LPT1" to "LPT9"; "COM0" and "COM10" are ordinary names.
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
           upper[3] <= '9';
}

}  // namespace

// One component as Windows accepts it (the colon is checked by the caller).
bool detail::IsAcceptedComponent(std::string_view component) {
    if (component.size() > 255) return false;
    // Refuses an empty component as well, since nothing is found in it. FoldComponents must
    // therefore handle "." and ".." before it calls this.
    if (component.find_first_not_of(". ") == std::string_view::npos) return false;  // "...", " "
    // The cast keeps bytes above 127 from comparing as negative, and so as control characters,
    // where char is signed.
    for (char c : component)
        if (static_cast<unsigned char>(c) < 32 ||
            std::string_view("\"*<>?|").find(c) != std::string_view::npos)
            return false;
    return !IsReservedDeviceName(component);
}

namespace {

// Where a path's components start: the host directory they are joined to,
// and their text. A relative path has no base.
struct PathStart {
    std::string base;
    // A view into the caller's path, which must outlive this struct.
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
uint32_t StartOnDriveLocked(std::string_view path, Resolved* out, PathStart* start, std::string* shareKey)
    OV_REQUIRES(gMapMutex) {
    // The caller has already checked that the path has a drive letter and a colon, so the index is
    // from 0 to 25.
    int index = DriveIndex(path[0]);
    // No current directory is kept per drive: "D:a" and "D:\a" give the same components.
    start->rest = path.substr(2);
    out->volume = std::string(1, Upper(path[0]));
    // Leaves start->base empty; ResolveStart fills it from the share, the same way as for a UNC
    // path.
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
    // The base is copied out under the lock, so folding and joining run without it and a later
    // remapping can't disturb them.
    ovcore::detail::MutexHeld lock(gMapMutex);
    EnsureEnvironmentLocked();
    std::string shareKey;
    std::string_view server, share;
    // Has to come before the test for a single leading separator, which a UNC path would also
    // pass.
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
        // Base and volume stay empty, so the host resolves the result against the current
        // directory of the process.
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
    // Runs of separators and those at either end yield nothing: "\a\\b\" gives "a" and "b". After
    // the last component, at becomes size + 1 and the loop ends.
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
    // For "f.txt:s:$DATA" the name is "f.txt", spec is "s:$DATA" and the stream is "s".
    std::string_view spec = part.substr(colon + 1);
    size_t typeColon = spec.find(':');
    std::string_view stream = spec.substr(0, typeColon);
    if (typeColon != std::string_view::npos && UpperText(spec.substr(typeColon + 1)) != "$DATA")
        return Fail(kErrorInvalidName);
    if (name->empty() || !IsAcceptedComponent(*name)) return Fail(kErrorInvalidName);
    // "f:" is refused, but "f::$DATA" passes with an empty stream, which means the file itself.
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
            // For "a\..\..\b" the first ".." removes "a" and the second finds nothing left, so the
            // path is refused.
            if (parts->empty()) return Fail(kErrorInvalidName);
            // Folding works on the text alone: a component followed by ".." never reaches the host
            // and need not exist.
            parts->pop_back();
            continue;
        }
        size_t colon = part.find(':');
        if (colon != std::string_view::npos) {
            // Counts the components before folding, so "a:s\.." is refused too.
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

// Joins the folded components to the base: the host path (a named stream's
// file in its stream folder), its parent and the last component's name.
uint32_t JoinHost(const PathStart& start, const std::vector<std::string_view>& parts, Resolved* out) {
    std::string host = start.relative ? std::string() : start.base;
    auto join = [](std::string& into, std::string_view part) {
        // Adds no separator after a base of "/", nor to an empty string, which would turn a
        // relative path into an absolute one.
        if (!into.empty() && into.back() != '/') into += '/';
        into += part;
    };
    for (size_t i = 0; i + 1 < parts.size(); ++i) join(host, parts[i]);
    out->isRoot = parts.empty();
    if (parts.empty()) {
        // A relative path that folds to nothing, such as "a\..", means the current directory.
        if (start.relative) host.assign(1, '.');
        out->parentHost = host;
    } else {
        out->parentHost = host.empty() ? std::string(".") : host;
        out->name = std::string(parts.back());
        if (out->stream.empty()) {
            join(host, out->name);
            // Keeps a trailing separator, so that the host, too, accepts the path only for a
            // directory. A component exists here, so rest is not empty.
            if (IsSep(start.rest.back())) host += '/';
        } else {
            // With base "/srv/d" and rest "\x\f.txt:s" this gives "/srv/d/x/:streams/f.txt/s".
            host = StreamFolder(out->parentHost, out->name) + "/" + out->stream;
        }
    }
    if (host.size() >= 4096) return Fail(kErrorFilenameExcedRange);
    out->host = std::move(host);
    return kErrorSuccess;
}

// One pass over the path so every refusal is decided before the host sees it.
}  // namespace

std::string detail::StreamFolder(const std::string& parentHost, std::string_view name) {
    std::string folder = parentHost;
    // No resolved path can name this folder directly: in a component ":streams" the name before
    // the colon is empty, which AcceptStreamComponent refuses.
    folder += "/:streams/";
    folder += name;
    return folder;
}

// Expects a fresh Resolved: the stream is stored only when the path names one and is not cleared
// otherwise. After a failure, out may be partly filled.
uint32_t detail::Resolve(std::string_view path, Resolved* out) {
    // Host calls take the path as a C string and would stop at an embedded zero, thus opening
    // another path than the one checked.
    if (path.find('\0') != std::string_view::npos) return Fail(kErrorInvalidName);
    // Must come before ResolveStart, which reads path[0].
    if (path.empty()) return Fail(kErrorPathNotFound);
    PathStart start;
    if (uint32_t err = ResolveStart(path, out, &start); err != kErrorSuccess) return err;
    std::vector<std::string_view> parts;
    if (uint32_t err = FoldComponents(start.rest, out, &parts); err != kErrorSuccess) return err;
    if (uint32_t err = JoinHost(start, parts, out); err != kErrorSuccess) return err;
    return Ok();
}

// ---- the map ------------------------------------------------------------------

void MapDrive(char letter, std::string hostDir) {
    int index = DriveIndex(letter);
    if (index < 0) return;
    ovcore::detail::MutexHeld lock(gMapMutex);
    // Reads the environment first; otherwise the first resolution would read it later and could
    // overwrite this mapping.
    EnsureEnvironmentLocked();
    gDrives[index].share.clear();
    gDrives[index].hostDir = std::move(hostDir);
}

void MapShare(std::string_view unc, std::string hostDir) {
    ovcore::detail::MutexHeld lock(gMapMutex);
    EnsureEnvironmentLocked();
    MapShareLocked(unc, std::move(hostDir));
}

void MapDriveToShare(char letter, std::string_view unc) {
    int index = DriveIndex(letter);
    if (index < 0) return;
    ovcore::detail::MutexHeld lock(gMapMutex);
    EnsureEnvironmentLocked();
    MapDriveToShareLocked(index, unc);
}

void SetVolumeLabel(char letter, std::string label) {
    int index = DriveIndex(letter);
    if (index < 0) return;
    ovcore::detail::MutexHeld lock(gMapMutex);
    // The environment holds no labels, so it need not be read first. Remapping the drive keeps its
    // label.
    gDrives[index].label = std::move(label);
}

void LoadDriveMapFromEnvironment() {
    ovcore::detail::MutexHeld lock(gMapMutex);
    // Keeps a later first use from reading the variable again. Its entries go on top of the
    // present map; drives and shares it doesn't name stay as they are.
    gEnvironmentRead = true;
    ReadEnvironmentLocked();
}

namespace {
// The failures the file calls last set on this thread, in a ring: noting
// one allocates nothing and takes no lock.
struct FailureSite {
    const char* file = nullptr;
    uint32_t line = 0;
    uint32_t code = 0;
    int err = 0;
};
constexpr size_t kFailureSites = 8;
thread_local std::array<FailureSite, kFailureSites> tFailureSites;
// Counts past the ring size; the remainder by kFailureSites picks the slot, so the ninth failure
// overwrites the first.
thread_local size_t tFailuresNoted = 0;
}  // namespace

void detail::NoteFailure(uint32_t code, int err, const char* file, uint32_t line) noexcept {
    tFailureSites[tFailuresNoted++ % kFailureSites] = {file, line, code, err};
}

std::string FileErrorSitesForTesting() {
    std::string sites;
    // After 10 failures this is 2, so the loop lists numbers 2 to 9, oldest first, from slots 2 to
    // 7, then 0 and 1.
    const size_t first = tFailuresNoted > kFailureSites ? tFailuresNoted - kFailureSites : 0;
    for (size_t i = first; i < tFailuresNoted; ++i) {
        const FailureSite& site = tFailureSites[i % kFailureSites];
        const std::string_view file(site.file);
        if (!sites.empty()) sites += ' ';
        // Without a slash, rfind gives npos, and adding 1 wraps to 0, which keeps the whole name.
        sites += file.substr(file.rfind('/') + 1);
        sites += ':' + std::to_string(site.line) + ' ' + std::to_string(site.code) + '/' +
                 std::to_string(site.err);
    }
    // Empties the ring for this thread, so the next call lists only failures noted after this one.
    tFailuresNoted = 0;
    return sites;
}

void ResetDriveMapForTesting() {
    ovcore::detail::MutexHeld lock(gMapMutex);
    gDrives = {};
    gShares.clear();
    // Marks the environment as read so that the map stays empty; only LoadDriveMapFromEnvironment
    // brings the variable back.
    gEnvironmentRead = true;
}

uint32_t ResolvePath(std::string_view windowsPath, std::string* host) {
    Resolved resolved;
    uint32_t err = Resolve(windowsPath, &resolved);
    // On failure *host keeps its old value.
    if (err == kErrorSuccess && host) *host = std::move(resolved.host);
    return err;
}

std::string NativePath(std::string_view windowsPath) {
    std::string host;
    if (ResolvePath(windowsPath, &host) != kErrorSuccess) return std::string();
    return host;
}

std::string VolumeOf(std::string_view windowsPath) {
    uint32_t saved = GetLastError();
    Resolved resolved;
    bool ok = Resolve(windowsPath, &resolved) == kErrorSuccess;
    // Restores the caller's last error on success and failure alike, so asking for a volume leaves
    // no trace there.
    SetLastError(saved);
    return ok ? resolved.volume : std::string();
}

// ---- volumes ------------------------------------------------------------------

uint32_t GetVolumeInformation(std::string_view root, std::string* label, std::string* fileSystem) {
    Resolved r;
    if (uint32_t err = Resolve(root, &r)) return err;
    // A relative path such as "." also counts as a root after folding, but it has no volume and is
    // refused here.
    if (!r.isRoot || r.volume.empty()) return Fail(kErrorInvalidName);
    HostStat st;
    if (Sys().stat(r.host.c_str(), &st) != 0 || !st.isDirectory) return Fail(kErrorPathNotFound);
    std::string name;
    // A single character is an upper-case drive letter; a longer volume is a share key, which has
    // no label.
    if (r.volume.size() == 1) {
        ovcore::detail::MutexHeld lock(gMapMutex);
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
        ovcore::detail::MutexHeld lock(gMapMutex);
        // The reference into gDrives holds only under the lock, so the share's name is copied out
        // before it is released. The share is looked up anew, as the map may have changed since
        // Resolve.
        const std::string& key = gDrives[DriveIndex(path[0])].share;
        auto found = key.empty() ? gShares.end() : gShares.find(key);
        if (found == gShares.end()) return Fail(kErrorNotConnected);
        shareName = found->second.name;
    }
    // Works on the path as given, so "." and ".." stay in it. With N on "\\Srv\Data", "n:docs/a"
    // becomes "\\Srv\Data\docs\a".
    std::string rest(path.substr(2));
    for (char& c : rest)
        if (c == '/') c = '\\';
    if (!rest.empty() && rest[0] != '\\') rest.insert(rest.begin(), '\\');
    if (universal) *universal = shareName + rest;
    return Ok();
}

}  // namespace ovcore::platform
