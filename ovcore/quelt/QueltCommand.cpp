// Command entry: running one command line (cut, echo, pre-processing hook,
// lookup, template trial, call).
#include "ovcore/quelt/QueltCommand.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "ovcore/base/HostCall.h"
#include "ovcore/base/internal/CaseBlind.h"
#include "ovcore/quelt/CallDef.h"
#include "ovcore/quelt/QueltState.h"
#include "ovcore/quelt/QueltSyntax.h"
#include "ovcore/quelt/QueltValue.h"
#include "ovcore/quelt/UnitTest.h"
#include "ovcore/quelt/internal/QueltInternal.h"
#include "ovcore/quelt/internal/QueltPrepared.h"
#include "ovcore/quelt/internal/QueltProgram.h"
#include "ovcore/quelt/internal/QueltStateInternal.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/text/OvText.h"

using ovcore::detail::MatchRecorder;
using ovcore::detail::PreparedLine;
using ovcore::detail::RecorderScope;

namespace {

// Puts a byte of the line back on every way out.
class CutAt {
public:
    CutAt(char* at, char with) : at_(at), saved_(*at) { *at_ = with; }
    ~CutAt() { *at_ = saved_; }
    CutAt(const CutAt&) = delete;
    CutAt& operator=(const CutAt&) = delete;

private:
    char* at_;
    char saved_;
};

bool EndsLine(char c) { return c == '\0' || c == '\r' || c == '\n'; }

// The three places a command name is looked up in, for the name [line, end).
// A name longer than the name buffer names nothing. The language's own
// dictionaries take a tab between two words as the blank their names hold;
// the host's loader sees the name as typed.
command_t** FindName(char* line, char* end, CallDef*** definition) {
    *definition = nullptr;
    if (end - line >= kQueltCommandNameBytes) return nullptr;
    CutAt cut(end, '\0');
    std::string key(line, static_cast<size_t>(end - line));
    std::replace(key.begin(), key.end(), '\t', ' ');
    if (command_t** found = QueltFindHostCommand(key.c_str())) return found;
    if (command_t** found = LoadCommandRsrc(line)) return found;
    if (QueltGetHiddenCommands()) *definition = LookupCallInfo(key.c_str());
    return nullptr;
}

// The first template mismatch of a trial: its code and template text.
struct Mismatch {
    const char* code = nullptr;
    std::string templ;

    // True (and remembered when first) for a template mismatch; false for
    // any other error, which ends the trial.
    bool Take(const XError& e, const char* tried) {
        int32_t level = e.FindLevel("OVT_BAD_ARG");
        const char* c = "OVT_BAD_ARG";
        if (level <= 0) {
            level = e.FindLevel("OVT_MISSING_ARG");
            c = "OVT_MISSING_ARG";
        }
        if (level <= 0) return false;
        if (!code) {
            code = c;
            if (level == e.GetTopLevel()) {
                // The matcher's own error: its template is the one tried, which
                // the parameter printer cannot render past 511 characters.
                templ = ovcore::detail::QueltParmText(tried);
            } else {
                char text[256];  // the saved template is at most 255 characters
                if (!e.GetParmAsString(text, sizeof text, level, "template", nullptr)) text[0] = '\0';
                templ = text;
            }
        }
        return true;
    }

    [[noreturn]] void Raise(const char* command) const {
        XError e(code ? code : "OVT_BAD_ARG", "str command", command, "str template", templ.c_str(), 0);
        +e;
        throw e;  // not reached: the error has a code
    }
};

const char* TextOf(OvText* t) {
    const char* s = t ? static_cast<char*>(*t) : nullptr;
    return s ? s : "";
}

// A script line being prepared while it runs from its text: its form, and
// the recorder its template trial reports to.
struct Preparing {
    explicit Preparing(PreparedLine* l) : line(l) {}
    PreparedLine* line;
    MatchRecorder recorder;
};

// One template tried: true when it matched and the command ran. A line
// being prepared keeps the form of the template that matched.
bool TryTemplate(CallDef** def, const char* name, const char* rest, const char* templ, const char* defaults,
                 parm_t* records, Mismatch* mismatch, Preparing* preparing = nullptr) {
    int16_t count = 0;
    try {
        const RecorderScope scope(preparing ? &preparing->recorder : nullptr);
        count = MatchSyntax(name, rest, templ, records);
    } catch (const XError& e) {
        if (!mismatch->Take(e, templ)) throw;
        return false;
    }
    const char* used = defaults && *defaults ? defaults : nullptr;
    if (preparing) preparing->line->Keep(def, used, &preparing->recorder, count, rest);
    CallCommand(def, count, records, used, nullptr);
    return true;
}

// A host resource's own templates, read through the host's readers; false
// when it has none.
bool RunResourceTemplates(command_t** rsrc, const char* name, const char* rest, parm_t* records) {
    char countField[] = "Count";
    char syntaxField[] = "syntax";
    char defaultsField[] = "defaults";
    const short n = tmpRHGetShort((*rsrc)->data, tmpOvTkTemplate, countField, 0);
    if (n < 1) return false;
    Mismatch mismatch;
    // The reader is told the buffer's size; the last byte stays a NUL whatever it writes.
    char templ[1024 + 1];
    char defaults[1024 + 1];
    // An int: a 16-bit index would wrap past a count of 32,767.
    for (int i = 1; i <= n; ++i) {
        templ[0] = '\0';
        defaults[0] = '\0';
        tmpRHGetString((*rsrc)->data, tmpOvTkTemplate, syntaxField, static_cast<short>(i), templ, 1024);
        tmpRHGetString((*rsrc)->data, tmpOvTkTemplate, defaultsField, static_cast<short>(i), defaults, 1024);
        templ[1024] = '\0';
        defaults[1024] = '\0';
        if (TryTemplate((*rsrc)->call, name, rest, templ, defaults, records, &mismatch)) return true;
    }
    mismatch.Raise(name);
}

void RunPositional(CallDef** def, const char* rest, parm_t* records, PreparedLine* prepared) {
    const int16_t count = TokenizeArgs(&rest, records);
    if (prepared) prepared->KeepPositional(def, records, count);
    CallCommand(def, count, records, nullptr, nullptr);
}

// The templates of a definition tried in order.
void RunTemplates(CallDef** def, const char* name, const char* rest, parm_t* records,
                  PreparedLine* prepared) {
    std::optional<Preparing> preparing;
    if (prepared) preparing.emplace(prepared);
    Mismatch mismatch;
    // A definition's template texts are never rewritten or freed (new
    // templates are added beside them), so they are read in place.
    for (int i = 0; i < (*def)->NumSyntax(); ++i) {
        const char* templ = TextOf((*def)->GetSyntax(i));
        const char* defaults = TextOf((*def)->GetDefaults(i));
        if (TryTemplate(def, name, rest, templ, defaults, records, &mismatch,
                        preparing ? &*preparing : nullptr))
            return;
    }
    mismatch.Raise(name);
}

// What becomes of the prepared form of the line at whole once the hook has
// run: run (true: the line is done), or recorded again, or passed by (null).
bool RunPrepared(PreparedLine** prepared, const char* whole) {
    PreparedLine* p = *prepared;
    if (p->Usable(whole)) {
        if (p->Run()) return true;
        *prepared = nullptr;  // a value raised: the text raises it in its place
    } else if (p->Refused(whole)) {
        *prepared = nullptr;
    } else {
        p->Begin(whole);
    }
    return false;
}

// Blanks, echo and hook: the line left to run (null when none is left). A
// prepared form is passed by when the hook may have changed the line.
char* Preprocess(char* line, PreparedLine** prepared) {
    while (*line && ovcore::detail::IsAsciiSpace(*line)) ++line;
    if (QueltGetEcho()) cprintf("Script>>> %s\n", line);
    if (QueltPreprocessProc hook = GetPreprocess(); hook && !EndsLine(*line)) {
        char* const before = line;
        line = ovcore::CallHost(hook, line);
        // Only a hook known to leave a line it does not take alone (the
        // on-handler hook) lets the line run from its prepared form.
        if (line != before || !ovcore::detail::PreprocessKeepsLines()) *prepared = nullptr;
    }
    return line && !EndsLine(*line) ? line : nullptr;
}

// Refuses the prepared form (when there is one) and passes it by.
void Refuse(PreparedLine** prepared) {
    if (*prepared) (*prepared)->Refuse();
    *prepared = nullptr;
}

// Steps after the cut: blanks, echo, hook, lookup, trial, call. A script
// line's prepared form (null: none) replaces lookup and trial when it can.
void RunLine(char* whole, PreparedLine* prepared) {
    char* const line = Preprocess(whole, &prepared);
    if (!line) return;
    if (prepared && RunPrepared(&prepared, whole)) return;
    // The host's loader may answer differently next time.
    if (ovcore::detail::QueltCommandLoaderInstalled()) Refuse(&prepared);

    // Every way on fills the records it hands over (the matcher clears all
    // of them, the positional reader writes those it counts).
    parm_t records[kQueltMaxArgs];
    command_t** rsrc = nullptr;
    CallDef** def = nullptr;
    char name[kQueltCommandNameBytes];
    const char* rest = LookupCommand(line, &rsrc, &def, name);

    // A host resource's own templates describe that command; the templates of
    // the definition it runs serve only a resource that has none.
    if (rsrc) Refuse(&prepared);  // a host resource is read through the host's readers
    if (rsrc && def && RunResourceTemplates(rsrc, name, rest, records)) return;
    if (def && (*def)->NumSyntax() > 0) return RunTemplates(def, name, rest, records, prepared);
    if (def) return RunPositional(def, rest, records, prepared);
    +XError("OVT_UNKNOWN_CMD", "str cmd", ovcore::detail::QueltParmText(line).c_str(), 0);
}

}  // namespace

char* LookupCommand(char* line, command_t*** resource, CallDef*** definition, char* name) {
    if (resource) *resource = nullptr;
    if (definition) *definition = nullptr;
    if (name) name[0] = '\0';
    if (!line || !ovcore::detail::IsAsciiAlpha(line[0])) +XError("OVT_NOT_A_COMMAND", 0);
    char* end = line + std::strcspn(line, " \t");
    CallDef** def = nullptr;
    command_t** rsrc = FindName(line, end, &def);
    if (!rsrc && !def && *end) {
        // Two words keep the one separator that stands between them.
        end = end + 1 + std::strcspn(end + 1, " \t");
        rsrc = FindName(line, end, &def);
    }
    if (name) {
        const long n = end - line < kQueltCommandNameBytes ? end - line : kQueltCommandNameBytes - 1;
        quelt::stpcpy(name, line, n);
    }
    if (rsrc) {
        char visible[] = "Visible";
        char executable[] = "Executable";
        const bool hiddenAway = !QueltGetHiddenCommands() &&
                                !tmpRHGetBitfield((*rsrc)->data, tmpOvTkTemplate, visible, 0) &&
                                !tmpRHGetBitfield((*rsrc)->data, tmpOvTkTemplate, executable, 0);
        if (hiddenAway) {
            rsrc = nullptr;
            def = nullptr;
        } else {
            def = (*rsrc)->call;
        }
    }
    if (resource) *resource = rsrc;
    if (definition) *definition = def;
    return end;
}

char* DoCommand(char* text) { return ovcore::detail::DoPreparedCommand(text, nullptr); }

namespace {
// Where a comment ("--") begins in the line's first length bytes (length: none).
size_t CommentAt(const char* text, size_t length) {
    const char* p = text;
    const char* const last = text + length;  // a "--" starts before the last byte
    while (last - p >= 2) {
        const auto* dash = static_cast<const char*>(std::memchr(p, '-', static_cast<size_t>(last - p - 1)));
        if (!dash) break;
        if (dash[1] == '-') return static_cast<size_t>(dash - text);
        p = dash + 1;
    }
    return length;
}
}  // namespace

char* ovcore::detail::DoPreparedCommand(char* text, PreparedLine* prepared, size_t lineLength) {
    if (!text) return nullptr;
    // A handler or hook that runs lines that run it again nests only as deep
    // as the stack allows.
    const ovcore::detail::QueltStackLevel stackLevel;
    const size_t length = lineLength != kLineLengthUnknown ? lineLength : std::strcspn(text, "\r\n");
    const size_t cut = CommentAt(text, length);
    {
        CutAt restore(text + cut, '\0');
        try {
            RunLine(text, prepared);
        } catch (const XError&) {
            throw;
        } catch (...) {
            XError e = OvCurrentExceptionAsXError();
            +e;
        }
    }
    return text + length;
}
