// Time-stamped debugger output: the default raise log and the trace channel.
#pragma once

#include <cstdarg>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// Writes "%12.6f\t%s" (seconds of the microsecond clock, text cut to 2046
/// chars) to the debugger output, adding "\n" when the line has no line end.
/// Answers the number of characters output.
int OsLog(const char* text);
/// True when a line written by OsLog now would reach anyone (the debugger
/// output goes to stderr or has a capture hook).
bool OsLogIsListened();
/// Formats into 2048 chars (cut to fit) and passes the text to OsLog.
int OsVPrintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
int OsPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

OVCORE_API_END
