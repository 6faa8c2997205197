// The "Pathname" field that both Windows locators write into their stream
// records, and the raise-and-dispose guard of their New(directory, name).
#pragma once

#include <cstdint>

class AStream;

namespace ovcore::detail {

/// Raises "DISK_INVALID_FILENAME_SYNTAX" with the path when it passes
/// maxStored characters: the reader's buffer could not take it back, and a
/// cut path would name another file. Writes nothing.
void CheckStoredPathLength(const char* nativePath, int32_t maxStored);
/// Writes "Pathname": nativePath in canonical form.
void WriteStoredPath(AStream* stream, const char* nativePath);
/// Reads "Pathname" into buffer (maxStored + 1 bytes) and converts it to the
/// native form in place. Raises "STRM_BUF_SMALL" for a longer stored path.
void ReadStoredPath(AStream* stream, char* buffer, int32_t maxStored);
/// The file type an object document's first `length` bytes name: 'OTrf'
/// for fewer than 71 bytes, no "Domain" string, a broken byte order or a
/// domain that is not 'OBJD'; 'OTxx' for a format before 4. Raises nothing.
uint32_t DocumentTypeFromHeader(const unsigned char* header, long length);

}  // namespace ovcore::detail
