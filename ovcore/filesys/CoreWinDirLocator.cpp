#include "ovcore/filesys/CoreWinDirLocator.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ovcore/base/ScopeExit.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/filesys/AVolume.h"
#include "ovcore/filesys/CoreWinFileLocator.h"
#include "ovcore/filesys/DirEntry.h"
#include "ovcore/filesys/WinFileError.h"
#include "ovcore/filesys/internal/OutOfMemory.h"
#include "ovcore/lists/COvList.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/platform/Files.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"

namespace pf = ovcore::platform;

namespace {
class BuiltInDirs final : public ADirLocatorManufacturer {
public:
    ADirLocator* New() override { return new CoreWinDirLocator; }
};

// Names `result` (a directory or file locator) after `name` inside `path`: a
// name with a directory part names its last component in that subdirectory.
template <class Result>
Result* NameInside(const char* path, const char* name, Result* result) {
    if (!result) return nullptr;
    std::string_view full(name ? name : "");
    if (full.size() >= 2 && full[1] == ':') full.remove_prefix(2);  // a drive is ignored
    size_t sep = full.find_last_of("\\/");
    if (sep == std::string_view::npos) {
        // No directory part: the name goes to Set whole, a drive with it.
        result->Set(path, name ? name : "");
        return result;
    }
    std::string directory = path;
    if (directory.empty() || directory.back() != '\\') directory += '\\';
    std::string_view dirPart = full.substr(0, sep + 1);
    if (directory.size() + dirPart.size() > AWinFileSystemObject::kMaxPath) {
        OV_ASSERT_FAILED("sizeof(path)-1 >= strlen(pname) + strlen(delimiter) + strlen(dir)");
        return result;
    }
    directory += dirPart;
    result->Set(directory.c_str(), std::string(full.substr(sep + 1)).c_str());
    return result;
}
}  // namespace

ADirLocatorManufacturer* CoreWinDirLocator::BuiltInManufacturer() {
    static BuiltInDirs manufacturer;
    return &manufacturer;
}

CoreWinDirLocator* CoreWinDirLocator::New(int16_t /*volume*/, int32_t /*directoryID*/, const char* /*name*/) {
    OV_FATAL("Illegal use of CoreWinDirLocator::New");
    return nullptr;
}

CoreWinDirLocator* CoreWinDirLocator::New(const char* directory, const char* name) {
    return ovcore::NewObject(new CoreWinDirLocator, [&](CoreWinDirLocator& locator) {
        locator.ICoreWinDirLocator(directory, name);
    });
}

OV_DEFINE_PERSISTENT(CoreWinDirLocator)

void CoreWinDirLocator::ICoreWinDirLocator(const char* directory, const char* name) {
    IDirLocator();
    IWinFileSystemObject(directory, name);
    ClearFileIndex();
}

void CoreWinDirLocator::ClearFileIndex() { fileIndexHigh = fileIndexLow = -1; }

void CoreWinDirLocator::Get(AStream* stream, AIODesc* descriptor) {
    CoreWinLocatorImpl::Get(stream, descriptor);
    ClearFileIndex();
}

void CoreWinDirLocator::Delete() {
    ovcore::detail::RaisingOutOfMemory([&] {
        if (pf::RemoveDirectory(Path()) != pf::kErrorSuccess)
            xraiseWinFileError(static_cast<int>(pf::GetLastError()), Path());
    });
}

void CoreWinDirLocator::Create(uint32_t /*flags*/) {
    ovcore::detail::RaisingOutOfMemory([&] {
        // What is made is the path with a separator; the errors name it so. The
        // whole path must fit where a shorter copy would have made another
        // directory.
        std::string asked = Path();
        if (asked.empty() || asked.back() != '\\') asked += '\\';
        if (std::strlen(Path()) > kMaxWin32Path + 1) xraiseWinFileError(pf::kErrorInvalidName, asked.c_str());
        if (uint32_t err = pf::CreateDirectories(asked); err != pf::kErrorSuccess)
            xraiseWinFileError(static_cast<int>(err), asked.c_str());
    });
}

unsigned char CoreWinDirLocator::IsEqual(ALocator* other) { return SamePath(other, "CoreWinDirLocator"); }

unsigned char CoreWinDirLocator::IsEqual(ALocator* other, unsigned char checkIndex) {
    unsigned char eq = IsEqual(other);
    if (checkIndex && eq) {
        auto* dir = static_cast<CoreWinDirLocator*>(other);
        InitFileIndex();
        dir->InitFileIndex();
        if (fileIndexHigh != dir->fileIndexHigh || fileIndexLow != dir->fileIndexLow) return 0;
    }
    return eq;
}

void CoreWinDirLocator::InitFileIndex() {
    if (fileIndexHigh != -1 || fileIndexLow != -1) return;
    pf::FileInfo info;
    if (pf::GetFileAttributesEx(Path(), &info) != pf::kErrorSuccess) return;
    fileIndexHigh = static_cast<int32_t>(info.fileIndex >> 32);
    fileIndexLow = static_cast<int32_t>(info.fileIndex & 0xFFFFFFFF);
}

void CoreWinDirLocator::SetName(const char* name) {
    CoreWinLocatorImpl::SetName(name);
    ClearFileIndex();
}
void CoreWinDirLocator::SetPath(const char* path) {
    AWinFileSystemObject::SetPath(path);
    ClearFileIndex();
}

namespace {
// The list's record of one entry the host listed.
dirEntry_t DirEntryOf(const pf::DirEntry& found) {
    dirEntry_t entry{};
    std::snprintf(entry.name, sizeof entry.name, "%s", found.name.c_str());
    entry.kind = (found.info.attributes & pf::kAttrDirectory) ? kDirEntryDirectory : kDirEntryFile;
    entry.creator = static_cast<uint32_t>(GetDefaultFileCreator());
    entry.fileType = CoreWinFileLocator::GetFileTypeBasedOnExtension(entry.name, nullptr);
    FILETIME written{static_cast<uint32_t>(found.info.lastWriteTime),
                     static_cast<uint32_t>(found.info.lastWriteTime >> 32)};
    entry.modTime = FileTimeToTime(&written);
    return entry;
}
}  // namespace

COvList* CoreWinDirLocator::ReadDir() {
    ovcore::ObjectOwner<COvList> list(COvList::New());
    list->SetItemsAreHandles(true);
    std::vector<pf::DirEntry> entries;
    // Only a path with no directory to enter (missing, a file, or one the
    // host may not read) answers the empty list, so a walk goes on past it;
    // a listing that fails otherwise (no descriptor left, a device error)
    // must not pass for an empty directory, or a search answers "not found"
    // for what is there.
    if (const uint32_t code = pf::ListDirectory(Path(), &entries); code != pf::kErrorSuccess) {
        if (code == pf::kErrorPathNotFound || code == pf::kErrorDirectory || code == pf::kErrorFileNotFound ||
            code == pf::kErrorAccessDenied)
            return list.Release();
        xraiseWinFileError(static_cast<int>(code), Path());
    }
    // Runs before the owner disposes of the list: the list does not free its handles.
    ovcore::ScopeExit dropItems([&] { list->DisposeItems(); });
    for (const pf::DirEntry& found : entries) {
        if (found.name == ".HSResource") continue;
        const dirEntry_t entry = DirEntryOf(found);
        list->AppendAsHandle(&entry, sizeof entry);
    }
    dropItems.Release();
    return list.Release();
}

ADirLocator* CoreWinDirLocator::GetDir(const char* name, ADirLocator* result) {
    return NameInside(Path(), name, result);
}

AFileLocator* CoreWinDirLocator::GetFile(const char* name, AFileLocator* result) {
    return NameInside(Path(), name, result);
}

char* CoreWinDirLocator::MakeFileNameValid(char* name) {
    if (!name) return name;
    for (size_t i = std::strlen(name); i-- > 0;)
        if (std::strchr("\"*,/:<>?\\|", name[i])) name[i] = '_';
    return name;
}

ADirLocator* CoreWinDirLocator::ConvertToMacLocator() { return nullptr; }

unsigned char CoreWinDirLocator::IsTop() {
    const char* p = Path();
    const char* dir = (p[0] && p[1] == ':') ? p + 2 : p;
    return std::strcmp(dir, "\\") == 0;
}

void CoreWinDirLocator::TouchDir() {
    if (pf::SetLastWriteTime(Path(), pf::FileTimeNow()) != pf::kErrorSuccess)
        xraiseWinFileError(static_cast<int>(pf::GetLastError()), Path());
}

bool CoreWinDirLocator::TouchDirIfNeeded() {
    // FAT keeps a directory's time when its entries change: touch it there.
    VolInfo_t info{};
    if (!GetFileSysInfo(GetOSVolID(), &info)) return false;
    if (info.fileSystem != kFSFAT && info.fileSystem != kFSFAT32) return false;
    TouchDir();
    return true;
}

void CoreWinDirLocator::Set(int16_t /*volume*/, int32_t /*directoryID*/, const char* /*name*/) {
    OV_FATAL("Illegal use of CoreWinDirLocator::Set");
}

void CoreWinDirLocator::Set(const char* directory, const char* name) { ICoreWinDirLocator(directory, name); }

void CoreWinDirLocator::SetUnique() { InitFileIndex(); }
