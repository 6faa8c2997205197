// Saving a file safely through the locators: the new content goes to a
// temporary file beside the target, which replaces the target only once it
// is complete and closed.
#pragma once

#include <cstdint>
#include <functional>

class AFileLocator;
class AStream;

namespace ovcore::detail {

/// Opens a temporary file beside `file` ("~" before its name, so that it keeps
/// the target's extension) with `permission` and flags 0, hands its stream to
/// `write`, disposes of the stream (flush and close; a failing close fails the
/// save) and renames the temporary file over `file`, replacing it. On any
/// failure the temporary file is deleted, `file` is left as it was and the
/// error is raised again (the disk errors, "MEM_OUT_OF_MEMORY", what `write`
/// raises). Writes only the temporary file until the rename.
void ReplaceFileThroughStream(AFileLocator& file, uint16_t permission,
                              const std::function<void(AStream*)>& write);

}  // namespace ovcore::detail
