// The volume list's UNC lookup, offered to the file-system objects above it
// (AWinFileSystemObject.h's SetUncVolumeLookup sets the same word): the list
// installs its lookup when it is built, and until then no UNC volume is
// known.
#pragma once

#include <atomic>

class OSVolID;

namespace ovcore::detail {

/// The lookup: true and *id when the UNC root ("\\server\share") is known.
using UncLookup = bool (*)(const char* uncRoot, OSVolID* id);
using UncLookupHook = std::atomic<UncLookup>;

/// The one lookup word of the process (null: none known). Raises nothing.
UncLookupHook& UncVolumeLookupHook();

}  // namespace ovcore::detail
