// The values of the command language and their conversions (QueltValue.cpp):
// the value record, the argument records of a command line or function call,
// text handles, values to text and back, and coercion from one kind to
// another; and the stack budget of lines run off their thread's own stack. The lowest part of the language:
// it needs nothing else of it.
//
// Every failure is an XError whose code is one of the language's ids
// ("OVT_..."). Texts never write past a buffer: values keep their texts in
// handles of any length, and the bounded entry points refuse what does not
// fit.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ovcore/base/Export.h"
#include "ovcore/base/OvTypes.h"
#include "ovcore/media/Timecode.h"

OVCORE_API_BEGIN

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

namespace quelt {
/// Copies at most n characters and stores a NUL at dst[n] (dst holds n + 1).
void stpcpy(char* dst, const char* src, long n);
}  // namespace quelt

/// Sets the stack a command line may use below its outermost level's frame when that
/// frame is not on its thread's own stack (a host's fiber or coroutine stack,
/// most of all one that shares its memory with other memory: cut from one
/// block with others, or a block of the heap) or the thread's stack cannot be
/// measured: deeper nesting ends with "OVT_RECURSION" before it leaves that
/// much. The last 160 KB of it are kept for what the deepest level calls, so
/// a budget of 160 KB or less runs no line. 0: the default, 384 KB (the
/// fifteen nested scripts the language allows fit in it). Answers the budget
/// before. Lines already running keep theirs. Raises nothing.
size_t SetQueltStackBudget(size_t bytes);

OVCORE_API_END
