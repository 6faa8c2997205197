// The folders of named streams (Files.h): each folder's ":streams" and the
// lock its changes hold, the streams no file holds, and what changes leave
// behind, judged by the holds their makers keep.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "ovcore/platform/Files.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/platform/internal/FilesPosix.h"

namespace ovcore::platform {
using namespace detail;

std::string detail::FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string detail::JoinPath(const std::string& dir, std::string_view name) {
    std::string path = dir;
    path += '/';
    path += name;
    return path;
}

namespace {
constexpr char kLockName[] = ":lock";
// Rounds of a lock whose file was removed while it was waited for, or of a
// ":streams" another process removed meanwhile: each round is another's
// finished change, never a wait.
constexpr int kLockRounds = 1000;

// Whether a stream folder's stat that failed with `err` says there is
// none: no folder, or a file system that takes no such name.
bool NoStreamFolder(int err) {
    return err == ENOENT || err == ENOTDIR || err == EINVAL || err == ENAMETOOLONG;
}

void CloseKeepingErrno(int fd) {
    const int err = errno;
    Sys().close(fd);
    errno = err;
}

// Gives host path `path` the owner `uid`:`gid` where the process may (a
// folder made for another user's file). Best effort.
void FollowOwner(const std::string& path, uint32_t uid, uint32_t gid) {
    if (uid == ::geteuid() && gid == ::getegid()) return;
    const int err = errno;
    const int fd = Sys().open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
    if (fd >= 0) {
        (void)Sys().fchown(fd, uid, gid);
        Sys().close(fd);
    }
    errno = err;
}

// Whether stats `a` and `b` of one name are of one folder, not of one
// removed and another made in its place (which may take its inode number).
bool SameFolder(const HostStat& a, const HostStat& b) {
    return a.device == b.device && a.inode == b.inode && a.hasBirthTime == b.hasBirthTime &&
           a.birthSec == b.birthSec && a.birthNsec == b.birthNsec;
}

// ":streams" as it was just before its lock file is made: held open, so
// that no folder made in its place meanwhile takes its inode number, and a
// removal shows in its link count (on a disk without birth times too).
struct HeldStreamsRoot {
    explicit HeldStreamsRoot(const std::string& root)
        : fd(Sys().open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0)),
          known(fd >= 0 ? Sys().fstat(fd, &before) == 0 : Sys().stat(root.c_str(), &before) == 0) {}
    HeldStreamsRoot(const HeldStreamsRoot&) = delete;
    HeldStreamsRoot& operator=(const HeldStreamsRoot&) = delete;
    ~HeldStreamsRoot() {
        if (fd >= 0) CloseKeepingErrno(fd);
    }
    // Whether the folder held was removed since.
    bool Removed() const {
        HostStat now;
        return fd >= 0 && Sys().fstat(fd, &now) == 0 && now.links == 0;
    }
    const int fd;
    HostStat before;
    const bool known;
};

// Why ":streams" `root`, `held` just before, refused an unnamed file with
// EPERM. A folder removed after its name was looked up refuses one so (a
// named one with ENOENT): ENOENT where it is gone, EEXIST where another
// change made it again meanwhile, whose lock file is looked for again.
// Else EPERM, the folder's own refusal.
int WhyUnnamedRefused(const std::string& root, const HeldStreamsRoot& held) {
    HostStat now;
    if (Sys().stat(root.c_str(), &now) != 0) return errno == ENOENT ? ENOENT : EPERM;
    return !held.known || held.Removed() || !SameFolder(held.before, now) ? EEXIST : EPERM;
}

// Makes the lock file `path` of `dir`'s ":streams" `root` whole: unnamed
// (or, where the disk has no unnamed files, under a held temporary name in
// `dir`, which a later change clears should this one be killed), given its
// mode, then named. Made in place, another user would find it with the
// mode it is made with (the umask taken off), shut to them. The open lock
// file, or -1 with errno (EEXIST: another made it, or its ":streams"
// again, meanwhile; ENOENT: no ":streams").
int MakeLockFile(const std::string& dir, const std::string& root, const std::string& path) {
    std::string temp;
    int fd;
    {
        const HeldStreamsRoot held(root);
        fd = Sys().open(root.c_str(), O_TMPFILE | O_RDWR, 0666);
        if (fd < 0 && errno == EPERM) {
            errno = WhyUnnamedRefused(root, held);
            if (errno != EPERM) return -1;
        }
    }
    HostStat st;
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) &&
        Sys().stat(root.c_str(), &st) == 0)
        fd = NameHold::MakeHeld(dir, O_RDWR, 0666, &temp);
    if (fd < 0) return -1;
    int made = Sys().fchmod(fd, 0666);
    if (made == 0)
        made = temp.empty() ? Sys().linkFd(fd, path.c_str()) : Sys().link(temp.c_str(), path.c_str());
    const int err = errno;
    if (!temp.empty()) Sys().unlink(temp.c_str());
    if (made != 0) Sys().close(std::exchange(fd, -1));
    errno = err;
    return fd;
}

// Opens ":lock" at `path` for writing, made when missing, so every user of
// the folder may lock it. -1 with errno (ENOENT: no ":streams").
int OpenLockFile(const std::string& dir, const std::string& root, const std::string& path) {
    for (int round = 0; round < kLockRounds; ++round) {
        // Opened before it is made: a shared sticky folder refuses a create
        // over another user's file.
        int fd = Sys().open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK, 0);
        if (fd >= 0 || errno != ENOENT) return fd;
        fd = MakeLockFile(dir, root, path);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EAGAIN;
    return -1;
}

// Makes in the empty folder `made` a lock file open to every user; where it
// cannot be made so, none (the first change there makes it).
void MakeOpenLockFile(const std::string& made) {
    const std::string lock = JoinPath(made, kLockName);
    const int fd = Sys().open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd < 0) return;
    if (Sys().fchmod(fd, 0666) != 0) Sys().unlink(lock.c_str());
    Sys().close(fd);
}

// One try of MakeStreamsRoot, under the temporary name `made`, for a
// folder whose stat is `parent`: 0, or the errno.
int MakeStreamsRootAs(const std::string& made, const std::string& root, const HostStat& parent) {
    if (Sys().mkdir(made.c_str(), 0700) != 0) return errno;
    FollowOwner(made, parent.uid, parent.gid);
    int err = 0;
    if (Sys().chmod(made.c_str(), parent.mode & 07777) != 0) err = errno;
    if (err == 0) MakeOpenLockFile(made);
    if (err == 0 && RenameHost(made, root, false, true) == 0) return 0;
    if (err == 0) err = errno;
    Sys().unlink(JoinPath(made, kLockName).c_str());
    Sys().rmdir(made.c_str());
    return err;
}

// Makes `dir`'s ":streams" `root` when missing, with the folder's owner and
// mode: where others may write the folder, each may make names of their own
// in it, as the folder lets them. It is made whole, with its lock file,
// under a temporary name and then named: another user never finds it with
// the mode it is made with, which shuts them out. 0, or -1 with errno.
int MakeStreamsRoot(const std::string& dir, const std::string& root) {
    HostStat st;
    if (Sys().stat(root.c_str(), &st) == 0) return 0;  // a full disk refuses a new folder, not one there
    HostStat parent;
    if (Sys().stat(dir.c_str(), &parent) != 0) return -1;
    for (int round = 0; round < kLockRounds; ++round) {
        const int err = MakeStreamsRootAs(JoinPath(dir, ProcessUniqueName(kTempPrefix)), root, parent);
        if (err == 0 || err == EEXIST || err == ENOTEMPTY) return 0;  // made, or by another meanwhile
        // ENOENT in a folder still there: another thread's clearing took it
        // for a leftover: made again.
        if (err != ENOENT || Sys().stat(dir.c_str(), &st) != 0) {
            errno = err;
            return -1;
        }
    }
    errno = EAGAIN;
    return -1;
}

// Whether the open `fd` is the file `path` names now: a lock file removed
// while its lock was waited for is no lock.
bool StillNamed(int fd, const std::string& path) {
    HostStat opened, named;
    return Sys().fstat(fd, &opened) == 0 && Sys().stat(path.c_str(), &named) == 0 &&
           opened.inode == named.inode && opened.device == named.device;
}

// One folder's lock file, open and not yet locked; closed unless handed on.
struct LockFile {
    LockFile() = default;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    ~LockFile() {
        if (fd >= 0) CloseKeepingErrno(fd);
    }
    int fd = -1;
    uint64_t device = 0, inode = 0;
    int failed = 0;  // errno where its open or lock failed (CallFailed)
    int missed = 0;  // errno where it was there, or asked for, and not had
};

// Whether `err`, that of a lock file's failed open or lock, is the failure
// of the call (no descriptor or memory left, a failing disk, a call that
// answered "try again", or a lock file never settled) rather than no lock
// file to have (no ":streams", no room to make one, not this user's) or a
// host without such locks (ENOLCK, as a network disk without a lock
// service answers every lock: no change there holds one).
bool CallFailed(int err) {
    return err == EMFILE || err == ENFILE || err == ENOMEM || err == EIO || err == EAGAIN;
}

// Opens the lock file of `dir` (its ":streams" `root`, lock file `path`),
// making ":streams" with `make`. 0 with fd -1 where there is none to take
// (with `failed` where its open failed); -1 with errno where `make` cannot
// make ":streams".
int OpenFolderLock(const std::string& dir, const std::string& root, const std::string& path, bool make,
                   LockFile* out) {
    for (int round = 0; round < kLockRounds; ++round) {
        if (make && MakeStreamsRoot(dir, root) != 0) return -1;
        out->fd = OpenLockFile(dir, root, path);
        if (out->fd < 0 && errno == ENOENT && make) continue;  // removed meanwhile: made again
        if (out->fd < 0) {
            // None, or none to be had: the change goes on without.
            out->failed = CallFailed(errno) ? errno : 0;
            out->missed = make || errno != ENOENT ? errno : 0;
            return 0;
        }
        HostStat st;
        if (Sys().fstat(out->fd, &st) == 0) {
            out->device = st.device;
            out->inode = st.inode;
            return 0;
        }
        // A lock file that is there and open, not had: a failed call.
        out->failed = out->missed = errno;
        CloseKeepingErrno(std::exchange(out->fd, -1));
        return 0;
    }
    out->missed = EAGAIN;
    return 0;
}

// Locks the open lock file `file` (at `path`), waiting; false (closed)
// where it was removed meanwhile. One that cannot be locked is closed (with
// `failed` where the call failed), and the change goes on without it.
bool LockOpened(LockFile& file, const std::string& path) {
    if (file.fd < 0) return true;
    int result;
    do {
        result = Sys().lockFile(file.fd, F_OFD_SETLKW, F_WRLCK);
    } while (result != 0 && errno == EINTR);
    if (result != 0 && CallFailed(errno)) file.failed = errno;
    if (result != 0 && errno != ENOLCK) file.missed = errno;
    if (result == 0 && StillNamed(file.fd, path)) return true;
    CloseKeepingErrno(std::exchange(file.fd, -1));
    return result != 0;
}
}  // namespace

StreamsLock::StreamsLock(const std::string& dir)
    : dir_(dir), root_(JoinPath(dir, ":streams")), path_(JoinPath(root_, kLockName)) {}

int detail::TakeStreamsLocks(StreamsLock& a, bool makeA, StreamsLock& b, bool makeB) {
    const int err = errno;
    a.Release();
    b.Release();
    a.failed_ = b.failed_ = a.missed_ = b.missed_ = 0;
    const bool oneFolder = a.dir_ == b.dir_;
    for (int round = 0; round < kLockRounds; ++round) {
        LockFile first, second;
        if (OpenFolderLock(a.dir_, a.root_, a.path_, makeA || (oneFolder && makeB), &first) != 0) return -1;
        if (!oneFolder && OpenFolderLock(b.dir_, b.root_, b.path_, makeB, &second) != 0) return -1;
        if (first.fd >= 0 && second.fd >= 0 && first.device == second.device && first.inode == second.inode)
            Sys().close(std::exchange(second.fd, -1));  // one folder: one lock
        // One order for every change: that of the lock files.
        const bool swap = second.fd >= 0 && first.fd >= 0 &&
                          std::pair(second.device, second.inode) < std::pair(first.device, first.inode);
        LockFile& lower = swap ? second : first;
        LockFile& upper = swap ? first : second;
        const bool locked =
            LockOpened(lower, swap ? b.path_ : a.path_) && LockOpened(upper, swap ? a.path_ : b.path_);
        a.failed_ = first.failed;
        b.failed_ = second.failed;
        a.missed_ = first.missed;
        b.missed_ = second.missed;
        if (locked) {
            a.fd_ = std::exchange(first.fd, -1);
            b.fd_ = std::exchange(second.fd, -1);
            errno = err;
            return 0;
        }
    }
    a.missed_ = b.missed_ = EAGAIN;
    errno = err;
    return 0;  // never settled: go on without
}

int StreamsLock::Take(bool make) {
    StreamsLock none;
    none.dir_ = dir_;
    return TakeStreamsLocks(*this, make, none, false);
}

void StreamsLock::Release() {
    if (fd_ < 0) return;
    CloseKeepingErrno(std::exchange(fd_, -1));
}

void detail::RemoveStreamsRoot(StreamsLock& lock) {
    if (lock.Root().empty()) return;
    const int err = errno;
    // The lock file goes first, under its lock, and with it the lock: the
    // root's removal is the change's last step. A root that still holds
    // stream folders (where the host counts a folder's subfolders in its
    // links) keeps its lock file, which its next change need not make
    // again. Elsewhere a root that holds more stays, and its next change
    // makes the lock file again.
    HostStat st;
    const bool holdsFolders = Sys().stat(lock.Root().c_str(), &st) == 0 && st.links > 2;
    if (holdsFolders) {
        lock.Release();
        errno = err;
        return;
    }
    if (lock.Held()) Sys().unlink(lock.Path().c_str());
    Sys().rmdir(lock.Root().c_str());
    lock.Release();
    errno = err;
}

namespace {
// Whether host folder `folder` is there and its mode keeps this user from
// looking into it.
bool ClosedToThisUser(const std::string& folder) {
    const int err = errno;
    HostStat st;
    const bool there = Sys().stat(folder.c_str(), &st) == 0;
    errno = err;
    if (!there) return false;
    const uint32_t search = st.uid == ::geteuid() ? 0100u : st.gid == ::getegid() ? 0010u : 0001u;
    return (st.mode & search) == 0;
}
}  // namespace

bool detail::KeptForItsOwner(const std::string& folder, const std::string& path) {
    const uint32_t me = ::geteuid();
    if (me == 0) return false;
    const int err = errno;
    HostStat st, dir;
    const bool kept = Sys().stat(path.c_str(), &st) == 0 && st.uid != me &&
                      Sys().stat(folder.c_str(), &dir) == 0 && (dir.mode & S_ISVTX) != 0 && dir.uid != me;
    errno = err;
    return kept;
}

void detail::FitMovedStreamsRoot(const std::string& dir, const std::string& root) {
    const int err = errno;
    HostStat parent, st;
    if (Sys().stat(dir.c_str(), &parent) == 0 && Sys().stat(root.c_str(), &st) == 0) {
        const int fd = Sys().open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
        if (fd >= 0) {
            if (st.uid != parent.uid || st.gid != parent.gid) (void)Sys().fchown(fd, parent.uid, parent.gid);
            (void)Sys().fchmod(fd, parent.mode & 07777);
            Sys().close(fd);
        }
    }
    errno = err;
}

bool detail::HasStreamsRoot(const std::string& dir) {
    const int err = errno;
    HostStat st;
    const bool none = Sys().stat(JoinPath(dir, ":streams").c_str(), &st) != 0 && NoStreamFolder(errno);
    errno = err;
    return !none;
}

int detail::ListStreams(const std::string& dir, std::string_view name, std::vector<std::string>* streams,
                        bool* folderExists) {
    streams->clear();
    *folderExists = false;
    const std::string folder = StreamFolder(dir, name);
    HostStat st;
    if (Sys().stat(folder.c_str(), &st) != 0) {
        if (NoStreamFolder(errno)) return 0;
        // Another user's ":streams" this one may not look into holds none it could reach.
        return errno == EACCES && ClosedToThisUser(JoinPath(dir, ":streams")) ? 0 : -1;
    }
    if (Sys().listNames(folder.c_str(), streams) == 0) {
        *folderExists = true;
        return 0;
    }
    streams->clear();
    return errno == ENOENT ? 0 : -1;  // gone meanwhile: none
}

namespace {
std::atomic<uint64_t> nextName{0};
}  // namespace

std::string detail::ProcessUniqueName(std::string_view prefix) {
    std::string name(prefix);
    name += std::to_string(::getpid());
    name += '-';
    name += std::to_string(nextName.fetch_add(1, std::memory_order_relaxed));
    return name;
}

bool detail::IsChangeName(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return false;
    name.remove_prefix(prefix.size());
    const size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 9 || dash + 1 == name.size() ||
        name.size() - dash - 1 > 19)
        return false;
    return name.find_first_not_of("0123456789-") == std::string_view::npos &&
           name.find('-', dash + 1) == std::string_view::npos;
}

int NameHold::HoldPath(const std::string& path) {
    const int fd = Sys().open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (Sys().lockFile(fd, F_OFD_SETLK, F_RDLCK) != 0) {
        CloseKeepingErrno(fd);
        return -1;
    }
    return fd;
}

int NameHold::Take(const std::string& path) {
    Release();
    fd_ = HoldPath(path);
    return fd_ < 0 ? -1 : 0;
}

int NameHold::Stat(HostStat* st) const { return Sys().fstat(fd_, st); }

int NameHold::HoldOpen(int fd) { return Sys().lockFile(fd, F_OFD_SETLK, F_RDLCK); }

namespace {
// Whether host path `path` names the open file `fd`.
bool NamesOpenFile(const std::string& path, int fd) {
    HostStat open, named;
    return Sys().fstat(fd, &open) == 0 && Sys().stat(path.c_str(), &named) == 0 &&
           open.inode == named.inode && open.device == named.device;
}

// Holds the file `fd` just made at `path`: alone first (no judge holds it
// then), then, still under its name, as any holder does. 1 where held (or
// the host has no such locks), 0 where a judge had it first, -1 with errno.
int HoldMade(int fd, const std::string& path) {
    if (Sys().lockFile(fd, F_OFD_SETLK, F_WRLCK) != 0)
        return errno == EAGAIN || errno == EACCES ? 0 : 1;  // else a host without such locks: none judged
    errno = 0;
    if (!NamesOpenFile(path, fd)) return errno == ENOENT || errno == EINTR || errno == 0 ? 0 : -1;
    return Sys().lockFile(fd, F_OFD_SETLK, F_RDLCK) == 0 ? 1 : -1;
}
}  // namespace

int NameHold::MakeHeld(const std::string& folder, int access, uint32_t mode, std::string* path,
                       bool* refused) {
    for (int round = 0; round < kLockRounds; ++round) {
        *path = JoinPath(folder, ProcessUniqueName(kTempPrefix));
        const int fd = Sys().open(path->c_str(), access | O_CREAT | O_EXCL, mode);
        if (refused) *refused = fd < 0;
        if (fd < 0) return -1;
        const int held = HoldMade(fd, *path);
        if (held > 0) return fd;
        // A judge's, or never held: the name goes again.
        const int err = errno;
        Sys().unlink(path->c_str());
        Sys().close(fd);
        if (held < 0) {
            errno = err;
            return -1;
        }
    }
    errno = EAGAIN;
    return -1;
}

int NameHold::KeepName(const std::string& from, const std::string& name) const {
    if (Sys().link(from.c_str(), name.c_str()) != 0) return -1;
    errno = 0;
    if (NamesOpenFile(name, fd_)) return 0;
    // `from` names another file by now: the name is not this hold's.
    const int err = errno;
    Sys().unlink(name.c_str());
    errno = err == 0 || err == ENOENT ? EEXIST : err;
    return -1;
}

void NameHold::Release() {
    if (fd_ >= 0) CloseKeepingErrno(std::exchange(fd_, -1));
}

namespace {
// Whether what host path `path` names, which a change named, is left over:
// nobody holds it. One that cannot be looked at stays.
bool IsLeftOver(const std::string& path) {
    const int fd = Sys().open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
    if (fd < 0) return false;
    const int held = Sys().lockFile(fd, F_OFD_GETLK, F_WRLCK);
    Sys().close(fd);
    return held == 0;
}

// Removes the file a change named at host path `path` where nobody holds
// it. The judge holds it meanwhile, so a maker that made it and has not yet
// held it makes another (NameHold::MakeHeld). One that cannot be looked at
// stays.
void RemoveIfLeftOver(const std::string& path) {
    const int fd = Sys().open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
    if (fd < 0) return;
    if (Sys().lockFile(fd, F_OFD_SETLK, F_RDLCK) == 0 && Sys().lockFile(fd, F_OFD_GETLK, F_WRLCK) == 0)
        Sys().unlink(path.c_str());
    Sys().close(fd);
}
}  // namespace

bool detail::UnlinkAll(const std::vector<std::string>& files) {
    bool whole = true;
    for (const std::string& file : files)
        if (Sys().unlink(file.c_str()) != 0 && errno != ENOENT) whole = false;
    return whole;
}

bool detail::RemoveFolderFiles(const std::string& folder, const std::vector<std::string>& files) {
    const bool whole = UnlinkAll(files);
    return (Sys().rmdir(folder.c_str()) == 0 || errno == ENOENT) && whole;
}

bool detail::RemoveListedFolder(const std::string& folder) {
    std::vector<std::string> files;
    if (Sys().listNames(folder.c_str(), &files) != 0) return false;
    for (std::string& file : files) file = JoinPath(folder, file);
    const bool whole = UnlinkAll(files);
    return Sys().rmdir(folder.c_str()) != 0 && whole && (errno == ENOTEMPTY || errno == EEXIST);
}

namespace {
// Removes the temporary folder `path` of `dir` that nobody holds: a
// ":streams" its maker has not yet named. It is first renamed to a name of
// this change's own: a removal of what it holds under the name it was
// listed by could land, once its maker named it, in the folder's live
// ":streams" and take the lock file its maker holds there. Where the
// rename fails (named meanwhile, or taken by another) it is left. A lock
// file its maker was making in it as it was renamed may come after a
// listing: it is listed again while its removal finds more.
void RemoveLeftOverFolder(const std::string& dir, const std::string& path) {
    const std::string claimed = JoinPath(dir, ProcessUniqueName(kTempPrefix));
    if (RenameHost(path, claimed, false, true) != 0) return;
    for (int round = 0; round < kLockRounds && RemoveListedFolder(claimed); ++round) {
    }
}

// ClearTemporaries; answers whether `dir` has a ":streams".
bool ClearTemporariesSeeingStreams(const std::string& dir) {
    const int err = errno;
    std::vector<std::string> names;
    bool streams = false;
    if (Sys().listNames(dir.c_str(), &names) != 0) return false;
    for (const std::string& name : names) {
        streams |= name == ":streams";
        if (!IsChangeName(name, kTempPrefix)) continue;
        const std::string path = JoinPath(dir, name);
        // A ":streams" made under a temporary name by a change that ended
        // before naming it is a folder.
        HostStat st;
        if (Sys().stat(path.c_str(), &st) == 0 && st.isDirectory) {
            if (IsLeftOver(path)) RemoveLeftOverFolder(dir, path);
        } else {
            RemoveIfLeftOver(path);
        }
    }
    errno = err;
    return streams;
}

// Whether ":streams" `root` holds a set-aside folder; with `clear`, those
// nobody holds go.
bool SetAside(const std::string& root, bool clear) {
    std::vector<std::string> names;
    if (Sys().listNames(root.c_str(), &names) != 0) return false;
    bool any = false;
    for (const std::string& name : names) {
        if (!IsChangeName(name, kSetAsidePrefix)) continue;
        any = true;
        if (!clear) break;
        const std::string path = JoinPath(root, name);
        if (IsLeftOver(path)) RemoveListedFolder(path);
    }
    return any;
}
}  // namespace

void detail::ClearTemporaries(const std::string& dir) { (void)ClearTemporariesSeeingStreams(dir); }

bool detail::ClearSetAsideLocked(const std::string& dir) {
    const int err = errno;
    const bool any = SetAside(JoinPath(dir, ":streams"), true);
    errno = err;
    return any;
}

void detail::ClearLeftoversLocked(const std::string& dir) {
    ClearTemporaries(dir);
    (void)ClearSetAsideLocked(dir);
}

void detail::ClearLeftovers(const std::string& dir) {
    if (!ClearTemporariesSeeingStreams(dir)) return;
    const int err = errno;
    // Looked at first without the lock, so that a save in a folder with
    // nothing set aside takes none. Without the lock, what is set aside may
    // be another change's, still in use: it stays.
    if (SetAside(JoinPath(dir, ":streams"), false)) {
        StreamsLock lock(dir);
        (void)lock.Take(false);
        if (lock.Held()) {
            (void)ClearSetAsideLocked(dir);
            RemoveStreamsRoot(lock);
        }
    }
    errno = err;
}

bool detail::SetAsideOrphanStreamsLocked(const std::string& dir, std::string_view name) {
    const int err = errno;
    const std::string folder = StreamFolder(dir, name);
    HostStat st;
    if (Sys().stat(folder.c_str(), &st) != 0) {
        // A folder this process may not look into holds none it could take.
        if (!NoStreamFolder(errno) && errno != EACCES && errno != EPERM) return false;
        errno = err;
        return true;
    }
    // Streams of a file that is there are its own.
    if (Sys().linkStat(JoinPath(dir, name).c_str(), &st) == 0) {
        errno = err;
        return true;
    }
    if (errno != ENOENT && errno != ENOTDIR) return false;
    // No file holds them: once aside, where no open finds them, they go.
    const std::string aside = JoinPath(JoinPath(dir, ":streams"), ProcessUniqueName(kSetAsidePrefix));
    if (RenameHost(folder, aside, false, true) != 0) {
        if (errno != ENOENT) return false;  // ENOENT: gone meanwhile
    } else {
        RemoveListedFolder(aside);
    }
    errno = err;
    return true;
}

bool detail::SetAsideOrphanStreams(const std::string& dir, std::string_view name) {
    const int err = errno;
    HostStat st;
    // A folder without ":streams" holds none, and takes no lock.
    if (Sys().stat(StreamFolder(dir, name).c_str(), &st) != 0 && NoStreamFolder(errno)) {
        errno = err;
        return true;
    }
    StreamsLock lock(dir);
    (void)lock.Take(false);
    const bool none = SetAsideOrphanStreamsLocked(dir, name);
    const int why = errno;
    RemoveStreamsRoot(lock);
    errno = none ? err : why;
    return none;
}

namespace {
// The mode of a stream folder of a file of mode `mode`: who may read the
// file may list its streams, who may write it may make them.
uint32_t StreamFolderMode(uint32_t mode) {
    const uint32_t bits = mode & 0666;
    return bits | ((bits & 0444) >> 2);
}
}  // namespace

uint32_t detail::MakeStreamFolder(const std::string& parentHost, std::string_view name) {
    const std::string folder = StreamFolder(parentHost, name);
    HostStat file;
    const bool fileThere = Sys().stat(JoinPath(parentHost, name).c_str(), &file) == 0;
    if (Sys().mkdir(folder.c_str(), fileThere ? 0700 : 0777) != 0)
        return errno == EEXIST ? Ok() : FromErrno();
    if (!fileThere) return Ok();
    FollowOwner(folder, file.uid, file.gid);
    if (Sys().chmod(folder.c_str(), StreamFolderMode(file.mode)) != 0) {
        const int err = errno;
        Sys().rmdir(folder.c_str());
        errno = err;
        return FromErrno();
    }
    return Ok();
}

void detail::RemoveStreamsNoFileHoldsLocked(const std::string& dir) {
    const int err = errno;
    const std::string root = JoinPath(dir, ":streams");
    std::vector<std::string> names;
    if (Sys().listNames(root.c_str(), &names) == 0) {
        for (const std::string& name : names) {
            if (name == kLockName) continue;
            const std::string path = JoinPath(root, name);
            HostStat st;
            // A stream folder goes only where, under the lock, no file of its name is.
            if (IsChangeName(name, kSetAsidePrefix)
                    ? IsLeftOver(path)
                    : Sys().linkStat(JoinPath(dir, name).c_str(), &st) != 0 && errno == ENOENT)
                RemoveListedFolder(path);
        }
    }
    errno = err;
}

int FolderInUse::Share(const std::string& folder) {
    const int err = errno;
    int fd = Sys().open(folder.c_str(), O_RDONLY | O_DIRECTORY, 0);
    if (fd >= 0) {
        int result;
        do {
            result = Sys().flock(fd, LOCK_SH);
        } while (result != 0 && errno == EINTR);
        if (result != 0) Sys().close(std::exchange(fd, -1));
    }
    errno = err;
    return fd;
}

bool FolderInUse::TakeAlone(const std::string& folder) {
    Release();
    const int err = errno;
    const int fd = Sys().open(folder.c_str(), O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) {
        errno = err;
        return true;
    }
    if (Sys().flock(fd, LOCK_EX | LOCK_NB) == 0) {
        fd_ = fd;
        errno = err;
        return true;
    }
    const bool busy = errno == EWOULDBLOCK;
    Sys().close(fd);
    errno = busy ? EBUSY : err;
    return !busy;
}

void FolderInUse::Release() {
    if (fd_ >= 0) CloseKeepingErrno(std::exchange(fd_, -1));
}

}  // namespace ovcore::platform
