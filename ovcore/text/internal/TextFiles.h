// Saving a file safely through the locators: the new content replaces the
// target whole (platform FileReplacer), only once it is complete.
#pragma once

#include <functional>

class AFileLocator;
class AStream;

namespace ovcore::detail {

/// Hands `write` a memory stream, then replaces `file` (by its full path)
/// with what was written, through the platform's one way to replace a file
/// whole: the old file stays until the new one is complete, a host's other
/// files are never touched, and the file keeps its mode, owner, links and
/// named streams. Raises the disk errors (with the path), "MEM_OUT_OF_MEMORY"
/// and what `write` raises, `file` left as it was. Writes only `file`.
void ReplaceFileThroughStream(AFileLocator& file, const std::function<void(AStream*)>& write);

}  // namespace ovcore::detail
