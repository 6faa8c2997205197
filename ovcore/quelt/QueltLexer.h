// The lexer of the command language (QueltLexer.cpp): the operator table,
// numbers, quoted texts and words as tokens, and the token stream of the
// expression evaluator. It reads values (QueltValue.h) and nothing above.
#pragma once

#include <cstdint>
#include <string>

#include "ovcore/base/Export.h"
#include "ovcore/quelt/QueltValue.h"

OVCORE_API_BEGIN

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

OVCORE_API_END
