// A locator's full path taken whole into a bounded buffer: a path that does
// not fit is refused, never cut, since a cut path names another object.
#pragma once

#include <span>

class AFileSystemLocator;

namespace ovcore::detail {

/// Writes the full path of `locator` with its NUL into `out` and answers
/// true when it has at most out.size() - 1 characters; otherwise writes ""
/// (when out is not empty) and answers false. Raises what GetFullPath raises.
bool FullPathWithin(const AFileSystemLocator& locator, std::span<char> out);
/// FullPathWithin, raising "DISK_INVALID_FILENAME_SYNTAX" with the whole path
/// when it does not fit (out then holds "").
void WholeFullPath(const AFileSystemLocator& locator, std::span<char> out);

}  // namespace ovcore::detail
