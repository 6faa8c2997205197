#include "ovcore/filesys/CoreWinFileLocator.h"

#include <cstring>
#include <string>
#include <string_view>

#include "ovcore/platform/LastError.h"
#include "ovcore/platform/PathMap.h"

namespace {
class BuiltIn final : public AFileLocatorManufacturer {
public:
    AFileLocator* New() override { return new CoreWinFileLocator; }
};

// The extension of the last component, dot included ("" when none).
std::string_view Extension(std::string_view path) {
    size_t nameStart = path.find_last_of("\\/:");
    std::string_view name = nameStart == std::string_view::npos ? path : path.substr(nameStart + 1);
    size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}
}  // namespace

AFileLocatorManufacturer* CoreWinFileLocator::BuiltInManufacturer() {
    static BuiltIn manufacturer;
    return &manufacturer;
}

void CoreWinFileLocator::Set(const char* directory, const char* name) {
    IWinFileSystemObject(directory, name);
}

bool CoreWinFileLocator::Exists() { return AWinFileSystemObject::Exists(); }

char* CoreWinFileLocator::GetFullPath(char* buffer, int32_t length) const {
    return AWinFileSystemObject::GetFullPath(buffer, length);
}

void CoreWinFileLocator::Delete() {
    if (uint32_t err = ovcore::platform::RemoveFile(Path()); err != ovcore::platform::kErrorSuccess)
        xraiseWinFileError(static_cast<int>(err), Path());
}

void CoreWinFileLocator::Rename(const char* newName, bool replace) {
    if (!newName) return AWinFileSystemObject::Rename(newName, replace);  // raises
    std::string name = newName;
    if (Extension(name).empty()) name += Extension(Path());
    AWinFileSystemObject::Rename(name.c_str(), replace);
}
