// The console host's pieces, kept apart from main() so that tests drive
// them: the library's bring-up, the terminal's UI routines, running a line
// or a script file with the errors printed, and the sessions.
#pragma once

#include <cstdio>
#include <string>

#include "ovcore/runtime/UIThreadSafeInstalls.h"

class XError;

namespace ovconsole {

/// Where the console writes (dprintf, messages, dialogs, errors) and where
/// it reads replies; stdout and stdin unless a test says otherwise.
void SetStreams(std::FILE* in, std::FILE* out);
/// Flushes the output. True when every byte of it was written since
/// SetStreams; otherwise (a full disk, a closed pipe) prints "ovconsole: the
/// output could not be written whole (<reason>)" on stderr and answers
/// false, so that the run can fail. Raises nothing.
bool FinishOutput();
/// Whether the input is a terminal (progress redraws one line, replies
/// are read with line editing).
void SetInteractive(bool on);

/// Brings the library up once for a console: the value table, the main
/// thread, the printf and UI routines of the terminal, memory, the file
/// locators, the default file creator 'TEXT', the object system, developer
/// mode on, the command language with its script commands, the components'
/// and the self-tests' commands and "quit".
void BringUp();
/// The console as at process start, not brought up (the next BringUp brings
/// everything up again), no quit asked for, not interactive: for tests that
/// give each test the state of a process of its own, its command definitions
/// and developer mode forgotten first. The streams stay. Raises nothing.
void ResetForTesting();

/// The terminal's UI routines (installed by BringUp). A dialog prints the
/// message and its numbered buttons and reads the reply: a number or a
/// button's text (without case); an empty reply takes the first button; an
/// unknown one asks again. At the end of the input it answers 0.
int16_t Dialog(char* msg, char* buttons, int16_t defbut, UIicon_t icon, char* QAPid, unsigned char doCleanup,
               char* filename);
void Message(char* msg, int16_t soundKind, int16_t flashKind);
unsigned char Therm(char* msg, int32_t soFar, int32_t total, unsigned char checkUserAbort);

/// Prints an error the way the console reports it: every level from the top
/// down as "Exception: CODE, name:value, ...".
void PrintError(const XError& e);
/// Runs one command line; prints its error. True when it raised nothing.
bool RunLine(const std::string& line);
/// Runs a script file: a path to a file, else a name on the script search
/// path. Prints its error. True when it ran without error.
bool RunScript(const char* pathOrName);
/// Set by the console command "quit".
bool QuitRequested();

/// Reads lines from the input until its end (or "quit"), each run as a
/// command line. Answers 0, or 1 when a line failed.
int PlainSession();
/// Writes the session's history (libedit's file format) to path, replaced
/// whole (a new file beside it, put in its place once every byte was
/// written); a new history file is made readable by its user alone (0600).
/// A device, and a file with a second hard link, are written in place. On
/// failure prints what happened and answers false: "ovconsole: the history
/// file <path> could not be written; it keeps its earlier lines" when path
/// holds what it held, "... could not be written whole; it was rewritten in
/// place (it has another name, or is no plain file) and has lost lines"
/// when a write in place cut it, "... could not be written" when there was
/// none. Raises nothing.
bool SaveHistory(const std::string& path);
/// The interactive session: line editing and history (libedit; the newest
/// 1000 lines kept in $OVCONSOLE_HISTORY, else ~/.ovconsole_history), a prompt,
/// errors printed without ending it. Ctrl-C stops the running script (its
/// error "OVT_INTERRUPTED" is printed) or drops the line being typed, and
/// the prompt comes back with every variable and handler; Ctrl-D or quit
/// leaves. Reads the streams of SetStreams when the input is not a
/// terminal; on one, the line editor reads by the character type of the
/// environment (LC_CTYPE), so letters beyond ASCII are kept, while
/// everything else stays in the C locale. Answers 0.
int EditingSession();

}  // namespace ovconsole
