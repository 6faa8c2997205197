// Script files of the command language (QueltScript.cpp; the control
// statements in QueltControl.cpp): finding a file on the search path
// (the start-up directory, its "Scripts", its "TestData\Scripts"), reading it
// whole and running it line by line through DoCommand on a level of its own
// on the script stack, with its own local variables; on-handlers (the blocks
// that "on" defines) run the same way when a command line names one. The
// control statements (iF, repeat, foreach, on, Expect) work inside the
// levels kept here.
//
// Every level pushed is popped on every way out, its text, record and local
// variables with it, and the iF levels it left open go too. Texts from
// outside never write past a record: a script name keeps its first 32
// characters, a handler at most 16 parameter names of at most 31.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/quelt/CommandTable.h"
#include "ovcore/quelt/QueltState.h"
#include "ovcore/quelt/QueltValue.h"

OVCORE_API_BEGIN

class ADirLocator;
struct fileRec_t;

/// Characters of a script's or handler's name that its record keeps.
constexpr int kScriptNameChars = 32;
/// Parameter names of one on-handler.
constexpr int kScriptMaxParms = 16;
/// Entries of the script stack; entry 0 is the console, scripts use 1 to 15.
constexpr int kScriptStackDepth = 16;

/// A script's record (inside a memory handle): its name, the parameter names
/// of an on-handler, and its text (a handle, NUL-terminated, len bytes).
struct scriptRec_t {
    char scriptName[kScriptNameChars + 1];
    char parmNames[kScriptMaxParms][PARMNAME_CHARS];
    int16_t parmCount;
    char** scriptText;
    int32_t len;
};
using scriptHdl = scriptRec_t**;

/// One level of the script stack.
struct sptEntry_t {
    uint8_t owned;  // the level disposes of its record when popped
    int32_t lineStart;
    int32_t pc;
    scriptHdl script;
    QueltLocals* savedLocals;
};

/// Where OpenScriptUsingSearchPath found a file.
enum : int { kScriptInStartupDir = -1, kScriptInTestData = -2, kScriptInScriptsDir = -3 };

/// Registers the thirteen script commands (once per process), installs the
/// pre-processing hook that runs on-handlers and readies the script stack.
/// Later calls only put the hook back when a reset removed it. Raises the
/// registry's memory errors.
void InitScriptCommands();
/// The handler of "ExecScriptFile": runs the script file filename (a
/// "$name" text names the variable that holds it), logging its parameter
/// under the call in progress (PrintCallParms). Raises what RunScriptFile
/// raises.
void ExecScriptFile(const VarText& filename);
/// 1 when the file can be found and opened on the search path, else 0.
/// Raises nothing; prints what the search prints.
unsigned char isQueltScript(char* name);
/// Opens the script file for reading from the first place of the search path
/// that holds it; *where (when given) gets the place. Prints "No filename
/// specified!\n" and answers null for an empty name; prints the truncation
/// messages and uses the first 32 characters of a longer one. Raises
/// "OVT_SCRIPT_NOT_FOUND" ("str scriptName"), "Memory Error!", the locators'
/// and disk routines' errors.
fileRec_t** OpenScriptUsingSearchPath(char* name, int* where);
/// Opens the file `name` in dir for reading; null when it is not there.
/// Prints as OpenScriptUsingSearchPath. Raises the locators' and disk errors.
fileRec_t** OpenScriptInDir(char* name, ADirLocator* dir);
/// Runs the script file as a new level. A file on no place of the search
/// path, one the search cannot open (no access, a folder of that name), or
/// too large for memory, prints its message and raises nothing. Raises a
/// search that failed for want of a resource (no descriptor left, a device
/// or memory failure) or a deletion's kill, "OVT_RECURSION" on a full stack, the read's
/// errors, and a line's error with the level
/// "OVT_SCRIPT_FAILED" ("str line"); the file is closed and the level popped
/// on every path.
void RunScriptFile(char* name);

/// Pushes a level running the record from its start, with fresh local
/// variables. Raises "OVT_RECURSION" (nothing pushed) when the stack is full.
void PushScript(scriptHdl script, unsigned char owned);
/// Pops the top level: its local variables, its iF levels, and for an owned
/// level its record and text. Nothing at the console level. Called from a
/// command that a line of the top level runs, it fails a check and changes
/// nothing (that line's text is in use). Raises nothing.
void PopScript();
/// Runs the top level's lines to its end. Raises what a line raises.
void RunScriptLevel();
/// Runs the top level's next line; false when it was the last.
bool StepScript();
/// As StepScript: the line runs through DoCommand; its error is raised again
/// with the level "OVT_SCRIPT_FAILED" ("str line": at most 255 characters).
bool ExecuteScriptLine();
/// The pre-processing hook: runs the on-handler the line's first word names
/// (and answers null), else answers the line. Raises "OVT_FUNCTION_PARMS"
/// ("str line") for more arguments than the handler names or an argument
/// that is neither word, quoted text nor number (nothing runs then), and
/// what the handler's lines raise.
char* HandlerPreprocess(char* line);

/// The index of the top level (0: no script runs).
int16_t QueltScriptLevel();
/// The level at index (0 to 15), or null outside.
const sptEntry_t* QueltScriptEntry(int level);
/// The flag of the command "echo": each script line is printed before it runs.
unsigned char QueltGetScriptEcho();
void QueltSetScriptEcho(unsigned char on);
/// Pops every level and forgets the on-handlers, the iF levels and the echo;
/// the next InitScriptCommands installs the hook again (tests and re-runs).
/// Called while a script runs (from a command, a function or a hook it
/// runs), it fails the assertion "s.sp == 0" and changes nothing.
void QueltResetScripts();
/// Bounds the script lines and loop passes run from now on (0: no bound);
/// beyond it a line raises "OVT_OVERFLOW". For fuzzing, where a loop without
/// end is a valid script.
void QueltSetScriptStepLimit(int64_t steps);

/// On: Ctrl-C (the terminal's interrupt) no longer ends the process; the
/// script that runs stops at its next line or loop pass with "OVT_INTERRUPTED"
/// (no parameters), and a host's read of a line ends early (see
/// QueltTakeInterrupt). Off: Ctrl-C gets its previous action back. False
/// when the system refuses (nothing changed). Raises nothing.
/// An interrupt ends every level of the running script: no Expect block
/// catches it, and a step after anything else caught it raises it again.
bool QueltCatchInterrupts(bool on);
/// True when Ctrl-C was pressed since the last call or the last script it
/// stopped, and forgets it: an interactive host drops the line being typed
/// and prompts again. Raises nothing.
bool QueltTakeInterrupt();
/// Stops the running script at its next line or loop pass as Ctrl-C does
/// (a command such as the console's "quit"); nothing when no script runs.
/// Raises nothing.
void QueltInterruptScript();

OVCORE_API_END
