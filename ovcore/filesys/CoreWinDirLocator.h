// The built-in directory locator: a Windows-form directory path, written
// into streams as the persistent class 'CWDL'.
#pragma once

#include "ovcore/base/Export.h"

#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/AWinFileSystemObject.h"

OVCORE_API_BEGIN

class CoreWinDirLocator : public ADirLocator, protected AWinFileSystemObject {
public:
    static constexpr uint32_t kClassID = 0x4357444C;  // 'CWDL'
    /// The longest path the stream record holds (canonical form).
    static constexpr int32_t kMaxStoredPath = 521;

    /// The manufacturer that SetManufacturer(null) installs; static storage.
    static ADirLocatorManufacturer* BuiltInManufacturer();
    /// A new locator named directory + name, owned by the caller. Raises what
    /// Set raises (the locator is then disposed) and "MEM_OUT_OF_MEMORY".
    static CoreWinDirLocator* New(const char* directory, const char* name);
    /// PClassAdd('CWDL', "CoreWinDirLocator", RegNew). Raises
    /// "PCREG_DUPLICATE_CLASSID".
    static void PCRegister();
    /// A constructed, uninitialised locator. Raises "MEM_OUT_OF_MEMORY".
    static APortable* RegNew();

    OV_DECLARE_CLASS(CoreWinDirLocator, ADirLocator)
    uint32_t GetClassID() const override { return kClassID; }
    unsigned char GetVersionWritten() const override { return 1; }
    unsigned char GetMinVersionRead() const override { return 1; }
    unsigned char GetMaxVersionRead() const override { return 1; }
    const char* GetExtensionDescription() const override { return "NO_EXTENSIONS"; }

    /// The undoable part, the class mark 'CWDL' 1, then "Pathname": the path
    /// in canonical form. Raises "DISK_INVALID_FILENAME_SYNTAX" with the path,
    /// before writing anything, when the path passes 521 characters (the
    /// reader could not take it back); the stream's errors.
    void Put(AStream* stream, AIODesc* descriptor) override;
    /// Mirrors Put; the file index is learnt again on first use. Raises
    /// "STRM_BUF_SMALL" for a stored path of 522 characters or more, the
    /// class-mark errors and the stream's errors.
    void Get(AStream* stream, AIODesc* descriptor) override;

    /// Removes the (empty) directory. Raises the disk errors with the path
    /// ("DISK_DIR_NOT_EMPTY").
    void Delete() override;
    unsigned char Exists() override;
    unsigned char FileExists() override;
    unsigned char DirExists() override;
    char* GetPrintName(char* buffer, int32_t length) override;
    /// Creates the directory and every missing parent; flags are ignored.
    /// Raises "DISK_INVALID_FILENAME_SYNTAX" with the path when it passes 260
    /// characters, the disk errors with the path.
    void Create(uint32_t flags) override;
    /// True when other is a CoreWinDirLocator with the same path (bytes).
    unsigned char IsEqual(ALocator* other) override;
    /// Path equality, and with checkIndex the same file index too.
    unsigned char IsEqual(ALocator* other, unsigned char checkIndex) override;
    int32_t GetModDate(struct tm* out) override;
    int32_t GetCreateDate(struct tm* out) override;
    char* GetName(char* buffer, int32_t length) const override;
    void Move(ADirLocator* destination, unsigned char replace) override;
    void Rename(const char* newName, unsigned char replace) override;
    char* GetFullPath(char* buffer, int32_t length) const override;
    char* GetFullPathCanonical(char* buffer, int32_t length) override;
    void SetFileLock(unsigned char locked) override;
    unsigned char GetFileLock() override;
    ADirLocator* GetParentDir(ADirLocator* result) override;
    void SetUniversalPath() override;
    /// As the file-system object, then the file index is unknown again.
    void SetName(const char* name) override;
    OSVolID GetOSVolID() override;
    /// A new list of 272-byte dirEntry_t handles (DirEntry.h), one per entry
    /// in the host's order without ".", ".." and ".HSResource", owned by the
    /// caller; empty for a directory that cannot be listed. Reads the default
    /// file creator (fatal "Default File Creator not set" before the host set
    /// it). The process's current directory is not touched. Raises
    /// "MEM_OUT_OF_MEMORY" (nothing left behind).
    COvList* ReadDir() override;
    /// A name with a directory part (sub\x) names x in sub. Raises what the
    /// result's Set raises; a combined directory over 1023 characters is the
    /// failed assertion "sizeof(path)-1 >= strlen(pname) + strlen(delimiter)
    /// + strlen(dir)".
    ADirLocator* GetDir(const char* name, ADirLocator* result) override;
    AFileLocator* GetFile(const char* name, AFileLocator* result) override;
    /// Each of " * , / : < > ? \ | becomes '_', in place; answers name.
    char* MakeFileNameValid(char* name) override;
    /// Null.
    ADirLocator* ConvertToMacLocator() override;
    /// True for a drive root (C:\).
    unsigned char IsTop() override;
    /// Sets the directory's last-write time to now (the other times stay).
    /// Raises the disk errors with the path.
    void TouchDir() override;
    /// False: no volume here needs it.
    bool TouchDirIfNeeded() override;
    /// "Illegal use of CoreWinDirLocator::Set" (fatal).
    void Set(int16_t volume, int32_t directoryID, const char* name) override;
    /// Names directory + name. Raises "DISK_INVALID_FILENAME_SYNTAX"; the path
    /// is then unchanged.
    void Set(const char* directory, const char* name) override;
    /// Learns the file index.
    void SetUnique() override;

    /// The path as the file-system object's SetPath, then the file index is
    /// unknown again.
    void SetPath(const char* path);
    using AWinFileSystemObject::GetPath;

protected:
    ~CoreWinDirLocator() noexcept(false) override = default;
    /// IDirLocator, IWinFileSystemObject, file index unknown.
    void ICoreWinDirLocator(const char* directory, const char* name);
    void ClearFileIndex();

private:
    void InitFileIndex();

    int32_t fileIndexHigh = -1;
    int32_t fileIndexLow = -1;
};

OVCORE_API_END
