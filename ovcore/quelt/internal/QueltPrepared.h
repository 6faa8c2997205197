// Prepared script lines (QueltPrepared.cpp; DoPreparedCommand in
// QueltCommand.cpp): a script line is read once into the form its command
// runs from (the definition it names, the template's defaults, and for each
// argument record either a value already converted or the program of the
// expression that yields it), and later passes run that form instead of
// matching the text again.
//
// A line is prepared only when matching it has no effect but its records:
// its expressions call no function, it names a registered definition (no
// host resource or loader), and the pre-processing hook is none or one that
// leaves the lines it does not take alone (the on-handler hook). Reading the
// line again would then take the same arguments from the same places, so
// only their values are computed on each pass, in the order the trial
// computed them, with the same evaluator. When one of them raises, the pass
// runs the line from its text instead, which raises the very error the trial
// would (nothing it ran can be seen).
//
// Anything a prepared line relies on that can change is the language state,
// whose every change moves its generation (QueltStateInternal.h); a prepared
// line of an older generation is read again. Each line also keeps its text,
// so a script record reloaded or rewritten at the same address never runs a
// stale form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ovcore/quelt/CallDef.h"
#include "ovcore/quelt/QueltValue.h"
#include "ovcore/quelt/internal/CallPlan.h"
#include "ovcore/quelt/internal/QueltProgram.h"

struct scriptRec_t;

namespace ovcore::detail {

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
/// use); null while prepared lines are switched off, or when there is no
/// memory for it (the line runs from its text). Raises nothing.
PreparedLine* PreparedLineOf(scriptRec_t** script, int32_t offset);
/// Forgets the prepared lines of a script record (it is being disposed).
void ForgetPreparedLines(scriptRec_t** script);

/// Whether prepared lines (and the statements' remembered readings) are in use.
bool PreparedLinesEnabled();

/// A line length the caller has not measured.
constexpr size_t kLineLengthUnknown = SIZE_MAX;

/// DoCommand with the prepared form of the line (null: as DoCommand);
/// lineLength, when known, is where the first line of text ends (its line
/// end or NUL), so the line is not scanned for it again.
char* DoPreparedCommand(char* text, PreparedLine* line, size_t lineLength = kLineLengthUnknown);

}  // namespace ovcore::detail

// ---- for tests ----

/// On (the default): script lines run from their prepared form after their
/// first pass. Off: every line is read from its text on every pass. Either
/// way the prepared forms kept so far are forgotten. For tests comparing the
/// two ways of running a line.
void QueltUsePreparedLinesForTesting(bool on);
/// How many lines have run from their prepared form in this process.
int64_t QueltPreparedRunsForTesting();
