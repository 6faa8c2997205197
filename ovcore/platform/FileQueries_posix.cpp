// The file stand-in's questions by path (Files.h): attributes and
// listings, which never show the folders of named streams nor a change's
// files on their way.
#include <string>
#include <vector>

#include "ovcore/platform/Files.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/platform/internal/FilesPosix.h"

namespace ovcore::platform {
using namespace detail;
namespace {
uint32_t AttributesOf(const HostStat& st) {
    if (st.isDirectory) return kAttrDirectory;
    return IsReadOnlyFile(st) ? kAttrReadOnly : kAttrNormal;
}

}  // namespace

bool detail::IsReadOnlyFile(const HostStat& st) { return !st.isDirectory && (st.mode & 0222) == 0; }

void detail::FillInfo(const HostStat& st, FileInfo* out) {
    out->attributes = AttributesOf(st);
    out->size = st.size;
    out->fileIndex = st.inode;
    out->device = st.device;
    out->lastWriteTime = FileTimeFromUnix(st.mtimeSec, st.mtimeNsec);
    out->lastAccessTime = FileTimeFromUnix(st.atimeSec, st.atimeNsec);
    out->creationTime = st.hasBirthTime ? FileTimeFromUnix(st.birthSec, st.birthNsec) : out->lastWriteTime;
}

// ---- questions ----------------------------------------------------------------

uint32_t GetFileAttributes(std::string_view path) {
    FileInfo info;
    if (GetFileAttributesEx(path, &info) != kErrorSuccess) return kInvalidFileAttributes;
    return info.attributes;
}

PathKind GetPathKind(std::string_view windowsPath) {
    uint32_t attributes = GetFileAttributes(windowsPath);
    if (attributes == kInvalidFileAttributes) return PathKind::kMissing;
    return (attributes & kAttrDirectory) ? PathKind::kDirectory : PathKind::kFile;
}

uint32_t GetFileAttributesEx(std::string_view path, FileInfo* out) {
    Resolved r;
    if (uint32_t err = Resolve(path, &r)) return err;
    HostStat st;
    if (Sys().stat(r.host.c_str(), &st) != 0) return FromErrno();
    if (out) FillInfo(st, out);
    return Ok();
}

namespace {
// The entries of host directory `dir` named in `names`, those a Windows path
// can name: the streams folder and refused names stay hidden.
void AppendEntries(std::string dir, const std::vector<std::string>& names, std::vector<DirEntry>* out) {
    if (dir.back() != '/') dir += '/';
    for (const std::string& name : names) {
        if (name.find_first_of(":\\") != std::string::npos || !IsAcceptedComponent(name)) continue;
        if (IsChangeName(name, kTempPrefix)) continue;  // a change's file on its way
        HostStat entry;
        if (Sys().stat((dir + name).c_str(), &entry) != 0) continue;
        DirEntry item;
        item.name = name;
        FillInfo(entry, &item.info);
        if (out) out->push_back(std::move(item));
    }
}
}  // namespace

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
    AppendEntries(r.host, names, out);
    return Ok();
}

}  // namespace ovcore::platform
