// What the parts of the file stand-in share (Files_posix.cpp: the map and the
// checked resolution; FileSyscalls_posix.cpp: the host's calls;
// FileQueries_posix.cpp: questions by path; FileOps_posix.cpp: changes by
// path; FileStreamFolders_posix.cpp: the folders of named streams, their
// lock and what changes leave; FileHandle_posix.cpp: open files). Only those
// files include it.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ovcore/platform/Files.h"
#include "ovcore/platform/LastError.h"

namespace ovcore::platform::detail {

/// The table in use.
inline const FileSyscalls& Sys() { return FileSyscallsProvider().Get(); }

/// Notes on this thread where the failure `code` (from errno `err`, 0 for
/// none) was set, for a test to name the step that failed
/// (FileErrorSitesForTesting). Allocates nothing; keeps errno.
void NoteFailure(uint32_t code, int err, const char* file, uint32_t line) noexcept;

/// Sets the last error to `code` and answers it.
inline uint32_t Fail(uint32_t code, const char* file = __builtin_FILE(), uint32_t line = __builtin_LINE()) {
    SetLastError(code);
    if (code != kErrorSuccess) NoteFailure(code, 0, file, line);
    return code;
}
inline uint32_t Ok() {
    SetLastError(kErrorSuccess);
    return kErrorSuccess;
}
/// The code of errno, set as the last error.
inline uint32_t FromErrno(const char* file = __builtin_FILE(), uint32_t line = __builtin_LINE()) {
    const int err = errno;
    const uint32_t code = SetLastErrorFromErrno();
    if (code != kErrorSuccess) NoteFailure(code, err, file, line);
    return code;
}

/// A path resolved to the host: the host path, its volume, and for a path
/// with a last component, the host directory holding it and its Windows name.
struct Resolved {
    std::string host;
    std::string volume;
    std::string parentHost;
    std::string name;    // last component, without a stream
    std::string stream;  // named data stream, "" for the file itself
    bool isRoot = false;
};

/// The checked resolution of a Windows-form path (Files.h, ResolvePath); sets
/// the last error.
uint32_t Resolve(std::string_view path, Resolved* out);
/// One component as Windows accepts it (no colon check).
bool IsAcceptedComponent(std::string_view component);

/// The host folder of the named streams of `name` in host directory
/// `parentHost`: "<parentHost>/:streams/<name>", each stream a file in it
/// named as the stream. Every component stays within a name's 255 bytes,
/// and listings never show ":streams" (no Windows name holds a colon).
std::string StreamFolder(const std::string& parentHost, std::string_view name);
/// Host path `dir` + "/" + `name`.
std::string JoinPath(const std::string& dir, std::string_view name);
/// The host folder of host path `path` (absolute, or relative to ".").
std::string FolderOf(const std::string& path);

/// The lock of one host folder's streams, across threads and processes: an
/// open-file-description lock on ":lock" in its ":streams". Every change of
/// the folder's streams (make, set aside, remove, a move's stream step, the
/// removal of streams no file holds) holds it, so none sees another's half;
/// ":streams" and ":lock" go together under it when nothing else is left.
/// Where no ":lock" can be opened (no descriptor, no room, no permission)
/// nothing is held and the change goes on as it would alone, clearing
/// nothing set aside (what a change holding the lock set aside is no
/// leftover); a change of streams is refused where the open, look or lock
/// failed for want of a descriptor or memory, on a failing disk, or
/// answering EAGAIN (Failed): a change under the lock would take what it
/// sets aside for leftovers, or it would step on what that change moves;
/// so is one that stages streams in another folder's ":streams" without
/// that folder's lock, for any reason (Missed). A host without locks
/// (ENOLCK) has no change under one. Only host file calls run under it; a
/// thread never takes one folder's lock twice.
class StreamsLock {
public:
    StreamsLock() = default;
    /// The lock of host folder `dir`, not yet taken; its names are made
    /// here, so that taking and releasing it allocate nothing.
    explicit StreamsLock(const std::string& dir);
    ~StreamsLock() { Release(); }
    StreamsLock(const StreamsLock&) = delete;
    StreamsLock& operator=(const StreamsLock&) = delete;

    /// Takes the lock, making the folder's ":streams" first with `make`
    /// (its mode and owner those of the folder). Without `make` a folder
    /// with no ":streams" holds no streams and nothing is taken. 0, or -1
    /// with errno where `make` cannot make ":streams". Keeps errno on 0.
    int Take(bool make);
    void Release();
    bool Held() const { return fd_ >= 0; }
    /// Since the last Take, the errno where the lock file's open, look or
    /// lock failed for want of a descriptor or memory, on a failing disk,
    /// or answering EAGAIN; else 0.
    int Failed() const { return failed_; }
    /// Since the last Take, the errno where a lock file that was there, or
    /// was asked for with `make`, could not be opened or locked (EAGAIN:
    /// never settled), on a host with locks; else 0.
    int Missed() const { return missed_; }
    /// Takes over what `other` holds: its lock file, renamed with its
    /// ":streams", is now this folder's.
    void TakeOver(StreamsLock& other) {
        Release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    /// The folder's ":streams" and its lock file.
    const std::string& Root() const { return root_; }
    const std::string& Path() const { return path_; }

private:
    friend int TakeStreamsLocks(StreamsLock& a, bool makeA, StreamsLock& b, bool makeB);
    std::string dir_, root_, path_;
    int fd_ = -1;
    int failed_ = 0;
    int missed_ = 0;
};
/// The locks of two folders in one fixed order (that of their lock files),
/// one lock where both name one folder. 0, or -1 with errno as Take.
int TakeStreamsLocks(StreamsLock& a, bool makeA, StreamsLock& b, bool makeB);

/// Makes the stream folder of `name` (and ":streams") when missing, its
/// owner and mode following the file's. The caller holds the folder's
/// StreamsLock, taken with make. Sets the last error.
uint32_t MakeStreamFolder(const std::string& parentHost, std::string_view name);

/// Renames host `from` to `to`; without replace an existing target is
/// EEXIST and nothing changes. Answers 0 or -1 with errno.
int RenameHost(const std::string& from, const std::string& to, bool replace, bool isDirectory);

/// Whether `path`, an entry of host folder `folder`, is kept for its owner
/// from this process: another user's, in a sticky folder of neither, which
/// only its owner, the folder's or the superuser may rename or remove.
/// Keeps errno.
bool KeptForItsOwner(const std::string& folder, const std::string& path);

/// Whether host directory `dir` may hold streams: its ":streams" is there,
/// or cannot be looked at. A folder without holds none, and its changes
/// take no lock.
bool HasStreamsRoot(const std::string& dir);
/// Gives `dir`'s ":streams" `root`, come whole from another folder, the
/// owner (where the process may set it) and mode one made in `dir` has, so
/// that others may make names in it as the folder lets them. Best effort;
/// keeps errno.
void FitMovedStreamsRoot(const std::string& dir, const std::string& root);

/// The names of the streams of `name` in host directory `dir` into
/// *streams, and whether its stream folder exists: looked at before it is
/// listed, so a name without one costs no descriptor. A ":streams" this
/// user may not look into holds none it could reach. 0, or -1 with errno (a
/// listing that fails is no "no streams").
int ListStreams(const std::string& dir, std::string_view name, std::vector<std::string>* streams,
                bool* folderExists);
/// A name no other change uses: `prefix`, this process's id, "-" and a
/// number of its own.
std::string ProcessUniqueName(std::string_view prefix);
/// What a change names its files and folders by (ProcessUniqueName): a
/// named temporary in a folder, a stream folder set aside in ":streams".
inline constexpr char kTempPrefix[] = ".ovcore-tmp-";
inline constexpr char kSetAsidePrefix[] = ":aside-";
/// Whether `name` has the form ProcessUniqueName gives with `prefix`.
bool IsChangeName(std::string_view name, std::string_view prefix);

/// The hold a change keeps on a file or folder it named and may still
/// need (a temporary, a second name, streams set aside outside the lock):
/// an open-file-description read lock for the hold's life. What changes
/// named and nobody holds is left over (ClearLeftovers), whatever process or
/// machine named it: its judge holds it too (a read lock) while it finds no
/// other hold and removes it. A name is held before any judge may take
/// it: a second name is given to a file already held (KeepName), and a new
/// file is held alone (a write lock) as soon as it is made, then looked at
/// again under its name (MakeHeld); a judge that came first has it, and the
/// maker makes another.
class NameHold {
public:
    NameHold() = default;
    ~NameHold() { Release(); }
    NameHold(const NameHold&) = delete;
    NameHold& operator=(const NameHold&) = delete;
    /// Holds host path `path` (a file or a folder). 0, or -1 with errno.
    int Take(const std::string& path);
    /// Gives the file held, taken through host path `from`, the second name
    /// `name` (a host path no file has), held from its first moment. 0, or
    /// -1 with errno (nothing named): EEXIST also where `from` names
    /// another file by now.
    int KeepName(const std::string& from, const std::string& name) const;
    /// The held file's stat (fstat). 0, or -1 with errno.
    int Stat(HostStat* st) const;
    /// Holds the open file `fd` (opened for reading) without owning it; more
    /// holds of one file may be taken.
    static int HoldOpen(int fd);
    /// Holds host path `path`: the descriptor that holds it (the caller
    /// closes it), or -1 with errno.
    static int HoldPath(const std::string& path);
    /// Makes a new file of a name of its own (ProcessUniqueName with
    /// kTempPrefix) in host folder `folder`, opened with open(2) `access`
    /// and `mode`, and holds it before any judge may take it: its
    /// descriptor (the caller closes it) and its path in *path, or -1 with
    /// errno (*refused, where given, then says whether the folder refused
    /// the new file, rather than a later look at it failing). A host
    /// without such locks holds nothing, and judges nothing.
    static int MakeHeld(const std::string& folder, int access, uint32_t mode, std::string* path,
                        bool* refused = nullptr);
    void Release();

private:
    int fd_ = -1;
};

/// Removes from host directory `dir` the named temporaries and set-aside
/// stream folders that nobody holds (NameHold), under the folder's
/// StreamsLock, which the caller holds. Best effort. ClearTemporaries: the
/// temporaries alone, needing no lock. ClearLeftovers: both, for a caller
/// that holds no streams lock (a save), taking the folder's lock only where
/// something is set aside, and clearing it only once the lock is held.
void ClearLeftoversLocked(const std::string& dir);
void ClearTemporaries(const std::string& dir);
void ClearLeftovers(const std::string& dir);
/// Removes the set-aside stream folders of host directory `dir` that nobody
/// holds, under the folder's StreamsLock, which the caller holds; answers
/// whether any was there. Best effort.
bool ClearSetAsideLocked(const std::string& dir);

/// Removes the ":streams" of `lock`'s folder and its ":lock" when nothing
/// else is in it, and releases the lock with them: the last step of a
/// change. Best effort; allocates nothing; errno is kept.
void RemoveStreamsRoot(StreamsLock& lock);

/// Removes the host files `files`; true when none stays, else false with
/// errno of the last that does. Allocates nothing.
bool UnlinkAll(const std::vector<std::string>& files);
/// Removes the files `files` of host folder `folder`, then the folder; true
/// when neither stays. Allocates nothing.
bool RemoveFolderFiles(const std::string& folder, const std::vector<std::string>& files);
/// Removes host folder `folder` of a name's streams and what it holds. Best
/// effort; true where every name listed went but the folder still held
/// more (made after the listing), so that another round may take it.
bool RemoveListedFolder(const std::string& folder);
/// Removes the stream folders of host directory `dir` that no file holds
/// (looked at under the lock, which the caller holds) and set-aside ones
/// nobody holds. Best effort.
void RemoveStreamsNoFileHoldsLocked(const std::string& dir);

/// Before a new file of `name` is made in host directory `dir`: streams
/// that a killed or failed change left there for the name (no file holds
/// them: looked at under the lock) are set aside and removed, so the new
/// file does not take them. Answers whether none stays at the name (a
/// folder this process may not look into holds none it could take); else
/// false with errno, and the new file must not be made. Takes the lock
/// (SetAsideOrphanStreamsLocked: the caller holds it).
bool SetAsideOrphanStreams(const std::string& dir, std::string_view name);
bool SetAsideOrphanStreamsLocked(const std::string& dir, std::string_view name);

/// A folder's writers' hold: a FileReplacer writing a new file into a
/// folder holds it shared, and a folder's removal takes it alone or is
/// refused (ERROR_DIR_NOT_EMPTY), as the new file is in the folder already.
/// A removal holds it alone only after the folder's StreamsLock and waits
/// for nothing meanwhile, so a writer holding that lock may wait for it.
class FolderInUse {
public:
    FolderInUse() = default;
    ~FolderInUse() { Release(); }
    FolderInUse(const FolderInUse&) = delete;
    FolderInUse& operator=(const FolderInUse&) = delete;
    /// Shared, waiting for a removal that holds it: the descriptor that
    /// holds it, or -1 where the folder cannot be opened (not held). Keeps
    /// errno.
    static int Share(const std::string& folder);
    /// Alone, never waiting: false with errno EBUSY where a writer holds
    /// it. A folder that cannot be opened is not held, and answers true.
    bool TakeAlone(const std::string& folder);
    void Release();

private:
    int fd_ = -1;
};

/// A plain file without write permission.
bool IsReadOnlyFile(const HostStat& st);
/// FileInfo of a host stat.
void FillInfo(const HostStat& st, FileInfo* out);

/// Opens the resolved path with open(2) flags through the table, enforcing
/// the read-only attribute and making the file of a new named stream. With
/// fileOnly, anything but a regular file is ERROR_ACCESS_DENIED, looked at
/// before the open and again on the open file (give O_NONBLOCK with it).
uint32_t OpenDescriptor(std::string_view path, int openFlags, int* fd, bool fileOnly = false);

}  // namespace ovcore::platform::detail
