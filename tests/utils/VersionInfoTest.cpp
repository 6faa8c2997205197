/*
 * Checks the version record a host program sets, the texts built from it in several styles, the
 * main window value and the build time stamp. Tests record a version, ask for it with
 * GetVersionInfo and compare numbers, text and answer. The record and the window outlast a test,
 * so the fixture clears both. Style 3 puts the product name in front and needs SetMainWindow to
 * have been called before.
 */
#include <cstring>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/utils/VersionInfo.h"
#include "ovcore/utils/internal/UtilsTesting.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

class VersionInfoTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpBasics(); }
    void TearDown() override {
        ClearHostVersionInfo();
        // A window left set would trip the set-once assertion in the next test that sets one.
        ResetMainWindowForTesting();
    }
};

TEST_F(VersionInfoTest, NothingRecordedAnswersFalseAndWritesNothing) {
    // Unlikely starting values, so that any write shows, even one of zero.
    int16_t major = -7, minor = -8;
    char text[32] = "untouched";
    EXPECT_FALSE(GetVersionInfo(&major, &minor, text, 0));
    EXPECT_EQ(major, -7);
    EXPECT_EQ(minor, -8);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(GetVersionBuildType(), '?');
}

TEST_F(VersionInfoTest, TextForms) {
    SetMainWindow(reinterpret_cast<void*>(0x1234));
    // A third number of 0 or less is left out, and the 14 appears only after a stage other than
    // '.': 0 with 'd' gives "5.2d14". Style 7 gets no name although it contains the bits of 3, so
    // styles are not read as bit flags.
    struct Case {
        int32_t third;
        char stage;
        int16_t style;
        const char* text;
    } cases[] = {
        {3, '.', 0, "5.2.3"},    {3, '.', 3, "Editor 5.2.3"},
        {3, 'b', 0, "5.2.3b14"}, {3, 'b', 3, "Editor 5.2.3b14"},
        {0, 'd', 0, "5.2d14"},   {0, 'd', 3, "Editor 5.2d14"},
        {0, '.', 2, "5.2"},      {-1, '.', 3, "Editor 5.2"},
        {0, '?', 7, "5.2?14"},
    };
    for (const Case& c : cases) {
        SetHostVersionInfo("Editor", 5, 2, c.third, c.stage, 14, "EDITOR");
        char text[128] = {};
        int16_t major = 0, minor = 0;
        EXPECT_TRUE(GetVersionInfo(&major, &minor, text, c.style));
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(major, 5);
        EXPECT_EQ(minor, 2);
        EXPECT_EQ(GetVersionBuildType(), c.stage);
    }
}

TEST_F(VersionInfoTest, DescriptionAndDefaults) {
    // What counts is that the call was made: with a null window, style 3 below still gives its
    // text.
    SetMainWindow(nullptr);
    SetHostVersionInfo("Editor", 1, 0, 0, '.', 0, "EDITOR-INTERNAL");
    char text[300] = {};
    // Null number pointers are allowed and are skipped.
    EXPECT_TRUE(GetVersionInfo(nullptr, nullptr, text, 1));
    EXPECT_STREQ(text, "EDITOR-INTERNAL");

    SetHostVersionInfo(nullptr, 1, 0, 0, '.', 0, "");
    EXPECT_TRUE(GetVersionInfo(nullptr, nullptr, text, 1));
    EXPECT_STREQ(text, "Unknown");
    EXPECT_TRUE(GetVersionInfo(nullptr, nullptr, text, 3));
    EXPECT_STREQ(text, "Takewright 1.0");

    // Long names are cut to the buffers the text is promised to fit.
    const std::string longName(100, 'n'), longDescription(400, 'd');
    // The name is cut to 63 characters and the description to 255. The 300-byte buffer here is
    // larger than either, so the cuts are not its doing.
    SetHostVersionInfo(longName.c_str(), 1, 0, 0, '.', 0, longDescription.c_str());
    EXPECT_TRUE(GetVersionInfo(nullptr, nullptr, text, 1));
    EXPECT_EQ(std::strlen(text), 255u);
    EXPECT_TRUE(GetVersionInfo(nullptr, nullptr, text, 3));
    EXPECT_EQ(std::string(text), ovtest::Cat({std::string(63, 'n'), " 1.0"}));
}

TEST_F(VersionInfoTest, NullTextStoresNumbersAndAnswersFalse) {
    SetHostVersionInfo("Editor", 9, 4, 0, '.', 0, "E");
    int16_t major = 0, minor = 0;
    // False does not have to mean that nothing was recorded: the numbers are stored even when
    // there is no text buffer.
    EXPECT_FALSE(GetVersionInfo(&major, &minor, nullptr, 0));
    EXPECT_EQ(major, 9);
    EXPECT_EQ(minor, 4);
}

TEST_F(VersionInfoTest, ProductNameNeedsTheMainWindow) {
    // Records failed assertions and lets the test go on after them.
    ovtest::RecordingFatal fatal;
    SetHostVersionInfo("Editor", 2, 1, 0, '.', 0, "E");
    char text[64] = {};
    // Style 0 has no name in it, so it works before any window is set.
    EXPECT_TRUE(GetVersionInfo(nullptr, nullptr, text, 0));
    EXPECT_EQ(fatal.Count(), 0u);
    GetVersionInfo(nullptr, nullptr, text, 3);
    ASSERT_EQ(fatal.Count(), 1u);
    EXPECT_EQ(fatal.LastMessage(), "Assertion failed: sMainWindowSet");
    SetMainWindow(reinterpret_cast<void*>(0x10));
    EXPECT_EQ(GetMainWindow(), reinterpret_cast<void*>(0x10));
}

TEST_F(VersionInfoTest, TheMainWindowIsSetOnce) {
    ovtest::RecordingFatal fatal;
    SetMainWindow(reinterpret_cast<void*>(0x10));
    EXPECT_EQ(fatal.Count(), 0u);
    SetMainWindow(reinterpret_cast<void*>(0x20));
    ASSERT_EQ(fatal.Count(), 1u);
    EXPECT_EQ(fatal.LastMessage(), "Assertion failed: !sMainWindowSet");
    EXPECT_EQ(GetMainWindow(), reinterpret_cast<void*>(0x20));  // stored all the same
    // The reset also clears the mark that a window was set, so the next call raises no second
    // assertion and the count stays 1.
    ResetMainWindowForTesting();
    SetMainWindow(nullptr);  // after the reset, a first one again
    EXPECT_EQ(fatal.Count(), 1u);
}

TEST_F(VersionInfoTest, BuildTimeStampHasTheCompilersForm) {
    // The day is padded with a blank below 10 ("Mar  5 2024").
    const std::regex form(
        R"(^(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}$)");
    // Only the form can be checked, as the value depends on when the code was built. A day written
    // "05" would fail, since its first place takes a blank or 1 to 3.
    EXPECT_TRUE(std::regex_match(GetBuildTimeStamp(), form)) << GetBuildTimeStamp();
}

}  // namespace OVTEST_FILE
}  // namespace
