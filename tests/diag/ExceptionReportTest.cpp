#include <csetjmp>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/diag/ExceptionReport.h"
#include "ovcore/diag/internal/DiagTesting.h"
#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/ErrorReportDirectory.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/platform/FaultSignals.h"
#include "ovcore/platform/Watchdog.h"
#include "ovcore/runtime/DumpSections.h"
#include "ovcore/runtime/XError.h"

#include "TestSupport.h"

namespace {

// The faults, each in a function of its own (in assembly, so that the
// sanitizers' own checks do not stop them first).
[[gnu::noinline]] void ReadInvalid() {
    int value;
    asm volatile("movl 0x10, %0" : "=r"(value)::"memory");
}
[[gnu::noinline]] void WriteReadOnly() {
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    asm volatile("movl $1, (%0)" ::"r"(page) : "memory");
}
// Built so that an exception may leave its instructions, as code that a
// raised structured exception passes through must be.
#if defined(__clang__)  // no such attribute, nor a flag: clang cannot build such code
[[gnu::noinline]] void DivideByZero() {
#else
[[gnu::noinline, gnu::optimize("non-call-exceptions")]] void DivideByZero() {
#endif
    int quotient, zero = 0;
    asm volatile("cltd\n\tidivl %1" : "=a"(quotient) : "r"(zero), "a"(1) : "edx");
}
[[gnu::noinline]] void IllegalInstruction() { asm volatile("ud2"); }
[[gnu::noinline]] void FaultInLambda() {
    // Kept out of line, so the optimised build still has the lambda's frame.
    auto fault = []() __attribute__((noinline)) {
        int value;
        asm volatile("movl 0x10, %0" : "=r"(value)::"memory");
    };
    fault();
}
[[gnu::noinline]] int Recurse(int depth) {
    volatile char pad[1024];
    pad[0] = static_cast<char>(depth);
    if (depth < 0) return 0;
    return Recurse(depth + 1) + pad[0];
}
[[gnu::noinline]] void OverflowStack() {
    volatile int start = 1;
    (void)Recurse(start);
}

// Kept out of line: the reports are checked for this frame, which -O2 would inline away.
[[gnu::noinline]] void FaultWithTranslator(void (*fault)()) {
    StInstallSETranslator holder;
    PrepareExceptionReports();
    fault();
}

class ExceptionReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "fast");
        ovtest::BringUpMemory();
        log = std::make_unique<ovtest::EventLogInTestDir>();
    }
    void TearDown() override { log.reset(); }

    // The report files written so far.
    static std::vector<std::string> Reports() {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(ovtest::TestDir() + "/reports"))
            if (entry.path().filename().string().rfind("Exception_", 0) == 0)
                found.push_back(entry.path().string());
        return found;
    }
    // One report, complete: the code and the faulting function in its walk.
    static void ExpectOneReportOfReadInvalid() {
        const std::vector<std::string> reports = Reports();
        ASSERT_EQ(reports.size(), 1u);
        const std::string text = ovtest::ReadFile(reports[0]);
        EXPECT_NE(text.find("Exception Code: C0000005 ACCESS_VIOLATION\n"), std::string::npos) << text;
        EXPECT_NE(text.find("ReadInvalid"), std::string::npos) << text;
    }
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return lines;
    }

    std::unique_ptr<ovtest::EventLogInTestDir> log;
};

TEST_F(ExceptionReportTest, CodeNamesComeFromTheTable) {
    EXPECT_STREQ(ExceptionCodeName(0xC0000005), "ACCESS_VIOLATION");
    EXPECT_STREQ(ExceptionCodeName(0xC00000FD), "STACK_OVERFLOW");
    EXPECT_STREQ(ExceptionCodeName(0x80000001), "GUARD_PAGE");
    EXPECT_STREQ(ExceptionCodeName(0xC0000007), "");  // no system message table here
    // Each thread has its own text for the codes outside the table.
    const char* mine = ExceptionCodeName(0xC0000007);
    const char* theirs = nullptr;
    std::thread([&] { theirs = ExceptionCodeName(0xC0000007); }).join();
    EXPECT_NE(mine, theirs);
}

// The handler may be reading the prepared slot while another thread
// prepares again: a preparation fills the other slot and leaves the one in
// use as it was.
TEST_F(ExceptionReportTest, PreparingAgainFillsTheOtherSlotAndLeavesTheOneInUse) {
    PrepareExceptionReports();
    const int first = PreparedReportSlotForTesting();
    ASSERT_TRUE(first == 0 || first == 1) << first;
    const std::string inUse = PreparedReportFolderForTesting(first);
    EXPECT_EQ(inUse, "C:\\reports\\");

    DirLocatorPtr other(ADirLocator::New());
    other->Set("C:\\other", "");
    SetErrorReportDirectory(other.get());
    PrepareExceptionReports();
    const int second = PreparedReportSlotForTesting();
    EXPECT_EQ(second, 1 - first);
    EXPECT_STREQ(PreparedReportFolderForTesting(second), "C:\\other\\");
    EXPECT_EQ(PreparedReportFolderForTesting(first), inUse);
    SetErrorReportDirectory(nullptr);
}

TEST_F(ExceptionReportTest, SignalsMapToTheirExceptionCodes) {
    using ovcore::platform::FaultCodeOfSignal;
    EXPECT_EQ(FaultCodeOfSignal(SIGSEGV, SEGV_MAPERR, false), 0xC0000005u);
    EXPECT_EQ(FaultCodeOfSignal(SIGSEGV, SEGV_MAPERR, true), 0xC00000FDu);
    EXPECT_EQ(FaultCodeOfSignal(SIGFPE, FPE_INTDIV, false), 0xC0000094u);
    EXPECT_EQ(FaultCodeOfSignal(SIGFPE, FPE_FLTDIV, false), 0xC000008Eu);
    EXPECT_EQ(FaultCodeOfSignal(SIGILL, ILL_ILLOPN, false), 0xC000001Du);
    EXPECT_EQ(FaultCodeOfSignal(SIGILL, ILL_PRVOPC, false), 0xC0000096u);
    EXPECT_EQ(FaultCodeOfSignal(SIGBUS, BUS_ADRALN, false), 0x80000002u);
    EXPECT_EQ(FaultCodeOfSignal(SIGBUS, BUS_ADRERR, false), 0xC0000006u);
    EXPECT_EQ(FaultCodeOfSignal(SIGTRAP, SI_KERNEL, false), 0x80000003u);
}

// The lambda's call operator as each compiler names it; clang numbers a
// lambda by the lambdas before it in the unit: "$_" stands for "$_<n>".
#if defined(__clang__)
constexpr const char* kLambdaFunction = "FaultInLambda::$_::operator()";
#else
constexpr const char* kLambdaFunction = "FaultInLambda::{lambda()#1}::operator()";
#endif

// A pattern for the text of a function's name (see kLambdaFunction).
std::regex NamePattern(const std::string& before, const char* function, const std::string& after) {
    std::string pattern = before;
    for (const char* c = function; *c; ++c) {
        if (std::strchr(R"(\^$.|?*+()[]{})", *c)) pattern += '\\';
        pattern += *c;
        if (c[0] == '$' && c[1] == '_') {
            pattern += "_[0-9]+";
            ++c;
        }
    }
    return std::regex(pattern + after);
}

struct FaultCase {
    const char* label;
    void (*fault)();
    const char* name;
    const char* code;
    const char* function;  // the faulting function, named at the fault address
    bool deep;             // the walk ends before the test's own frames
};

const FaultCase kFaults[] = {
    {"InvalidRead", ReadInvalid, "ACCESS_VIOLATION", "C0000005", "ReadInvalid", false},
    {"ReadOnlyWrite", WriteReadOnly, "ACCESS_VIOLATION", "C0000005", "WriteReadOnly", false},
    {"DivideByZero", DivideByZero, "INT_DIVIDE_BY_ZERO", "C0000094", "DivideByZero", false},
    {"IllegalInstruction", IllegalInstruction, "ILLEGAL_INSTRUCTION", "C000001D", "IllegalInstruction",
     false},
    {"InALambda", FaultInLambda, "ACCESS_VIOLATION", "C0000005", kLambdaFunction, false},
    {"StackOverflow", OverflowStack, "STACK_OVERFLOW", "C00000FD", "Recurse", true},
};

class FaultReportTest : public ExceptionReportTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultReportTest, AFaultIsReportedLoggedAndStopsTheProcess) {
    const FaultCase& c = GetParam();
    EXPECT_DEATH(FaultWithTranslator(c.fault), std::string("An ") + c.name + " exception occurred");

    const std::vector<std::string> reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    const std::string text = ovtest::ReadFile(reports[0]);
    const std::vector<std::string> lines = Lines(text);
    ASSERT_GE(lines.size(), 8u) << text;
    EXPECT_EQ(lines[0], "________ Exception Report ________________________");
    EXPECT_EQ(lines[1], std::string("Exception Code: ") + c.code + " " + c.name);
    char exe[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    EXPECT_TRUE(lines[2].rfind("Fault Module:   ", 0) == 0 && lines[2].find(exe) != std::string::npos)
        << lines[2];
    EXPECT_EQ(lines[2].find(":", 16), 18u) << "two hex digits of the section" << lines[2];
    EXPECT_EQ(lines[3].rfind("Fault Address:  ", 0), 0u);
    EXPECT_TRUE(std::regex_search(lines[3], NamePattern(R"(\(anonymous namespace\)::)", c.function, R"(\+)")))
        << lines[3];
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], "________ Stack Dump _________________________________________");
    EXPECT_TRUE(std::regex_search(lines[6], NamePattern("", c.function, "")))
        << "the faulting frame first: " << lines[6];
    if (ovtest::kLineTables)
        EXPECT_NE(lines[6].find("ExceptionReportTest.cpp:"), std::string::npos) << lines[6];
    else
        std::printf("the frame's file is not checked: %s\n", ovtest::kNoLineTables);
    if (!c.deep) {
        EXPECT_NE(text.find("FaultWithTranslator"), std::string::npos) << text;
    }
    // The flagged sections follow in the same file.
    EXPECT_NE(text.find("\n\nORUN SYSTEM DUMP - "), std::string::npos) << text;
    EXPECT_NE(text.find("________ Memory "), std::string::npos);

    const std::string events = log->Text();
    const std::string file = reports[0].substr(reports[0].rfind('/') + 1);
    EXPECT_NE(events.find(std::string(" Exception  ") + c.name + "\n"), std::string::npos) << events;
    EXPECT_NE(events.find(" Report     Exception report written to C:\\reports\\" + file + "\n"),
              std::string::npos)
        << events;
    EXPECT_NE(events.find(" Dump       Dump report written to C:\\reports\\" + file + "\n"),
              std::string::npos)
        << events;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultReportTest, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.label; });

// Catches what the fault raises and prints its parameters; exits 0 when caught.
void CatchRaisedFault() {
    StInstallSETranslator holder;
    PrepareExceptionReports();
    SetStructuredExceptionRaise(true);
    auto check = [](const char* where) {
        try {
            DivideByZero();
        } catch (const XError& e) {
            int32_t code = 0;
            void* address = nullptr;
            char name[64] = "";
            e.GetParm(&code, e.GetTopLevel(), "ExceptionCode");
            e.GetParm(&address, e.GetTopLevel(), "FaultAddress");
            e.GetParmAsString(name, sizeof name, e.GetTopLevel(), "ExceptionString", nullptr);
            const auto start = reinterpret_cast<uintptr_t>(&DivideByZero);
            const auto at = reinterpret_cast<uintptr_t>(address);
            std::fprintf(stderr, "%s caught %s %08X %s %s\n", where, e.GetCode(), static_cast<unsigned>(code),
                         name, at >= start && at < start + 256 ? "in DivideByZero" : "elsewhere");
            return;
        } catch (...) {
            std::fprintf(stderr, "%s: something else caught\n", where);
            std::_Exit(2);
        }
        std::fprintf(stderr, "%s: nothing caught\n", where);
        std::_Exit(1);
    };
    check("main");
    std::thread([&] {
        StInstallSETranslator threadHolder;
        check("thread");
    }).join();
    check("again");  // the signal is deliverable again after a raise
    std::_Exit(0);
}

TEST_F(ExceptionReportTest, WithTheRaiseOnAFaultArrivesAsAStructuredException) {
#if defined(__clang__)
    GTEST_SKIP() << "the raise needs code built with non-call exceptions, which clang cannot build";
#endif
    EXPECT_EXIT(CatchRaisedFault(), ::testing::ExitedWithCode(0),
                "main caught Structured Exception C0000094 INT_DIVIDE_BY_ZERO in DivideByZero\n(.|\n)*"
                "thread caught Structured Exception C0000094 INT_DIVIDE_BY_ZERO in DivideByZero\n(.|\n)*"
                "again caught Structured Exception C0000094 INT_DIVIDE_BY_ZERO in DivideByZero");
    // Three faults within a few seconds: one report file per second, each appended to.
    size_t headers = 0;
    for (const std::string& path : Reports()) {
        const std::string text = ovtest::ReadFile(path);
        for (size_t at = text.find("________ Exception Report"); at != std::string::npos;
             at = text.find("________ Exception Report", at + 1))
            ++headers;
    }
    EXPECT_EQ(headers, 3u);
}

void LockingSection(PrintfRtn printf) {
    OvMemLockGuard lock;
    printf("never\n");
}

void FaultWhileTheMemoryLockIsHeld() {
    SetFaultStopSecondsForTesting(1);
    DmpInstall(LockingSection, "Locking", true);
    std::promise<void> taken, never;
    std::thread([&] {
        OvMemLock();
        taken.set_value();
        never.get_future().wait();
    }).detach();
    taken.get_future().wait();
    FaultWithTranslator(ReadInvalid);
}

TEST_F(ExceptionReportTest, AFaultWhileTheHeapLockIsHeldStillReportsAndEnds) {
    // The dump after the report needs the memory lock, which another thread
    // keeps: the report is complete and the process ends within the bound.
    EXPECT_EXIT(FaultWhileTheMemoryLockIsHeld(), ::testing::KilledBySignal(SIGALRM),
                "An ACCESS_VIOLATION exception occurred");
    ExpectOneReportOfReadInvalid();
}

// A watchdog that fires the moment it is armed: the process stops by it
// right after the report, before the log and the dump, which might hang.
void ReportUnderAnImpatientWatchdog() {
    static constexpr ovcore::platform::WatchdogCalls kAtOnce{[](uint32_t seconds) {
        const char* text = seconds == 10 ? "watchdog armed for 10 seconds\n" : "watchdog armed otherwise\n";
        (void)!write(2, text, std::strlen(text));
        ovcore::platform::FireProcessWatchdog();
    }};
    static ovcore::platform::ScopedProvider watchdog(ovcore::platform::WatchdogProvider(), kAtOnce);
    FaultWithTranslator(ReadInvalid);
}

TEST_F(ExceptionReportTest, AStoppingProcessArmsTheWatchdogForTenSecondsAfterTheReport) {
    EXPECT_EXIT(ReportUnderAnImpatientWatchdog(), ::testing::KilledBySignal(SIGALRM),
                "An ACCESS_VIOLATION exception occurred(.|\n)*watchdog armed for 10 seconds\n");
    ExpectOneReportOfReadInvalid();
}

// A host that recovers from its own invalid accesses (a handler of its own,
// installed before any library thread ran).
sigjmp_buf gRecover;
void HostHandler(int) { siglongjmp(gRecover, 1); }

void HostRecoversAfterALibraryThreadRan() {
    struct sigaction host {};
    host.sa_handler = HostHandler;
    sigemptyset(&host.sa_mask);
    sigaction(SIGSEGV, &host, nullptr);
    std::thread([] {
        StInstallSETranslator libraryThread;  // installs the library's handlers
    }).join();
    int recovered = 0;
    for (int i = 0; i < 2; ++i) {
        if (sigsetjmp(gRecover, 1) == 0)
            ReadInvalid();  // on the host's own thread, which holds no translator
        else
            ++recovered;
    }
    std::fprintf(stderr, "host recovered %d\n", recovered);
    std::_Exit(0);
}

TEST_F(ExceptionReportTest, AFaultOnAThreadWithoutATranslatorGoesToTheHostsHandler) {
    EXPECT_EXIT(HostRecoversAfterALibraryThreadRan(), ::testing::ExitedWithCode(0), "host recovered 2\n");
    const std::string reports = ovtest::TestDir() + "/reports";
    EXPECT_TRUE(!std::filesystem::exists(reports) || Reports().empty()) << "a report of the host's fault";
}

}  // namespace
