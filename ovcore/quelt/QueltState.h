// The process-wide state of the command language (QueltState.cpp):
// variables and constants, the local-variable spaces of script levels, the
// routines through which it reaches the host's own command and function
// resources, the host's dictionaries, the flags, and the function lookup.
// The command registry and the typed call (CallDef.h) belong to the same
// part; both sit on the values and the lexer.
//
// For one thread at a time (the console's).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ovcore/base/Export.h"
#include "ovcore/quelt/QueltValue.h"

OVCORE_API_BEGIN

class CallDef;

// ---- variables and constants ----

enum scope_t : int32_t { scopeConstant = 0, scopeLocal = 1, scopeExisting = 2, scopeGlobal = 3 };

/// Stores a copy of the text under name in scope. Raises
/// "OVT_CONSTANT_DEFINE" ("str name"), "OVT_VARIABLE_DEFINE" ("str name"),
/// memory errors. An unknown scope stores nothing.
void SetVariable(const char* name, const char* valueText, scope_t scope);
/// Constants, then locals, then globals: 1 and *result (owned by the caller)
/// for a hit, 0 for none. Raises TextToValue's errors.
unsigned char ReadVariable(const char* name, value_t* result);
/// The stored text of a variable or constant into *out; 0 when none.
unsigned char ReadVariableAsText(const char* name, std::string* out);

/// The local-variable space of a script level (opaque).
struct QueltLocals;
/// Puts a fresh local-variable space in place and answers the previous one,
/// which QueltPopLocals brings back. Raises memory errors.
QueltLocals* QueltPushLocals();
/// Disposes of the current local space and makes `previous` current.
void QueltPopLocals(QueltLocals* previous);

/// Every constant: its name as first defined and its text, in no order.
/// Raises memory errors.
std::vector<std::pair<std::string, std::string>> QueltConstantList();

// ---- host resources ----

/// A host resource: its data (read only by the host's field readers) and the
/// registered definition that runs it (never null).
struct command_t {
    char** data;
    CallDef** call;
};
struct Function_t {
    char** data;
    CallDef** call;
};

using QueltPreprocessProc = char* (*)(char* line);
using LoadCommandRsrcProc = command_t** (*)(char* name);
using LoadFunctionRsrcProc = Function_t** (*)(char* name);
using RHGetShortProc = short (*)(char** data, void* fieldTemplate, char* field, short index);
using RHGetStringProc = void (*)(char** data, void* fieldTemplate, char* field, short index, char* buffer,
                                 short bufferSize);
using RHGetBitfieldProc = unsigned char (*)(char** data, void* fieldTemplate, char* field, short index);
using UpdateRsrcProc = void (*)();

/// Field templates of the host's command and function resources.
extern void* tmpOvTkTemplate;
extern void* tmpOvFnTemplate;

/// Installs the pre-processing hook (null: none).
void SetPreprocess(QueltPreprocessProc hook);
QueltPreprocessProc GetPreprocess();
/// The setters answer the routine they replace.
LoadCommandRsrcProc SetLoadCommandRsrcRoutine(LoadCommandRsrcProc routine);
LoadFunctionRsrcProc SetLoadFunctionRsrcRoutine(LoadFunctionRsrcProc routine);
RHGetShortProc SettmpRHGetShortRoutine(RHGetShortProc routine);
RHGetStringProc SettmpRHGetStringRoutine(RHGetStringProc routine);
RHGetBitfieldProc SettmpRHGetBitfieldRoutine(RHGetBitfieldProc routine);
UpdateRsrcProc SetUpdateRsrcRoutine(UpdateRsrcProc routine);
/// The installed routines' answers; null, 0, false or nothing without one.
/// A resource handle whose master pointer is null answers null.
command_t** LoadCommandRsrc(char* name);
Function_t** LoadFunctionRsrc(char* name);
short tmpRHGetShort(char** data, void* fieldTemplate, char* field, short index);
void tmpRHGetString(char** data, void* fieldTemplate, char* field, short index, char* buffer,
                    short bufferSize);
unsigned char tmpRHGetBitfield(char** data, void* fieldTemplate, char* field, short index);
void OvtUpdateRsrc();

/// Host command and function dictionaries (names without case). The library
/// adds nothing to them; a host may. A find answers null for a resource
/// handle (or its master pointer) that is null.
void QueltAddHostCommand(const char* name, command_t** resource);
void QueltAddHostFunction(const char* name, Function_t** resource);
command_t** QueltFindHostCommand(const char* name);
Function_t** QueltFindHostFunction(const char* name);
/// The host command and function dictionaries' names as first added, in no
/// order. Raises memory errors.
std::vector<std::string> QueltHostCommandNames();
std::vector<std::string> QueltHostFunctionNames();

/// The function lookup of the evaluator and the help command: host
/// dictionary, host loader, registry. Raises nothing of its own.
void LookupFunction(const char* name, Function_t*** resource, CallDef*** definition);

// ---- flags and life cycle ----

/// Flags of the language state.
unsigned char QueltGetEcho();
void QueltSetEcho(unsigned char on);
unsigned char QueltGetHiddenCommands();
void QueltSetHiddenCommands(unsigned char on);
/// The debug subsystem id of "Quelt" (registered on first use).
int QueltDebugSubsystem();

/// Creates the dictionaries with the global variables "IT" and "RESULT"
/// (empty), once; later calls only reset the six host routines. Raises memory errors.
void QueltInitState();
/// Forgets every variable, constant, local space and host dictionary entry
/// and resets the host routines, the hook and the flags (tests and re-runs).
void QueltResetState();

OVCORE_API_END
