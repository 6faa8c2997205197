// The built-in file locator: a Windows-form file path, written into streams
// as the persistent class 'CWFL'.
#pragma once

#include "ovcore/base/Export.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/filesys/CoreWinLocatorImpl.h"

OVCORE_API_BEGIN

class CoreWinFileLocator : public CoreWinLocatorImpl<AFileLocator> {
    OV_DECLARE_PERSISTENT(CoreWinFileLocator, AFileLocator, "CWFL", 1, 1)

    /// The manufacturer that SetManufacturer(null) installs; static storage.
    static AFileLocatorManufacturer* BuiltInManufacturer();
    /// A new locator named directory + name, owned by the caller. Raises what
    /// Set raises (the locator is then disposed) and "MEM_OUT_OF_MEMORY".
    static CoreWinFileLocator* New(const char* directory, const char* name);
    /// The four-character type of a name by its extension (".wav" 'WAVE',
    /// ".ovb" 'OTob', ...; case ignored; only extensions of exactly four
    /// characters with the dot are looked up), 'OTrf' for any other. *isDefault
    /// (when given) is true only for a four-character extension the table
    /// lacks. Raises nothing.
    static uint32_t GetFileTypeBasedOnExtension(const char* name, unsigned char* isDefault);

    // Put and Get: the record of CoreWinLocatorImpl with the class mark 'CWFL' 1.

    /// Deletes the file (the forced delete error first). Raises the disk
    /// errors with the path.
    void Delete() override;
    /// True when other is a CoreWinFileLocator with the same path (bytes).
    unsigned char IsEqual(ALocator* other) override;
    /// A new name without an extension keeps the current one (take.wav
    /// renamed to new is new.wav). Raises as the file-system object's Rename.
    void Rename(const char* newName, unsigned char replace) override;
    /// Copies other's path when other is another Windows file locator;
    /// answers this locator.
    const AFileLocator& operator=(const AFileLocator& other) override;
    /// OpenFile(path, permission, flags).
    fileRec_t** Open(uint16_t permission, uint32_t flags) override;
    /// The named data stream "path:streamName" in a file stream that closes
    /// it; null for a null name or a combined name over 259 characters.
    /// Raises what OpenFile raises.
    virtual AStream* OpenStream(const char* streamName, uint16_t permission, uint32_t flags);
    using AFileLocator::OpenStream;
    /// Gives the file the extension of type ('WAVE' ".wav", 'Otsc' ".tsrc",
    /// ...; any other type does nothing): clip becomes clip.wav, take.dat
    /// becomes take.dat.wav (cut to 255 characters); a name that has it
    /// already (case ignored) stays. An existing file is renamed on disk,
    /// never over another: when a file of the new name exists it raises
    /// "DISK_FILE_ALREADY_EXISTS" and nothing changes (both files, the
    /// locator's name). A missing file changes only the locator's name.
    /// Raises as the file-system object's Rename.
    void SetFileType(uint32_t type) override;
    /// By extension; for a name without a four-character one, the type in
    /// an object document's header ('OTxx' for a format before 4), 'OTrf'
    /// for any file that is not one (too short, broken byte order) or
    /// cannot be opened; only a regular file is opened (a pipe, socket or
    /// device is 'OTrf' at once). Raises the disk errors of a failed read.
    uint32_t GetFileType() override;
    /// The size in bytes of the file opened for reading. Raises the disk
    /// errors with the path ("DISK_ACCESS_DENIED" for a directory, pipe or
    /// device, which is not opened), and "FILE_OTHER" (code 223) for a file
    /// of 2 GiB or more.
    int32_t GetLength() override;
    /// Copies the bytes into destination\newName (over an existing file only
    /// with replace; attributes, times and named streams are not copied) and
    /// names `result` after the copy. A symbolic link at the target has the
    /// file it names replaced; one whose file is gone is itself replaced by
    /// the new file, never making the file it names (which may be in another
    /// folder, though the host's own open would write through the link).
    /// Raises "DISK_INVALID_FILENAME_SYNTAX"
    /// for an invalid name or a target over 260 characters, the disk errors
    /// with the source's path, or the target's for the target
    /// ("DISK_FILE_ALREADY_EXISTS"); "DISK_FILE_NOT_FOUND" with the source's
    /// path, the target untouched, where the source's name no longer names
    /// the file read once it is copied (another file there has the copy made
    /// again from it, up to four rounds, the last going on where the target
    /// stayed as it was; a target written in place holds the copy already,
    /// and the copy goes on). The copy is written beside the target
    /// and takes its place once whole: a copy that fails (a full disk) leaves
    /// an existing target and its named streams as they were, except a
    /// target written in place (as platform's CopyFile says), left cut or
    /// mixed.
    ALocator* CopyAFile(ADirLocator* destination, const char* newName, unsigned char replace,
                        AFileLocator* result) override;
    /// Names directory + name. Raises "DISK_INVALID_FILENAME_SYNTAX"; the path
    /// is then unchanged.
    void Set(const char* directory, const char* name) override;

    using AWinFileSystemObject::SetPath;

    /// Opens `name` (shared with an open of the same name and permission
    /// word), makes and registers its record. Raises the forced open error
    /// and the disk errors with name, "MEM_OUT_OF_MEMORY"; nothing stays open
    /// on failure.
    fileRec_t** OpenFile(const char* name, uint16_t permission, uint32_t flags);

protected:
    ~CoreWinFileLocator() noexcept(false) override = default;
    /// IFileLocator, then IWinFileSystemObject.
    void ICoreWinFileLocator(const char* directory, const char* name);
};

OVCORE_API_END
