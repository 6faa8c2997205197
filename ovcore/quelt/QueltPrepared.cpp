// Prepared script lines: the prepared form of a line, and the forms kept per
// script record.
#include "ovcore/quelt/internal/QueltPrepared.h"

#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

#include "ovcore/base/ScopeExit.h"
#include "ovcore/quelt/QueltExpr.h"
#include "ovcore/quelt/QueltLexer.h"
#include "ovcore/quelt/internal/QueltInternal.h"
#include "ovcore/quelt/internal/QueltLexerInternal.h"
#include "ovcore/quelt/internal/QueltStateInternal.h"
#include "ovcore/runtime/XError.h"

namespace {

using namespace ovcore::detail;

// Values one prepared line computes on a pass (over every template its trial tried).
constexpr size_t kMaxPreparedValues = 64;

struct PreparedCache {
    bool enabled = true;
    int64_t runs = 0;  // lines run from their form, for the tests
    std::unordered_map<scriptRec_t**, std::unordered_map<int32_t, PreparedLine>> scripts;
    // The script of the last look-up: a loop asks for the same one over and over.
    scriptRec_t** lastScript = nullptr;
    std::unordered_map<int32_t, PreparedLine>* lastLines = nullptr;
};

PreparedCache& Cache() {
    static auto* cache = new PreparedCache;  // outlives every static destructor
    return *cache;
}

// The first line of text: up to its line end or NUL.
std::string_view FirstLine(const char* text) { return {text, std::strcspn(text, "\r\n")}; }

// Whether the first line of text is line (without scanning text for its end first).
bool IsFirstLine(const char* text, const std::string& line) {
    if (std::strncmp(text, line.c_str(), line.size()) != 0) return false;
    const char after = text[line.size()];
    return after == '\0' || after == '\r' || after == '\n';
}

// One value of a prepared line on this pass. Raises what computing it raises.
value_t Compute(const PreparedValue& p) {
    switch (p.source) {
        case ArgSource::kConstant: return QueltCopyValue(p.constant);
        case ArgSource::kVariable: {
            if (p.variable.id == xprSymbol) {
                QueltValueHolder found;
                const char* word = p.variable.value.text ? *p.variable.value.text : "";
                if (ReadVariableAt(word, &p.slot, &found.v)) {
                    CoerceValue(&found.v, p.wanted);
                    return found.Take();
                }
            }
            token t = QueltCopyToken(p.variable);
            const ovcore::ScopeExit release([&] { QueltReleaseToken(&t); });
            return TokenToValue(&t, p.wanted);
        }
        case ArgSource::kExpression: break;
    }
    QueltValueHolder h;
    EvaluateProgram(p.program, &h.v, p.wanted);
    if (p.asText) CoerceValue(&h.v, valString);
    return h.Take();
}

// The values of one pass, released unless handed to a record.
struct PassValues {
    value_t v[kMaxPreparedValues];
    size_t count = 0;
    PassValues() = default;
    PassValues(const PassValues&) = delete;
    PassValues& operator=(const PassValues&) = delete;
    ~PassValues() {
        for (size_t i = 0; i < count; ++i) ReleaseValue(&v[i]);
    }
};

}  // namespace

namespace ovcore::detail {

bool PreparedLinesEnabled() { return Cache().enabled; }

// ---- the prepared form ----

void PreparedLine::Clear() {
    for (PreparedValue& p : values_) {
        ReleaseValue(&p.constant);
        QueltReleaseToken(&p.variable);
    }
    values_.clear();
    recordValue_.clear();
    recordName_.clear();
    call_.Clear();
    ready_ = false;
}

bool PreparedLine::Usable(const char* text) const {
    return ready_ && generation_ == StateGeneration::Now() && call_.Current() && IsFirstLine(text, text_);
}

bool PreparedLine::Refused(const char* text) const {
    return !ready_ && generation_ == StateGeneration::Now() && IsFirstLine(text, text_);
}

void PreparedLine::Begin(const char* text) {
    Clear();
    generation_ = 0;  // nothing decided until Keep or Refuse
    text_.assign(FirstLine(text));
}

void PreparedLine::Refuse() {
    Clear();
    generation_ = StateGeneration::Now();
}

bool PreparedLine::KeepValue(RecordedArg* a, const char* line, PreparedValue* out) {
    out->source = a->source;
    out->wanted = a->wanted;
    out->asText = a->asText;
    switch (a->source) {
        case ArgSource::kConstant:
            out->constant = QueltCopyValue(a->constant);
            return a->constant.type != valTimecode;
        case ArgSource::kVariable: {
            const char* cursor = line + a->offset;
            NextToken(&cursor, &out->variable);
            return out->variable.value.type != valTimecode;
        }
        case ArgSource::kExpression: break;
    }
    out->program = std::move(a->program);
    for (const ExprStep& s : out->program.steps)
        if (s.operand.value.type == valTimecode) return false;
    if (out->program.steps.empty() || out->program.Depth() > kMaxProgramDepth) return false;
    FoldLiterals(out);
    return true;
}

void PreparedLine::FoldLiterals(PreparedValue* p) {
    for (const ExprStep& s : p->program.steps)
        if (s.kind == ExprStep::kOperand && s.operand.id != xprLiteral) return;
    // Only literals: every pass computes the same value, so it is computed
    // now. One that raises stays a program, to raise in its place each pass.
    QueltValueHolder h;
    try {
        EvaluateProgram(p->program, &h.v, p->wanted);
        if (p->asText) CoerceValue(&h.v, valString);
    } catch (const XError& e) {
        if (ovcore::detail::IsThreadKill(e)) throw;
        return;
    }
    p->constant = h.Take();
    p->source = ArgSource::kConstant;
    p->program.Clear();
}

void PreparedLine::Keep(CallDef** def, const char* defaults, MatchRecorder* recorder, short count,
                        const char* line) {
    Refuse();
    if (recorder->impure || recorder->args.size() > kMaxPreparedValues) return;
    try {
        values_.resize(recorder->args.size());
        for (size_t i = 0; i < recorder->args.size(); ++i)
            if (!KeepValue(&recorder->args[i], line, &values_[i])) return Refuse();
        for (short r = 0; r < count; ++r) {
            recordValue_.push_back(recorder->slots[r]);
            recordName_.emplace_back(recorder->names[r]);
        }
        KeepCall(def, defaults);
    } catch (...) {  // the form cannot be made: the line runs from its text
        ovcore::detail::PassThreadKill();
        return Refuse();
    }
}

void PreparedLine::KeepCall(CallDef** def, const char* defaults) {
    PlanRecord records[kQueltMaxArgs];
    if (recordValue_.size() > kQueltMaxArgs) return Refuse();
    for (size_t r = 0; r < recordValue_.size(); ++r) {
        const PreparedValue& v = values_[static_cast<size_t>(recordValue_[r])];
        records[r] = PlanRecord{recordName_[r].c_str(),
                                v.source == ArgSource::kConstant ? &v.constant : nullptr, recordValue_[r]};
    }
    if (!call_.Prepare(def, std::span(records, recordValue_.size()), defaults)) return Refuse();
    ready_ = true;
}

void PreparedLine::KeepPositional(CallDef** def, const parm_t* records, short count) {
    Refuse();
    try {
        for (short r = 0; r < count; ++r) {
            if (records[r].value.type == valTimecode) return Refuse();
            values_.emplace_back();
            values_.back().constant = QueltCopyValue(records[r].value);
            recordValue_.push_back(r);
            recordName_.emplace_back(records[r].name);
        }
        KeepCall(def, nullptr);
    } catch (...) {  // no memory for the form: the line runs from its text
        ovcore::detail::PassThreadKill();
        return Refuse();
    }
}

bool PreparedLine::Run() const {
    // Only computed values are made: constants are in the call's block already.
    PassValues values;
    try {
        for (const PreparedValue& p : values_) {
            values.v[values.count] = p.source == ArgSource::kConstant ? QueltEmptyValue() : Compute(p);
            ++values.count;
        }
    } catch (...) {  // the line's own text raises it again, in its place
        ovcore::detail::PassThreadKill();
        return false;
    }
    if (!call_.Run(values.v)) return false;
    ++Cache().runs;
    return true;
}

// ---- the forms kept per script ----

PreparedLine* PreparedLineOf(scriptRec_t** script, int32_t offset) {
    if (!script) return nullptr;
    try {
        PreparedCache& c = Cache();
        if (!c.enabled) return nullptr;
        if (c.lastScript != script) {
            c.lastLines = &c.scripts[script];
            c.lastScript = script;
        }
        return &(*c.lastLines)[offset];
    } catch (const std::bad_alloc&) {  // no room for the form: the line runs from its text
        return nullptr;
    }
}

void ForgetPreparedLines(scriptRec_t** script) {
    PreparedCache& c = Cache();
    if (c.lastScript == script) {
        c.lastScript = nullptr;
        c.lastLines = nullptr;
    }
    c.scripts.erase(script);
}

}  // namespace ovcore::detail

int64_t QueltPreparedRunsForTesting() { return Cache().runs; }

void QueltUsePreparedLinesForTesting(bool on) {
    PreparedCache& c = Cache();
    c.enabled = on;
    c.scripts.clear();
    c.lastScript = nullptr;
    c.lastLines = nullptr;
}
