// The expression evaluator of the command language (QueltExpr.cpp): a
// recursive descent over the lexer's token stream that computes as it
// parses, reading variables from the state and calling functions through the
// registry. Its stream is saved and restored around each evaluation, so a
// function that runs a command inside an expression leaves the outer parse
// as it was.
#pragma once

#include "ovcore/base/Export.h"
#include "ovcore/quelt/QueltLexer.h"
#include "ovcore/quelt/QueltValue.h"

OVCORE_API_BEGIN

/// Evaluates the longest expression at the start of text, coerced to wanted,
/// into *out (owned by the caller; released when out is null); *end gets the
/// position just past its last token. Raises the language's ids (see the
/// evaluator), "OVT_RECURSION" when nesting exceeds kQueltMaxDepth.
void EvaluateExpression(const char* text, value_t* out, valueType_t wanted, const char** end);
/// Nesting depth of parentheses, prefix operators and function calls.
constexpr int kQueltMaxDepth = 200;

/// An operand token's value: a literal's value (its handle passes to the
/// result: t becomes valAny), or a symbol's variable value, or its own word
/// when no variable has that name and wanted is string or any; then coerced
/// to wanted. Raises "OVT_UNDEFINED_VAR" ("str variable"), CoerceValue's and
/// ReadVariable's errors.
value_t TokenToValue(token* t, valueType_t wanted);

OVCORE_API_END
