#include "ovcore/text/internal/TextFiles.h"

#include <cstddef>
#include <span>

#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/filesys/WinFileError.h"
#include "ovcore/mem/HandleOwner.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/platform/Files.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/stream/ADynamicMemStream.h"

namespace ovcore::detail {

void ReplaceFileThroughStream(AFileLocator& file, const std::function<void(AStream*)>& write) {
    namespace pf = ovcore::platform;
    char path[1024];
    file.GetFullPath(path, static_cast<int32_t>(sizeof path));
    // The whole content first, in memory: nothing on disk changes until it
    // goes to the new file, which then takes the old one's place.
    HandleOwner bytes(OvNewHandle(0));
    ObjectOwner<ADynamicMemStream> stream(ADynamicMemStream::New(bytes.Get()));
    write(stream.Get());
    const auto length = static_cast<size_t>(stream->GetLogicalEOF());
    pf::FileReplacer out;
    if (uint32_t code = out.Open(path, pf::kReplaceExisting))
        xraiseWinFileError(static_cast<int>(code), path);
    const std::span<const std::byte> content(reinterpret_cast<const std::byte*>(*bytes.Get()), length);
    if (uint32_t code = out.Write(content)) xraiseWinFileError(static_cast<int>(code), path);
    if (uint32_t code = out.Commit()) xraiseWinFileError(static_cast<int>(code), path);
}

}  // namespace ovcore::detail
