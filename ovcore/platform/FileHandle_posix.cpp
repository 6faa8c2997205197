// Open files of the file stand-in (Files.h): File over a host descriptor,
// every call through the replaceable table.
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "ovcore/platform/Files.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/platform/internal/FilesPosix.h"

namespace ovcore::platform {
using namespace detail;
namespace {

// open(2) flags of OpenMode bits.
int OpenFlags(uint32_t mode) {
    const bool reads = (mode & kOpenRead) != 0, writes = (mode & kOpenWrite) != 0;
    int flags = reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    if (mode & kOpenCreate) flags |= O_CREAT;
    if (mode & kOpenTruncate) flags |= O_TRUNC;
    if (mode & kOpenExclusive) flags |= O_EXCL;
    if (mode & kOpenAppend) flags |= O_APPEND;
    // A regular file ignores it; a pipe opened by mistake does not wait.
    if (mode & kOpenFileOnly) flags |= O_NONBLOCK;
    return flags;
}

// The main file a stream open makes for its stream, removed again unless
// kept: a stream open that fails leaves no file it made. Only the file
// this open made (mknod: none was there) goes, and only while it is still that file,
// empty and unwritten since, and nothing else opened it (an open of a file
// that is there takes no lock, and a write through it would be lost: the
// folder's opens are watched from before the file is made); its stream
// folder goes with it where it holds nothing. It is renamed to a name of
// its own and looked at there before it goes: a look at the name and an
// unlink of it are two calls, and a copy's file put at the name between
// them would go (a copy takes no streams lock). Its names are made first,
// so the undo allocates nothing.
class MadeMainFile {
public:
    MadeMainFile(const Resolved& r, const std::string& mainPath)
        : path_(mainPath),
          aside_(JoinPath(r.parentHost, ProcessUniqueName(kTempPrefix))),
          folder_(StreamFolder(r.parentHost, r.name)),
          dir_(r.parentHost),
          name_(r.name) {}
    MadeMainFile(const MadeMainFile&) = delete;
    MadeMainFile& operator=(const MadeMainFile&) = delete;
    ~MadeMainFile() {
        if (watch_ < 0) return;
        const int err = errno;
        if (ours_ && !keep_) Undo();
        Sys().close(watch_);
        errno = err;
    }
    // Makes the missing file: 0, or -1 with errno (EEXIST: there meanwhile).
    int Make() {
        // A folder whose opens cannot be watched keeps the file.
        watch_ = Sys().watchOpens(dir_.c_str());
        if (Sys().makeFile(path_.c_str(), 0666) != 0) {
            if (errno != EPERM && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
            // A host without mknod makes it by an open, and keeps it.
            const int fd = Sys().open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
            if (fd < 0) return -1;
            Sys().close(fd);
            return 0;
        }
        // One that cannot be looked at is never taken back: it is kept.
        ours_ = Sys().linkStat(path_.c_str(), &as_) == 0 && S_ISREG(as_.mode);
        return 0;
    }
    void Keep() { keep_ = true; }

private:
    // Whether the file at host path `path` is the one made, unopened and
    // unwritten: made without an open, any open seen is another's.
    bool StillMade(const std::string& path) const {
        HostStat now;
        return Sys().countOpens(watch_, name_.c_str()) == 0 && Sys().linkStat(path.c_str(), &now) == 0 &&
               now.device == as_.device && now.inode == as_.inode && now.size == 0 &&
               now.mtimeSec == as_.mtimeSec && now.mtimeNsec == as_.mtimeNsec;
    }
    void Undo() const {
        if (!StillMade(path_)) return;
        if (Sys().rename(path_.c_str(), aside_.c_str(), 0) != 0) {
            // Where the host refuses the rename (not for a name gone
            // meanwhile), it goes by its name, as just looked at: the
            // failed write would otherwise leave it.
            if (errno != ENOENT) RemoveMade(path_);
            return;
        }
        if (!StillMade(aside_)) {
            // Put back; gone meanwhile (a clearing took it, unheld), its
            // empty stream folder goes too.
            if (RenameHost(aside_, path_, false, false) != 0 && errno == ENOENT) Sys().rmdir(folder_.c_str());
            return;
        }
        RemoveMade(aside_);
    }
    void RemoveMade(const std::string& path) const {
        Sys().rmdir(folder_.c_str());
        Sys().unlink(path.c_str());
    }

    std::string path_, aside_, folder_, dir_, name_;
    HostStat as_;     // the file as it was made
    int watch_ = -1;  // the folder's opens, from before the file was made
    bool ours_ = false, keep_ = false;
};

// As on Windows, creating a stream of a missing file makes the file (into
// `made`, which takes it back should the open fail); the stream's folder is
// made for a stream that may be created. Under the folder's streams lock. A
// name that is a symbolic link whose file is gone never has that file made
// (it may be in another folder): the file is not found, and the streams of
// the name, the link's, stay.
uint32_t MakeStreamHost(const Resolved& r, const std::string& mainPath, bool mainExists, bool mainMissing,
                        int openFlags, MadeMainFile& made) {
    if (!(openFlags & O_CREAT)) return mainExists ? Ok() : Fail(kErrorFileNotFound);
    if (!mainExists) {
        // A file made meanwhile (or a link to one) is taken as it is.
        HostStat link, file;
        if (Sys().linkStat(mainPath.c_str(), &link) == 0 && link.isLink &&
            Sys().stat(mainPath.c_str(), &file) != 0)
            return Fail(kErrorFileNotFound);
        if (mainMissing && !SetAsideOrphanStreamsLocked(r.parentHost, r.name)) return FromErrno();
        if (made.Make() != 0) {
            if (errno != EEXIST && errno != ELOOP) return FromErrno();
            if (Sys().stat(mainPath.c_str(), &file) != 0) return Fail(kErrorFileNotFound);
        }
    }
    return MakeStreamFolder(r.parentHost, r.name);
}

// Streams written by earlier builds are one host file ".<file>:<stream>"
// beside their file. While the stream's own place is empty, a reader reads
// the old file and an open that may write moves it into place first (so it
// follows its file from then on), as the registry store treats its old key
// folders. Answers the host path to open.
uint32_t OldOrNewStream(const Resolved& r, bool mayWrite, std::string* host) {
    *host = r.host;
    const std::string old = r.parentHost + "/." + r.name + ":" + r.stream;
    HostStat st;
    if (Sys().stat(r.host.c_str(), &st) == 0 || Sys().stat(old.c_str(), &st) != 0 || !S_ISREG(st.mode))
        return Ok();
    if (!mayWrite) {
        *host = old;
        return Ok();
    }
    if (uint32_t err = MakeStreamFolder(r.parentHost, r.name)) return err;
    return Sys().rename(old.c_str(), r.host.c_str(), 0) == 0 ? Ok() : FromErrno();
}

// A transfer's count, or the code of its failure.
uint32_t Counted(long result, size_t* count) {
    if (count) *count = result < 0 ? 0 : static_cast<size_t>(result);
    return result < 0 ? FromErrno() : Ok();
}

uint32_t Status(int result) { return result != 0 ? FromErrno() : Ok(); }

uint32_t NotOpen() { return Fail(kErrorInvalidHandle); }

// The driver numbers of open Files, handed out in turn from 2^30 up (and
// round again), above any descriptor the host hands out: a driver needs a
// number for the open file, and the descriptor itself stays here.
int NextDriverRef() {
    static std::atomic<uint32_t> next{0};
    return static_cast<int>(0x40000000u | (next.fetch_add(1, std::memory_order_relaxed) & 0x3FFFFFFFu));
}

// Whether the existing main file refuses the open: a write to a read-only
// file, a directory opened as a file (not a stream of it), anything but a
// plain file for a file-only open.
bool MainFileRefuses(const HostStat& st, bool writes, bool wholeFile, bool fileOnly) {
    return (writes && IsReadOnlyFile(st)) || (wholeFile && st.isDirectory) ||
           (fileOnly && wholeFile && !S_ISREG(st.mode));
}

// A file-only open looks again at what it opened: what was looked at before
// may have been replaced meanwhile. Closes the handle unless it is a file.
uint32_t CheckOpenedIsFile(int handle) {
    HostStat opened;
    const bool known = Sys().fstat(handle, &opened) == 0;
    const uint32_t code = !known ? FromErrno() : S_ISREG(opened.mode) ? kErrorSuccess : kErrorAccessDenied;
    if (code != kErrorSuccess) Sys().close(handle);
    return code;
}

// Looks at the file an open names (a stream's file for a stream): success
// with whether it exists or is missing, else the error to answer.
uint32_t LookAtMainFile(const std::string& mainPath, bool writes, bool wholeFile, bool fileOnly, bool* exists,
                        bool* missing) {
    HostStat st;
    *exists = Sys().stat(mainPath.c_str(), &st) == 0;
    *missing = !*exists && errno == ENOENT;
    // A file that cannot be looked at may be read-only: never written blind.
    if (!*exists && !*missing && errno != ENOTDIR) return FromErrno();
    if (*exists && MainFileRefuses(st, writes, wholeFile, fileOnly)) return Fail(kErrorAccessDenied);
    return kErrorSuccess;
}
}  // namespace

namespace {
// The open of a stream that may make it, or of a missing file that makes
// it, under the folder's streams lock (made for a stream): no other change
// of the folder's streams sees it half done.
uint32_t OpenLocked(const Resolved& r, const std::string& mainPath, bool mainExists, bool mainMissing,
                    int openFlags, int* handle) {
    const bool writes = (openFlags & O_ACCMODE) != O_RDONLY || (openFlags & O_TRUNC) != 0;
    StreamsLock lock(r.parentHost);
    // Where a file is made (streams no file held may have gone) or the open
    // fails, the root goes when empty as the last step, with the lock.
    struct Tidy {
        StreamsLock& lock;
        bool done = false;
        ~Tidy() {
            if (done)
                lock.Release();
            else
                RemoveStreamsRoot(lock);
        }
    } tidy{lock};
    MadeMainFile made(r, mainPath);  // taken back first, under the lock
    if (lock.Take(!r.stream.empty()) != 0) return FromErrno();
    std::string host = r.host;
    if (r.stream.empty()) {
        if (!SetAsideOrphanStreamsLocked(r.parentHost, r.name)) return FromErrno();
    } else {
        if (uint32_t err = MakeStreamHost(r, mainPath, mainExists, mainMissing, openFlags, made)) return err;
        if (uint32_t err = OldOrNewStream(r, writes || (openFlags & O_CREAT) != 0, &host)) return err;
    }
    *handle = Sys().open(host.c_str(), openFlags, 0666);
    if (*handle < 0) return FromErrno();
    made.Keep();
    tidy.done = !r.stream.empty();
    return kErrorSuccess;
}

// An open that makes no stream and no file beside streams: no lock. A file
// that is there is opened without O_CREAT: a sticky folder others may write
// refuses O_CREAT on another user's file this one may write where the
// kernel protects regular files (fs.protected_regular), even to root; made
// as asked should it go meanwhile.
uint32_t OpenUnlocked(const Resolved& r, int openFlags, bool mainExists, int* handle) {
    std::string host = r.host;
    if (!r.stream.empty())
        if (uint32_t err = OldOrNewStream(r, false, &host)) return err;
    const bool there = mainExists && r.stream.empty() && (openFlags & O_CREAT) && !(openFlags & O_EXCL);
    *handle = Sys().open(host.c_str(), there ? openFlags & ~O_CREAT : openFlags, 0666);
    if (*handle < 0 && there && errno == ENOENT) *handle = Sys().open(host.c_str(), openFlags, 0666);
    return *handle < 0 ? FromErrno() : kErrorSuccess;
}
}  // namespace

uint32_t detail::OpenDescriptor(std::string_view path, int openFlags, int* fd, bool fileOnly) {
    *fd = -1;
    Resolved r;
    if (uint32_t err = Resolve(path, &r)) return err;
    const bool writes = (openFlags & O_ACCMODE) != O_RDONLY || (openFlags & O_TRUNC) != 0;
    std::string mainPath = r.stream.empty() ? r.host : r.parentHost + "/" + r.name;
    bool mainExists = false;
    bool mainMissing = false;
    if (uint32_t err =
            LookAtMainFile(mainPath, writes, r.stream.empty(), fileOnly, &mainExists, &mainMissing))
        return err;
    int handle = -1;
    // A missing file made, or a stream that may be made or moved into
    // place: under the lock. A missing file's folder without ":streams"
    // holds no stream it could take, and takes no lock.
    const bool makesFile =
        mainMissing && r.stream.empty() && (openFlags & O_CREAT) && HasStreamsRoot(r.parentHost);
    const bool changesStreams = !r.stream.empty() && (writes || (openFlags & O_CREAT));
    if (makesFile || changesStreams) {
        if (uint32_t err = OpenLocked(r, mainPath, mainExists, mainMissing, openFlags, &handle))
            return Fail(err);
    } else if (uint32_t err = OpenUnlocked(r, openFlags, mainExists, &handle)) {
        return err;
    }
    if (fileOnly) {
        if (const uint32_t code = CheckOpenedIsFile(handle); code != kErrorSuccess) return Fail(code);
    }
    *fd = handle;
    return Ok();
}

// ---- File ---------------------------------------------------------------------

uint32_t File::Open(std::string_view path, uint32_t mode, File* out) {
    (void)out->Close();
    const uint32_t code =
        OpenDescriptor(path, OpenFlags(mode), &out->descriptor_, (mode & kOpenFileOnly) != 0);
    if (out->IsOpen()) out->driverRef_ = NextDriverRef();
    // A new file that exists already is CreateFile's CREATE_NEW refusal.
    if (code == kErrorAlreadyExists && (mode & kOpenExclusive)) return Fail(kErrorFileExists);
    return code;
}

File::~File() {
    if (!IsOpen()) return;
    const uint32_t saved = GetLastError();  // a closing owner leaves the caller's error alone
    (void)Close();
    SetLastError(saved);
}

File::File(File&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), driverRef_(std::exchange(other.driverRef_, -1)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        (void)Close();
        descriptor_ = std::exchange(other.descriptor_, -1);
        driverRef_ = std::exchange(other.driverRef_, -1);
    }
    return *this;
}

uint32_t File::Read(std::span<std::byte> into, size_t* got) {
    if (!IsOpen()) return NotOpen();
    return Counted(Sys().read(descriptor_, into.data(), into.size()), got);
}

uint32_t File::Write(std::span<const std::byte> from, size_t* wrote) {
    if (!IsOpen()) return NotOpen();
    return Counted(Sys().write(descriptor_, from.data(), from.size()), wrote);
}

uint32_t File::ReadAt(uint64_t offset, std::span<std::byte> into, size_t* got) {
    if (!IsOpen()) return NotOpen();
    return Counted(Sys().pread(descriptor_, into.data(), into.size(), static_cast<int64_t>(offset)), got);
}

uint32_t File::WriteAt(uint64_t offset, std::span<const std::byte> from, size_t* wrote) {
    if (!IsOpen()) return NotOpen();
    return Counted(Sys().pwrite(descriptor_, from.data(), from.size(), static_cast<int64_t>(offset)), wrote);
}

uint32_t File::Seek(int64_t offset, SeekFrom from, uint64_t* position) {
    if (!IsOpen()) return NotOpen();
    const int whence = from == SeekFrom::kStart ? SEEK_SET : from == SeekFrom::kEnd ? SEEK_END : SEEK_CUR;
    // The host's answer decides failure: a position of 4 GiB - 1 is a position.
    const int64_t at = Sys().lseek(descriptor_, offset, whence);
    if (at < 0) return FromErrno();
    if (position) *position = static_cast<uint64_t>(at);
    return Ok();
}

uint32_t File::Stat(FileInfo* out) const {
    if (!IsOpen()) return NotOpen();
    HostStat st;
    if (Sys().fstat(descriptor_, &st) != 0) return FromErrno();
    if (out) FillInfo(st, out);
    return Ok();
}

uint32_t File::Truncate(uint64_t length) {
    if (!IsOpen()) return NotOpen();
    return Status(Sys().ftruncate(descriptor_, static_cast<int64_t>(length)));
}

uint32_t File::Allocate(uint64_t offset, uint64_t length) {
    if (!IsOpen()) return NotOpen();
    return Status(Sys().allocate(descriptor_, static_cast<int64_t>(offset), static_cast<int64_t>(length)));
}

uint32_t File::Sync() {
    if (!IsOpen()) return NotOpen();
    return Status(Sys().fsync(descriptor_));
}

// The lock of the open file description (flock): two Files of one process
// conflict as two handles do, whatever the access each was opened with.
uint32_t File::LockShared() {
    if (!IsOpen()) return NotOpen();
    if (Sys().flock(descriptor_, LOCK_SH | LOCK_NB) == 0) return Ok();
    return errno == EWOULDBLOCK || errno == EAGAIN ? Fail(kErrorLockViolation) : FromErrno();
}

uint32_t File::LockExclusive() {
    if (!IsOpen()) return NotOpen();
    if (Sys().flock(descriptor_, LOCK_EX | LOCK_NB) == 0) return Ok();
    return errno == EWOULDBLOCK || errno == EAGAIN ? Fail(kErrorLockViolation) : FromErrno();
}

uint32_t File::Unlock() {
    if (!IsOpen()) return NotOpen();
    return Status(Sys().flock(descriptor_, LOCK_UN));
}

uint32_t File::Close() {
    if (!IsOpen()) return kErrorSuccess;
    // The host releases the descriptor even when its close fails.
    driverRef_ = -1;
    return Status(Sys().close(std::exchange(descriptor_, -1)));
}

}  // namespace ovcore::platform
