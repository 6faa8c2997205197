// Quelt, the library's console command and script language: its values, the
// lexer and value conversions, variables and constants, the expression
// evaluator, syntax templates and the process-wide language state with the
// routines through which it reaches the host's own command resources.
//
// Every failure is an XError whose code is one of the language's ids
// ("OVT_..."); the ids are the only texts, the library holds no message for
// them. Texts from outside (command lines, expressions, templates) never
// write past a buffer: the language keeps its texts in growing strings and
// its fixed records (argument names, 16 argument records, parameter blocks)
// refuse what does not fit.
#pragma once

#include "ovcore/base/Export.h"
#include "ovcore/base/OvTypes.h"
#include "ovcore/media/Timecode.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

OVCORE_API_BEGIN

class CallDef;

// ---- values ----

enum valueType_t : int32_t {
    valString = 0,
    valBoolean = 1,
    valTimecode = 2,
    valInteger = 3,
    valDouble = 4,
    valAny = 5,
    valNone = 11,  // an argument record that holds no value
};

/// The language's value. A valString owns its text handle (NUL-terminated).
struct value_t {
    valueType_t type;
    char** text;
    int32_t longVal;
    timecode_t tcVal;
    double dblVal;
};

enum scope_t : int32_t { scopeConstant = 0, scopeLocal = 1, scopeExisting = 2, scopeGlobal = 3 };

constexpr int PARMNAME_CHARS = 32;
/// Argument records of one command line or function call.
constexpr int kQueltMaxArgs = 16;

/// One argument record: a name of at most 31 characters (empty: positional)
/// and its value.
struct parm_t {
    char name[PARMNAME_CHARS];
    value_t value;
};

/// A value of no kind (valAny, no text, zeros). Raises nothing. Inline: every
/// token and argument record starts from it.
inline value_t QueltEmptyValue() {
    // Copied whole from a constant: built field by field on the stack, it
    // would be written in pieces and read back whole, which stalls the
    // processor's store forwarding on every copy.
    struct Bytes {
        alignas(value_t) unsigned char b[sizeof(value_t)];
    };
    static constexpr Bytes kEmpty = {{static_cast<unsigned char>(valAny)}};
    static_assert(valAny < 0x100 && std::endian::native == std::endian::little);
    return std::bit_cast<value_t>(kEmpty);
}
/// For a string value, disposes the text handle and clears it. Raises nothing.
void ReleaseValue(value_t* v);
/// A new handle holding the first `length` characters of text and a NUL
/// (length < 1: the whole text); null for a null text. Raises the memory
/// layer's error, "OVT_OVERFLOW" for a text a handle cannot hold.
char** NewTextHandle(const char* text, ptrdiff_t length = -1);
/// A string value owning a copy of text. Raises as NewTextHandle.
value_t QueltStringValue(const char* text, size_t length);

// ---- tokens ----

enum : int32_t {
    xprLiteral = 0,
    xprAdd = 1,
    xprSub = 2,
    xprMul = 3,
    xprDiv = 4,
    xprMod = 5,
    xprLparen = 6,
    xprRparen = 7,
    xprSymbol = 8,
    xprEnd = 9,
    xprNone = 11,
    xprOr = 12,
    xprAnd = 13,
    xprEq = 14,
    xprNe = 15,
    xprIs = 16,
    xprLt = 17,
    xprLe = 18,
    xprGt = 19,
    xprGe = 20,
    xprIsIn = 21,
    xprIsNotIn = 22,
    xprContains = 23,
    xprConcatSpace = 24,
    xprConcat = 25,
    xprNot = 26,
    xprNegate = 27,
    xprComma = 28,
};

/// What the lexer produces. length counts the characters consumed, leading
/// blanks included. A literal's and a symbol's value own their text handle.
struct token {
    int32_t id;
    uint16_t length;
    value_t value;
};

/// A row of the operator table. Classes: 0 infix (and ")"), 1 prefix,
/// 2 operand or end, 3 "(".
struct OperatorEntry {
    const char* text;
    int32_t opClass;
    int32_t tokenNumber;
};

/// Lexes one token at text into *out (out's old value is not released).
/// Raises "OVT_UNKNOWN_TOKEN" ("char mychar", "short myVal"),
/// "OVT_MISSING_QUOTE" ("str errtext"), "OVT_OVERFLOW" (an integer literal
/// above 4294967295, a number of more than 23 characters, a token of 65536
/// characters or more), "OVT_COERCE" (a timecode literal that reads as none).
void LexToken(const char* text, token* out);
/// Lexes the token at *cursor, advances *cursor past it and hands it to *out,
/// which owns its text handle. Raises as LexToken.
void NextToken(const char** cursor, token* out);
/// Lexes the token after the evaluator's current one into *out without moving.
void PeekNextToken(token* out);
/// Moves past the current token, releases it and lexes the next. Raises as LexToken.
void AdvanceToken();
/// A literal's value (its handle passes to the result: t becomes valAny), or
/// a symbol's variable value, or its own word when no variable has that name
/// and wanted is string or any; then coerced to wanted. Raises
/// "OVT_UNDEFINED_VAR" ("str variable"), CoerceValue's and ReadVariable's errors.
value_t TokenToValue(token* t, valueType_t wanted);
/// The text of a token: a literal's value text, a symbol's word, "\n" for
/// the end, an operator's table text ("" when it has none). Raises CoerceValue's errors.
std::string TokenText(const token* t);
/// TokenText into a buffer of 256 bytes; "OVT_OVERFLOW" (nothing written)
/// for a longer text.
void TokenToText(const token* t, char* buffer);
/// True when t's value is a string equal to word without regard to case.
bool TokenIsWord(const token* t, const char* word);
/// The first operator-table row with that token number, or the terminator row.
const OperatorEntry* FindOperatorEntry(int32_t tokenNumber);
/// 1 when text begins with keyword (compared without case) as a whole word;
/// *end (when given) gets the position after it, else text.
unsigned char MatchKeyword(const char* keyword, const char* text, const char** end);

// ---- conversions ----

/// Converts *v in place to wanted (valAny: unchanged). Raises "OVT_COERCE"
/// ("str text", "str toType"), TextToValue's errors; *v is unchanged then.
void CoerceValue(value_t* v, valueType_t wanted);
/// The text converted to wanted (valAny: boolean, double, integer, else
/// string). Raises "OVT_COERCE" ("str text", "str toType").
value_t TextToValue(const char* text, valueType_t wanted);
/// The text form of a value ("TRUE"/"FALSE", "%ld", "%#g" without trailing
/// zeros, a timecode as hh:mm:ss:ff). Raises nothing.
std::string ValueText(const value_t* v);
/// ValueText into a buffer of 256 bytes; "OVT_OVERFLOW" (nothing written)
/// for a text of more than 255 characters.
void ValueToText(const value_t* v, char* buffer);
/// "string", "boolean", "timecode", "integer", "double", "<any type>" or "<unknown>".
const char* typeToString(valueType_t type);
/// Reduces every pair of double quotes in the handle's text to one. Raises nothing.
void CollapseDoubledQuotes(char** text);

// ---- variables and constants ----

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

// ---- expressions ----

/// Evaluates the longest expression at the start of text, coerced to wanted,
/// into *out (owned by the caller; released when out is null); *end gets the
/// position just past its last token. Raises the language's ids (see the
/// evaluator), "OVT_RECURSION" when nesting exceeds kQueltMaxDepth.
void EvaluateExpression(const char* text, value_t* out, valueType_t wanted, const char** end);
/// Nesting depth of parentheses, prefix operators and function calls.
constexpr int kQueltMaxDepth = 200;

// ---- syntax templates ----

enum stxType_t : int32_t {
    stxOptStart = 0,
    stxOptEnd = 1,
    stxParm = 2,
    stxLiteral = 3,
    stxWord = 4,
    stxEnd = 5,
};

/// Reads one template token at *cursor; kind and text (when given) receive
/// it. Raises "OVT_SYNTAX_QUOTE", "OVT_MISSING_BRACE", "OVT_OLD_SYNTAX"
/// ("char ch"), "OVT_SYNTAX_CHAR".
void GetSyntaxToken(const char** cursor, stxType_t* kind, std::string* text);
/// Matches the rest of a command line against a template into up to 16
/// records; answers the count. Raises "OVT_BAD_ARG"/"OVT_MISSING_ARG" ("str
/// template"), "OVT_EOL_TEXT" ("str command", "str line", "str extra"),
/// "OVT_MISSING_TYPE" ("str token"), the template reader's and the
/// evaluator's errors; on any failure the records hold no text.
int16_t MatchSyntax(const char* command, const char* rest, const char* templ, parm_t* records);
/// Splits the line into at most 16 positional records. Raises the lexer's
/// errors (the records then hold no text).
int16_t TokenizeArgs(const char** cursor, parm_t* records);

namespace quelt {
/// Copies at most n characters and stores a NUL at dst[n] (dst holds n + 1).
void stpcpy(char* dst, const char* src, long n);
}  // namespace quelt

// ---- language state and host resources ----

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
command_t** LoadCommandRsrc(char* name);
Function_t** LoadFunctionRsrc(char* name);
short tmpRHGetShort(char** data, void* fieldTemplate, char* field, short index);
void tmpRHGetString(char** data, void* fieldTemplate, char* field, short index, char* buffer,
                    short bufferSize);
unsigned char tmpRHGetBitfield(char** data, void* fieldTemplate, char* field, short index);
void OvtUpdateRsrc();

/// Host command and function dictionaries (names without case). The library
/// adds nothing to them; a host may.
void QueltAddHostCommand(const char* name, command_t** resource);
void QueltAddHostFunction(const char* name, Function_t** resource);
command_t** QueltFindHostCommand(const char* name);
Function_t** QueltFindHostFunction(const char* name);

/// The function lookup of the evaluator and the help command: host
/// dictionary, host loader, registry. Raises nothing of its own.
void LookupFunction(const char* name, Function_t*** resource, CallDef*** definition);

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

// ---- command entry ----

/// Bytes of LookupCommand's name buffer: a command name (one or two words) of
/// at most 127 characters; a longer one names no command.
constexpr int kQueltCommandNameBytes = 128;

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
/// Runs the first line of text (up to its first CR or LF, cut at "--"):
/// echo, pre-processing hook, lookup, template trial, call. Answers the end
/// of that first line. Raises "OVT_NOT_A_COMMAND", "OVT_UNKNOWN_CMD" ("str
/// cmd"), "OVT_BAD_ARG"/"OVT_MISSING_ARG" ("str command", "str template": the
/// first mismatch, its template cut to 255 characters), the matcher's, the
/// call's and the handler's errors; anything not an XError becomes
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

// ---- built-in commands ----

/// Registers the thirteen base commands (add, SetEcho, put, help, answer,
/// LogCalls, Subsys, diva, Global, verbosE, consoleloG, consolelogofF,
/// reneW) with their templates. Raises memory errors.
void InitBaseCommands();
/// The host command and function dictionaries' names as first added, in no
/// order. Raises memory errors.
std::vector<std::string> QueltHostCommandNames();
std::vector<std::string> QueltHostFunctionNames();
/// Every constant: its name as first defined and its text, in no order.
/// Raises memory errors.
std::vector<std::pair<std::string, std::string>> QueltConstantList();

class AFileLocator;
/// Names a file in the temporary directory (the form of the file system's
/// GetTempFile): points file at name and answers it, or answers null.
using QueltTempFileProc = AFileLocator* (*)(char* name, unsigned char numbered, short ignored,
                                            AFileLocator* file);
/// Installs the routine with which "LogCalls" names its file (null: the
/// default, GetTempFile once the host has called SetFSTempDir; without that
/// directory "LogCalls" prints that it cannot log); answers the previous one.
QueltTempFileProc SetQueltTempFileRoutine(QueltTempFileProc routine);

OVCORE_API_END
