// The lexer: every operator row, numbers in each base, timecode literals,
// quoted texts, comments, words, and the errors of malformed input.
#include <cstring>
#include <string>
#include <vector>

#include "QueltTestHelpers.h"

namespace {
namespace OVTEST_FILE {

using qtest::QueltTest;

// The tokens of a text as "id" for operators and "id:type:text" for
// literals and words, up to the end token; or the code of the error.
std::string LexAll(const char* text) {
    std::string out;
    // An error anywhere in the text leaves a code here, and the tokens gathered before it are then
    // dropped from the answer.
    const std::string code = ovtest::RaisedCode([&] {
        const char* p = text;
        // The bound ends the loop even if the lexer stopped advancing through the text.
        for (int i = 0; i < 64; ++i) {
            token t;
            NextToken(&p, &t);
            if (!out.empty()) out += ' ';
            if (t.id == xprEnd) {
                out += "END";
                break;
            }
            out += std::to_string(t.id);
            if (t.id == xprLiteral || t.id == xprSymbol) {
                out += std::string(":") + typeToString(t.value.type) + ":" + ValueText(&t.value);
            }
            // A word or quoted text comes with storage of its own, so each token is released
            // before the next one is read.
            ReleaseValue(&t.value);
        }
    });
    return code.empty() ? out : code;
}

struct LexCase {
    const char* text;
    const char* tokens;
};

TEST_F(QueltTest, LexerOperatorRows) {
    // The longest operator wins, so "<<=>" splits into <, <= and >. In "IS  NOT IN" the double
    // blank breaks the three-word operator, leaving IS, NOT and a plain word, since IN is no
    // operator alone. AND_X fails because an underscore ends a keyword: AND matches, and no token
    // can start with the underscore.
    const LexCase cases[] = {
        {"IS NOT IN", "22 END"},
        {"CONTAINS", "23 END"},
        {"is in", "21 END"},
        {"AND and And", "13 13 13 END"},
        {"NOT", "26 END"},
        {"MOD", "5 END"},
        {"DIV /", "4 4 END"},
        {"OR", "12 END"},
        {"<> \xAD", "15 15 END"},
        {"IS", "16 END"},
        {"<= \xB2", "18 18 END"},
        {">= \xB3", "20 20 END"},
        {"&&", "24 END"},
        {")", "7 END"},
        {"=", "14 END"},
        {"<", "17 END"},
        {">", "19 END"},
        {"&", "25 END"},
        {"+", "1 END"},
        {"- x", "2 8:string:x END"},
        {"*", "3 END"},
        {"(", "6 END"},
        {",", "28 END"},
        {"<<=>", "17 18 19 END"},
        // Multi-word operators need single blanks between their words.
        {"IS  NOT IN", "16 26 8:string:IN END"},
        {"ANDY", "8:string:ANDY END"},
        {"AND_X", "OVT_UNKNOWN_TOKEN"},
        {"isx", "8:string:isx END"},
        {"is(", "16 6 END"},
    };
    for (const auto& c : cases) EXPECT_EQ(LexAll(c.text), c.tokens) << c.text;
}

TEST_F(QueltTest, LexerNumbers) {
    // An unsigned decimal or hex number may fill all 32 bits and is stored as its bit pattern, so
    // 4294967295 becomes -1 and 4294967296 overflows. An exponent is read only after a decimal
    // point. In "1.5:2" the digits 152 are taken from the right as 1 second and 52 frames, which
    // at 30 frames to the second prints as 00:00:02:22.
    const LexCase cases[] = {
        {"0", "0:integer:0 END"},
        {"42", "0:integer:42 END"},
        {"-7", "0:integer:-7 END"},
        {"5-3", "0:integer:5 0:integer:-3 END"},
        {"5 - 3", "0:integer:5 2 0:integer:3 END"},
        {"0x10", "0:integer:16 END"},
        {"0x", "0:integer:0 END"},  // no digits after the mark read as 0
        {"007", "0:integer:7 END"},
        {"0XfF", "0:integer:255 END"},
        {"-0x10", "0:integer:-16 END"},
        {"0xFFFFFFFF", "0:integer:-1 END"},
        {"2147483647", "0:integer:2147483647 END"},
        {"2147483648", "0:integer:-2147483648 END"},
        {"-2147483648", "0:integer:-2147483648 END"},
        // A minus-signed decimal below -2^31 has no 32-bit value; hex keeps its pattern.
        {"-2147483649", "OVT_OVERFLOW"},
        {"-3000000000", "OVT_OVERFLOW"},
        {"-4294967295", "OVT_OVERFLOW"},
        {"-0xFFFFFFFF", "0:integer:-1 END"},
        {"-0x80000000", "0:integer:-2147483648 END"},
        {"4294967295", "0:integer:-1 END"},
        {"4294967296", "OVT_OVERFLOW"},
        {"0x100000000", "OVT_OVERFLOW"},
        {"99999999999999999999999", "OVT_OVERFLOW"},
        {"123456789012345678901234", "OVT_OVERFLOW"},  // 24 characters: more than the gatherer holds
        {"1.5", "0:double:1.5 END"},
        {"-2.25", "0:double:-2.25 END"},
        {"3.", "0:double:3.0 END"},
        {"1.5e3", "0:double:1500.0 END"},
        {"1.5E-3", "0:double:0.0015 END"},
        {"1.5e+3", "0:double:1.5 1 0:integer:3 END"},
        {"1e5", "0:integer:1 8:string:e5 END"},
        {".5", "OVT_UNKNOWN_TOKEN"},
        {"01:00:00:00", "0:timecode:01:00:00:00 END"},
        // Timecode texts are read as the media layer reads them: digits by
        // position from the right, '.' passed over, ';' marks drop-frame.
        {"1.5:2", "0:timecode:00:00:02:22 END"},
        {"10;15", "0:timecode:00;00;10;15 END"},
        {"-00:00:01:00", "0:timecode:-00:00:01:00 END"},
        {"1::2", "0:timecode:00:00:00:12 END"},
    };
    for (const auto& c : cases) EXPECT_EQ(LexAll(c.text), c.tokens) << c.text;
}

TEST_F(QueltTest, LexerTextsWordsAndComments) {
    // Outside quotes a line feed ends the input like the end of the text, so the y in "x\ny" is
    // not read. A text closes only with the kind of quote that opened it, and a pair of double
    // quotes becomes one even inside single quotes.
    const LexCase cases[] = {
        {"'abc'", "0:string:abc END"},
        {"\"abc\"", "0:string:abc END"},
        {"'it''s'", "0:string:it''s END"},                  // single-quote pairs stay
        {"\"say \"\"hi\"\"\"", "0:string:say \"hi\" END"},  // double-quote pairs collapse
        {"'a\"\"b'", "0:string:a\"b END"},                  // also inside single quotes
        {"''", "0:string: END"},
        {"'line\nfeed'", "0:string:line\nfeed END"},  // a line feed does not end a text
        {"'open", "OVT_MISSING_QUOTE"},
        {"\"open''", "OVT_MISSING_QUOTE"},
        {"a -- comment", "8:string:a END"},
        {"-- all comment", "END"},
        {"", "END"},
        {"   \t\r ", "END"},
        {"x\ny", "8:string:x END"},
        {"name_1 b2", "8:string:name_1 8:string:b2 END"},
        {"a,b", "8:string:a 28 8:string:b END"},
        {"$x", "OVT_UNKNOWN_TOKEN"},
        {"a.b", "8:string:a OVT_UNKNOWN_TOKEN"},
        {"\x80", "OVT_UNKNOWN_TOKEN"},
    };
    for (const auto& c : cases) {
        const std::string got = LexAll(c.text);
        // "a.b": the error replaces the whole answer.
        const std::string want = c.tokens;
        // For a row that expects an error, only the part from the error id on is compared; the
        // tokens written before it just show where lexing fails.
        if (want.find("OVT_") != std::string::npos)
            EXPECT_EQ(got, want.substr(want.find("OVT_"))) << c.text;
        else
            EXPECT_EQ(got, want) << c.text;
    }
}

TEST_F(QueltTest, UnknownTokenCarriesTheSignExtendedCharacter) {
    XError e = ovtest::Caught([] {
        token t;
        // The byte 0xE9 is 233 unsigned, and as a signed character 233 - 256 = -23, the value both
        // parameters must carry.
        LexToken("\xE9", &t);
    });
    ASSERT_STREQ(e.GetCode(), "OVT_UNKNOWN_TOKEN");
    int32_t myVal = 0, myChar = 0;  // both travel in 4-byte cells
    ASSERT_TRUE(e.GetParm(&myVal, e.GetTopLevel(), "myVal"));
    ASSERT_TRUE(e.GetParm(&myChar, e.GetTopLevel(), "mychar"));
    // Narrowing compares just the low bytes of each cell, whatever the upper ones hold.
    EXPECT_EQ(static_cast<int16_t>(myVal), -23);
    EXPECT_EQ(static_cast<signed char>(myChar), -23);
}

TEST_F(QueltTest, TokenLengthCountsLeadingBlanks) {
    token t;
    LexToken("   abc + 1", &t);
    EXPECT_EQ(t.id, xprSymbol);
    // Three blanks plus three letters: adding the length to the start of the text leads straight
    // past the token.
    EXPECT_EQ(t.length, 6);
    ReleaseValue(&t.value);
    LexToken("  \n", &t);
    EXPECT_EQ(t.id, xprEnd);
    EXPECT_EQ(t.length, 2);  // the line feed is not consumed
}

TEST_F(QueltTest, OverLongQuotedTextIsRefusedNotTruncated) {
    // The two sizes lie on either side of the limit without fixing it exactly: 70000 characters
    // must raise an error, and 60000 must come back complete.
    std::string text = ovtest::Cat({"'", std::string(70000, 'a'), "'"});
    EXPECT_EQ(LexAll(text.c_str()), "OVT_OVERFLOW");
    text = ovtest::Cat({"'", std::string(60000, 'a'), "'"});
    token t;
    LexToken(text.c_str(), &t);
    // The text is held through a pointer to a pointer, hence the extra dereference.
    EXPECT_EQ(std::string(*t.value.text).size(), 60000u);
    ReleaseValue(&t.value);
}

TEST_F(QueltTest, MatchKeywordCases) {
    const char* end = nullptr;
    const char* text = "is x";
    EXPECT_EQ(MatchKeyword("IS", text, &end), 1);
    // On a match the end lies right behind the keyword, with the blank not skipped; on a failure
    // it is set back to the start of the text. A null end is accepted by the calls that need only
    // the answer.
    EXPECT_EQ(end, text + 2);
    EXPECT_EQ(MatchKeyword("IS", "is(", nullptr), 1);
    EXPECT_EQ(MatchKeyword("IS", "isx", &end), 0);
    EXPECT_STREQ(end, "isx");
    EXPECT_EQ(MatchKeyword("IS", "is_", nullptr), 1);  // '_' is a word break
    EXPECT_EQ(MatchKeyword("IS", "i", nullptr), 0);
    // An empty keyword counts as no match, although nothing in the text contradicts it.
    EXPECT_EQ(MatchKeyword("", "x", nullptr), 0);
}

TEST_F(QueltTest, TokenTextsAndOperatorTable) {
    EXPECT_STREQ(FindOperatorEntry(xprDiv)->text, "DIV");
    EXPECT_EQ(FindOperatorEntry(xprNegate)->opClass, 1);
    EXPECT_EQ(FindOperatorEntry(xprEnd)->opClass, 2);
    // A token without a row in the table still gets an entry, with xprNone and a null text, so the
    // caller can read the result without a null check on the pointer. TokenToText turns such a
    // token into an empty string.
    EXPECT_EQ(FindOperatorEntry(xprComma)->tokenNumber, xprNone);
    EXPECT_EQ(FindOperatorEntry(xprComma)->text, nullptr);
    token t;
    LexToken("<>", &t);
    char buf[256];
    TokenToText(&t, buf);
    EXPECT_STREQ(buf, "<>");
    LexToken("", &t);
    TokenToText(&t, buf);
    EXPECT_STREQ(buf, "\n");
    LexToken(",", &t);
    TokenToText(&t, buf);
    EXPECT_STREQ(buf, "");
    const std::string longText = ovtest::Cat({"'", std::string(300, 'z'), "'"});
    LexToken(longText.c_str(), &t);
    // The buffer is filled first so that a partial copy would show: the 300 characters don't fit
    // its 256 bytes, and the call must raise the error before writing. TokenText has no such
    // buffer and returns them all.
    std::memset(buf, 'Q', sizeof buf);
    EXPECT_EQ(ovtest::RaisedCode([&] { TokenToText(&t, buf); }), "OVT_OVERFLOW");
    EXPECT_EQ(buf[0], 'Q');  // nothing written
    EXPECT_EQ(TokenText(&t).size(), 300u);
    ReleaseValue(&t.value);
}

TEST_F(QueltTest, StpcpyIsBoundedAndAlwaysTerminated) {
    char buf[8];
    // The filler leaves no zero byte in the buffer, so the comparison below succeeds only if the
    // copy writes its own terminator.
    std::memset(buf, 'x', sizeof buf);
    // The limit counts characters without the terminator, so a copy of up to 3 needs room for 4
    // bytes. The namespace is spelled out because POSIX has a stpcpy of its own that takes no
    // limit.
    quelt::stpcpy(buf, "abcdef", 3);
    EXPECT_STREQ(buf, "abc");
    quelt::stpcpy(buf, "abc", 0);
    EXPECT_STREQ(buf, "");
    quelt::stpcpy(buf, "ab", 5);
    EXPECT_STREQ(buf, "ab");
}

}  // namespace OVTEST_FILE
}  // namespace
