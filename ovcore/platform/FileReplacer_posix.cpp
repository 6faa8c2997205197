// The one way the file stand-in replaces a file whole (Files.h,
// FileReplacer): an unnamed file in the target's folder, named and renamed
// over the target once whole.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <utility>

#include "ovcore/platform/Files.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/platform/internal/FilesPosix.h"

namespace ovcore::platform {
using namespace detail;

namespace {
constexpr uint32_t kNoneToSet = 0xFFFFFFFF;

bool InPlaceAllowed(uint32_t flags) { return (flags & (kReplaceNeverInPlace | kReplaceKeepOpen)) == 0; }

// The owner where the process may set it (else the process's own), then
// the mode; each only where one is given.
uint32_t GiveOwnerAndMode(int fd, uint32_t uid, uint32_t gid, uint32_t mode) {
    if (uid != kNoneToSet) (void)Sys().fchown(fd, uid, gid);
    if (mode != kNoneToSet && Sys().fchmod(fd, mode) != 0) return FromErrno();
    return kErrorSuccess;
}
}  // namespace

FileReplacer::~FileReplacer() {
    const uint32_t saved = GetLastError();
    const int err = errno;
    PutBackOldBytes();
    (void)file_.Close();
    if (linked_) Sys().unlink(temp_.c_str());
    if (tempHold_ >= 0) Sys().close(tempHold_);
    if (folderHold_ >= 0) Sys().close(folderHold_);
    SetLastError(saved);
    errno = err;
}

uint32_t FileReplacer::Open(std::string_view path, uint32_t flags) {
    if (way_ != Way::kNone) return Fail(kErrorInvalidHandle);
    Resolved r;
    if (uint32_t err = Resolve(path, &r)) return err;
    if (!r.stream.empty() || r.isRoot) return Fail(kErrorInvalidName);
    return OpenAt(r.host, r.parentHost, r.name, flags);
}

uint32_t FileReplacer::OpenHost(std::string_view hostPath, uint32_t flags) {
    if (way_ != Way::kNone) return Fail(kErrorInvalidHandle);
    const std::string host(hostPath);
    const size_t slash = host.rfind('/');
    const std::string name = slash == std::string::npos ? host : host.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return Fail(kErrorInvalidName);
    return OpenAt(host, FolderOf(host), name, flags);
}

uint32_t FileReplacer::OpenAt(const std::string& host, const std::string& parentHost, const std::string& name,
                              uint32_t flags) {
    flags_ = flags;
    replace_ = (flags & kReplaceExisting) != 0;
    keepOpen_ = (flags & kReplaceKeepOpen) != 0;
    nameAlone_ = (flags & kReplaceName) != 0;
    HostStat st;
    existed_ = Sys().stat(host.c_str(), &st) == 0;
    if (existed_) {
        const uint32_t code = OpenOver(host, parentHost, st, flags);
        // Renamed or deleted since it was looked at (another change's): the
        // name is free, and the new file goes there as to a free name.
        if (code != kErrorFileNotFound || way_ != Way::kNone || Sys().stat(host.c_str(), &st) == 0)
            return code;
        existed_ = mayOverwrite_ = false;
        seenDevice_ = seenInode_ = 0;
        if (!modeGiven_) mode_ = kNoneToSet;
        uid_ = gid_ = kNoneToSet;
    }
    if (errno != ENOENT) return FromErrno();
    target_ = host;
    // A move puts the streams of the name in order itself.
    if (!(flags & kReplaceName) && !SetAsideOrphanStreams(parentHost, name)) return FromErrno();
    return OpenNew(false, InPlaceAllowed(flags));
}

// OpenAt over the existing file `host`, whose stat is `st`.
uint32_t FileReplacer::OpenOver(const std::string& host, const std::string& parentHost, HostStat& st,
                                uint32_t flags) {
    const bool inPlaceAllowed = InPlaceAllowed(flags);
    if (!replace_) return Fail(kErrorFileExists);
    if (st.isDirectory || IsReadOnlyFile(st)) return Fail(kErrorAccessDenied);
    // A device or a pipe is written, never replaced; so is a file of
    // several names, which stay one file.
    if (!S_ISREG(st.mode)) {
        if ((flags & kReplaceFileOnly) || !inPlaceAllowed) return Fail(kErrorAccessDenied);
        return OpenInPlace(host, O_NONBLOCK);
    }
    if (st.links > 1 && !nameAlone_) {
        // A second name a killed change left beside the file is not the
        // host's: what earlier changes left here goes first.
        ClearTemporaries(parentHost);
        if (Sys().stat(host.c_str(), &st) != 0) return FromErrno();
        // Never in place, the name alone is replaced (a rename's way).
        if (st.links > 1 && inPlaceAllowed) return OpenInPlace(host, 0);
    }
    // Another user's file that the folder keeps for them, which this one may
    // write: written in place, as the host's own copy writes it.
    if (inPlaceAllowed && KeptForItsOwner(parentHost, host)) return OpenInPlace(host, 0);
    mayOverwrite_ = inPlaceAllowed && !nameAlone_;
    seenDevice_ = st.device;
    seenInode_ = st.inode;
    mode_ = st.mode & 07777;
    uid_ = st.uid;
    gid_ = st.gid;
    // A link's file is replaced; the link stays (a name to replace is the
    // link itself, as a rename replaces it).
    if (nameAlone_)
        target_ = host;
    else if (Sys().realPath(host.c_str(), &target_) != 0)
        return FromErrno();
    return OpenNew(true, inPlaceAllowed);
}

// What changes left in `folder` goes: named temporaries, and streams
// they set aside. A move holds the folder's streams lock already and
// clears what is set aside itself.
void FileReplacer::ClearLeftoversHere(const std::string& folder) const {
    if (nameAlone_)
        ClearTemporaries(folder);
    else
        ClearLeftovers(folder);
}

// The new file in the target's folder: unnamed where the host has them.
uint32_t FileReplacer::OpenNew(bool exists, bool inPlaceAllowed) {
    folder_ = FolderOf(target_);
    const std::string& folder = folder_;
    // The folder holds the new file from now on: its removal is refused.
    if (folderHold_ < 0) folderHold_ = FolderInUse::Share(folder);
    temp_ = folder + "/" + ProcessUniqueName(kTempPrefix);
    // A file handed over open is read and appended to, as a log's "a+";
    // every new file is open for reading, which its hold needs.
    const int access = keepOpen_ ? O_RDWR | O_APPEND : O_RDWR;
    int fd = Sys().open(folder.c_str(), O_TMPFILE | access, newFileMode_);
    if (fd >= 0) {
        // Replacing names the file on its way, which a process killed then
        // leaves: what earlier ones left here goes first.
        if (exists) ClearLeftoversHere(folder);
        return Adopt(fd, Way::kUnnamed);
    }
    bool refused = true;
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
        // No unnamed files here: a named one, held before any judge may
        // take it, which a later save clears once its hold has gone with
        // this replacer.
        ClearLeftoversHere(folder);
        fd = NameHold::MakeHeld(folder, access, newFileMode_, &temp_, &refused);
        if (fd >= 0) {
            linked_ = true;
            return Adopt(fd, Way::kNamed);
        }
    }
    // A folder the process may not write, holding a file it may. A new file
    // the folder took but that could not then be looked at is no refusal:
    // written in place instead, a failed copy would leave the target cut,
    // and a move would give the target's other names its bytes.
    if (exists && inPlaceAllowed && refused && (errno == EACCES || errno == EPERM))
        return OpenInPlace(target_, 0);
    return FromErrno();
}

uint32_t FileReplacer::OpenInPlace(const std::string& host, int extraFlags) {
    if (!spare_) {
        const int fd = Sys().open(host.c_str(), O_WRONLY | O_TRUNC | extraFlags, 0666);
        if (fd < 0) return FromErrno();
        return Adopt(fd, Way::kInPlace);
    }
    // A copy's: emptied only once it is known not to be the file the copy
    // reads (a name made another name of it meanwhile).
    File opened;
    opened.descriptor_ = Sys().open(host.c_str(), O_WRONLY | extraFlags, 0666);
    if (opened.descriptor_ < 0) return FromErrno();
    HostStat st;
    if (Sys().fstat(opened.descriptor_, &st) != 0) return FromErrno();
    if (st.device == spareDevice_ && st.inode == spareInode_) return Fail(kErrorSharingViolation);
    if (S_ISREG(st.mode) && Sys().ftruncate(opened.descriptor_, 0) != 0) return FromErrno();
    return Adopt(std::exchange(opened.descriptor_, -1), Way::kInPlace);
}

uint32_t FileReplacer::Adopt(int fd, Way way) {
    // A new file is held for the replacer's life: while held, its name is
    // no leftover to any process. A host without such locks judges none.
    if (way != Way::kInPlace) (void)NameHold::HoldOpen(fd);
    file_ = File();
    file_.descriptor_ = fd;
    file_.driverRef_ = -1;
    way_ = way;
    return Ok();
}

uint32_t FileReplacer::Write(std::span<const std::byte> bytes) {
    if (way_ == Way::kNone) return Fail(kErrorInvalidHandle);
    while (!bytes.empty()) {
        size_t wrote = 0;
        uint32_t code = file_.Write(bytes, &wrote);
        if (code == kErrorSuccess && wrote == 0) code = kErrorDiskFull;
        if (code != kErrorSuccess) {
            // No room beside the target: the rest is written over it.
            if (code != kErrorDiskFull || !MayOverwrite() || Overwrite() != kErrorSuccess) return Fail(code);
            continue;
        }
        written_ += wrote;
        bytes = bytes.subspan(wrote);
    }
    return Ok();
}

bool FileReplacer::MayOverwrite() const {
    return mayOverwrite_ && (way_ == Way::kUnnamed || way_ == Way::kNamed) && expected_ != UINT64_MAX &&
           written_ <= expected_;
}

namespace {
// Reads the `size` bytes of the open file `fd` into a buffer of their own:
// null where memory or the file runs out (cut meanwhile: errno ENOSPC).
std::unique_ptr<std::byte[]> ReadWhole(int fd, uint64_t size) {
    std::unique_ptr<std::byte[]> bytes(new (std::nothrow) std::byte[size + 1]);
    if (!bytes) errno = ENOSPC;
    for (uint64_t at = 0; bytes && at < size;) {
        const long got = Sys().pread(fd, bytes.get() + at, size - at, static_cast<int64_t>(at));
        if (got == 0) errno = ENOSPC;
        if (got <= 0) bytes.reset();
        at += got > 0 ? static_cast<uint64_t>(got) : 0;
    }
    return bytes;
}

// Copies the first `length` bytes of open file `from` over those of `to`,
// positioned after them. 0, or -1 with errno.
int CopyHead(int from, int to, uint64_t length) {
    std::byte chunk[0x4000];
    for (uint64_t at = 0; at < length;) {
        const long got =
            Sys().pread(from, chunk, std::min<uint64_t>(sizeof chunk, length - at), static_cast<int64_t>(at));
        const long put =
            got <= 0 ? got : Sys().pwrite(to, chunk, static_cast<size_t>(got), static_cast<int64_t>(at));
        if (put == 0) errno = ENOSPC;
        if (put <= 0) return -1;
        at += static_cast<uint64_t>(put);
    }
    return Sys().lseek(to, static_cast<int64_t>(length), SEEK_SET) < 0 ? -1 : 0;
}
}  // namespace

// The new file's bytes so far go over the target's first ones, which are
// kept first; the new file goes, and the target is written from there on.
// On a full disk this needs no room where the new file fits in the
// target's length, as the host's own overwrite needs none.
uint32_t FileReplacer::Overwrite() {
    File over;
    over.descriptor_ = Sys().open(target_.c_str(), O_RDWR | O_NOFOLLOW, 0);
    if (over.descriptor_ < 0) return FromErrno();
    HostStat st;
    if (Sys().fstat(over.descriptor_, &st) != 0) return FromErrno();
    if (!S_ISREG(st.mode) || st.links != 1 || st.size < expected_) return Fail(kErrorDiskFull);
    // Held while written over: another replace written over it meanwhile
    // would leave a mix of both, and keep a mix as old bytes to put back.
    if (Sys().lockFile(over.descriptor_, F_OFD_SETLK, F_WRLCK) != 0) return Fail(kErrorDiskFull);
    std::unique_ptr<std::byte[]> old = ReadWhole(over.descriptor_, st.size);
    if (!old) return FromErrno();
    File made = std::move(file_);
    file_ = std::move(over);
    oldBytes_ = std::move(old);
    oldSize_ = st.size;
    way_ = Way::kInPlace;
    if (CopyHead(made.descriptor_, file_.descriptor_, written_) != 0) {
        const uint32_t code = FromErrno();
        PutBackOldBytes();
        way_ = Way::kNone;
        return Fail(code);
    }
    (void)made.Close();
    if (std::exchange(linked_, false)) Sys().unlink(temp_.c_str());
    return Ok();
}

// Overwrite's undo: the target's old bytes and length again. Keeps errno:
// where the disk refuses the put-back too (an I/O error, a copy-on-write
// file system without room) the target stays cut or mixed, as documented,
// and the caller answers its own first failure.
void FileReplacer::PutBackOldBytes() {
    if (!oldBytes_) return;
    const int err = errno;
    const int fd = file_.descriptor_;
    for (uint64_t at = 0; at < oldSize_;) {
        const long put = Sys().pwrite(fd, oldBytes_.get() + at, oldSize_ - at, static_cast<int64_t>(at));
        if (put <= 0) break;
        at += static_cast<uint64_t>(put);
    }
    (void)Sys().ftruncate(fd, static_cast<int64_t>(oldSize_));
    oldBytes_.reset();
    errno = err;
}

uint32_t FileReplacer::Sync() {
    if (way_ == Way::kNone) return Fail(kErrorInvalidHandle);
    return file_.Sync();
}

uint32_t FileReplacer::Commit() { return Place(nullptr); }

uint32_t FileReplacer::Finish(File* kept) {
    if (!kept) return file_.Close();
    *kept = std::move(file_);
    return Ok();
}

// Finish for a new file that has taken its (free) name: a close that fails
// may have lost bytes, so the new name goes again. It goes by the name of
// its own it never took (temp_), looked at there: a look at the name and
// an unlink of it are two calls, and another change's file put at the
// name meanwhile stays. One seen at the name already is not renamed: under
// temp_, unheld, a clearing of the folder would take it. One whose stat
// failed goes by its name.
uint32_t FileReplacer::FinishNamed(File* kept) {
    HostStat made, now;
    const bool known = Sys().fstat(file_.descriptor_, &made) == 0;
    const uint32_t code = Finish(kept);
    if (code == kErrorSuccess) return Ok();
    const int err = errno;
    const auto isMade = [&made](const HostStat& st) {
        return st.device == made.device && st.inode == made.inode;
    };
    if (!known) {
        Sys().unlink(target_.c_str());
    } else if ((Sys().linkStat(target_.c_str(), &now) != 0 || isMade(now)) &&
               Sys().rename(target_.c_str(), temp_.c_str(), 0) == 0) {
        if (Sys().linkStat(temp_.c_str(), &now) == 0 && isMade(now))
            Sys().unlink(temp_.c_str());
        else
            (void)RenameHost(temp_, target_, false, false);
    }
    errno = err;
    return Fail(code);
}

// Finish for a file written in place. A move's (its target's folder
// refuses a new file) has the mode it was given, as the moved file would.
// Another user's file keeps its own mode, as the host's own copy leaves it.
uint32_t FileReplacer::FinishInPlace(File* kept) {
    if (oldBytes_) {
        // Written over: the old bytes past the new end go, and the mode is set.
        const int fd = file_.descriptor_;
        if (Sys().ftruncate(fd, static_cast<int64_t>(written_)) != 0 ||
            (mode_ != kNoneToSet && Sys().fchmod(fd, mode_) != 0 && errno != EPERM)) {
            const uint32_t code = FromErrno();
            PutBackOldBytes();
            return Fail(code);
        }
        oldBytes_.reset();
    }
    if (nameAlone_ && mode_ != kNoneToSet && Sys().fchmod(file_.descriptor_, mode_) != 0 && errno != EPERM)
        return FromErrno();
    return Finish(kept);
}

uint32_t FileReplacer::Place(File* kept) {
    const Way way = std::exchange(way_, Way::kNone);
    if (way == Way::kNone) return Fail(kErrorInvalidHandle);
    // Written in place already, or to be now where another file came.
    bool inPlace = way == Way::kInPlace;
    if (uint32_t code = inPlace ? kErrorSuccess : LookAgain(&inPlace)) return code;
    if (inPlace && way == Way::kInPlace) return FinishInPlace(kept);
    uint32_t placed = kErrorSuccess;
    if (inPlace && PlacedInPlace(kept, &placed)) return placed;
    if (uint32_t code = GiveOwnerAndMode(file_.descriptor_, uid_, gid_, mode_)) return code;
    if (!linked_ && !existed_) {
        // A new file takes its name in one step, never over a file that came
        // meanwhile: nothing on its way is named.
        if (Sys().linkFd(file_.descriptor_, target_.c_str()) == 0) return FinishNamed(kept);
        if (errno != EEXIST || !replace_) return errno == EEXIST ? Fail(kErrorFileExists) : FromErrno();
        if (WritesWhatCameInPlace() && PlacedInPlace(kept, &placed)) return placed;
        if (uint32_t code = TakeTargetsOwnerAndMode(file_.descriptor_)) return code;
    }
    if (uint32_t code = NameAndClose(kept)) return code;
    return TakeName(kept);
}

// Another change may have put another file at the name since Open, or
// taken it away: the new file then goes as an Open now would send it
// (DecideAgain). What stays open is the few calls from this look to the
// rename, no wider than the host's own copy leaves between opening its
// target and writing it. A move's name is replaced as a rename's, whatever
// is there.
uint32_t FileReplacer::LookAgain(bool* inPlace) {
    if (nameAlone_) return kErrorSuccess;
    const int err = errno;
    HostStat now;
    const bool there = Sys().stat(target_.c_str(), &now) == 0;
    const bool unsure = !there && errno != ENOENT && errno != ENOTDIR;
    errno = err;
    // One that cannot be looked at goes as Open decided.
    if (unsure || (there == existed_ && (!there || (now.device == seenDevice_ && now.inode == seenInode_))))
        return kErrorSuccess;
    if (there) return DecideAgain(now, inPlace);
    TargetGone();
    return kErrorSuccess;
}

// The target's name is free: a new file, with a new file's mode and owner.
void FileReplacer::TargetGone() {
    existed_ = false;
    if (!modeGiven_) mode_ = kNoneToSet;
    uid_ = gid_ = kNoneToSet;
}

// Whether the file PlaceInPlace was sent to went again before its open
// (`code`, `opened`): the name is free once more, and the new file, still
// whole, takes it as a new one rather than answer that it is not there.
bool FileReplacer::WentBeforeItsOpen(uint32_t code, bool opened) {
    if (opened || code != kErrorFileNotFound) return false;
    TargetGone();
    return true;
}

// PlaceInPlace, answering `*code`; false where it went before its open.
bool FileReplacer::PlacedInPlace(File* kept, uint32_t* code) {
    bool opened = false;
    *code = PlaceInPlace(kept, &opened);
    return !WentBeforeItsOpen(*code, opened);
}

// OpenOver's decision for the file `now` that another change put at the
// name after Open. A device or a pipe is refused rather than written (a
// copy's target is a file).
uint32_t FileReplacer::DecideAgain(const HostStat& now, bool* inPlace) {
    if (!replace_) return Fail(kErrorFileExists);
    if (now.isDirectory || IsReadOnlyFile(now) || !S_ISREG(now.mode)) return Fail(kErrorAccessDenied);
    if (spare_ && now.device == spareDevice_ && now.inode == spareInode_) return Fail(kErrorSharingViolation);
    *inPlace = InPlaceAllowed(flags_) && (now.links > 1 || KeptForItsOwner(folder_, target_));
    existed_ = true;
    const uint32_t mode = now.mode & 07777;
    // A mode given for a read-only file's copy keeps it read-only.
    mode_ = modeGiven_ && (mode_ & 0222) == 0 ? mode & ~0222u : mode;
    uid_ = now.uid;
    gid_ = now.gid;
    return kErrorSuccess;
}

// The new file's bytes written into the file now at the name, as an Open
// that found it there would have written them; the new file goes.
// `*opened`: whether the file at the name was opened, so the new file is
// no longer whole beside it.
uint32_t FileReplacer::PlaceInPlace(File* kept, bool* opened) {
    File made = std::move(file_);
    if (uint32_t code = OpenInPlace(target_, 0)) {
        file_ = std::move(made);
        return code;
    }
    if (opened) *opened = true;
    way_ = Way::kNone;
    if (CopyHead(made.descriptor_, file_.descriptor_, written_) != 0) return FromErrno();
    (void)made.Close();
    if (std::exchange(linked_, false)) Sys().unlink(temp_.c_str());
    return FinishInPlace(kept);
}

// Names the new file by a name of its own where it has none yet. A file
// handed over stays open; one closed first reports lost bytes before it
// takes the target's place, its name held meanwhile.
uint32_t FileReplacer::NameAndClose(File* kept) {
    if (!linked_) {
        if (Sys().linkFd(file_.descriptor_, temp_.c_str()) != 0) return FromErrno();
        linked_ = true;
    }
    if (kept) return kErrorSuccess;
    if (tempHold_ < 0) tempHold_ = NameHold::HoldPath(temp_);
    return file_.Close();
}

// Renames the named new file (open as `kept`'s, or held) to the target. One
// made for a name free at Open takes it without replacing where it still
// is, and otherwise goes to what came there as Open would have sent it:
// into a file of several names in place, over another with its owner and
// mode.
uint32_t FileReplacer::TakeName(File* kept) {
    if (!existed_ && replace_) {
        if (RenameHost(temp_, target_, false, false) == 0) return Named(kept);
        if (errno != EEXIST) return FromErrno();
        bool opened = false;
        if (WritesWhatCameInPlace())
            if (uint32_t code = PlaceNamedInPlace(&opened); !WentBeforeItsOpen(code, opened)) return code;
        if (uint32_t code = TakeTargetsOwnerAndMode(kept ? file_.descriptor_ : tempHold_)) return code;
    }
    if (RenameHost(temp_, target_, replace_, false) != 0)
        return errno == EEXIST ? Fail(kErrorFileExists) : FromErrno();
    return Named(kept);
}

uint32_t FileReplacer::Named(File* kept) {
    linked_ = false;
    return kept ? Finish(kept) : Ok();
}

// Whether the file another change put at a name free at Open and at the
// look again, found as the new file takes the name, is one Open would
// have written in place. One that cannot be looked at goes as before.
bool FileReplacer::WritesWhatCameInPlace() const {
    HostStat now;
    if (nameAlone_ || !InPlaceAllowed(flags_) || Sys().stat(target_.c_str(), &now) != 0) return false;
    if (!S_ISREG(now.mode) || IsReadOnlyFile(now)) return false;
    return now.links > 1 || KeptForItsOwner(folder_, target_);
}

// PlaceInPlace for the named new file, closed by now: opened again to be
// read.
uint32_t FileReplacer::PlaceNamedInPlace(bool* opened) {
    const int fd = Sys().open(temp_.c_str(), O_RDONLY | O_NOFOLLOW, 0);
    *opened = fd < 0;  // its own name, held: never taken for the target's
    if (fd < 0) return FromErrno();
    file_ = File();
    file_.descriptor_ = fd;
    file_.driverRef_ = -1;
    return PlaceInPlace(nullptr, opened);
}

// Where a file came at the target's name after Open, the new file replaces
// it as one there at Open: with its owner and mode, made read-only where
// the mode given for a new file is (a read-only file's copy); a read-only
// one refuses it, as Open would have. A move's file keeps its own mode.
// `fd` is the new file, open.
uint32_t FileReplacer::TakeTargetsOwnerAndMode(int fd) const {
    HostStat st;
    if (nameAlone_ || fd < 0 || Sys().stat(target_.c_str(), &st) != 0) return kErrorSuccess;
    if (IsReadOnlyFile(st)) return Fail(kErrorAccessDenied);
    uint32_t mode = st.mode & 07777;
    if (mode_ != kNoneToSet && (mode_ & 0222) == 0) mode &= ~0222u;
    return GiveOwnerAndMode(fd, st.uid, st.gid, mode);
}

}  // namespace ovcore::platform
