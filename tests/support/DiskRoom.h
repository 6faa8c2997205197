// A disk whose room a test lowers to a byte limit and lifts again, as a
// disk that fills up while a file is written: a write reaching past the
// limit takes what fits, the next one fails with ENOSPC, and so does making
// a file longer than the limit. Bytes below it are written as always, as a
// full disk still lets a file's own blocks be written over.
//
//   ovtest::ScopedDiskRoom room;   // no limit yet
//   room.Lower(fs::file_size(p));  // nothing more fits
//   room.Lift();
//
// One at a time; the limit is the test thread's to change.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ovcore/platform/Files.h"

namespace ovtest {

class ScopedDiskRoom {
public:
    ScopedDiskRoom() : installed_(ovcore::platform::FileSyscallsProvider(), Table()) { limit_ = -1; }
    ~ScopedDiskRoom() { limit_ = -1; }
    ScopedDiskRoom(const ScopedDiskRoom&) = delete;
    ScopedDiskRoom& operator=(const ScopedDiskRoom&) = delete;

    void Lower(int64_t bytes) { limit_ = bytes; }
    void Lift() { limit_ = -1; }
    bool Lowered() const { return limit_ >= 0; }
    /// The limit; -1 while lifted.
    int64_t Limit() const { return limit_; }

private:
    static const ovcore::platform::FileSyscalls& Host() {
        return ovcore::platform::FileSyscallsProvider().Host();
    }
    // The bytes of a write of size at `at` that fit; -1 (ENOSPC) for none.
    static long Fits(size_t size, int64_t at) {
        if (limit_ < 0 || at + static_cast<int64_t>(size) <= limit_) return static_cast<long>(size);
        if (at >= limit_) {
            errno = ENOSPC;
            return -1;
        }
        return static_cast<long>(limit_ - at);
    }
    static long Write(int fd, const void* buffer, size_t size) {
        const int64_t at = Host().lseek(fd, 0, SEEK_CUR);
        if (at < 0) return -1;
        const long fits = Fits(size, at);
        return fits < 0 ? -1 : Host().write(fd, buffer, static_cast<size_t>(fits));
    }
    static long PWrite(int fd, const void* buffer, size_t size, int64_t at) {
        const long fits = Fits(size, at);
        return fits < 0 ? -1 : Host().pwrite(fd, buffer, static_cast<size_t>(fits), at);
    }
    static int Truncate(int fd, int64_t length) {
        ovcore::platform::HostStat st;
        if (limit_ >= 0 && length > limit_ && Host().fstat(fd, &st) == 0 &&
            length > static_cast<int64_t>(st.size)) {
            errno = ENOSPC;
            return -1;
        }
        return Host().ftruncate(fd, length);
    }
    static int Allocate(int fd, int64_t offset, int64_t length) {
        if (limit_ >= 0 && offset + length > limit_) {
            errno = ENOSPC;
            return -1;
        }
        return Host().allocate(fd, offset, length);
    }
    static const ovcore::platform::FileSyscalls& Table() {
        static const ovcore::platform::FileSyscalls table = [] {
            ovcore::platform::FileSyscalls t = Host();
            t.write = Write;
            t.pwrite = PWrite;
            t.ftruncate = Truncate;
            t.allocate = Allocate;
            return t;
        }();
        return table;
    }

    static inline int64_t limit_ = -1;
    ovcore::platform::ScopedProvider<ovcore::platform::FileSyscalls> installed_;
};

// A disk with a few bytes free, shared by every file as a file system's
// free room is: a write or a truncate that makes a file longer takes room
// (what fits is written, then ENOSPC), a new folder takes a block of
// kFolderBytes, and room comes back when a file's last name goes (an
// unlink, a rename over it, an open that empties it) or an unnamed file is
// closed, and when a folder is removed. A file's own bytes are written
// over without room.
//
//   ovtest::ScopedFreeRoom room(100);  // 100 bytes free from now on
//
// One at a time; the calls may come from any thread.
class ScopedFreeRoom {
public:
    static constexpr int64_t kFolderBytes = 4096;
    /// `under`: the table the calls go on to (a test's fake host); the
    /// host's own when null. It must outlive this.
    explicit ScopedFreeRoom(int64_t free, const ovcore::platform::FileSyscalls* under = nullptr)
        : installed_(ovcore::platform::FileSyscallsProvider(), Table()) {
        const std::lock_guard<std::mutex> hold(Lock());
        Under() = under ? under : &ovcore::platform::FileSyscallsProvider().Host();
        Free() = free;
        Freed().clear();
        RefusedOne() = false;
    }
    ScopedFreeRoom(const ScopedFreeRoom&) = delete;
    ScopedFreeRoom& operator=(const ScopedFreeRoom&) = delete;
    /// The bytes free now.
    static int64_t Room() {
        const std::lock_guard<std::mutex> hold(Lock());
        return Free();
    }
    /// Whether a call was refused for want of room since this was made.
    static bool Refused() {
        const std::lock_guard<std::mutex> hold(Lock());
        return RefusedOne();
    }
    /// The table this installs, for a plan's `under`.
    static const ovcore::platform::FileSyscalls& Calls() { return Table(); }

private:
    static const ovcore::platform::FileSyscalls*& Under() {
        static const ovcore::platform::FileSyscalls* under = nullptr;
        return under;
    }
    static const ovcore::platform::FileSyscalls& Host() { return *Under(); }
    static std::mutex& Lock() {
        static std::mutex lock;
        return lock;
    }
    static bool& RefusedOne() {
        static bool refused = false;
        return refused;
    }
    static int64_t& Free() {
        static int64_t free = 0;
        return free;
    }
    // Files whose room came back while still open (unlinked, not closed).
    static std::set<std::pair<uint64_t, uint64_t>>& Freed() {
        static std::set<std::pair<uint64_t, uint64_t>> freed;
        return freed;
    }
    static int64_t Size(int fd) {
        ovcore::platform::HostStat st;
        return Host().fstat(fd, &st) == 0 ? static_cast<int64_t>(st.size) : 0;
    }
    // The bytes of a write of size at `at` into a file of `now` bytes that
    // fit, their room taken; -1 (ENOSPC) for none.
    static long Take(size_t size, int64_t at, int64_t now) {
        const std::lock_guard<std::mutex> hold(Lock());
        const int64_t grows = std::max<int64_t>(0, at + static_cast<int64_t>(size) - now);
        if (grows <= Free()) {
            Free() -= grows;
            return static_cast<long>(size);
        }
        const int64_t fits = now + Free() - at;  // up to where the room ends
        RefusedOne() = true;
        if (fits <= 0) {
            errno = ENOSPC;
            return -1;
        }
        Free() = 0;
        return static_cast<long>(fits);
    }
    static void Give(int64_t bytes) {
        const std::lock_guard<std::mutex> hold(Lock());
        Free() += bytes;
    }
    static long Write(int fd, const void* buffer, size_t size) {
        const int64_t at = Host().lseek(fd, 0, SEEK_CUR);
        if (at < 0) return -1;
        const long fits = Take(size, at, Size(fd));
        return fits < 0 ? -1 : Host().write(fd, buffer, static_cast<size_t>(fits));
    }
    static long PWrite(int fd, const void* buffer, size_t size, int64_t at) {
        const long fits = Take(size, at, Size(fd));
        return fits < 0 ? -1 : Host().pwrite(fd, buffer, static_cast<size_t>(fits), at);
    }
    // Room for `bytes` more, all or none.
    static bool TakeWhole(int64_t bytes) {
        const std::lock_guard<std::mutex> hold(Lock());
        if (bytes > Free()) {
            RefusedOne() = true;
            errno = ENOSPC;
            return false;
        }
        Free() -= std::max<int64_t>(bytes, 0);
        return true;
    }
    static int Truncate(int fd, int64_t length) {
        const int64_t now = Size(fd);
        if (!TakeWhole(length - now)) return -1;
        if (Host().ftruncate(fd, length) == 0) {
            if (length < now) Give(now - length);
            return 0;
        }
        const int err = errno;
        Give(std::max<int64_t>(length - now, 0));
        errno = err;
        return -1;
    }
    static int Allocate(int fd, int64_t offset, int64_t length) {
        const int64_t grows = offset + length - Size(fd);
        if (!TakeWhole(grows)) return -1;
        if (Host().allocate(fd, offset, length) == 0) return 0;
        const int err = errno;
        Give(std::max<int64_t>(grows, 0));
        errno = err;
        return -1;
    }
    static int Unlink(const char* path) {
        ovcore::platform::HostStat st;
        const bool last = Host().stat(path, &st) == 0 && !st.isDirectory && st.links == 1;
        if (Host().unlink(path) != 0) return -1;
        if (last) {
            Give(static_cast<int64_t>(st.size));
            const std::lock_guard<std::mutex> hold(Lock());
            Freed().insert({st.device, st.inode});
        }
        return 0;
    }
    static int Rename(const char* from, const char* to, unsigned int flags) {
        ovcore::platform::HostStat a, b;
        const bool over = Host().stat(to, &b) == 0 && !b.isDirectory && b.links == 1 &&
                          !(Host().stat(from, &a) == 0 && a.inode == b.inode && a.device == b.device);
        if (Host().rename(from, to, flags) != 0) return -1;
        if (over) {
            Give(static_cast<int64_t>(b.size));
            const std::lock_guard<std::mutex> hold(Lock());
            Freed().insert({b.device, b.inode});
        }
        return 0;
    }
    static int Close(int fd) {
        ovcore::platform::HostStat st;
        if (Host().fstat(fd, &st) == 0 && !st.isDirectory && st.links == 0) {
            const std::lock_guard<std::mutex> hold(Lock());
            if (Freed().erase({st.device, st.inode}) == 0) Free() += static_cast<int64_t>(st.size);
        }
        return Host().close(fd);
    }
    // An open that empties a file gives its room back.
    static int Open(const char* path, int flags, uint32_t mode) {
        ovcore::platform::HostStat st;
        const bool emptied = (flags & O_TRUNC) && Host().stat(path, &st) == 0 && !st.isDirectory;
        const int fd = Host().open(path, flags, mode);
        if (fd >= 0 && emptied) Give(static_cast<int64_t>(st.size));
        return fd;
    }
    static int Mkdir(const char* path, uint32_t mode) {
        {
            const std::lock_guard<std::mutex> hold(Lock());
            if (Free() < kFolderBytes) {
                RefusedOne() = true;
                errno = ENOSPC;
                return -1;
            }
            Free() -= kFolderBytes;
        }
        if (Host().mkdir(path, mode) == 0) return 0;
        const int err = errno;
        Give(kFolderBytes);
        errno = err;
        return -1;
    }
    static int Rmdir(const char* path) {
        if (Host().rmdir(path) != 0) return -1;
        Give(kFolderBytes);
        return 0;
    }
    static const ovcore::platform::FileSyscalls& Table() {
        static const ovcore::platform::FileSyscalls table = [] {
            ovcore::platform::FileSyscalls t = ovcore::platform::FileSyscallsProvider().Host();
            // Every call goes on to the table under it.
            t.stat = [](const char* p, ovcore::platform::HostStat* o) { return Host().stat(p, o); };
            t.link = [](const char* a, const char* b) { return Host().link(a, b); };
            t.chmod = [](const char* p, uint32_t m) { return Host().chmod(p, m); };
            t.read = [](int fd, void* b, size_t n) { return Host().read(fd, b, n); };
            t.pread = [](int fd, void* b, size_t n, int64_t at) { return Host().pread(fd, b, n, at); };
            t.lseek = [](int fd, int64_t o, int w) { return Host().lseek(fd, o, w); };
            t.fstat = [](int fd, ovcore::platform::HostStat* o) { return Host().fstat(fd, o); };
            t.fsync = [](int fd) { return Host().fsync(fd); };
            t.flock = [](int fd, int op) { return Host().flock(fd, op); };
            t.listNames = [](const char* p, std::vector<std::string>* n) { return Host().listNames(p, n); };
            t.setWriteTime = [](const char* p, int64_t s, uint32_t ns) {
                return Host().setWriteTime(p, s, ns);
            };
            t.linkFd = [](int fd, const char* to) { return Host().linkFd(fd, to); };
            t.fchmod = [](int fd, uint32_t m) { return Host().fchmod(fd, m); };
            t.fchown = [](int fd, uint32_t u, uint32_t g) { return Host().fchown(fd, u, g); };
            t.realPath = [](const char* p, std::string* o) { return Host().realPath(p, o); };
            t.lockFile = [](int fd, int c, int ty) { return Host().lockFile(fd, c, ty); };
            t.write = Write;
            t.pwrite = PWrite;
            t.ftruncate = Truncate;
            t.allocate = Allocate;
            t.unlink = Unlink;
            t.rename = Rename;
            t.close = Close;
            t.open = Open;
            t.mkdir = Mkdir;
            t.rmdir = Rmdir;
            return t;
        }();
        return table;
    }

    ovcore::platform::ScopedProvider<ovcore::platform::FileSyscalls> installed_;
};

}  // namespace ovtest
