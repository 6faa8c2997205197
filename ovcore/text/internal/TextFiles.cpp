#include "ovcore/text/internal/TextFiles.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <typeinfo>

#include "ovcore/debug/DebugFlags.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/filesys/CoreWinFileLocator.h"
#include "ovcore/filesys/WinFileError.h"
#include "ovcore/mem/HandleOwner.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/platform/Files.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/ADynamicMemStream.h"
#include "ovcore/stream/AStream.h"

namespace ovcore::detail {
namespace {

namespace pf = ovcore::platform;

// The forced error of a hook the host armed for the next disk call, raised
// as that call would raise it.
void RaiseForced(int32_t forced, const char* path) {
    if (forced) xraiseWinFileError(forced, path);
}

// The library's own locator: its file replaced whole by its path.
void ReplaceWhole(AFileLocator& file, std::span<const std::byte> content) {
    char path[1024];
    file.GetFullPath(path, static_cast<int32_t>(sizeof path));
    RaiseForced(GetForceDiskOpenErr(), path);
    pf::FileReplacer out;
    if (uint32_t code = out.Open(path, pf::kReplaceExisting))
        xraiseWinFileError(static_cast<int>(code), path);
    RaiseForced(GetForceDiskWriteErr(), path);
    if (uint32_t code = out.Write(content)) xraiseWinFileError(static_cast<int>(code), path);
    RaiseForced(GetForceDiskRenameErr(), path);
    if (uint32_t code = out.Commit()) xraiseWinFileError(static_cast<int>(code), path);
}

// A host's locator class: opened, written and closed as it says.
void WriteThroughHostStream(AFileLocator& file, std::span<const std::byte> content) {
    AStream* stream = file.OpenStream(0x0C, 0);
    if (!OV_CHECK(stream)) return;
    // Closed on every path; an error of the writing wins over one of the close.
    OvCatchGuard(
        [&] {
            for (size_t at = 0; at < content.size();) {
                const size_t part = std::min<size_t>(content.size() - at, INT32_MAX);
                stream->Write(const_cast<std::byte*>(content.data() + at), static_cast<int32_t>(part));
                at += part;
            }
        },
        [&] { RunSuppressed([&] { stream->Close(); }, nullptr); });
    stream->Close();
}

void Save(AFileLocator& file, const std::function<void(AStream*)>& write) {
    // The whole content first, in memory: nothing on disk changes until it
    // is complete.
    HandleOwner bytes(OvNewHandle(0));
    ObjectOwner<ADynamicMemStream> stream(ADynamicMemStream::New(bytes.Get()));
    write(stream.Get());
    const auto length = static_cast<size_t>(stream->GetLogicalEOF());
    const std::span<const std::byte> content(reinterpret_cast<const std::byte*>(*bytes.Get()), length);
    if (typeid(file) == typeid(CoreWinFileLocator))
        ReplaceWhole(file, content);
    else
        WriteThroughHostStream(file, content);
}

}  // namespace

void ReplaceFileThroughStream(AFileLocator& file, const std::function<void(AStream*)>& write) {
    // A failed operator new (or another error that is no XError) leaves as
    // the XError it converts to.
    OvCatchGuard([&] { Save(file, write); }, [] {});
}

}  // namespace ovcore::detail
