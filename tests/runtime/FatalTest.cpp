/*
 * Exercises the path of a fatal condition: a failed assertion or a direct __FtlAbortm logs an
 * entry, then calls the routine set with FtlInstall. If that routine clears the condition, the
 * caller gets its answer back and runs on; if it throws, the error reaches the caller; otherwise
 * the process logs a shutdown and dies. The installed routine and the pending state are shared by
 * the whole process, and death tests run the fatal call in a child whose log file the parent then
 * reads.
 */
#include <cstdio>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/platform/DebugOutput.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/XError.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

class Fatal : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpBasics(); }
};

TEST_F(Fatal, AssertionTextIsCutTo255WithEllipsis) {
    ovtest::RecordingFatal fatal;
    const std::string longExpr(300, 'e');
    EXPECT_FALSE(__FtlAssertFailed(longExpr.c_str(), "f.cpp", 3));
    // The prefix "Assertion failed: " has 18 characters, so 237 more make exactly 255 and nothing
    // is cut. The 300-character text would need 318, so its first 252 characters are kept and
    // "..." fills the rest.
    const std::string fitting(237, 'f');
    EXPECT_FALSE(__FtlAssertFailed(fitting.c_str(), "f.cpp", 4));
    ASSERT_EQ(fatal.Count(), 2u);
    const std::string& cut = fatal.Calls()[0].message;
    EXPECT_EQ(cut.size(), 255u);
    EXPECT_EQ(cut.substr(0, 18), "Assertion failed: ");
    EXPECT_EQ(cut.substr(252), "...");
    EXPECT_EQ(fatal.Calls()[0].file, "f.cpp");
    EXPECT_EQ(fatal.Calls()[0].line, 3);
    EXPECT_EQ(fatal.Calls()[1].message, "Assertion failed: " + fitting);
}

TEST_F(Fatal, ClearingRoutineLetsTheProcessGoOnWithItsAnswer) {
    {
        ovtest::RecordingFatal goOn(false);
        EXPECT_FALSE(__FtlAbortm("m", "f", 1));
        EXPECT_FALSE(FtlIsFatalPending());
        int reached = 0;
        // The false assertion must fall through to the next statement, which the counter proves.
        OV_ASSERT(1 == 2);
        ++reached;
        EXPECT_EQ(reached, 1);
        EXPECT_FALSE(OV_CHECK(false));
    }
    ovtest::RecordingFatal abortAnswer(true);
    EXPECT_TRUE(__FtlAbortm("m", "f", 1));
}

TEST_F(Fatal, FatalErrXRaiseTurnsAssertionsIntoErrors) {
    // The previous routine is kept so that it can be put back at the end; the installation
    // outlives this block otherwise.
    FtlProc previous = FtlInstall(&FatalErrXRaise);
    try {
        // The expression is false, and its source text comes back in the error's "msg" parameter.
        OV_ASSERT(sizeof(int) == 3);
        FAIL() << "no raise";
    } catch (const XError& e) {
        EXPECT_STREQ(e.GetCode(), "FATAL_ERROR");
        char msg[256];
        ASSERT_TRUE(e.GetParm(msg, 1, "msg"));
        EXPECT_EQ(std::string(msg), "Assertion failed: sizeof(int) == 3");
        int32_t line = 0;
        EXPECT_TRUE(e.GetParm(&line, 1, "line"));
        EXPECT_GT(line, 0);
    }
    EXPECT_FALSE(FtlIsFatalPending());
    // Both flags are clear again: the next fatal condition calls the routine anew.
    EXPECT_THROW(__FtlAbortm("again", "f", 2), XError);
    FtlInstall(previous);
}

// Each routine says that it ran, so that a death test can name what it saw.
unsigned char NoClear(char* msg, char*, int32_t) {
    std::fprintf(stderr, "fatal routine: %s\n", msg);
    return false;
}
// Raises a second fatal condition while the first is still being handled.
unsigned char Reenter(char* msg, char*, int32_t) {
    std::fprintf(stderr, "fatal routine: %s\n", msg);
    __FtlAbortm("inner", "f", 2);
    return false;
}

TEST_F(Fatal, RoutineThatDoesNotClearAbortsAfterLoggingBothEntries) {
    ovtest::EventLogInTestDir log;
    FtlInstall(&NoClear);
    EXPECT_DEATH(__FtlAbortm("boom", "f.cpp", 12), "fatal routine: boom");
    const std::string text = log.Text();
    const std::regex lines(
        "[0-9]{14} FatalAbort boom, file f.cpp, line 12\n"
        "[0-9]{14} Shutdown   Shutdown in __FtlAbortm\n");
    // regex_match must cover the whole log, so an extra or missing entry fails the test, not only
    // a wrong one.
    EXPECT_TRUE(std::regex_match(text, lines)) << text;
}

TEST_F(Fatal, ClearedConditionLogsOnlyTheFatalAbortEntry) {
    ovtest::EventLogInTestDir log;
    ovtest::RecordingFatal fatal;
    OV_ASSERT(2 < 1);
    const std::string text = log.Text();
    EXPECT_NE(text.find(" FatalAbort Assertion failed: 2 < 1, file "), std::string::npos) << text;
    // The shutdown entry belongs to the dying path, so a cleared condition must leave none.
    EXPECT_EQ(text.find("Shutdown"), std::string::npos);
}

TEST_F(Fatal, DefaultRoutineReportsAndAborts) {
    // The environment is read once a process; an earlier test may have
    // decided already, so the child turns stderr on directly.
    EXPECT_DEATH(
        {
            ovcore::platform::SetDebugOutputToStderr(true);
            __FtlAbortm("boom", "file.cpp", 7);
        },
        "FATAL ERROR in thread: msg \\(boom\\), file \\(file.cpp\\), line \\(7\\)");
}

TEST_F(Fatal, FatalInsideTheRoutineStopsAtOnce) {
    ovtest::EventLogInTestDir log;
    FtlInstall(&Reenter);
    EXPECT_DEATH(__FtlAbortm("outer", "f", 1), "fatal routine: outer");
    const std::string text = log.Text();
    // Both conditions are logged but only one shutdown follows: the nested call ends the process,
    // and the outer one never gets to write its own.
    const std::regex lines(
        "[0-9]{14} FatalAbort outer, file f, line 1\n"
        "[0-9]{14} FatalAbort inner, file f, line 2\n"
        "[0-9]{14} Shutdown   Shutdown in __FtlAbortm\n");
    EXPECT_TRUE(std::regex_match(text, lines)) << text;
}

}  // namespace OVTEST_FILE
}  // namespace
