#include "ovcore/text/internal/TextFiles.h"

#include <string>

#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/filesys/WinFileError.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AStream.h"

namespace ovcore::detail {
namespace {

// Cleaning up after a failure must not hide the failure.
void DeleteQuietly(AFileLocator& file) {
    RunSuppressed(
        [&] {
            if (file.Exists()) file.Delete();
        },
        nullptr);
}

void CloseQuietly(AStream* stream) {
    RunSuppressed([stream] { stream->Close(); }, nullptr);
}

}  // namespace

void ReplaceFileThroughStream(AFileLocator& file, uint16_t permission,
                              const std::function<void(AStream*)>& write) {
    char name[256];
    file.GetName(name, static_cast<int32_t>(sizeof name));
    const std::string tempName = std::string("~") + name;
    DirLocatorPtr folder(ADirLocator::New());
    FileLocatorPtr temp(AFileLocator::New());
    if (!folder || !temp) +XError("MEM_OUT_OF_MEMORY", 0);
    file.GetParentDir(folder.get());
    folder->GetFile(tempName.c_str(), temp.get());
    OvCatchGuard(
        [&] {
            AStream* stream = temp->OpenStream(permission, 0);
            if (!stream) {
                char path[1024];
                temp->GetFullPath(path, static_cast<int32_t>(sizeof path));
                xraiseWinFileError(static_cast<int>(ovcore::platform::kErrorAccessDenied), path);
            }
            OvCatchGuard([&] { write(stream); }, [&] { CloseQuietly(stream); });
            stream->Close();  // the last bytes reach the file here
            temp->Rename(name, 1);
        },
        [&] { DeleteQuietly(*temp); });
}

}  // namespace ovcore::detail
