/*
 * Holds one Windows-form path in a fixed buffer and answers from its text alone or by asking the
 * platform layer about the object there. Split takes the text apart for naming, moving and volume
 * lookup, and CopyCut hands text out to callers' buffers. Operations that build a new path do so
 * in a separate string, check its length and copy it back last, so a raise leaves the old path in
 * place; Move and Rename also wait for the disk call to succeed. The file-names mode and the UNC
 * lookup hook are shared by the whole process.
 */
#include "ovcore/filesys/AWinFileSystemObject.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "ovcore/debug/DebugFlags.h"
#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/PathForms.h"
#include "ovcore/filesys/internal/OutOfMemory.h"
#include "ovcore/filesys/internal/UncLookup.h"
#include "ovcore/platform/Files.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/platform/Time.h"
#include "ovcore/runtime/Fatal.h"

namespace pf = ovcore::platform;

bool IsValidFileName(const char* name) { return name && std::strpbrk(name, "\"*/:<>?\\|") == nullptr; }

namespace {
constexpr int kErrorInvalidTime = 87;  // no calendar form for the time

std::atomic<unsigned char> gWinFileNamesMode{0};

// A path split as the C runtime's _splitpath splits it.
struct PathParts {
    // dir keeps its trailing separator and ext its dot, so drive + dir + name + ext gives back the
    // path exactly.
    std::string drive, dir, name, ext;
};

// "C:\a\b.tar.gz" gives "C:", "\a\", "b.tar" and ".gz". A UNC path has an empty drive and a dir
// that starts with two backslashes.
PathParts Split(std::string_view path) {
    PathParts parts;
    if (path.size() >= 2 && path[1] == ':') {
        parts.drive = std::string(path.substr(0, 2));
        path.remove_prefix(2);
    }
    // The directory comes off before the dot is sought; otherwise the dot in "\v1.2\take" would
    // start an extension.
    size_t sep = path.find_last_of("\\/");
    if (sep != std::string_view::npos) {
        parts.dir = std::string(path.substr(0, sep + 1));
        path.remove_prefix(sep + 1);
    }
    size_t dot = path.rfind('.');
    parts.name = std::string(path.substr(0, dot));
    if (dot != std::string_view::npos) parts.ext = std::string(path.substr(dot));
    return parts;
}

// The result is terminated whenever anything is written; a null buffer or a length below 1 writes
// nothing. text must not overlap buffer, because memcpy does the copying.
char* CopyCut(std::string_view text, char* buffer, int32_t length) {
    if (!buffer || length <= 0) return buffer;
    size_t n = std::min(text.size(), static_cast<size_t>(length - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return buffer;
}

FILETIME ToFileTime(uint64_t value) {
    return FILETIME{static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)};
}

uint64_t FromFileTime(const FILETIME* time) {
    return (static_cast<uint64_t>(time->dwHighDateTime) << 32) | time->dwLowDateTime;
}

// Call this straight after the failed platform call: another call in between could replace the
// last error.
[[noreturn]] void RaiseLastError(const char* path) {
    xraiseWinFileError(static_cast<int>(pf::GetLastError()), path);
}

// The path without the separator a directory locator named with Set(dir, "")
// ends in (a drive root keeps it): moving or renaming "C:\a\" acts on C:\a,
// not on a name inside it.
std::string WithoutTrailingSeparator(std::string_view path) {
    std::string out(path);
    PathParts parts = Split(out);
    // "C:\a\" becomes "C:\a", while "C:\" stays, since "C:" alone would mean the drive's current
    // directory. One separator at most is removed.
    if (out.size() > 1 && out.back() == '\\' &&
        !(parts.dir == "\\" && parts.name.empty() && parts.ext.empty()))
        out.pop_back();
    return out;
}
}  // namespace

void FileTimeToTm(const FILETIME* fileTime, struct tm* out) {
    struct tm local {};
    if (!pf::LocalBreakdown(pf::UnixFromFileTime(FromFileTime(fileTime)), &local))
        RaiseWinError(kErrorInvalidTime);
    // Tested after the conversion, so a time without a calendar form raises even when the caller
    // wants no fields.
    if (!out) return;
    *out = local;
    out->tm_yday = 0;
    // For mktime, -1 means that daylight saving is to be worked out from the date.
    out->tm_isdst = -1;
}

int32_t FileTimeToTime(const FILETIME* fileTime) {
    struct tm broken {};
    FileTimeToTm(fileTime, &broken);
    return static_cast<int32_t>(pf::LocalToSeconds(&broken));
}

// A GetOSVolID on another thread may already have loaded the old pointer, so the replaced function
// must stay callable.
UncVolumeLookup SetUncVolumeLookup(UncVolumeLookup lookup) {
    return ovcore::detail::UncVolumeLookupHook().exchange(lookup);
}

unsigned char AFileSystemObject::GetWinFileNamesMode() { return gWinFileNamesMode.load(); }
void AFileSystemObject::SetWinFileNamesMode(unsigned char mode) { gWinFileNamesMode.store(mode); }

// An empty directory with a name gives the bare name, but with an empty name it gives "\". A
// directory without a name gets a trailing separator: "C:\a" becomes "C:\a\".
void AWinFileSystemObject::IWinFileSystemObject(const char* directory, const char* name) {
    if (!name) name = "";
    if (!IsValidFileName(name)) xraiseWinFileError(pf::kErrorInvalidName, name);
    std::string next = directory ? directory : path;
    // No directory: the name alone, relative to the current directory. A
    // separator would put the file at the root of the file system.
    if (!(next.empty() && *name) && (next.empty() || next.back() != '\\')) next += '\\';
    next += name;
    if (next.size() > kMaxPath) xraiseWinFileError(pf::kErrorInvalidName, name);
    std::memcpy(path, next.c_str(), next.size() + 1);
}

void AWinFileSystemObject::SetPathRaw(const char* newPath) {
    CopyCut(newPath ? newPath : "", path, sizeof path);
}

unsigned char AWinFileSystemObject::Exists() {
    return pf::GetFileAttributes(path) != pf::kInvalidFileAttributes;
}

// A missing object answers false without its own test because the invalid value, as in Win32, has
// the directory bit set. DirExists must exclude that value explicitly for the same reason.
unsigned char AWinFileSystemObject::FileExists() {
    return (pf::GetFileAttributes(path) & pf::kAttrDirectory) == 0;
}

unsigned char AWinFileSystemObject::DirExists() {
    uint32_t attributes = pf::GetFileAttributes(path);
    return attributes != pf::kInvalidFileAttributes && (attributes & pf::kAttrDirectory) != 0;
}

// The invalid value has the read-only bit set too; ask Exists first to tell a locked object from a
// missing one.
unsigned char AWinFileSystemObject::GetFileLock() {
    return (pf::GetFileAttributes(path) & pf::kAttrReadOnly) != 0;
}

void AWinFileSystemObject::SetFileLock(unsigned char locked) {
    if (pf::SetFileAttributes(path, locked ? pf::kAttrReadOnly : pf::kAttrNormal) != pf::kErrorSuccess)
        RaiseLastError(path);
}

char* AWinFileSystemObject::GetPrintName(char* buffer, int32_t length) {
    PathParts parts = Split(path);
    std::string text = parts.name;
    // "take.aiff" keeps its extension, which is 5 characters with the dot, and so does "take.ra"
    // with 3.
    if (parts.ext.size() != 4) text += parts.ext;
    return CopyCut(text, buffer, length);
}

char* AWinFileSystemObject::GetName(char* buffer, int32_t length) const {
    PathParts parts = Split(path);
    if (parts.name.empty() && parts.ext.empty() && parts.dir == "\\") {
        // A drive root answers its volume label.
        CopyCut("", buffer, length);
        std::string label;
        if (pf::GetVolumeInformation(path, &label, nullptr) != pf::kErrorSuccess) return buffer;
        // The 4 covers the space, two parentheses and the terminator: "DATA (D:)" needs 4 + 2 + 4
        // = 10 bytes. Both early returns leave the empty text written above.
        if (length < static_cast<int32_t>(label.size() + parts.drive.size() + 4)) return buffer;
        std::string text = label.empty() ? "(" + parts.drive + ")" : label + " (" + parts.drive + ")";
        return CopyCut(text, buffer, length);
    }
    // A path ending in a separator, other than a root, gives an empty name; Move relies on this.
    return CopyCut(parts.name + parts.ext, buffer, length);
}

char* AWinFileSystemObject::GetFullPath(char* buffer, int32_t length) const {
    return CopyCut(path, buffer, length);
}

char* AWinFileSystemObject::GetPath(char* buffer, int32_t length) { return GetFullPath(buffer, length); }

// The conversion works in place on the text as already cut to the buffer, so a short buffer yields
// the canonical form of a shortened path.
char* AWinFileSystemObject::GetFullPathCanonical(char* buffer, int32_t length) {
    if (!buffer || length <= 0) return buffer;
    GetFullPath(buffer, length);
    NativePathToCanonical(buffer, length);
    return buffer;
}

// A failed query raises before *out is touched. The returned seconds come from a separate
// conversion, so they do not depend on out.
int32_t AWinFileSystemObject::GetModDate(struct tm* out) {
    pf::FileInfo info;
    if (pf::GetFileAttributesEx(path, &info) != pf::kErrorSuccess) RaiseLastError(path);
    FILETIME time = ToFileTime(info.lastWriteTime);
    if (out) FileTimeToTm(&time, out);
    return FileTimeToTime(&time);
}

int32_t AWinFileSystemObject::GetCreateDate(struct tm* out) {
    pf::FileInfo info;
    if (pf::GetFileAttributesEx(path, &info) != pf::kErrorSuccess) RaiseLastError(path);
    FILETIME time = ToFileTime(info.creationTime);
    if (out) FileTimeToTm(&time, out);
    return FileTimeToTime(&time);
}

void AWinFileSystemObject::Move(ADirLocator* destination, unsigned char replace) {
    ovcore::detail::RaisingOutOfMemory([&] {
        if (!destination || !destination->IsInstanceOf("CoreWinDirLocator")) {
            OV_ASSERT_FAILED("member(dest, CoreWinDirLocator)");
            return;
        }
        char name[kMaxPath + 1];
        char target[kMaxPath + 1];
        GetName(name, sizeof name);
        std::string source = path;
        // With "C:\a\" moved into "C:\b", GetName gives nothing, so the source becomes "C:\a" and
        // the name "a". The path ends up as "C:\b\a", without its old trailing separator.
        if (!name[0]) {
            source = WithoutTrailingSeparator(path);
            PathParts parts = Split(source);
            std::snprintf(name, sizeof name, "%s%s", parts.name.c_str(), parts.ext.c_str());
        }
        destination->GetFullPath(target, sizeof target);
        std::string next = target;
        if (next.empty() || next.back() != '\\') next += '\\';
        next += name;
        // A longer path would have been cut to another object's name: refuse it.
        if (next.size() > kMaxWin32Path) xraiseWinFileError(pf::kErrorInvalidName, next.c_str());
        if (pf::MoveFileEx(source, next, pf::kMoveCopyAllowed | (replace ? pf::kMoveReplaceExisting : 0u)) !=
            pf::kErrorSuccess)
            RaiseLastError(path);
        std::memcpy(path, next.c_str(), next.size() + 1);
    });
}

// "C:\a\old\" renamed to "new" is split as "C:\a\old", giving "C:\a\new"; splitting the unstripped
// path would put the new name inside the directory.
void AWinFileSystemObject::Rename(const char* newName, unsigned char replace) {
    ovcore::detail::RaisingOutOfMemory([&] {
        if (!IsValidFileName(newName)) xraiseWinFileError(pf::kErrorInvalidName, newName);
        std::string source = WithoutTrailingSeparator(path);
        PathParts parts = Split(source);
        std::string next = parts.drive + parts.dir + newName;
        if (next.size() > kMaxPath) xraiseWinFileError(pf::kErrorInvalidName, next.c_str());
        // The forced error comes after the name and length checks but before the disk call, so the
        // object and the path stay as they were.
        if (int32_t forced = GetForceDiskRenameErr()) xraiseWinFileError(forced, path);
        if (pf::MoveFileEx(source, next, replace ? pf::kMoveReplaceExisting : 0u) != pf::kErrorSuccess)
            RaiseLastError(path);
        std::memcpy(path, next.c_str(), next.size() + 1);
    });
}

// For "C:\a\b\f.wav" the first split leaves "C:\a\b" and the second divides it, so Set receives
// "C:\a" and "b". For "C:\f.wav" it receives "C:" and an empty name.
ADirLocator* AWinFileSystemObject::GetParentDir(ADirLocator* result) {
    PathParts parts = Split(path);
    std::string p = parts.drive + parts.dir;
    if (!parts.dir.empty()) p.pop_back();  // the trailing separator
    PathParts up = Split(p);
    std::string parentPath = up.drive + up.dir;
    if (up.dir.size() > 1) parentPath.pop_back();  // a drive root keeps its separator
    if (result) result->Set(parentPath.c_str(), (up.name + up.ext).c_str());
    return result;
}

// The last component is replaced, so an empty name turns "C:\a\b" into "C:\a\".
void AWinFileSystemObject::SetName(const char* name) {
    if (!IsValidFileName(name)) xraiseWinFileError(pf::kErrorInvalidName, name);
    PathParts parts = Split(path);
    std::string next = parts.drive + parts.dir + name;
    if (next.size() > kMaxPath) xraiseWinFileError(pf::kErrorInvalidName, name);
    std::memcpy(path, next.c_str(), next.size() + 1);
}

void AWinFileSystemObject::SetPath(const char* newPath) { IWinFileSystemObject(newPath ? newPath : "", ""); }

OSVolID AWinFileSystemObject::GetOSVolID() {
    OSVolID id;
    PathParts parts = Split(path);
    uint16_t native = 0xFFFF;
    if (!parts.drive.empty()) {
        char letter = parts.drive[0];
        if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
        // Going through uint8_t keeps a byte above 127 from being sign-extended into the 16-bit
        // id.
        native = static_cast<uint8_t>(letter);
        id.Set(&native);
        return id;
    }
    // 0xFFFF is the answer for a path without a drive unless the lookup below knows its share.
    id.Set(&native);
    if (parts.dir.starts_with("\\\\")) {
        // \\server\share\dir\ is cut at its fourth backslash: \\server\share.
        size_t fourth = parts.dir.find('\\', parts.dir.find('\\', 2) + 1);
        // For "\\srv\pub\x\f" dir is "\\srv\pub\x\", the fourth backslash is at index 9, and the
        // first 9 characters are "\\srv\pub".
        std::string root = parts.dir.substr(0, fourth);
        OSVolID found;
        // Loaded once, so the null test and the call use the same pointer even if the hook is
        // exchanged meanwhile.
        UncVolumeLookup lookup = ovcore::detail::UncVolumeLookupHook().load();
        if (lookup && lookup(root.c_str(), &found)) return found;
    }
    return id;
}

void AWinFileSystemObject::SetUniversalPath() {
    std::string universal;
    if (pf::GetUniversalName(path, &universal) != pf::kErrorSuccess) return;
    std::string next;
    // A single leading backslash marks a form that must be rebuilt: "\vol\pub" for "Z:\d\f.wav"
    // gives "\\pub\vol\pub\d\f.wav". The last component goes in front, the drive is dropped, and a
    // separator is added for a drive-relative path.
    if (universal.size() >= 2 && universal[0] == '\\' && universal[1] != '\\') {
        PathParts parts = Split(path);
        std::string rest = universal.substr(1);
        std::string last = universal.substr(universal.rfind('\\') + 1);
        next = "\\\\" + last + "\\" + rest + (parts.dir.starts_with('\\') ? "" : "\\") + parts.dir +
               parts.name + parts.ext;
    } else {
        // Here the answer is taken as the whole new path; nothing of the old one is appended.
        next = universal;
    }
    if (next.size() > kMaxPath) xraiseWinFileError(pf::kErrorInvalidName, next.c_str());
    std::memcpy(path, next.c_str(), next.size() + 1);
}
