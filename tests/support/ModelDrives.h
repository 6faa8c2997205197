// The two drives of the file model test, for it and its neighbour process.
#pragma once

#include <string>

#include "ovcore/platform/Files.h"

namespace ovtest {

/// A fake host (a table to install, or a plan's `under`) on which the
/// folders c and d under `root` are disks of their own (SeparateDisks: a
/// rename between them fails EXDEV), d without unnamed files (an open with
/// O_TMPFILE there fails EOPNOTSUPP), as some host file systems are. The
/// root holds until the next call.
const ovcore::platform::FileSyscalls& ModelDrives(const std::string& root);

}  // namespace ovtest
