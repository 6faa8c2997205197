// File locators: the library's name of one file. Callers get a new locator
// from the installed manufacturer (AFileLocator::New) or name one through a
// directory locator's GetFile, and release it with Dispose.
#pragma once

#include <cstdint>
#include <memory>

#include "ovcore/base/Export.h"
#include "ovcore/filesys/ALocator.h"
#include "ovcore/filesys/OSVolID.h"

OVCORE_API_BEGIN

class AFileLocator;
class AStream;
/// An open-file record of the disk routines.
struct fileRec_t;

/// Makes the locators that AFileLocator::New answers. Holds no data.
class AFileLocatorManufacturer {
public:
    /// A new, constructed but unnamed file locator, owned by the caller.
    virtual AFileLocator* New() = 0;

protected:
    ~AFileLocatorManufacturer() = default;
};

class AFileLocator : public AFileSystemLocator {
public:
    /// A new, unnamed locator from the installed manufacturer with its undo
    /// bookkeeping initialised (IFileLocator), owned by the caller. Before the
    /// first SetManufacturer: the fatal message "AFileLocator::New called
    /// before manufacturer initialized", then null when the fatal routine
    /// returns; a manufacturer answering null gives null. Raises what the
    /// manufacturer raises ("MEM_OUT_OF_MEMORY").
    static AFileLocator* New();
    /// Installs the built-in manufacturer (which makes CoreWinFileLocator),
    /// then `manufacturer` when not null. The caller keeps it; it must outlive
    /// every New.
    static void SetManufacturer(AFileLocatorManufacturer* manufacturer);

    OV_DECLARE_CLASS(AFileLocator, AFileSystemLocator)

    /// 1.
    Loc_t GetLocatorType() override;
    /// Opens the file with permission 10 (write and create: made, or emptied)
    /// and `flags` through Open, and closes the record at once; an open of
    /// the same path and permission word elsewhere shares its record and
    /// keeps the bytes. Raises what Open raises (the forced open error, the
    /// disk errors with the path).
    void Create(uint32_t flags) override;

    /// The path in the canonical form (FSutils.h), cut to fit; answers buffer.
    virtual char* GetFullPathCanonical(char* buffer, int32_t length) = 0;
    /// The volume of the file. Raises nothing.
    virtual OSVolID GetOSVolID() = 0;
    /// Replaces a mapped network drive in the path by its network name.
    virtual void SetUniversalPath() = 0;
    /// Copies other's name. Here (reached by assigning locators by value):
    /// the fatal message "This is a pure virtual function"; answers *this.
    virtual const AFileLocator& operator=(const AFileLocator& other);
    /// Opens the file through the disk routines (permission word, flags).
    virtual fileRec_t** Open(uint16_t permission, uint32_t flags) = 0;
    /// Open wrapped in a file stream that closes the record when disposed
    /// (null when Open answers null). Raises what Open raises.
    virtual AStream* OpenStream(uint16_t permission, uint32_t flags);
    /// Ignored here.
    virtual void SetCreatorType(uint32_t creator);
    /// The library's default creator (fatal "Default File Creator not set"
    /// while the host has not set it).
    virtual uint32_t GetCreatorType();
    /// Ignored here.
    virtual void SetFileType(uint32_t type);
    /// 'OTrf' here.
    virtual uint32_t GetFileType();
    /// The size in bytes. Raises the disk errors.
    virtual int32_t GetLength() = 0;
    /// Copies the file into `destination` as newName; names `result` after
    /// the copy (when not null) and answers it. Raises the disk errors.
    virtual ALocator* CopyAFile(ADirLocator* destination, const char* newName, unsigned char replace,
                                AFileLocator* result) = 0;
    /// Names the file `name` inside `directory`. Here: the fatal message
    /// "Illegal use of Factory Object AFileLocator".
    virtual void Set(const char* directory, const char* name);

protected:
    AFileLocator() = default;
    AFileLocator(const AFileLocator&) = default;
    /// SaveUndoState first.
    ~AFileLocator() noexcept(false) override;
    /// ILocator.
    virtual void IFileLocator();
};

/// Owns a file locator and disposes of it.
struct FileLocatorDisposer {
    void operator()(AFileLocator* locator) const { locator->Dispose(); }
};
using FileLocatorPtr = std::unique_ptr<AFileLocator, FileLocatorDisposer>;

// The process-wide default file creator, SetDefaultFileCreator and
// GetDefaultFileCreator, is kept with the object documents (objsys/AObjDoc.h).

OVCORE_API_END
