// Case-blind comparisons of ASCII text, against the C library's in the "C"
// locale as the oracle.
#include <clocale>
#include <string>
#include <strings.h>

#include <gtest/gtest.h>

#include "ovcore/base/internal/CaseBlind.h"

namespace {
namespace OVTEST_FILE {

using ovcore::detail::EqualsNoCase;
using ovcore::detail::StartsWithNoCase;

TEST(CaseBlind, AgreesWithStrcasecmpOnLettersAndOtherBytes) {
    // The oracle reads in the "C" locale whatever locale the test runs under.
    const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    ASSERT_NE(c, locale_t{});
    const std::string texts[] = {"",        "a",      "A",        "sections", "SECTIONS", "Sections",
                                 "section", "ovcore", "OvCore-x", "[",        "{",        "@",
                                 "`",       "\xC4",   "\xE4",     "ntdll",    "NTDLL",    "kernel32"};
    for (const std::string& a : texts) {
        for (const std::string& b : texts) {
            EXPECT_EQ(EqualsNoCase(a, b), strcasecmp_l(a.c_str(), b.c_str(), c) == 0) << a << " / " << b;
            EXPECT_EQ(StartsWithNoCase(a, b), strncasecmp_l(a.c_str(), b.c_str(), b.size(), c) == 0)
                << a << " / " << b;
        }
    }
    ::freelocale(c);
}

static_assert(EqualsNoCase("Memory", "mEMORY") && !EqualsNoCase("Memory", "Memor"));
static_assert(StartsWithNoCase("Unflagged", "unf") && !StartsWithNoCase("un", "unf"));

}  // namespace OVTEST_FILE
}  // namespace
