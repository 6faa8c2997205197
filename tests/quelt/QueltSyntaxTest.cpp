// Syntax templates: the template reader, matching with optional parts, type
// letters, literals, the first-mismatch answers, and malformed templates and
// lines.
#include <cstring>
#include <random>
#include <string>

#include "QueltTestHelpers.h"

namespace {
namespace OVTEST_FILE {

using qtest::QueltTest;

// The records of a match as "name=type:text" joined by blanks, or the code.
std::string Match(const char* templ, const char* line) {
    std::string out;
    // RaisedCode runs the match and returns the code of a raised error, or an empty string if
    // nothing was raised.
    const std::string code = ovtest::RaisedCode([&] {
        parm_t records[kQueltMaxArgs];
        const int16_t n = MatchSyntax("cmd", line, templ, records);
        for (int i = 0; i < n; ++i) {
            if (i) out += ' ';
            out += std::string(records[i].name) + "=" + typeToString(records[i].value.type) + ":" +
                   ValueText(&records[i].value);
        }
        // The texts have been copied into out by now, so the records can be released. The memory
        // comparisons in later tests count on this.
        FreeArgs(records, n);
        // A match without records gets its own text, so it can't be confused with an empty result.
        if (n == 0) out = "<none>";
    });
    return code.empty() ? out : code;
}

// Writes each token as its kind number, followed by a colon and its text if it has any. The
// template "with <v:k> = <s:i>" reads as "4:with 2:v:k 3:= 2:s:i 5", where 5 is the end.
std::string Tokens(const char* templ) {
    std::string out;
    const std::string code = ovtest::RaisedCode([&] {
        const char* p = templ;
        // The reader moves p forward through its address. The limit of 50 ends the loop even if
        // the end token never comes.
        for (int i = 0; i < 50; ++i) {
            stxType_t k;
            std::string text;
            GetSyntaxToken(&p, &k, &text);
            if (!out.empty()) out += ' ';
            out += std::to_string(k) + (text.empty() ? "" : ":" + text);
            if (k == stxEnd) break;
        }
    });
    // If a token raises, the tokens read before it are dropped and only the code is returned, so
    // "{a}" and "a | b" can expect the same text.
    return code.empty() ? out : code;
}

TEST_F(QueltTest, TemplateReader) {
    const struct {
        const char* templ;
        const char* want;
    } cases[] = {
        {"<expression:e> TO <destination:sc>", "2:expression:e 4:TO 2:destination:sc 5"},
        {"<subsystem:k> ['no']check", "2:subsystem:k 0 3:no 1 4:check 5"},
        {"with <v:k> = <s:i>", "4:with 2:v:k 3:= 2:s:i 5"},
        {"'a b' x", "3:a 4:x 5"},  // characters after the word up to the quote are passed over
        {"-x+y_z", "4:-x+y_z 5"},
        {"", "5"},
        {" \n\t", "5"},
        {"'open", "OVT_SYNTAX_QUOTE"},
        {"<open", "OVT_MISSING_BRACE"},
        {"{a}", "OVT_OLD_SYNTAX"},
        {"a | b", "OVT_OLD_SYNTAX"},
        {"a ; b", "OVT_SYNTAX_CHAR"},
    };
    for (const auto& c : cases) EXPECT_EQ(Tokens(c.templ), c.want) << c.templ;
    // Beyond the code, the error must carry the offending character. Neither the kind nor the text
    // is wanted, so both outputs are null.
    XError e = ovtest::Caught([] {
        const char* p = "}";
        GetSyntaxToken(&p, nullptr, nullptr);
    });
    int32_t ch = 0;  // a char parameter travels in a 4-byte cell
    // An assertion that stops the test, because the comparison below means nothing if the
    // parameter was not found.
    ASSERT_TRUE(e.GetParm(&ch, e.GetTopLevel(), "ch"));
    EXPECT_EQ(static_cast<char>(ch), '}');
}

TEST_F(QueltTest, TemplateMatching) {
    // The lines below use these names. With a variable letter, "name" yields its value while the
    // unset "other" yields its own text; "n" serves as the integer 5.
    SetVariable("TRUE", "TRUE", scopeConstant);
    SetVariable("name", "value of name", scopeGlobal);
    SetVariable("n", "5", scopeGlobal);
    // Each further reply sits inside the part before it, so a line may stop after any of them.
    // "name WITH 'a' OR b" fills question, reply and reply2 and makes no record for reply3.
    const char* answer = "<question:sv> [ WITH <reply:sv> [ OR <reply2:sv> [ OR <reply3:sv> ] ] ]";
    const struct {
        const char* templ;
        // An optional part that fails is undone, and its text is left over. In "name WITH" the
        // reply is missing, so WITH counts as unmatched text and the answer is OVT_EOL_TEXT rather
        // than a missing argument.
        const char* line;
        // Quoted words and symbols leave a boolean record named after themselves, while bare words
        // leave none. The "=" of the with template therefore shows as "==boolean:TRUE": the name,
        // then the separator.
        const char* want;
    } cases[] = {
        {"", "", "<none>"},
        {"", "  -- comment", "<none>"},
        {"", "extra", "OVT_EOL_TEXT"},
        {"<subsystem:k> ['no']check", "Quelt check", "subsystem=string:Quelt"},
        {"<subsystem:k> ['no']check", "Quelt nocheck", "subsystem=string:Quelt no=boolean:TRUE"},
        {"<subsystem:k> ['no']check", "Quelt print", "OVT_BAD_ARG"},
        {"<subsystem:k> ['no']check", "Quelt", "OVT_MISSING_ARG"},
        {answer, "name", "question=string:value of name"},
        {answer, "other", "question=string:other"},
        {answer, "name WITH 'a' OR b", "question=string:value of name reply=string:a reply2=string:b"},
        {answer, "name WITH", "OVT_EOL_TEXT"},
        {"<expression:e> TO <destination:sc>", "1 + 2 to x", "expression=string:3 destination=string:x"},
        {"<source:e> INTO <destination:k>", "'a' & 'b' intoy", "source=string:ab destination=string:y"},
        {"<filename:v>", "my file.txt  ", "filename=string:my file.txt  "},
        {"[for] <end:i> [times]", "for 2 + 3 times", "end=integer:5"},
        {"[for] <end:i> [times]", "n", "end=integer:5"},
        {"[for] <end:i> [times]", "'x'", "OVT_COERCE"},
        {"with <variable:k> = <start:i> to <end:i>", "with i = 1 to 10",
         "variable=string:i ==boolean:TRUE start=integer:1 end=integer:10"},
        {"[<string:vs>]", "", "<none>"},
        {"[<string:vs>]", "all of it", "string=string:all of it"},
        {"<a:ic> <b:bc> <c:fc>", "7 TRUE 2.5", "a=integer:7 b=boolean:TRUE c=double:2.5"},
        {"<a:ic>", "x", "OVT_COERCE"},
        {"<a:iv>", "n", "a=integer:5"},
        {"<a:iv>", "nothing", "OVT_UNDEFINED_VAR"},
        {"<a:sv>", "nothing", "a=string:nothing"},
        {"<a:t>", "01:00:00:00 + 1", "a=timecode:01:00:00:01"},
        {"<a:f>", "1 + 1", "a=double:2.0"},
        {"<a:b>", "1 = 1", "a=boolean:TRUE"},
        {"<a:s> <b>", "1 2", "a=string:1 b=string:2"},  // b takes a's letter
        {"<a> <b:i>", "x 3", "a=string:x b=integer:3"},
        {"<a:>", "x", "OVT_MISSING_TYPE"},
        {"<a:xyz>", "x y", "OVT_EOL_TEXT"},
        {"<a:k>", "x.", "OVT_UNKNOWN_TOKEN"},
        {"<a:i>", "1 +", "OVT_DOUBLED_OPERATOR"},
        {"<a:i>\n", "5\r\nignored", "a=integer:5"},
        {"[ x", "x", "OVT_SYNTAX_CHAR"},
        {"[a [b] c", "a", "OVT_SYNTAX_CHAR"},
    };
    for (const auto& c : cases) EXPECT_EQ(Match(c.templ, c.line), c.want) << c.templ << " | " << c.line;
}

TEST_F(QueltTest, TemplateRecordsAreBoundedAndNamesCut) {
    // Forty characters exceed what a record's name holds; the first 31 are kept and the match
    // still succeeds.
    const std::string longName(40, 'n');
    const std::string templ = "<" + longName + ":k>";
    EXPECT_EQ(Match(templ.c_str(), "v"), std::string(31, 'n') + "=string:v");
    std::string seventeen;
    std::string line;
    // Seventeen parameters and seventeen texts are one more than a match can store, so the failure
    // comes from the count and not from a missing argument.
    for (int i = 0; i < 17; ++i) {
        seventeen += " <p" + std::to_string(i) + ":k>";
        line += " 'text'";
    }
    const auto before = ovtest::MemNow();
    EXPECT_EQ(Match(seventeen.c_str(), line.c_str()), "OVT_BAD_ARG");
    // The caller gets no count when the match raises, so the records filled up to then must
    // already have been released.
    EXPECT_EQ(ovtest::MemNow(), before);
    // Forty optional parts, each inside the one before, with all the closing brackets at the end.
    // How deep the matcher goes depends on how many words the line supplies.
    std::string nested;
    for (int i = 0; i < 40; ++i) nested += "[ a ";
    for (int i = 0; i < 40; ++i) nested += "] ";
    std::string as;
    for (int i = 0; i < 40; ++i) as += "a ";
    // With forty words each part matches and leads one level deeper until the limit is hit. This
    // error is not swallowed as an ordinary failure of an optional part would be.
    EXPECT_EQ(Match(nested.c_str(), as.c_str()), "OVT_RECURSION");
    EXPECT_EQ(Match(nested.c_str(), "a a a"), "<none>");  // the parts fail quietly before the limit
}

TEST_F(QueltTest, FailedMatchesLeakNothing) {
    const auto before = ovtest::MemNow();
    // The innermost part needs "zz" after reply2, so it can fail when it has already stored a
    // value.
    const char* answer = "<question:sv> [ WITH <reply:sv> [ OR <reply2:sv> 'zz' ] ]";
    // Here reply2 takes 'c' before "qq" fails against "zz". The inner part is undone along with
    // that record, and "OR" onwards remains as extra text.
    EXPECT_EQ(Match(answer, "'a' WITH 'b' OR 'c' qq"), "OVT_EOL_TEXT");
    EXPECT_EQ(Match(answer, "'a' WITH 'b' OR 'c'"), "OVT_EOL_TEXT");
    // Both parameters hold texts when the required word fails to match.
    EXPECT_EQ(Match("<a:k> <b:k> word", "'x' 'y' other"), "OVT_BAD_ARG");
    // The first text is stored before 'y' fails to become an integer, so the raise has to release
    // it.
    EXPECT_EQ(Match("<a:k> <b:i>", "'x' 'y'"), "OVT_COERCE");
    EXPECT_EQ(ovtest::MemNow(), before);
}

TEST_F(QueltTest, TokenizeArgsTakesSixteen) {
    // Twenty words for sixteen records: w0 to w15 are taken, and the call returns without raising
    // for the rest.
    std::string line;
    for (int i = 0; i < 20; ++i) line += " w" + std::to_string(i);
    parm_t records[kQueltMaxArgs];
    const char* p = line.c_str();
    const int16_t n = TokenizeArgs(&p, records);
    EXPECT_EQ(n, 16);
    EXPECT_STREQ(*records[15].value.text, "w15");
    // There is no template to supply names, so the record's name is empty.
    EXPECT_EQ(records[0].name[0], '\0');
    FreeArgs(records, n);
    // The baseline is taken after the first records are freed, since the same array is used again
    // below.
    const auto before = ovtest::MemNow();
    const char* bad = "'a' 'b' name.txt";
    // The two quoted texts come before the name with the dot that raises. No count is returned, so
    // the caller could not free them itself.
    EXPECT_EQ(ovtest::RaisedCode([&] { TokenizeArgs(&bad, records); }), "OVT_UNKNOWN_TOKEN");
    EXPECT_EQ(ovtest::MemNow(), before);
}

TEST_F(QueltTest, RandomLinesAgainstTemplatesRaiseLanguageErrors) {
    // The seed comes from the test helper, and the lines and the choice of templates all follow
    // from it.
    std::mt19937 rng(ovtest::TestSeed());
    const char* templates[] = {"<expression:e> TO <destination:sc>",
                               "<subsystem:k> ['no']check",
                               "<question:sv> [ WITH <reply:sv> [ OR <reply2:sv> [ OR <reply3:sv> ] ] ]",
                               "[for] <end:i> [times]",
                               "with <variable:k> = <start:i> to <end:i>",
                               "[<string:vs>]",
                               "",
                               "<a:bc> <b:fv> <c:t>"};
    // The letters can spell words such as "with", "for" and "TO", and the rest are operators,
    // quotes, brackets and line ends, so some lines get past the first token.
    const std::string alphabet = "0123456789+-*/()<>=&,'\" :;.xwithoTNOforms\n\r$[]";
    const auto before = ovtest::MemNow();
    for (int i = 0; i < 3000; ++i) {
        std::string line;
        const int n = static_cast<int>(rng() % 30);
        // About one character in ten is an arbitrary byte. A zero byte ends the line early,
        // because the match sees it as a C string.
        for (int k = 0; k < n; ++k)
            line += (rng() % 10 == 0) ? static_cast<char>(rng() % 256) : alphabet[rng() % alphabet.size()];
        const char* templ = templates[rng() % (sizeof templates / sizeof templates[0])];
        const std::string got = Match(templ, line.c_str());
        // Three outcomes are accepted: a language error code at the very start, at least one
        // record, or a match without records.
        const bool ok = got.rfind("OVT_", 0) == 0 || got.find('=') != std::string::npos || got == "<none>";
        EXPECT_TRUE(ok) << templ << " | " << line << " -> " << got;
    }
    // One comparison covers all 3000 lines, so matches that succeeded and matches that raised must
    // both have given their memory back.
    EXPECT_EQ(ovtest::MemNow(), before);
}

}  // namespace OVTEST_FILE
}  // namespace
