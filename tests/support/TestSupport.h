// Recording routines every test needs: a fatal routine that records and
// clears the fatal condition, a capturing printf routine, a capturing
// raise-log function and a capture of the debugger output.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/runtime/XError.h"

// Around the tests of a lock itself (a take by one thread and a release by
// another, re-entry, a take whose answer is kept for later): clang's lock
// analysis cannot follow them, so it is off there and on everywhere else.
#if defined(__clang__)
#define OVTEST_LOCK_ANALYSIS_OFF \
    _Pragma("clang diagnostic push") _Pragma("clang diagnostic ignored \"-Wthread-safety-analysis\"")
#define OVTEST_LOCK_ANALYSIS_ON _Pragma("clang diagnostic pop")
#else
#define OVTEST_LOCK_ANALYSIS_OFF
#define OVTEST_LOCK_ANALYSIS_ON
#endif

class AMemStream;
class APortable;
class AVariMemStream;

namespace ovtest {

struct FatalRecord {
    std::string message;
    std::string file;
    int32_t line = 0;
};

/// Installs (on the calling thread's kind) a fatal routine that records each
/// call, clears the fatal condition and answers `answer`. Uninstalls on exit.
class RecordingFatal {
public:
    explicit RecordingFatal(bool answer = false);
    ~RecordingFatal();
    const std::vector<FatalRecord>& Calls() const;
    size_t Count() const { return Calls().size(); }
    std::string LastMessage() const { return Calls().empty() ? std::string() : Calls().back().message; }
};

/// Captures text printed through the main thread's printf routine (dprintf).
class CapturePrintf {
public:
    CapturePrintf();
    ~CapturePrintf();
    std::string Text() const;
    void Clear();
};

/// Appends what printf would print of format and args (up to 1,023 bytes)
/// to text: the body of a test's printf-like routine. Answers vsnprintf's count.
int AppendFormattedV(std::string& text, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

/// A printf-like routine (the kind dump and print services take) that appends
/// to a text, and that text.
int RecordingPrintfRtn(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string& RecordedPrintfText();

/// Captures every line given to the raise-log function.
class CaptureRaiseLog {
public:
    CaptureRaiseLog();
    ~CaptureRaiseLog();
    std::vector<std::string> Lines() const;
    void Clear();
};

/// Captures every text written to the debugger output.
class CaptureDebugOutput {
public:
    CaptureDebugOutput();
    ~CaptureDebugOutput();
    std::string Text() const;
    std::vector<std::string> Pieces() const;
    void Clear();
};

/// Maps drive C: to the test's directory, makes "C:\reports" the error-report
/// directory and opens the event log there for the object's lifetime.
class EventLogInTestDir {
public:
    EventLogInTestDir();
    ~EventLogInTestDir();
    /// The host path of EVENTLOG.LOG.
    std::string Path() const;
    std::string Text() const;

private:
    struct Impl;
    Impl* impl;
};

/// The temporary directory the current test runs in (also its cwd).
/// The seed of a random test: OVCORE_TEST_SEED when set, else a fresh one.
/// Prints "seed=<n> (rerun with OVCORE_TEST_SEED=<n>)" with the test's name
/// the first time a test asks, so a failure can be replayed.
uint32_t TestSeed();

std::string TestDir();
/// Reads a whole file ("" when it cannot be read).
std::string ReadFile(const std::string& path);
/// Writes text as the whole of the file at path (made or replaced); false
/// when it cannot.
bool WriteFile(const std::string& path, std::string_view text);

/// Sets an environment variable (nullptr: unsets it) for its scope, and puts
/// back what was there before when it goes. Set changes it again meanwhile.
class ScopedEnv {
public:
    /// Keeps the variable as it is until Set.
    explicit ScopedEnv(const char* name);
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void Set(const char* value);

private:
    std::string name_;
    std::optional<std::string> saved_;
};

/// How many signals of the OVTEST_SIGNALS storm the process has taken so far
/// (0 without the storm).
unsigned long StormSignalsSeen();

/// std::filesystem::copy_file of from to to, made again (over what the
/// interrupted one wrote) when a signal interrupts it, as the signal storm of
/// OVTEST_SIGNALS does. Raises std::filesystem::filesystem_error as it does.
void CopyFile(const std::string& from, const std::string& to);

/// waitpid(pid, status, 0), made again when a signal interrupts it (as the
/// signal storm of OVTEST_SIGNALS does): the child's pid, or -1 with errno.
int WaitForChild(int pid, int* status);

/// Sets the process locale (setlocale LC_ALL) for its scope and puts back
/// the one before when it goes. Set answers false, changing nothing, when the
/// locale is not installed (tools/install-deps.sh makes the ones the tests
/// use in build/locale, which the test programs find by LOCPATH).
class ScopedLocale {
public:
    ScopedLocale();
    ~ScopedLocale();
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;
    bool Set(const char* name);

private:
    std::string saved_;
};

/// The Turkish locale, in which the C library's toupper("i") is not "I".
inline constexpr const char* kTurkishLocale = "tr_TR.UTF-8";
/// A comma-decimal locale.
inline constexpr const char* kGermanLocale = "de_DE.UTF-8";
/// A single-byte locale with letters above 0x7F (0xE4 is a small a umlaut).
inline constexpr const char* kGermanLatin1Locale = "de_DE.ISO-8859-1";

/// Brings up the services most tests need: the typed value table.
void BringUpBasics();
/// BringUpBasics, a multithreaded thread-context registry (the calling
/// thread is the main thread) and the memory layer with its handle manager.
void BringUpMemory();

/// The XError that work raised; the empty error when it raised nothing.
XError Caught(const std::function<void()>& work);
/// The code of the XError that work raised; "" when it raised nothing.
std::string RaisedCode(const std::function<void()>& work);
/// The parameter name of e's level as text; "(none)" when it has none.
std::string StrParm(const XError& e, int32_t level, const char* name);

// The memory layer's counters and the handle manager's live handles: equal
// snapshots around an operation mean it left nothing allocated.
struct MemCounts {
    int32_t ptrs, ptrBytes, hdls, hdlBytes;
    int64_t orun;
    bool operator==(const MemCounts&) const = default;
};
MemCounts MemNow();
std::ostream& operator<<(std::ostream& os, const MemCounts& c);

/// A fixed stream over a copy of bytes, owning its handle, at position 0.
AMemStream* StreamOver(const std::vector<uint8_t>& bytes);
/// A growing stream over a copy of bytes, owning its handle, at position 0.
AVariMemStream* GrowingStreamOver(const std::vector<uint8_t>& bytes);
/// The valid bytes of a memory stream.
std::vector<uint8_t> StreamBytes(AMemStream* stream);
/// The first n bytes of the block of handle h (a Handle).
std::vector<uint8_t> HandleBytes(char** h, int32_t n);
/// The bytes of a new object document of fileType holding root's graph.
/// Raises what writing raises.
std::vector<uint8_t> WriteDocument(APortable* root, int32_t fileType);

/// The parts joined into one string. Tests build texts with it rather than
/// operator+ on std::string temporaries, where g++ 12 at -O2 and above
/// reports false -Warray-bounds / -Wstringop-overflow faults in the inlined
/// library code.
std::string Cat(std::initializer_list<std::string_view> parts);

/// Whether this build writes line tables (-g, -g1, ...): stack walks name
/// files and lines only then. Tests that check them skip without.
#ifdef OVTEST_LINE_TABLES
inline constexpr bool kLineTables = true;
#else
inline constexpr bool kLineTables = false;
#endif
/// Said by a test that skips, or leaves out a check, for want of line tables.
inline constexpr const char* kNoLineTables =
    "this build has no line tables (-g): stack walks name no files or lines";

}  // namespace ovtest
