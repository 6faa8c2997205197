// Number text and character classes as the "C" locale has them, whatever
// locale the host set.
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/base/internal/CaseBlind.h"
#include "ovcore/base/internal/NumberText.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using ovcore::detail::CFormat;
using ovcore::detail::CScan;
using ovcore::detail::CTextToDouble;
using ovcore::detail::CTextToFloat;

// Each case under the host's locale as the test runs, and again under a
// comma-decimal one: the answers are the same.
void ExpectCNumberTexts() {
    struct Read {
        const char* text;
        double value;
        size_t used;
    } reads[] = {
        {"1.5", 1.5, 3}, {" -2.25e1x", -22.5, 8}, {"0x1.8p1", 3.0, 7}, {"1,5", 1.0, 1}, {",5", 0.0, 0},
    };
    for (const Read& r : reads) {
        char* end = nullptr;
        EXPECT_EQ(CTextToDouble(r.text, &end), r.value) << r.text;
        EXPECT_EQ(size_t(end - r.text), r.used) << r.text;
        EXPECT_EQ(CTextToFloat(r.text, nullptr), float(r.value)) << r.text;
    }
    struct Print {
        const char* format;
        double value;
        const char* text;
    } prints[] = {
        {"%g", 2.5, "2.5"},
        {"%#g", 2.5, "2.50000"},
        {"%.3f", 1234.5, "1234.500"},
        {"%e", 0.5, "5.000000e-01"},
    };
    for (const Print& p : prints) {
        char buf[32];
        // The table's formats are checked by eye: each takes one double.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        EXPECT_EQ(CFormat(buf, sizeof buf, p.format, p.value), int(std::strlen(p.text))) << p.format;
#pragma GCC diagnostic pop
        EXPECT_STREQ(buf, p.text) << p.format;
    }
    double d = 0;
    float f = 0;
    int n = 0;
    EXPECT_EQ(CScan("1.5 0.25 7", "%lf %f %d", &d, &f, &n), 3);
    EXPECT_EQ(d, 1.5);
    EXPECT_EQ(f, 0.25f);
    EXPECT_EQ(n, 7);
}

TEST(NumberText, ReadsAndPrintsWithAPointUnderAnyLocale) {
    ExpectCNumberTexts();
    ovtest::ScopedLocale locale;
    if (!locale.Set(ovtest::kGermanLocale)) GTEST_SKIP() << "no German locale (tools/install-deps.sh)";
    ExpectCNumberTexts();
    // The thread's own locale is back afterwards: text for people still
    // follows the host.
    EXPECT_STREQ(std::localeconv()->decimal_point, ",");
    char buf[16];
    std::snprintf(buf, sizeof buf, "%g", 2.5);
    EXPECT_STREQ(buf, "2,5");
}

// Differential against the C library in the "C" locale, for every byte.
TEST(NumberText, CharacterClassesAreTheCLocales) {
    const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    ASSERT_NE(c, locale_t{});
    for (int i = 0; i < 256; ++i) {
        const char ch = static_cast<char>(i);
        SCOPED_TRACE(i);
        EXPECT_EQ(ovcore::detail::AsciiUpper(ch), static_cast<char>(::toupper_l(i, c)));
        EXPECT_EQ(ovcore::detail::AsciiLower(ch), static_cast<char>(::tolower_l(i, c)));
        EXPECT_EQ(ovcore::detail::IsAsciiDigit(ch), ::isdigit_l(i, c) != 0);
        EXPECT_EQ(ovcore::detail::IsAsciiAlpha(ch), ::isalpha_l(i, c) != 0);
        EXPECT_EQ(ovcore::detail::IsAsciiAlnum(ch), ::isalnum_l(i, c) != 0);
        EXPECT_EQ(ovcore::detail::IsAsciiXDigit(ch), ::isxdigit_l(i, c) != 0);
        EXPECT_EQ(ovcore::detail::IsAsciiSpace(ch), ::isspace_l(i, c) != 0);
    }
    ::freelocale(c);
}

}  // namespace OVTEST_FILE
}  // namespace
