/*
 * Makes chosen host file calls fail on demand and gives tests small helpers to store, read and
 * list files. A ScopedFileFault arms the one shared plan and installs a table whose wrappers
 * mostly ask Decide for a verdict, then either go on to the table underneath or return -1 with the
 * plan's errno. Calls whose kind is in the plan's mask share a single counter, so the nth call is
 * counted across those kinds and across threads. SeparateDisks is independent of the plan: it
 * hands out a table whose rename refuses to cross between the folders directly below a root.
 */
#include "FileFaults.h"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/platform/LastError.h"

namespace pf = ovcore::platform;

namespace ovtest {
namespace {

// The state behind the wrappers, which are plain functions without an object to carry it. There is
// one plan for the process, so arming another replaces it and restarts the count.
struct Plan {
    ovcore::detail::Mutex lock;
    uint32_t mask OV_GUARDED_BY(lock) = 0;
    int32_t failAt OV_GUARDED_BY(lock) = 0;
    int32_t count OV_GUARDED_BY(lock) = 0;
    int error OV_GUARDED_BY(lock) = 0;
    bool shortWrite OV_GUARDED_BY(lock) = false;
    // Set once a write has been cut short; the next write then fails, as on a disk that has just
    // filled up.
    bool shortPending OV_GUARDED_BY(lock) = false;
    bool lasting OV_GUARDED_BY(lock) = false;
    // The table calls are passed to, or null for the provider's host. It is kept as a pointer, so
    // it must outlive the plan.
    const pf::FileSyscalls* under OV_GUARDED_BY(lock) = nullptr;
};
Plan& ThePlan() {
    static Plan* plan = new Plan;  // outlives every test's threads
    return *plan;
}

enum class Verdict { kPass, kFail, kShort };

// Counts one call of `kind`; answers what the plan makes of it.
Verdict Decide(uint32_t kind) {
    Plan& p = ThePlan();
    ovcore::detail::MutexHeld g(p.lock);
    // Kinds outside the mask pass without being counted, so a mask of 0 turns the plan off.
    if (!(p.mask & kind)) return Verdict::kPass;
    // The failure owed after a short write comes before the counting and leaves the count alone.
    // With failAt 2 and shortWrite, write 1 passes, write 2 is halved, write 3 fails with the
    // count still 2, and write 4 passes as count 3. If lasting is set, write 4 is halved again
    // instead.
    if (kind == kFileOpWrite && p.shortPending) {
        p.shortPending = false;
        return Verdict::kFail;
    }
    ++p.count;
    // With failAt 0 or less nothing fails but the count still runs, so a dry run can tell how many
    // calls there are to fail.
    if (p.failAt <= 0 || p.count < p.failAt) return Verdict::kPass;
    if (p.count > p.failAt && !p.lasting) return Verdict::kPass;
    if (kind == kFileOpWrite && p.shortWrite) {
        p.shortPending = true;
        return Verdict::kShort;
    }
    return Verdict::kFail;
}

int Error() {
    Plan& p = ThePlan();
    ovcore::detail::MutexHeld g(p.lock);
    return p.error;
}

// The table the calls go on to.
const pf::FileSyscalls& Host() {
    // The lock is held just long enough to pick the table and is free again before the host call
    // runs, so a slow call does not block other threads' verdicts.
    Plan& p = ThePlan();
    ovcore::detail::MutexHeld g(p.lock);
    return p.under ? *p.under : pf::FileSyscallsProvider().Host();
}

// Runs `call` unless the plan fails this call of `kind`: then -1 with errno.
template <class Call>
auto Guarded(uint32_t kind, Call call) -> decltype(call()) {
    // Decide answers kShort for writes alone, which go through Written, so anything but kPass here
    // is a plain failure. The host call is then not made at all.
    if (Decide(kind) == Verdict::kPass) return call();
    errno = Error();
    return -1;
}

// A write that the plan may cut to half its bytes.
template <class Write>
long Written(size_t size, Write write) {
    switch (Decide(kFileOpWrite)) {
        case Verdict::kPass: return write(size);
        // A short write is a success to the caller: it returns the host's own count and leaves
        // errno alone. The half rounds down, so 9 bytes become 4 and 1 byte becomes 0.
        case Verdict::kShort: return write(size / 2);
        case Verdict::kFail: break;
    }
    errno = Error();
    return -1;
}

// The host's calls, each counted under its kind.
int Stat(const char* path, pf::HostStat* out) {
    return Guarded(kFileOpPathStat, [&] { return Host().stat(path, out); });
}
int Rename(const char* from, const char* to, unsigned int flags) {
    return Guarded(kFileOpRename, [&] { return Host().rename(from, to, flags); });
}
int Link(const char* from, const char* to) {
    return Guarded(kFileOpLink, [&] { return Host().link(from, to); });
}
int Unlink(const char* path) {
    return Guarded(kFileOpUnlink, [&] { return Host().unlink(path); });
}
int Mkdir(const char* path, uint32_t mode) {
    return Guarded(kFileOpMkdir, [&] { return Host().mkdir(path, mode); });
}
int Rmdir(const char* path) {
    return Guarded(kFileOpRmdir, [&] { return Host().rmdir(path); });
}
int Chmod(const char* path, uint32_t mode) {
    return Guarded(kFileOpChmod, [&] { return Host().chmod(path, mode); });
}
int Open(const char* path, int flags, uint32_t mode) {
    return Guarded(kFileOpOpen, [&] { return Host().open(path, flags, mode); });
}
long Read(int fd, void* buffer, size_t size) {
    return Guarded(kFileOpRead, [&] { return Host().read(fd, buffer, size); });
}
long Write(int fd, const void* buffer, size_t size) {
    return Written(size, [&](size_t ask) { return Host().write(fd, buffer, ask); });
}
int Close(int fd) {
    const Verdict verdict = Decide(kFileOpClose);
    const int result = Host().close(fd);  // released whatever the plan says
    if (verdict == Verdict::kPass) return result;
    // Set after the host's close, which could itself change errno.
    errno = Error();
    return -1;
}
long Pread(int fd, void* buffer, size_t size, int64_t offset) {
    // Counted as the same kind as read; likewise pwrite shares its kind with write, so a pwrite
    // can take the failure owed by a short write.
    return Guarded(kFileOpRead, [&] { return Host().pread(fd, buffer, size, offset); });
}
long Pwrite(int fd, const void* buffer, size_t size, int64_t offset) {
    return Written(size, [&](size_t ask) { return Host().pwrite(fd, buffer, ask, offset); });
}
int64_t Lseek(int fd, int64_t offset, int whence) {
    return Guarded(kFileOpSeek, [&] { return Host().lseek(fd, offset, whence); });
}
int Fstat(int fd, pf::HostStat* out) {
    return Guarded(kFileOpStat, [&] { return Host().fstat(fd, out); });
}
int Ftruncate(int fd, int64_t length) {
    return Guarded(kFileOpTruncate, [&] { return Host().ftruncate(fd, length); });
}
int Fsync(int fd) {
    return Guarded(kFileOpSync, [&] { return Host().fsync(fd); });
}
int Flock(int fd, int operation) {
    return Guarded(kFileOpLock, [&] { return Host().flock(fd, operation); });
}
int ListNames(const char* path, std::vector<std::string>* names) {
    return Guarded(kFileOpReadDir, [&] { return Host().listNames(path, names); });
}
int SetWriteTime(const char* path, int64_t seconds, uint32_t nanoseconds) {
    return Guarded(kFileOpSetTime, [&] { return Host().setWriteTime(path, seconds, nanoseconds); });
}
int Allocate(int fd, int64_t offset, int64_t length) {
    return Guarded(kFileOpAllocate, [&] { return Host().allocate(fd, offset, length); });
}
int LinkFd(int fd, const char* to) {
    return Guarded(kFileOpLink, [&] { return Host().linkFd(fd, to); });
}
int Fchmod(int fd, uint32_t mode) {
    return Guarded(kFileOpChmod, [&] { return Host().fchmod(fd, mode); });
}
int Fchown(int fd, uint32_t uid, uint32_t gid) {
    return Guarded(kFileOpOwner, [&] { return Host().fchown(fd, uid, gid); });
}
int RealPath(const char* path, std::string* out) {
    return Guarded(kFileOpPathStat, [&] { return Host().realPath(path, out); });
}
int LinkStat(const char* path, pf::HostStat* out) {
    return Guarded(kFileOpPathStat, [&] { return Host().linkStat(path, out); });
}
// The stand-in's own locks pass uncounted: a plan's count stays that of
// the calls a host makes.
int LockFile(int fd, int command, int type) { return Host().lockFile(fd, command, type); }
int WatchOpens(const char* dir) { return Host().watchOpens(dir); }
int CountOpens(int watch, const char* name) { return Host().countOpens(watch, name); }
int MakeFile(const char* path, uint32_t mode) {
    return Guarded(kFileOpOpen, [&] { return Host().makeFile(path, mode); });
}

// Designated initializers must follow the order in which FileSyscalls declares its members.
constexpr pf::FileSyscalls kFaultCalls = {
    .stat = Stat,
    .rename = Rename,
    .link = Link,
    .unlink = Unlink,
    .mkdir = Mkdir,
    .rmdir = Rmdir,
    .chmod = Chmod,
    .open = Open,
    .read = Read,
    .write = Write,
    .close = Close,
    .pread = Pread,
    .pwrite = Pwrite,
    .lseek = Lseek,
    .fstat = Fstat,
    .ftruncate = Ftruncate,
    .fsync = Fsync,
    .flock = Flock,
    .listNames = ListNames,
    .setWriteTime = SetWriteTime,
    .allocate = Allocate,
    .linkFd = LinkFd,
    .fchmod = Fchmod,
    .fchown = Fchown,
    .realPath = RealPath,
    .lockFile = LockFile,
    .linkStat = LinkStat,
    .watchOpens = WatchOpens,
    .countOpens = CountOpens,
    .makeFile = MakeFile,
};

// Sets the plan; answers the table that follows it.
const pf::FileSyscalls& Arm(const FileFault& plan) {
    Plan& p = ThePlan();
    ovcore::detail::MutexHeld g(p.lock);
    p.mask = plan.mask;
    p.failAt = plan.n;
    // Counting starts afresh with each plan, and a failure still owed by the former one is dropped
    // below.
    p.count = 0;
    p.error = plan.error;
    p.shortWrite = plan.shortWrite;
    p.shortPending = false;
    p.lasting = plan.lasting;
    p.under = plan.under;
    return kFaultCalls;
}

}  // namespace

ScopedFileFault::ScopedFileFault(uint32_t mask, int32_t n, int error, bool shortWrite)
    : ScopedFileFault(FileFault{.mask = mask, .n = n, .error = error, .shortWrite = shortWrite}) {}

// Arm runs while the arguments are evaluated, so the plan is in place before the table starts to
// receive calls.
ScopedFileFault::ScopedFileFault(const FileFault& plan) : installed_(pf::FileSyscallsProvider(), Arm(plan)) {}

// The body runs before installed_ is destroyed, so calls arriving between the two already meet the
// default plan.
ScopedFileFault::~ScopedFileFault() { Arm(FileFault{}); }

int32_t ScopedFileFault::Count() const {
    Plan& p = ThePlan();
    ovcore::detail::MutexHeld g(p.lock);
    return p.count;
}

bool ScopedFileFault::Fired() const {
    Plan& p = ThePlan();
    ovcore::detail::MutexHeld g(p.lock);
    // A halved write counts as fired too. The count can stand at failAt or beyond, since later
    // matching calls go on being counted.
    return p.failAt > 0 && p.count >= p.failAt;
}

namespace {

bool ReadStored(const std::string& path, std::string* out) {
    pf::File f;
    if (pf::File::Open(path, pf::kOpenRead, &f) != pf::kErrorSuccess) return false;
    out->clear();
    std::byte buffer[512];
    // Starts at 1 just to enter the loop; a read that yields 0 bytes marks the end of the file.
    for (size_t got = 1; got > 0;) {
        if (f.Read(buffer, &got) != pf::kErrorSuccess) return false;
        out->append(reinterpret_cast<const char*>(buffer), got);
    }
    return true;
}

// The root of SeparateDisks, whose rename (a plain function) reads it.
std::string& DisksRoot() {
    static std::string* root = new std::string;  // outlives every test's threads
    return *root;
}
// Allocates nothing: a change's undo renames through it.
std::string_view DiskOf(std::string_view path) {
    // Skips the root and the slash behind it, so with root "/t" the path "/t/a/x" gives "a". The
    // path must lie below the root, as its prefix is not compared; the clamp keeps a shorter path
    // from running past its end.
    path.remove_prefix(std::min(path.size(), DisksRoot().size() + 1));
    return path.substr(0, path.find('/'));
}
int RenameOnOneDisk(const char* from, const char* to, unsigned int flags) {
    if (DiskOf(from) != DiskOf(to)) {
        // EXDEV is what a real rename reports between two file systems, so callers take their
        // copying route.
        errno = EXDEV;
        return -1;
    }
    return pf::FileSyscallsProvider().Host().rename(from, to, flags);
}

// The streams a new file at the free name `file` would find.
void ProbeFreeName(const std::string& file, std::span<const char* const> streams,
                   std::map<std::string, std::string>* out) {
    const std::string parent = file.substr(0, file.find_last_of('\\') + 1);
    // Probing creates a file, so it goes ahead just where the name is missing and its folder
    // exists.
    if (pf::GetPathKind(file) != pf::PathKind::kMissing ||
        pf::GetPathKind(parent) != pf::PathKind::kDirectory)
        return;
    // The file is made empty and given no streams here, so a stream that can be read from it came
    // with its creation. It is deleted again afterwards.
    if (!WriteStored(file, "")) return;
    std::string bytes;
    for (const char* s : streams)
        if (ReadStored(file + ":" + s, &bytes)) (*out)[file + ":" + s + " inherited"] = bytes;
    (void)pf::DeleteFile(file);
}

}  // namespace

const pf::FileSyscalls& SeparateDisks(const std::string& root) {
    static const pf::FileSyscalls calls = [] {
        pf::FileSyscalls c = pf::FileSyscallsProvider().Host();
        c.rename = RenameOnOneDisk;
        return c;
    }();
    // The table is built once, but the root is replaced on each call and applies to tables handed
    // out earlier as well. It is set without a lock, so call this before other threads rename.
    DisksRoot() = root;
    return calls;
}

bool WriteStored(const std::string& path, std::string_view bytes) {
    pf::File f;
    if (pf::File::Open(path, pf::kOpenWrite | pf::kOpenCreate | pf::kOpenTruncate, &f) != pf::kErrorSuccess)
        return false;
    size_t wrote = 0;
    // A short write counts as failure, and Close is checked because some errors are reported no
    // sooner than that.
    return f.Write(std::as_bytes(std::span(bytes)), &wrote) == pf::kErrorSuccess && wrote == bytes.size() &&
           f.Close() == pf::kErrorSuccess;
}

std::string ReadStored(const std::string& path) {
    pf::File file;
    if (pf::File::Open(path, pf::kOpenRead, &file) != pf::kErrorSuccess) return "(none)";
    // A single read of at most 8192 bytes. An empty file gives an empty string, which differs from
    // the "(none)" of a file that cannot be opened or read.
    std::string bytes(8192, '\0');
    size_t got = 0;
    if (file.Read(std::as_writable_bytes(std::span(bytes)), &got) != pf::kErrorSuccess) return "(none)";
    bytes.resize(got);
    return bytes;
}

std::map<std::string, std::string> StoredFiles(std::span<const char* const> files,
                                               std::span<const char* const> folders,
                                               std::span<const char* const> streams) {
    std::map<std::string, std::string> out;
    for (const char* file : files) {
        std::string bytes;
        if (ReadStored(file, &bytes)) {
            out[file] = bytes;
        } else if (pf::GetPathKind(file) == pf::PathKind::kDirectory) {
            out[file] = "(folder)";
        } else {
            // Neither readable nor a folder: record what a new file of this name would inherit,
            // and skip the streams below, which belong to an existing entry.
            ProbeFreeName(file, streams, &out);
            continue;
        }
        for (const char* s : streams)
            if (ReadStored(std::string(file) + ":" + s, &bytes)) out[std::string(file) + ":" + s] = bytes;
    }
    for (const char* folder : folders) {
        std::vector<pf::DirEntry> entries;
        if (pf::ListDirectory(folder, &entries) != pf::kErrorSuccess) continue;
        std::vector<std::string> names;
        for (const pf::DirEntry& e : entries) names.push_back(e.name);
        // Sorted so that two snapshots compare equal whatever order the directory lists its names
        // in.
        std::sort(names.begin(), names.end());
        // Indexing creates the entry even for an empty folder, which so differs from one that
        // cannot be listed and has no entry. Names "b" and "a" give "a;b;".
        std::string& listed = out[std::string(folder) + " lists"];
        for (const std::string& n : names) listed += n + ";";
    }
    return out;
}

}  // namespace ovtest
