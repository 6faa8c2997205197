// Routines of higher components that the runtime calls without depending on
// them: the event log (filesys installs it while a LogFile exists) and the
// user's text for a key (text points it at the translation table).
//
// Threads: any thread; each routine is one atomic word.
#pragma once

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// Writes one event-log line of tag and text.
using EventLogProc = void (*)(const char* tag, const char* text);
/// The text to show for a key of the string table.
using UserTextProc = const char* (*)(const char* key);

/// Installs the event-log routine (null: log nothing) and answers the previous
/// one. Thread-safe. Raises nothing.
EventLogProc SetEventLogHook(EventLogProc routine);
/// Writes tag and text through the installed event-log routine; nothing while
/// none is installed. Raises nothing.
void WriteEventLog(const char* tag, const char* text);

/// Installs the user-text routine (null: the key itself) and answers the
/// previous one. Thread-safe. Raises nothing.
UserTextProc SetUserTextHook(UserTextProc routine);
/// The text to show for key through the installed routine; the key itself
/// while none is installed. The answer may be replaced by the next call on the
/// same thread. Raises nothing.
const char* UserText(const char* key);

OVCORE_API_END
