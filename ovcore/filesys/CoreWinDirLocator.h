// The built-in directory locator: a Windows-form directory path, written
// into streams as the persistent class 'CWDL'.
#pragma once

#include "ovcore/base/Export.h"
#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/CoreWinLocatorImpl.h"

OVCORE_API_BEGIN

class CoreWinDirLocator : public CoreWinLocatorImpl<ADirLocator> {
    OV_DECLARE_PERSISTENT(CoreWinDirLocator, ADirLocator, "CWDL", 1, 1)

    /// The manufacturer that SetManufacturer(null) installs; static storage.
    static ADirLocatorManufacturer* BuiltInManufacturer();
    /// A new locator named directory + name, owned by the caller. Raises what
    /// Set raises (the locator is then disposed) and "MEM_OUT_OF_MEMORY".
    static CoreWinDirLocator* New(const char* directory, const char* name);
    /// The volume-and-directory-number form has no meaning here: the fatal
    /// error "Illegal use of CoreWinDirLocator::New".
    static CoreWinDirLocator* New(int16_t volume, int32_t directoryID, const char* name);
    /// The record of CoreWinLocatorImpl with the class mark 'CWDL' 1; after
    /// Get the file index is learnt again on first use. Raises as there.
    void Get(AStream* stream, AIODesc* descriptor) override;

    /// Removes the (empty) directory. Raises the disk errors with the path
    /// ("DISK_DIR_NOT_EMPTY").
    void Delete() override;
    /// Creates the directory and every missing parent; flags are ignored.
    /// Raises "DISK_INVALID_FILENAME_SYNTAX" when the path passes 260
    /// characters, the disk errors; each names the path with its trailing
    /// separator ("D:\file\sub\").
    void Create(uint32_t flags) override;
    /// True when other is a CoreWinDirLocator with the same path (bytes).
    unsigned char IsEqual(ALocator* other) override;
    /// Path equality, and with checkIndex the same file index too.
    unsigned char IsEqual(ALocator* other, unsigned char checkIndex) override;
    /// As the file-system object, then the file index is unknown again.
    void SetName(const char* name) override;
    /// A new list of 272-byte dirEntry_t handles (DirEntry.h), one per entry
    /// in the host's order without ".", ".." and ".HSResource", owned by the
    /// caller; empty for a missing path, a file or a directory the host may
    /// not read (no directory to enter). A
    /// directory whose listing fails (no descriptor left, a device error)
    /// raises its file error (WinFileError.h) with the path rather than
    /// answer a list that looks empty. Reads the default file creator (fatal
    /// "Default File Creator not set" before the host set it). The process's
    /// current directory is not touched. Raises "MEM_OUT_OF_MEMORY" (nothing
    /// left behind).
    COvList* ReadDir() override;
    /// A name with a directory part (sub\x) names x in sub; a name without
    /// one goes to the result's Set whole (a drive, C:x, with it). Raises what the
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
    /// On a FAT or FAT32 volume of the volume list, TouchDir and true;
    /// elsewhere (and on a volume the list lacks) false, touching nothing.
    /// Raises what TouchDir raises.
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
