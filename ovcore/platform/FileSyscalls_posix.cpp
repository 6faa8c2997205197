// The host's file-system calls under the file stand-in (Files.h), in the one
// table a test replaces, and the FILETIME conversions.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "ovcore/platform/Files.h"
#include "ovcore/platform/Time.h"

namespace ovcore::platform {
namespace {

// Thin adapters from the function-pointer table of Files.h to Linux system calls, keeping one
// convention: 0, a count, a position or a descriptor on success, -1 with errno set on failure. The
// three stat calls all pass their statx result through FillHostStat, which fills every HostStat
// field but isLink. The functions meet in kHostCalls, which gCalls serves until another table is
// installed, so callers reach the host through FileSyscallsProvider. The conversions at the end
// stand apart from the table: they shift between the 1970 and 1601 epochs in units of 100 ns.
void FillHostStat(const struct statx& sx, HostStat* out) {
    out->isDirectory = S_ISDIR(sx.stx_mode);
    out->mode = sx.stx_mode;
    out->size = sx.stx_size;
    out->inode = sx.stx_ino;
    out->device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    out->links = sx.stx_nlink;
    out->uid = sx.stx_uid;
    out->gid = sx.stx_gid;
    // A host file system may record no birth time; statx then leaves this bit out of the mask, and
    // birthSec and birthNsec mean nothing.
    out->hasBirthTime = (sx.stx_mask & STATX_BTIME) != 0;
    out->birthSec = sx.stx_btime.tv_sec;
    out->birthNsec = sx.stx_btime.tv_nsec;
    out->mtimeSec = sx.stx_mtime.tv_sec;
    out->mtimeNsec = sx.stx_mtime.tv_nsec;
    out->atimeSec = sx.stx_atime.tv_sec;
    out->atimeNsec = sx.stx_atime.tv_nsec;
}

// Follows symbolic links, so the answer describes the file a link leads to. On failure *out is
// left untouched.
int HostStatCall(const char* path, HostStat* out) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path, 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return -1;
    FillHostStat(sx, out);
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
// O_CLOEXEC keeps the descriptor out of programs this process starts; an inherited copy would
// share the open file description and so hold its locks after the close here.
int HostOpenFile(const char* path, int flags, uint32_t mode) { return ::open(path, flags | O_CLOEXEC, mode); }
long HostRead(int fd, void* buffer, size_t size) { return ::read(fd, buffer, size); }
long HostWrite(int fd, const void* buffer, size_t size) { return ::write(fd, buffer, size); }
int HostCloseFile(int fd) { return ::close(fd); }
// The directory stream closed also when a name cannot be stored.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
// Appends to *names without clearing it; names gathered before a failure stay there.
int HostListNames(const char* path, std::vector<std::string>* names) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(path));
    if (!dir) return -1;
    // readdir answers null both at the end and on an error, and only errno tells them apart, so it
    // must start at zero.
    errno = 0;
    while (struct dirent* entry = ::readdir(dir.get())) {
        std::string_view name(entry->d_name);
        if (name != "." && name != "..") names->emplace_back(name);
    }
    const int err = errno;
    // Closing the stream may change errno, so the close comes between saving the loop's value and
    // restoring it.
    dir.reset();
    errno = err;
    return err == 0 ? 0 : -1;
}

int HostSetWriteTime(const char* path, int64_t seconds, uint32_t nanoseconds) {
    struct timespec times[2] = {{0, UTIME_OMIT},
                                {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)}};
    return ::utimensat(AT_FDCWD, path, times, 0);
}

long HostPread(int fd, void* buffer, size_t size, int64_t offset) {
    return ::pread(fd, buffer, size, offset);
}
long HostPwrite(int fd, const void* buffer, size_t size, int64_t offset) {
    return ::pwrite(fd, buffer, size, offset);
}
int64_t HostLseek(int fd, int64_t offset, int whence) { return ::lseek(fd, offset, whence); }
int HostFstat(int fd, HostStat* out) {
    struct statx sx {};
    // The empty path with AT_EMPTY_PATH makes statx examine fd itself, so this works for a file
    // that has no name.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return -1;
    FillHostStat(sx, out);
    return 0;
}
int HostFtruncate(int fd, int64_t length) { return ::ftruncate(fd, length); }
int HostFsync(int fd) { return ::fsync(fd); }
int HostFlock(int fd, int operation) { return ::flock(fd, operation); }
int HostAllocate(int fd, int64_t offset, int64_t length) {
    const int err = ::posix_fallocate(fd, offset, length);  // answers the error, leaves errno
    if (err == 0) return 0;
    errno = err;
    return -1;
}

// Names an unnamed file through /proc (any user may), else by the
// descriptor itself (AT_EMPTY_PATH, which the kernel may keep to the
// privileged).
int HostLinkFd(int fd, const char* to) {
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    // The /proc entry is a symbolic link; AT_SYMLINK_FOLLOW makes linkat name the open file behind
    // it rather than the link.
    if (::linkat(AT_FDCWD, self, AT_FDCWD, to, AT_SYMLINK_FOLLOW) == 0) return 0;
    // ENOENT is what a host without /proc mounted gives, so only then is the second way tried;
    // other errors, such as EEXIST for a taken name, are final.
    if (errno != ENOENT) return -1;
    return ::linkat(fd, "", AT_FDCWD, to, AT_EMPTY_PATH);
}
int HostFchmod(int fd, uint32_t mode) { return ::fchmod(fd, mode); }
int HostFchown(int fd, uint32_t uid, uint32_t gid) { return ::fchown(fd, uid, gid); }
int HostRealPath(const char* path, std::string* out) {
    // Given a null buffer, realpath allocates the result with malloc, hence free as the deleter.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path, nullptr), &std::free);
    if (!resolved) return -1;
    out->assign(resolved.get());
    return 0;
}
// The last five entries are also the default members of FileSyscalls, so a table that leaves them
// out still gets the host's calls.
constexpr FileSyscalls kHostCalls = {
    .stat = HostStatCall,
    .rename = HostRename,
    .link = HostLink,
    .unlink = HostUnlink,
    .mkdir = HostMkdir,
    .rmdir = HostRmdir,
    .chmod = HostChmod,
    .open = HostOpenFile,
    .read = HostRead,
    .write = HostWrite,
    .close = HostCloseFile,
    .pread = HostPread,
    .pwrite = HostPwrite,
    .lseek = HostLseek,
    .fstat = HostFstat,
    .ftruncate = HostFtruncate,
    .fsync = HostFsync,
    .flock = HostFlock,
    .listNames = HostListNames,
    .setWriteTime = HostSetWriteTime,
    .allocate = HostAllocate,
    .linkFd = HostLinkFd,
    .fchmod = HostFchmod,
    .fchown = HostFchown,
    .realPath = HostRealPath,
    .lockFile = HostLockFile,
    .linkStat = HostLinkStat,
    .watchOpens = HostWatchOpens,
    .countOpens = HostCountOpens,
    .makeFile = HostMakeFile,
};
// constinit has the provider ready before any dynamic initializer runs, so start-up code elsewhere
// may already use it.
constinit Provider<FileSyscalls> gCalls{&kHostCalls};

}  // namespace

int HostLinkStat(const char* path, HostStat* out) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return -1;
    FillHostStat(sx, out);
    // Set after FillHostStat, which does not touch isLink. The mode here is the link's own, so a
    // link to a directory has isDirectory false.
    out->isLink = S_ISLNK(sx.stx_mode);
    return 0;
}

// The zeroed start and length cover the whole file, however far it grows, and the zero l_pid is
// required by the F_OFD commands.
int HostLockFile(int fd, int command, int type) {
    struct flock lock {};
    lock.l_type = static_cast<short>(type);
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, command, &lock) != 0) return -1;
    // F_OFD_GETLK overwrites the structure: l_type becomes F_UNLCK when nothing conflicts, else it
    // describes the conflicting lock.
    return command == F_OFD_GETLK && lock.l_type != F_UNLCK ? 1 : 0;
}

int HostWatchOpens(const char* dir) {
    // Non-blocking, because HostCountOpens reads until the queue is empty and would otherwise wait
    // there for the next open.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0) return -1;
    if (::inotify_add_watch(watch, dir, IN_OPEN | IN_ONLYDIR) >= 0) return watch;
    const int err = errno;
    ::close(watch);
    errno = err;
    return -1;
}

int HostMakeFile(const char* path, uint32_t mode) { return ::mknod(path, S_IFREG | mode, 0); }

// Drains the queue, so each call counts only the opens since the previous one. EAGAIN marks the
// queue empty and is the normal way out.
int HostCountOpens(int watch, const char* name) {
    alignas(struct inotify_event) char buffer[4096];
    int count = 0;
    for (;;) {
        const long got = ::read(watch, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno == EAGAIN ? count : -1;
        for (long at = 0; at < got;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            // The kernel dropped events when its queue filled, so a count could be too low; -1
            // says it is unknown.
            if (event->mask & IN_Q_OVERFLOW) return -1;
            // An event for the folder itself carries no name (len 0), so its name must not be
            // read.
            if ((event->mask & IN_OPEN) && event->len > 0 && std::strcmp(event->name, name) == 0) ++count;
            // Events vary in length: len counts the name with its NUL padding, which follows the
            // fixed part.
            at += static_cast<long>(sizeof(struct inotify_event) + event->len);
        }
    }
}

Provider<FileSyscalls>& FileSyscallsProvider() { return gCalls; }

// Times before 1601 answer 0, as the unsigned result cannot hold them; nanoseconds below a full
// 100 are dropped. For example, 1 second and 250 ns give (1 + 11644473600) * 10000000 + 2.
uint64_t FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds) {
    constexpr int64_t kEpochDelta = 11644473600;  // seconds from 1601 to 1970
    if (seconds < -kEpochDelta) return 0;
    return static_cast<uint64_t>(seconds + kEpochDelta) * 10000000u + nanoseconds / 100;
}

uint64_t FileTimeNow() {
    const int64_t now = WallClockNanoseconds();  // one reading, split
    int64_t seconds = now / kNanosecondsPerSecond;
    int64_t within = now % kNanosecondsPerSecond;
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder, which the
    // unsigned cast would turn into a huge value. A reading of -1 splits into 0 and -1, and
    // becomes second -1 with kNanosecondsPerSecond - 1 within it.
    if (within < 0) {
        --seconds;
        within += kNanosecondsPerSecond;
    }
    return FileTimeFromUnix(seconds, static_cast<uint32_t>(within));
}

// Dividing while still unsigned rounds down on both sides of 1970: one tick before it,
// 116444735999999999, gives 11644473599 - 11644473600 = -1. A fileTime of 0 gives -11644473600.
int64_t UnixFromFileTime(uint64_t fileTime) {
    return static_cast<int64_t>(fileTime / 10000000u) - 11644473600;
}

}  // namespace ovcore::platform
