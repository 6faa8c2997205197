// The control statements of scripts: iF in its one-line and block forms,
// repeat, foreach, on and Expect. None builds a structure ahead of time:
// each finds its block in the running level's text from the level's
// position and runs, passes over or searches its lines, then leaves the
// position after the block.
#include "ovcore/quelt/internal/QueltControl.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "ovcore/base/ScopeExit.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/quelt/CallDef.h"
#include "ovcore/quelt/QueltCommand.h"
#include "ovcore/quelt/QueltExpr.h"
#include "ovcore/quelt/QueltLexer.h"
#include "ovcore/quelt/QueltScript.h"
#include "ovcore/quelt/QueltState.h"
#include "ovcore/quelt/QueltValue.h"
#include "ovcore/quelt/UnitTest.h"
#include "ovcore/quelt/internal/QueltInternal.h"
#include "ovcore/quelt/internal/QueltLexerInternal.h"
#include "ovcore/quelt/internal/QueltPrepared.h"
#include "ovcore/quelt/internal/QueltScriptInternal.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/utils/CUtils.h"

namespace {

using namespace ovcore::detail;

constexpr int kMaxIfLevels = 16;

struct IfEntry {
    int32_t level;  // the script level the statement runs on
    int16_t index;  // its own iF level
};

// Open iF levels (1 to ifLevel), and the passing over of lines: while
// skipping, lines of the parts of every iF above skipLevel are passed over.
struct IfState {
    IfEntry stack[kMaxIfLevels + 1] = {};
    int32_t ifLevel = 0;
    bool skipping = false;
    int32_t skipLevel = 0;
};

IfState& Ifs() {
    static IfState* state = new IfState;  // outlives every static destructor
    return *state;
}

sptEntry_t& Top() { return ScriptTop(); }
int32_t& Pc() { return ScriptTop().pc; }

// Drops the open iF levels above `keep`; a passing-over that began above goes with them.
void DropIfLevelsAbove(int32_t keep) {
    IfState& s = Ifs();
    while (s.ifLevel > keep) s.stack[s.ifLevel--] = IfEntry{};
    if (s.skipping && s.skipLevel > s.ifLevel) s.skipping = false;
}

// ---- the text ----

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// At *position (blank lines and line ends passed first): a word or quoted
// text whose first characters are keyword, without case. Moves past it.
bool MatchKeywordAt(const char* text, int32_t* position, const char* keyword) {
    const char* p = text + *position;
    for (;;) {
        const char* q = p;
        while (*q == ' ' || *q == '\t') ++q;
        if (!IsLineEnd(*q)) break;
        p = q + 1;
    }
    while (*p == ' ' || *p == '\t' || *p == '\v' || *p == '\f') ++p;
    if (IsAsciiLetter(*p)) {
        // A word: the lexer would give a symbol (no operator begins with a
        // keyword), so the answer needs no token and no text.
        const char* end = p;
        while (IsAsciiLetter(*end) || (*end >= '0' && *end <= '9') || *end == '_') ++end;
        const size_t n = std::strlen(keyword);
        if (static_cast<size_t>(end - p) < n || CIstrncmp(p, keyword, static_cast<int32_t>(n)) != 0)
            return false;
        *position = static_cast<int32_t>(end - text);
        return true;
    }
    const char* cursor = p;
    token t;
    NextToken(&cursor, &t);
    const bool hit = t.id != xprEnd && t.value.type == valString && t.value.text &&
                     CIstrncmp(*t.value.text, keyword, static_cast<int32_t>(std::strlen(keyword))) == 0;
    QueltReleaseToken(&t);
    if (hit) *position = static_cast<int32_t>(cursor - text);
    return hit;
}

// Only blanks and tabs between position and the line's end (or the text's).
bool BlanksBeforeLineEnd(const char* text, int32_t position) {
    const char* p = text + position;
    while (*p == ' ' || *p == '\t') ++p;
    return *p == '\0' || IsLineEnd(*p);
}

// Passes over the current line; false when the text ended it.
bool SkipScriptLine() {
    sptEntry_t& top = Top();
    const char* text = ScriptText();
    const int32_t len = ScriptLength();
    top.lineStart = top.pc;
    const int32_t end = top.pc + static_cast<int32_t>(std::strcspn(text + top.pc, "\r\n"));
    if (end >= len) {
        top.pc = len;
        return false;
    }
    top.pc = end + 1;
    return true;
}

// Passes over lines inside the iF statement on this line, which runs so that
// it walks its own blocks; the passing ends with the statement.
class PassOver {
public:
    PassOver() {
        IfState& s = Ifs();
        if (!s.skipping) {
            s.skipping = true;
            s.skipLevel = s.ifLevel;
            began = true;
        }
    }
    ~PassOver() {
        if (began) Ifs().skipping = false;
    }
    PassOver(const PassOver&) = delete;
    PassOver& operator=(const PassOver&) = delete;

private:
    bool began = false;
};

// Runs (or passes over) the line at pc, then moves past white space. False
// when the line was the text's last.
bool RunBlockLine(bool run) {
    Top().lineStart = Top().pc;
    bool more;
    if (run && !Ifs().skipping) {
        more = StepScript();
    } else {
        int32_t p = Top().pc;
        if (MatchKeywordAt(ScriptText(), &p, "iF")) {
            // A nested iF still runs its line: its condition is evaluated and
            // it finds its own blocks, while none of its lines run.
            PassOver passing;
            more = StepScript();
        } else {
            more = SkipScriptLine();
        }
    }
    if (!more) return false;
    const char* text = ScriptText();
    const int32_t len = ScriptLength();
    int32_t& pc = Pc();
    while (pc < len && QueltIsSpace(text[pc])) ++pc;
    return true;
}

// A line of the block ended the level (exiT): the block ends with it, and
// the level's iF levels go when it pops.
bool LevelEnded() { return ScriptLevelExited(); }

// ---- iF levels ----

void PushIfLevel() {
    IfState& s = Ifs();
    if (s.ifLevel + 1 > kMaxIfLevels) {
        cprintf(" IF LEVEL EXCEEDS nexted maximun of %d\n", kMaxIfLevels);
        +XError("OVT_RECURSION", 0);  // a 17th level has no room: nothing is opened
    }
    ++s.ifLevel;
    s.stack[s.ifLevel] = IfEntry{QueltScriptLevel(), static_cast<int16_t>(s.ifLevel)};
}

void PopIfLevel() {
    IfState& s = Ifs();
    if (s.skipping && s.skipLevel == s.ifLevel) s.skipping = false;
    s.stack[s.ifLevel] = IfEntry{};
    --s.ifLevel;
}

// Closes the statement's level after checking that it is the top one.
void CloseIf(const char* who) {
    IfState& s = Ifs();
    const IfEntry& top = s.stack[s.ifLevel];
    if (s.ifLevel < 1 || top.level != QueltScriptLevel() || top.index != s.ifLevel) {
        cprintf("%sIf not ok to pop, stacks are %x != %x\n", who, static_cast<unsigned>(top.level),
                static_cast<unsigned>(QueltScriptLevel()));
        cprintf("%sIf not ok to pop, levels %x != %x\n", who, static_cast<unsigned>(top.index),
                static_cast<unsigned>(s.ifLevel));
        return;
    }
    PopIfLevel();
}

// ---- iF ----

// Where a one-line iF's statement holds END iF and ELSE (npos: nowhere).
struct OneLineIfParts {
    size_t endAt = std::string::npos;
    size_t elseAt = std::string::npos;
    size_t afterElse = std::string::npos;
    bool timecode = false;  // a timecode literal: its lexing follows the default format
};

OneLineIfParts FindOneLineIfParts(const std::string& s) {
    OneLineIfParts parts;
    size_t previousEnd = std::string::npos;
    const char* cursor = s.c_str();
    for (;;) {
        const char* start = cursor;
        while (*start != '\n' && QueltIsSpace(*start)) ++start;
        token t;
        NextToken(&cursor, &t);
        if (t.id == xprEnd) {
            QueltReleaseToken(&t);
            break;
        }
        const size_t at = static_cast<size_t>(start - s.c_str());
        if (previousEnd != std::string::npos && parts.endAt == std::string::npos && TokenIsWord(&t, "iF"))
            parts.endAt = previousEnd;
        previousEnd = TokenIsWord(&t, "end") ? at : std::string::npos;
        if (parts.elseAt == std::string::npos && TokenIsWord(&t, "else")) {
            parts.elseAt = at;
            parts.afterElse = static_cast<size_t>(cursor - s.c_str());
        }
        parts.timecode = parts.timecode || t.value.type == valTimecode;
        QueltReleaseToken(&t);
    }
    return parts;
}

// The parts of a statement, remembered by its text while prepared lines are
// in use: a loop splits the same few statements on every pass.
OneLineIfParts OneLineIfPartsOf(const std::string& s) {
    static auto* known = new std::unordered_map<std::string, OneLineIfParts>;
    if (!PreparedLinesEnabled()) return FindOneLineIfParts(s);
    if (auto it = known->find(s); it != known->end()) return it->second;
    const OneLineIfParts parts = FindOneLineIfParts(s);
    if (parts.timecode) return parts;
    if (known->size() >= 1024) known->clear();  // a bound, not a policy: scripts hold few
    known->emplace(s, parts);
    return parts;
}

// Whether only the end of the line follows at text.
bool AtLineEnd(const char* text) {
    token t;
    NextToken(&text, &t);
    const bool end = t.id == xprEnd;
    QueltReleaseToken(&t);
    return end;
}

// The statement of a one-line iF: cut at ELSE and END iF (a CR LF written
// over the keyword's first two letters), then run the part the condition picks.
void SplitOneLineIf(const char* statement, bool condition, bool* complete, bool* elseFollows) {
    *complete = false;
    *elseFollows = false;
    std::string s(statement);
    const OneLineIfParts parts = OneLineIfPartsOf(s);
    if (parts.endAt != std::string::npos) {
        *complete = true;
        s[parts.endAt] = '\r';
        s[parts.endAt + 1] = '\n';
    }
    if (parts.elseAt != std::string::npos) {
        if (!*complete) {
            if (AtLineEnd(s.c_str() + parts.afterElse))
                *elseFollows = true;
            else
                *complete = true;
        }
        s[parts.elseAt] = '\r';
        s[parts.elseAt + 1] = '\n';
    }
    if (Ifs().skipping) return;
    if (condition)
        DoCommand(s.data());
    else if (parts.elseAt != std::string::npos && *complete)
        DoCommand(s.data() + parts.afterElse);
}

void RunThenPart(int32_t position, bool* elseFound, bool run, bool blockForm) {
    *elseFound = false;
    Pc() = position;
    if (!blockForm && !BlanksBeforeLineEnd(ScriptText(), Pc())) {
        if (RunBlockLine(run)) {
            int32_t p = Pc();
            if (MatchKeywordAt(ScriptText(), &p, "else")) {
                *elseFound = true;
                Pc() = p;
            } else {
                CloseIf("THEN ** ");
            }
        }
        return;
    }
    for (;;) {
        int32_t p = Pc();
        if (MatchKeywordAt(ScriptText(), &p, "else")) {
            *elseFound = true;
            Pc() = p;
            IfState& s = Ifs();
            if (s.skipping && s.ifLevel <= s.skipLevel) s.skipping = false;
            return;
        }
        p = Pc();
        if (MatchKeywordAt(ScriptText(), &p, "end") && MatchKeywordAt(ScriptText(), &p, "iF")) {
            Pc() = p;
            CloseIf("THEN ** ");
            return;
        }
        if (!RunBlockLine(run))
            +XError("OVT_IF_EXPECTING", "str badtoken", "end of script", "str expected", "else OR end iF", 0);
        if (LevelEnded()) return;
    }
}

void RunElsePart(int32_t position, bool run, bool blockForm) {
    Pc() = position;
    if (!blockForm && !BlanksBeforeLineEnd(ScriptText(), Pc())) {
        RunBlockLine(run);
        CloseIf("ELSE ONELINE ** ");
        return;
    }
    for (;;) {
        int32_t p = Pc();
        if (MatchKeywordAt(ScriptText(), &p, "else"))
            +XError("OVT_IF_EXPECTING", "str badtoken", "else", "str expected", "end iF or NL", 0);
        p = Pc();
        if (MatchKeywordAt(ScriptText(), &p, "end") && MatchKeywordAt(ScriptText(), &p, "iF")) {
            Pc() = p;
            SkipScriptLine();
            CloseIf("ELSE ** ");
            return;
        }
        if (!RunBlockLine(run))
            +XError("OVT_IF_EXPECTING", "str badtoken", "end of script", "str expected", "end iF", 0);
        if (LevelEnded()) return;
    }
}

// ---- repeat ----

bool EvaluateCondition(const char* text) {
    value_t v;
    EvaluateExpression(text ? text : "", &v, valBoolean, nullptr);
    const bool yes = v.longVal != 0;
    ReleaseValue(&v);
    return yes;
}

// Runs the lines from start to end; true when the text's last line ran.
bool RunRepeatBody(int32_t start, int32_t end) {
    CountScriptStep();
    ForgetScriptExit();  // an exiT ends one pass only
    Pc() = start;
    while (Pc() < end)
        if (!RunBlockLine(true)) return true;
    return false;
}

// ---- foreach ----

constexpr size_t kMaxElement = 256;

// The next non-empty element of the comma-separated list at *offset, assigned
// to the variable; false at the list's end.
bool NextListElement(const std::string& list, const char* variable, size_t* offset) {
    while (*offset < list.size()) {
        const size_t start = *offset;
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        *offset = comma < list.size() ? comma + 1 : list.size();
        if (comma == start) continue;
        if (comma - start > kMaxElement) {
            cprintf("  max element size exceeded \n\n");
            return false;
        }
        SetVariable(variable, list.substr(start, comma - start).c_str(), scopeExisting);
        return true;
    }
    return false;
}

// How a walk of the loop's body ended.
enum class Walk { kEnd, kTextEnded, kExited };

// Walks the loop's body once from body; *endAt gets the position after "end
// foreach".
Walk WalkForeachBody(int32_t body, bool passing, int loopLevel, int32_t* endAt) {
    Pc() = body;
    for (;;) {
        int32_t p = Pc();
        if (MatchKeywordAt(ScriptText(), &p, "exit") && MatchKeywordAt(ScriptText(), &p, "foreach")) {
            passing = true;
            Pc() = p;
        }
        if (MatchKeywordAt(ScriptText(), &p, "end") && MatchKeywordAt(ScriptText(), &p, "foreach") &&
            QueltScriptLevel() == loopLevel) {
            Pc() = p;
            *endAt = p;
            return Walk::kEnd;
        }
        if (!RunBlockLine(!passing)) {
            cprintf(" Error foreach: end of script reach without end foreach \n\n");
            return Walk::kTextEnded;
        }
        if (LevelEnded()) return Walk::kExited;
    }
}

// ---- on ----

// The parameter names of an on-handler: the text cut at every blank and tab.
std::vector<std::string> SplitParmNames(const char* parms) {
    std::vector<std::string> names;
    if (!parms || !*parms) return names;
    const char* p = parms;
    for (;;) {
        const size_t n = std::strcspn(p, " \t");
        names.emplace_back(p, n);
        if (p[n] == '\0') break;
        p += n + 1;
    }
    return names;
}

// The counted forms ("with <variable> = start to end", "... down to end"):
// the counter is set before each round.
void RunCountedRepeat(const char* variable, int64_t start, int64_t end, int64_t step, int32_t body,
                      int32_t stop) {
    bool atEnd = false;
    for (int64_t i = start; (step > 0 ? i <= end : i >= end) && !atEnd; i += step) {
        SetVariable(variable, std::to_string(i).c_str(), scopeLocal);
        atEnd = RunRepeatBody(body, stop);
    }
}

// The rounds of a repeat loop of the form loopType (1 to 6; others run none).
void RunRepeatLoop(int32_t loopType, const char* condition, const char* variable, int32_t start, int32_t end,
                   int32_t body, int32_t stop) {
    bool atEnd = false;
    switch (loopType) {
        case 1:
            for (int64_t i = 0; i < end && !atEnd; ++i) atEnd = RunRepeatBody(body, stop);
            break;
        case 2:
            while (!atEnd && !EvaluateCondition(condition)) atEnd = RunRepeatBody(body, stop);
            break;
        case 3:
            while (!atEnd && EvaluateCondition(condition)) atEnd = RunRepeatBody(body, stop);
            break;
        case 4: RunCountedRepeat(variable, start, end, 1, body, stop); break;
        case 5: RunCountedRepeat(variable, start, end, -1, body, stop); break;
        case 6:
            while (!atEnd) atEnd = RunRepeatBody(body, stop);
            break;
        default: break;
    }
}

}  // namespace

namespace ovcore::detail {

void DiscardIfLevelsOf(int level) {
    IfState& s = Ifs();
    int32_t keep = s.ifLevel;
    while (keep > 0 && s.stack[keep].level >= level) --keep;
    DropIfLevelsAbove(keep);
}

void ResetIfLevels() { DropIfLevelsAbove(0); }

void IfCommand(int32_t stmtType, unsigned char condition, const char* stmt) {
    PrintCallParms(stmtType, condition, stmt);
    RequireScript();
    const int32_t p0 = Pc();
    PushIfLevel();
    if (stmtType == 2) {
        int32_t p = Pc();
        if (!MatchKeywordAt(ScriptText(), &p, "then"))
            +XError("OVT_MISSING_KEYWORD", "str missing", "then", "str keyword", "iF", 0);
        Pc() = p;
    }
    const bool given = stmt && !BlanksBeforeLineEnd(stmt, 0);
    if (given) {
        bool complete = false, elseFollows = false;
        SplitOneLineIf(stmt, condition != 0, &complete, &elseFollows);
        if (complete) {
            CloseIf("");
        } else if (elseFollows) {
            RunElsePart(Pc(), !condition, true);
        } else {
            int32_t p = p0;
            if (MatchKeywordAt(ScriptText(), &p, "else")) {
                Pc() = p;
                RunElsePart(p, !condition, false);
            } else {
                CloseIf("");
            }
        }
        return;
    }
    bool elseFound = false;
    RunThenPart(Pc(), &elseFound, condition != 0, stmtType == 1);
    if (elseFound) RunElsePart(Pc(), !condition, false);
}

void RepeatCommand(int32_t loopType, const char* condition, const char* variable, int32_t start,
                   int32_t end) {
    PrintCallParms(loopType, condition, variable, start, end);
    RequireScript();
    const int32_t body = Pc();
    const int32_t stop = FindInScript("end repeat");
    if (stop < 0) +XError("OVT_MISSING_END", "str command", "Repeat", 0);
    RunRepeatLoop(loopType, condition, variable, start, end, body, stop);
    ForgetScriptExit();
    Pc() = stop + 10;
}

void ForeachCommand(const char* variable, const char* list) {
    PrintCallParms(variable, list);
    RequireScript();
    if (!list || !*list) {
        cprintf("Error:: foreach var missing list\n\n");
        return;
    }
    const std::string items(list);
    const std::string name(variable ? variable : "");
    const int32_t body = Pc();
    PushScript(Top().script, 0);
    const int loopLevel = QueltScriptLevel();
    int32_t endAt = -1;
    Walk walk = Walk::kEnd;
    {
        const ovcore::ScopeExit pop([] { PopScript(); });
        size_t offset = 0;
        bool any = false;
        while (walk == Walk::kEnd && NextListElement(items, name.c_str(), &offset)) {
            any = true;
            CountScriptStep();
            walk = WalkForeachBody(body, false, loopLevel, &endAt);
        }
        if (!any) walk = WalkForeachBody(body, true, loopLevel, &endAt);
        if (QueltScriptLevel() != loopLevel) cprintf("       foreach:: mismatch foreach  end foreach \n\n");
    }
    if (walk == Walk::kEnd) {
        if (endAt >= 0) Pc() = endAt;
    } else {
        // The loop ran to the text's end, or exiT ended it: the lines after
        // it were the loop's and have been walked, so the level ends too
        // (they ran a second time, outside the loop).
        Pc() = ScriptLength();
        if (walk == Walk::kExited) MarkScriptExit();
    }
}

void OnCommand(const char* handlerName, const char* parms) {
    PrintCallParms(handlerName, parms);
    RequireScript();
    const std::string name(handlerName ? handlerName : "");
    const std::vector<std::string> names = SplitParmNames(parms);
    // The record holds 16 names of 31 characters: a longer list is refused, not cut.
    bool fits = names.size() <= static_cast<size_t>(kScriptMaxParms);
    for (const std::string& n : names) fits = fits && n.size() < static_cast<size_t>(PARMNAME_CHARS);
    if (!fits) +XError("OVT_FUNCTION_PARMS", "str line", QueltParmText(parms).c_str(), 0);

    const std::string marker = "end " + name;
    // The marker counts only as a line of its own: "end f" also begins "end
    // foreach" and may stand inside a text.
    const int32_t found = FindLineInScript(marker);
    if (found < 0) +XError("OVT_MISSING_END", "str command", "ON", 0);

    const int32_t bodyLength = found - Pc();
    auto record = reinterpret_cast<scriptHdl>(OvNewHandleClear(static_cast<int32_t>(sizeof(scriptRec_t))));
    ovcore::ScopeExit drop([record] {
        if ((*record)->scriptText) OvDisposeHandle((*record)->scriptText);
        OvDisposeHandle(reinterpret_cast<Handle>(record));
    });
    scriptRec_t& r = **record;
    quelt::stpcpy(r.scriptName, name.c_str(), kScriptNameChars);
    for (size_t i = 0; i < names.size(); ++i)
        quelt::stpcpy(r.parmNames[i], names[i].c_str(), PARMNAME_CHARS - 1);
    r.parmCount = static_cast<int16_t>(names.size());
    Handle body = OvNewHandle(bodyLength + 1);
    std::memcpy(*body, ScriptText() + Pc(), static_cast<size_t>(bodyLength));
    (*body)[bodyLength] = '\0';
    (*record)->scriptText = body;
    (*record)->len = bodyLength;
    AddScriptHandler(name.c_str(), record);
    drop.Release();  // the handler table's now
    Pc() = found + static_cast<int32_t>(marker.size());
}

void ExpectCommand(const char* excCode) {
    PrintCallParms(excCode);
    RequireScript();
    const std::string code(excCode ? excCode : "");
    const int32_t stop = FindInScript("end expect");
    if (stop < 0) +XError("OVT_MISSING_END", "str command", "Expect", 0);
    bool last = false;
    while (Pc() < stop && !last) {
        const int32_t ifBefore = Ifs().ifLevel;
        try {
            last = !ExecuteScriptLine();
        } catch (XError& e) {
            // An interrupt, or its thread's deletion, ends the script whatever
            // the block expects (an expected OVT_SCRIPT_FAILED wraps a kill too).
            if (ScriptInterrupted() || IsThreadKill(e) || !e.FindCode(code.c_str())) throw;
            // The expected error may have left iF levels of this script level
            // open; they must not swallow the lines after the block.
            DropIfLevelsAbove(ifBefore);
            continue;
        }
        +XError("OVT_MISSED_EXCEPTION", "str exc", code.c_str(), 0);
    }
    ForgetScriptExit();
    Pc() = stop + 10;
}

}  // namespace ovcore::detail
