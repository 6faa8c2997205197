// The disk routines: the one path through which the library reads, writes,
// positions, locks and closes files. A file is opened by the Windows file
// locator, which makes an open-file record (a handle of the library's own
// kind) and registers it here; opens of the same path with the same
// permission word share one record and one host descriptor, counted by a use
// count. Transfers go in chunks of at most 12 MiB and tell the thread server
// that they may block.
//
// Every host operation goes through the record's platform File (Files.h), so
// a test fails any of them through the one file-call table
// (tests/support/FileFaults.h).
//
// Every routine taking a record first finds the handle among the open
// records: a handle that names none (closed by OVCloseAllFiles, or never
// opened) is a bad handle, "FILE_OTHER" over "SYS_ERROR" 6, and nothing of
// it is read or changed.
//
// Errors: the file errors of xraiseWinFileError (WinFileError.h) with the
// record's name; "DISK_EOF" ("str filename") for a short read; the composed
// "Failed Lock:\n<text>\n<name>\n" for a lock that cannot be taken.
#pragma once

#include <cstdint>
#include <ctime>

#include "ovcore/base/Export.h"
#include "ovcore/filesys/OSVolID.h"

namespace ovcore::platform {
class File;
}

OVCORE_API_BEGIN

/// 'DISK'.
constexpr uint32_t DISK_MAGIC = 0x4449534B;

/// Permission word bits.
enum : uint16_t {
    kDiskPermRead = 1,
    kDiskPermWrite = 2,
    kDiskPermReadWrite = 4,
    kDiskPermCreate = 8,
    kDiskPermUnbuffered = 16,
};
/// posMode values.
enum : uint16_t { kFromStart = 1, kFromMark = 2, kFromEnd = 4 };
/// Trace flag bits.
enum : uint32_t { kDiskTraceOpenClose = 1, kDiskTraceWrite = 2, kDiskTraceRead = 4, kDiskTraceCreate = 8 };

/// The open-file record. `file` is the open platform file, owned by the
/// record: the locator's open makes it, the last OVCloseFile deletes it
/// (null from then on). `id` is given when the record is first registered
/// (OVAddToOpenFileList) and is never given to another record of the
/// process: a holder that keeps it can tell its record from a later one.
struct fileRec_t {
    uint32_t magic;
    int32_t reserved;
    uint16_t permission;
    uint32_t flags;
    char name[256];
    ovcore::platform::File* file;
    uint16_t volume;
    uint64_t id;
};

/// The shared record of an open entry with this path (the whole path,
/// compared as unsigned bytes) and permission word whose open file is the
/// file the path names now (the same device and file index), its use count
/// increased; null when none, also when the file at the path was replaced
/// (renamed over, deleted and made again) or is gone. Raises nothing;
/// writes nothing.
fileRec_t** OVGetFileFromOpenFileList(const char* path, uint16_t permission, uint32_t flags);
/// Registers a new entry with use count 1 (before any equal entry) and gives
/// a record without an id its id. Traces "--OPENING--" when OpenClose is on.
/// Raises "MEM_OUT_OF_MEMORY" with nothing registered.
void OVAddToOpenFileList(const char* path, uint16_t permission, uint32_t flags, fileRec_t** record);
/// The id of the record fileHdl names while it is open; 0 when it names no
/// open record (closed, by OVCloseAllFiles say, or never registered). A
/// holder that kept the id at its open compares it before using or closing
/// the handle. Raises nothing; writes nothing.
uint64_t OVGetFileRecordId(fileRec_t** fileHdl);

/// Reads exactly requestLen bytes at offset (posMode). Raises the file errors
/// and "DISK_EOF"; asserts "curlen>0", "data != NULL", "fileHdl != NULL" and
/// "(*fileHdl)->magic == DISK_MAGIC". Writes only data[0..requestLen).
void OVReadFile(fileRec_t** fileHdl, void* data, int32_t offset, uint16_t posMode, int32_t requestLen);
/// Writes length bytes at offset (posMode); a short write goes on with the
/// rest. Raises the file errors; a negative length raises "FILE_OTHER" over
/// "SYS_ERROR" 87 (an invalid parameter) with nothing written or moved.
/// Writes the file only.
void OVWriteFile(fileRec_t** fileHdl, int32_t offset, uint16_t posMode, int32_t length, const void* data);
/// Bytes written by the most recent OVWriteFile of the process.
uint32_t OVGetLastWriteCount();
/// Stores the current position (low 32 bits) when pos is not null. Raises the file errors.
void OVGetFPos(fileRec_t** fileHdl, int32_t* pos);
/// Moves the position. Raises the file errors; asserts "offset >= 0" for mode 1.
void OVSetFPos(fileRec_t** fileHdl, int32_t offset, uint16_t posMode);
/// The low 32 bits of the file's size. Raises the file errors.
int32_t OVGetLength(fileRec_t** fileHdl);
/// The file's whole size, for a file that may pass 4 GiB (a log). Raises
/// the file errors; writes nothing.
int64_t OVGetLength64(fileRec_t** fileHdl);
/// The file's name and extension (a named stream's name stays with it:
/// "clip.wav:meta"), cut to len - 1 and terminated; answers buffer.
char* OVGetFileName(fileRec_t** fileHdl, char* buffer, int32_t len);
/// The creation time (UTC fields, day of year 0, isdst -1); nothing for null
/// arguments. Raises the file errors.
void OVGetFileCreationDateTime(fileRec_t** fileHdl, struct tm* out);
/// The file's last-write time as a FILETIME (100 ns since 1601) when out is
/// not null. Raises the file errors.
void OVGetFileModDateTime(fileRec_t** fileHdl, int64_t* out);
/// Sets the end of file at length; the position is left there. Raises the file errors.
void OVTruncateFile(fileRec_t** fileHdl, int32_t length);
/// As OVTruncateFile with a 64-bit length (one OVGetLength64 answered), so
/// that a file past 4 GiB is cut where it was, not at the low 32 bits.
void OVTruncateFile64(fileRec_t** fileHdl, int64_t length);
/// Extends the file by length bytes, their disk blocks reserved; the
/// position is left at the new end; answers length. A disk without the room
/// raises "DISK_FULL" and leaves the file's length and position as they
/// were. A length of 0 or below sets the end there. Raises the file errors.
int32_t OVPreAllocate(fileRec_t** fileHdl, int32_t length);
/// Takes the exclusive lock of the record (a range no data uses), retrying
/// while another holder keeps it (120 tries a second apart). True, or raises
/// "Failed Lock:\n%s\n%s\n"; raises "KILL_THREAD_SIGNAL" (no lock taken)
/// when the calling server thread is deleted while it waits between tries.
unsigned char OVLockFileExclusive(fileRec_t** fileHdl);
/// Takes a shared lock of the record: other shared locks are granted, the
/// exclusive one is waited out and refused as OVLockFileExclusive's.
unsigned char OVLockFileShared(fileRec_t** fileHdl);
/// Releases the lock; a failure is only traced ("Unlock FAILED:...").
void OVUnlockFile(fileRec_t** fileHdl);
/// One close of a shared record; the last closes the descriptor and frees
/// the record. The record is looked up by its address first and read only
/// when the open-file lists hold it, so a handle already closed (by
/// OVCloseAllFiles, say) is safe to pass: it raises "FILE_OTHER" over
/// "SYS_ERROR" 6 (a bad handle) and closes nothing; the close of a holder of
/// a record OVCloseAllFiles closed is counted, and the last such close frees
/// that record. Raises the file errors of the close (the record then stays,
/// out of the lists). A last close while another thread's use of the record
/// is in flight leaves the file's close to that use's end (whose close
/// failure nobody hears). Asserts "fileHdl != NULL" and "(*fileHdl)->magic ==
/// DISK_MAGIC".
void OVCloseFile(fileRec_t** fileHdl);
/// OVCloseFile.
void OVCloseOnce(fileRec_t** fileHdl);
/// Closes every open record once, whatever its use count: every entry leaves
/// the lists at once, so a close on another thread in the meantime, or any
/// later use of one of these records, raises the bad handle. A record stays
/// allocated (closed, magic 0) until each of its holders has called
/// OVCloseFile once more, so that its handle is never another record's while
/// a holder may still use it. A use in flight on another thread (a transfer,
/// a seek, a lock ...) keeps the record and its file to its end: its file
/// is closed when that use ends. Raises nothing.
void OVCloseAllFiles();
/// 512, or the shared-storage chunk size.
int32_t OVGetBlockSize(fileRec_t** fileHdl);
/// 0/0/0, or the shared-storage figures; each pointer may be null.
void OVGetEfficientReadSize(fileRec_t** fileHdl, int32_t* min, int32_t* max, int32_t* step);
/// 0x80000/0x80000/512, or the shared-storage figures.
void OVGetEfficientWriteSize(fileRec_t** fileHdl, int32_t* min, int32_t* max, int32_t* step);
/// Records a latency (ms) for the volume and direction. Raises "MEM_OUT_OF_MEMORY".
void OvSetAdditionalIOLatency(const OSVolID& volume, unsigned char isWrite, int64_t latency);
/// The latency for the volume and direction, 0 when none.
int64_t OvGetAdditionalIOLatency(const OSVolID& volume, unsigned char isWrite, int32_t size);
void SetDiskRtnDbgFlags(uint32_t flags);
uint32_t GetDiskRtnDbgFlags();

OVCORE_API_END
