// The host process as the file utilities see it: the path of its executable in
// Windows form, its current directory and its environment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ovcore::platform {

/// The executable's path in Windows form: the host path below drive C: with
/// backslashes ("/opt/app/bin/host" is "C:\opt\app\bin\host"), whatever the
/// other drives map to; empty when the host does not tell. Raises nothing,
/// writes nothing.
std::string ModuleFileName();

/// The host's directory for temporary files ($TMPDIR, else /tmp) in Windows
/// form below drive C: with a trailing backslash ("/tmp" is "C:\tmp\"), as
/// GetTempPath answers it; empty when $TMPDIR is not an absolute path.
/// Raises nothing, writes nothing.
std::string TempDirectory();

/// The value of the environment variable `name` into *out; false, *out
/// unchanged, when it is not set (an empty name is never set). Raises
/// nothing.
[[nodiscard]] bool EnvironmentValue(const std::string& name, std::string* out);

/// Makes ModuleFileName answer `windowsPath`; an empty path restores the
/// executable's own. Writes nothing.
void SetModuleFileNameForTesting(std::string windowsPath);

/// Makes the mapped host path of `windowsPath` (Files.h) the process's
/// current directory. Answers kErrorSuccess or a Win32-style code, which it
/// also stores as the thread's last error.
[[nodiscard]] uint32_t SetCurrentDir(std::string_view windowsPath);

}  // namespace ovcore::platform
