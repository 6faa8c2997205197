// The Windows file-system object: one full Windows-form path and the file
// system calls on it, shared by the Windows directory and file locators
// (their second base; their overrides of the same names lead here). Its file
// errors are raised through WinFileError.h.
#pragma once

#include <cstdint>
#include <ctime>

#include "ovcore/base/Export.h"
#include "ovcore/filesys/OSVolID.h"
#include "ovcore/filesys/WinFileError.h"

OVCORE_API_BEGIN

class ADirLocator;

/// A file time: 100-ns intervals since 1601-01-01 UTC, in two 32-bit words.
struct FILETIME {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
};

/// True when `name` (one path component) holds none of " * / : < > ? \ |;
/// control characters and the empty name are accepted, null is not.
bool IsValidFileName(const char* name);

/// Fills *out with the local calendar time of the UTC file time (tm_yday 0,
/// tm_isdst -1). Raises "ERROR_OTHER" over "SYS_ERROR" when the time has no
/// calendar form. Writes only *out.
void FileTimeToTm(const FILETIME* fileTime, struct tm* out);
/// mktime of FileTimeToTm: seconds since 1970 (signed 32-bit). Raises as
/// FileTimeToTm.
int32_t FileTimeToTime(const FILETIME* fileTime);

/// The volume list's answer for a UNC volume root ("\\server\share"): true
/// and *id when it is known. Until the volume list installs its lookup, none
/// is known.
using UncVolumeLookup = bool (*)(const char* uncRoot, OSVolID* id);
/// Installs `lookup` (null: none known); answers the previous one.
UncVolumeLookup SetUncVolumeLookup(UncVolumeLookup lookup);

/// The abstract interface: fifteen pure operations and the process-wide
/// Windows-file-names mode (kept for the host; the library never reads it).
class AFileSystemObject {
public:
    static unsigned char GetWinFileNamesMode();
    static void SetWinFileNamesMode(unsigned char mode);

protected:
    virtual unsigned char Exists() = 0;
    virtual unsigned char FileExists() = 0;
    virtual unsigned char DirExists() = 0;
    virtual char* GetPrintName(char* buffer, int32_t length) = 0;
    virtual int32_t GetModDate(struct tm* out) = 0;
    virtual int32_t GetCreateDate(struct tm* out) = 0;
    virtual char* GetName(char* buffer, int32_t length) const = 0;
    virtual void Move(ADirLocator* destination, unsigned char replace) = 0;
    virtual void Rename(const char* newName, unsigned char replace) = 0;
    virtual char* GetFullPath(char* buffer, int32_t length) const = 0;
    virtual char* GetFullPathCanonical(char* buffer, int32_t length) = 0;
    virtual void SetFileLock(unsigned char locked) = 0;
    virtual unsigned char GetFileLock() = 0;
    virtual ADirLocator* GetParentDir(ADirLocator* result) = 0;
    virtual void SetUniversalPath() = 0;

    ~AFileSystemObject() = default;
};

class AWinFileSystemObject : public AFileSystemObject {
public:
    static constexpr int32_t kMaxPath = 1023;
    /// The longest path a move or a created directory may have (MAX_PATH - 1).
    static constexpr int32_t kMaxWin32Path = 259;

protected:
    /// path = directory (null: the current path) + '\' unless it already ends
    /// in one + name. Raises "DISK_INVALID_FILENAME_SYNTAX" with the name when
    /// the name is invalid or the path would pass 1023 characters; the path is
    /// then unchanged.
    void IWinFileSystemObject(const char* directory, const char* name);

    /// True when anything exists at the path. Raises nothing.
    unsigned char Exists() override;
    /// True for an existing non-directory. Raises nothing.
    unsigned char FileExists() override;
    /// True for an existing directory. Raises nothing.
    unsigned char DirExists() override;
    /// Name and extension, the extension left out when it is exactly 4
    /// characters with its dot (take.wav prints as take); cut to length - 1.
    char* GetPrintName(char* buffer, int32_t length) override;
    /// Last-write / creation time in seconds since 1970; fills *out when not
    /// null. Raises the disk errors with the path.
    int32_t GetModDate(struct tm* out) override;
    int32_t GetCreateDate(struct tm* out) override;
    /// Name and extension cut to length - 1; for a drive root the volume
    /// label form "DATA (D:)" ("(D:)" without a label; "" when the volume
    /// cannot be asked or the buffer is too small). Raises nothing.
    char* GetName(char* buffer, int32_t length) const override;
    /// Moves the object into the Windows directory locator `destination`
    /// (copying between volumes), over an existing object when `replace`.
    /// Raises "DISK_INVALID_FILENAME_SYNTAX" with the new path when it would
    /// pass 259 characters, the disk errors with the old path; the path
    /// follows on success. Another kind of destination is the failed assertion
    /// "member(dest, CoreWinDirLocator)".
    void Move(ADirLocator* destination, unsigned char replace) override;
    /// Renames the object to newName in its directory (no copy between
    /// volumes). Raises "DISK_INVALID_FILENAME_SYNTAX" for an invalid name or
    /// a path over 1023 characters, the forced rename error, the disk errors
    /// with the old path; the path follows on success.
    void Rename(const char* newName, unsigned char replace) override;
    /// The path cut to length - 1 characters; answers buffer. Raises nothing.
    char* GetFullPath(char* buffer, int32_t length) const override;
    /// GetFullPath in the canonical form. Raises nothing.
    char* GetFullPathCanonical(char* buffer, int32_t length) override;
    /// Read-only (1) or normal (128). Raises the disk errors with the path.
    void SetFileLock(unsigned char locked) override;
    /// The read-only attribute; true for a missing object. Raises nothing.
    unsigned char GetFileLock() override;
    /// Names `result` (through its Set) after the containing directory, from
    /// the text of the path alone, and answers it.
    ADirLocator* GetParentDir(ADirLocator* result) override;
    /// Replaces a network drive in the path by its universal name; any
    /// failure leaves the path. Raises "DISK_INVALID_FILENAME_SYNTAX" when the
    /// result would pass 1023 characters (the path is then unchanged).
    void SetUniversalPath() override;

    /// path = drive + directory + name; raises "DISK_INVALID_FILENAME_SYNTAX"
    /// for an invalid name or a path over 1023 characters. Nothing on disk.
    void SetName(const char* name);
    /// GetFullPath.
    char* GetPath(char* buffer, int32_t length);
    /// IWinFileSystemObject(path, "").
    void SetPath(const char* path);
    /// The drive letter's id, the volume list's id of a UNC root, or -1.
    OSVolID GetOSVolID();

    const char* Path() const { return path; }
    /// Replaces the path as it stands (stream readers); at most 1023 bytes kept.
    void SetPathRaw(const char* newPath);

    ~AWinFileSystemObject() = default;

private:
    char path[kMaxPath + 1] = {};  // Windows form; plain bytes so a byte copy is a copy
};

OVCORE_API_END
