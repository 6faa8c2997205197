// The built-in directory locator: a Windows-form directory path.
#pragma once

#include "ovcore/base/Export.h"

#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/AWinFileSystemObject.h"

OVCORE_API_BEGIN

class CoreWinDirLocator : public ADirLocator, protected AWinFileSystemObject {
public:
    /// The manufacturer that SetManufacturer(null) installs; static storage.
    static ADirLocatorManufacturer* BuiltInManufacturer();

    /// Raises "DISK_INVALID_FILENAME_SYNTAX"; the path is then unchanged.
    void Set(const char* directory, const char* name) override;
    bool Exists() override;
    /// Raises the disk errors with the path; flags are ignored.
    void Create(uint32_t flags) override;
    /// A name with a directory part (sub\x.txt) names x.txt in sub.
    AFileLocator* GetFile(const char* name, AFileLocator* result) override;
    char* GetFullPath(char* buffer, int32_t length) const override;

    OV_DECLARE_CLASS(CoreWinDirLocator, ADirLocator)

protected:
    ~CoreWinDirLocator() override = default;
};

OVCORE_API_END
