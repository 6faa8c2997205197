#include <cstring>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ovcore/diag/SystemDump.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/platform/AllocFault.h"
#include "ovcore/platform/HostNames.h"
#include "ovcore/platform/ProcessList.h"
#include "ovcore/platform/SystemMemory.h"
#include "ovcore/runtime/XError.h"

#include "Deadline.h"
#include "FakeTime.h"
#include "FileFaults.h"
#include "TestSupport.h"

namespace pf = ovcore::platform;

namespace {
namespace OVTEST_FILE {

// The module list test also takes this function's address as one that surely lies in this
// executable, so it has to stay defined here.
int64_t FixedTime() { return 1700000000; }  // Tue Nov 14 22:13:20 2023 UTC

// This text is also the tail of unflagged-body, so a search for it alone proves the flagged
// section ran only in a dump that leaves the unflagged one out.
void Flagged(PrintfRtn printf) { printf("flagged-body\n"); }
void Unflagged(PrintfRtn printf) { printf("unflagged-body\n"); }
// Fifty separate prints give a dump on another thread room to mix in, and the last one, numbered
// 49, shows that the section ran to its end.
void Long(PrintfRtn printf) {
    for (int i = 0; i < 50; ++i) printf("long-line %d\n", i);
}

// Gives each test a running memory layer, an event log in the test folder and one section of
// either kind. A test that installs a further section must remove it itself.
class SystemDumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before the two installs, which is why Memory heads the section lists expected
        // below.
        ovtest::BringUpMemory();
        log = std::make_unique<ovtest::EventLogInTestDir>();
        // The last argument puts a section in the short dump as well. A section installed with
        // false shows up only in a full dump or when asked for by name.
        DmpInstall(Flagged, "Flagged", true);
        DmpInstall(Unflagged, "Unflagged", false);
    }
    void TearDown() override {
        // Sections are removed by their function, so the same pointer must be passed as was
        // installed.
        DmpRemove(Flagged);
        DmpRemove(Unflagged);
        DmpSetPrefix(nullptr);
        log.reset();
    }
    std::unique_ptr<ovtest::EventLogInTestDir> log;
    // Built with the fixture, so time already stands still when SetUp runs and stays so until the
    // test object is gone.
    const ovtest::FixedWallClock clock{FixedTime()};
};

TEST_F(SystemDumpTest, ADumpFileIsNamedByTheTimeAndAppendedToWithinOneSecond) {
    // Without a name the file is called after the time. The last argument picks flagged sections
    // only, and false further down gives every section and the FullDump_ name.
    const std::string path = DmpDumpToFile(nullptr, nullptr, true);
    EXPECT_EQ(path, "C:\\reports\\Dump_2023.11.14_22.13.20");
    // The clock has not moved, so the same name results and the second dump lands behind the
    // first. Its text argument is expected right after its own header.
    EXPECT_EQ(std::string(DmpDumpToFile(nullptr, "second", true)), path);
    const std::string text = ovtest::ReadFile(ovtest::TestDir() + "/reports/Dump_2023.11.14_22.13.20");
    const std::string header = "ORUN SYSTEM DUMP - Tue Nov 14 22:13:20 2023\n\n";
    // The name and its underscores fill 62 columns together: Flagged has 7 letters, so 55
    // underscores follow. Including the heading keeps the match from being met by the unflagged
    // section's text.
    const std::string flagged = "________ Flagged " + std::string(62 - 7, '_') + "\nflagged-body\n\n";
    EXPECT_EQ(text.find(header), 0u) << text;
    EXPECT_NE(text.find(flagged), std::string::npos) << text;
    EXPECT_EQ(text.find("unflagged-body"), std::string::npos);
    EXPECT_NE(text.find(header + "second\n\n"), std::string::npos) << text;
    EXPECT_NE(log->Text().find(" Dump       Dump report written to " + path + "\n"), std::string::npos);

    EXPECT_EQ(std::string(DmpDumpToFile(nullptr, nullptr, false)),
              "C:\\reports\\FullDump_2023.11.14_22.13.20");
    EXPECT_NE(
        ovtest::ReadFile(ovtest::TestDir() + "/reports/FullDump_2023.11.14_22.13.20").find("unflagged-body"),
        std::string::npos);
}

TEST_F(SystemDumpTest, OutOfMemoryAtEveryAllocationOfADumpLeavesNothingBehind) {
    // Run n fails the nth allocation of the memory layer: the dump raises
    // "MEM_OUT_OF_MEMORY" (or completes once fewer are made) and frees what it made.
    DmpSetPrefix("C:\\walk");
    const std::string file = ovtest::TestDir() + "/walk/oom";
    int failures = 0;
    // The bound is only a backstop. If a dump made 5 allocations, runs 1 to 5 would raise and run
    // 6 would complete and end the loop with 5 failures counted.
    for (int32_t n = 1; n < 10000; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        // Dumps append, so text left by an earlier run could satisfy the content check below.
        std::filesystem::remove(file);
        const ovtest::MemCounts before = ovtest::MemNow();
        pf::SetAllocFailAfterForTesting(n);
        std::string path;
        const XError e = ovtest::Caught([&] { path = DmpDumpToFile("oom", nullptr, true); });
        // Read while the fault is still armed, because the count runs from the arming. It tells
        // whether the nth allocation was met at all.
        const bool reached = pf::AllocationsSinceArmedForTesting() >= n;
        pf::SetAllocFailAfterForTesting(0);
        // Both directions count: a failed allocation must surface as an error, and no error may
        // appear when the failing one was not reached.
        EXPECT_EQ(e.GetCode() != nullptr, reached) << (e.GetCode() ? e.GetCode() : "no error");
        if (e.GetCode()) {
            EXPECT_TRUE(e.FindCode("MEM_OUT_OF_MEMORY")) << e.GetCode();
            ++failures;
        } else {
            EXPECT_EQ(path, "C:\\walk\\oom");
            EXPECT_NE(ovtest::ReadFile(file).find("flagged-body"), std::string::npos);
        }
        // Checked after failed and completed runs alike, so a leak on either path shows at the
        // allocation number in the trace.
        EXPECT_EQ(ovtest::MemNow(), before);
        if (!reached || HasFatalFailure()) break;
    }
    EXPECT_GT(failures, 0);  // the dump does allocate: the walk met its allocations
}

TEST_F(SystemDumpTest, ThePrefixNamesTheFolderUntilItIsCleared) {
    DmpSetPrefix("C:\\dumps\\deep");
    EXPECT_EQ(std::string(DmpDumpToFile("named", nullptr, true)), "C:\\dumps\\deep\\named");
    // The test makes neither dumps nor deep, so the dump has to create both levels.
    EXPECT_TRUE(std::filesystem::exists(ovtest::TestDir() + "/dumps/deep/named"));
    // An empty prefix restores the default reports folder, as the null one in TearDown does.
    DmpSetPrefix("");
    EXPECT_EQ(std::string(DmpDumpToFile("named", nullptr, true)), "C:\\reports\\named");
}

// A section that dumps again (as a fault inside it does, through the
// exception report): the inner dump answers and logs its own file, the outer
// one still its own.
std::string gInnerPath;
// Arms a single nested dump. The section clears it before dumping, since otherwise every inner
// dump would start another without end.
bool gDumpAgain = false;
void DumpsAgain(PrintfRtn printf) {
    printf("dumps-again\n");
    if (!gDumpAgain) return;
    gDumpAgain = false;  // once: the inner dump runs this section too
    gInnerPath = DmpDumpToFile("inner", nullptr, true);
}

// The inner dump starts on the thread that is already running the outer one's sections under the
// dump lock, so that lock must let its holder in again. The inner dump finishes and logs while the
// outer is still in its section, hence the order of the two log lines.
TEST_F(SystemDumpTest, ADumpInsideADumpLeavesTheOuterPathItsOwn) {
    gInnerPath.clear();
    gDumpAgain = true;
    DmpInstall(DumpsAgain, "Dumps again", true);
    const std::string outer = DmpDumpToFile("outer", nullptr, true);
    // Removed before the checks, because TearDown knows only the fixture's own two sections.
    DmpRemove(DumpsAgain);
    EXPECT_EQ(gInnerPath, "C:\\reports\\inner");
    EXPECT_EQ(outer, "C:\\reports\\outer");
    const std::string text = log->Text();
    const size_t inner = text.find("Dump report written to C:\\reports\\inner\n");
    const size_t outerLine = text.find("Dump report written to C:\\reports\\outer\n");
    EXPECT_NE(inner, std::string::npos) << text;
    EXPECT_NE(outerLine, std::string::npos) << text;
    EXPECT_LT(inner, outerLine);
    EXPECT_NE(ovtest::ReadFile(ovtest::TestDir() + "/reports/outer").find("dumps-again"), std::string::npos);
}

TEST_F(SystemDumpTest, AnUnwritableFileAnswersEmptyAndLogsNothing) {
    std::filesystem::create_directories(ovtest::TestDir() +
                                        "/reports/blocked");  // a folder where the file would go
    EXPECT_EQ(std::string(DmpDumpToFile("blocked", nullptr, true)), "");
    EXPECT_EQ(log->Text().find("Dump report written"), std::string::npos);
}

// The dump's stream is a File's: a full disk at its write (refused or cut
// short) or its close is an unwritable file, answered "" with nothing logged.
TEST_F(SystemDumpTest, AFullDiskAnswersEmptyAndLogsNothing) {
    struct Case {
        const char* what;
        uint32_t kind;
        bool shortWrite;
    } const cases[] = {
        {"write refused", ovtest::kFileOpWrite, false},
        {"write cut short", ovtest::kFileOpWrite, true},
        {"close", ovtest::kFileOpClose, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The fault hits the first operation of the given kind and lasts for this block only,
            // so the log is read and the final dump made with the disk working again.
            ovtest::ScopedFileFault full(c.kind, 1, ENOSPC, c.shortWrite);
            EXPECT_EQ(std::string(DmpDumpToFile("full", nullptr, true)), "");
            // Shows that the dump really got as far as the faulted operation, so the empty answer
            // is not due to some earlier failure.
            EXPECT_GE(full.Count(), 1);
        }
        EXPECT_EQ(log->Text().find("Dump report written"), std::string::npos);
    }
    // The same name works straight after three failures, so none of them left the file or the
    // dump's state blocked.
    EXPECT_EQ(std::string(DmpDumpToFile("full", nullptr, true)), "C:\\reports\\full");
    EXPECT_NE(log->Text().find("Dump report written to C:\\reports\\full\n"), std::string::npos);
}

// A raise log that hands its line to a thread which sets the dump prefix
// (taking the dump lock), and waits for it.
int gPrefixSetByLog = 0;
// A separate thread is needed because the raising thread could re-enter its own lock. If the dump
// lock were still held here, the helper would wait for it while join waits for the helper, and the
// deadline would end the hang.
int SetsThePrefixElsewhere(const char*) {
    const ovtest::Deadline deadline("the raise log's helper, which sets the dump prefix, ends");
    std::thread([] {
        // Sets the prefix already in force, so the case under test stays the same whenever the log
        // is called.
        DmpSetPrefix("C:\\plain\\sub");
        // The join orders this before the reads in the test, so a plain int is enough.
        ++gPrefixSetByLog;
    }).join();
    return 0;
}

TEST_F(SystemDumpTest, AFolderThatCannotBeMadeIsRaisedWithTheDumpLockFree) {
    {
        // The block closes the stream, leaving an empty file named plain, and no folder can be
        // made beneath a file.
        std::ofstream plain(ovtest::TestDir() + "/plain");  // a file where the folder's parent would be
    }
    DmpSetPrefix("C:\\plain\\sub");
    gPrefixSetByLog = 0;
    const XLogFunc previous = xSetLogFunc(&SetsThePrefixElsewhere);
    const XError e = ovtest::Caught([] { (void)DmpDumpToFile("folderless", nullptr, true); });
    // Put back before the checks, so that no later raise starts the helper thread.
    xSetLogFunc(previous);
    EXPECT_NE(e.GetCode(), nullptr) << "the folder's error passes on";
    EXPECT_GE(gPrefixSetByLog, 1);
    std::filesystem::remove(ovtest::TestDir() + "/plain");
}

TEST_F(SystemDumpTest, DumpsOnSeveralThreadsAtOnceEachWriteTheirWholeFile) {
    // The open dump file was the process's: a second dump wrote into the
    // first one's file, or into none.
    constexpr int kDumps = 60;
    // Not flagged, so both threads ask for full dumps to have it included.
    DmpInstall(Long, "Long", false);
    std::thread other([] {
        for (int i = 0; i < kDumps; ++i) (void)DmpDumpToFile("other", nullptr, false);
    });
    for (int i = 0; i < kDumps; ++i)
        EXPECT_EQ(std::string(DmpDumpToFile("mine", nullptr, false)), "C:\\reports\\mine");
    // The other thread must be done before the section is taken away and before its file is read.
    other.join();
    DmpRemove(Long);
    // Counts the places where the text occurs, moving on one character after each find.
    auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    for (const char* name : {"mine", "other"}) {
        const std::string text = ovtest::ReadFile(ovtest::TestDir() + "/reports/" + name);
        // All 60 dumps append to one file per thread. Fewer headers would mean lost output, more
        // would mean text that strayed in from the other thread's dumps.
        EXPECT_EQ(count(text, "ORUN SYSTEM DUMP"), size_t(kDumps)) << name;
        EXPECT_EQ(count(text, "unflagged-body"), size_t(kDumps)) << name;
        EXPECT_EQ(count(text, "long-line 49\n"), size_t(kDumps)) << name;
    }
}

// The header is in ctime's form, whose names are the C locale's whatever
// locale the host set (strftime's would be German here: "Di Nov 14").
TEST_F(SystemDumpTest, TheHeaderNamesDayAndMonthInEnglishUnderAnyLocale) {
    ovtest::ScopedLocale locale;
    if (!locale.Set(ovtest::kGermanLocale)) GTEST_SKIP() << "no German locale (tools/install-deps.sh)";
    ovtest::CapturePrintf out;
    // Matches Unflagged, since the command compares the start of a section's name without regard
    // to case.
    DmpCommand("unf");
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // the beginning of the text.
    EXPECT_EQ(out.Text().rfind("\nORUN SYSTEM DUMP - Tue Nov 14 22:13:20 2023\n\n", 0), 0u) << out.Text();
}

TEST_F(SystemDumpTest, TheDumpCommandListsOrDumpsByPrefix) {
    ovtest::CapturePrintf out;
    DmpCommand("SECTIONS");
    EXPECT_EQ(out.Text(), "    Memory\n    Flagged\n    Unflagged\n");
    out.Clear();
    DmpCommand("unf");
    // Unlike a dump file, the command's output starts with an empty line. Unflagged has 9 letters,
    // so 53 underscores follow it.
    EXPECT_EQ(out.Text(), "\nORUN SYSTEM DUMP - Tue Nov 14 22:13:20 2023\n\n________ Unflagged " +
                              std::string(62 - 9, '_') + "\nunflagged-body\n\n");
    out.Clear();
    // With no name the command dumps the sections themselves: numPtrs: comes from the Memory
    // section.
    DmpCommand(nullptr);
    EXPECT_NE(out.Text().find("numPtrs:"), std::string::npos);
    EXPECT_NE(out.Text().find("flagged-body"), std::string::npos);
}

void NTConfig(DmpSysConfig* out) {
    out->osId = 2;
    out->majorVersion = 4;
    out->minorVersion = 0;
    out->buildNumber = 1381;
    std::snprintf(out->osInformation, sizeof out->osInformation, "Service Pack 6");
    out->platformId = 9;
    out->physicalMB = 256;
    out->virtualMB = 2048;
    std::snprintf(out->userName, sizeof out->userName, "editor");
}
// Changes just the two ids of the record above, to values the printer has no name for.
void OtherConfig(DmpSysConfig* out) {
    NTConfig(out);
    out->osId = 1;
    out->platformId = 8;
}

TEST_F(SystemDumpTest, TheSystemConfigurationPrintsAsTheRecordSays) {
    ovtest::RecordedPrintfText().clear();
    // Setting a source returns the one before it, which is kept to be put back at the end.
    const DmpSysConfigSource builtIn = DmpSetSysConfigSource(NTConfig);
    PrintSysConfig(ovtest::RecordingPrintfRtn);
    EXPECT_EQ(
        ovtest::RecordedPrintfText(),
        "System software: Windows NT Version 4.0 Build 1381 Service Pack 6\nProcessor type: Pentium PC\n"
        "Physical Memory: 256 MBytes; Virtual Memory: 2048 MBytes\nUser name: editor\nApplication info: \n");
    ovtest::RecordedPrintfText().clear();
    DmpSetSysConfigSource(OtherConfig);
    PrintSysConfig(ovtest::RecordingPrintfRtn);
    // For an unknown system the version, build and service text are left out, and the processor
    // type follows on the same line.
    EXPECT_EQ(ovtest::RecordedPrintfText().rfind(
                  "System software: Unknown OS Processor type: Unknown Platform\n", 0),
              0u)
        << ovtest::RecordedPrintfText();
    DmpSetSysConfigSource(builtIn);
}

// A source that fills its texts to the last byte, leaving no terminator (as
// strncpy does with a long text): each prints whole, and not a byte past it.
TEST_F(SystemDumpTest, ConfigurationTextsFilledToTheirLastBytePrintWithinTheirFields) {
    ovtest::RecordedPrintfText().clear();
    const DmpSysConfigSource previous = DmpSetSysConfigSource([](DmpSysConfig* out) {
        // Needed for the information text to print at all, as the line for an unknown system
        // leaves it out.
        out->osId = 2;
        std::memset(out->osInformation, 'o', sizeof out->osInformation);
        std::memset(out->userName, 'u', sizeof out->userName);
    });
    PrintSysConfig(ovtest::RecordingPrintfRtn);
    DmpSetSysConfigSource(previous);
    const std::string& text = ovtest::RecordedPrintfText();
    // Both fields hold 256 bytes, and the newline right after the last letter shows that reading
    // stopped at the field's end. Build 0 shows that fields the source leaves alone print as zero.
    EXPECT_NE(text.find("Build 0 " + std::string(256, 'o') + "\nProcessor type: "), std::string::npos)
        << text;
    EXPECT_NE(text.find("User name: " + std::string(256, 'u') + "\nApplication info: "), std::string::npos)
        << text;
}

// The built-in configuration: memory from the platform's figures, the user
// from its names (none when the user database does not tell).
const char* gUser = nullptr;

TEST_F(SystemDumpTest, TheBuiltInConfigurationReadsThePlatformsFiguresAndNames) {
    constexpr pf::SystemMemoryCalls kMemory{[](pf::SystemMemoryFigures* out) {
        out->totalPhys = uint64_t{512} << 20;
        // The extra 12345 bytes are less than a megabyte and must vanish in the division, leaving
        // 2048.
        out->addressSpaceLimit = (uint64_t{2048} << 20) + 12345;  // whole megabytes only
    }};
    constexpr pf::HostNamesCalls kNames{[](std::string*) { return false; },
                                        [](std::string* out) {
                                            if (gUser) *out = gUser;
                                            return gUser != nullptr;
                                        }};
    pf::ScopedProvider memory(pf::SystemMemoryProvider(), kMemory);
    pf::ScopedProvider names(pf::HostNamesProvider(), kNames);
    // Null selects the built-in source, which is what asks the two providers replaced above.
    const DmpSysConfigSource previous = DmpSetSysConfigSource(nullptr);
    // The cast gives both list elements the same type, without which the loop's list type could
    // not be deduced.
    for (const char* user : {"editor-7", static_cast<const char*>(nullptr)}) {
        gUser = user;
        ovtest::RecordedPrintfText().clear();
        PrintSysConfig(ovtest::RecordingPrintfRtn);
        const std::string expected = "Physical Memory: 512 MBytes; Virtual Memory: 2048 MBytes\nUser name: " +
                                     std::string(user ? user : "") + "\n";
        EXPECT_NE(ovtest::RecordedPrintfText().find(expected), std::string::npos)
            << ovtest::RecordedPrintfText();
    }
    DmpSetSysConfigSource(previous);
}

// The machine's physical memory in whole megabytes, from where the system states it.
uint64_t PhysicalMB() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t kilobytes = 0;
    // Only the first line can match: the unit after its number would be read as the next key, and
    // the label following that fails as a number. MemTotal does stand first there, and if it is
    // not read the page count answers instead.
    while (meminfo >> key >> kilobytes)
        if (key == "MemTotal:") return kilobytes >> 10;
    // Pages times page size, in megabytes: 262144 pages of 4096 bytes give 1024.
    return (uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGE_SIZE))) >> 20;
}

TEST_F(SystemDumpTest, TheBuiltInConfigurationReadsTheRealSystem) {
    // No fake anywhere: the figures and the name against the system's own calls.
    const DmpSysConfigSource previous = DmpSetSysConfigSource(nullptr);
    ovtest::RecordedPrintfText().clear();
    PrintSysConfig(ovtest::RecordingPrintfRtn);
    // Restored before the ASSERT below, which would leave the test at once if it failed.
    DmpSetSysConfigSource(previous);
    struct rlimit space {};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &space), 0);
    // With no limit set, 2 to the 47th bytes is expected, which prints as 134217728 megabytes.
    const uint64_t spaceBytes = space.rlim_cur == RLIM_INFINITY ? uint64_t(1) << 47 : space.rlim_cur;
    const passwd* user = getpwuid(getuid());
    char expected[600];
    std::snprintf(expected, sizeof expected,
                  "Physical Memory: %d MBytes; Virtual Memory: %d MBytes\nUser name: %s\n",
                  int(std::min<uint64_t>(PhysicalMB(), INT32_MAX)),
                  int(std::min<uint64_t>(spaceBytes >> 20, INT32_MAX)), user ? user->pw_name : "");
    EXPECT_NE(ovtest::RecordedPrintfText().find(expected), std::string::npos)
        << ovtest::RecordedPrintfText() << "expected: " << expected;
    EXPECT_EQ(ovtest::RecordedPrintfText().rfind(
                  "System software: Unknown OS Processor type: Unknown Platform\n", 0),
              0u);
}

// The second entry has no address, size, name or path, to show how the printer fills the gaps.
std::vector<pf::ProcessEntry> TwoProcesses() {
    return {{1, 0x400000, 0x2000, "init", "/sbin/init"}, {300, 0, 0, "", ""}};
}
std::vector<pf::ModuleEntry> TwoModules() {
    return {{"/opt/host/bin/editor", 0x55550000, 0x1000}, {"/usr/lib/libovcore.so", 0x7f0000001000, 0x2000}};
}
std::vector<pf::DriverEntry> OneDriver() { return {{"ext4", 0xffffffffc0000000}}; }

TEST_F(SystemDumpTest, ProcessModuleAndDriverListsPrintTheirLines) {
    {
        constexpr pf::ProcessListCalls kFake{&TwoProcesses, &TwoModules, &OneDriver};
        pf::ScopedProvider lists(pf::ProcessListProvider(), kFake);
        ovtest::RecordedPrintfText().clear();
        PrintProcesses(ovtest::RecordingPrintfRtn);
        PrintProcessModules(ovtest::RecordingPrintfRtn);
        PrintDeviceDrivers(ovtest::RecordingPrintfRtn);
        // Adds nothing to the expected text, which ends with the driver's line.
        PrintWindowList(ovtest::RecordingPrintfRtn);
    }
    char row[256];
    std::string expected = "Address  Size     PID      ProcessName                      FileName\n";
    std::snprintf(row, sizeof row, "%08lX %08lX %08lX %-32s %s\n", 0x400000ul, 0x2000ul, 1ul, "init",
                  "/sbin/init");
    expected += row;
    // The process id prints in hexadecimal like the addresses, so 300 appears as 0000012C. The
    // empty name and path both become unknown.
    std::snprintf(row, sizeof row, "%08lX %08lX %08lX %-32s %s\n", 0ul, 0ul, 300ul, "unknown", "unknown");
    expected += row;
    // Taken from the first module's path, of which only the part after the last slash is shown.
    expected += "\nProcess Name: editor\n";
    std::snprintf(row, sizeof row, "     %-32s (0x%08lX) \n", "/opt/host/bin/editor", 0x55550000ul);
    expected += row;
    // Eight digits is a minimum width, so this longer address prints whole as 7F0000001000.
    std::snprintf(row, sizeof row, "     %-32s (0x%08lX) \n", "/usr/lib/libovcore.so", 0x7f0000001000ul);
    expected += row;
    expected += "ext4 (0xFFFFFFFFC0000000)\n";
    EXPECT_EQ(ovtest::RecordedPrintfText(), expected);
}

TEST_F(SystemDumpTest, TheSystemsListsHoldThisProcessAndItsExecutable) {
    char exe[PATH_MAX] = {};
    // readlink writes no terminator, so one byte is held back from it and the zeroed array
    // supplies the end.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    bool found = false;
    for (const pf::ProcessEntry& p : pf::ListProcesses())
        if (p.pid == getpid()) {
            found = true;
            EXPECT_EQ(p.path, exe);
            EXPECT_GT(p.size, 0u);
        }
    EXPECT_TRUE(found);
    const std::vector<pf::ModuleEntry> modules = pf::ListModules();
    ASSERT_FALSE(modules.empty());
    EXPECT_EQ(modules.front().path, exe);
    // An address inside this executable must fall in the first module's range, from its base up to
    // but not including base plus size.
    const auto self = reinterpret_cast<uintptr_t>(&FixedTime);
    EXPECT_TRUE(self >= modules.front().base && self < modules.front().base + modules.front().size);
}

TEST_F(SystemDumpTest, TheMemoryLayerAndTheRegistryRegisterTheirSectionsOnce) {
    OvMemCleanup();
    OvMemInit();  // again after a cleanup: still one "Memory" section
    OvMemInit();
    // Two classes are added, yet the list below may show only one registry section, placed after
    // the fixture's since it is registered later.
    PClassAdd(0x54735431, "DumpTestClass", nullptr);
    PClassAdd(0x54735432, "DumpTestClass2", nullptr);
    ovtest::RecordedPrintfText().clear();
    DmpListSections(ovtest::RecordingPrintfRtn);
    // Memory keeps its first place, so starting the memory layer again neither moves nor repeats
    // its section.
    EXPECT_EQ(ovtest::RecordedPrintfText(), "    Memory\n    Flagged\n    Unflagged\n    PClass Registry\n");
    ovtest::RecordedPrintfText().clear();
    DmpDump(ovtest::RecordingPrintfRtn, true);
    EXPECT_NE(ovtest::RecordedPrintfText().find("numPtrs:"), std::string::npos);
    EXPECT_EQ(ovtest::RecordedPrintfText().find("Registered classes:"), std::string::npos) << "not flagged";
    ovtest::RecordedPrintfText().clear();
    // Finds PClass Registry by the start of its name in either case, and prints it although it is
    // not flagged.
    DmpDumpOne(ovtest::RecordingPrintfRtn, "pclass");
    EXPECT_NE(ovtest::RecordedPrintfText().find("DumpTestClass2"), std::string::npos);
}

}  // namespace OVTEST_FILE
}  // namespace
