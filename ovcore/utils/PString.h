// Length-prefixed strings: byte 0 holds the length n (0 to 255), bytes 1 to n
// the characters, with no terminator. A string list is a run of them, one
// after another, ended by a zero length byte. The resource texts and the
// string lists of the Mac-style parts of the library come in this form.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// Turns s into a C string in place: the n characters move one byte down and
/// a NUL follows them. Writes bytes 0 to n of s; null stays null. Raises nothing.
char* PtoCstr(unsigned char* s);
/// Turns the C string s into a length-prefixed string in place: the characters
/// move one byte up and their count goes to byte 0. A text longer than 255
/// characters keeps its first 255; the rest of it and its NUL stay where they
/// were, from byte 256 on. Writes bytes 0 to min(length, 255); null stays
/// null. Raises nothing.
unsigned char* CtoPstr(char* s);
/// Copies at most 254 characters of src into dst (256 bytes) as a
/// length-prefixed string followed by a NUL; a null src gives the empty
/// string. Writes bytes 0 to n + 1 of dst. Raises nothing.
unsigned char* ctopcpy(unsigned char* dst, const char* src);
/// Copies the n characters of src into dst (n + 1 bytes) and a NUL after them;
/// a null src gives the empty C string. The two may overlap. Writes bytes 0
/// to n of dst. Raises nothing.
char* ptoccpy(char* dst, const unsigned char* src);
/// Copies the n + 1 bytes of src to dst; the two may overlap. Writes bytes 0
/// to n of dst. Raises nothing.
unsigned char* pstrcpy(unsigned char* dst, const unsigned char* src);
/// 1 when a and b (not null) have the same length and characters, else 0.
/// Writes nothing. Raises nothing.
unsigned char pstreq(const unsigned char* a, const unsigned char* b);
/// As pstreq, with 'a' to 'z' taken as 'A' to 'Z' (no other byte is folded).
/// An equality test, not an ordering. Writes nothing. Raises nothing.
unsigned char pstricmp(const unsigned char* a, const unsigned char* b);
/// The index-th string (from 1) of a string list: null when list is null,
/// index is below 1, or the list ends (a zero length byte) before that string.
/// Writes nothing. Raises nothing.
unsigned char* pstrindex(unsigned char* list, int32_t index);
/// Inserts s as the index-th string (from 1) of the string list held in the
/// handle `list`: the handle grows by s's length + 1 bytes, the strings from
/// the index-th on move up, and s's bytes are written in their place. Answers
/// s; null, with nothing changed, when the list has fewer than index - 1
/// strings or index is below 1. Raises "MEM_OUT_OF_MEMORY" (no parameters,
/// the handle unchanged) when the handle cannot grow or is no handle of
/// either kind.
unsigned char* pstrset(unsigned char** list, int32_t index, unsigned char* s);

OVCORE_API_END
