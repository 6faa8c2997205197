// The command language under a host locale whose decimal mark is a comma, or
// whose case rules are Turkish: its syntax fixes "." as the decimal mark and
// the printed form of a real, and its names fold case as the "C" locale
// does, whatever locale the host set.
#include <cstring>
#include <string>
#include <vector>

#include "ovcore/quelt/UnitTest.h"

#include "QueltTestHelpers.h"

namespace {
namespace OVTEST_FILE {

std::string Line(const std::string& line) {
    std::string text = line;
    ovtest::CapturePrintf out;
    const std::string code = ovtest::RaisedCode([&] { DoCommand(text.data()); });
    return code.empty() ? out.Text() : code;
}

double gHalf = 0;
void Half(double d) { gHalf = d / 2; }

class QueltLocaleTest : public ::testing::Test {
protected:
    void SetUp() override {
        qtest::BringUpCommands();
        AddCommandDef("halve", "double d", reinterpret_cast<void*>(Half), nullptr, nullptr);
        gHalf = 0;
    }
    void TearDown() override { OvtResetState(); }
    // Switches the process locale for the test, or skips it.
    void Switch(const char* name) {
        if (!locale_.Set(name)) GTEST_SKIP() << name << " is not installed (tools/install-deps.sh)";
    }
    ovtest::ScopedLocale locale_;
};

TEST_F(QueltLocaleTest, RealsReadAndPrintWithAPointUnderACommaDecimalLocale) {
    Switch(ovtest::kGermanLocale);
    if (IsSkipped()) return;
    struct Case {
        const char* line;
        const char* out;
    } cases[] = {
        {"put 1.5 * 2", "3.0\n"},        {"put 2.5", "2.5\n"},    {"put 1.5e3", "1500.0\n"},
        {"put 1.0e20", "1.00000e+20\n"}, {"put 2.50 INTO r", ""}, {"put r + 1", "3.5\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(Line(c.line), c.out) << c.line;
    EXPECT_EQ(qtest::Eval("1.5 > 1.2"), "boolean:TRUE");
    EXPECT_EQ(qtest::Eval("\"2.5\"", valDouble), "double:2.5");
    value_t v = TextToValue("0.25", valAny);
    EXPECT_EQ(v.type, valDouble);
    EXPECT_EQ(v.dblVal, 0.25);
}

TEST_F(QueltLocaleTest, DoubleParametersAndDefaultsReadWithAPoint) {
    Switch(ovtest::kGermanLocale);
    if (IsSkipped()) return;
    EXPECT_EQ(Line("halve 2.5"), "");
    EXPECT_EQ(gHalf, 1.25);
    EXPECT_EQ(Line("halve \"3.5\""), "");
    EXPECT_EQ(gHalf, 1.75);
    value_t answer = QueltEmptyValue();
    EXPECT_EQ(
        ovtest::RaisedCode([&] { CallCommand(LookupCallInfo("halve"), 0, nullptr, "d = 2.5", &answer); }),
        "");
    EXPECT_EQ(gHalf, 1.25);
}

TEST_F(QueltLocaleTest, NamesRegisteredBeforeATurkishSwitchAnswerAfterIt) {
    AddCommandDef("profile init", "long n", reinterpret_cast<void*>(Half), nullptr, nullptr);
    Switch(ovtest::kTurkishLocale);
    if (IsSkipped()) return;
    for (const char* name : {"halve", "HALVE", "profile init", "PROFILE INIT"})
        EXPECT_NE(LookupCallInfo(name), nullptr) << name;
    EXPECT_EQ(Line("put 1 INTO fIle"), "");
    EXPECT_EQ(Line("put FILE"), "1\n");
    EXPECT_EQ(qtest::Eval("1 iS 1"), "boolean:TRUE");
}

}  // namespace OVTEST_FILE
}  // namespace
