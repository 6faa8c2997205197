// The console host's pieces: the dialog's replies, progress, lines and
// scripts with their errors printed, and the plain session.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <editline/readline.h>
#include <gtest/gtest.h>

#include "ovcore/filesys/FSutils.h"
#include "ovcore/platform/Interrupt.h"
#include "ovcore/quelt/CallDef.h"
#include "ovcore/quelt/QueltScript.h"
#include "ovcore/quelt/UnitTest.h"
#include "ovcore/quelt/internal/QueltTesting.h"

#include "ConsoleTestSupport.h"
#include "TestSupport.h"
#include "console/ConsoleHost.h"

namespace {
namespace OVTEST_FILE {

// The console's input (a given text) and output (captured) for one test.
class Console : public ::testing::Test {
protected:
    void SetUp() override {
        consoletest::ForgetTheConsole();  // brought up in every test, as in a process of its own
        ovconsole::BringUp();
        Input("");
        // A session's history goes to the test's own directory, never the
        // user's home.
        history_.Set("history");
    }
    void TearDown() override {
        ovconsole::SetStreams(stdin, stdout);
        if (in_) std::fclose(in_);
        if (out_) std::fclose(out_);
    }
    void Input(const std::string& text) {
        ovconsole::SetStreams(stdin, stdout);
        if (in_) std::fclose(in_);
        if (out_) std::fclose(out_);
        input_ = text;
        in_ = input_.empty() ? std::fopen("/dev/null", "r") : fmemopen(input_.data(), input_.size(), "r");
        out_ = std::tmpfile();
        ovconsole::SetStreams(in_, out_);
    }
    std::string Output() {
        std::fflush(out_);
        std::rewind(out_);
        std::string text;
        int c;
        while ((c = std::fgetc(out_)) != EOF) text.push_back(static_cast<char>(c));
        std::fseek(out_, 0, SEEK_END);
        return text;
    }
    std::string input_;
    ovtest::ScopedEnv history_{"OVCONSOLE_HISTORY"};
    std::FILE* in_ = nullptr;
    std::FILE* out_ = nullptr;
};

TEST_F(Console, DialogReplies) {
    struct Case {
        const char* buttons;
        int16_t count;
        const char* typed;
        int16_t answer;
    };
    const Case cases[] = {
        {"Yes|No|Cancel", 3, "2\n", 2},
        {"Yes|No|Cancel", 3, "cancel\n", 3},         // a button's text, without case
        {"Yes|No|Cancel", 3, "  No \n", 2},          // blanks around it
        {"Yes|No|Cancel", 3, "\n", 1},               // empty: the first button
        {"Yes|No|Cancel", 3, "4\nmaybe\nyes\n", 1},  // asked again until it fits
        {"Yes|No|Cancel", 3, "", 0},                 // end of input: no choice
        {"Yes|No|Cancel", 2, "3\n2\n", 2},           // the count bounds the buttons
        {"OK", 1, "1\n", 1},
        {"OK", 1, "0\n", 0},  // then the end of input
    };
    for (const Case& c : cases) {
        Input(c.typed);
        std::string buttons = c.buttons;
        char msg[] = "Go on?";
        EXPECT_EQ(ovconsole::Dialog(msg, buttons.data(), c.count, kUIiconNone, nullptr, 1, nullptr), c.answer)
            << c.buttons << " / " << c.typed;
    }
    Input("no\n");
    std::string buttons = "Yes|No";
    char msg[] = "Save the file?";
    ovconsole::Dialog(msg, buttons.data(), 2, kUIiconNone, nullptr, 1, nullptr);
    EXPECT_EQ(Output(), "Save the file?\n  1) Yes\n  2) No\nreply [1-2]: no\n");
}

TEST_F(Console, AnswerTakesTheReplyFromTheInput) {
    Input("Later\n");
    EXPECT_TRUE(ovconsole::RunLine("answer \"Save now?\" with \"Now\" or \"Later\" or \"Never\""));
    EXPECT_TRUE(ovconsole::RunLine("put IT"));
    EXPECT_EQ(Output(), "Save now?\n  1) Now\n  2) Later\n  3) Never\nreply [1-3]: Later\n2\n");
}

TEST_F(Console, ProgressShowsEachTenthOnce) {
    char msg[] = "Reading";
    for (int done = 0; done <= 40; done += 4) ovconsole::Therm(msg, done, 40, 0);
    EXPECT_EQ(
        Output(),
        "[progress] Reading 0%\n[progress] Reading 10%\n[progress] Reading 20%\n[progress] Reading 30%\n"
        "[progress] Reading 40%\n[progress] Reading 50%\n[progress] Reading 60%\n[progress] Reading 70%\n"
        "[progress] Reading 80%\n[progress] Reading 90%\n[progress] Reading 100%\n");
    char note[] = "Done.";
    ovconsole::Message(note, 0, 0);
    EXPECT_EQ(Output().substr(Output().rfind('\n', Output().size() - 2) + 1), "[message] Done.\n");
}

TEST_F(Console, LinesPrintTheirOutputOrTheirError) {
    struct Case {
        const char* line;
        bool ok;
        const char* printed;
    };
    const Case cases[] = {
        {"put 6 * 7", true, "42\n"},
        {"   -- only a comment", true, ""},
        {"frobnicate the widgets", false, "Exception: OVT_UNKNOWN_CMD, cmd:frobnicate the widgets\n"},
        {"7 up", false, "Exception: OVT_NOT_A_COMMAND\n"},
        {"put 1 +", false, "Exception: OVT_DOUBLED_OPERATOR, op2:\n"},
    };
    for (const Case& c : cases) {
        Input("");
        EXPECT_EQ(ovconsole::RunLine(c.line), c.ok) << c.line;
        EXPECT_EQ(Output(), c.printed) << c.line;
    }
}

std::string WriteScript(const char* name, const std::string& text) {
    const std::string path = ovtest::TestDir() + "/" + name;
    ovtest::WriteFile(path, text);
    return path;
}

TEST_F(Console, ScriptByPathRunsItsControlStatements) {
    const std::string path = WriteScript("counting.qlt",
                                         "put 0 INTO sum\n"
                                         "repeat with i = 1 to 4\n"
                                         "  add i TO sum\n"
                                         "end repeat\n"
                                         "iF sum = 10 THEN put \"ten\" ELSE put \"not ten\"\n");
    EXPECT_TRUE(ovconsole::RunScript(path.c_str()));
    EXPECT_EQ(Output(), "ten\n");
}

TEST_F(Console, FailingScriptStopsAtItsLineAndSaysWhere) {
    const std::string path = WriteScript("failing.qlt", "put \"before\"\nfrobnicate\nput \"after\"\n");
    EXPECT_FALSE(ovconsole::RunScript(path.c_str()));
    EXPECT_EQ(Output(),
              "before\n"
              "Exception: OVT_SCRIPT_FAILED, line:frobnicate\n"
              "Exception: OVT_UNKNOWN_CMD, cmd:frobnicate\n");
    Input("");
    EXPECT_TRUE(ovconsole::RunLine("put \"the console goes on\""));  // the level was popped
    EXPECT_EQ(Output(), "the console goes on\n");
}

// "quit" run by a script ends that script, also inside a loop that nothing
// else ends (the step bound only keeps a fault from hanging), and the
// session leaves after it.
TEST_F(Console, QuitEndsARunningScriptAndTheSession) {
    const std::string path = WriteScript("quitting.qlt",
                                         "repeat forever\n"
                                         "  quit\n"
                                         "end repeat\n");
    QueltSetScriptStepLimit(1000);
    EXPECT_FALSE(ovconsole::RunScript(path.c_str()));
    QueltSetScriptStepLimit(0);
    EXPECT_TRUE(ovconsole::QuitRequested());
    const std::string said = Output();
    Input("put \"not run\"\n");
    EXPECT_EQ(ovconsole::PlainSession(), 0);
    EXPECT_NE(said.find("OVT_INTERRUPTED"), std::string::npos) << said;
    EXPECT_EQ(said.find("OVT_OVERFLOW"), std::string::npos) << said;
    EXPECT_EQ(Output(), "");
}

// A path that names no script file is refused with a message, where a
// directory ended the process with an uncaught read error and a device
// such as /dev/zero was read until memory ran out.
TEST_F(Console, PathsThatAreNoScriptFilesAreRefused) {
    const struct {
        std::string path;
        const char* says;
    } cases[] = {
        {ovtest::TestDir(), "is a directory"},
        {"/dev/zero", "is not a script file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Input("");
        EXPECT_FALSE(ovconsole::RunScript(c.path.c_str()));
        EXPECT_NE(Output().find(c.says), std::string::npos) << Output();
    }
}

// A $TMPDIR longer than a path a locator holds is said, /tmp serves, and
// the console starts (it ended with an uncaught error). Brought up here, not
// by the fixture: the console comes up once in a process.
TEST(ConsoleStart, ALongTmpdirFallsBackAndTheConsoleStarts) {
    ovtest::ScopedEnv tmp("TMPDIR");
    const std::string longDir = "/" + std::string(1100, 'd');
    tmp.Set(longDir.c_str());
    consoletest::ForgetTheConsole();
    std::FILE* out = std::tmpfile();
    ovconsole::SetStreams(stdin, out);
    ovconsole::BringUp();
    EXPECT_TRUE(HasFSTempDir());
    EXPECT_TRUE(ovconsole::RunLine("put 6 * 7"));
    ovconsole::SetStreams(stdin, stdout);
    std::rewind(out);
    std::string text;
    for (int c; (c = std::fgetc(out)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(out);
    EXPECT_NE(text.find("TMPDIR"), std::string::npos) << text;
    EXPECT_NE(text.find("42\n"), std::string::npos) << text;
}

TEST_F(Console, MissingScriptFails) {
    EXPECT_FALSE(ovconsole::RunScript("no-such-script.qlt"));
    EXPECT_EQ(Output(),
              "ovconsole: no script no-such-script.qlt (not a file, nor on the script search path)\n");
}

TEST_F(Console, PlainSessionRunsEachLineUntilQuit) {
    Input("put 1\nfrobnicate\nQUIT\nput 2\n");
    EXPECT_EQ(ovconsole::PlainSession(), 1);  // a line failed
    EXPECT_TRUE(ovconsole::QuitRequested());
    EXPECT_EQ(Output(), "1\nException: OVT_UNKNOWN_CMD, cmd:frobnicate\n");
}

TEST_F(Console, PlainSessionEndsWithTheInput) {
    Input("put \"a\"\r\nput \"b\"");  // CR LF, and a last line without its end
    EXPECT_EQ(ovconsole::PlainSession(), 0);
    EXPECT_EQ(Output(), "a\nb\n");
}

// Ctrl-C pressed while a line runs: the console goes on with the next line,
// variables kept, where it used to end (the interrupt's default action).
void PressCtrlC() { EXPECT_TRUE(ovcore::platform::RaiseInterrupt()); }

TEST_F(Console, CtrlCInASessionReturnsToThePrompt) {
    AddCommandDef("PressCtrlC", nullptr, reinterpret_cast<void*>(PressCtrlC), nullptr, nullptr);
    Input("put 5 into x\nPressCtrlC\nput x\n");
    EXPECT_EQ(ovconsole::EditingSession(), 0);
    EXPECT_EQ(Output(), "quelt> put 5 into x\nquelt> PressCtrlC\nquelt> put x\n5\nquelt> \n");
    // The session gave Ctrl-C its previous action back.
    EXPECT_FALSE(QueltTakeInterrupt());
}

// The history file keeps the newest lines only: it is rewritten after every
// line, and one that grew with each session made every start slower.
TEST_F(Console, TheHistoryKeepsTheNewestThousandLines) {
    {
        std::ofstream old("history");
        old << "_HiStOrY_V2_\n";  // libedit's file format
        for (int i = 1; i <= 1500; ++i) old << "old" << i << "\n";
    }
    for (const char* typed : {"put 1\n", "put 2\n"}) {  // a second session reads the file afresh
        Input(typed);
        EXPECT_EQ(ovconsole::EditingSession(), 0);
    }
    std::ifstream kept("history");
    std::vector<std::string> lines;
    for (std::string line; std::getline(kept, line);)
        if (line != "_HiStOrY_V2_") lines.push_back(line);
    ASSERT_EQ(lines.size(), 1000u);
    EXPECT_EQ(lines.front(), "old503");
    EXPECT_EQ(lines[998].substr(0, 3), "put");
    EXPECT_EQ(lines.back().back(), '2');
}

// The history file the console writes reads back through libedit line for
// line: blanks, tabs, backslashes, quotes and bytes beyond ASCII included.
TEST_F(Console, TheHistoryFileReadsBackLineForLine) {
    const std::vector<std::string> lines = {"put 1", "put \"a b\"\tc\\d", "put \"\xC3\xA9t\xC3\xA9\"",
                                            "--  two  blanks"};
    using_history();
    clear_history();
    for (const std::string& line : lines) add_history(line.c_str());
    ASSERT_TRUE(ovconsole::SaveHistory("history"));
    clear_history();
    ASSERT_EQ(read_history("history"), 0);
    ASSERT_EQ(history_length, static_cast<int>(lines.size()));
    for (size_t i = 0; i < lines.size(); ++i) {
        const HIST_ENTRY* entry = history_get(history_base + static_cast<int>(i));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(std::string(entry->line), lines[i]);
    }
    clear_history();
}

// The history saved over what its path holds keeps that what it is: a file
// only its owner reads stays so, a link stays (its file rewritten), and a
// device (the null device, made here where the system lets) is written,
// never replaced by a file.
TEST_F(Console, TheHistoryKeepsAPrivateFileALinkAndADeviceWhatTheyAre) {
    using_history();
    clear_history();
    add_history("put 1");
    ASSERT_TRUE(ovtest::WriteFile("real", ""));
    ::chmod("real", 0600);
    fs::create_symlink("real", "linked");
    ASSERT_TRUE(ovconsole::SaveHistory("linked"));
    EXPECT_TRUE(fs::is_symlink("linked"));
    EXPECT_EQ(fs::status("real").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ovtest::ReadFile("real"), "_HiStOrY_V2_\nput\\0401\n");
    if (::mknod("null", S_IFCHR | 0666, makedev(1, 3)) == 0) {
        EXPECT_TRUE(ovconsole::SaveHistory("null"));
        EXPECT_TRUE(fs::is_character_file("null"));
    }
    clear_history();
}

// A disk that cannot take the rewritten history (here the host's file size
// limit, as a full disk) leaves the old file whole and says so. A history
// with a second hard link is rewritten in place (its other name sees it
// too), so the failure cuts it: the console says that, not that it kept its
// lines.
TEST_F(Console, AHistoryTheDiskCannotTakeSaysWhatItKept) {
    std::string old = "_HiStOrY_V2_\n";
    for (int i = 1; i <= 903; ++i) old += "old" + std::to_string(i) + "\n";
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "with a second hard link" : "a plain file");
        fs::remove("history");
        fs::remove("history-link");
        ASSERT_TRUE(ovtest::WriteFile("history", old));
        if (linked) fs::create_hard_link("history", "history-link");
        Input("put 1\n");
        std::fflush(nullptr);  // the child writes only what it prints itself
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Below the file's size: the new file cannot be written whole.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{4096, 4096};
            setrlimit(RLIMIT_FSIZE, &limit);
            const int status = ovconsole::EditingSession();
            std::fflush(nullptr);
            _exit(status);
        }
        int status = -1;
        ASSERT_EQ(ovtest::WaitForChild(child, &status), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const bool kept = ovtest::ReadFile("history") == old;
        EXPECT_EQ(kept, !linked);
        EXPECT_EQ(Output().find("could not be written; it keeps its earlier lines") != std::string::npos,
                  kept)
            << Output();
        EXPECT_EQ(Output().find("could not be written whole; it was rewritten in place") != std::string::npos,
                  !kept)
            << Output();
        if (linked) {
            EXPECT_EQ(ovtest::ReadFile("history-link"), ovtest::ReadFile("history"));
        }
    }
}

// A new history file is its user's alone, whatever the process's umask lets
// others read; an existing one keeps its mode.
TEST_F(Console, ANewHistoryFileIsReadableByItsUserAlone) {
    using_history();
    clear_history();
    add_history("put 1");
    fs::remove("fresh");
    const mode_t mask = ::umask(0);
    const bool saved = ovconsole::SaveHistory("fresh");
    ::umask(mask);
    ASSERT_TRUE(saved);
    EXPECT_EQ(fs::status("fresh").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions("fresh", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(ovconsole::SaveHistory("fresh"));
    EXPECT_EQ(fs::status("fresh").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    clear_history();
}

// Output the host refuses (a full disk) is said on stderr and fails the
// run, where the console went on and exited 0 with its output lost.
TEST_F(Console, OutputThatCannotBeWrittenIsSaid) {
    EXPECT_TRUE(ovconsole::FinishOutput());
    std::FILE* full = std::fopen("/dev/full", "w");
    if (!full) GTEST_SKIP() << "no /dev/full here";
    ovconsole::SetStreams(in_, full);
    EXPECT_TRUE(ovconsole::RunLine("put 1"));
    testing::internal::CaptureStderr();
    const bool written = ovconsole::FinishOutput();
    const std::string said = testing::internal::GetCapturedStderr();
    ovconsole::SetStreams(in_, out_);
    std::fclose(full);
    EXPECT_FALSE(written);
    EXPECT_NE(said.find("ovconsole: the output could not be written whole ("), std::string::npos) << said;
    EXPECT_TRUE(ovconsole::FinishOutput());  // a new stream starts clean
}

}  // namespace OVTEST_FILE
}  // namespace
