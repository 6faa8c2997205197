// Syntax templates: reading a command's template token by token and matching
// the rest of a command line against it into named argument records.
#include "ovcore/quelt/QueltSyntax.h"

#include <cstring>
#include <string>

#include "ovcore/base/ScopeExit.h"
#include "ovcore/base/internal/CaseBlind.h"
#include "ovcore/quelt/CallDef.h"
#include "ovcore/quelt/QueltExpr.h"
#include "ovcore/quelt/QueltLexer.h"
#include "ovcore/quelt/QueltValue.h"
#include "ovcore/quelt/internal/QueltInternal.h"
#include "ovcore/quelt/internal/QueltProgram.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/utils/CUtils.h"

using ovcore::detail::QueltIsSpace;

namespace {

// Optional parts nest at most this deep.
constexpr int kMaxOptionalDepth = 32;

// The template being matched, for the error of one that yields too many records.
const char* gTemplate = "";

bool IsWordChar(char c) { return ovcore::detail::IsAsciiAlnum(c) || c == '_'; }

char Lower(char c) { return ovcore::detail::AsciiLower(c); }

}  // namespace

namespace {

// 'word': the literal's word; answers past the closing quote.
const char* ReadQuotedWord(const char* p, std::string* text) {
    const char* start = ++p;
    while (IsWordChar(*p)) ++p;
    if (text) text->assign(start, static_cast<size_t>(p - start));
    const char* close = std::strchr(p, '\'');
    if (!close) +XError("OVT_SYNTAX_QUOTE", 0);
    return close + 1;
}

// <name:letters>: the text between the braces; answers past the '>'.
const char* ReadParmToken(const char* p, std::string* text) {
    const char* close = std::strchr(p, '>');
    if (!close) +XError("OVT_MISSING_BRACE", 0);
    if (text) text->assign(p + 1, static_cast<size_t>(close - p - 1));
    return close + 1;
}

const char* ReadWordToken(const char* p, std::string* text) {
    const char* start = p++;
    while (IsWordChar(*p) || *p == '+') ++p;
    if (text) text->assign(start, static_cast<size_t>(p - start));
    return p;
}

// The token at p (no blanks before it): its kind in *k; answers past it.
const char* ReadSyntaxToken(const char* p, stxType_t* k, std::string* text) {
    const char c = *p;
    switch (c) {
        case '\0': *k = stxEnd; return p;
        case '\'': *k = stxLiteral; return ReadQuotedWord(p, text);
        case '=':
            if (text) text->assign(1, '=');
            *k = stxLiteral;
            return p + 1;
        case '<': *k = stxParm; return ReadParmToken(p, text);
        case '[': *k = stxOptStart; return p + 1;
        case ']': *k = stxOptEnd; return p + 1;
        case '{':
        case '|':
        case '}': +XError("OVT_OLD_SYNTAX", "char ch", static_cast<int>(c), 0); return p;
        default:
            if (!IsWordChar(c) && c != '-') +XError("OVT_SYNTAX_CHAR", 0);
            *k = stxWord;
            return ReadWordToken(p, text);
    }
}

}  // namespace

void GetSyntaxToken(const char** cursor, stxType_t* kind, std::string* text) {
    if (!cursor) {
        OV_ASSERT_FAILED("input != NULL");
        return;
    }
    if (text) text->clear();
    stxType_t k = stxEnd;
    const char* p = *cursor;
    while (*p && QueltIsSpace(*p)) ++p;
    p = ReadSyntaxToken(p, &k, text);
    *cursor = p;
    if (kind) *kind = k;
}

namespace {

const char* SkipSyntaxTo(const char* templ, stxType_t wanted) {
    int depth = 0;
    for (;;) {
        stxType_t k;
        GetSyntaxToken(&templ, &k, nullptr);
        if (k == stxEnd) return nullptr;
        if (k == wanted && depth == 0) return templ;
        if (k == stxOptStart) ++depth;
        if (k == stxOptEnd && --depth < 0) return nullptr;
    }
}

// Records are always in a releasable state: writing one releases what it held.
void SetRecord(parm_t* records, short* count, std::string_view name, value_t value) {
    if (*count >= kQueltMaxArgs) {
        ReleaseValue(&value);
        +XError("OVT_BAD_ARG", "str template", gTemplate, 0);
    }
    parm_t& r = records[*count];
    ReleaseValue(&r.value);
    const size_t n = name.size() < PARMNAME_CHARS - 1 ? name.size() : PARMNAME_CHARS - 1;
    std::memcpy(r.name, name.data(), n);
    r.name[n] = '\0';
    r.value = value;
    if (ovcore::detail::MatchRecorder* rec = ovcore::detail::ActiveRecorder()) rec->NoteRecord(*count, name);
    ++*count;
}

valueType_t KindOfLetter(char c) {
    switch (c) {
        case 'b': return valBoolean;
        case 'i': return valInteger;
        case 'f': return valDouble;
        case 't': return valTimecode;
        default: return valString;
    }
}

value_t TakeArgumentFromText(const char** line, char first, char second) {
    value_t v = QueltEmptyValue();
    switch (first) {
        case 'v': {
            const size_t n = std::strlen(*line);
            v = QueltStringValue(*line, n);
            *line += n;
            return v;
        }
        case 'b':
        case 'i':
        case 'f':
        case 't':
        case 's': {
            const valueType_t kind = KindOfLetter(first);
            if (second == 'c' || second == 'v') {
                token t;
                NextToken(line, &t);
                ovcore::ScopeExit releaseValue([&] { ReleaseValue(&v); });
                const ovcore::ScopeExit releaseToken([&] { ReleaseValue(&t.value); });
                if (second == 'v') {
                    v = TokenToValue(&t, kind);
                } else {
                    v = t.value;
                    t.value = QueltEmptyValue();
                    CoerceValue(&v, kind);
                }
                releaseValue.Release();
                return v;
            }
            EvaluateExpression(*line, &v, kind, line);
            return v;
        }
        case 'e': {
            EvaluateExpression(*line, &v, valAny, line);
            ovcore::ScopeExit releaseValue([&] { ReleaseValue(&v); });
            CoerceValue(&v, valString);
            releaseValue.Release();
            return v;
        }
        default: {
            token t;
            NextToken(line, &t);
            return t.value;
        }
    }
}

using ovcore::detail::ArgSource;

// Where a later pass of a prepared line gets the value TakeArgument takes
// with these letters: all but expressions and variables are the line's text.
ArgSource SourceOfLetters(char first, char second) {
    switch (first) {
        case 'b':
        case 'i':
        case 'f':
        case 't':
        case 's':
            if (second == 'c') return ArgSource::kConstant;
            return second == 'v' ? ArgSource::kVariable : ArgSource::kExpression;
        case 'e': return ArgSource::kExpression;
        default: return ArgSource::kConstant;
    }
}

// The argument at *line as the letters say, reported to the recorder of a
// line being prepared.
value_t TakeArgument(const char** line, char first, char second) {
    const char* start = *line;
    ovcore::detail::QueltValueHolder h;
    h.v = TakeArgumentFromText(line, first, second);
    if (ovcore::detail::MatchRecorder* rec = ovcore::detail::ActiveRecorder()) {
        const valueType_t wanted = first == 'e' ? valAny : KindOfLetter(first);
        rec->NoteArgument(SourceOfLetters(first, second), wanted, first == 'e', start, h.v);
    }
    return h.Take();
}

// What MatchTemplateItems answers: 0 matched, 1 the line does not fit, 2
// the line ended first; kGoOn (its parts only): the item matched, go on.
constexpr int kGoOn = -1;

int MatchTemplateItems(const char** line, const char** templ, parm_t* records, short* count, int depth);

// An optional part: taken when its items match, else passed over; the
// template goes on past its "]".
void MatchOptional(const char** l, const char** t, parm_t* records, short* n, int depth) {
    const char* l2 = *l;
    const char* t2 = *t;
    short n2 = *n;
    const char* from = *t;
    if (MatchTemplateItems(&l2, &t2, records, &n2, depth + 1) == 0) {
        *l = l2;
        *n = n2;
        from = t2;
    }
    *t = SkipSyntaxTo(from, stxOptEnd);
    if (!*t) +XError("OVT_SYNTAX_CHAR", 0);
}

// A word or 'literal' of the template; a literal sets its flag record.
int MatchWord(const char** l, stxType_t kind, const std::string& text, parm_t* records, short* n) {
    if (!**l) return 2;
    if (CIstrncmp(text.c_str(), *l, static_cast<int32_t>(text.size())) != 0) return 1;
    *l += text.size();
    if (kind == stxLiteral) {
        value_t flag = QueltEmptyValue();
        flag.type = valBoolean;
        flag.longVal = 1;
        if (ovcore::detail::MatchRecorder* rec = ovcore::detail::ActiveRecorder())
            rec->NoteArgument(ArgSource::kConstant, valBoolean, false, *l, flag);
        SetRecord(records, n, text, flag);
    }
    return kGoOn;
}

// A <name:letters> parameter: its argument taken as the letters say (those
// of the parameter before when it has none).
int MatchParm(const char** l, const std::string& text, char* previousLetter, parm_t* records, short* n) {
    if (!**l) return 2;
    const size_t colon = text.find(':');
    std::string name = text.substr(0, colon);
    char first = *previousLetter, second = '\0';
    if (colon != std::string::npos) {
        if (colon + 1 >= text.size()) +XError("OVT_MISSING_TYPE", "str token", name.c_str(), 0);
        first = Lower(text[colon + 1]);
        second = colon + 2 < text.size() ? Lower(text[colon + 2]) : '\0';
    }
    *previousLetter = first;
    value_t v = TakeArgument(l, first, second);
    SetRecord(records, n, name, v);
    return kGoOn;
}

int MatchTemplateItems(const char** line, const char** templ, parm_t* records, short* count, int depth) {
    if (depth > kMaxOptionalDepth) +XError("OVT_RECURSION", 0);
    const char* l = *line;
    const char* t = *templ;
    short n = *count;
    char previousLetter = '\0';
    for (;;) {
        while (*l && QueltIsSpace(*l)) ++l;
        const char* tokenStart = t;
        stxType_t kind;
        std::string text;
        GetSyntaxToken(&t, &kind, &text);
        int r = kGoOn;
        switch (kind) {
            case stxEnd:
            case stxOptEnd:
                *line = l;
                *templ = kind == stxEnd ? t : tokenStart;  // an optional part's "]" is its caller's
                *count = n;
                return 0;
            case stxOptStart: MatchOptional(&l, &t, records, &n, depth); break;
            case stxWord:
            case stxLiteral: r = MatchWord(&l, kind, text, records, &n); break;
            case stxParm: r = MatchParm(&l, text, &previousLetter, records, &n); break;
        }
        if (r != kGoOn) return r;
    }
}

// The line to match: a copy of its own up to the end of its line (matching
// may run other commands), a short one on the stack.
struct LineCopy {
    char shortLine[256];
    std::string longLine;
    const char* text = shortLine;
    size_t size = 0;
    explicit LineCopy(const char* rest) : size(std::strcspn(rest, "\r\n")) {
        if (size < sizeof shortLine) {
            std::memcpy(shortLine, rest, size);
            shortLine[size] = '\0';
        } else {
            longLine.assign(rest, size);
            text = longLine.c_str();
        }
    }
    LineCopy(const LineCopy&) = delete;
    LineCopy& operator=(const LineCopy&) = delete;
};

void ClearRecords(parm_t* records) {
    value_t none = QueltEmptyValue();
    none.type = valNone;
    for (int i = 0; i < kQueltMaxArgs; ++i) {
        records[i].name[0] = '\0';
        records[i].value = none;
    }
}

// Raises "OVT_EOL_TEXT" when anything but the end of the line follows.
void CheckLineEnd(const char* command, std::string_view line, const char* l) {
    const char* after = l;
    token tok;
    NextToken(&after, &tok);
    ReleaseValue(&tok.value);
    if (tok.id != xprEnd)
        +XError("OVT_EOL_TEXT", "str command", command ? command : "", "str line",
                ovcore::detail::QueltParmText(line).c_str(), "str extra",
                ovcore::detail::QueltParmText(l).c_str(), 0);
}

}  // namespace

int16_t MatchSyntax(const char* command, const char* rest, const char* templ, parm_t* records) {
    const LineCopy copy(rest ? rest : "");
    const std::string_view line(copy.text, copy.size);
    ClearRecords(records);
    short count = 0;
    const char* const outerTemplate = gTemplate;
    gTemplate = templ ? templ : "";
    struct RestoreTemplate {
        const char* saved;
        ~RestoreTemplate() { gTemplate = saved; }
    } restoreTemplate{outerTemplate};
    if (ovcore::detail::MatchRecorder* rec = ovcore::detail::ActiveRecorder()) rec->lineBase = copy.text;
    ovcore::ScopeExit freeAll([&] { FreeArgs(records, kQueltMaxArgs); });
    const char* l = copy.text;
    const char* t = templ ? templ : "";
    const int r = MatchTemplateItems(&l, &t, records, &count, 0);
    if (r != 0) +XError(r == 1 ? "OVT_BAD_ARG" : "OVT_MISSING_ARG", "str template", templ ? templ : "", 0);
    CheckLineEnd(command, line, l);
    freeAll.Release();
    // Records that a failed optional part wrote past the count.
    FreeArgs(records + count, static_cast<short>(kQueltMaxArgs - count));
    return count;
}

int16_t TokenizeArgs(const char** cursor, parm_t* records) {
    short count = 0;
    ovcore::ScopeExit freeMade([&] { FreeArgs(records, count); });
    while (count < kQueltMaxArgs) {
        token t;
        NextToken(cursor, &t);
        if (t.id == xprEnd) {
            ReleaseValue(&t.value);
            break;
        }
        records[count].name[0] = '\0';
        records[count].value = t.value;
        ++count;
    }
    freeMade.Release();
    return count;
}
