// The language's own console commands and its set-up (QueltBuiltins.cpp):
// OvtInit brings the state up with the constants and registers the base
// commands (variables, the console, tracing, the hidden-commands switch).
// Above command entry and the scripts: it only registers and reads them.
#pragma once

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

class AFileLocator;

/// Sets the language up once: the state, the constants ("true", "false",
/// "no", "yes", "off", "on" = "TRUE", "modem", "printer", "zero" to "ten")
/// and the base commands; later calls return at once. Raises "Memory error."
/// when the dictionaries cannot be made, memory errors,
/// "OVT_CONSTANT_DEFINE"/"OVT_VARIABLE_DEFINE" for a variable already holding
/// a constant's name; writes only the language state and the registry.
void OvtInit();
/// Forgets the language state (QueltResetState) and lets OvtInit run again;
/// the registry keeps its definitions (tests and re-runs). Raises nothing.
void OvtResetState();

/// Registers the thirteen base commands (add, SetEcho, put, help, answer,
/// LogCalls, Subsys, diva, Global, verbosE, consoleloG, consolelogofF,
/// reneW) with their templates. Raises memory errors.
void InitBaseCommands();

/// Names a file in the temporary directory (the form of the file system's
/// GetTempFile): points file at name and answers it, or answers null.
using QueltTempFileProc = AFileLocator* (*)(char* name, unsigned char numbered, short ignored,
                                            AFileLocator* file);
/// Installs the routine with which "LogCalls" names its file (null: the
/// default, GetTempFile once the host has called SetFSTempDir; without that
/// directory "LogCalls" prints that it cannot log); answers the previous one.
QueltTempFileProc SetQueltTempFileRoutine(QueltTempFileProc routine);

OVCORE_API_END
