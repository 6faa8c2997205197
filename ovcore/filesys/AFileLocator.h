// File locators: the library's name of one file. Callers get a new locator
// from the installed manufacturer (AFileLocator::New) or name one through a
// directory locator's GetFile, and release it with Dispose.
#pragma once

#include "ovcore/base/Export.h"

#include <cstdint>
#include <memory>

#include "ovcore/object/AObject.h"

OVCORE_API_BEGIN

class AFileLocator;

/// Makes the locators that AFileLocator::New answers. Holds no data.
class AFileLocatorManufacturer {
public:
    /// A new, unnamed file locator, owned by the caller.
    virtual AFileLocator* New() = 0;

protected:
    ~AFileLocatorManufacturer() = default;
};

class AFileLocator : public AObject {
public:
    /// A new, unnamed locator from the installed manufacturer, owned by the
    /// caller. Before the first SetManufacturer: the fatal message "AFileLocator::New
    /// called before manufacturer initialized", then null. Raises what the
    /// manufacturer raises ("MEM_OUT_OF_MEMORY").
    static AFileLocator* New();
    /// Installs `manufacturer` (null: the built-in one, which makes
    /// CoreWinFileLocator). The caller keeps it; it must outlive every New.
    static void SetManufacturer(AFileLocatorManufacturer* manufacturer);

    /// Names the file `name` inside `directory`. Raises
    /// "DISK_INVALID_FILENAME_SYNTAX" for an invalid or too long name.
    virtual void Set(const char* directory, const char* name) = 0;
    /// True when something exists at the locator's path. Raises nothing.
    virtual bool Exists() = 0;
    /// The full Windows-form path cut to length - 1 characters; answers buffer.
    /// Raises nothing.
    virtual char* GetFullPath(char* buffer, int32_t length) const = 0;
    /// Deletes the file. Raises the disk errors ("DISK_FILE_NOT_FOUND",
    /// "DISK_ACCESS_DENIED", ...) with the path as "str filename".
    virtual void Delete() = 0;
    /// Renames the file in its directory, in one step over an existing file
    /// when `replace`; the locator follows. Raises the disk errors with the old
    /// path ("DISK_FILE_ALREADY_EXISTS" for an existing target without replace).
    virtual void Rename(const char* newName, bool replace) = 0;

    OV_DECLARE_CLASS(AFileLocator, AObject)

protected:
    AFileLocator() = default;
    ~AFileLocator() override = default;
};

/// Owns a file locator and disposes of it.
struct FileLocatorDisposer {
    void operator()(AFileLocator* locator) const { locator->Dispose(); }
};
using FileLocatorPtr = std::unique_ptr<AFileLocator, FileLocatorDisposer>;

OVCORE_API_END
