/*
 * Moves a locator's path through a stream as one "Pathname" string, canonical on the stream and
 * native in memory; the length limit is checked by a separate call, not by the write.
 */
#include "ovcore/filesys/internal/LocatorRecord.h"

#include <cstring>
#include <string>

#include "ovcore/filesys/PathForms.h"
#include "ovcore/filesys/WinFileError.h"
#include "ovcore/stream/AStream.h"

namespace ovcore::detail {

void CheckStoredPathLength(const char* nativePath, int32_t maxStored) {
    if (std::strlen(nativePath) > static_cast<size_t>(maxStored)) xraiseWinFileError(123, nativePath);
}

void WriteStoredPath(AStream* stream, const char* nativePath) {
    std::string canonical(nativePath);
    // Converts a private copy, so the caller's path stays native; the + 1 counts the NUL.
    NativePathToCanonical(canonical.data(), static_cast<int32_t>(canonical.size() + 1));
    stream->WriteString("Pathname", canonical.c_str());
}

void ReadStoredPath(AStream* stream, char* buffer, int32_t maxStored) {
    buffer[0] = '\0';
    stream->ReadString("Pathname", buffer, maxStored + 1);
    CanonicalPathToNative(buffer, nullptr);
}

}  // namespace ovcore::detail
