// The built-in file locator: a Windows-form file path.
#pragma once

#include "ovcore/base/Export.h"

#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/filesys/AWinFileSystemObject.h"

OVCORE_API_BEGIN

class CoreWinFileLocator : public AFileLocator, protected AWinFileSystemObject {
public:
    /// The manufacturer that SetManufacturer(null) installs; static storage.
    static AFileLocatorManufacturer* BuiltInManufacturer();

    /// Raises "DISK_INVALID_FILENAME_SYNTAX"; the path is then unchanged.
    void Set(const char* directory, const char* name) override;
    bool Exists() override;
    char* GetFullPath(char* buffer, int32_t length) const override;
    /// Raises the disk errors with the path.
    void Delete() override;
    /// A new name without an extension keeps the current one (take.wav
    /// renamed to new is new.wav). Raises the disk errors with the old path.
    void Rename(const char* newName, bool replace) override;

    OV_DECLARE_CLASS(CoreWinFileLocator, AFileLocator)

protected:
    ~CoreWinFileLocator() override = default;
};

OVCORE_API_END
