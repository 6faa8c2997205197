// Saving a file safely through the locators: the new content replaces the
// target whole (platform FileReplacer), only once it is complete, or goes
// through the stream a host's own locator class opens.
#pragma once

#include <functional>

class AFileLocator;
class AStream;

namespace ovcore::detail {

/// Hands `write` a memory stream, then puts what was written in `file`.
/// The library's own locator (CoreWinFileLocator itself) has its file
/// replaced by its full path through the platform's one way to replace a
/// file whole: the old file stays until the new one is complete, a host's
/// other files are never touched, and the file keeps its mode, owner, links
/// and named streams; the armed forced open, write and rename errors count
/// this save's open, write and replacing rename. A file the platform writes
/// in place (a second hard link, a device, a pipe) is emptied first, so a
/// failure part-way (a full disk) leaves it cut. Any other locator class is
/// opened through its OpenStream (permission 0x0C: create or replace,
/// flags 0), the bytes written and the stream closed: the file is then as
/// that stream leaves it. Raises the disk errors (with the path), those of
/// the host's stream, "MEM_OUT_OF_MEMORY" and what `write` raises, an error
/// that is no XError as XError::OvCurrentExceptionAsXError converts it
/// ("std::exception"); nothing reaches the file when `write` fails. Writes
/// only `file`.
void ReplaceFileThroughStream(AFileLocator& file, const std::function<void(AStream*)>& write);

}  // namespace ovcore::detail
