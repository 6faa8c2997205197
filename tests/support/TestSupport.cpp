/*
 * Puts recording functions into the library's fatal, printf, raise-log and debugger-output hooks,
 * and holds the helpers and the main function of the test programs. A capture object's constructor
 * empties a global record and installs its function; the library's calls then append to that
 * record, and the destructor installs the routine found before. Record and previous routine are
 * one per kind, so let one capture of a kind end before the next begins: a nested one would
 * overwrite the saved routine. main settles rounds, locale and signal storm from the environment
 * before the tests run, and TempDirListener resets the library's state and changes directory
 * around every test.
 */
#include "TestSupport.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <sys/wait.h>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/filesys/ErrorReportDirectory.h"
#include "ovcore/filesys/LogFile.h"
#include "ovcore/filesys/internal/FilesysTesting.h"
#include "ovcore/mem/OrunHandleMgr.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/object/AObject.h"
#include "ovcore/objsys/ADomain.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/objsys/internal/ObjsysTesting.h"
#include "ovcore/platform/DebugOutput.h"
#include "ovcore/platform/Files.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/MBTable.h"
#include "ovcore/runtime/ThreadContext.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/runtime/internal/RuntimeTesting.h"
#include "ovcore/stream/ACrcStream.h"
#include "ovcore/stream/AMemStream.h"

namespace ovtest {
namespace {
// Held by the recording functions while they append, and by the Text, Lines, Pieces and Clear
// methods of the Capture classes, since the library may call its hooks from several threads.
ovcore::detail::Mutex gMutex;
std::vector<FatalRecord> gFatal OV_GUARDED_BY(gMutex);
bool gFatalAnswer = false;
FtlProc gPrevFatal = nullptr;
std::string gPrintf OV_GUARDED_BY(gMutex);
PrintfProc gPrevPrintf = nullptr;
std::vector<std::string> gRaise OV_GUARDED_BY(gMutex);
XLogFunc gPrevRaise = nullptr;
std::string gDebug OV_GUARDED_BY(gMutex);
std::vector<std::string> gDebugPieces;
const ovcore::platform::DebugOutputCalls* gPrevDebug = nullptr;
// Empty until the first OnTestStart has made its directory; TestDir answers this text.
std::string gTestDir;
// Signals the OVTEST_SIGNALS storm delivered (its handler counts them).
std::atomic<unsigned long> gStormSignals{0};

// Null texts are recorded as "". The inner block gives gMutex back before FtlClearFatalError, so
// the lock is not held across a call into the library. The result is the answer chosen by the
// RecordingFatal constructor.
unsigned char RecordFatal(char* message, char* file, int32_t line) {
    {
        ovcore::detail::MutexHeld lock(gMutex);
        gFatal.push_back({message ? message : "", file ? file : "", line});
    }
    FtlClearFatalError();
    return gFatalAnswer;
}

__attribute__((format(printf, 1, 0))) int RecordPrintf(const char* format, va_list args) {
    char buf[4096];
    va_list copy;
    va_copy(copy, args);
    // Keeps at most 4,095 characters but answers the full length: of a text of 5,000, the record
    // gets 4,095 and the caller is told 5,000. Formatting from a copy leaves args usable for the
    // caller.
    int n = std::vsnprintf(buf, sizeof buf, format, copy);
    va_end(copy);
    ovcore::detail::MutexHeld lock(gMutex);
    gPrintf += buf;
    return n;
}

int RecordRaise(const char* text) {
    ovcore::detail::MutexHeld lock(gMutex);
    gRaise.emplace_back(text ? text : "");
    return 0;
}

void RecordDebug(std::string_view text) {
    ovcore::detail::MutexHeld lock(gMutex);
    // Kept twice: writes of "ab" and "c" give "abc" here and the two pieces "ab" and "c" below, so
    // a test can check how the output was split.
    gDebug.append(text);
    gDebugPieces.emplace_back(text);
}
// Records, and still reaches stderr when the host writes there.
constexpr ovcore::platform::DebugOutputCalls kCaptureDebug{
    [](std::string_view text) {
        RecordDebug(text);
        // Goes to the host's calls, not to the installed ones, which are these while the capture
        // lasts. gMutex is free again by now, as RecordDebug has returned.
        ovcore::platform::DebugOutputProvider().Host().write(text);
    },
    [] { return true; }};

// The once-per-process tables and installs that tests bring up, as a process
// of its own starts with them: the value-type table, the UI routines, the
// class registry and domain kinds, the locator manufacturers, the default file
// creator, the drive map, the CRC table, the object log routines and the
// printf record.
void StartAsAFreshProcess() {
    MBResetForTesting();
    ResetUIThreadSafeInstallsForTesting();
    PClassResetForTesting();
    ResetDomainKindsForTesting();
    ResetDirLocatorManufacturerForTesting();
    ResetFileLocatorManufacturerForTesting();
    ResetDefaultFileCreatorForTesting();
    // Also drops the C: mapping that EventLogInTestDir makes and does not undo itself. The
    // environment's mappings are loaded after the reset, which would otherwise wipe them.
    ovcore::platform::ResetDriveMapForTesting();
    ovcore::platform::LoadDriveMapFromEnvironment();
    std::fill(std::begin(crcTable), std::end(crcTable), 0u);  // no library code reads it
    // Written only when a test left them installed: other threads may still
    // make objects between tests, reading them.
    if (AObject::iCreationCB || AObject::iDisposalCB) AObject::InstallLogRoutines(nullptr, nullptr);
    RecordedPrintfText().clear();
}

// Each test gets a fresh temporary directory as its working directory, and
// starts as a fresh process would.
class TempDirListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& info) override {
        namespace fs = std::filesystem;
        // Runs before the directory is made, so the test's own set-up already finds the reset
        // tables.
        StartAsAFreshProcess();
        std::string name = std::string(info.test_suite_name()) + "." + info.name();
        // Parameterised and typed tests have slashes in their names, which would make nested
        // directories: "Sizes/Copy.Works/3" becomes "Sizes_Copy.Works_3".
        for (char& c : name)
            if (c == '/') c = '_';
        // The process id keeps test programs that run at the same time out of each other's
        // directories.
        fs::path base = fs::temp_directory_path() / ("ovcore-" + std::to_string(::getpid()));
        fs::path dir = base / name;
        // Clears what an earlier round, or an earlier process with the same id, left under this
        // name. These calls take no error code, so a directory that cannot be made raises instead
        // of letting the test run elsewhere.
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::current_path(dir);
        gTestDir = dir.string();
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::path dir = gTestDir;
        // Moves out first, so that the process is not left in a directory that is gone. With the
        // error code, a failed clean-up does not raise.
        fs::current_path(fs::temp_directory_path(), ec);
        // Removes the whole per-process directory, one level above the test's own; the next
        // OnTestStart makes it again. The check covers a start that failed before gTestDir was
        // set.
        if (!dir.empty()) fs::remove_all(dir.parent_path(), ec);
    }
};
}  // namespace

RecordingFatal::RecordingFatal(bool answer) {
    gFatalAnswer = answer;
    gFatal.clear();
    // Read before installing, because the answers of the install calls tell success and do not
    // give the previous routine.
    gPrevFatal = UIThreadSafeInstalls::GetFtlProc();
    // When FtlInstall refuses, the routine goes in by the call for threads other than the main
    // one. The destructor makes the same choice anew, so destroy the object on the kind of thread
    // that made it.
    if (!UIThreadSafeInstalls::FtlInstall(&RecordFatal))
        UIThreadSafeInstalls::InstallNonMainFtl(&RecordFatal);
}
RecordingFatal::~RecordingFatal() {
    if (!UIThreadSafeInstalls::FtlInstall(gPrevFatal)) UIThreadSafeInstalls::InstallNonMainFtl(gPrevFatal);
}
// A reference to the live record, not a copy: later fatal calls extend it and the next
// RecordingFatal empties it. Read it when no other thread can still report a fatal error.
const std::vector<FatalRecord>& RecordingFatal::Calls() const { return gFatal; }

unsigned long StormSignalsSeen() { return gStormSignals.load(std::memory_order_relaxed); }

void CopyFile(const std::string& from, const std::string& to) {
    namespace fs = std::filesystem;
    // The first try refuses an existing target, as plain copy_file does. Overwriting is allowed
    // just after an interruption, when the file in the way may be our own partial copy.
    auto options = fs::copy_options::none;
    for (;;) {
        std::error_code ec;
        fs::copy_file(from, to, options, ec);
        if (ec != std::errc::interrupted) {
            if (ec) throw fs::filesystem_error("cannot copy file", from, to, ec);
            return;
        }
        options = fs::copy_options::overwrite_existing;  // the interrupted copy may have made it
    }
}

int WaitForChild(int pid, int* status) {
    int got;
    do got = ::waitpid(pid, status, 0);
    while (got < 0 && errno == EINTR);
    return got;
}

ScopedLocale::ScopedLocale() {
    // A null name asks for the locale without changing it. The answer is copied into saved_
    // because a later setlocale may overwrite the C library's string.
    const char* current = std::setlocale(LC_ALL, nullptr);
    saved_ = current ? current : "C";
}
ScopedLocale::~ScopedLocale() { (void)std::setlocale(LC_ALL, saved_.c_str()); }
bool ScopedLocale::Set(const char* name) { return std::setlocale(LC_ALL, name) != nullptr; }

CapturePrintf::CapturePrintf() {
    gPrintf.clear();
    gPrevPrintf = dbgInstallPrintf(&RecordPrintf);
}
CapturePrintf::~CapturePrintf() { dbgInstallPrintf(gPrevPrintf); }
std::string CapturePrintf::Text() const {
    // The copy is made under the lock, so prints that come later do not alter what the caller
    // holds.
    ovcore::detail::MutexHeld lock(gMutex);
    return gPrintf;
}
void CapturePrintf::Clear() {
    ovcore::detail::MutexHeld lock(gMutex);
    gPrintf.clear();
}

CaptureRaiseLog::CaptureRaiseLog() {
    gRaise.clear();
    gPrevRaise = xSetLogFunc(&RecordRaise);
}
CaptureRaiseLog::~CaptureRaiseLog() { xSetLogFunc(gPrevRaise); }
std::vector<std::string> CaptureRaiseLog::Lines() const {
    ovcore::detail::MutexHeld lock(gMutex);
    return gRaise;
}
void CaptureRaiseLog::Clear() {
    ovcore::detail::MutexHeld lock(gMutex);
    gRaise.clear();
}

CaptureDebugOutput::CaptureDebugOutput() {
    gDebug.clear();
    gDebugPieces.clear();
    gPrevDebug = ovcore::platform::DebugOutputProvider().Install(&kCaptureDebug);
}
CaptureDebugOutput::~CaptureDebugOutput() { ovcore::platform::DebugOutputProvider().Install(gPrevDebug); }
std::string CaptureDebugOutput::Text() const {
    ovcore::detail::MutexHeld lock(gMutex);
    return gDebug;
}
std::vector<std::string> CaptureDebugOutput::Pieces() const {
    ovcore::detail::MutexHeld lock(gMutex);
    return gDebugPieces;
}
void CaptureDebugOutput::Clear() {
    ovcore::detail::MutexHeld lock(gMutex);
    gDebug.clear();
    gDebugPieces.clear();
}

// Keeps the locator and log file types out of the header.
struct EventLogInTestDir::Impl {
    DirLocatorPtr dir;
    std::unique_ptr<LogFile> log;
};

EventLogInTestDir::EventLogInTestDir() : impl(new Impl) {
    // The drive must be mapped before the path on C: is used, and the report directory must be set
    // before the LogFile is made, as the log opens there. Clearing the manufacturers first keeps
    // ones that a test installed from supplying the locators.
    ovcore::platform::MapDrive('C', TestDir());
    ADirLocator::SetManufacturer(nullptr);
    AFileLocator::SetManufacturer(nullptr);
    impl->dir.reset(ADirLocator::New());
    impl->dir->Set("C:\\reports", "");
    SetErrorReportDirectory(impl->dir.get());
    impl->log = std::make_unique<LogFile>();
}

EventLogInTestDir::~EventLogInTestDir() {
    // The log goes first, while its directory is still set; then the library's report directory is
    // unset while the locator still exists, and deleting impl frees the locator last.
    impl->log.reset();
    SetErrorReportDirectory(nullptr);
    delete impl;
}

std::string EventLogInTestDir::Path() const { return TestDir() + "/reports/EVENTLOG.LOG"; }
std::string EventLogInTestDir::Text() const { return ReadFile(Path()); }

// Built on first use and shared by all callers without a lock, so use RecordingPrintfRtn from one
// thread at a time. StartAsAFreshProcess empties it before every test.
std::string& RecordedPrintfText() {
    static std::string text;
    return text;
}

int AppendFormattedV(std::string& text, const char* format, va_list args) {
    char buf[1024];
    // Uses args up: the caller may just end it afterwards. A text of 2,000 characters adds 1,023
    // and answers 2,000; a negative result adds nothing.
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    if (n > 0) text += buf;
    return n;
}

int RecordingPrintfRtn(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = AppendFormattedV(RecordedPrintfText(), format, args);
    va_end(args);
    return n;
}

std::string TestDir() { return gTestDir; }

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // A file that did not open adds nothing, so an empty file and an unreadable one both give "".
    out << in.rdbuf();
    return out.str();
}

bool WriteFile(const std::string& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Flushing before the check brings out errors that buffering would hide until the file closes.
    // A failed open also ends here as false, since the stream is already in a failed state.
    return static_cast<bool>(out.flush());
}

ScopedEnv::ScopedEnv(const char* name) : name_(name) {
    // saved_ stays without a value when the variable was unset, which differs from set but empty:
    // the destructor unsets it in the first case and sets "" in the second.
    if (const char* was = std::getenv(name)) saved_ = was;
}

// The delegated constructor saves the old value before Set replaces it.
ScopedEnv::ScopedEnv(const char* name, const char* value) : ScopedEnv(name) { Set(value); }

ScopedEnv::~ScopedEnv() { Set(saved_ ? saved_->c_str() : nullptr); }

void ScopedEnv::Set(const char* value) {
    if (value)
        ::setenv(name_.c_str(), value, 1);
    else
        ::unsetenv(name_.c_str());
}

void BringUpBasics() { MBInit(); }

void BringUpMemory() {
    BringUpBasics();
    ThreadContext::Initialize(ThreadContext::MultiThreaded);
    OvMemInit();
}

MemCounts MemNow() {
    // Must follow the field order of MemCounts: the first four are all int32_t, so a swap would
    // still compile.
    return {OvGetNumPtrs(), OvGetPtrBytes(), OvGetNumHdls(), OvGetHdlBytes(),
            OrunHandleMgr::GetStatistics().NumCurrentHandles};
}

std::ostream& operator<<(std::ostream& os, const MemCounts& c) {
    return os << "{ptrs " << c.ptrs << ", ptrBytes " << c.ptrBytes << ", hdls " << c.hdls << ", hdlBytes "
              << c.hdlBytes << ", orun " << c.orun << "}";
}

namespace {
Handle HandleHolding(const std::vector<uint8_t>& bytes) {
    Handle h = OvNewHandle(static_cast<int32_t>(bytes.size()));
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    // The handle points to the block's pointer, hence *h.
    if (!bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
    return h;
}
}  // namespace

// A stream that cannot be made leaves the handle with its maker.
AMemStream* StreamOver(const std::vector<uint8_t>& bytes) {
    Handle h = HandleHolding(bytes);
    AMemStream* s = nullptr;
    OvCatchGuard([&] { s = AMemStream::New(h, static_cast<int32_t>(bytes.size())); },
                 [&] { OvDisposeHandle(h); });
    // Ownership passes once the stream exists. Until then the clean-up above disposes of the
    // handle; setting this later than the creation keeps the handle from having two owners.
    s->SetDisposeMem(1);
    return s;
}

AVariMemStream* GrowingStreamOver(const std::vector<uint8_t>& bytes) {
    Handle h = HandleHolding(bytes);
    AVariMemStream* s = nullptr;
    OvCatchGuard([&] { s = AVariMemStream::New(h); }, [&] { OvDisposeHandle(h); });
    s->SetDisposeMem(1);
    return s;
}

// Copies GetLength bytes, not the size of the block, so spare room behind the data stays out. The
// result outlives the stream.
std::vector<uint8_t> StreamBytes(AMemStream* stream) {
    Handle h = stream->GetBuf();
    return std::vector<uint8_t>(*h, *h + stream->GetLength());
}

std::vector<uint8_t> HandleBytes(Handle h, int32_t n) { return std::vector<uint8_t>(*h, *h + n); }

std::vector<uint8_t> WriteDocument(APortable* root, int32_t fileType) {
    AVariMemStream* mem = AVariMemStream::New(OvNewHandle(0));
    mem->SetDisposeMem(1);
    AObjDoc* doc = AObjDoc::New(mem, 1, fileType);  // the document owns mem
    // If writing raises, the document is closed here, and the stream it owns goes with it.
    OvCatchGuard([&] { doc->CopyIn(root); }, [&] { doc->Close(); });
    // Taken before Close, which would end the stream and its buffer.
    std::vector<uint8_t> bytes = StreamBytes(mem);
    doc->Close();
    return bytes;
}

// Catches XError alone; an exception of another type passes through to the test.
XError Caught(const std::function<void()>& work) {
    try {
        work();
    } catch (const XError& e) {
        return e;
    }
    return XError();
}

std::string StrParm(const XError& e, int32_t level, const char* name) {
    char buf[2048] = "";
    if (!e.GetParmAsString(buf, sizeof buf, level, name, nullptr)) return "(none)";
    return buf;
}

std::string RaisedCode(const std::function<void()>& work) {
    try {
        work();
    } catch (const XError& e) {
        // An XError without a code gets a text of its own, so it is not mistaken for the "" of
        // work that raised nothing.
        return e.GetCode() ? e.GetCode() : "<no code>";
    }
    return "";
}

uint32_t TestSeed() {
    // Chosen once per process, so every caller and every repeated round gets the same seed; the
    // line below is printed at each call. A variable that does not start with a number gives seed
    // 0.
    static const uint32_t seed = [] {
        if (const char* text = std::getenv("OVCORE_TEST_SEED"))
            return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
        return static_cast<uint32_t>(std::random_device{}());
    }();
    // Null when no test is running, for example in a set-up outside the tests; the names are then
    // printed empty.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::printf("%s.%s: seed=%u (rerun with OVCORE_TEST_SEED=%u)\n", info ? info->test_suite_name() : "",
                info ? info->name() : "", unsigned(seed), unsigned(seed));
    return seed;
}

std::string Cat(std::initializer_list<std::string_view> parts) {
    std::string joined;
    for (std::string_view part : parts) joined.append(part);
    return joined;
}

}  // namespace ovtest

namespace {
// The locales the tests switch to live in build/locale (tools/install-deps.sh).
void FindTestLocales() {
#ifdef OVTEST_LOCALE_DIR
    // A LOCPATH set by the caller wins, and nothing changes when the directory does not exist.
    if (!std::getenv("LOCPATH") && std::filesystem::is_directory(OVTEST_LOCALE_DIR))
        (void)::setenv("LOCPATH", OVTEST_LOCALE_DIR, 0);
#endif
}

// OVTEST_LOCALE: every test runs under that process locale, as a host that
// set it at start-up. A locale that cannot be set ends the run: a leg that
// quietly ran in "C" would prove nothing.
void SetLocaleFromEnvironment() {
    const char* name = std::getenv("OVTEST_LOCALE");
    if (!name || !*name) return;
    if (!std::setlocale(LC_ALL, name)) {
        std::fprintf(stderr, "OVTEST_LOCALE=%s: the locale is not installed (LOCPATH=%s)\n", name,
                     std::getenv("LOCPATH") ? std::getenv("LOCPATH") : "");
        std::exit(2);
    }
}

void CountStormSignal(int) {
    // The signal may land between a failing call and the reading of its errno, so the handler
    // leaves errno as it found it.
    const int savedErrno = errno;
    ovtest::gStormSignals.fetch_add(1, std::memory_order_relaxed);
    errno = savedErrno;
}

// OVTEST_SIGNALS: a handler without SA_RESTART on a timer firing every
// millisecond for the whole run, so that every blocking call of the library
// meets EINTR. SIGURG: the watchdog owns SIGALRM, and a process that
// inherits the signal without the handler ignores it.
void StartSignalStormFromEnvironment() {
    const char* on = std::getenv("OVTEST_SIGNALS");
    // Unset, empty and "0" all mean no storm.
    if (!on || !*on || std::strcmp(on, "0") == 0) return;
    struct sigaction action {};
    action.sa_handler = &CountStormSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGURG;
    timer_t timer{};
    // The interval comes first, then the first expiry, both 1,000,000 ns or 1 ms. A first expiry
    // of zero would leave the timer unarmed.
    itimerspec every{{0, 1'000'000}, {0, 1'000'000}};
    // The order matters: the handler is in place before the timer is armed, and a failing step
    // skips the later ones. The timer is not deleted, so it fires until the process ends.
    if (::sigaction(SIGURG, &action, nullptr) != 0 || ::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0 ||
        ::timer_settime(timer, 0, &every, nullptr) != 0) {
        std::perror("OVTEST_SIGNALS");
        std::exit(2);
    }
}

// OVTEST_ROUNDS: the rounds of the run, over --gtest_repeat (the hostile legs
// set it: the comma-decimal one runs each program twice, the others once).
// Read and taken out of the environment before any thread starts: the
// programs the tests start (a file neighbour) run the rounds their own
// command line says, since a second round of a run that became another user
// cannot become it again.
int32_t TakeRoundsFromEnvironment() {
    const char* text = std::getenv("OVTEST_ROUNDS");
    // 0 tells main to leave the repeat count to the command line.
    if (!text || !*text) return 0;
    char* end = nullptr;
    const long rounds = std::strtol(text, &end, 10);
    // "5x" fails because text is left over, and "abc" because nothing was converted. A number too
    // large for long comes back as its largest value and fails the upper bound.
    if (*end != '\0' || rounds < 1 || rounds > 1000) {
        std::fprintf(stderr, "OVTEST_ROUNDS=%s: not a count of rounds from 1 to 1000\n", text);
        std::exit(2);
    }
    (void)::unsetenv("OVTEST_ROUNDS");
    return static_cast<int32_t>(rounds);
}
}  // namespace

// The order of the steps counts: LOCPATH must be set before setlocale looks for the locale, and
// the storm starts before any test so that it covers the whole run. The test framework owns the
// listener appended here and deletes it.
int main(int argc, char** argv) {
    const int32_t rounds = TakeRoundsFromEnvironment();
    FindTestLocales();
    SetLocaleFromEnvironment();
    StartSignalStormFromEnvironment();
    ::testing::InitGoogleTest(&argc, argv);
    // Set after InitGoogleTest, which would otherwise put the command line's repeat count over it.
    if (rounds > 0) GTEST_FLAG_SET(repeat, rounds);
    ::testing::UnitTest::GetInstance()->listeners().Append(new ovtest::TempDirListener);
    return RUN_ALL_TESTS();
}
