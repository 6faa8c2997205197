// The file stand-in's questions and changes by path (Files.h): attributes,
// listings, directories, deletes, moves and copies, with the named streams
// that follow their file.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <vector>

#include "ovcore/platform/Files.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/platform/internal/FilesPosix.h"

namespace ovcore::platform {
using namespace detail;
namespace {

// Host path `dir` + "/" + `name`.
std::string Joined(const std::string& dir, std::string_view name) {
    std::string path = dir;
    path += '/';
    path += name;
    return path;
}

// The names of the streams of `name` in host directory `dir` into
// *streams: 0, or -1 with errno when the folder cannot be listed. A listing
// that fails is no "no streams": a change that took it so would leave the
// streams behind under the old name, for the next file of that name.
int ListStreams(const std::string& dir, const std::string& name, std::vector<std::string>* streams) {
    streams->clear();
    if (Sys().listNames(StreamFolder(dir, name).c_str(), streams) == 0) return 0;
    streams->clear();
    return errno == ENOENT ? 0 : -1;
}

// Removes the stream folder of `name` and ":streams" of `dir` when empty.
void TidyStreamFolders(const std::string& dir, const std::string& name) {
    Sys().rmdir(StreamFolder(dir, name).c_str());
    TidyAsideFolder(dir);
}

// Removes what a change moved aside (a file, or a folder of streams);
// best effort: whatever stays is in the hidden aside folder, no file's.
void RemoveAside(const std::string& aside, const std::string& dir) {
    if (aside.empty()) return;
    std::vector<std::string> names;
    if (Sys().listNames(aside.c_str(), &names) == 0) {
        for (const std::string& n : names) Sys().unlink(Joined(aside, n).c_str());
        Sys().rmdir(aside.c_str());
    } else {
        Sys().unlink(aside.c_str());
    }
    TidyAsideFolder(dir);
}

// Moves host `from` into the aside folder of `dir` under the first free
// name, into *aside. 0 or -1 with errno (nothing moved).
int MoveAside(const std::string& from, const std::string& dir, bool isDirectory, std::string* aside) {
    if (MakeAsideFolder(dir) != 0) return -1;
    for (int n = 0, remade = 0; n < kAsideNames; ++n) {
        *aside = AsideName(dir, n);
        if (RenameHost(from, *aside, false, isDirectory) == 0) return 0;
        // Another change's tidying may take the empty aside folder away
        // between its making and the rename: made again, a few times.
        if (errno == ENOENT && remade++ < 8 && MakeAsideFolder(dir) == 0) {
            --n;
            continue;
        }
        if (errno != EEXIST && errno != ENOTEMPTY) break;
    }
    const int err = errno;
    aside->clear();
    TidyAsideFolder(dir);
    errno = err;
    return -1;
}

// Puts back what MoveAside moved; best effort (the change already failed).
void PutBack(const std::string& aside, const std::string& to, const std::string& dir) {
    if (aside.empty()) return;
    const int err = errno;
    Sys().rename(aside.c_str(), to.c_str(), 0);
    TidyAsideFolder(dir);
    errno = err;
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

}  // namespace

int detail::RenameHost(const std::string& from, const std::string& to, bool replace, bool isDirectory) {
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

std::string detail::AsideFolder(const std::string& dir) { return dir + "/:streams/:aside"; }

std::string detail::AsideName(const std::string& dir, int n) {
    return AsideFolder(dir) + "/" + std::to_string(n);
}

int detail::MakeAsideFolder(const std::string& dir) {
    for (const std::string& folder : {dir + "/:streams", AsideFolder(dir)})
        if (Sys().mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return -1;
    return 0;
}

int detail::MakeStagingPlace(const std::string& dir, bool* inDir) {
    *inDir = false;
    if (MakeAsideFolder(dir) == 0) return 0;
    if (errno != EINVAL && errno != EACCES && errno != EPERM) return -1;
    *inDir = true;
    return 0;
}

std::string detail::StagingName(const std::string& dir, int n, bool inDir) {
    return inDir ? dir + "/.ovstage-" + std::to_string(n) : AsideName(dir, n);
}

void detail::TidyAsideFolder(const std::string& dir) {
    const int err = errno;
    Sys().rmdir(AsideFolder(dir).c_str());
    Sys().rmdir((dir + "/:streams").c_str());
    errno = err;
}

namespace {

// Copies host file `from` over `to` (in host directory `dir`) only once the
// copy is whole: it is written beside, in the aside folder, and renamed into
// place (without replace, an existing target is EEXIST and nothing changes),
// so a disk that fills keeps the old target. Answers 0 or -1 with errno.
int CopyHostFileBeside(const std::string& from, const std::string& to, const std::string& dir, bool replace,
                       uint32_t mode) {
    bool inDir = false;
    if (MakeStagingPlace(dir, &inDir) != 0) return -1;
    int result = -1;
    std::string staged;
    for (int n = 0; n < kAsideNames && result != 0; ++n) {
        staged = StagingName(dir, n, inDir);
        result = CopyHostFile(from, staged, true, mode);
        if (result != 0 && errno != EEXIST) break;
    }
    if (result == 0 && RenameHost(staged, to, replace, false) != 0) {
        const int err = errno;
        Sys().unlink(staged.c_str());
        errno = err;
        result = -1;
    }
    TidyAsideFolder(dir);
    return result;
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

namespace {
// Makes each missing directory of `path` in turn, from the top, into *made
// (existing ones are fine). Each prefix of a checked path is itself below
// the drive's directory.
uint32_t MakeEachLevel(const std::string& path, std::vector<std::string>* made) {
    for (size_t start = FirstComponent(path), end = path.find_first_of("\\/", start + 1); start < path.size();
         end = path.find_first_of("\\/", end + 1)) {
        std::string prefix = path.substr(0, end);
        if (GetFileAttributes(prefix) == kInvalidFileAttributes) {
            const uint32_t err = CreateDirectory(prefix);
            if (err == kErrorSuccess) made->push_back(prefix);
            if (err != kErrorSuccess && err != kErrorAlreadyExists) return err;
        }
        if (end == std::string::npos) break;
    }
    return kErrorSuccess;
}
}  // namespace

uint32_t CreateDirectories(std::string_view windowsPath) {
    Resolved checked;
    if (uint32_t err = Resolve(windowsPath, &checked)) return err;
    // All or nothing: a level that cannot be made takes the ones made before
    // it away again.
    std::vector<std::string> made;
    uint32_t err = MakeEachLevel(std::string(windowsPath), &made);
    const uint32_t attributes =
        err == kErrorSuccess ? GetFileAttributes(windowsPath) : kInvalidFileAttributes;
    if (err == kErrorSuccess && attributes == kInvalidFileAttributes) err = GetLastError();
    if (err == kErrorSuccess && !(attributes & kAttrDirectory)) err = kErrorAlreadyExists;
    if (err == kErrorSuccess) return Ok();
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        Resolved level;
        if (Resolve(*it, &level) == kErrorSuccess) Sys().rmdir(level.host.c_str());
    }
    return Fail(err);
}

namespace {
// Removes the empty directory `r` and its named streams, or neither.
uint32_t RemoveDirectoryAndStreams(const Resolved& r);
}  // namespace

uint32_t RemoveDirectory(std::string_view path) {
    Resolved r;
    if (uint32_t err = Resolve(path, &r)) return err;
    if (r.isRoot) return Fail(kErrorAccessDenied);
    if (!r.stream.empty()) return Fail(kErrorDirectory);
    return RemoveDirectoryAndStreams(r);
}

namespace {

// The steps of one change of stored files, each leaving its undo: a change
// that fails takes them back, newest first, so the files are as they were
// (best effort: the host may refuse an undo too), and a change that is whole
// removes what it moved aside. errno is kept across both.
class Steps {
public:
    Steps() = default;
    Steps(const Steps&) = delete;
    Steps& operator=(const Steps&) = delete;
    ~Steps() {
        const int err = errno;
        if (!done_)
            for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) (*it)();
        else
            for (const auto& step : after_) step();
        errno = err;
    }
    void Undo(std::function<void()> step) { undo_.push_back(std::move(step)); }
    void After(std::function<void()> step) { after_.push_back(std::move(step)); }
    void Done() { done_ = true; }

private:
    std::vector<std::function<void()>> undo_, after_;
    bool done_ = false;
};

// Makes ":streams" of host directory `dir`. 0 or -1 with errno.
int MakeStreamsRoot(const std::string& dir) {
    return Sys().mkdir((dir + "/:streams").c_str(), 0777) == 0 || errno == EEXIST ? 0 : -1;
}

}  // namespace

namespace {
// Lists r's streams and moves their folder aside, to be put back if the
// change fails and removed once it is whole (a listing that fails is a
// failure). folder and aside outlive steps, whose actions name them.
uint32_t StreamsAside(const Resolved& r, std::string* folder, std::string* aside, Steps& steps) {
    std::vector<std::string> streams;
    if (ListStreams(r.parentHost, r.name, &streams) != 0) return FromErrno();
    *folder = StreamFolder(r.parentHost, r.name);
    if (streams.empty()) return 0;
    if (MoveAside(*folder, r.parentHost, true, aside) != 0) return FromErrno();
    steps.Undo([&r, folder, aside] { PutBack(*aside, *folder, r.parentHost); });
    steps.After([&r, aside] { RemoveAside(*aside, r.parentHost); });
    return 0;
}

uint32_t RemoveDirectoryAndStreams(const Resolved& r) {
    // A folder's streams go with it, as a file's do: listed and moved aside
    // first, put back if the folder stays.
    std::string folder, aside;
    Steps steps;
    if (uint32_t err = StreamsAside(r, &folder, &aside, steps)) return err;
    if (Sys().rmdir(r.host.c_str()) != 0) {
        const int err = errno;
        HostStat st;
        if (err == ENOTDIR && Sys().stat(r.host.c_str(), &st) == 0) return Fail(kErrorDirectory);
        errno = err;
        return FromErrno();
    }
    steps.Done();
    steps.After([&] { TidyStreamFolders(r.parentHost, r.name); });
    return Ok();
}
}  // namespace

uint32_t DeleteFile(std::string_view path) {
    Resolved r;
    if (uint32_t err = Resolve(path, &r)) return err;
    HostStat st;
    if (Sys().stat(r.host.c_str(), &st) != 0) return FromErrno();
    if (st.isDirectory || IsReadOnlyFile(st)) return Fail(kErrorAccessDenied);
    if (!r.stream.empty()) return Sys().unlink(r.host.c_str()) == 0 ? Ok() : FromErrno();
    // The streams go with their file or the delete fails: they are listed
    // and moved aside before the file goes, and put back if it stays.
    std::string folder, aside;
    Steps steps;
    if (uint32_t err = StreamsAside(r, &folder, &aside, steps)) return err;
    if (Sys().unlink(r.host.c_str()) != 0) return FromErrno();
    steps.Done();
    steps.After([&] { TidyStreamFolders(r.parentHost, r.name); });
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

// The move of a file or a folder with its named streams (those of a folder's
// files live inside it), whole or not at all: the
// streams of both names are listed before anything changes; what the target
// name holds (its file, its streams, streams no file owns) is moved aside,
// then the file and its streams folder move (renamed, or across host file
// systems copied beside the target first), and what was moved aside goes.
class FileMove {
public:
    FileMove(const Resolved& source, const Resolved& target, uint32_t flags, const HostStat& st)
        : source_(source), target_(target), flags_(flags), st_(st) {}

    uint32_t Run(bool targetExists) {
        if (ListStreams(source_.parentHost, source_.name, &sourceStreams_) != 0) return FromErrno();
        if (ListStreams(target_.parentHost, target_.name, &targetStreams_) != 0) return FromErrno();
        // Without streams on either side a replacing rename is whole by
        // itself, and needs no aside folder (which some file systems refuse).
        if (targetExists && sourceStreams_.empty() && targetStreams_.empty()) {
            if (RenameHost(source_.host, target_.host, true, st_.isDirectory) == 0) return Ok();
            if (errno != EXDEV || !(flags_ & kMoveCopyAllowed)) return FromErrno();
        }
        if (targetExists && Aside(target_.host, false, &oldFile_) != 0) return FromErrno();
        if (!targetStreams_.empty() && Aside(targetFolder_, true, &oldStreams_) != 0) return FromErrno();
        if (RenameHost(source_.host, target_.host, false, st_.isDirectory) == 0) {
            steps_.Undo([this] { RenameHost(target_.host, source_.host, false, st_.isDirectory); });
            if (uint32_t err = MoveStreamFolder()) return err;
        } else if (errno == EXDEV && (flags_ & kMoveCopyAllowed) && !st_.isDirectory) {
            if (uint32_t err = CopyAcross()) return err;
        } else {
            return errno == EEXIST ? Fail(kErrorAlreadyExists) : FromErrno();
        }
        steps_.Done();
        steps_.After([this] { TidyStreamFolders(source_.parentHost, source_.name); });
        return Ok();
    }

private:
    // Moves `path` of the target's directory aside, to be put back if the
    // move fails and removed once it is whole.
    int Aside(const std::string& path, bool isDirectory, std::string* aside) {
        if (MoveAside(path, target_.parentHost, isDirectory, aside) != 0) return -1;
        steps_.Undo([this, path, aside] { PutBack(*aside, path, target_.parentHost); });
        steps_.After([this, aside] { RemoveAside(*aside, target_.parentHost); });
        return 0;
    }

    uint32_t MoveStreamFolder() {
        if (sourceStreams_.empty()) return kErrorSuccess;
        if (MakeStreamsRoot(target_.parentHost) != 0) return FromErrno();
        if (RenameHost(sourceFolder_, targetFolder_, false, true) != 0) return FromErrno();
        steps_.Undo([this] { RenameHost(targetFolder_, sourceFolder_, false, true); });
        return kErrorSuccess;
    }

    // Across host file systems: the file and its streams are copied beside
    // the target, put in place, and the source goes last (its streams aside
    // first, so that a source that stays keeps them).
    uint32_t CopyAcross() {
        if (CopyBeside(source_.host, st_.mode, &staged_) != 0) return FromErrno();
        if (uint32_t err = StageStreams()) return err;
        if (RenameHost(staged_, target_.host, false, false) != 0)
            return errno == EEXIST ? Fail(kErrorAlreadyExists) : FromErrno();
        steps_.Undo([this] { RenameHost(target_.host, staged_, false, false); });
        if (!stagedStreams_.empty()) {
            if (RenameHost(stagedStreams_, targetFolder_, false, true) != 0) return FromErrno();
            steps_.Undo([this] { RenameHost(targetFolder_, stagedStreams_, false, true); });
        }
        if (!sourceStreams_.empty()) {
            if (MoveAside(sourceFolder_, source_.parentHost, true, &sourceAside_) != 0) return FromErrno();
            steps_.Undo([this] { PutBack(sourceAside_, sourceFolder_, source_.parentHost); });
            steps_.After([this] { RemoveAside(sourceAside_, source_.parentHost); });
        }
        if (Sys().unlink(source_.host.c_str()) != 0) return FromErrno();
        return kErrorSuccess;
    }

    // Copies host file `from` to a fresh name in the target's aside folder.
    int CopyBeside(const std::string& from, uint32_t mode, std::string* staged) {
        bool inDir = false;
        if (MakeStagingPlace(target_.parentHost, &inDir) != 0) return -1;
        for (int n = 0; n < kAsideNames; ++n) {
            *staged = StagingName(target_.parentHost, n, inDir);
            if (CopyHostFile(from, *staged, true, mode) == 0) {
                steps_.Undo([this, staged] { RemoveAside(*staged, target_.parentHost); });
                return 0;
            }
            if (errno != EEXIST) break;
        }
        return -1;
    }

    // Copies the source's streams into a fresh folder beside the target.
    uint32_t StageStreams() {
        if (sourceStreams_.empty()) return kErrorSuccess;
        std::string folder;
        int made = -1;
        for (int n = 0; n < kAsideNames && made != 0; ++n) {
            folder = AsideName(target_.parentHost, n);
            made = Sys().mkdir(folder.c_str(), 0777);
            if (made != 0 && errno != EEXIST) return FromErrno();
        }
        if (made != 0) return FromErrno();
        stagedStreams_ = folder;
        steps_.Undo([this] { RemoveAside(stagedStreams_, target_.parentHost); });
        for (const std::string& stream : sourceStreams_) {
            const std::string from = Joined(sourceFolder_, stream);
            HostStat st;
            if (Sys().stat(from.c_str(), &st) != 0 ||
                CopyHostFile(from, Joined(folder, stream), true, st.mode) != 0)
                return FromErrno();
        }
        return kErrorSuccess;
    }

    const Resolved& source_;
    const Resolved& target_;
    const uint32_t flags_;
    const HostStat& st_;
    const std::string sourceFolder_ = StreamFolder(source_.parentHost, source_.name);
    const std::string targetFolder_ = StreamFolder(target_.parentHost, target_.name);
    std::vector<std::string> sourceStreams_, targetStreams_;
    std::string oldFile_, oldStreams_, staged_, stagedStreams_, sourceAside_;
    Steps steps_;  // last: its undos use the members above
};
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
    return FileMove(source, target, flags, st).Run(targetExists);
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
    // Copied beside and renamed over: a disk that fills keeps the old target.
    // A stream target is written in place (its file's folder holds it).
    const int copied = target.stream.empty() ? CopyHostFileBeside(source.host, target.host, target.parentHost,
                                                                  !failIfExists, st.mode)
                                             : CopyHostFile(source.host, target.host, failIfExists, st.mode);
    if (copied != 0) return errno == EEXIST ? Fail(kErrorFileExists) : FromErrno();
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
