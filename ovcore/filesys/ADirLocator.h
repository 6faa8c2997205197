// Directory locators: the library's name of one directory. Callers get a new
// locator from the installed manufacturer (ADirLocator::New), name it with
// Set and release it with Dispose.
#pragma once

#include "ovcore/base/Export.h"

#include <cstdint>
#include <memory>

#include "ovcore/object/AObject.h"

OVCORE_API_BEGIN

class ADirLocator;
class AFileLocator;

/// Makes the locators that ADirLocator::New answers. Holds no data.
class ADirLocatorManufacturer {
public:
    /// A new, unnamed directory locator, owned by the caller.
    virtual ADirLocator* New() = 0;

protected:
    ~ADirLocatorManufacturer() = default;
};

class ADirLocator : public AObject {
public:
    /// A new, unnamed locator from the installed manufacturer, owned by the
    /// caller. Before the first SetManufacturer: the fatal message "ADirLocator::New
    /// called before manufacturer initialized", then null. Raises what the
    /// manufacturer raises ("MEM_OUT_OF_MEMORY").
    static ADirLocator* New();
    /// Installs `manufacturer` (null: the built-in one, which makes
    /// CoreWinDirLocator). The caller keeps it; it must outlive every New.
    static void SetManufacturer(ADirLocatorManufacturer* manufacturer);

    /// Names the directory `name` inside `directory` (name is usually empty).
    /// Raises "DISK_INVALID_FILENAME_SYNTAX" for an invalid or too long name.
    virtual void Set(const char* directory, const char* name) = 0;
    /// True when something exists at the locator's path. Raises nothing.
    virtual bool Exists() = 0;
    /// Creates the directory and every missing parent. Raises the disk errors
    /// ("DISK_ACCESS_DENIED", ...) with the path as "str filename".
    virtual void Create(uint32_t flags) = 0;
    /// Names `result` after the file `name` in this directory and answers it
    /// (null when result is null). Raises "DISK_INVALID_FILENAME_SYNTAX".
    virtual AFileLocator* GetFile(const char* name, AFileLocator* result) = 0;
    /// The full Windows-form path cut to length - 1 characters; answers buffer.
    /// Raises nothing.
    virtual char* GetFullPath(char* buffer, int32_t length) const = 0;

    OV_DECLARE_CLASS(ADirLocator, AObject)

protected:
    ADirLocator() = default;
    ~ADirLocator() override = default;
};

/// Owns a directory locator and disposes of it.
struct DirLocatorDisposer {
    void operator()(ADirLocator* locator) const { locator->Dispose(); }
};
using DirLocatorPtr = std::unique_ptr<ADirLocator, DirLocatorDisposer>;

OVCORE_API_END
