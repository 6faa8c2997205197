// The file stand-in: the Win32 file-system calls the library's file layer
// makes, on Windows-form paths, answered from the host's file system.
//
// Paths keep their Windows forms inside the library. Every path is resolved
// here, at the system-call boundary, through one table: a drive letter maps to
// a host directory (C: is "/" unless mapped elsewhere), a UNC share
// (\\server\share) maps to a host directory, and a drive may stand for a share
// (a mapped network drive). Resolution is checked: ".." never climbs above the
// directory of the path's drive or share, and names Windows refuses (NUL
// bytes, the characters " * < > ? |, control characters, stray colons,
// reserved device names, components longer than 255 characters) are refused
// with ERROR_INVALID_NAME (123) before anything reaches the host.
//
// The read-only attribute is the file's lack of write permission, and the
// stand-in enforces it itself (the tests run as root, whom the kernel does not
// stop): deleting, renaming, replacing or opening for writing a read-only file
// answers ERROR_ACCESS_DENIED (5). A named data stream "file:stream" is the
// host file ":streams/file/stream" beside the file, so that any stream name
// a Windows name allows (255 characters) fits beside any file name; listings
// never show ":streams", and the streams follow their file when it is
// renamed or deleted.
//
// An open file is a File: an owner of the host's open file whose methods
// (read, write, positioned transfers, seek, stat, truncate, sync, locks,
// close) are the only way the library reaches an open file's bytes. Opens
// take portable modes (kOpenRead ... kOpenAppend), never host flags. The
// text writers' C streams (OpenFile) are made over a File too.
//
// Every host call the stand-in makes goes through one replaceable table,
// FileSyscalls, held in a Provider: a test installs a table that fails any
// call (tests/support/FileFaults.h counts them and fails the n-th).
//
// Every call answers kErrorSuccess or a Win32 code (LastError.h), which it
// also stores as the calling thread's last error. Nothing here raises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovcore/platform/Provider.h"

namespace ovcore::platform {

enum : uint32_t {
    kAttrReadOnly = 0x1,
    kAttrDirectory = 0x10,
    kAttrNormal = 0x80,
    kInvalidFileAttributes = 0xFFFFFFFF,
};

/// MoveFileEx flags.
enum : uint32_t {
    kMoveReplaceExisting = 0x1,
    kMoveCopyAllowed = 0x2,
};

// ---- the map ----------------------------------------------------------------

/// Maps share `unc` ("\\server\share", either separator, case ignored) to
/// `hostDir`; an empty hostDir removes the share. A malformed name is ignored.
void MapShare(std::string_view unc, std::string hostDir);
/// Makes drive `letter` a network drive standing for share `unc`: its paths
/// resolve through the share's host directory and its universal name is the
/// share's. An empty unc makes the drive a local one again (unmapped).
void MapDriveToShare(char letter, std::string_view unc);
/// Sets the volume label that GetVolumeInformation answers for the drive
/// (empty by default).
void SetVolumeLabel(char letter, std::string label);
/// Maps drive `letter` (either case) to `hostDir` (a local drive again when it
/// stood for a share); an empty hostDir restores the default (C: is "/", every
/// other drive is unmapped). Other letters are ignored. Writes nothing to disk.
void MapDrive(char letter, std::string hostDir);
/// Reads OVCORE_DRIVES ("D=/srv/media;E=/mnt/x;N=\\srv\share;\\srv\share=/srv/s")
/// into the map, over what is there; malformed entries are skipped. Done once
/// by itself before the map is first used; call it to read the variable again.
void LoadDriveMapFromEnvironment();
/// Forgets every mapping, share and label (C: is "/" again) and does not read
/// the environment again until LoadDriveMapFromEnvironment.
void ResetDriveMapForTesting();
/// Where the file calls set the failures this thread met since the last
/// call (the last 8, oldest first), and forgets them: "file:line code/errno"
/// each, space-separated, "" for none. For a test to name the step that
/// failed, as an error raised from a last error names only where it was
/// raised.
std::string FileErrorSitesForTesting();

/// The checked host path of a Windows-form path: kErrorSuccess and *host, or
/// ERROR_INVALID_NAME (123) for a refused name or a ".." above the root,
/// ERROR_PATH_NOT_FOUND (3) for an unmapped drive or an empty path,
/// ERROR_BAD_NETPATH (53) for an unknown share. A relative path stays relative
/// to the process's current directory ("." and ".." may not climb out of it).
/// Writes nothing to disk; sets the last error.
[[nodiscard]] uint32_t ResolvePath(std::string_view windowsPath, std::string* host);

/// ResolvePath's host path, or "" for every path it refuses. Writes nothing
/// to disk; the last error is ResolvePath's.
std::string NativePath(std::string_view windowsPath);

/// The volume a path lies on: "C", "D", ... or the upper-cased "\\SERVER\SHARE"
/// (a drive standing for a share answers the share); "" for a relative or
/// malformed path.
std::string VolumeOf(std::string_view windowsPath);

// ---- questions ----------------------------------------------------------------

struct FileInfo {
    uint32_t attributes = kInvalidFileAttributes;
    uint64_t creationTime = 0;  // 100-ns intervals since 1601-01-01 UTC
    uint64_t lastAccessTime = 0;
    uint64_t lastWriteTime = 0;
    uint64_t size = 0;
    uint64_t fileIndex = 0;  // the same for every path of one object on one host file system
    uint64_t device = 0;     // the host file system holding it: with fileIndex, the object's identity
};

/// The attributes (kAttrDirectory, kAttrReadOnly; kAttrNormal for a plain
/// writable file), or kInvalidFileAttributes with the last error set.
uint32_t GetFileAttributes(std::string_view path);
/// Attributes, size and times (creation is the birth time when the host file
/// system records one, else the last-write time).
[[nodiscard]] uint32_t GetFileAttributesEx(std::string_view path, FileInfo* out);
enum class PathKind { kMissing, kFile, kDirectory };
/// What is at the path (kMissing also when it cannot be examined).
PathKind GetPathKind(std::string_view windowsPath);
/// Sets or clears the read-only attribute of a file (the write bits of its
/// mode); other attributes have no host form. Directories keep their mode.
[[nodiscard]] uint32_t SetFileAttributes(std::string_view path, uint32_t attributes);

struct DirEntry {
    std::string name;
    FileInfo info;
};
/// The entries of a directory in the host's order, without ".", "..", the
/// folder of named streams and the files FileReplacer is writing; the
/// process's current directory is not touched.
[[nodiscard]] uint32_t ListDirectory(std::string_view path, std::vector<DirEntry>* out);

/// The label and file-system name of the volume whose root is `root` ("D:\",
/// "\\srv\share\"); ERROR_PATH_NOT_FOUND (3) when its directory is missing.
[[nodiscard]] uint32_t GetVolumeInformation(std::string_view root, std::string* label,
                                            std::string* fileSystem);
/// The universal (UNC) name of a path on a drive standing for a share;
/// ERROR_NOT_CONNECTED (2250) for any other path.
[[nodiscard]] uint32_t GetUniversalName(std::string_view path, std::string* universal);

// ---- changes ------------------------------------------------------------------

/// Creates one directory (its parent must exist).
[[nodiscard]] uint32_t CreateDirectory(std::string_view path);
/// Creates the directory and every missing parent; an existing directory is
/// success, an existing file is ERROR_ALREADY_EXISTS (183).
[[nodiscard]] uint32_t CreateDirectories(std::string_view path);
/// Removes an empty directory (ERROR_DIR_NOT_EMPTY 145, ERROR_DIRECTORY 267
/// for a file).
[[nodiscard]] uint32_t RemoveDirectory(std::string_view path);
/// Deletes a file and its named streams (a file without streams: one host
/// unlink); a directory or a read-only file answers ERROR_ACCESS_DENIED. A
/// symbolic link stands for its file, here and for MoveFileEx's names (one
/// to a read-only file is refused so); one that leads nowhere is judged by
/// itself, and one whose file cannot be looked at answers why. A delete
/// needs no room: a full disk deletes.
[[nodiscard]] uint32_t DeleteFile(std::string_view path);
/// DeleteFile under the name the locators use.
[[nodiscard]] uint32_t RemoveFile(std::string_view path);
/// MoveFileEx: renames `from` to `to`. Without kMoveReplaceExisting an
/// existing target answers ERROR_ALREADY_EXISTS (183) and nothing changes
/// (atomically: renameat2 RENAME_NOREPLACE, or link and unlink where the host
/// lacks it). Between volumes only with kMoveCopyAllowed (else
/// ERROR_NOT_SAME_DEVICE 17): a file is then copied (FileReplacer, keeping
/// its mode) and the source deleted. Where neither name has a named stream a
/// move on one host file system is one host rename; streams follow their
/// file, or the move fails with nothing changed: a target whose streams
/// this user may not take away whole (another user's, kept by a sticky
/// folder or in a stream folder this user may not empty) answers
/// ERROR_ACCESS_DENIED (5) first.
[[nodiscard]] uint32_t MoveFileEx(std::string_view from, std::string_view to, uint32_t flags);
/// MoveFileEx on one volume: kMoveReplaceExisting when `replace`.
[[nodiscard]] uint32_t RenameFile(std::string_view from, std::string_view to, bool replace);
/// Copies a file's bytes through FileReplacer (a stream target: in place,
/// opened as a stream open that may make one is, so a missing stream, its
/// folder and a missing file are made, and a stream of a symbolic link
/// whose file is gone is not found);
/// a new target has the source's mode, a replaced one keeps its own, made
/// read-only when the source is. A symbolic link at the target has the file
/// it names replaced; one whose file is gone is itself replaced by the new
/// file, never making the file it names (which may be in another folder,
/// though the host's own open would write through the link). With
/// failIfExists an existing target (a link too) answers ERROR_FILE_EXISTS
/// (80) and is left alone; a target that is the
/// source's own file (by its name, a link or a second hard link) answers
/// ERROR_SHARING_VIOLATION (32), as CopyAFile's; a source that is not a
/// regular file (a folder, a pipe or a device, opened without waiting)
/// ERROR_ACCESS_DENIED (5); a source name that no longer names the file
/// read once copied answers ERROR_FILE_NOT_FOUND (2) where it was renamed,
/// moved or deleted meanwhile; where another file took it, the copy is made
/// again from that file, up to four rounds, the last going on where the
/// target stayed as it was; a target written in place holds the copy
/// already (the copy came first); a failed copy leaves
/// the target as it was. A disk without room for the copy beside the target
/// has it written over the target where it fits there (ExpectSize). A
/// target written in place (see FileReplacer: emptied at Open, or written
/// over on a full disk and its old bytes not put back because that write
/// failed too) is left cut or mixed by a failed copy; the answer is the
/// copy's first failure.
[[nodiscard]] uint32_t CopyFile(std::string_view from, std::string_view to, bool failIfExists);
/// Sets the last-write time of a file or directory (FILETIME); the other
/// times are kept. A read-only file answers ERROR_ACCESS_DENIED.
[[nodiscard]] uint32_t SetLastWriteTime(std::string_view path, uint64_t fileTime);
/// A C stream over a File of the path, for the callers that format text:
/// fopen's modes ("r", "w", "a", with "+" and "b"; "a" opens with
/// kOpenAppend, so every write goes to the end, and without "+" starts at
/// the end) and stdio's full buffering,
/// but each read, write, seek and close the stream makes is the File's, one
/// call through the system-call table, so a test's fault plan fails them.
/// A write the host takes short is written again; a failed one sets the
/// stream's error (errno and the last error say why, a host that takes
/// nothing being ERROR_DISK_FULL), and fflush or fclose answers EOF when the
/// buffer could not be written or the close failed. Null (and the last
/// error set) when it cannot be opened; writing a read-only file is
/// ERROR_ACCESS_DENIED. The caller fcloses it. Writes only what the caller
/// writes through it (and the empty file "w" or "a" makes).
std::FILE* OpenFile(std::string_view path, const char* mode);
/// Drops what a stream of OpenFile holds buffered and not yet written (a
/// line the disk refused), and clears its error. Raises nothing; writes nothing.
void DiscardBuffered(std::FILE* stream);
/// Writes bytes at the end of a stream of OpenFile and flushes them: a log's
/// line, whole or not at all. When any of it cannot
/// be written (a full disk) the file is cut back to its length before, and
/// nothing of it stays buffered for a later flush to add; then, and for a
/// stream not open for writing (which it leaves untouched, its position
/// too), answers false with errno and the last error saying why. Raises
/// nothing.
bool AppendWhole(std::FILE* stream, std::string_view bytes);

// ---- open files ---------------------------------------------------------------

/// How File::Open opens: an access (read, write or both) and what to do about
/// a missing or an existing file.
enum OpenMode : uint32_t {
    kOpenRead = 0x1,
    kOpenWrite = 0x2,
    kOpenReadWrite = kOpenRead | kOpenWrite,
    kOpenCreate = 0x4,      // a missing file is made (empty)
    kOpenTruncate = 0x8,    // an existing file is emptied
    kOpenExclusive = 0x10,  // with kOpenCreate: an existing file is ERROR_FILE_EXISTS (80)
    kOpenAppend = 0x20,     // every write goes to the end
    // Only a regular file opens, and the open never waits: a directory, pipe,
    // socket or device answers ERROR_ACCESS_DENIED (5), so that learning about
    // an entry cannot hang on a pipe that has no writer.
    kOpenFileOnly = 0x40,
};

/// Where Seek counts from.
enum class SeekFrom { kStart, kCurrent, kEnd };

/// One open file, owned: the destructor closes it (its status dropped; call
/// Close to hear it). Moves hand the file over; a moved-from or default File
/// is closed, and its methods answer ERROR_INVALID_HANDLE (6). Each method is
/// one host call; none raises; each sets the last error. A File may be used
/// by one thread at a time.
class File {
public:
    /// Opens the Windows-form path with `mode` (OpenMode bits) into *out
    /// (closing what *out held). A write or truncate of a read-only file, and
    /// any open of a directory, answer ERROR_ACCESS_DENIED (5); a named stream
    /// "file:stream" of a missing file is made with the file when kOpenCreate
    /// is given, else ERROR_FILE_NOT_FOUND (2), as where the name is a
    /// symbolic link whose file is gone (that file, perhaps in another
    /// folder, is never made). *out is closed on failure.
    /// Writes nothing to disk but the empty file kOpenCreate makes and the
    /// emptying kOpenTruncate asks for.
    [[nodiscard]] static uint32_t Open(std::string_view path, uint32_t mode, File* out);

    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool IsOpen() const { return descriptor_ >= 0; }

    /// Reads at most into.size() bytes at the position, which moves past
    /// them; *got is the count (0 at the end of the file). Writes only into.
    [[nodiscard]] uint32_t Read(std::span<std::byte> into, size_t* got);
    /// Writes at most from.size() bytes of `from` to the file at the position
    /// (at the end with kOpenAppend), which moves past them; *wrote is the
    /// count, which may be short.
    [[nodiscard]] uint32_t Write(std::span<const std::byte> from, size_t* wrote);
    /// Read and Write at `offset`; the position does not move.
    [[nodiscard]] uint32_t ReadAt(uint64_t offset, std::span<std::byte> into, size_t* got);
    [[nodiscard]] uint32_t WriteAt(uint64_t offset, std::span<const std::byte> from, size_t* wrote);
    /// Moves the position; *position (when not null) is the new one, counted
    /// from the start. A position before the start is ERROR_INVALID_PARAMETER.
    [[nodiscard]] uint32_t Seek(int64_t offset, SeekFrom from, uint64_t* position);
    /// The open file's attributes, size and times (as GetFileAttributesEx).
    [[nodiscard]] uint32_t Stat(FileInfo* out) const;
    /// Sets the end of the file at `length` (cutting or extending with
    /// zeros); the position is unchanged.
    [[nodiscard]] uint32_t Truncate(uint64_t length);
    /// Reserves the disk's blocks for `length` bytes at `offset`, extending
    /// the file (with zeros) when they lie past its end; the position is
    /// unchanged. A disk without the room answers ERROR_DISK_FULL (112).
    [[nodiscard]] uint32_t Allocate(uint64_t offset, uint64_t length);
    /// Writes the file's data and size through to the disk.
    [[nodiscard]] uint32_t Sync();
    /// Takes a shared or the exclusive lock of the whole open file without
    /// waiting: ERROR_LOCK_VIOLATION (33) while another File holds a
    /// conflicting lock (another File of the same process too). The lock
    /// only excludes other lockers; it never stops a read or write.
    [[nodiscard]] uint32_t LockShared();
    [[nodiscard]] uint32_t LockExclusive();
    /// Releases the lock this File holds.
    [[nodiscard]] uint32_t Unlock();
    /// Closes the file; it is closed whatever the answer (a failure reports
    /// data the host may have lost).
    [[nodiscard]] uint32_t Close();
    /// The number a file-system driver knows the open file by, for its
    /// device controls (SharedStorage.h); -1 when closed. Each open gives
    /// its File a number of its own (from 2^30 up, in turn), never the host's
    /// descriptor: no descriptor leaves the platform. It is no key to
    /// anything else.
    int DriverRef() const { return driverRef_; }

private:
    friend class FileReplacer;
    int descriptor_ = -1;  // the host's; never handed to a caller's system call
    int driverRef_ = -1;
};

/// FileReplacer::Open flags.
enum : uint32_t {
    kReplaceExisting = 0x1,  // an existing file is replaced; else it is ERROR_FILE_EXISTS (80)
    kReplaceFileOnly = 0x2,  // anything but a regular file at the path is ERROR_ACCESS_DENIED (5)
    kReplaceName = 0x4,  // the name is replaced, as a rename replaces it: a link itself, a hard link alone
    // Never written in place, for a save whose failure must leave the old
    // bytes: a file of several hard links has this name replaced alone, and
    // what would be written in place otherwise (a device, a pipe, a file in
    // a folder the process may not write) is ERROR_ACCESS_DENIED (5).
    kReplaceNeverInPlace = 0x8,
    // The new file is open for reading and appending, for CommitAsStream;
    // implies kReplaceNeverInPlace.
    kReplaceKeepOpen = 0x10,
};

/// The one way a file is replaced whole (copies, moves across volumes,
/// saves): the new bytes go to an unnamed file in the target's own folder,
/// which once whole takes a new target's name in one step, or an existing
/// target's place by a name of its own (".ovcore-tmp-<pid>-<n>") and one
/// rename. Where the host file system has no unnamed files the file is
/// named from the start. So a failure, or a process killed at any moment,
/// leaves the old file or the new one; a name on its way that a killed
/// process (or a failed clean-up) left, and streams such a change set aside,
/// are cleared by the next save over a file in that folder, or the folder's
/// removal, once no change of a live process may use them. The new
/// file keeps the target's mode and (where the process may set it) owner,
/// also that of a file that came at a name free at Open (made read-only
/// where the mode SetMode gave is); the target's named streams stay with it. A target that is a symbolic
/// link has the file it names replaced (the link stays); a target that is
/// not a regular file (a device, a pipe: opened without waiting), a file of
/// several hard links, a file whose folder the process may not write, and
/// another user's file that a sticky folder keeps for its owner, are
/// written in place (emptied at Open) instead, unless
/// kReplaceNeverInPlace says a failure must leave the old bytes. With
/// kReplaceName (a move) the name is replaced as a rename replaces it: a
/// link itself, one name of several hard links alone; a file in a folder
/// the process may not write is written in place and takes SetMode's mode
/// (another user's keeps its own).
///
/// Open checks the path: an existing file without kReplaceExisting is
/// ERROR_FILE_EXISTS (80); a directory, a read-only file, and with
/// kReplaceFileOnly anything but a regular file, ERROR_ACCESS_DENIED (5); a
/// named stream ERROR_INVALID_NAME (123). Commit puts the new file in place
/// (without kReplaceExisting a file that came meanwhile is
/// ERROR_FILE_EXISTS, and a read-only file or a directory that came
/// meanwhile ERROR_ACCESS_DENIED, as at Open; nothing changes). Where
/// another change put another file at the name after Open, or took it
/// away, Commit places the new file as an Open then would have: written
/// in place into a file of several hard links or one Open writes in place
/// (ERROR_ACCESS_DENIED for a device or pipe, ERROR_SHARING_VIOLATION for
/// SpareSource's file), else replacing it with its owner and mode, or as a
/// new file with a new file's mode where none is (not with kReplaceName:
/// a move's name is replaced as a rename replaces it). The destructor drops a file not
/// committed. Nothing raises; after Open only a write over the target
/// (ExpectSize) allocates, without throwing: the target's old bytes,
/// whose lack refuses that way (ERROR_DISK_FULL).
struct HostStat;
class FileReplacer {
public:
    FileReplacer() = default;
    ~FileReplacer();
    FileReplacer(const FileReplacer&) = delete;
    FileReplacer& operator=(const FileReplacer&) = delete;

    /// Before Open: the permission bits a new file (no target at Open) is
    /// made with, the process's umask taken off as by any open; 0666 unless
    /// set. A replaced file keeps its target's mode whatever this says.
    void SetNewFileMode(uint32_t mode) { newFileMode_ = mode & 07777; }
    [[nodiscard]] uint32_t Open(std::string_view path, uint32_t flags);
    /// Open for a host path, for the platform's own files that live outside
    /// the drive map (the registry store's): no drive, share or name checks
    /// and no named streams; a path without a last component (empty, ending
    /// in '/', "." or "..") is ERROR_INVALID_NAME (123). Otherwise as Open.
    [[nodiscard]] uint32_t OpenHost(std::string_view hostPath, uint32_t flags);
    /// After Open: the new file's permission bits (07777 of a host mode)
    /// instead of the target's, or of a new file's default.
    void SetMode(uint32_t mode) {
        mode_ = mode & 07777;
        modeGiven_ = true;
    }
    /// Before the first Write: the new file's whole size, where the caller
    /// knows it. A disk without room for the new file beside an existing
    /// target (ERROR_DISK_FULL) then has the new bytes written over the
    /// target, as the host's own overwrite would, where they fit in its
    /// length: the target's old bytes are kept in memory and put back should
    /// that fail (a process killed meanwhile, or a put-back the disk refuses
    /// too, leaves the target cut or mixed; the answer is then the first
    /// failure, not the put-back's). The
    /// target is locked meanwhile (an open-file-description write lock): one
    /// another replace is writing over, or that a lock is held on, is left
    /// as it was (ERROR_DISK_FULL). Not with kReplaceNeverInPlace,
    /// kReplaceKeepOpen or kReplaceName.
    void ExpectSize(uint64_t size) { expected_ = size; }
    /// Before Open: the file a copy reads (its device and inode). A target
    /// that has become another name of it by the time it is written in
    /// place is refused (ERROR_SHARING_VIOLATION), never emptied.
    void SpareSource(uint64_t device, uint64_t inode) {
        spareDevice_ = device;
        spareInode_ = inode;
        spare_ = true;
    }
    /// After Open: whether the bytes go into the target itself (written in
    /// place, emptied at Open) rather than a new file.
    bool WritesInPlace() const { return way_ == Way::kInPlace; }
    /// Writes all of `bytes` at the new file's end; a host that takes
    /// nothing is ERROR_DISK_FULL (112).
    [[nodiscard]] uint32_t Write(std::span<const std::byte> bytes);
    /// Writes what the new file holds through to the disk, so that a host
    /// that stops after Commit has the new bytes in place, not an empty file.
    [[nodiscard]] uint32_t Sync();
    [[nodiscard]] uint32_t Commit();
    /// Commit for a caller that goes on writing the new file (a log it
    /// trims): after an Open with kReplaceKeepOpen, the new file once in
    /// place as a C stream of OpenFile's kind opened "a+" (every write at
    /// its end), positioned at its end; the caller fcloses it. The stream
    /// is made before the file is put in place, so null (with the last
    /// error set: ERROR_NOT_ENOUGH_MEMORY, or Commit's) means nothing
    /// changed; ERROR_INVALID_HANDLE (6) without kReplaceKeepOpen.
    std::FILE* CommitAsStream();

private:
    enum class Way { kNone, kUnnamed, kNamed, kInPlace };
    uint32_t OpenAt(const std::string& host, const std::string& parentHost, const std::string& name,
                    uint32_t flags);
    uint32_t OpenOver(const std::string& host, const std::string& parentHost, HostStat& st, uint32_t flags);
    uint32_t OpenNew(bool exists, bool inPlaceAllowed);
    void ClearLeftoversHere(const std::string& folder) const;
    uint32_t OpenInPlace(const std::string& host, int extraFlags);
    uint32_t Adopt(int descriptor, Way way);
    // Commit; with `kept`, the new file is handed over there open instead
    // of closed.
    uint32_t Place(File* kept);
    uint32_t Finish(File* kept);
    uint32_t FinishNamed(File* kept);
    uint32_t FinishInPlace(File* kept);
    // ExpectSize's way on a full disk: the target written over, undone
    // unless committed.
    bool MayOverwrite() const;
    uint32_t Overwrite();
    void PutBackOldBytes();
    uint32_t LookAgain(bool* inPlace);
    uint32_t DecideAgain(const HostStat& now, bool* inPlace);
    uint32_t PlaceInPlace(File* kept, bool* opened);
    void TargetGone();
    bool WentBeforeItsOpen(uint32_t code, bool opened);
    bool PlacedInPlace(File* kept, uint32_t* code);
    uint32_t NameAndClose(File* kept);
    uint32_t TakeName(File* kept);
    uint32_t Named(File* kept);
    bool WritesWhatCameInPlace() const;
    uint32_t PlaceNamedInPlace(bool* opened);
    uint32_t TakeTargetsOwnerAndMode(int fd) const;

    File file_;
    Way way_ = Way::kNone;
    std::string target_;  // host paths
    std::string temp_;    // the named file (an unnamed one's name once linked)
    std::string folder_;  // the new file's folder
    uint32_t flags_ = 0;  // Open's
    bool replace_ = false;
    bool existed_ = false;        // the target was there at Open
    bool linked_ = false;         // temp_ names the new file
    bool keepOpen_ = false;       // opened with kReplaceKeepOpen
    bool nameAlone_ = false;      // opened with kReplaceName
    int folderHold_ = -1;         // the shared hold on the folder a new file is written into
    int tempHold_ = -1;           // the hold on temp_ once the new file is closed
    uint32_t mode_ = 0xFFFFFFFF;  // none to set
    bool modeGiven_ = false;      // mode_ is SetMode's, not the target's
    uint32_t newFileMode_ = 0666;
    uint32_t uid_ = 0xFFFFFFFF, gid_ = 0xFFFFFFFF;
    bool mayOverwrite_ = false;                  // a regular target of one name, in place allowed
    uint64_t expected_ = UINT64_MAX;             // ExpectSize's; unknown
    uint64_t spareDevice_ = 0, spareInode_ = 0;  // SpareSource's
    uint64_t seenDevice_ = 0, seenInode_ = 0;    // the file Open found at the name, to replace
    bool spare_ = false;
    uint64_t written_ = 0;                   // bytes of the new file so far
    std::unique_ptr<std::byte[]> oldBytes_;  // the target's, while written over
    uint64_t oldSize_ = 0;
};

// ---- the provider -------------------------------------------------------------

/// What the stand-in learns from one host stat.
struct HostStat {
    bool isDirectory = false;
    uint32_t mode = 0;
    uint64_t size = 0;
    uint64_t inode = 0;
    uint64_t device = 0;
    uint64_t links = 1;
    uint32_t uid = 0, gid = 0;
    bool isLink = false;  // a symbolic link (linkStat only)
    bool hasBirthTime = false;
    int64_t birthSec = 0, mtimeSec = 0, atimeSec = 0;
    uint32_t birthNsec = 0, mtimeNsec = 0, atimeNsec = 0;
};

/// The host calls under the stand-in; each answers 0 (or a count or a
/// position) or -1 with errno set, as its POSIX namesake. A test installs
/// another table through FileSyscallsProvider() to inject faults.
/// The host's open-file-description lock (FileSyscalls::lockFile).
int HostLockFile(int fd, int command, int type);
/// The host's stat of a name itself, a symbolic link not followed (FileSyscalls::linkStat).
int HostLinkStat(const char* path, HostStat* out);
/// The host's watch of the opens in a folder (FileSyscalls::watchOpens, countOpens).
int HostWatchOpens(const char* dir);
int HostCountOpens(int watch, const char* name);
/// The host's mknod of a new empty file, never opened (FileSyscalls::makeFile).
int HostMakeFile(const char* path, uint32_t mode);

struct FileSyscalls {
    int (*stat)(const char* path, HostStat* out);
    int (*rename)(const char* from, const char* to, unsigned int renameFlags);  // renameat2 flags
    int (*link)(const char* from, const char* to);
    int (*unlink)(const char* path);
    int (*mkdir)(const char* path, uint32_t mode);
    int (*rmdir)(const char* path);
    int (*chmod)(const char* path, uint32_t mode);
    int (*open)(const char* path, int flags, uint32_t mode);
    long (*read)(int fd, void* buffer, size_t size);
    long (*write)(int fd, const void* buffer, size_t size);
    int (*close)(int fd);  // the descriptor is released even when it fails
    long (*pread)(int fd, void* buffer, size_t size, int64_t offset);
    long (*pwrite)(int fd, const void* buffer, size_t size, int64_t offset);
    int64_t (*lseek)(int fd, int64_t offset, int whence);  // SEEK_SET, SEEK_CUR, SEEK_END
    int (*fstat)(int fd, HostStat* out);
    int (*ftruncate)(int fd, int64_t length);
    int (*fsync)(int fd);
    int (*flock)(int fd, int operation);  // LOCK_SH, LOCK_EX, LOCK_UN, with LOCK_NB
    int (*listNames)(const char* path, std::vector<std::string>* names);           // without "." and ".."
    int (*setWriteTime)(const char* path, int64_t seconds, uint32_t nanoseconds);  // access time kept
    int (*allocate)(int fd, int64_t offset, int64_t length);  // posix_fallocate: blocks reserved for real
    int (*linkFd)(int fd, const char* to);  // gives an open unnamed file (O_TMPFILE) the name `to`
    int (*fchmod)(int fd, uint32_t mode);
    int (*fchown)(int fd, uint32_t uid, uint32_t gid);
    int (*realPath)(const char* path, std::string* out);  // the path with every link resolved
    // An open-file-description lock over the whole file: `command` F_OFD_SETLK,
    // F_OFD_SETLKW or F_OFD_GETLK, `type` F_RDLCK, F_WRLCK or F_UNLCK. GETLK
    // answers 1 where another description holds a conflicting lock, else 0.
    int (*lockFile)(int fd, int command, int type) = HostLockFile;
    int (*linkStat)(const char* path, HostStat* out) = HostLinkStat;  // lstat: a link itself
    // An inotify watch of the opens of the files in folder `dir`, its
    // descriptor (closed with close); and the count of the opens it saw of
    // the file `name` in it since, or -1 where it cannot tell (events lost).
    int (*watchOpens)(const char* dir) = HostWatchOpens;
    int (*countOpens)(int watch, const char* name) = HostCountOpens;
    // mknod of a new empty plain file (EEXIST where the name is there, a
    // link too), which no open of its maker's shows to a watch.
    int (*makeFile)(const char* path, uint32_t mode) = HostMakeFile;
};

/// The table in use (Get()) and the host's own (Host()); a test installs its
/// own with ScopedProvider.
Provider<FileSyscalls>& FileSyscallsProvider();

/// The wall clock of the time stand-in (Time.h) as a FILETIME. Raises nothing.
uint64_t FileTimeNow();
/// FILETIME (100 ns since 1601) of a count of seconds and nanoseconds since
/// 1970, and back (seconds, rounded down).
uint64_t FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds);
int64_t UnixFromFileTime(uint64_t fileTime);

}  // namespace ovcore::platform
