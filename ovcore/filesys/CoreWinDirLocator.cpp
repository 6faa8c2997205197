#include "ovcore/filesys/CoreWinDirLocator.h"

#include <cstring>
#include <string>
#include <string_view>

#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/platform/PathMap.h"

namespace {
class BuiltIn final : public ADirLocatorManufacturer {
public:
    ADirLocator* New() override { return new CoreWinDirLocator; }
};
}  // namespace

ADirLocatorManufacturer* CoreWinDirLocator::BuiltInManufacturer() {
    static BuiltIn manufacturer;
    return &manufacturer;
}

void CoreWinDirLocator::Set(const char* directory, const char* name) {
    IWinFileSystemObject(directory, name);
}

bool CoreWinDirLocator::Exists() { return AWinFileSystemObject::Exists(); }

void CoreWinDirLocator::Create(uint32_t /*flags*/) {
    if (uint32_t err = ovcore::platform::CreateDirectories(Path()); err != ovcore::platform::kErrorSuccess)
        xraiseWinFileError(static_cast<int>(err), Path());
}

AFileLocator* CoreWinDirLocator::GetFile(const char* name, AFileLocator* result) {
    if (!result) return nullptr;
    std::string_view full(name ? name : "");
    if (full.size() >= 2 && full[1] == ':') full.remove_prefix(2);  // a drive is ignored
    size_t sep = full.find_last_of("\\/");
    if (sep == std::string_view::npos) {
        result->Set(Path(), std::string(full).c_str());
        return result;
    }
    std::string directory = Path();
    if (directory.empty() || directory.back() != '\\') directory += '\\';
    directory += full.substr(0, sep + 1);
    result->Set(directory.c_str(), std::string(full.substr(sep + 1)).c_str());
    return result;
}

char* CoreWinDirLocator::GetFullPath(char* buffer, int32_t length) const {
    return AWinFileSystemObject::GetFullPath(buffer, length);
}
