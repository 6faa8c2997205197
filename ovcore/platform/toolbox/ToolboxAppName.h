// The host application's name as the toolbox runtime reports it: a
// length-prefixed string (length byte, then up to 255 characters). No such
// runtime exists here, so the name is the executable's file name.
#pragma once

namespace ovcore::platform::toolbox {

/// The application's name: a length byte and that many characters, living
/// for the whole process. A name that cannot be told is empty (length 0).
/// Thread-safe; raises nothing.
const unsigned char* ApplicationNamePascal();

}  // namespace ovcore::platform::toolbox
