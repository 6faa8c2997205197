// The few file operations the text services need, on the locators as they
// stand: reading a whole file, replacing a file's contents safely, and listing
// a folder's plain files with their types. Everything goes through these
// functions, so that moving them onto the locators' streams and directory
// listing changes nothing above.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ADirLocator;
class AFileLocator;

namespace ovcore::detail {

/// The file's whole content. Raises the two-level file errors
/// ("DISK_FILE_NOT_FOUND", ... over "SYS_ERROR") with its path, and
/// "MEM_OUT_OF_MEMORY" for a file too large for a 32-bit stream.
std::vector<unsigned char> ReadWholeFile(const AFileLocator& file);

/// Writes size bytes to a temporary file beside `file` (its name followed by
/// ".tmp") and renames that over `file` in one step once every byte is on
/// disk. On any failure the temporary file is removed, `file` is left as it
/// was and the file error is raised.
void ReplaceFileContents(const AFileLocator& file, const void* bytes, size_t size);

/// One entry of a folder listing: its name, its kind (1 for a plain file, 2
/// for a folder) and its four-character file type (".txt", ".edl" and ".htm"
/// give 'TEXT'; other names 0).
struct FolderEntry {
    std::string name;
    int32_t kind;
    uint32_t fileType;
};

/// The folder's entries in no particular order. Raises the file errors with
/// the folder's path when it cannot be listed.
std::vector<FolderEntry> ListFolder(const ADirLocator& folder);

/// A test hook called before each file operation (open, write, flush, close,
/// rename) with its running number from 1; a nonzero answer makes that
/// operation fail with that Win32-style code. Null removes it.
using TextFileFaultHook = uint32_t (*)(int operation);
void SetTextFileFaultForTesting(TextFileFaultHook hook);

}  // namespace ovcore::detail
