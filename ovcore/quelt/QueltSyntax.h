// Syntax templates of the command language (QueltSyntax.cpp): reading a
// template ("'quiet' <text:s> [<count:i>]") and matching the rest of a
// command line against it into argument records, each value taken by the
// lexer or the expression evaluator; and the positional reading of a line
// that has no template.
#pragma once

#include <cstdint>
#include <string>

#include "ovcore/base/Export.h"
#include "ovcore/quelt/QueltValue.h"

OVCORE_API_BEGIN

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

OVCORE_API_END
