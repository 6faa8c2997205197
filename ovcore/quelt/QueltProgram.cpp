// Expression programs and the recorder a line being prepared reports to.
#include "ovcore/quelt/internal/QueltProgram.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "ovcore/quelt/internal/QueltInternal.h"
#include "ovcore/quelt/internal/QueltLexerInternal.h"

namespace ovcore::detail {

// Holds an expression as a list of steps and collects what the arguments of a line being matched
// came from. NoteArgument stores one argument, taking over the steps gathered in expression, and
// NoteRecord then ties a record to the argument noted last, so it must follow. Operand tokens and
// constants are copies, released by Clear and the recorder's destructor.
MatchRecorder*& ActiveRecorder() {
    static MatchRecorder* active = nullptr;
    return active;
}

// ---- expression programs ----

ExprProgram& ExprProgram::operator=(ExprProgram&& other) noexcept {
    if (this != &other) {
        // Releases the operand tokens held so far before their steps are overwritten.
        Clear();
        steps = std::move(other.steps);
        other.steps.clear();
    }
    return *this;
}

void ExprProgram::AddOperand(const token& t) {
    steps.emplace_back();
    steps.back().operand = QueltCopyToken(t);
}

void ExprProgram::AddOperator(ExprStep::Kind kind, int32_t op) {
    steps.emplace_back();
    steps.back().kind = kind;
    steps.back().op = op;
}

// An operand adds a value and a binary operator turns two into one; other steps leave the count
// alone. Three operands, then two binary operators, give 3.
size_t ExprProgram::Depth() const {
    size_t now = 0, most = 0;
    for (const ExprStep& s : steps) {
        if (s.kind == ExprStep::kOperand) most = std::max(most, ++now);
        if (s.kind == ExprStep::kBinary && now > 0) --now;
    }
    return most;
}

void ExprProgram::Clear() {
    for (ExprStep& s : steps) QueltReleaseToken(&s.operand);
    steps.clear();
}

// ---- the recorder ----

MatchRecorder::~MatchRecorder() {
    for (RecordedArg& a : args) ReleaseValue(&a.constant);
}

void MatchRecorder::NoteArgument(ArgSource source, valueType_t wanted, bool asText, const char* at,
                                 const value_t& v) {
    RecordedArg a;
    a.source = source;
    a.wanted = wanted;
    a.asText = asText;
    // KeepValue lexes a variable again from this offset, so at must point into the text at
    // lineBase.
    a.offset = static_cast<int32_t>(at - lineBase);
    // The move empties expression for the next argument.
    if (source == ArgSource::kExpression) a.program = std::move(expression);
    args.push_back(std::move(a));
    // Copied after the slot exists, so the recorder owns it on every path.
    if (source == ArgSource::kConstant) args.back().constant = QueltCopyValue(v);
}

void MatchRecorder::NoteRecord(short index, std::string_view name) {
    if (index < 0 || index >= kQueltMaxArgs || args.empty()) return;
    slots[index] = static_cast<int16_t>(args.size() - 1);
    // Longer names are cut, leaving room for the zero.
    const size_t n = name.size() < PARMNAME_CHARS - 1 ? name.size() : PARMNAME_CHARS - 1;
    std::memcpy(names[index], name.data(), n);
    names[index][n] = '\0';
}

}  // namespace ovcore::detail
