// The start-up directory as a path, below the locators that name it
// (FSutils.h's GetStartupDirInfo) and the volume list that asks for its
// volume.
#pragma once

#include <string>

namespace ovcore::detail {

/// Drive and directory of the module file name ("C:\app\bin\" of
/// "C:\app\bin\host"): everything up to and including the last
/// separator, or the drive alone when there is none. Raises nothing but
/// std::bad_alloc; writes nothing.
std::string StartupDriveAndDir();

}  // namespace ovcore::detail
