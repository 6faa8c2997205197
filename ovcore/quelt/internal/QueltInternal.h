// What the command language's own files share: the token stream of the
// evaluator, the interned texts of computed error codes, and small helpers.
#pragma once

#include "ovcore/quelt/Quelt.h"

#include <cstdint>
#include <string>
#include <string_view>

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

/// Whether the host installed a command loader (SetLoadCommandRsrcRoutine).
bool QueltCommandLoaderInstalled();

/// A process-lifetime copy of text (XError keeps its codes by pointer).
const char* QueltIntern(std::string_view text);

/// A text cut to 255 characters for an error parameter.
std::string QueltParmText(std::string_view text);

/// An empty token (id xprNone, no value).
token QueltEmptyToken();
/// Releases a token's value.
void QueltReleaseToken(token* t);

/// isspace for any char value ("C" locale); inline, as the lexer asks it of
/// every character.
inline bool QueltIsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
/// Case-blind: does sub occur in text (the empty text occurs everywhere)?
bool QueltContainsText(const char* text, const char* sub);

/// isdigit of the "C" locale, inline: the lexer asks it of every character.
inline bool QueltIsDigit(char c) { return c >= '0' && c <= '9'; }

/// The text of an operator token ("" for tokens without one).
inline const char* QueltOpText(int32_t tokenNumber) {
    const char* t = FindOperatorEntry(tokenNumber)->text;
    return t ? t : "";
}

/// Copies text and its zero into a buffer of 256 bytes. Raises
/// "OVT_OVERFLOW" (nothing written) for a text over 255 characters.
void QueltCopyBounded(const std::string& text, char* buffer);

/// Owns a value until it is handed on.
struct QueltValueHolder {
    value_t v = QueltEmptyValue();
    QueltValueHolder() = default;
    QueltValueHolder(const QueltValueHolder&) = delete;
    QueltValueHolder& operator=(const QueltValueHolder&) = delete;
    ~QueltValueHolder() { ReleaseValue(&v); }
    value_t Take() {
        value_t out = v;
        v = QueltEmptyValue();
        return out;
    }
};

}  // namespace ovcore::detail
