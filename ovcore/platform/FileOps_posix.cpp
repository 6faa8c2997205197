// The file stand-in's changes by path (Files.h): attributes, directories,
// deletes, moves and copies, with the named streams that follow their file.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <span>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "ovcore/platform/Files.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/platform/internal/FilesPosix.h"

namespace ovcore::platform {
using namespace detail;
namespace {
// The buffer of a copy, made before anything is opened: nothing allocates
// once the target is.
constexpr size_t kCopyBuffer = 0x20000;

// Copies the bytes of descriptor `in` to `out` through `buffer`. Answers 0
// or -1 with errno.
int CopyBytes(int in, int out, std::span<char> buffer) {
    const FileSyscalls& sys = Sys();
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

// Copies the open `in` into `out`, the open host file `to`, closing both;
// `to` then takes `mode`, and a partial one is removed. Allocates nothing.
// Answers 0 or -1 with errno.
int CopyOpenHostFile(int in, int out, const std::string& to, uint32_t mode, std::span<char> buffer) {
    const FileSyscalls& sys = Sys();
    int result = CopyBytes(in, out, buffer);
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

// Copies host file `from` to `to` (created, or truncated unless exclusive);
// a partial target is removed. Answers 0 or -1 with errno.
int CopyHostFile(const std::string& from, const std::string& to, bool exclusive, uint32_t mode) {
    const FileSyscalls& sys = Sys();
    std::vector<char> buffer(kCopyBuffer);
    int in = sys.open(from.c_str(), O_RDONLY, 0);
    if (in < 0) return -1;
    int out = sys.open(to.c_str(), O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC), 0666);
    if (out < 0) {
        int err = errno;
        sys.close(in);
        errno = err;
        return -1;
    }
    return CopyOpenHostFile(in, out, to, mode, buffer);
}

// A host file open for reading, with the stat of the file opened; closed
// with its owner (keeping errno).
class OpenSource {
public:
    OpenSource() = default;
    OpenSource(const OpenSource&) = delete;
    OpenSource& operator=(const OpenSource&) = delete;
    ~OpenSource() { Close(); }
    void Close() {
        if (fd_ < 0) return;
        const int err = errno;
        Sys().close(std::exchange(fd_, -1));
        errno = err;
    }
    uint32_t Open(const std::string& from, int flags = 0) {
        fd_ = Sys().open(from.c_str(), O_RDONLY | flags, 0);
        if (fd_ < 0) return FromErrno();
        return Sys().fstat(fd_, &stat_) == 0 ? kErrorSuccess : FromErrno();
    }
    const HostStat& Stat() const { return stat_; }
    // Copies the file into the replacer's new file.
    uint32_t CopyTo(FileReplacer& to) const {
        std::vector<std::byte> buffer(0x20000);
        for (;;) {
            const long got = Sys().read(fd_, buffer.data(), buffer.size());
            if (got < 0) return Fail(FromErrno());
            if (got == 0) return Ok();
            if (uint32_t code = to.Write(std::span(buffer).first(static_cast<size_t>(got))))
                return Fail(code);
        }
    }

private:
    int fd_ = -1;
    HostStat stat_;
};

// Opens host file `from`, a copy's source, without waiting: a pipe or
// device that came at the name since the copy looked would wait for its
// other end, or never end. A regular file only.
uint32_t OpenCopySource(const std::string& from, OpenSource& in) {
    if (uint32_t err = in.Open(from, O_NONBLOCK)) return Fail(err);
    return S_ISREG(in.Stat().mode) ? kErrorSuccess : Fail(kErrorAccessDenied);
}

// rename(2) leaves both names where they are two of one file; the host's
// own move takes the source's away. After a replacing rename of a file: 0,
// or -1 with errno where that name could not go (nothing changed). The
// source name is taken in one rename to a name of this change's own, and
// the file removed by that name once it is known to be the same file: a
// file another change puts at the source name meanwhile stays. The file
// is held first, so a clearing leaves it under that name; one that cannot
// be held goes unheld. Without room for the new name it goes by its own.
int DropSourceOfSameFile(const std::string& from, const std::string& to) {
    const FileSyscalls& sys = Sys();
    const int err = errno;
    HostStat a, b;
    const bool same = sys.linkStat(from.c_str(), &a) == 0 && sys.linkStat(to.c_str(), &b) == 0 &&
                      a.device == b.device && a.inode == b.inode;
    errno = err;
    if (!same) return 0;
    NameHold hold;
    if (hold.Take(from) == 0 && (hold.Stat(&a) != 0 || a.device != b.device || a.inode != b.inode))
        return 0;  // another file has the name by now: it came after the move
    const std::string away = JoinPath(FolderOf(from), ProcessUniqueName(kTempPrefix));
    if (sys.rename(from.c_str(), away.c_str(), 0) != 0)
        return (errno == ENOSPC || errno == EDQUOT) && sys.unlink(from.c_str()) == 0 ? 0 : -1;
    if (sys.linkStat(away.c_str(), &a) == 0 && a.device == b.device && a.inode == b.inode) {
        if (sys.unlink(away.c_str()) == 0) return 0;
        const int refusal = errno;
        if (RenameHost(away, from, false, false) != 0) return 0;  // a second name a clearing takes
        errno = refusal;
        return -1;
    }
    // Another file, given the name since the look: it goes back, unless the
    // name was taken again meanwhile (then that one came last).
    if (RenameHost(away, from, false, false) != 0 && errno == EEXIST) sys.unlink(away.c_str());
    return 0;
}
}  // namespace

int detail::RenameHost(const std::string& from, const std::string& to, bool replace, bool isDirectory) {
    const FileSyscalls& sys = Sys();
    if (replace) {
        if (sys.rename(from.c_str(), to.c_str(), 0) != 0) return -1;
        return isDirectory ? 0 : DropSourceOfSameFile(from, to);
    }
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
// The host paths of the levels a CreateDirectories made, removed again
// newest first unless kept (also when memory runs out meanwhile). Room for
// every level is taken first, so that recording one allocates nothing.
class MadeLevels {
public:
    explicit MadeLevels(size_t levels) { hosts_.reserve(levels); }
    MadeLevels(const MadeLevels&) = delete;
    MadeLevels& operator=(const MadeLevels&) = delete;
    ~MadeLevels() {
        if (keep_) return;
        const int err = errno;
        for (auto it = hosts_.rbegin(); it != hosts_.rend(); ++it) Sys().rmdir(it->c_str());
        errno = err;
    }
    void Add(std::string&& host) { hosts_.push_back(std::move(host)); }
    void Keep() { keep_ = true; }

private:
    std::vector<std::string> hosts_;
    bool keep_ = false;
};

// Makes each missing directory of `path` in turn, from the top, into *made
// (existing ones are fine); *lastFolder tells whether the last level was
// made here or seen as a directory. Each prefix of a checked path is itself
// below the drive's directory.
uint32_t MakeEachLevel(const std::string& path, MadeLevels* made, bool* lastFolder) {
    for (size_t start = FirstComponent(path), end = path.find_first_of("\\/", start + 1); start < path.size();
         end = path.find_first_of("\\/", end + 1)) {
        std::string prefix = path.substr(0, end);
        const uint32_t attributes = GetFileAttributes(prefix);
        *lastFolder = attributes != kInvalidFileAttributes && (attributes & kAttrDirectory);
        if (attributes == kInvalidFileAttributes) {
            Resolved level;
            if (uint32_t err = Resolve(prefix, &level)) return err;
            const uint32_t err = CreateDirectory(prefix);
            *lastFolder = err == kErrorSuccess;
            if (err == kErrorSuccess) made->Add(std::move(level.host));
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
    MadeLevels made(static_cast<size_t>(std::count_if(windowsPath.begin(), windowsPath.end(),
                                                      [](char c) { return c == '\\' || c == '/'; })) +
                    1);
    bool lastFolder = false;
    uint32_t err = MakeEachLevel(std::string(windowsPath), &made, &lastFolder);
    // A folder made or seen here is done, whatever another change does to it
    // afterwards (its removal comes after the make). Only a name that was
    // there already, as something unseen, is looked at again.
    if (err == kErrorSuccess && !lastFolder) {
        const uint32_t attributes = GetFileAttributes(windowsPath);
        if (attributes == kInvalidFileAttributes) err = GetLastError();
        if (err == kErrorSuccess && !(attributes & kAttrDirectory)) err = kErrorAlreadyExists;
    }
    if (err != kErrorSuccess) return Fail(err);
    made.Keep();
    return Ok();
}

namespace {

// The undo of one change's steps, taken back newest first unless Keep() is
// called. Each undo is recorded before its step, over names made
// beforehand, so nothing here allocates or raises; errno is kept.
class Undo {
public:
    enum Kind { kRenameBack, kRenameOver, kUnlink };
    Undo() = default;
    Undo(const Undo&) = delete;
    Undo& operator=(const Undo&) = delete;
    ~Undo() {
        if (keep_) return;
        const int err = errno;
        while (count_ > 0) Run(steps_[--count_]);
        errno = err;
    }
    // Records the undo of a step about to be made: `a` renamed back to `b`
    // (without replacing, or over what is there), or removed.
    void Push(Kind kind, const std::string* a, const std::string* b = nullptr, bool directory = false) {
        if (count_ < steps_.size()) steps_[count_++] = Step{kind, a, b, directory};
    }
    // The step failed: it has nothing to undo.
    void Pop() {
        if (count_ > 0) --count_;
    }
    void Keep() { keep_ = true; }

private:
    struct Step {
        Kind kind;
        const std::string* a;
        const std::string* b;
        bool directory;
    };
    static void Run(const Step& s) {
        switch (s.kind) {
            case kRenameBack: RenameHost(*s.a, *s.b, false, s.directory); break;
            case kRenameOver: Sys().rename(s.a->c_str(), s.b->c_str(), 0); break;
            case kUnlink: Sys().unlink(s.a->c_str()); break;
        }
    }
    std::array<Step, 16> steps_{};
    size_t count_ = 0;
    bool keep_ = false;
};

// Renames host `from` to the free name `to`, its undo recorded first.
int RenameStep(Undo& undo, const std::string& from, const std::string& to, bool directory) {
    undo.Push(Undo::kRenameBack, &to, &from, directory);
    if (RenameHost(from, to, false, directory) == 0) return 0;
    undo.Pop();
    return -1;
}

// A name's streams, learnt before a change, with every name the change may
// need for them made beforehand: the change allocates nothing once begun.
struct StreamPaths {
    std::string root;                            // "<dir>/:streams"
    std::string folder;                          // "<dir>/:streams/<name>"
    std::string aside;                           // where this change may set the folder aside, its own
    std::vector<std::string> files, asideFiles;  // the streams, in each place
    bool exists = false;                         // the folder is there
};

int LearnStreams(const std::string& dir, std::string_view name, StreamPaths* out) {
    *out = StreamPaths();
    std::vector<std::string> names;
    if (ListStreams(dir, name, &names, &out->exists) != 0) return -1;
    if (!out->exists) return 0;
    out->root = JoinPath(dir, ":streams");
    out->folder = StreamFolder(dir, name);
    out->aside = JoinPath(out->root, ProcessUniqueName(kSetAsidePrefix));
    for (const std::string& n : names) {
        out->files.push_back(JoinPath(out->folder, n));
        out->asideFiles.push_back(JoinPath(out->aside, n));
    }
    return 0;
}

// Removes the streams of a file that has gone; where any stays, its folder
// is set aside (a rename: no room needed), so no later file of the name
// finds it. The caller holds the folder's lock. Answers whether no stream
// stays at the name; where one does, errno says why (else it is kept).
// Allocates nothing.
bool RemoveStreams(const StreamPaths& s) {
    const int err = errno;
    bool gone = UnlinkAll(s.files);
    int why = errno;
    if (!gone || (Sys().rmdir(s.folder.c_str()) != 0 && errno != ENOENT)) {
        if (RenameHost(s.folder, s.aside, false, true) == 0)
            gone = true;
        else if (!gone)
            why = errno;
    }
    errno = gone ? err : why;
    return gone;
}

// The streams locks of a change of two folders (named before its first
// step), taken in one order; each folder's ":streams" goes when it empties
// as the change's last step, after its undo.
class ChangeLocks {
public:
    ChangeLocks(const std::string& first, const std::string& second) : first_(first), second_(second) {}
    ChangeLocks(const ChangeLocks&) = delete;
    ChangeLocks& operator=(const ChangeLocks&) = delete;
    ~ChangeLocks() { Finish(); }
    int Take(bool makeSecond) { return TakeStreamsLocks(first_, false, second_, makeSecond); }
    bool Held() const { return first_.Held(); }
    // The first folder's ":streams" has become the second's, its lock with it.
    void FirstRootMoved() { second_.TakeOver(first_); }
    bool SecondHeld() const { return second_.Held(); }
    // The errno where the second folder's lock was there, or asked for
    // with make, and not had (StreamsLock::Missed); else 0.
    int SecondMissed() const { return second_.Missed(); }
    // The errno where a folder's lock file could not be opened or locked
    // as a call failed (StreamsLock::Failed); else 0.
    int Failed() const { return first_.Failed() != 0 ? first_.Failed() : second_.Failed(); }
    // The change touches streams: its end looks whether ":streams" empties.
    // A change of files alone leaves the lock file, so that it takes no
    // host call that changes anything but its own.
    void Tidy() { tidy_ = true; }
    // Ends the change: the locks go, and with Tidy its empty ":streams".
    void Finish() {
        if (!tidy_) {
            second_.Release();
            first_.Release();
            return;
        }
        RemoveStreamsRoot(second_);
        RemoveStreamsRoot(first_);
    }

private:
    StreamsLock first_, second_;
    bool tidy_ = false;
};

// What changes left in host folder `dir` goes: named temporaries (judged by
// their holds), and only where the change holds the folder's lock
// (`locked`) the streams set aside, which a change holding it may still
// need.
void ClearLeftoversWhereLocked(const std::string& dir, bool locked) {
    if (locked)
        ClearLeftoversLocked(dir);
    else
        ClearTemporaries(dir);
}

// The refusal of a failed rename or link.
uint32_t MoveRefusal() { return errno == EEXIST ? Fail(kErrorAlreadyExists) : FromErrno(); }

// Removes the empty host folder `host`, where what changes left is all it
// holds (a named temporary nobody holds, streams set aside or of a file
// that is gone). A folder a FileReplacer writes a new file into holds that
// file already.
uint32_t RemoveFolderItself(const std::string& host) {
    ChangeLocks inner(host, host);
    FolderInUse alone;
    if (!alone.TakeAlone(host)) return Fail(kErrorDirNotEmpty);
    if (Sys().rmdir(host.c_str()) == 0) return Ok();
    int err = errno;
    if (err == ENOTEMPTY || err == EEXIST) {
        // What is left goes under the folder's streams lock, taken first
        // (never waited for while the folder is held alone); a move into
        // the folder holds it from its stream step to its file's rename.
        alone.Release();
        (void)inner.Take(false);
        if (!alone.TakeAlone(host)) return Fail(kErrorDirNotEmpty);
        ClearTemporaries(host);
        // Only under the lock: a ":streams" made after a look without it
        // may hold the stream folder a move into the folder stepped in.
        if (inner.Held()) RemoveStreamsNoFileHoldsLocked(host);
        inner.Tidy();
        inner.Finish();
        err = Sys().rmdir(host.c_str()) == 0 ? 0 : errno;
    }
    HostStat st;
    if (err == ENOTDIR && Sys().stat(host.c_str(), &st) == 0) return Fail(kErrorDirectory);
    if (err == 0) return Ok();
    errno = err;
    return FromErrno();
}

// The stat of the name `host` by what it stands for; where it is a symbolic
// link that leads nowhere now (its target gone, or moving, or a loop), of
// the link itself: a change of a name is judged by the name. A link whose
// file cannot be looked at (no permission, an I/O error) may lead to a
// read-only file, so that failure is the answer. 0, or -1 with errno.
int StatName(const std::string& host, HostStat* st) {
    if (Sys().linkStat(host.c_str(), st) != 0) return -1;
    if (!st->isLink) return 0;
    HostStat target;
    if (Sys().stat(host.c_str(), &target) == 0) {
        *st = target;
        return 0;
    }
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR || err == ELOOP || err == ENAMETOOLONG) return 0;
    errno = err;
    return -1;
}

// Removes the empty directory `r` and its named streams, or neither.
uint32_t RemoveDirectoryAndStreams(const Resolved& r) {
    StreamPaths streams;
    if (LearnStreams(r.parentHost, r.name, &streams) != 0) return FromErrno();
    ChangeLocks locks(r.parentHost, r.parentHost);
    if (uint32_t err = RemoveFolderItself(r.host)) return err;
    if (!streams.exists) return Ok();
    locks.Tidy();
    (void)locks.Take(false);
    HostStat st;
    // Streams go only while, under the lock, no folder or file of the name is there.
    if (Sys().linkStat(r.host.c_str(), &st) != 0 && errno == ENOENT) (void)RemoveStreams(streams);
    return Ok();
}

// DeleteFile of the file `r` in a folder with streams: under the folder's
// lock its streams are set aside first, so a delete that cannot
// take them with it is refused with nothing changed; the file goes, then
// they do. Nothing new is made: a full disk deletes. Where the lock's call
// failed (ChangeLocks::Failed), a file with streams is refused first: what
// is at its stream folder's name may be what a move is stepping in.
uint32_t DeleteWithStreams(const Resolved& r) {
    StreamPaths streams;
    ChangeLocks locks(r.parentHost, r.parentHost);
    (void)locks.Take(false);
    if (LearnStreams(r.parentHost, r.name, &streams) != 0) return FromErrno();
    if (streams.exists && locks.Failed() != 0) {
        errno = locks.Failed();
        return FromErrno();
    }
    if (streams.exists) {
        locks.Tidy();
        ClearLeftoversWhereLocked(r.parentHost, locks.Held());
    }
    Undo undo;
    if (streams.exists && RenameStep(undo, streams.folder, streams.aside, true) != 0) return FromErrno();
    if (Sys().unlink(r.host.c_str()) != 0) return FromErrno();
    undo.Keep();
    // What cannot go stays aside, where no file of the name finds it.
    if (streams.exists) RemoveFolderFiles(streams.aside, streams.asideFiles);
    return Ok();
}

}  // namespace

uint32_t RemoveDirectory(std::string_view path) {
    Resolved r;
    if (uint32_t err = Resolve(path, &r)) return err;
    if (r.isRoot) return Fail(kErrorAccessDenied);
    if (!r.stream.empty()) return Fail(kErrorDirectory);
    return RemoveDirectoryAndStreams(r);
}

uint32_t DeleteFile(std::string_view path) {
    Resolved r;
    if (uint32_t err = Resolve(path, &r)) return err;
    HostStat st;
    if (StatName(r.host, &st) != 0) return FromErrno();
    if (st.isDirectory || IsReadOnlyFile(st)) return Fail(kErrorAccessDenied);
    if (!r.stream.empty()) return Sys().unlink(r.host.c_str()) == 0 ? Ok() : FromErrno();
    // Where the folder has streams, the file's are learnt under the lock (a
    // listing that fails fails the delete).
    if (HasStreamsRoot(r.parentHost)) return DeleteWithStreams(r);
    return Sys().unlink(r.host.c_str()) == 0 ? Ok() : FromErrno();
}

uint32_t RemoveFile(std::string_view path) { return DeleteFile(path); }

namespace {
// Whether `source` may move over `target`: kErrorSuccess with the source's
// stat and whether the target exists, or the refusal.
uint32_t CheckMove(const Resolved& source, const Resolved& target, uint32_t flags, HostStat* st,
                   bool* targetExists) {
    if (StatName(source.host, st) != 0) return FromErrno();
    if (IsReadOnlyFile(*st)) return Fail(kErrorAccessDenied);
    if (source.host == target.host) return kErrorSuccess;  // a move onto itself, whatever the volumes
    HostStat existing;
    *targetExists = StatName(target.host, &existing) == 0;
    // A target that cannot be looked at may be read-only, or the source.
    if (!*targetExists && errno != ENOENT && errno != ENOTDIR) return FromErrno();
    if (*targetExists) {
        if (!(flags & kMoveReplaceExisting)) return Fail(kErrorAlreadyExists);
        if (existing.isDirectory || st->isDirectory || IsReadOnlyFile(existing))
            return Fail(kErrorAccessDenied);
    }
    if (source.volume != target.volume && !(flags & kMoveCopyAllowed)) return Fail(kErrorNotSameDevice);
    return kErrorSuccess;
}

// Whether this user may set the stream folder of `s` aside and empty it.
bool MaySetAside(const StreamPaths& s);

// A move on one host file system where a name has streams, under both
// folders' locks. Where only the target has, the file moves in one rename
// (where two host file systems meet, EXDEV comes here, nothing changed) and
// the target's streams go after, as a delete's; where they can be neither
// removed nor set aside, the move answers why, as they would stay on the
// new file, and where this user may not take them, it is refused first.
// Otherwise the source's folder first moves into the target's
// ":streams" under a name of its own (where two host file systems meet,
// EXDEV comes here, nothing changed), the target's streams (or streams no
// file owns) are set aside, the source's folder takes their place, and the
// file moves in one rename; a failure puts each step back. Where a lock
// was not had (`lockFailed`, its errno: LockRefusal), a source with
// streams is refused, nothing changed: they are set aside on their way,
// where a change holding that lock would take them for what a change left.
// 0, or -1 with errno.
int MoveWithStreams(const Resolved& source, const Resolved& target, bool replace, bool isDirectory,
                    const StreamPaths& from, const StreamPaths& to, const std::string& toFolder,
                    const std::string& toStage, int lockFailed) {
    // Streams this user may not take (another user's, in a ":streams" of
    // theirs, or in a folder of theirs this user may not empty) would stay
    // on the new file, or set aside for good: refused, nothing changed.
    if (to.exists && !MaySetAside(to)) {
        errno = EPERM;
        return -1;
    }
    if (from.exists && lockFailed != 0) {
        errno = lockFailed;
        return -1;
    }
    if (!from.exists) {
        if (RenameHost(source.host, target.host, replace, isDirectory) != 0) return -1;
        return !to.exists || RemoveStreams(to) ? 0 : -1;
    }
    Undo undo;
    if (RenameStep(undo, from.folder, toStage, true) != 0) return -1;
    if (to.exists && RenameStep(undo, to.folder, to.aside, true) != 0) return -1;
    if (RenameStep(undo, toStage, toFolder, true) != 0) return -1;
    if (RenameHost(source.host, target.host, replace, isDirectory) != 0) return -1;
    undo.Keep();
    if (to.exists) RemoveFolderFiles(to.aside, to.asideFiles);
    return 0;
}

// The source's streams copied into a folder of their own in the target's
// ":streams" (whose lock the move holds), removed again unless kept.
class StagedStreams {
public:
    StagedStreams() = default;
    StagedStreams(const StagedStreams&) = delete;
    StagedStreams& operator=(const StagedStreams&) = delete;
    ~StagedStreams() {
        if (folder_.empty()) return;
        const int err = errno;
        RemoveFolderFiles(folder_, files_);
        errno = err;
    }
    uint32_t Make(const std::string& root, const StreamPaths& from) {
        std::string folder = JoinPath(root, ProcessUniqueName(kSetAsidePrefix));
        std::vector<std::string> files;
        for (const std::string& f : from.files) files.push_back(JoinPath(folder, f.substr(f.rfind('/') + 1)));
        if (Sys().mkdir(folder.c_str(), 0777) != 0) return FromErrno();
        folder_ = std::move(folder);
        files_ = std::move(files);
        for (size_t i = 0; i < files_.size(); ++i) {
            HostStat st;
            if (Sys().stat(from.files[i].c_str(), &st) != 0 ||
                CopyHostFile(from.files[i], files_[i], true, st.mode) != 0)
                return FromErrno();
        }
        return kErrorSuccess;
    }
    const std::string& Folder() const { return folder_; }
    void Keep() { folder_.clear(); }

private:
    std::string folder_;
    std::vector<std::string> files_;
};

// A move between host file systems: the file is copied beside the target
// (FileReplacer, keeping the source's mode), its streams into a folder of
// their own; then the target's streams are set aside, the copies take their
// places, and the source goes last. The old target keeps a second name
// until then (where the file system links), so a source that stays gets it
// back.
uint32_t PutCopiesInPlace(FileReplacer& copy, StagedStreams& staged, const Resolved& source,
                          const Resolved& target, bool targetExists, const StreamPaths& from,
                          const StreamPaths& dest, const std::string& toFolder, const HostStat& copied);

// Whether this user may set the stream folder of `s` aside in its
// ":streams" and then empty it: not one kept there for another user, nor
// in a ":streams" shut to this one, nor one holding streams in a folder
// this user may not write (another user's, in a folder that is not
// sticky), which would stay aside beside no file.
bool MaySetAside(const StreamPaths& s) {
    return !KeptForItsOwner(s.root, s.folder) &&
           ::faccessat(AT_FDCWD, s.root.c_str(), W_OK | X_OK, AT_EACCESS) == 0 &&
           (s.files.empty() || ::faccessat(AT_FDCWD, s.folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0);
}

uint32_t MoveAcross(const Resolved& source, std::string_view to, const Resolved& target, bool replace,
                    bool targetExists, const HostStat& st, const StreamPaths& from, const StreamPaths& dest,
                    const std::string& toFolder) {
    // The streams' steps that may be refused come before the copy, which
    // may write the target in place (another user's file, or a folder this
    // user may not write): a refusal then leaves the target as it was.
    if (dest.exists && !MaySetAside(dest)) return Fail(kErrorAccessDenied);
    StagedStreams staged;
    if (from.exists)
        if (uint32_t err = staged.Make(JoinPath(target.parentHost, ":streams"), from)) return err;
    // The streams learnt are those of the file looked at first: another
    // file given the name since (with streams of its own) is refused as
    // one given it during the copy is, or its streams would stay behind;
    // looked at before the target is opened, which may write it in place.
    OpenSource in;
    if (uint32_t err = in.Open(source.host)) return Fail(err);
    const HostStat copied = in.Stat();
    if (copied.device != st.device || copied.inode != st.inode) return Fail(kErrorSharingViolation);
    FileReplacer copy;
    const uint32_t code = copy.Open(to, (replace ? kReplaceExisting : 0u) | kReplaceFileOnly | kReplaceName);
    if (code == kErrorFileExists) return Fail(kErrorAlreadyExists);
    if (code != kErrorSuccess) return code;
    copy.SetMode(st.mode);
    if (uint32_t err = in.CopyTo(copy)) return err;
    in.Close();
    return PutCopiesInPlace(copy, staged, source, target, targetExists, from, dest, toFolder, copied);
}

// Gives host file `target` the second name `keep`, held from before it has
// it for as long as the move may need it, recording first its undo and then
// the undo that puts it back over the target; false where the file system
// has no links or the file cannot be held (a replace is then final).
bool KeepSecondName(Undo& undo, const std::string& target, const std::string& keep, NameHold& hold) {
    if (hold.Take(target) != 0) return false;
    undo.Push(Undo::kUnlink, &keep);
    if (hold.KeepName(target, keep) != 0) {
        undo.Pop();
        hold.Release();
        return false;
    }
    undo.Push(Undo::kRenameOver, &keep, &target);
    return true;
}

bool IsFile(const HostStat& a, const HostStat& b) { return a.device == b.device && a.inode == b.inode; }

// The moved source, renamed to `away` (a name of this change's own), where
// it is not the file `copied` or cannot be removed by that name: given its
// name back, the move refused with `refusal` (its commit undone). Where its
// name was taken again meanwhile, the file renamed is kept under that name
// only where it may be the source: the move stays done, the source left
// over (a clearing takes it). One known to be another's goes: its change
// came first, then the one that took the name again.
uint32_t PutBackRenamedSource(const std::string& host, const std::string& away, bool another,
                              uint32_t refusal) {
    if (RenameHost(away, host, false, false) == 0) return Fail(refusal);
    if (!another) return kErrorSuccess;
    if (errno == EEXIST) Sys().unlink(away.c_str());
    return Fail(refusal);
}

// Removes the moved source `host`, the file `copied` was read from: first
// taken from its name in one rename to `away`, a name of this change's own
// in its folder, held from before (a clearing leaves it), then removed by
// that name once it is known to be that file. A name given another file
// while it was copied keeps that file: the move is refused, as the host
// refuses a change of a file it copies, as is one held for writing. A file
// that cannot be held (no descriptor, not readable, a host without such
// locks) goes unheld, as a replace that cannot keep its target's second
// name is final: a clearing could take it only between the rename and its
// removal. On a disk without room for the new name, or where that name's
// path is too long for the host, it goes by its own name, looked at just
// before.
uint32_t RemoveCopiedSource(const std::string& host, const std::string& away, const HostStat& copied) {
    NameHold hold;
    const bool held = hold.Take(host) == 0;
    // A link took the name, or a replace holds the file to write it over
    // in place: removed, it would lose what that replace writes.
    if (!held && (errno == ELOOP || errno == EAGAIN)) return Fail(kErrorSharingViolation);
    HostStat now;
    if ((held ? hold.Stat(&now) : Sys().stat(host.c_str(), &now)) != 0) return FromErrno();
    if (!IsFile(now, copied)) return Fail(kErrorSharingViolation);
    if (Sys().rename(host.c_str(), away.c_str(), 0) != 0) {
        if (errno != ENOSPC && errno != EDQUOT && errno != ENAMETOOLONG) return FromErrno();
        if (Sys().stat(host.c_str(), &now) != 0) return FromErrno();
        if (!IsFile(now, copied)) return Fail(kErrorSharingViolation);
        return Sys().unlink(host.c_str()) == 0 ? kErrorSuccess : FromErrno();
    }
    // What was renamed may be another file, given the name since the look.
    const bool looked = Sys().stat(away.c_str(), &now) == 0;
    if (!looked || !IsFile(now, copied))
        return PutBackRenamedSource(host, away, looked, looked ? kErrorSharingViolation : FromErrno());
    if (Sys().unlink(away.c_str()) == 0) return kErrorSuccess;
    return PutBackRenamedSource(host, away, false, FromErrno());
}

// MoveAcross's second half: the copies made, each step's undo recorded
// before it, in one order.
uint32_t PutCopiesInPlace(FileReplacer& copy, StagedStreams& staged, const Resolved& source,
                          const Resolved& target, bool targetExists, const StreamPaths& from,
                          const StreamPaths& dest, const std::string& toFolder, const HostStat& copied) {
    const std::string keep = targetExists ? JoinPath(target.parentHost, ProcessUniqueName(kTempPrefix)) : "";
    const std::string away = JoinPath(source.parentHost, ProcessUniqueName(kTempPrefix));
    NameHold keepHold;
    Undo undo;
    if (dest.exists && RenameStep(undo, dest.folder, dest.aside, true) != 0) return FromErrno();
    if (from.exists && RenameStep(undo, staged.Folder(), toFolder, true) != 0) return FromErrno();
    const bool kept = targetExists && KeepSecondName(undo, target.host, keep, keepHold);
    if (!targetExists) undo.Push(Undo::kUnlink, &target.host);
    if (const uint32_t code = copy.Commit(); code != kErrorSuccess) {
        if (kept || !targetExists) undo.Pop();
        return code == kErrorFileExists ? Fail(kErrorAlreadyExists) : code;
    }
    if (const uint32_t code = RemoveCopiedSource(source.host, away, copied)) return code;
    undo.Keep();
    staged.Keep();
    if (kept) Sys().unlink(keep.c_str());
    if (dest.exists) RemoveFolderFiles(dest.aside, dest.asideFiles);
    if (from.exists) (void)RemoveStreams(from);
    return Ok();
}

// The streams of both names of a move, learnt under both folders' locks.
// Streams at the target's name that no file holds (a killed change's) go
// first, as before a new file, so a move killed later cannot leave them on
// the source; so do streams that changes ended half-way set aside, in a
// folder whose lock the move holds. Where either name has streams and a
// lock's call failed (ChangeLocks::Failed), the move is refused first,
// nothing changed. 0, or -1 with errno.
int LearnMoveStreams(const Resolved& source, const Resolved& target, bool targetExists,
                     const ChangeLocks& locks, StreamPaths* from, StreamPaths* to) {
    if (LearnStreams(source.parentHost, source.name, from) != 0) return -1;
    if (LearnStreams(target.parentHost, target.name, to) != 0) return -1;
    // Without a lock others hold, the streams of either name are another
    // change's to step into or set aside meanwhile: a rename removing its
    // old target's streams by name would take those another just put there.
    if ((from->exists || to->exists) && locks.Failed() != 0) {
        errno = locks.Failed();
        return -1;
    }
    if (to->exists && !targetExists) {
        if (!SetAsideOrphanStreamsLocked(target.parentHost, target.name)) return -1;
        *to = StreamPaths();
    }
    if (from->exists || to->exists) {
        ClearLeftoversWhereLocked(source.parentHost, locks.Held());
        if (target.parentHost != source.parentHost)
            ClearLeftoversWhereLocked(target.parentHost, locks.SecondHeld());
    }
    return 0;
}

// A stream folder holding no stream (its streams deleted, or a stream
// write killed before its stream was made) goes under its folder's lock,
// in an rmdir that needs no room: the file has no streams, and its move
// needs no room for them, as the host's own rename needs none. Answers
// whether it went (`s` then holds none); else it stays as streams.
bool DropEmptyStreamFolder(StreamPaths* s) {
    if (!s->exists || !s->files.empty()) return false;
    const int err = errno;
    const bool gone = Sys().rmdir(s->folder.c_str()) == 0;
    errno = err;
    if (gone) *s = StreamPaths();
    return gone;
}

// LearnMoveStreams, the source's stream folder dropped where it holds no
// stream and the source folder's lock is held. 0, or -1 with errno.
int LearnStreamsToMove(const Resolved& source, const Resolved& target, bool targetExists, ChangeLocks& locks,
                       StreamPaths* from, StreamPaths* to) {
    if (LearnMoveStreams(source, target, targetExists, locks, from, to) != 0) return -1;
    if (locks.Held() && DropEmptyStreamFolder(from)) locks.Tidy();
    return 0;
}

// Whether host folder `root` (a ":streams") holds the stream folder `name`
// and its lock alone. 1 or 0, or -1 with errno.
int HoldsOnly(const std::string& root, const std::string& name) {
    std::vector<std::string> names;
    if (Sys().listNames(root.c_str(), &names) != 0) return -1;
    return std::all_of(names.begin(), names.end(),
                       [&](const std::string& n) { return n == name || n == ":lock"; })
               ? 1
               : 0;
}

// The source folder's ":streams" renamed the target folder's, its streams
// then to the target's name, and the file moved: each step undone where a
// later one fails. 0, or -1 with errno (`full` where the streams cannot
// go whole: another volume, a ":streams" made there meanwhile, or one not
// this user's to rename).
int MoveStreamsRootAndFile(const Resolved& source, const Resolved& target, bool replace, bool isDirectory,
                           int full) {
    const std::string root = JoinPath(source.parentHost, ":streams");
    const std::string toRoot = JoinPath(target.parentHost, ":streams");
    const std::string moved = JoinPath(toRoot, source.name);
    const std::string toFolder = StreamFolder(target.parentHost, target.name);
    Undo undo;
    if (RenameStep(undo, root, toRoot, true) != 0 ||
        (moved != toFolder && RenameStep(undo, moved, toFolder, true) != 0)) {
        errno = full;
        return -1;
    }
    if (RenameHost(source.host, target.host, replace, isDirectory) != 0) return -1;
    undo.Keep();
    FitMovedStreamsRoot(target.parentHost, toRoot);
    return 0;
}

// MoveStreamed on a disk without room for the target's ":streams" (errno
// `full`): a ":streams" of the source's folder that holds no other file's
// streams becomes the target's whole, in renames that need no room, as
// the host's own rename needs none; otherwise the move is refused, nothing
// changed.
uint32_t MoveWithStreamsRoot(const Resolved& source, const Resolved& target, bool replace, bool isDirectory,
                             ChangeLocks& locks, int full) {
    if (locks.Take(false) != 0) return MoveRefusal();
    HostStat now;
    const bool targetExists = Sys().linkStat(target.host.c_str(), &now) == 0;
    if (!targetExists && errno != ENOENT && errno != ENOTDIR) return FromErrno();
    StreamPaths from, to;
    if (LearnMoveStreams(source, target, targetExists, locks, &from, &to) != 0) return FromErrno();
    if (!from.exists)
        return RenameHost(source.host, target.host, replace, isDirectory) == 0 ? Ok() : MoveRefusal();
    const int alone = HoldsOnly(JoinPath(source.parentHost, ":streams"), source.name);
    if (alone < 0) return FromErrno();
    errno = full;
    if (alone == 0 || !locks.Held() || HasStreamsRoot(target.parentHost)) return FromErrno();
    locks.Tidy();
    if (MoveStreamsRootAndFile(source, target, replace, isDirectory, full) != 0) return MoveRefusal();
    locks.FirstRootMoved();
    return Ok();
}

// MoveStreamed's copy across, where its rename cannot go. It clears what
// changes set aside at its target, as a save there does (where either name
// has streams, that was done already); the copy's own clearing leaves it to
// the lock's holder.
uint32_t MoveStreamedAcross(const Resolved& source, std::string_view to, const Resolved& target, bool replace,
                            bool targetExists, const HostStat& st, ChangeLocks& locks,
                            const StreamPaths& streamsFrom, const StreamPaths& streamsTo,
                            const std::string& toFolder) {
    if (!streamsFrom.exists && !streamsTo.exists && locks.SecondHeld() &&
        ClearSetAsideLocked(target.parentHost))
        locks.Tidy();
    return MoveAcross(source, to, target, replace, targetExists, st, streamsFrom, streamsTo, toFolder);
}

// Why MoveWithStreams refuses a source with streams for a lock it could
// not have (errno), else 0: a lock file's open or lock failed for want of a
// descriptor or memory, or on a failing disk; or the target folder's lock,
// asked for with make, was not had for another reason, and the source's
// streams go on their way into its ":streams" (even across volumes), where
// a change holding it would take them for what a change left.
int LockRefusal(const Resolved& source, const Resolved& target, const ChangeLocks& locks) {
    if (locks.Failed() != 0) return locks.Failed();
    return source.parentHost != target.parentHost && !locks.SecondHeld() ? locks.SecondMissed() : 0;
}

// MoveChecked where a folder has streams: learnt under both folders'
// locks, the target's ":streams" made where the source has streams.
uint32_t MoveStreamed(const Resolved& source, std::string_view to, const Resolved& target, uint32_t flags,
                      const HostStat& st, bool targetExists) {
    const bool replace = (flags & kMoveReplaceExisting) != 0;
    ChangeLocks locks(source.parentHost, target.parentHost);
    StreamPaths streamsFrom, streamsTo;
    for (bool make = false;; make = true) {
        if (make) locks.Tidy();  // the ":streams" made goes again where the move fails
        if (locks.Take(make) != 0) {
            if (!make || (errno != ENOSPC && errno != EDQUOT)) return MoveRefusal();
            return MoveWithStreamsRoot(source, target, replace, st.isDirectory, locks, errno);
        }
        // Whether the target is there is looked at again under the locks:
        // its streams are its file's or no file's by what is there now.
        HostStat now;
        targetExists = Sys().linkStat(target.host.c_str(), &now) == 0;
        if (!targetExists && errno != ENOENT && errno != ENOTDIR) return FromErrno();
        if (LearnStreamsToMove(source, target, targetExists, locks, &streamsFrom, &streamsTo) != 0)
            return FromErrno();
        // The target's ":streams" is stepped into only under its lock: one
        // another change made after the lock was looked for may go again
        // meanwhile; the next round takes its lock.
        const bool targetLocked =
            source.parentHost == target.parentHost ? HasStreamsRoot(target.parentHost) : locks.SecondHeld();
        if (make || !streamsFrom.exists || targetLocked) break;
    }
    if (streamsFrom.exists || streamsTo.exists) locks.Tidy();
    const std::string toFolder = StreamFolder(target.parentHost, target.name);
    const std::string toStage =
        JoinPath(JoinPath(target.parentHost, ":streams"), ProcessUniqueName(kSetAsidePrefix));
    if (MoveWithStreams(source, target, replace, st.isDirectory, streamsFrom, streamsTo, toFolder, toStage,
                        LockRefusal(source, target, locks)) == 0)
        return Ok();
    if (errno != EXDEV || (flags & kMoveCopyAllowed) == 0 || st.isDirectory) return MoveRefusal();
    return MoveStreamedAcross(source, to, target, replace, targetExists, st, locks, streamsFrom, streamsTo,
                              toFolder);
}

// A move that CheckMove let through, of `source` (whose stat is `st`) to
// `target` (Windows path `to`).
uint32_t MoveChecked(const Resolved& source, std::string_view to, const Resolved& target, uint32_t flags,
                     const HostStat& st, bool targetExists) {
    // Where a folder has streams, what they are is learnt under the locks.
    if (HasStreamsRoot(source.parentHost) || HasStreamsRoot(target.parentHost))
        return MoveStreamed(source, to, target, flags, st, targetExists);
    // Neither folder has streams: the host's own rename, nothing else.
    const bool replace = (flags & kMoveReplaceExisting) != 0;
    if (RenameHost(source.host, target.host, replace, st.isDirectory) == 0) return Ok();
    if (errno != EXDEV || (flags & kMoveCopyAllowed) == 0 || st.isDirectory) return MoveRefusal();
    return MoveAcross(source, to, target, replace, targetExists, st, StreamPaths(), StreamPaths(), "");
}

// CopyFile onto the named stream `to`, written in place. The stream is
// opened as any open that may make one is, under its folder's streams
// lock: its folder (and a missing file) made, and no move of the file
// dropping or staging that folder meanwhile.
uint32_t CopyToStream(const Resolved& source, std::string_view to, const Resolved& target, bool failIfExists,
                      const HostStat& st) {
    std::vector<char> buffer(kCopyBuffer);
    // The source is opened first (one gone makes nothing), and held while
    // the stream's open allocates.
    struct Source {
        int fd;
        explicit Source(int opened) : fd(opened) {}
        Source(const Source&) = delete;
        Source& operator=(const Source&) = delete;
        ~Source() {
            if (fd >= 0) Sys().close(fd);
        }
    } in(Sys().open(source.host.c_str(), O_RDONLY, 0));
    if (in.fd < 0) return FromErrno();
    int out = -1;
    const uint32_t code = OpenDescriptor(to, O_WRONLY | O_CREAT | (failIfExists ? O_EXCL : O_TRUNC), &out);
    if (code != kErrorSuccess) return code == kErrorAlreadyExists ? Fail(kErrorFileExists) : Fail(code);
    const int fd = std::exchange(in.fd, -1);
    return CopyOpenHostFile(fd, out, target.host, st.mode, buffer) == 0 ? Ok() : FromErrno();
}

// Whether `host` names what a look before the copy found there (`was`,
// or nothing where `existed` is false).
bool StillAsBefore(const std::string& host, bool existed, const HostStat& was) {
    HostStat now;
    if (Sys().stat(host.c_str(), &now) != 0) return !existed && errno == ENOENT;
    return existed && now.device == was.device && now.inode == was.inode;
}

// A copy whose source name came to name another file while it read is made
// again from that file, up to this many times in all.
constexpr int kCopyRounds = 4;

// A source name that no longer names the file a copy read, `read`, is a
// change that came before the copy's end. Deleted or renamed away, it ends
// the copy with nothing changed at the target, as if that change had come
// first: ERROR_FILE_NOT_FOUND. Another file at the name sets `again`: the
// copy is made anew from it, the change first and then the copy. Going on
// with the bytes read would claim the copy came first, which is false
// where that file is a copy of our target's old bytes (two copies in
// opposite directions would swap their files). In the last
// round the copy goes on where the target stayed as it was (the copy, then
// that change). A copy into a target written in place holds it already.
uint32_t RefuseMovedSource(const FileReplacer& copy, const std::string& host, const HostStat& read,
                           const std::string& target, bool targetExisted, const HostStat& targetWas,
                           bool lastRound, bool* again) {
    if (copy.WritesInPlace()) return kErrorSuccess;
    HostStat now;
    if (Sys().stat(host.c_str(), &now) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Fail(kErrorFileNotFound) : FromErrno();
    if (now.device == read.device && now.inode == read.inode) return kErrorSuccess;
    *again = !lastRound;
    if (!lastRound || StillAsBefore(target, targetExisted, targetWas)) return kErrorSuccess;
    return Fail(kErrorFileNotFound);
}

// Whether `source` may be copied to `target`: kErrorSuccess with the
// source's stat, and the target's with whether it exists, or the refusal.
uint32_t CheckCopy(const Resolved& source, const Resolved& target, bool failIfExists, HostStat* st,
                   HostStat* existing, bool* exists) {
    if (Sys().stat(source.host.c_str(), st) != 0) return FromErrno();
    // Files only: a folder, and a pipe or device, whose read would wait.
    if (!S_ISREG(st->mode)) return Fail(kErrorAccessDenied);
    *exists = Sys().stat(target.host.c_str(), existing) == 0;
    if (!*exists && errno != ENOENT && errno != ENOTDIR) return FromErrno();
    if (*exists) {
        if (failIfExists) return Fail(kErrorFileExists);
        if (existing->isDirectory || IsReadOnlyFile(*existing)) return Fail(kErrorAccessDenied);
        // The source itself, by any name: the host's own copy finds it open
        // for reading, and one written in place would empty it first.
        if (existing->device == st->device && existing->inode == st->inode)
            return Fail(kErrorSharingViolation);
    }
    return kErrorSuccess;
}

// One round of CopyFile: its answer, or `again` set with nothing changed
// where the source name came to name another file while it was read.
uint32_t CopyRound(const Resolved& source, std::string_view to, const Resolved& target, bool failIfExists,
                   bool lastRound, bool* again) {
    HostStat st, existing;
    bool exists = false;
    if (uint32_t err = CheckCopy(source, target, failIfExists, &st, &existing, &exists)) return err;
    // A stream target is written in place (its file's folder holds it).
    if (!target.stream.empty()) return CopyToStream(source, to, target, failIfExists, st);
    // The source is held open before the target is: the file read is the
    // one the target is kept from (written in place, a target that another
    // change made a second name of the file at the source name would be
    // emptied before it is read), whatever comes at its name meanwhile.
    OpenSource in;
    if (uint32_t err = OpenCopySource(source.host, in)) return err;
    const HostStat& read = in.Stat();
    FileReplacer copy;
    copy.SpareSource(read.device, read.inode);
    if (uint32_t err = copy.Open(to, failIfExists ? 0u : uint32_t{kReplaceExisting})) return err;
    if (!exists) copy.SetMode(read.mode);
    if (exists && IsReadOnlyFile(read)) copy.SetMode(existing.mode & ~0222u);
    copy.ExpectSize(read.size);
    if (uint32_t err = in.CopyTo(copy)) return err;
    const uint32_t moved =
        RefuseMovedSource(copy, source.host, read, target.host, exists, existing, lastRound, again);
    return moved != kErrorSuccess || *again ? moved : copy.Commit();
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
    return MoveChecked(source, to, target, flags, st, targetExists);
}

uint32_t RenameFile(std::string_view from, std::string_view to, bool replace) {
    return MoveFileEx(from, to, replace ? uint32_t{kMoveReplaceExisting} : uint32_t{0});
}

uint32_t CopyFile(std::string_view from, std::string_view to, bool failIfExists) {
    Resolved source, target;
    if (uint32_t err = Resolve(from, &source)) return err;
    if (uint32_t err = Resolve(to, &target)) return err;
    for (int round = 1;; ++round) {
        bool again = false;
        const uint32_t code = CopyRound(source, to, target, failIfExists, round == kCopyRounds, &again);
        if (!again) return code;
    }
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