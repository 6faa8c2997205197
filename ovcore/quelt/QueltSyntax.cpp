// Syntax templates: reading a command's template token by token and matching
// the rest of a command line against it into named argument records.
#include "ovcore/quelt/Quelt.h"

#include <cctype>
#include <cstring>
#include <string>

#include "ovcore/quelt/CallDef.h"
#include "ovcore/quelt/internal/QueltInternal.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/utils/CUtils.h"

using ovcore::detail::QueltIsSpace;

namespace {

// Optional parts nest at most this deep.
constexpr int kMaxOptionalDepth = 32;

// The template being matched, for the error of one that yields too many records.
const char* gTemplate = "";

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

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
    const char c = *p;
    if (c == '\0') {
        k = stxEnd;
    } else if (c == '\'') {
        const char* start = ++p;
        while (IsWordChar(*p)) ++p;
        if (text) text->assign(start, static_cast<size_t>(p - start));
        const char* close = std::strchr(p, '\'');
        if (!close) +XError("OVT_SYNTAX_QUOTE", 0);
        p = close + 1;
        k = stxLiteral;
    } else if (c == '=') {
        if (text) text->assign(1, '=');
        ++p;
        k = stxLiteral;
    } else if (c == '<') {
        const char* close = std::strchr(p, '>');
        if (!close) +XError("OVT_MISSING_BRACE", 0);
        if (text) text->assign(p + 1, static_cast<size_t>(close - p - 1));
        p = close + 1;
        k = stxParm;
    } else if (c == '[' || c == ']') {
        ++p;
        k = c == '[' ? stxOptStart : stxOptEnd;
    } else if (c == '{' || c == '|' || c == '}') {
        +XError("OVT_OLD_SYNTAX", "char ch", static_cast<int>(c), 0);
    } else if (IsWordChar(c) || c == '-') {
        const char* start = p++;
        while (IsWordChar(*p) || *p == '+') ++p;
        if (text) text->assign(start, static_cast<size_t>(p - start));
        k = stxWord;
    } else {
        +XError("OVT_SYNTAX_CHAR", 0);
    }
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

value_t TakeArgument(const char** line, char first, char second) {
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
                try {
                    if (second == 'v') {
                        v = TokenToValue(&t, kind);
                    } else {
                        v = t.value;
                        t.value = QueltEmptyValue();
                        CoerceValue(&v, kind);
                    }
                } catch (...) {
                    ReleaseValue(&t.value);
                    ReleaseValue(&v);
                    throw;
                }
                ReleaseValue(&t.value);
                return v;
            }
            EvaluateExpression(*line, &v, kind, line);
            return v;
        }
        case 'e':
            EvaluateExpression(*line, &v, valAny, line);
            try {
                CoerceValue(&v, valString);
            } catch (...) {
                ReleaseValue(&v);
                throw;
            }
            return v;
        default: {
            token t;
            NextToken(line, &t);
            return t.value;
        }
    }
}

// 0 matched, 1 the line does not fit, 2 the line ended first.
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
        switch (kind) {
            case stxEnd:
                *line = l;
                *templ = t;
                *count = n;
                return 0;
            case stxOptEnd:
                *line = l;
                *templ = tokenStart;
                *count = n;
                return 0;
            case stxOptStart: {
                const char* l2 = l;
                const char* t2 = t;
                short n2 = n;
                const char* from = t;
                if (MatchTemplateItems(&l2, &t2, records, &n2, depth + 1) == 0) {
                    l = l2;
                    n = n2;
                    from = t2;
                }
                t = SkipSyntaxTo(from, stxOptEnd);
                if (!t) +XError("OVT_SYNTAX_CHAR", 0);
                break;
            }
            case stxWord:
            case stxLiteral:
                if (!*l) return 2;
                if (CIstrncmp(text.c_str(), l, static_cast<int32_t>(text.size())) != 0) return 1;
                l += text.size();
                if (kind == stxLiteral) {
                    value_t flag = QueltEmptyValue();
                    flag.type = valBoolean;
                    flag.longVal = 1;
                    SetRecord(records, &n, text, flag);
                }
                break;
            case stxParm: {
                if (!*l) return 2;
                const size_t colon = text.find(':');
                std::string name = text.substr(0, colon);
                char first = previousLetter, second = '\0';
                if (colon != std::string::npos) {
                    if (colon + 1 >= text.size()) +XError("OVT_MISSING_TYPE", "str token", name.c_str(), 0);
                    first = Lower(text[colon + 1]);
                    second = colon + 2 < text.size() ? Lower(text[colon + 2]) : '\0';
                }
                previousLetter = first;
                value_t v = TakeArgument(&l, first, second);
                SetRecord(records, &n, name, v);
                break;
            }
        }
    }
}

}  // namespace

int16_t MatchSyntax(const char* command, const char* rest, const char* templ, parm_t* records) {
    if (!rest) rest = "";
    // The line is matched from a copy of its own (evaluation may run other
    // commands); a short one is copied to the stack.
    const std::string_view restLine(rest, std::strcspn(rest, "\r\n"));
    char shortLine[256];
    std::string longLine;
    const char* lineText = shortLine;
    if (restLine.size() < sizeof shortLine) {
        std::memcpy(shortLine, restLine.data(), restLine.size());
        shortLine[restLine.size()] = '\0';
    } else {
        longLine.assign(restLine);
        lineText = longLine.c_str();
    }
    const std::string_view line(lineText, restLine.size());
    value_t none = QueltEmptyValue();
    none.type = valNone;
    for (int i = 0; i < kQueltMaxArgs; ++i) {
        records[i].name[0] = '\0';
        records[i].value = none;
    }
    short count = 0;
    const char* const outerTemplate = gTemplate;
    gTemplate = templ ? templ : "";
    struct RestoreTemplate {
        const char* saved;
        ~RestoreTemplate() { gTemplate = saved; }
    } restoreTemplate{outerTemplate};
    try {
        const char* l = lineText;
        const char* t = templ ? templ : "";
        const int r = MatchTemplateItems(&l, &t, records, &count, 0);
        if (r == 0) {
            const char* after = l;
            token tok;
            NextToken(&after, &tok);
            ReleaseValue(&tok.value);
            if (tok.id != xprEnd)
                +XError("OVT_EOL_TEXT", "str command", command ? command : "", "str line",
                        ovcore::detail::QueltParmText(line).c_str(), "str extra",
                        ovcore::detail::QueltParmText(l).c_str(), 0);
        } else {
            +XError(r == 1 ? "OVT_BAD_ARG" : "OVT_MISSING_ARG", "str template", templ ? templ : "", 0);
        }
    } catch (...) {
        FreeArgs(records, kQueltMaxArgs);
        throw;
    }
    // Records that a failed optional part wrote past the count.
    FreeArgs(records + count, static_cast<short>(kQueltMaxArgs - count));
    return count;
}

int16_t TokenizeArgs(const char** cursor, parm_t* records) {
    short count = 0;
    try {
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
    } catch (...) {
        FreeArgs(records, count);
        throw;
    }
    return count;
}
