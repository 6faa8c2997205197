// The directory at the end of a sequential domain or sequential object
// document: Long "DirEntries" N, N Long entries (section starts, the last
// one the directory's own offset), Long "DirOffset" equal to the last entry;
// the stream ends with "DirOffset". Internal to the object system.
#pragma once

#include <cstdint>
#include <vector>

class AStream;

namespace ovcore::detail::seqdir {

/// How a kind's directory reads: the fewest entries it accepts, the least
/// gap between two entries (a back pointer's 4 bytes, or 0), whether the
/// entries are labelled "DirEntry[%ld]" (else "DirEntry"), and the code
/// raised for a directory that does not hold.
struct Layout {
    int32_t minEntries;
    int32_t minGap;
    bool indexedLabels;
    const char* badDirCode;
};

/// Writes a kind's own header: String "DomainMagic" = magic, Char
/// "DomainVersion" = 1. Raises the stream's errors.
void WriteKindHeader(AStream* stream, const char* magic);
/// Reads it back: a magic other than magic raises badMagicCode, a version
/// other than 1 versionCode ("char version"); the stream's errors.
void ReadKindHeader(AStream* stream, const char* magic, const char* badMagicCode, const char* versionCode);

/// Reads the directory found through the last 4 bytes the stream holds
/// (GetHeldLength) in the stream's byte order, and checks it before it sizes
/// anything: "DirOffset" at least contentStart with room
/// behind it, N at least minEntries with 4 N + 8 bytes from "DirOffset" in
/// the stream, entries from contentStart up, rising by minGap or more, within
/// "DirOffset", the last equal to it. Raises layout.badDirCode (no
/// parameters) or the stream's errors. Writes nothing.
std::vector<int32_t> Read(AStream* stream, int32_t contentStart, const Layout& layout);

/// Moves the stream to position (above 0) by way of 0: after a write that
/// failed part way, a file may stand elsewhere than its stream's position
/// says, and a move to that same position would change nothing. Raises the
/// stream's errors.
void MoveTo(AStream* stream, int32_t position);

/// Writes the directory of entries at the stream's position in the stream's
/// byte order, then sets the stream's length to its position after
/// "DirOffset". Raises the stream's errors.
void Write(AStream* stream, const std::vector<int32_t>& entries, bool indexedLabels);

}  // namespace ovcore::detail::seqdir
