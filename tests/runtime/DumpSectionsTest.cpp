/*
 * Checks the table of dump sections by installing small routines with known output and comparing
 * what listing and dumping print through a recording printf. The table and the recorded text are
 * shared state, so the fixture clears the text before a test and takes its own routines out of the
 * table afterwards. Errors raised inside a section are covered as well: a full dump reports an
 * ordinary one and goes on, while the kill signal, and an error under DmpDumpOne, reach the
 * caller.
 */
#include <string>

#include <gtest/gtest.h>

#include "ovcore/runtime/DumpSections.h"
#include "ovcore/runtime/XError.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

void SectionA(PrintfRtn printf) { printf("a-body\n"); }
void SectionB(PrintfRtn printf) { printf("b-body\n"); }
void SectionC(PrintfRtn printf) { printf("c-body\n"); }
// Prints before it raises, so a test can see that output written ahead of the error is kept.
void Raising(PrintfRtn printf) {
    printf("before\n");
    +XError("MEM_OUT_OF_MEMORY", 0);
}

// Every test runs in its own process, so the table starts empty.
class DumpSectionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpBasics();
        ovtest::RecordedPrintfText().clear();
    }
    void TearDown() override {
        // A routine may be installed many times, so its removal is repeated until DmpIsInstalled
        // finds none left.
        for (auto* r : {SectionA, SectionB, SectionC, Raising})
            while (DmpIsInstalled(r)) DmpRemove(r);
    }
    static std::string Text() { return ovtest::RecordedPrintfText(); }
};

TEST_F(DumpSectionsTest, FiftySectionsFitAndTheFiftyFirstIsRefused) {
    // Installs of the same routine are not merged: each takes a slot, which is how one routine
    // fills the table.
    for (int i = 0; i < kDmpMaxSections; ++i) DmpInstall(SectionA, "A", false);
    EXPECT_EQ(ovtest::RaisedCode([] { DmpInstall(SectionB, "B", false); }), "DMP_TABLE_FULL");
    EXPECT_FALSE(DmpIsInstalled(SectionB));
    DmpRemove(SectionA);
    EXPECT_NO_THROW(DmpInstall(SectionB, "B", false));
}

// A null routine or name used to be taken and crash the next dump (an
// exception report's too): the routine is refused, the name held as "".
TEST_F(DumpSectionsTest, ANullRoutineIsRefusedAndANullNameIsEmpty) {
    const XError e = ovtest::Caught([] { DmpInstall(nullptr, "Null", true); });
    EXPECT_STREQ(e.GetCode(), "CORE_PTR_IS_NULL");
    EXPECT_FALSE(DmpIsInstalled(nullptr));
    DmpInstall(SectionA, nullptr, true);
    DmpListSections(ovtest::RecordingPrintfRtn);
    EXPECT_EQ(Text(), "    \n");
    ovtest::RecordedPrintfText().clear();
    DmpDump(ovtest::RecordingPrintfRtn, true);
    DmpDumpOne(ovtest::RecordingPrintfRtn, "");
    // The banner is eight underscores, a space, the name, a space and 62 minus the name's length
    // underscores. With the empty name the two spaces meet and all 62 are printed. Both calls
    // write the same text, as the empty prefix finds the section held as "".
    EXPECT_EQ(Text(), "________  " + std::string(62, '_') + "\na-body\n\n" +  //
                          "________  " + std::string(62, '_') + "\na-body\n\n");
}

TEST_F(DumpSectionsTest, RemovingTheMiddleSectionKeepsTheOthersInOrder) {
    DmpInstall(SectionA, "Alpha", true);
    DmpInstall(SectionB, "Beta", false);
    DmpInstall(SectionC, "Gamma", true);
    DmpRemove(SectionB);
    DmpRemove(SectionB);  // no longer there: nothing
    DmpListSections(ovtest::RecordingPrintfRtn);
    EXPECT_EQ(Text(), "    Alpha\n    Gamma\n");
}

TEST_F(DumpSectionsTest, TheShortDumpWritesOnlyFlaggedSections) {
    DmpInstall(SectionA, "Alpha", true);
    DmpInstall(SectionB, "Beta", false);
    DmpDump(ovtest::RecordingPrintfRtn, true);
    const std::string flagged = Text();
    EXPECT_NE(flagged.find("a-body"), std::string::npos);
    EXPECT_EQ(flagged.find("b-body"), std::string::npos);
    ovtest::RecordedPrintfText().clear();
    DmpDump(ovtest::RecordingPrintfRtn, false);
    EXPECT_NE(Text().find("b-body"), std::string::npos);
}

TEST_F(DumpSectionsTest, ASectionThatRaisesEndsOnlyItself) {
    DmpInstall(Raising, "Raiser", true);
    DmpInstall(SectionB, "Beta", true);
    DmpDump(ovtest::RecordingPrintfRtn, false);
    // "Raiser" has 6 characters, so 56 underscores follow and the line is 8 + 1 + 6 + 1 + 56 = 72
    // wide.
    const std::string banner = "________ Raiser " + std::string(62 - 6, '_') + "\n";
    const std::string betaBanner = "________ Beta " + std::string(62 - 4, '_') + "\n";
    EXPECT_EQ(Text(), banner + "before\n" + "\n*** dump halted by exception: MEM_OUT_OF_MEMORY\n" + "\n" +
                          betaBanner + "b-body\n\n");
}

TEST_F(DumpSectionsTest, BannersAreSeventyTwoWideUpToSixtyTwoCharacters) {
    // 62 characters leave a precision of 0, so no underscore follows the name; 63 leave -1, which
    // printf treats as no precision at all.
    const std::string name62(62, 'n'), name63(63, 'm');
    DmpInstall(SectionA, name62.c_str(), false);
    DmpInstall(SectionB, name63.c_str(), false);
    DmpDump(ovtest::RecordingPrintfRtn, false);
    const std::string text = Text();
    EXPECT_NE(text.find("________ " + name62 + " \n"), std::string::npos);
    // A negative precision prints the whole run of underscores.
    EXPECT_NE(text.find("________ " + name63 + " " + std::string(90, '_') + "\n"), std::string::npos);
}

TEST_F(DumpSectionsTest, DumpOneTakesANamePrefixInAnyCaseAndLetsErrorsOut) {
    DmpInstall(SectionA, "Memory", true);
    DmpInstall(SectionB, "Undo Manager", false);
    DmpInstall(Raising, "MemRaiser", false);
    // The prefix fits "Memory" and "MemRaiser". The first prints its body before the second
    // raises, so both the text and the error can be checked.
    EXPECT_EQ(ovtest::RaisedCode([] { DmpDumpOne(ovtest::RecordingPrintfRtn, "mem"); }), "MEM_OUT_OF_MEMORY");
    EXPECT_NE(Text().find("a-body"), std::string::npos);
    EXPECT_EQ(Text().find("b-body"), std::string::npos);
    ovtest::RecordedPrintfText().clear();
    DmpDumpOne(ovtest::RecordingPrintfRtn, "UNDO");
    EXPECT_EQ(Text(), "________ Undo Manager " + std::string(62 - 12, '_') + "\nb-body\n\n");
}

TEST_F(DumpSectionsTest, TheKillOfTheDumpingThreadEndsTheDump) {
    // A section's wait ends with the kill signal when its server thread is
    // deleted: the dump stops there instead of going on to the next section.
    struct Killed {
        static void Section(PrintfRtn printf) {
            printf("waiting\n");
            +XError("KILL_THREAD_SIGNAL", 0);
        }
    };
    DmpInstall(Killed::Section, "Waiting", false);
    DmpInstall(SectionB, "Beta", false);
    EXPECT_EQ(ovtest::RaisedCode([] { DmpDump(ovtest::RecordingPrintfRtn, false); }), "KILL_THREAD_SIGNAL");
    EXPECT_EQ(Text().find("b-body"), std::string::npos) << Text();
    // TearDown's list does not name this local routine, so the test takes it out itself.
    DmpRemove(Killed::Section);
}

}  // namespace OVTEST_FILE
}  // namespace
