// The file stand-in's questions and changes by path (Files.h): attributes,
// listings, directories, deletes, moves and copies, with the named streams
// that follow their file.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>

#include "ovcore/platform/Files.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/platform/internal/FilesPosix.h"

namespace ovcore::platform {
using namespace detail;
namespace {

// The host path of stream `stream` of `name` in host directory `dir`.
std::string StreamPath(const std::string& dir, const std::string& name, std::string_view stream) {
    std::string path = StreamFolder(dir, name);
    path += '/';
    path += stream;
    return path;
}

// The names of the streams of `name` in host directory `dir`.
std::vector<std::string> StreamsOf(const std::string& dir, const std::string& name) {
    std::vector<std::string> streams;
    if (Sys().listNames(StreamFolder(dir, name).c_str(), &streams) != 0) streams.clear();
    return streams;
}

// Removes the stream folder of `name` and ":streams" of `dir` when empty.
void TidyStreamFolders(const std::string& dir, const std::string& name) {
    Sys().rmdir(StreamFolder(dir, name).c_str());
    Sys().rmdir((dir + "/:streams").c_str());
}

uint32_t AttributesOf(const HostStat& st) {
    if (st.isDirectory) return kAttrDirectory;
    return IsReadOnlyFile(st) ? kAttrReadOnly : kAttrNormal;
}

// Copies the bytes of descriptor `in` to `out`. Answers 0 or -1 with errno.
int CopyBytes(int in, int out) {
    const FileSyscalls& sys = Sys();
    std::vector<char> buffer(0x20000);
    for (;;) {
        long got = sys.read(in, buffer.data(), buffer.size());
        if (got <= 0) return got < 0 ? -1 : 0;
        for (long done = 0; done < got;) {
            long wrote = sys.write(out, buffer.data() + done, static_cast<size_t>(got - done));
            if (wrote == 0) errno = ENOSPC;
            if (wrote <= 0) return -1;
            done += wrote;
        }
    }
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
    int result = CopyBytes(in, out);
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
void MoveStreams(const Resolved& from, const Resolved& to) {
    const std::vector<std::string> streams = StreamsOf(from.parentHost, from.name);
    if (streams.empty() || MakeStreamFolder(to.parentHost, to.name) != kErrorSuccess) return;
    for (const std::string& stream : streams) {
        std::string source = StreamPath(from.parentHost, from.name, stream);
        std::string target = StreamPath(to.parentHost, to.name, stream);
        if (Sys().rename(source.c_str(), target.c_str(), 0) != 0 && errno == EXDEV) {
            HostStat st;
            if (Sys().stat(source.c_str(), &st) == 0 && CopyHostFile(source, target, false, st.mode) == 0)
                Sys().unlink(source.c_str());
        }
    }
    TidyStreamFolders(from.parentHost, from.name);
}

void DeleteStreams(const Resolved& file) {
    for (const std::string& stream : StreamsOf(file.parentHost, file.name))
        Sys().unlink(StreamPath(file.parentHost, file.name, stream).c_str());
    TidyStreamFolders(file.parentHost, file.name);
}

}  // namespace

uint32_t detail::MakeStreamFolder(const std::string& parentHost, std::string_view name) {
    const std::string streams = parentHost + "/:streams";
    const std::string folder = StreamFolder(parentHost, name);
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (Sys().mkdir(streams.c_str(), 0777) != 0 && errno != EEXIST) return FromErrno();
        if (Sys().mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST) return Ok();
        if (errno != ENOENT) return FromErrno();  // ENOENT: ":streams" went with another file's last stream
    }
    return FromErrno();
}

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

namespace {
// The entries of host directory `dir` named in `names`, those a Windows path
// can name: the streams folder and refused names stay hidden.
void AppendEntries(std::string dir, const std::vector<std::string>& names, std::vector<DirEntry>* out) {
    if (dir.back() != '/') dir += '/';
    for (const std::string& name : names) {
        if (name.find_first_of(":\\") != std::string::npos || !IsAcceptedComponent(name)) continue;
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

// ---- changes ------------------------------------------------------------------

uint32_t CreateDirectory(std::string_view path) {
    Resolved r;
    if (uint32_t err = Resolve(path, &r)) return err;
    if (!r.stream.empty()) return Fail(kErrorInvalidName);
    if (Sys().mkdir(r.host.c_str(), 0777) != 0) return FromErrno();
    return Ok();
}

namespace {
// Where the components below a path's root start: after "X:" or after
// "\\server\share" (which is no directory to make).
size_t FirstComponent(std::string_view path) {
    auto isSep = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() >= 2 && isSep(path[0]) && isSep(path[1])) {
        size_t serverEnd = path.find_first_of("\\/", 2);
        if (serverEnd == std::string_view::npos) return path.size();
        size_t start = path.find_first_of("\\/", serverEnd + 1);
        return start == std::string_view::npos ? path.size() : start;
    }
    return path.size() >= 2 && path[1] == ':' ? 2 : 0;
}
}  // namespace

uint32_t CreateDirectories(std::string_view windowsPath) {
    Resolved checked;
    if (uint32_t err = Resolve(windowsPath, &checked)) return err;
    // Make each ancestor in turn, from the top; existing ones are fine. Each
    // prefix of a checked path is itself below the drive's directory.
    const std::string path(windowsPath);
    for (size_t start = FirstComponent(path), end = path.find_first_of("\\/", start + 1); start < path.size();
         end = path.find_first_of("\\/", end + 1)) {
        std::string prefix = path.substr(0, end);
        if (GetFileAttributes(prefix) == kInvalidFileAttributes) {
            if (uint32_t err = CreateDirectory(prefix); err != kErrorSuccess && err != kErrorAlreadyExists)
                return err;
        }
        if (end == std::string::npos) break;
    }
    uint32_t attributes = GetFileAttributes(windowsPath);
    if (attributes == kInvalidFileAttributes) return GetLastError();
    if (!(attributes & kAttrDirectory)) return Fail(kErrorAlreadyExists);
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
    if (r.stream.empty()) DeleteStreams(r);
    return Ok();
}

uint32_t RemoveFile(std::string_view path) { return DeleteFile(path); }

namespace {
// Whether `source` may move over `target`: kErrorSuccess with the source's
// stat and whether the target exists, or the refusal.
uint32_t CheckMove(const Resolved& source, const Resolved& target, uint32_t flags, HostStat* st,
                   bool* targetExists) {
    if (Sys().stat(source.host.c_str(), st) != 0) return FromErrno();
    if (IsReadOnlyFile(*st)) return Fail(kErrorAccessDenied);
    if (source.host == target.host) return kErrorSuccess;  // a move onto itself, whatever the volumes
    HostStat existing;
    *targetExists = Sys().stat(target.host.c_str(), &existing) == 0;
    if (*targetExists) {
        if (!(flags & kMoveReplaceExisting)) return Fail(kErrorAlreadyExists);
        if (existing.isDirectory || st->isDirectory || IsReadOnlyFile(existing))
            return Fail(kErrorAccessDenied);
    }
    if (source.volume != target.volume && !(flags & kMoveCopyAllowed)) return Fail(kErrorNotSameDevice);
    return kErrorSuccess;
}

// Renames the host file, or copies and deletes it across host file systems
// when the flags allow.
uint32_t MoveHost(const Resolved& source, const Resolved& target, uint32_t flags, const HostStat& st) {
    const bool replace = (flags & kMoveReplaceExisting) != 0;
    if (RenameHost(source.host, target.host, replace, st.isDirectory) == 0) return kErrorSuccess;
    if (errno == EEXIST) return Fail(kErrorAlreadyExists);
    if (errno != EXDEV || !(flags & kMoveCopyAllowed) || st.isDirectory) return FromErrno();
    if (CopyHostFile(source.host, target.host, !replace, st.mode) != 0)
        return errno == EEXIST ? Fail(kErrorAlreadyExists) : FromErrno();
    if (Sys().unlink(source.host.c_str()) != 0) return FromErrno();
    return kErrorSuccess;
}
}  // namespace

uint32_t MoveFileEx(std::string_view from, std::string_view to, uint32_t flags) {
    Resolved source, target;
    if (uint32_t err = Resolve(from, &source)) return err;
    if (uint32_t err = Resolve(to, &target)) return err;
    if (!source.stream.empty() || !target.stream.empty() || source.isRoot || target.isRoot)
        return Fail(kErrorInvalidParameter);
    HostStat st;
    bool targetExists = false;
    if (uint32_t err = CheckMove(source, target, flags, &st, &targetExists)) return err;
    if (source.host == target.host) return Ok();
    if (uint32_t err = MoveHost(source, target, flags, st)) return err;
    if (targetExists) DeleteStreams(target);
    if (!st.isDirectory) MoveStreams(source, target);
    return Ok();
}

uint32_t RenameFile(std::string_view from, std::string_view to, bool replace) {
    return MoveFileEx(from, to, replace ? uint32_t{kMoveReplaceExisting} : uint32_t{0});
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

}  // namespace ovcore::platform
