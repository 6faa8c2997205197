#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/filesys/ErrorReportDirectory.h"
#include "ovcore/filesys/LogFile.h"
#include "ovcore/platform/Files.h"
#include "ovcore/runtime/XError.h"

#include "FakeTime.h"
#include "FileFaults.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {
namespace OVTEST_FILE {

// 2023-11-14 22:13:20 UTC; under a test source the stamp is in UTC.
constexpr const char* kFixedStamp = "20231114221320";

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A log line of exactly `width` bytes, line end included.
std::string LogLine(int number, const char* tag = "Host", size_t width = 100) {
    char head[64];
    std::snprintf(head, sizeof head, "20240101000000 %-10.10s line %05d ", tag, number);
    std::string line = head;
    line.resize(width - 1, '.');
    return line + "\n";
}

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpBasics();
        ovcore::platform::MapDrive('C', ovtest::TestDir());
        ADirLocator::SetManufacturer(nullptr);
        AFileLocator::SetManufacturer(nullptr);
        UseDirectory("C:\\reports");
    }
    void TearDown() override { SetErrorReportDirectory(nullptr); }

    void UseDirectory(const char* path) {
        dir.reset(ADirLocator::New());
        dir->Set(path, "");
        SetErrorReportDirectory(dir.get());
    }
    std::string Path(const char* name = "EVENTLOG.LOG") const {
        return ovtest::TestDir() + "/reports/" + name;
    }
    std::string Log() const { return ovtest::ReadFile(Path()); }
    // Every name in a host folder, hidden ones too.
    static std::set<std::string> Names(const std::string& folder) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }
    void WriteLog(const std::string& content) const {
        fs::create_directories(ovtest::TestDir() + "/reports");
        std::ofstream(Path(), std::ios::binary | std::ios::trunc) << content;
    }

    DirLocatorPtr dir;
    const ovtest::FixedWallClock clock{1700000000};
};

TEST_F(LogFileTest, WriteLogWithoutALogFileWritesNothing) {
    LogFile::WriteLog("Startup", "before");
    EXPECT_FALSE(fs::exists(ovtest::TestDir() + "/reports"));

    { LogFile log; }
    LogFile::WriteLog("Startup", "after");
    EXPECT_EQ(Log(), "");
}

TEST_F(LogFileTest, LineFormat) {
    const std::string longText(2000, 'x');
    struct Case {
        const char* tag;
        const char* text;
        std::string expected;  // everything after the stamp and its blank
    } cases[] = {
        {"Startup", "a\nb", "Startup    a|b"},
        {"ABCDEFGHIJKL", "cut", "ABCDEFGHIJ cut"},
        {"", "", "           "},
        {"T", "tab\there\r", "T          tab@here@"},
        {"T", "\x80\xff\x7f\x1f ~!", "T          @@@@ ~!"},
        {"T", longText.c_str(), "T          " + longText.substr(0, 1022)},
        {nullptr, nullptr, "           "},
    };
    {
        LogFile log;
        for (const Case& c : cases) LogFile::WriteLog(c.tag, c.text);
    }

    const std::string text = Log();
    EXPECT_EQ(text.find('\r'), std::string::npos);
    ASSERT_EQ(text.back(), '\n');
    std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        ASSERT_GE(line.size(), 15u);
        EXPECT_EQ(line.substr(0, 14), kFixedStamp) << line;
        EXPECT_EQ(line[14], ' ');
        EXPECT_EQ(line.substr(15), cases[i].expected) << "case " << i;
    }
}

TEST_F(LogFileTest, MissingDirectoryIsCreatedWithItsParents) {
    UseDirectory("C:\\a\\b\\reports");
    {
        LogFile log;
        LogFile::WriteLog("Host", "deep");
    }
    std::string text = ovtest::ReadFile(ovtest::TestDir() + "/a/b/reports/EVENTLOG.LOG");
    EXPECT_NE(text.find(" Host       deep\n"), std::string::npos) << text;
}

TEST_F(LogFileTest, SecondLogFileRaisesAndTheFirstStaysOpen) {
    WriteLog("old line\n");
    {
        LogFile first;
        try {
            LogFile second;
            ADD_FAILURE() << "no error raised";
        } catch (const XError& e) {
            EXPECT_STREQ(e.GetCode(), "LogFile - log object already exists");
        }
        LogFile::WriteLog("Host", "one");
    }
    LogFile::WriteLog("Host", "closed");
    {
        LogFile again;  // reopens and appends
        LogFile::WriteLog("Host", "two");
    }
    std::vector<std::string> lines = Lines(Log());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "old line");
    EXPECT_EQ(lines[1].substr(15), "Host       one");
    EXPECT_EQ(lines[2].substr(15), "Host       two");
}

TEST_F(LogFileTest, NoErrorDirectoryMeansNoLog) {
    SetErrorReportDirectory(nullptr);
    ovtest::RecordingFatal fatal;
    {
        LogFile log;
        EXPECT_EQ(fatal.LastMessage(), "Assertion failed: sErrorDir != NULL");
        LogFile::WriteLog("Host", "nowhere");
        LogFile other;  // nothing is open, so nothing "already exists"
    }
    EXPECT_FALSE(fs::exists(ovtest::TestDir() + "/reports"));
}

TEST_F(LogFileTest, ALogThatCannotBeOpenedIsSilentlyAbsent) {
    fs::create_directories(Path());  // EVENTLOG.LOG is a directory
    LogFile log;
    LogFile::WriteLog("Host", "lost");
    LogFile other;  // no log is open
    EXPECT_TRUE(fs::is_directory(Path()));
}

// Trimming: lines of 100 bytes put the cut at 51,200 on the start of line 512,
// which is dropped; lines 513.. are searched.
TEST_F(LogFileTest, TrimmingKeepsTheNewerHalf) {
    auto log = [](int count, std::vector<int> startups = {}, std::string prefix = "") {
        std::string text = prefix;
        for (int i = 0; i < count; ++i) {
            bool startup = std::find(startups.begin(), startups.end(), i) != startups.end();
            text += LogLine(i, startup ? "Startup" : "Host");
        }
        return text;
    };
    std::string justBelow = log(1024);
    justBelow.pop_back();
    justBelow.back() = '\n';  // 102,399 bytes

    // A 5,000-byte line is read as five pieces, so the "Startup" line that
    // follows it and ten short lines is the 16th read and is not found.
    std::string longLine = log(513);
    longLine += std::string(4999, 'L') + "\n";
    for (int i = 0; i < 10; ++i) longLine += LogLine(600 + i);
    size_t tenthShort = longLine.size() - 100;
    longLine += LogLine(700, "Startup");
    while (longLine.size() < 102400) longLine += LogLine(800);

    struct Case {
        const char* name;
        std::string content;
        std::optional<size_t> keptFrom;  // none: the log is left as it was
    } cases[] = {
        {"102,399 bytes", justBelow, std::nullopt},
        {"no Startup", log(1024), 527 * 100},
        {"Startup in the 8th line", log(1024, {520, 525}), 520 * 100},
        {"Startup in the 15th line", log(1024, {527}), 527 * 100},
        {"Startup in the 16th line", log(1024, {528}), 527 * 100},
        {"Startup where the cut falls", log(1024, {512}), 527 * 100},
        {"cut inside a line", log(1024, {}, std::string(50, '-')), 50 + 526 * 100},
        {"long line counts as several", longLine, tenthShort},
    };
    ASSERT_EQ(cases[0].content.size(), 102399u);
    ASSERT_EQ(cases[1].content.size(), 102400u);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteLog(c.content);
        {
            LogFile opened;
            LogFile::WriteLog("Host", "appended");
        }
        std::string expected = c.keptFrom ? c.content.substr(*c.keptFrom) : c.content;
        std::string text = Log();
        ASSERT_GT(text.size(), expected.size());
        EXPECT_TRUE(text.compare(0, expected.size(), expected) == 0);
        EXPECT_EQ(text.substr(expected.size() + 14), " Host       appended\n");
        EXPECT_FALSE(fs::exists(Path("EVENTLOG.TMP")));
    }
}

// A folder that takes no new file (as root, whom the kernel lets: the
// refusal is the host's answer to a new name in it); the log itself opens.
int RefuseNewFiles(const char* path, int flags, uint32_t mode) {
    if ((flags & O_TMPFILE) == O_TMPFILE || (flags & O_EXCL)) {
        errno = EACCES;
        return -1;
    }
    return ovcore::platform::FileSyscallsProvider().Host().open(path, flags, mode);
}

// What a trim keeps of the log it replaces, and what it leaves alone: each
// case makes the log of 1,100 lines and its neighbours, opens the log and
// writes a line, and checks the log (trimmed or not, and open either way)
// and what else it left.
TEST_F(LogFileTest, ATrimKeepsTheLogsModeAndLinkAndLeavesOtherFilesAlone) {
    std::string content;
    for (int i = 0; i < 1100; ++i) content += LogLine(i);
    const std::string elsewhere = ovtest::TestDir() + "/elsewhere";
    struct Case {
        const char* what;
        std::function<void()> make;
        std::function<void()> check;
        bool trimmed = true;
    };
    const Case cases[] = {
        {"a log only its owner reads keeps its mode", [&] { ::chmod(Path().c_str(), 0600); },
         [&] {
             EXPECT_EQ(fs::status(Path()).permissions() & fs::perms::all,
                       fs::perms::owner_read | fs::perms::owner_write);
         }},
        {"a link has its file trimmed and stays",
         [&] {
             fs::create_directories(elsewhere);
             fs::rename(Path(), elsewhere + "/real.log");
             fs::create_symlink(elsewhere + "/real.log", Path());
         },
         [&] {
             EXPECT_TRUE(fs::is_symlink(Path()));
             EXPECT_EQ(Names(elsewhere), std::set<std::string>{"real.log"});
         }},
        {"a log of two names has its own name trimmed",
         [&] { fs::create_hard_link(Path(), Path("OTHER.LOG")); },
         [&] {
             EXPECT_EQ(ovtest::ReadFile(Path("OTHER.LOG")), content);
             EXPECT_EQ(fs::hard_link_count(Path()), 1u);
         }},
        {"a host's own EVENTLOG.TMP is left alone",
         [&] { ovtest::WriteFile(Path("EVENTLOG.TMP"), std::string(200000, 'J')); },
         [&] { EXPECT_EQ(ovtest::ReadFile(Path("EVENTLOG.TMP")), std::string(200000, 'J')); }},
        {"a host's own EVENTLOG.TMP folder is left alone",
         [&] { fs::create_directories(Path("EVENTLOG.TMP")); },
         [&] { EXPECT_TRUE(fs::is_directory(Path("EVENTLOG.TMP"))); }},
        {"a folder that takes no new file keeps the log as it was and open", [] {}, [] {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(ovtest::TestDir() + "/reports");
        fs::remove_all(elsewhere);
        WriteLog(content);
        c.make();
        const auto before = Names(ovtest::TestDir() + "/reports");
        {
            ovcore::platform::FileSyscalls refusing = ovcore::platform::FileSyscallsProvider().Host();
            refusing.open = RefuseNewFiles;
            ovcore::platform::ScopedProvider installed(
                ovcore::platform::FileSyscallsProvider(),
                c.trimmed ? ovcore::platform::FileSyscallsProvider().Get() : refusing);
            LogFile log;
            LogFile::WriteLog("Host", "appended");
        }
        const std::string kept = c.trimmed ? content.substr(527 * 100) : content;
        EXPECT_EQ(Log(), ovtest::Cat({kept, kFixedStamp, " Host       appended\n"}));
        EXPECT_EQ(Names(ovtest::TestDir() + "/reports"), before);
        c.check();
    }
}

// A failure at any step of putting the trimmed log in place (a name, a
// rename, a mode, an open) leaves the log as it was, and the log open on it:
// the line written afterwards is in the log either way, after the old lines
// or the kept ones, and nothing else is left in the folder.
TEST_F(LogFileTest, AFailedTrimAtAnyStepLeavesTheLogOpenOnTheOldOrTheNew) {
    std::string content;
    for (int i = 0; i < 1100; ++i) content += LogLine(i);
    const std::string line = ovtest::Cat({kFixedStamp, " Host       kept\n"});
    for (const uint32_t mask :
         {uint32_t{ovtest::kFileOpPath}, uint32_t{ovtest::kFileOpOpen | ovtest::kFileOpChmod}}) {
        // The calls that open a log too short to trim come before any trim's.
        WriteLog("short\n");
        int32_t first = 1;
        {
            const ovtest::ScopedFileFault counting(mask);
            const LogFile log;
            first += counting.Count();
        }
        int untrimmed = 0;
        for (int32_t n = first;; ++n) {
            SCOPED_TRACE(ovtest::Cat({"mask ", std::to_string(mask), " call ", std::to_string(n)}));
            WriteLog(content);
            std::optional<ovtest::ScopedFileFault> fault(std::in_place, mask, n, EIO);
            std::optional<LogFile> log(std::in_place);
            const bool fired = fault->Fired();
            fault.reset();
            LogFile::WriteLog("Host", "kept");
            log.reset();
            const std::string text = Log();
            if (text == content + line) {
                ++untrimmed;
            } else {
                EXPECT_EQ(text, content.substr(527 * 100) + line);
            }
            EXPECT_EQ(Names(ovtest::TestDir() + "/reports"), std::set<std::string>{"EVENTLOG.LOG"});
            if (!fired) break;
        }
        EXPECT_GT(untrimmed, 0);
    }
}

// The log's stream is a File's, so the one fault plan reaches its writes.
// A full disk at any write of the trimming's copy (cut short or refused)
// leaves the log as it was, open, with no temporary file; a line written
// while the disk is full is lost without a word, and the next one is whole.
TEST_F(LogFileTest, AFullDiskLeavesTheLogWholeAndRaisesNothing) {
    std::string content;
    for (int i = 0; i < 1100; ++i) content += LogLine(i);
    for (const bool shortWrite : {false, true}) {
        for (int32_t n = 1;; ++n) {
            SCOPED_TRACE(ovtest::Cat({"write ", std::to_string(n), shortWrite ? " cut short" : ""}));
            WriteLog(content);
            std::optional<ovtest::ScopedFileFault> full(std::in_place, ovtest::kFileOpWrite, n, ENOSPC,
                                                        shortWrite);
            std::optional<LogFile> log(std::in_place);
            const bool failed = full->Count() >= n;
            full.reset();
            if (!failed) {  // past the copy's last write: the log was trimmed
                log.reset();
                EXPECT_EQ(Log(), content.substr(527 * 100));
                EXPECT_GT(n, 4);  // the copy of about 57 KB took several writes
                break;
            }
            EXPECT_EQ(Log(), content);
            EXPECT_EQ(Names(ovtest::TestDir() + "/reports"), std::set<std::string>{"EVENTLOG.LOG"});
            {
                ovtest::ScopedFileFault again(ovtest::kFileOpWrite, 1, ENOSPC);
                LogFile::WriteLog("Host", "lost");
                EXPECT_EQ(again.Count(), 1);
            }
            LogFile::WriteLog("Host", "kept");
            log.reset();
            const std::string text = Log();
            ASSERT_EQ(text.substr(0, content.size()), content);
            EXPECT_EQ(text.substr(content.size()), ovtest::Cat({kFixedStamp, " Host       kept\n"}));
        }
    }
}

TEST_F(LogFileTest, ConcurrentWritersProduceWholeLines) {
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    {
        LogFile log;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < kLines; ++i) {
                    std::string text = "thread " + std::to_string(t) + " line " + std::to_string(i) + " ";
                    text.resize(600, char('a' + t));
                    LogFile::WriteLog("Worker", text.c_str());
                }
            });
        for (std::thread& thread : threads) thread.join();
    }
    std::vector<std::string> lines = Lines(Log());
    ASSERT_EQ(lines.size(), size_t(kThreads * kLines));
    std::set<std::pair<int, int>> seen;
    for (const std::string& line : lines) {
        ASSERT_EQ(line.size(), 15u + 11u + 600u) << line.substr(0, 80);
        int t = -1, i = -1, used = 0;
        ASSERT_EQ(std::sscanf(line.c_str() + 15, "Worker     thread %d line %d %n", &t, &i, &used), 2)
            << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(line.find_first_not_of(char('a' + t), 15 + used), std::string::npos) << line;
        seen.emplace(t, i);
    }
    EXPECT_EQ(seen.size(), size_t(kThreads * kLines));
}

}  // namespace OVTEST_FILE
}  // namespace
