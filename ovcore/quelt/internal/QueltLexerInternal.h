// What the lexer (QueltLexer.cpp) offers the parts above it: the evaluator's
// token stream, empty, released and copied tokens, operator texts, and the
// case-blind text search of "IS IN" and "CONTAINS".
#pragma once

#include <cstdint>

#include "ovcore/quelt/QueltLexer.h"
#include "ovcore/quelt/internal/QueltInternal.h"

namespace ovcore::detail {

class ExprProgram;

/// The evaluator's token stream: the lookahead token, where it begins
/// (leading blanks included) and the start of the text being evaluated.
struct QueltTokenStream {
    token cur{};
    const char* cursor = nullptr;
    const char* start = nullptr;
    int depth = 0;
    // The program of the expression being prepared (null: none): the
    // evaluator writes each step it computes into it.
    ExprProgram* program = nullptr;
};
/// The stream of the evaluation in progress.
QueltTokenStream& QueltStream();

/// An empty token (id xprNone, no value).
token QueltEmptyToken();
/// Releases a token's value.
void QueltReleaseToken(token* t);
/// A copy of a token owning its own text. Raises memory errors.
inline token QueltCopyToken(const token& t) {
    token c = t;
    c.value = QueltCopyValue(t.value);
    return c;
}

/// The text of an operator token ("" for tokens without one).
inline const char* QueltOpText(int32_t tokenNumber) {
    const char* t = FindOperatorEntry(tokenNumber)->text;
    return t ? t : "";
}

/// Case-blind: does sub occur in text (the empty text occurs everywhere)?
bool QueltContainsText(const char* text, const char* sub);

}  // namespace ovcore::detail
