// The lexer, the value conversions and the expression evaluator of the
// command language. The evaluator is a recursive descent over the token
// stream that computes as it parses; its stream is saved and restored around
// each evaluation, so a function that runs a command inside an expression
// leaves the outer parse as it was.
#include "ovcore/quelt/Quelt.h"

#include <cctype>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ovcore/debug/DebugFlags.h"
#include "ovcore/quelt/CallDef.h"
#include "ovcore/quelt/UnitTest.h"
#include "ovcore/quelt/internal/QueltInternal.h"
#include "ovcore/quelt/internal/QueltTimecode.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/utils/CUtils.h"

using ovcore::detail::QueltParmText;
using ovcore::detail::QueltStream;
using ovcore::detail::QueltTokenStream;

namespace {

constexpr OperatorEntry kOperators[] = {
    {"IS NOT IN", 0, xprIsNotIn},
    {"CONTAINS", 0, xprContains},
    {"IS IN", 0, xprIsIn},
    {"AND", 0, xprAnd},
    {"NOT", 1, xprNot},
    {"MOD", 0, xprMod},
    {"DIV", 0, xprDiv},
    {"OR", 0, xprOr},
    {"<>", 0, xprNe},
    {"IS", 0, xprIs},
    {"<=", 0, xprLe},
    {">=", 0, xprGe},
    {"&&", 0, xprConcatSpace},
    {"\n", 2, xprEnd},
    {")", 0, xprRparen},
    {"=", 0, xprEq},
    {"\xAD", 0, xprNe},
    {"<", 0, xprLt},
    {">", 0, xprGt},
    {"\xB2", 0, xprLe},
    {"\xB3", 0, xprGe},
    {"&", 0, xprConcat},
    {"+", 0, xprAdd},
    {"-", 0, xprSub},
    {"*", 0, xprMul},
    {"/", 0, xprDiv},
    {"-", 1, xprNegate},
    {"(", 3, xprLparen},
    {nullptr, 2, xprLiteral},
    {nullptr, 2, xprSymbol},
    {nullptr, 0, xprNone},
};
constexpr size_t kOperatorRows = sizeof kOperators / sizeof kOperators[0];
// Rows the lexer searches: the end row and the unary-minus row are reached
// before the search or never (their texts come earlier).
constexpr size_t kEndRow = 13;
constexpr size_t kNegateRow = 26;

constexpr size_t kNumberChars = 23;

// The rows the lexer searches, by the first character of their text (upper
// case), in table order: only they can match a token starting with it.
struct RowList {
    uint8_t count = 0;
    uint8_t row[4] = {};
};

const RowList& RowsStartingWith(char c) {
    static const auto* table = [] {
        auto* t = new RowList[256];
        for (size_t i = 0; i + 3 < kOperatorRows; ++i) {
            if (i == kEndRow || i == kNegateRow) continue;
            RowList& list = t[static_cast<unsigned char>(kOperators[i].text[0])];
            list.row[list.count++] = static_cast<uint8_t>(i);
        }
        return t;
    }();
    return table[static_cast<unsigned char>(c)];
}

// The "C" locale's classes, inline: the lexer asks them for every character.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAlnum(char c) { return IsAlpha(c) || IsDigit(c); }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

const char* OpText(int32_t tokenNumber) {
    const char* t = FindOperatorEntry(tokenNumber)->text;
    return t ? t : "";
}

// Owns a value until it is handed on.
struct ValueHolder {
    value_t v = QueltEmptyValue();
    ValueHolder() = default;
    ValueHolder(const ValueHolder&) = delete;
    ValueHolder& operator=(const ValueHolder&) = delete;
    ~ValueHolder() { ReleaseValue(&v); }
    value_t Take() {
        value_t out = v;
        v = QueltEmptyValue();
        return out;
    }
};

// ---- numbers ----

// The characters of a number: kNumberChars at most ("OVT_OVERFLOW" beyond).
struct NumberText {
    std::string buf;
    bool hex = false, real = false, timecode = false;
};

// Whether c continues a decimal number gathered so far, and what it marks.
bool ContinuesNumber(char c, NumberText& n, bool& exponent) {
    if (IsDigit(c)) return true;
    if (c == ':' || c == ';') return n.timecode = true;
    if (c == '.') {
        if (!n.timecode) n.real = true;
        return true;
    }
    if ((c == 'e' || c == 'E') && n.real && !exponent) return exponent = true;
    // A minus only right after the exponent mark.
    return c == '-' && exponent && !n.buf.empty() && (n.buf.back() == 'e' || n.buf.back() == 'E');
}

NumberText GatherNumber(const char*& p) {
    NumberText n;
    auto take = [&](char c) {
        if (n.buf.size() >= kNumberChars) +XError("OVT_OVERFLOW", 0);
        n.buf.push_back(c);
        ++p;
    };
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        n.hex = true;
        take(p[0]);
        take(p[0]);
        while (std::isxdigit(static_cast<unsigned char>(*p))) take(*p);
        return n;
    }
    bool exponent = false;
    while (ContinuesNumber(*p, n, exponent)) take(*p);
    return n;
}

void LexNumber(const char*& p, token* t) {
    int sign = 1;
    if (*p == '-') {
        sign = -1;
        ++p;
    }
    const NumberText n = GatherNumber(p);
    const std::string& buf = n.buf;
    const bool hex = n.hex, real = n.real, timecode = n.timecode;
    value_t v = QueltEmptyValue();
    if (timecode) {
        qtimecode_t tc;
        if (!ovcore::detail::QtcFromText(buf.c_str(), &tc))
            +XError("OVT_COERCE", "str text", buf.c_str(), "str toType", "timecode", 0);
        if (sign < 0) tc.frames = -tc.frames;
        v.type = valTimecode;
        v.tcVal = tc;
    } else if (real) {
        v.type = valDouble;
        v.dblVal = std::strtod(buf.c_str(), nullptr) * sign;
    } else {
        // The text is digits only (after "0x" when hex): read as strtoull
        // would, a count past 64 bits saturating.
        const char* digits = buf.c_str() + (hex ? 2 : 0);
        unsigned long long n = 0;
        const auto read = std::from_chars(digits, buf.c_str() + buf.size(), n, hex ? 16 : 10);
        if (read.ec == std::errc::result_out_of_range) n = ~0ull;
        if (n > 0xFFFFFFFFull) +XError("OVT_OVERFLOW", 0);
        v.type = valInteger;
        if (n <= 2147483647ull)
            v.longVal = static_cast<int32_t>(n) * sign;
        else
            v.longVal = static_cast<int32_t>(static_cast<uint32_t>(n));  // the sign is ignored
    }
    t->id = xprLiteral;
    t->value = v;
}

void LexQuoted(const char*& p, token* t) {
    const char quote = *p++;
    const char* start = p;
    for (;;) {
        if (*p == '\0') +XError("OVT_MISSING_QUOTE", "str errtext", QueltParmText(start).c_str(), 0);
        if (*p == quote) {
            if (p[1] == quote) {
                p += 2;
                continue;
            }
            break;
        }
        ++p;
    }
    t->value = QueltStringValue(start, static_cast<size_t>(p - start));
    t->id = xprLiteral;
    ++p;
    CollapseDoubledQuotes(t->value.text);
}

}  // namespace

// ---- lexer ----

namespace ovcore::detail {

QueltTokenStream& QueltStream() {
    static QueltTokenStream stream;
    return stream;
}

token QueltEmptyToken() {
    token t{};
    t.id = xprNone;
    t.value = QueltEmptyValue();
    return t;
}

void QueltReleaseToken(token* t) {
    ReleaseValue(&t->value);
    t->value.type = valAny;
}

bool QueltContainsText(const char* text, const char* sub) {
    const size_t n = std::strlen(sub);
    for (const char* p = text;; ++p) {
        if (CIstrncmp(p, sub, static_cast<int32_t>(n)) == 0) return true;
        if (*p == '\0') return false;
    }
}

}  // namespace ovcore::detail

using ovcore::detail::QueltIsSpace;

unsigned char MatchKeyword(const char* keyword, const char* text, const char** end) {
    const char* k = keyword;
    const char* t = text;
    while (*k && *t && Upper(*k) == Upper(*t)) {
        ++k;
        ++t;
    }
    const bool ok = *k == '\0' && !IsAlnum(*t);
    if (end) *end = ok ? t : text;
    return ok ? 1 : 0;
}

const OperatorEntry* FindOperatorEntry(int32_t tokenNumber) {
    for (size_t i = 0; i + 1 < kOperatorRows; ++i)
        if (kOperators[i].tokenNumber == tokenNumber) return &kOperators[i];
    return &kOperators[kOperatorRows - 1];
}

namespace {

// Tokens are built and handed on field by field: a whole-token copy of a
// token just written in pieces waits on every piece, once per token.
void ClearToken(token* t) {
    t->id = xprNone;
    t->length = 0;
    t->value.type = valAny;
    t->value.text = nullptr;
    t->value.longVal = 0;
    t->value.tcVal.desc.flags = 0;
    t->value.tcVal.desc.framesPerSec = 0;
    t->value.tcVal.desc.reserved1 = 0;
    t->value.tcVal.desc.reserved2 = 0;
    t->value.tcVal.desc.reservedLong = 0;
    t->value.tcVal.frames = 0;
    t->value.dblVal = 0;
}

void PutToken(token* out, const token& t) {
    out->id = t.id;
    out->length = t.length;
    out->value.type = t.value.type;
    out->value.text = t.value.text;
    out->value.longVal = t.value.longVal;
    out->value.tcVal.desc.flags = t.value.tcVal.desc.flags;
    out->value.tcVal.desc.framesPerSec = t.value.tcVal.desc.framesPerSec;
    out->value.tcVal.desc.reserved1 = t.value.tcVal.desc.reserved1;
    out->value.tcVal.desc.reserved2 = t.value.tcVal.desc.reserved2;
    out->value.tcVal.desc.reservedLong = t.value.tcVal.desc.reservedLong;
    out->value.tcVal.frames = t.value.tcVal.frames;
    out->value.dblVal = t.value.dblVal;
}

}  // namespace

void LexToken(const char* text, token* out) {
    token t;
    ClearToken(&t);
    const char* p = text;
    try {
        while (*p && *p != '\n' && QueltIsSpace(*p)) ++p;
        if (*p == '\0' || *p == '\n' || (p[0] == '-' && p[1] == '-')) {
            t.id = xprEnd;
        } else if (IsDigit(*p) || (*p == '-' && IsDigit(p[1]))) {
            LexNumber(p, &t);
        } else if (*p == '"' || *p == '\'') {
            LexQuoted(p, &t);
        } else {
            bool matched = false;
            const RowList& rows = RowsStartingWith(Upper(*p));
            for (uint8_t r = 0; r < rows.count && !matched; ++r) {
                const size_t i = rows.row[r];
                const char* op = kOperators[i].text;
                const char* after = nullptr;
                if (IsAlpha(op[0])) {
                    matched = MatchKeyword(op, p, &after) != 0;
                } else if (std::strncmp(op, p, std::strlen(op)) == 0) {
                    matched = true;
                    after = p + std::strlen(op);
                }
                if (matched) {
                    t.id = kOperators[i].tokenNumber;
                    p = after;
                }
            }
            if (!matched) {
                if (IsAlnum(*p)) {
                    const char* start = p;
                    while (IsAlnum(*p) || *p == '_') ++p;
                    t.value = QueltStringValue(start, static_cast<size_t>(p - start));
                    t.id = xprSymbol;
                } else if (*p == ',') {
                    t.id = xprComma;
                    ++p;
                } else {
                    const signed char ch = static_cast<signed char>(*p);
                    +XError("OVT_UNKNOWN_TOKEN", "char mychar", static_cast<int>(ch), "short myVal",
                            static_cast<int>(ch), 0);
                }
            }
        }
        const ptrdiff_t length = p - text;
        if (length > 0xFFFF) +XError("OVT_OVERFLOW", 0);
        t.length = static_cast<uint16_t>(length);
    } catch (...) {
        ovcore::detail::QueltReleaseToken(&t);
        throw;
    }
    PutToken(out, t);
}

// Leaves the evaluator's stream alone: a command line matched inside a
// function call must not disturb the expression that called it.
void NextToken(const char** cursor, token* out) {
    token t;
    LexToken(*cursor, &t);
    *cursor += t.length;
    PutToken(out, t);
}

void PeekNextToken(token* out) {
    const QueltTokenStream& s = QueltStream();
    LexToken(s.cursor + s.cur.length, out);
}

void AdvanceToken() {
    QueltTokenStream& s = QueltStream();
    s.cursor += s.cur.length;
    ovcore::detail::QueltReleaseToken(&s.cur);
    ClearToken(&s.cur);
    LexToken(s.cursor, &s.cur);
}

value_t TokenToValue(token* t, valueType_t wanted) {
    ValueHolder h;
    if (t->id == xprLiteral) {
        h.v = t->value;
        t->value = QueltEmptyValue();
    } else if (t->id == xprSymbol) {
        const char* word = t->value.text ? *t->value.text : "";
        if (!ReadVariable(word, &h.v)) {
            if (wanted != valString && wanted != valAny)
                +XError("OVT_UNDEFINED_VAR", "str variable", word, 0);
            h.v = t->value;
            t->value = QueltEmptyValue();
        }
    }
    CoerceValue(&h.v, wanted);
    return h.Take();
}

std::string TokenText(const token* t) {
    switch (t->id) {
        case xprLiteral: return ValueText(&t->value);
        case xprSymbol: return t->value.text ? *t->value.text : "";
        case xprEnd: return "\n";
        default: return OpText(t->id);
    }
}

namespace {
void CopyBounded(const std::string& text, char* buffer) {
    if (text.size() > 255) +XError("OVT_OVERFLOW", 0);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
}
}  // namespace

void TokenToText(const token* t, char* buffer) { CopyBounded(TokenText(t), buffer); }

bool TokenIsWord(const token* t, const char* word) {
    return t->value.type == valString && t->value.text && CIstrcmp(*t->value.text, word) == 0;
}

// ---- conversions ----

const char* typeToString(valueType_t type) {
    switch (type) {
        case valString: return "string";
        case valBoolean: return "boolean";
        case valTimecode: return "timecode";
        case valInteger: return "integer";
        case valDouble: return "double";
        case valAny: return "<any type>";
        default: return "<unknown>";
    }
}

void CollapseDoubledQuotes(char** text) {
    if (!text || !*text) return;
    char* r = std::strchr(*text, '"');
    if (!r) return;
    char* w = r;
    while (*r) {
        if (r[0] == '"' && r[1] == '"') ++r;
        *w++ = *r++;
    }
    *w = '\0';
}

std::string ValueText(const value_t* v) {
    char buf[64];
    switch (v->type) {
        case valString: return v->text ? *v->text : "";
        case valBoolean: return v->longVal ? "TRUE" : "FALSE";
        case valInteger: return std::to_string(v->longVal);
        case valTimecode: return ovcore::detail::QtcToText(v->tcVal);
        case valDouble: {
            std::snprintf(buf, sizeof buf, "%#g", v->dblVal);
            std::string s(buf);
            const size_t dot = s.find('.');
            if (dot != std::string::npos && s.find_first_of("eE") == std::string::npos) {
                const size_t last = s.find_last_not_of('0');
                if (last == dot) {  // one digit stays after the point ("123456." too)
                    s.erase(dot + 1);
                    s += '0';
                } else {
                    s.erase(last + 1);
                }
            }
            return s;
        }
        default: return "";
    }
}

void ValueToText(const value_t* v, char* buffer) { CopyBounded(ValueText(v), buffer); }

namespace {
[[noreturn]] void RaiseCoerce(const std::string& text, valueType_t wanted) {
    +XError("OVT_COERCE", "str text", QueltParmText(text).c_str(), "str toType", typeToString(wanted), 0);
    throw 0;  // not reached
}

// strtol of a 32-bit long: the whole text, clamped to 32 bits.
bool ReadInteger32(const char* text, int32_t* out) {
    if (!*text) return false;
    // The common text, an optional minus and up to 18 digits, read directly.
    const char* d = text + (*text == '-' ? 1 : 0);
    const char* e = d;
    while (IsDigit(*e) && e - d <= 18) ++e;
    if (*e == '\0' && e > d && e - d <= 18) {
        long long n = 0;
        std::from_chars(text, e, n);
        *out = static_cast<int32_t>(n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : n);
        return true;
    }
    char* end = nullptr;
    errno = 0;
    long long n = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0') return false;
    if (n > INT32_MAX) n = INT32_MAX;
    if (n < INT32_MIN) n = INT32_MIN;
    *out = static_cast<int32_t>(n);
    return true;
}
}  // namespace

value_t TextToValue(const char* text, valueType_t wanted) {
    if (!text) text = "";
    const bool any = wanted == valAny;
    value_t v = QueltEmptyValue();
    // Only a text starting with t or f (either case) can be either word.
    const char lowerFirst = static_cast<char>(text[0] | 0x20);
    if ((any || wanted == valBoolean) && (lowerFirst == 't' || lowerFirst == 'f')) {
        if (CIstrcmp(text, "true") == 0 || CIstrcmp(text, "false") == 0) {
            v.type = valBoolean;
            v.longVal = CIstrcmp(text, "true") == 0 ? 1 : 0;
            return v;
        }
    }
    if (any || wanted == valDouble) {
        if (IsDigit(text[0]) && std::strchr(text, '.')) {
            v.type = valDouble;
            v.dblVal = std::strtod(text, nullptr);
            return v;
        }
    }
    if (any || wanted == valInteger) {
        if (ReadInteger32(text, &v.longVal)) {
            v.type = valInteger;
            return v;
        }
    }
    if (wanted == valTimecode) {
        if (ovcore::detail::QtcFromText(text, &v.tcVal)) {
            v.type = valTimecode;
            return v;
        }
    }
    if (any || wanted == valString) return QueltStringValue(text, std::strlen(text));
    RaiseCoerce(text, wanted);
}

void CoerceValue(value_t* v, valueType_t wanted) {
    if (wanted == v->type || wanted == valAny) return;
    if (wanted == valString) {
        const std::string text = ValueText(v);
        *v = QueltStringValue(text.c_str(), text.size());
        return;
    }
    if (v->type == valString) {
        value_t r = TextToValue(v->text ? *v->text : "", wanted);
        ReleaseValue(v);
        *v = r;
        return;
    }
    if (v->type == valBoolean && wanted == valInteger) {
        v->type = valInteger;
        return;
    }
    if (v->type == valInteger && wanted == valBoolean && v->longVal < 256) {
        v->type = valBoolean;
        return;
    }
    if (v->type == valInteger && wanted == valDouble) {
        v->type = valDouble;
        v->dblVal = v->longVal;
        return;
    }
    if (v->type == valDouble && wanted == valInteger) {
        const double t = std::trunc(v->dblVal);
        // Out of range (or NaN) has no integer: refuse instead of guessing.
        if (!(t >= -2147483648.0 && t <= 2147483647.0)) RaiseCoerce(ValueText(v), wanted);
        v->type = valInteger;
        v->longVal = static_cast<int32_t>(t);
        return;
    }
    RaiseCoerce(ValueText(v), wanted);
}

// ---- the evaluator ----

namespace {

QueltTokenStream& TS() { return QueltStream(); }
int32_t Cur() { return TS().cur.id; }

void ParseOr(value_t* v);

[[noreturn]] void RaiseArgType(const char* op, const value_t* v) {
    +XError("OVT_ARGTYPE", "str token", op, "str type", typeToString(v->type), 0);
    throw 0;
}
[[noreturn]] void RaiseMismatched(const char* op) {
    +XError("OVT_MISMATCHED_ARGS", "str token", op, 0);
    throw 0;
}
[[noreturn]] void RaiseUnimplemented(const char* op) {
    +XError("OVT_UNIMPLEMENTED", "str token", op, 0);
    throw 0;
}

void SetBoolean(value_t* v, bool b) {
    ReleaseValue(v);
    v->type = valBoolean;
    v->longVal = b ? 1 : 0;
}

void ApplyLogical(int32_t op, value_t* l, const value_t* r) {
    if (l->type != valBoolean) RaiseArgType(OpText(op), l);
    if (r->type != valBoolean) RaiseMismatched(OpText(op));
    const bool a = l->longVal != 0, b = r->longVal != 0;
    SetBoolean(l, op == xprOr ? (a || b) : (a && b));
}

int CompareValues(const value_t* l, const value_t* r, int32_t op) {
    if (l->type != r->type)
        +XError("OVT_CMP_TYPE", "str fromType", typeToString(l->type), "str toType", typeToString(r->type),
                0);
    switch (l->type) {
        case valString: return CIstrcmp(l->text ? *l->text : "", r->text ? *r->text : "");
        case valBoolean:
        case valInteger: return l->longVal < r->longVal ? -1 : (l->longVal > r->longVal ? 1 : 0);
        case valDouble: return l->dblVal < r->dblVal ? -1 : (l->dblVal > r->dblVal ? 1 : 0);
        case valTimecode:
            if (!ovcore::detail::QtcSameFormat(l->tcVal, r->tcVal)) RaiseUnimplemented(OpText(op));
            return ovcore::detail::QtcCompare(l->tcVal, r->tcVal);
        default: return 0;
    }
}

void ApplyComparison(int32_t op, value_t* l, const value_t* r) {
    const int c = CompareValues(l, r, op);
    bool b = false;
    switch (op) {
        case xprEq:
        case xprIs: b = c == 0; break;
        case xprNe: b = c != 0; break;
        case xprLt: b = c < 0; break;
        case xprLe: b = c <= 0; break;
        case xprGt: b = c > 0; break;
        default: b = c >= 0; break;
    }
    SetBoolean(l, b);
}

void ApplyStringOp(int32_t op, value_t* l, value_t* r) {
    CoerceValue(l, valString);
    CoerceValue(r, valString);
    const char* a = l->text ? *l->text : "";
    const char* b = r->text ? *r->text : "";
    using ovcore::detail::QueltContainsText;
    switch (op) {
        case xprIsIn: SetBoolean(l, QueltContainsText(b, a)); return;
        case xprIsNotIn: SetBoolean(l, !QueltContainsText(b, a)); return;
        case xprContains: SetBoolean(l, QueltContainsText(a, b)); return;
        default: {
            std::string joined(a);
            if (op == xprConcatSpace) joined += ' ';
            joined += b;
            value_t n = QueltStringValue(joined.data(), joined.size());
            ReleaseValue(l);
            *l = n;
        }
    }
}

void SetInteger(value_t* v, int64_t n) {
    if (n < INT32_MIN || n > INT32_MAX) +XError("OVT_OVERFLOW", 0);
    v->type = valInteger;
    v->longVal = static_cast<int32_t>(n);
}

void ApplyTimecode(int32_t op, value_t* l, const value_t* r) {
    if (op != xprAdd && op != xprSub) RaiseUnimplemented(OpText(op));
    int64_t frames = 0;
    if (r->type == valTimecode) {
        if (!ovcore::detail::QtcSameFormat(l->tcVal, r->tcVal)) RaiseUnimplemented(OpText(op));
        frames = r->tcVal.frames;
    } else if (r->type == valInteger) {
        frames = r->longVal;
    } else {
        RaiseMismatched(OpText(op));
    }
    if (op == xprSub) frames = -frames;
    if (!ovcore::detail::QtcAddFrames(l->tcVal, frames, &l->tcVal)) +XError("OVT_OVERFLOW", 0);
}

void ApplyArithmetic(int32_t op, value_t* l, value_t* r) {
    if (!r) {  // unary minus
        if (l->type == valInteger)
            SetInteger(l, -static_cast<int64_t>(l->longVal));
        else if (l->type == valDouble)
            l->dblVal *= -1.0;
        else if (l->type == valTimecode)
            RaiseUnimplemented("-");
        else
            RaiseArgType("-", l);
        return;
    }
    if (l->type == valTimecode) return ApplyTimecode(op, l, r);
    const bool dbl = l->type == valDouble || r->type == valDouble;
    if (dbl && op != xprMod) {
        CoerceValue(l, valDouble);
        CoerceValue(r, valDouble);
        const double a = l->dblVal, b = r->dblVal;
        l->dblVal = op == xprAdd ? a + b : op == xprSub ? a - b : op == xprMul ? a * b : a / b;
        return;
    }
    if (dbl) RaiseUnimplemented(OpText(op));
    if (l->type != valInteger) RaiseArgType(OpText(op), l);
    if (r->type != valInteger) RaiseMismatched(OpText(op));
    const int64_t a = l->longVal, b = r->longVal;
    switch (op) {
        case xprAdd: SetInteger(l, a + b); return;
        case xprSub: SetInteger(l, a - b); return;
        case xprMul: SetInteger(l, a * b); return;
        default:
            if (b == 0) +XError("OVT_DIVIDE_ZERO", 0);
            SetInteger(l, op == xprMod ? a % b : a / b);
    }
}

struct DepthGuard {
    DepthGuard() {
        if (++TS().depth > kQueltMaxDepth) {
            --TS().depth;
            +XError("OVT_RECURSION", 0);
        }
    }
    ~DepthGuard() { --TS().depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

void EvaluateFunctionArgument(size_t declared, size_t given, parm_t* record) {
    if (given >= declared)
        +XError("OVT_FUNCTION_PARMS", "str line", QueltParmText(TS().start ? TS().start : "").c_str(), 0);
    record->name[0] = '\0';
    record->value = QueltEmptyValue();
    ValueHolder h;
    ParseOr(&h.v);
    if (dbgTestFlag(QueltDebugSubsystem(), 2)) cprintf("Argument = '%s'\n", ValueText(&h.v).c_str());
    record->value = h.Take();
}

// Releases the argument records filled so far when the call does not happen.
struct ArgRecords {
    parm_t records[kQueltMaxArgs];
    short count = 0;
    ArgRecords() = default;
    ArgRecords(const ArgRecords&) = delete;
    ArgRecords& operator=(const ArgRecords&) = delete;
    ~ArgRecords() { FreeArgs(records, count); }
};

bool CallFunction(value_t* out) {
    const bool theForm = TokenIsWord(&TS().cur, "the");
    if (theForm) {
        AdvanceToken();
        if (Cur() != xprSymbol)
            +XError("OVT_UNKNOWN_FUNCTION", "str function", QueltParmText(TokenText(&TS().cur)).c_str(), 0);
    } else {
        token peek = ovcore::detail::QueltEmptyToken();
        PeekNextToken(&peek);
        const bool call = peek.id == xprLparen;
        ovcore::detail::QueltReleaseToken(&peek);
        if (!call) return false;
    }
    const std::string name = TS().cur.value.text ? *TS().cur.value.text : "";
    if (name.size() > 255) +XError("OVT_UNKNOWN_FUNCTION", "str function", QueltParmText(name).c_str(), 0);
    AdvanceToken();
    if (!theForm) AdvanceToken();  // "("
    Function_t** resource = nullptr;
    CallDef** def = nullptr;
    LookupFunction(name.c_str(), &resource, &def);
    if (!def) +XError("OVT_UNKNOWN_FUNCTION", "str function", name.c_str(), 0);
    const size_t declared = (*def)->Parms().size();
    ArgRecords args;
    if (theForm) {
        char theSyntax[] = "TheSyntax";
        if (!resource || !tmpRHGetBitfield((*resource)->data, tmpOvFnTemplate, theSyntax, 0))
            +XError("OVT_THE_DISALLOWED", "str name", name.c_str(), 0);
        char syntax[256] = "";
        char field[] = "syntax";
        tmpRHGetString((*resource)->data, tmpOvFnTemplate, field, 0, syntax, sizeof syntax);
        syntax[255] = '\0';
        if (syntax[0]) {
            if (!TokenIsWord(&TS().cur, "of")) +XError("OVT_MISSING_OF", "str name", name.c_str(), 0);
            AdvanceToken();
            EvaluateFunctionArgument(declared, static_cast<size_t>(args.count), &args.records[args.count]);
            ++args.count;
        }
    } else {
        if (declared > 0) {
            while (Cur() != xprRparen) {
                if (args.count == kQueltMaxArgs)
                    +XError("OVT_FUNCTION_PARMS", "str line", QueltParmText(TS().start).c_str(), 0);
                EvaluateFunctionArgument(declared, static_cast<size_t>(args.count),
                                         &args.records[args.count]);
                ++args.count;
                if (Cur() == xprComma) AdvanceToken();
            }
        } else if (Cur() != xprRparen) {
            +XError("OVT_FUNCTION_PARMS", "str line", QueltParmText(TS().start).c_str(), 0);
        }
        AdvanceToken();  // ")"
    }
    if (static_cast<size_t>(args.count) < declared) +XError("OVT_TOO_FEW_PARMS", "str name", name.c_str(), 0);
    const short count = args.count;
    args.count = 0;  // the call releases them now
    CallCommand(def, count, args.records, nullptr, out);
    return true;
}

void ParseUnary(value_t* v) {
    DepthGuard depth;
    if (Cur() == xprSub) TS().cur.id = xprNegate;
    const OperatorEntry* e = FindOperatorEntry(Cur());
    switch (e->opClass) {
        case 0: +XError("OVT_DOUBLED_OPERATOR", "str op2", e->text ? e->text : "", 0); return;
        case 1: {
            const int32_t op = Cur();
            AdvanceToken();
            ParseOr(v);
            if (op == xprNot) {
                if (v->type != valBoolean) RaiseArgType("NOT", v);
                v->longVal = v->longVal == 0 ? 1 : 0;
            } else {
                ApplyArithmetic(xprNegate, v, nullptr);
            }
            return;
        }
        case 3:
            AdvanceToken();
            ParseOr(v);
            if (Cur() != xprRparen) +XError("OVT_BAD_PARENS", 0);
            AdvanceToken();
            return;
        default:
            // An operand is due where the expression ends ("1 +", "NOT", "").
            if (Cur() == xprEnd) +XError("OVT_DOUBLED_OPERATOR", "str op2", "", 0);
            if (Cur() == xprSymbol && CallFunction(v)) return;
            *v = TokenToValue(&TS().cur, valAny);
            AdvanceToken();
    }
}

template <class Next, class Apply>
void ParseLevel(value_t* v, Next next, bool (*isOp)(int32_t), Apply apply) {
    next(v);
    while (isOp(Cur())) {
        const int32_t op = Cur();
        AdvanceToken();
        ValueHolder r;
        next(&r.v);
        apply(op, v, &r.v);
    }
}

bool IsMulOp(int32_t t) { return t == xprMul || t == xprDiv || t == xprMod; }
bool IsAddOp(int32_t t) { return t == xprAdd || t == xprSub; }
bool IsConcatOp(int32_t t) { return t == xprConcat || t == xprConcatSpace; }
bool IsRelOp(int32_t t) { return t >= xprLt && t <= xprContains; }
bool IsEqOp(int32_t t) { return t == xprEq || t == xprNe || t == xprIs; }
bool IsAndOp(int32_t t) { return t == xprAnd; }
bool IsOrOp(int32_t t) { return t == xprOr; }

void ParseMultiplicative(value_t* v) { ParseLevel(v, ParseUnary, IsMulOp, ApplyArithmetic); }
void ParseAdditive(value_t* v) { ParseLevel(v, ParseMultiplicative, IsAddOp, ApplyArithmetic); }
void ParseConcat(value_t* v) { ParseLevel(v, ParseAdditive, IsConcatOp, ApplyStringOp); }
void ParseRelational(value_t* v) {
    ParseLevel(v, ParseConcat, IsRelOp, [](int32_t op, value_t* l, value_t* r) {
        if (op >= xprIsIn)
            ApplyStringOp(op, l, r);
        else
            ApplyComparison(op, l, r);
    });
}
void ParseEquality(value_t* v) { ParseLevel(v, ParseRelational, IsEqOp, ApplyComparison); }
void ParseAnd(value_t* v) { ParseLevel(v, ParseEquality, IsAndOp, ApplyLogical); }
void ParseOr(value_t* v) { ParseLevel(v, ParseAnd, IsOrOp, ApplyLogical); }

}  // namespace

void EvaluateExpression(const char* text, value_t* out, valueType_t wanted, const char** end) {
    QueltTokenStream& s = TS();
    const QueltTokenStream saved = s;
    struct Restore {
        QueltTokenStream& s;
        const QueltTokenStream& saved;
        ~Restore() {
            ovcore::detail::QueltReleaseToken(&s.cur);
            s = saved;
        }
    } restore{s, saved};
    s.cur = ovcore::detail::QueltEmptyToken();
    s.start = text;
    s.cursor = text;
    LexToken(text, &s.cur);
    ValueHolder h;
    ParseOr(&h.v);
    CoerceValue(&h.v, wanted);
    if (end) *end = s.cursor;
    if (out) *out = h.Take();
}

// ---- the library's bounded copy ----

void quelt::stpcpy(char* dst, const char* src, long n) {
    if (n < 0) n = 0;
    std::strncpy(dst, src, static_cast<size_t>(n));
    dst[n] = '\0';
}
