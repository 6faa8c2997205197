// Command entry (QueltCommand.cpp): running one command line (cut, echo,
// pre-processing hook, lookup, template trial, call) and finding the command
// a line names in the host's dictionary, the host's loader and the registry.
// A script line runs from its prepared form here once it has been read.
#pragma once

#include "ovcore/base/Export.h"
#include "ovcore/quelt/QueltState.h"

OVCORE_API_BEGIN

class CallDef;

/// Bytes of LookupCommand's name buffer: a command name (one or two words) of
/// at most 127 characters; a longer one names no command.
constexpr int kQueltCommandNameBytes = 128;

/// Runs the first line of text (up to its first CR or LF, cut at "--"):
/// echo, pre-processing hook, lookup, template trial, call. Answers the end
/// of that first line. Raises "OVT_NOT_A_COMMAND", "OVT_UNKNOWN_CMD" ("str
/// cmd"), "OVT_BAD_ARG"/"OVT_MISSING_ARG" ("str command", "str template": the
/// first mismatch, its template cut to 255 characters), the matcher's, the
/// call's and the handler's errors, "OVT_RECURSION" (nothing run) when lines
/// that run lines leave too little of the stack they run on; anything not an XError becomes
/// "std::exception" ("str what") or the serious-error XError. Writes NULs into
/// the text while it runs and puts every byte back before it returns or raises.
char* DoCommand(char* line);
/// Finds the command that line begins with (one word, else two): the host
/// dictionary, the host loader, then (while the hidden-commands flag is set)
/// the registry. *resource and *definition get what was found (null when
/// nothing), name (kQueltCommandNameBytes bytes) the name tried, cut to 127
/// characters. Answers the text after the name. Raises "OVT_NOT_A_COMMAND"
/// and the host loader's errors; the line's bytes are put back on every path.
char* LookupCommand(char* line, command_t*** resource, CallDef*** definition, char* name);

OVCORE_API_END
