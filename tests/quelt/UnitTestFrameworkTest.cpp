// The unit-test framework: counters, comments on the console and in the log,
// the log's states and file, and the verdict lines.
#include <cstring>
#include <filesystem>
#include <string>

#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/filesys/CoreWinFileLocator.h"
#include "ovcore/object/AObject.h"
#include "ovcore/platform/Files.h"
#include "ovcore/quelt/UnitTest.h"
#include "ovcore/threads/OvCoreThread.h"

#include "Deadline.h"
#include "FileFaults.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

namespace fs = std::filesystem;

// Drives the unit-test framework and checks it from outside, through captured console text, the
// log files in the test directory and the error and problem counters. Counters, verbosity and log
// belong to UnitTestBase as a whole and not to one object, so SetUp closes the log, renews the
// counters and sets the verbosity before each test. TearDown closes the log before drive C loses
// its directory. Later tests make disk writes fail, which must be counted as errors, and delete a
// thread in the middle of a framework call, which must not.
class Framework : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        // The default directory is the root of drive C: the test's directory.
        ovcore::platform::MapDrive('C', ovtest::TestDir());
        // Null takes out any locator class that an earlier test installed.
        ADirLocator::SetManufacturer(nullptr);
        AFileLocator::SetManufacturer(nullptr);
        fs::current_path(ovtest::TestDir());
        // A log left open would be continued by the next LogOn whatever name it is given, so a
        // test would write into the file of another.
        UnitTestBase::CloseLog();
        UnitTestBase::Renew();
        UnitTestBase::SetVerbose(4);
    }
    void TearDown() override {
        UnitTestBase::CloseLog();
        ovcore::platform::MapDrive('C', "");
    }
    static std::string Log(const char* name) { return ovtest::ReadFile(ovtest::TestDir() + "/" + name); }
};

// The indent is one blank less than the level: level 3 prints two blanks and level 1 none. Comment
// prints like level 3. cprintf counts as level 1, which is why "level one" disappears at verbosity
// 0 while level 0 still shows.
TEST_F(Framework, CommentsByLevelAndVerbosity) {
    ovtest::CapturePrintf out;
    UnitTestBase::AddComment(3, "abc\n");
    EXPECT_EQ(out.Text(), "  abc\n");
    out.Clear();
    UnitTestBase::AddComment(5, "hidden\n");
    EXPECT_EQ(out.Text(), "");
    cprintf("%s %d%%d\n", "x", 5);
    EXPECT_EQ(out.Text(), "x 5%d\n");  // the formatted text is not formatted again
    out.Clear();
    Comment("no line end");
    EXPECT_EQ(out.Text(), "  no line end");
    out.Clear();
    UnitTestBase::SetVerbose(0);
    cprintf("level one\n");
    UnitTestBase::AddComment(0, "level zero\n");
    EXPECT_EQ(out.Text(), "level zero\n");
    // A negative level is not taken over: the answer is 0, the level in force since the call
    // above. A usable level is answered as the new one, 9, not as the one it replaces.
    EXPECT_EQ(UnitTestBase::SetVerbose(-1), 0);
    EXPECT_EQ(UnitTestBase::SetVerbose(9), 9);
}

TEST_F(Framework, LongTextsAreCutNotOverrun) {
    ovtest::CapturePrintf out;
    const std::string big(5000, 'z');
    cprintf("%s", big.c_str());
    // Room for 1024 characters with the terminator leaves 1023 of the 5000; AddComment below has
    // twice that and keeps 2047.
    EXPECT_EQ(out.Text(), std::string(1023, 'z'));
    out.Clear();
    UnitTestBase::AddComment(1, "%s", big.c_str());
    EXPECT_EQ(out.Text(), std::string(2047, 'z'));
}

TEST_F(Framework, CountersAndExpectations) {
    ovtest::CapturePrintf out;
    // AddError and AddProblem answer the new count, so a caller can report it directly.
    EXPECT_EQ(UnitTestBase::AddError("bad %d\n", 1), 1);
    EXPECT_EQ(UnitTestBase::AddProblem("meh\n"), 1);
    EXPECT_EQ(out.Text(), "##bad 1\n $$meh\n");
    // The expected number counts from the errors already detected: with one so far, expecting 0
    // more gives 1 and 2 more gives 3. The argument -99 is not added; it answers 1 too.
    EXPECT_EQ(UnitTestBase::ErrorsExpected(-99), 1);
    EXPECT_EQ(UnitTestBase::ErrorsExpected(0), 1);
    EXPECT_EQ(UnitTestBase::ErrorsExpected(2), 3);
    EXPECT_EQ(UnitTestBase::ProblemsExpected(-99), 1);
    UnitTestBase::Renew();
    EXPECT_EQ(UnitTestBase::Errors(), 0);
    EXPECT_EQ(UnitTestBase::Problems(), 0);
    EXPECT_EQ(UnitTestBase::ErrorsExpected(0), 0);
}

// A test body whose outcome is set from outside: it reports the given numbers of errors and
// problems and then raises if asked, so each verdict of Run can be produced on its own.
struct CountingTest : UnitTest {
    int errors = 0, problems = 0;
    bool raise = false;
    void Test() override {
        for (int i = 0; i < errors; ++i) AddError("e\n");
        for (int i = 0; i < problems; ++i) AddProblem("p\n");
        // The unary plus is what raises the error; without it the object would be made and
        // dropped.
        if (raise) +XError("TEST_BODY_FAILED", 0);
    }
};

// In these three cases Run answers the negated sum of errors and problems, even when the verdict
// is a pass: one expected error gives -1, two problems give -2, and a raise counts as one error
// and gives -1.
TEST_F(Framework, Verdicts) {
    ovtest::CapturePrintf out;
    {
        CountingTest t;
        t.errors = 1;
        // Has to come before Run, because Run prints the verdict that compares the two numbers.
        UnitTestBase::ErrorsExpected(1);
        EXPECT_EQ(t.Run(), -1);
        // The numbers are padded to four columns, which explains the runs of blanks in the
        // expected text.
        EXPECT_NE(out.Text().find("!!PASS with    0 problems and    0 problems expected.     1 errors were "
                                  "detected, with    1 expected!\n"),
                  std::string::npos)
            << out.Text();
    }
    // A new test object does not start from zero, since the counters outlive it.
    UnitTestBase::Renew();
    out.Clear();
    {
        CountingTest t;
        t.problems = 2;
        EXPECT_EQ(t.Run(), -2);
        EXPECT_NE(out.Text().find("!!FAIL with    2 problems and    0 problems expected."),
                  std::string::npos);
    }
    UnitTestBase::Renew();
    out.Clear();
    {
        CountingTest t;
        t.raise = true;
        EXPECT_EQ(t.Run(), -1);
        EXPECT_NE(out.Text().find("##ERROR -- Exception caught: TEST_BODY_FAILED \n"), std::string::npos);
        EXPECT_NE(out.Text().find("!!ERROR --    1 errors detected, and only    0 expected!\n"),
                  std::string::npos);
    }
}

TEST_F(Framework, LogFileLinesStatesAndSeparator) {
    ovtest::CapturePrintf out;
    // The answer is the file name in use, with the extension added, and null on failure.
    const char* name = UnitTestBase::LogOn("first", "LogFiles", 4);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "first.log");
    UnitTestBase::AddComment(3, "abc\n");
    UnitTestBase::AddComment(5, "quiet");  // every level reaches the log
    UnitTestBase::AddProblem("odd\n");
    EXPECT_STREQ(UnitTestBase::LogOn("other", "LogFiles", 4), "first.log");  // already on
    UnitTestBase::LogOff();
    cprintf("not logged\n");
    // Off to on reopens the first file whatever the name; no separator.
    EXPECT_STREQ(UnitTestBase::LogOn("second", "LogFiles", 4), "first.log");
    cprintf("after\n");
    // The log holds the same indents as the console but ends lines with a carriage return and line
    // feed, and "quiet", which had no line end, gets one. The line about the existing file comes
    // from the LogOn call made while the log was on. Nothing written between LogOff and the next
    // LogOn appears.
    EXPECT_EQ(Log("first.log"),
              "  abc\r\n"
              "    quiet\r\n"
              " $$odd\r\n"
              "  Log already on.  Using existing file...\r\n"
              "after\r\n");
    EXPECT_FALSE(fs::exists(ovtest::TestDir() + "/second.log"));
    // A new process opening the existing file appends the separator.
    UnitTestBase::CloseLog();
    ASSERT_NE(UnitTestBase::LogOn("first", "LogFiles", 4), nullptr);
    cprintf("again\n");
    const std::string text = Log("first.log");
    // 26 is the length of the expected tail: 4 for two line ends, 11 for the separator, 4 for two
    // more, 5 for "again" and 2 for its own line end.
    EXPECT_EQ(text.substr(text.size() - 26), "\r\n\r\n--New-Log--\r\n\r\nagain\r\n");
}

TEST_F(Framework, LogOffOnCyclesReuseOneOpenFile) {
    ASSERT_NE(UnitTestBase::LogOn("cycle", "LogFiles", 4), nullptr);
    // Counts this process's open descriptors. The one that the directory iterator itself holds is
    // in both counts, so it cancels out.
    auto openFiles = [] {
        int n = 0;
        for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
            (void)e;
            ++n;
        }
        return n;
    };
    const int before = openFiles();
    for (int i = 0; i < 50; ++i) {
        UnitTestBase::LogOff();
        // A null name is enough here because the log already has its file; with no file yet it is
        // an error, as LogNameErrors shows.
        ASSERT_NE(UnitTestBase::LogOn(nullptr, "LogFiles", 4), nullptr);
    }
    EXPECT_EQ(openFiles(), before);
    cprintf("still writing\n");
    EXPECT_NE(Log("cycle.log").find("still writing\r\n"), std::string::npos);
}

TEST_F(Framework, LogNameErrors) {
    ovtest::CapturePrintf out;
    EXPECT_EQ(UnitTestBase::LogOn("", "LogFiles", 4), nullptr);
    EXPECT_EQ(UnitTestBase::Errors(), 2);  // its own message and the caught error
    EXPECT_EQ(UnitTestBase::LogOn(nullptr, "LogFiles", 4), nullptr);
    EXPECT_NE(out.Text().find("##No Filename specified.  File Must Be Created First!\n"), std::string::npos);
    const std::string thirty(30, 'L');
    const char* name = UnitTestBase::LogOn(thirty.c_str(), "LogFiles", 4);
    ASSERT_NE(name, nullptr);
    // 30 characters are one too many: 29 are kept and the extension is added after the cut.
    EXPECT_EQ(std::string(name), std::string(29, 'L') + ".log");
    EXPECT_NE(out.Text().find(" Filename too big.  Truncating...\n"), std::string::npos);
    EXPECT_NE(out.Text().find("  Using " + std::string(29, 'L') + " as the filename!\n"), std::string::npos);
}

// The log's stream is a File's, so a full disk fails its writes: a comment
// raises "DISK_FULL" as a disk write does and counts it; a separator that
// cannot be written leaves the log off, its file closed.
TEST_F(Framework, AFullDiskFailsTheCommentAndTheSeparatorAsADiskWrite) {
    ovtest::CapturePrintf out;
    ASSERT_NE(UnitTestBase::LogOn("full", "LogFiles", 4), nullptr);
    cprintf("before\n");
    {
        // The fault lasts only for this block, so "after" can be written again. One counted write
        // means that the failed comment was not tried a second time and that its error message did
        // not go to the log.
        ovtest::ScopedFileFault full(ovtest::kFileOpWrite, 1, ENOSPC);
        const XError e = ovtest::Caught([] { cprintf("lost\n"); });
        // The error arrives with the message text wrapped around its code, so comparing GetCode
        // with "DISK_FULL" would fail; FindCode still finds it.
        EXPECT_STREQ(e.GetCode(), "##ERROR -- Exception caught: DISK_FULL");
        EXPECT_TRUE(e.FindCode("DISK_FULL"));
        EXPECT_EQ(full.Count(), 1);
    }
    EXPECT_EQ(UnitTestBase::Errors(), 1);
    EXPECT_NE(out.Text().find("##ERROR -- Exception caught: DISK_FULL\n"), std::string::npos) << out.Text();
    cprintf("after\n");
    EXPECT_EQ(Log("full.log"), "before\r\nafter\r\n");

    // With the log closed, the next LogOn opens an existing file and must write the separator
    // first. That is the write made to fail below.
    UnitTestBase::CloseLog();
    const auto openFiles = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), {}); };
    const auto before = openFiles();
    {
        ovtest::ScopedFileFault full(ovtest::kFileOpWrite, 1, ENOSPC);
        // LogOn catches the failure and answers null where cprintf raised, but both count one
        // error, which makes the 2 below.
        EXPECT_EQ(UnitTestBase::LogOn("full", "LogFiles", 4), nullptr);
        EXPECT_EQ(full.Count(), 1);
    }
    EXPECT_FALSE(UnitTestBase::IsLogOn());
    EXPECT_EQ(UnitTestBase::Errors(), 2);
    EXPECT_NE(out.Text().find("##ERROR -- Exception caught: DISK_FULL \n"), std::string::npos) << out.Text();
    EXPECT_EQ(openFiles(), before);
    EXPECT_EQ(Log("full.log"), "before\r\nafter\r\n");
}

TEST_F(Framework, ReadPermissionStartsAtTheBeginningAndWritesNothing) {
    ASSERT_NE(UnitTestBase::LogOn("ro", "LogFiles", 4), nullptr);
    UnitTestBase::CloseLog();
    const std::string before = Log("ro.log");
    // The last argument is 1 where the other calls pass 4. Opening the existing file with 4 would
    // append the separator; here the file stays as it was.
    ASSERT_NE(UnitTestBase::LogOn("ro", "LogFiles", 1), nullptr);
    EXPECT_EQ(Log("ro.log"), before);
}

TEST_F(Framework, ReleaseChecks) {
    ovtest::CapturePrintf out;
    AObject** none = nullptr;
    // A missing object is raised as well as counted, and leaves two errors behind.
    XError e = ovtest::Caught([&] { testobj(none, "thing"); });
    EXPECT_STREQ(e.GetCode(), "ERROR -- Exception caught: ");
    EXPECT_TRUE(e.FindCode("\tUnable to create thing!\t"));
    EXPECT_EQ(UnitTestBase::Errors(), 2);
    void* block = ::operator new(16);
    // Pointers are passed by address so that the call can null them after the release. The answer
    // 2 equals the errors counted so far, so releasing a real block added none.
    EXPECT_EQ(testptr(&block, "block"), 2);
    EXPECT_EQ(block, nullptr);
    UnitTestBase* unit = new CountingTest;
    testunit(&unit, "unit");
    EXPECT_EQ(unit, nullptr);
}

TEST_F(Framework, TestRoutinesPrintWhatWouldBeShown) {
    ovtest::CapturePrintf out;
    // An array and not a literal, because these routines take a pointer to characters that may be
    // changed.
    char msg[] = "m";
    WP(0, 0);
    TP(msg, 0, 0, 0);
    UIRP();
    UICP();
    UIMP(msg, 0, 0);
    EXPECT_EQ(UIDP(msg, nullptr, 0, kUIiconNone, nullptr, 0, nullptr), 0);
    printer(nullptr);
    EXPECT_EQ(out.Text(),
              "  in waitingProc\n  in thermProc: \"m\"\n  in uiresetProc\n  in uicloseProc\n"
              "  in uiMsgProc: \"m\"\n  in uiDialogProc: \"m\"\n  This is the printer\n");
}

// A server thread's deletion raises its kill out of the thread's next yield:
// a test body or a host's locator class that yields meets it there. Every
// call of the framework that catches passes it on, so a thread that loops
// over one ends with its delete instead of running the call for ever, and
// the kill counts as no error of the test.
struct YieldingTest : UnitTest {
    void Test() override { SafeThreadYield(); }
};
// Yields and then hands over the built-in locator, so LogOn still gets a working one on the rounds
// in which no kill arrives.
struct YieldingLocators : AFileLocatorManufacturer {
    AFileLocator* New() override {
        SafeThreadYield();
        return CoreWinFileLocator::BuiltInManufacturer()->New();
    }
};
// Written by the looping thread and read by the test, hence atomic.
std::atomic<int> gLoops{0};
std::atomic<bool> gKillLeft{false};

// A cooperative server thread that calls one framework call for ever.
struct Looper : OvCoreThread {
    explicit Looper(void (*call)()) : OvCoreThread("Looper"), call(call) {}
    void DoIt() override {
        void (*const step)() = call;  // the object goes while the kill unwinds
        try {
            for (;;) {
                ++gLoops;
                step();
            }
        } catch (const XError& e) {
            gKillLeft = e.FindCode("KILL_THREAD_SIGNAL");
            // The kill is only noted here. It has to go on out of DoIt, since that is how the
            // thread ends.
            throw;
        }
    }
    void (*call)();
};

TEST_F(Framework, AThreadsDeletionEndsALoopOverEveryCallThatCatches) {
    // The thread server has to run before a Looper can be made.
    OvCoreThreadInit();
    YieldingLocators locators;
    AFileLocator::SetManufacturer(&locators);
    const struct {
        const char* call;
        void (*step)();
    } rows[] = {
        {"UnitTest::Run", [] { (void)YieldingTest().Run(); }},
        // Through GetLogFile, whose locator yields.
        {"LogOn",
         [] {
             // Without the close, LogOn would find the log already on and return without asking
             // the locator, so the call would not yield.
             UnitTestBase::CloseLog();
             (void)UnitTestBase::LogOn("loop.log", nullptr, 10);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.call);
        gLoops = 0;
        gKillLeft = false;
        auto* t = new Looper(row.step);
        t->Resume();
        while (gLoops.load() < 3) GetCoreThreadServer()->YieldToOthers();
        {
            // If a call swallowed the kill, the delete would wait for a loop that does not end;
            // the deadline turns that into a failure that names the call.
            const ovtest::Deadline deadline(std::string("deleting a thread that loops over ") + row.call);
            delete t;
        }
        EXPECT_TRUE(gKillLeft.load());
        // The wait ends once three rounds have begun, and the kill meets the thread at its next
        // yield, so at most one more round can start.
        EXPECT_LE(gLoops.load(), 4);
        EXPECT_EQ(GetCoreThreadServer()->GetThreadCount(), 1);
    }
    // The manufacturer is a local of this test, so it has to be taken out before it goes.
    AFileLocator::SetManufacturer(nullptr);
    EXPECT_EQ(UnitTestBase::Errors(), 0);  // a kill is no test error
}

}  // namespace OVTEST_FILE
}  // namespace
