// Prepared script lines: a script line is read once into the form its
// command runs from (the definition it names, the template's defaults, and
// for each argument record either a value already converted or the tokens of
// the expression that yields it), and later passes run that form instead of
// matching the text again.
//
// A line is prepared only when matching it has no effect but its records:
// its expressions call no function, it names a registered definition (no
// host resource or loader), and the pre-processing hook is none or the
// on-handler hook. Reading the line again would then take the same
// arguments from the same places, so only their values are computed on each
// pass, in the order the trial computed them, with the same evaluator. When
// one of them raises, the pass runs the line from its text instead, which
// raises the very error the trial would (nothing it ran can be seen).
//
// Anything a prepared line relies on that can change (a definition or
// template added, host commands, the loader, the hook, the hidden-commands
// flag, on-handlers, a state reset) bumps one generation counter; a prepared
// line of an older generation is read again. Each line also keeps its text,
// so a script record reloaded or rewritten at the same address never runs a
// stale form.
#pragma once

#include "ovcore/quelt/CallDef.h"
#include "ovcore/quelt/Quelt.h"
#include "ovcore/quelt/QueltScript.h"
#include "ovcore/quelt/internal/CallPlan.h"
#include "ovcore/quelt/internal/QueltInternal.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovcore::detail {

/// The generation prepared lines are checked against.
uint64_t PreparedGeneration();
/// Makes every prepared line stale (something a line's meaning relies on changed).
void InvalidatePreparedLines();

/// A number read from a variable's text, with the text it was read from:
/// reading the same text again gives the same number.
struct NumberMemo {
    std::string text;
    value_t value = QueltEmptyValue();
    bool held = false;
};

/// TextToValue(text, valAny), from memo when it holds text's number (it
/// then holds the number read now). Raises memory errors.
value_t ReadVariableText(const std::string& text, NumberMemo* memo);

/// SetVariable with n's decimal text; a later read of that text while no
/// variable was written since answers n without reading the text. Raises
/// as SetVariable.
void SetVariableInteger(const char* name, int32_t n, scope_t scope);

/// Where a variable's name was last found (null: nowhere), valid while the
/// variables' generation is the one noted.
struct VariableSlot {
    uint64_t generation = 0;
    const std::string* text = nullptr;
    NumberMemo number;
};

/// ReadVariable through slot: looks the name up only when a variable or
/// constant was made or forgotten since slot was filled. Raises as ReadVariable.
bool ReadVariableAt(const char* name, VariableSlot* slot, value_t* result);

/// A copy of a value owning its own text. Raises memory errors.
value_t QueltCopyValue(const value_t& v);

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

/// How one value of a prepared line is computed on each pass.
struct PreparedValue {
    ArgSource source = ArgSource::kConstant;
    valueType_t wanted = valAny;
    bool asText = false;
    value_t constant = QueltEmptyValue();  // kConstant
    token variable = QueltEmptyToken();    // kVariable
    mutable VariableSlot slot;             // kVariable: where it was found
    ExprProgram program;                   // kExpression
};

/// The prepared form of one script line.
class PreparedLine {
public:
    PreparedLine() = default;
    ~PreparedLine() { Clear(); }
    PreparedLine(const PreparedLine&) = delete;
    PreparedLine& operator=(const PreparedLine&) = delete;

    /// Whether the line at text (its first line) may run from this form.
    bool Usable(const char* text) const;
    /// Whether the line at text was refused in this generation (run from text without recording).
    bool Refused(const char* text) const;
    /// Forgets the form and notes the line at text, for recording it again.
    void Begin(const char* text);
    /// Keeps the form of a template trial that matched: the definition, the
    /// defaults, the values the recorder noted (it gives up their programs)
    /// and the records' sources; a variable's token is read from the line
    /// the recorder matched. Refuses the line (run from text from now on)
    /// when the trial called a function or a value cannot be prepared.
    /// Raises nothing.
    void Keep(CallDef** def, const char* defaults, MatchRecorder* recorder, short count, const char* line);
    /// Keeps a positional call: the records are constants.
    void KeepPositional(CallDef** def, const parm_t* records, short count);
    /// Refuses the line for this generation.
    void Refuse();
    /// Runs the form: the values in order, then the call. False (nothing
    /// run, nothing left allocated) when a value raised: the caller runs
    /// the line from its text. Raises what the call raises.
    bool Run() const;

private:
    void Clear();
    bool KeepValue(RecordedArg* a, const char* line, PreparedValue* out);
    /// Makes an expression of literals alone the constant it computes.
    static void FoldLiterals(PreparedValue* p);
    /// Plans the call of def with the records (recordValue_, recordName_).
    void KeepCall(CallDef** def, const char* defaults);

    uint64_t generation_ = 0;
    bool ready_ = false;
    std::string text_;  // the line as it was prepared
    std::vector<PreparedValue> values_;
    std::vector<int16_t> recordValue_;  // per record: its index in values_
    std::vector<std::string> recordName_;
    CallPlan call_;
};

/// The prepared line of the script record at offset (made empty on first
/// use); null while prepared lines are switched off. Raises memory errors.
PreparedLine* PreparedLineOf(scriptHdl script, int32_t offset);
/// Forgets the prepared lines of a script record (it is being disposed).
void ForgetPreparedLines(scriptHdl script);

/// Whether prepared lines (and the statements' remembered readings) are in use.
bool PreparedLinesEnabled();

/// A line length the caller has not measured.
constexpr size_t kLineLengthUnknown = SIZE_MAX;

/// DoCommand with the prepared form of the line (null: as DoCommand);
/// lineLength, when known, is where the first line of text ends (its line
/// end or NUL), so the line is not scanned for it again.
char* DoPreparedCommand(char* text, PreparedLine* line, size_t lineLength = kLineLengthUnknown);

}  // namespace ovcore::detail
