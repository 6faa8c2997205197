// Expression programs and the recorder of a line being prepared (the
// programs and the recorder in QueltProgram.cpp, EvaluateProgram in
// QueltExpr.cpp). While a script line is prepared, the evaluator writes the
// steps it computes into a program and the syntax matcher notes where each
// value it takes comes from; command entry makes the line's prepared form of
// what they noted (QueltPrepared.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "ovcore/quelt/QueltLexer.h"
#include "ovcore/quelt/QueltValue.h"
#include "ovcore/quelt/internal/QueltLexerInternal.h"
#include "ovcore/quelt/internal/QueltStateInternal.h"

namespace ovcore::detail {

/// One step of an expression's program, in the order the evaluator computed
/// it (postfix): an operand's value, or an operator applied to the values
/// before it.
struct ExprStep {
    enum Kind : uint8_t { kOperand, kBinary, kNot, kNegate };
    Kind kind = kOperand;
    int32_t op = 0;                     // kBinary: the operator's token number
    token operand = QueltEmptyToken();  // kOperand: the token (owns its text)
    mutable VariableSlot slot;          // kOperand, a symbol: where it was found
};

/// The program of one expression: the evaluator's parse depends on the
/// tokens alone, so the steps it took once are the steps it takes every time.
class ExprProgram {
public:
    ExprProgram() = default;
    ~ExprProgram() { Clear(); }
    ExprProgram(ExprProgram&& other) noexcept : steps(std::move(other.steps)) { other.steps.clear(); }
    ExprProgram& operator=(ExprProgram&& other) noexcept;
    ExprProgram(const ExprProgram&) = delete;
    ExprProgram& operator=(const ExprProgram&) = delete;

    /// Appends an operand (a copy of the token). Raises memory errors.
    void AddOperand(const token& t);
    /// Appends an operator step. Raises memory errors.
    void AddOperator(ExprStep::Kind kind, int32_t op);
    /// The most values the program holds at once (0 when it leaves none).
    size_t Depth() const;
    void Clear();

    std::vector<ExprStep> steps;
};

/// Runs a program with the evaluator's own operations and coerces the result
/// to wanted: the value EvaluateExpression gives for the program's text.
/// Raises as EvaluateExpression (the codes, not always the same parameters).
void EvaluateProgram(const ExprProgram& program, value_t* out, valueType_t wanted);
/// Values a program may hold at once to be prepared.
constexpr size_t kMaxProgramDepth = 32;

/// Where a value the matcher took comes from on a later pass.
enum class ArgSource : uint8_t {
    kConstant,    // the line's own text: the value itself
    kExpression,  // an expression: its program
    kVariable,    // one token read as a variable (TokenToValue)
};

/// One value the matcher took while a line was matched, in the order taken.
struct RecordedArg {
    ArgSource source = ArgSource::kConstant;
    valueType_t wanted = valAny;
    bool asText = false;  // the expression's value made text afterwards ("e")
    int32_t offset = 0;   // where in the line it began
    value_t constant = QueltEmptyValue();
    ExprProgram program;
};

/// What the matcher and the evaluator report while a line is prepared: every
/// value taken over all templates tried, and which of them the records of
/// the template that matched hold. Owns the constants' texts.
class MatchRecorder {
public:
    MatchRecorder() = default;
    ~MatchRecorder();
    MatchRecorder(const MatchRecorder&) = delete;
    MatchRecorder& operator=(const MatchRecorder&) = delete;

    /// The matcher took a value from the line at `at` (a constant is
    /// copied, an expression takes the program evaluated last).
    void NoteArgument(ArgSource source, valueType_t wanted, bool asText, const char* at, const value_t& v);
    /// The matcher wrote record `index` under name from the value taken last.
    void NoteRecord(short index, std::string_view name);
    /// The evaluator called a function: the line is not prepared.
    void NoteFunctionCall() { impure = true; }

    std::vector<RecordedArg> args;
    ExprProgram expression;          // the program of the expression evaluated last
    const char* lineBase = nullptr;  // the line the offsets count from
    bool impure = false;
    int16_t slots[kQueltMaxArgs] = {};
    char names[kQueltMaxArgs][PARMNAME_CHARS] = {};
};

/// The recorder of the line being prepared (null: none). The matcher and the
/// evaluator report to it; a command's own call runs without one.
MatchRecorder*& ActiveRecorder();

/// Sets the active recorder for a scope and puts the previous one back.
class RecorderScope {
public:
    explicit RecorderScope(MatchRecorder* r) : saved_(ActiveRecorder()) { ActiveRecorder() = r; }
    ~RecorderScope() { ActiveRecorder() = saved_; }
    RecorderScope(const RecorderScope&) = delete;
    RecorderScope& operator=(const RecorderScope&) = delete;

private:
    MatchRecorder* saved_;
};

}  // namespace ovcore::detail
