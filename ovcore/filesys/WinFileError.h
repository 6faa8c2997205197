// Win32-style error codes of file operations as XErrors. Every file error has
// two levels: the kind of failure with the file's name on top, "SYS_ERROR"
// with the code and the system's text for it below.
#pragma once

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// The XError code for a Win32 error code or a storage code (the 0x8003xxxx
/// codes, taken as the int they are): "DISK_FILE_NOT_FOUND" for 2 and 3, ...;
/// `fallback` for any other. Raises nothing, writes nothing.
const char* WinFileErrorName(int code, const char* fallback);

/// Raises "SYS_ERROR" with "int status" = code and "str msg" = the system's
/// text for the code (at most 511 characters, "" when there is none). Writes
/// nothing. Never returns.
[[noreturn]] void RaiseSysError(int code);

/// Raises the two-level file error: RaiseSysError(code) below, and on top
/// WinFileErrorName(code, "FILE_OTHER") with "str filename" = fileName (""
/// for a null name). Writes nothing. Never returns.
[[noreturn]] void xraiseWinFileError(int code, const char* fileName);

/// As xraiseWinFileError with the fallback "ERROR_OTHER" and no parameter on
/// the top level. Writes nothing. Never returns.
[[noreturn]] void RaiseWinError(int code);

OVCORE_API_END
