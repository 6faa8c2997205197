// Messages for the user from the error being handled. The ES functions read
// the calling thread's current exception (the innermost StSetCurrentException
// scope); the EM functions turn it into text: the code's 'STR ' resource used
// as a template for the level's parameters, the system error table for
// "SYS_ERROR" levels that carry an "OSErr", else the default expansion.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// Start-up and end entry points; they do nothing. Raise nothing.
void ESInit();
void ESFinish();
/// Does nothing. Raises nothing.
void XDebug(const char* text);

// The current exception's queries (answers of an error without a stack when
// the thread has none). Raise nothing but what the error's queries raise.
int32_t ESFindLevel(const char* code);
int32_t ESGetTopLevel();
bool ESStackEmpty();
const char* ESGetLevelCode(int32_t level);
const char* ESGetCode();
/// Copies the parameter's value (its full stored size) into dest.
bool ESGetParm(void* dest, int32_t level, const char* name);
bool ESGetParmAsString(char* dest, int32_t size, int32_t level, const char* name, const char* format);
void ESExpandString(char* buf, int32_t size, const char* templ, int32_t level);

/// The message of the current exception's top level into buf (terminated
/// within size; empty without levels). Fatal assertion "codePtr != NULL" for
/// a level without a code. Raises what expanding raises.
void EMGetErrorMsg(char* buf, int32_t size);
/// The same for `level`.
void EMGetErrorMsgLevel(char* buf, int32_t size, int32_t level);
/// "System Error <OSErr> (<message>)" from the system error table ('TEXT'
/// -15392) for the "SYS_ERROR" level's 16-bit integer "OSErr"; false (buf
/// untouched) without one, without the table or without a matching line.
/// Calls DisplayWait(false, -1) per line; the routine may remove the
/// messages (the walk reads a copy). Raises only "KILL_THREAD_SIGNAL" (the
/// routine's server thread is being deleted): other errors inside are
/// swallowed.
bool EMGetSysErrorMsg(char* buf, int32_t size);

OVCORE_API_END
