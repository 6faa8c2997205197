// The lexer of the command language: the operator table, numbers, quoted
// texts, words, and the tokens of the evaluator's stream.
#include "ovcore/quelt/QueltLexer.h"

#include <charconv>
#include <cstring>
#include <string>

#include "ovcore/base/ScopeExit.h"
#include "ovcore/base/internal/CaseBlind.h"
#include "ovcore/base/internal/NumberText.h"
#include "ovcore/quelt/QueltValue.h"
#include "ovcore/quelt/internal/QueltInternal.h"
#include "ovcore/quelt/internal/QueltLexerInternal.h"
#include "ovcore/quelt/internal/QueltTimecode.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/utils/CUtils.h"

using namespace ovcore::detail;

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
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAlnum(char c) { return IsAlpha(c) || QueltIsDigit(c); }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
// ---- numbers ----

// The characters of a number: kNumberChars at most ("OVT_OVERFLOW" beyond).
struct NumberText {
    std::string buf;
    bool hex = false, real = false, timecode = false;
};

// Whether c continues a decimal number gathered so far, and what it marks.
bool ContinuesNumber(char c, NumberText& n, bool& exponent) {
    if (QueltIsDigit(c)) return true;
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
        while (ovcore::detail::IsAsciiXDigit(*p)) take(*p);
        return n;
    }
    bool exponent = false;
    while (ContinuesNumber(*p, n, exponent)) take(*p);
    return n;
}

// The value of an integer literal: the text is digits only (after "0x"
// when hex), read as strtoull would, a count past 64 bits saturating.
int32_t IntegerLiteral(const std::string& buf, bool hex, int sign) {
    const char* digits = buf.c_str() + (hex ? 2 : 0);
    unsigned long long n = 0;
    const auto read = std::from_chars(digits, buf.c_str() + buf.size(), n, hex ? 16 : 10);
    if (read.ec == std::errc::result_out_of_range) n = ~0ull;
    if (n > 0xFFFFFFFFull) +XError("OVT_OVERFLOW", 0);
    // A minus-signed decimal means its value: below -2^31 it has none.
    // Unsigned decimals and hex patterns keep their 32 bits.
    if (sign < 0 && !hex && n > 2147483648ull) +XError("OVT_OVERFLOW", 0);
    if (n <= 2147483647ull) return static_cast<int32_t>(n) * sign;
    return static_cast<int32_t>(static_cast<uint32_t>(n));  // the sign is ignored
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
        v.dblVal = ovcore::detail::CTextToDouble(buf.c_str(), nullptr) * sign;
    } else {
        v.type = valInteger;
        v.longVal = IntegerLiteral(buf, hex, sign);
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

namespace {

// An operator or keyword of the table at p: its token number, p past it.
bool LexOperator(const char*& p, token* t) {
    const RowList& rows = RowsStartingWith(Upper(*p));
    for (uint8_t r = 0; r < rows.count; ++r) {
        const size_t i = rows.row[r];
        const char* op = kOperators[i].text;
        const char* after = nullptr;
        bool matched = false;
        if (IsAlpha(op[0])) {
            matched = MatchKeyword(op, p, &after) != 0;
        } else if (std::strncmp(op, p, std::strlen(op)) == 0) {
            matched = true;
            after = p + std::strlen(op);
        }
        if (matched) {
            t->id = kOperators[i].tokenNumber;
            p = after;
            return true;
        }
    }
    return false;
}

// A word, a comma, or the error of a character no token begins with.
void LexWord(const char*& p, token* t) {
    if (IsAlnum(*p)) {
        const char* start = p;
        while (IsAlnum(*p) || *p == '_') ++p;
        t->value = QueltStringValue(start, static_cast<size_t>(p - start));
        t->id = xprSymbol;
    } else if (*p == ',') {
        t->id = xprComma;
        ++p;
    } else {
        const signed char ch = static_cast<signed char>(*p);
        +XError("OVT_UNKNOWN_TOKEN", "char mychar", static_cast<int>(ch), "short myVal", static_cast<int>(ch),
                0);
    }
}

// The token at text into t; answers its length with the blanks before it.
uint16_t LexInto(const char* text, token* t) {
    const char* p = text;
    while (*p && *p != '\n' && QueltIsSpace(*p)) ++p;
    if (*p == '\0' || *p == '\n' || (p[0] == '-' && p[1] == '-')) {
        t->id = xprEnd;
    } else if (QueltIsDigit(*p) || (*p == '-' && QueltIsDigit(p[1]))) {
        LexNumber(p, t);
    } else if (*p == '"' || *p == '\'') {
        LexQuoted(p, t);
    } else if (!LexOperator(p, t)) {
        LexWord(p, t);
    }
    const ptrdiff_t length = p - text;
    if (length > 0xFFFF) +XError("OVT_OVERFLOW", 0);
    return static_cast<uint16_t>(length);
}

}  // namespace

void LexToken(const char* text, token* out) {
    token t;
    ClearToken(&t);
    ovcore::ScopeExit release([&] { ovcore::detail::QueltReleaseToken(&t); });
    t.length = LexInto(text, &t);
    release.Release();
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

std::string TokenText(const token* t) {
    switch (t->id) {
        case xprLiteral: return ValueText(&t->value);
        case xprSymbol: return t->value.text ? *t->value.text : "";
        case xprEnd: return "\n";
        default: return QueltOpText(t->id);
    }
}

void TokenToText(const token* t, char* buffer) { QueltCopyBounded(TokenText(t), buffer); }

bool TokenIsWord(const token* t, const char* word) {
    return t->value.type == valString && t->value.text && CIstrcmp(*t->value.text, word) == 0;
}
