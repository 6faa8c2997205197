// Directory locators: the library's name of one directory. Callers get a new
// locator from the installed manufacturer (ADirLocator::New), name it with
// Set and release it with Dispose.
#pragma once

#include <cstdint>
#include <memory>

#include "ovcore/base/Export.h"
#include "ovcore/filesys/ALocator.h"
#include "ovcore/filesys/OSVolID.h"

OVCORE_API_BEGIN

class ADirLocator;
class AFileLocator;
class COvList;

/// Makes the locators that ADirLocator::New answers. Holds no data.
class ADirLocatorManufacturer {
public:
    /// A new, constructed but unnamed directory locator, owned by the caller.
    virtual ADirLocator* New() = 0;

protected:
    ~ADirLocatorManufacturer() = default;
};

class ADirLocator : public AFileSystemLocator {
public:
    /// A new, unnamed locator from the installed manufacturer, owned by the
    /// caller, not initialised until it is named. Before the first
    /// SetManufacturer: the fatal message "ADirLocator::New called before
    /// manufacturer initialized", then null when the fatal routine returns.
    /// Raises what the manufacturer raises ("MEM_OUT_OF_MEMORY").
    static ADirLocator* New();
    /// Installs the built-in manufacturer (which makes CoreWinDirLocator),
    /// then `manufacturer` when not null. The caller keeps it; it must outlive
    /// every New.
    static void SetManufacturer(ADirLocatorManufacturer* manufacturer);

    OV_DECLARE_CLASS(ADirLocator, AFileSystemLocator)

    /// 4.
    Loc_t GetLocatorType() override;

    using AFileSystemLocator::IsEqual;
    /// IsEqual(other); checkIndex is ignored here.
    virtual unsigned char IsEqual(ALocator* other, unsigned char checkIndex);
    /// The volume of the directory. Raises nothing.
    virtual OSVolID GetOSVolID() = 0;
    /// A new list of directory-entry handles, owned by the caller.
    virtual COvList* ReadDir() = 0;
    /// Names `result` after the subdirectory `name` and answers it.
    virtual ADirLocator* GetDir(const char* name, ADirLocator* result) = 0;
    /// Names `result` after the file `name` in this directory and answers it.
    virtual AFileLocator* GetFile(const char* name, AFileLocator* result) = 0;
    /// Makes `name` acceptable to the file system in place; answers it
    /// (unchanged here).
    virtual char* MakeFileNameValid(char* name);
    /// Null for the Windows locators.
    virtual ADirLocator* ConvertToMacLocator() = 0;
    /// True for the root of a volume.
    virtual unsigned char IsTop() = 0;
    /// Sets the directory's modification time to now. Raises the disk errors.
    virtual void TouchDir() = 0;
    /// Touches where the file system does not do it itself; true when it did.
    virtual bool TouchDirIfNeeded() = 0;
    /// The Mac-style form: "Class %s should have implemented this method!"
    /// (fatal) here.
    virtual void Set(int16_t volume, int32_t directoryID, const char* name);
    /// Names the directory `name` inside `directory` (name is usually empty):
    /// "Class %s should have implemented this method!" (fatal) here.
    virtual void Set(const char* directory, const char* name);
    /// Does nothing here.
    virtual void SetUnique();

protected:
    ADirLocator() = default;
    ADirLocator(const ADirLocator&) = default;
    ADirLocator& operator=(const ADirLocator&) = default;
    /// SaveUndoState first.
    ~ADirLocator() noexcept(false) override;
    /// ILocator.
    void IDirLocator();
};

/// Owns a directory locator and disposes of it.
struct DirLocatorDisposer {
    void operator()(ADirLocator* locator) const { locator->Dispose(); }
};
using DirLocatorPtr = std::unique_ptr<ADirLocator, DirLocatorDisposer>;

OVCORE_API_END
