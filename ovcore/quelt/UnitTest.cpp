// The unit-test counters, the console output and the test log file.
#include "ovcore/quelt/UnitTest.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "ovcore/base/HostCall.h"
#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/filesys/WinFileError.h"
#include "ovcore/object/AObject.h"
#include "ovcore/platform/Files.h"
#include "ovcore/platform/LastError.h"
#include "ovcore/quelt/internal/QueltInternal.h"
#include "ovcore/runtime/XError.h"

namespace {

struct TestState {
    int32_t errorcount = 0;
    int32_t problemcount = 0;
    int32_t expectederrors = 0;
    int32_t expectedproblems = 0;
    int32_t verbose = 4;
    unsigned char log = 0;
    std::FILE* lFile = nullptr;
    std::string filename;
    std::string path;  // lFile's, for its errors
};

TestState& T() {
    static auto* state = new TestState;
    return *state;
}

constexpr size_t kCommentBytes = 2048;
constexpr size_t kConsoleBytes = 1024;
constexpr size_t kMaxLogName = 29;
constexpr char kSeparator[] = "\r\n\r\n--New-Log--\r\n\r\n";

const char* CodeOf(const XError& e) { return e.GetCode() ? e.GetCode() : ""; }

__attribute__((format(printf, 2, 0))) std::string Format(size_t size, const char* format, va_list args) {
    std::string text(size, '\0');
    const int n = std::vsnprintf(text.data(), size, format, args);
    text.resize(n < 0 ? 0 : (static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1));
    return text;
}

// Marks a thread printing a comment through the host's printf routine.
struct CommentPrinting {};

void Blanks(int level) {
    for (int i = 1; i < level; ++i) dprintf(" ");
}

// Raises the file error of the log's failed write or seek from the errno the
// stream left (a full disk: "DISK_FULL" with the log's path), as a disk
// routine's write would.
[[noreturn]] void RaiseLogError(const std::string& path) {
    xraiseWinFileError(static_cast<int>(ovcore::platform::SetLastErrorFromErrno()), path.c_str());
}

// Adds one comment to the log's end: level - 1 blanks, the text less a final
// line feed, CR LF, flushed. A line that cannot be written whole (a full
// disk) is taken back, so that the log never holds part of one; raises
// RaiseLogError's error then.
void WriteLogLine(std::FILE* log, const std::string& path, int level, std::string_view text) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    std::string line(static_cast<size_t>(level > 1 ? level - 1 : 0), ' ');
    line.append(text).append("\r\n");
    if (!ovcore::platform::AppendWhole(log, line)) RaiseLogError(path);
}

}  // namespace

// ---- counters ----

int32_t UnitTestBase::Error() { return ++T().errorcount; }
int32_t UnitTestBase::Problem() { return ++T().problemcount; }
int32_t UnitTestBase::Errors() { return T().errorcount; }
int32_t UnitTestBase::Problems() { return T().problemcount; }

int32_t UnitTestBase::ErrorsExpected(int n) {
    T().expectederrors += n == -99 ? 1 : n;
    return T().expectederrors;
}

int32_t UnitTestBase::ProblemsExpected(int n) {
    T().expectedproblems += n == -99 ? 1 : n;
    return T().expectedproblems;
}

int32_t UnitTestBase::SetVerbose(int n) {
    if (n >= 0) T().verbose = n;
    return T().verbose;
}

namespace {
void ZeroCounters() {
    TestState& s = T();
    s.errorcount = s.problemcount = s.expectederrors = s.expectedproblems = 0;
}
}  // namespace

void UnitTestBase::Renew() {
    AddComment(5, "Renew!\n");
    ZeroCounters();
}

void UnitTestBase::Reset() {
    AddComment(5, "Reset!!\n");
    ZeroCounters();
}

// ---- comments ----

int32_t UnitTestBase::AddCommentV(int level, const char* format, va_list args) {
    const std::string text = Format(kCommentBytes, format, args);
    TestState& s = T();
    // Output made while the host's printf routine prints a comment (a
    // routine that runs lines) goes to the log only: printed, it would print
    // again without end.
    const bool print = !ovcore::HostCallScope<CommentPrinting>::Active();
    const ovcore::HostCallScope<CommentPrinting> printing;
    try {
        if (print && level <= s.verbose) {
            Blanks(level);
            dprintf("%s", text.c_str());
            std::fflush(nullptr);
        }
        if (s.log) {
            if (!s.lFile) {
                Error();
                if (print) dprintf("##ERROR -- Log is ON, but File is bad!\n");
                std::fflush(nullptr);
                +XError("\tERROR -- Log is ON, but File is bad!\t", 0);
            }
            WriteLogLine(s.lFile, s.path, level, text);
        }
    } catch (...) {
        ovcore::detail::PassThreadKill();  // unchanged, and no test error
        XError e = OvCurrentExceptionAsXError();
        StSetCurrentException current(&e);
        Error();
        if (print) dprintf("##ERROR -- Exception caught: %s\n", CodeOf(e));
        std::fflush(nullptr);
        const std::string code = std::string("##ERROR -- Exception caught: ") + CodeOf(e);
        xreraise(e, ovcore::detail::QueltIntern(code), 0);
        xraisexerror(e);  // an error without code: pass it on as it is
    }
    return Errors();
}

int32_t UnitTestBase::AddComment(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    struct End {
        va_list& a;
        ~End() { va_end(a); }
    } end{args};
    return AddCommentV(level, format, args);
}

int32_t UnitTestBase::AddError(const char* format, ...) {
    Error();
    va_list args;
    va_start(args, format);
    const std::string text = "##" + Format(kCommentBytes - 2, format, args);
    va_end(args);
    AddComment(1, "%s", text.c_str());
    return Errors();
}

int32_t UnitTestBase::AddProblem(const char* format, ...) {
    Problem();
    va_list args;
    va_start(args, format);
    const std::string text = "$$" + Format(kCommentBytes - 2, format, args);
    va_end(args);
    AddComment(2, "%s", text.c_str());
    return Problems();
}

int cprintf2(const char* format, va_list args) {
    const std::string text = Format(kConsoleBytes, format, args);
    return UnitTestBase::AddComment(1, "%s", text.c_str());
}

int cprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = Format(kConsoleBytes, format, args);
    va_end(args);
    return UnitTestBase::AddComment(1, "%s", text.c_str());
}

int Comment(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = Format(kConsoleBytes, format, args);
    va_end(args);
    return UnitTestBase::AddComment(3, "%s", text.c_str());
}

// ---- the log file ----

namespace {

std::string PathOf(const AFileLocator& file) {
    char path[1024];
    return file.GetFullPath(path, sizeof path);
}

// Named in the default directory; raises as the log's errors say.
FileLocatorPtr LocateLog(const std::string& name, bool* exists) {
    DirLocatorPtr dir(ADirLocator::New());
    FileLocatorPtr file(AFileLocator::New());
    if (!dir || !file) {
        UnitTestBase::AddError("Error allocating memory!\n");
        +XError("\tError allocating memory!\t", 0);
    }
    if (!dir->GetFile(name.c_str(), file.get())) {
        UnitTestBase::AddError("File Locator is NULL!\n");
        +XError("\tFile Locator is NULL!\t", 0);
    }
    *exists = file->Exists();
    return file;
}

// The log's file name: name cut to kMaxLogName characters (saying so),
// with ".log" added. Raises for a missing name.
std::string LogFileName(const char* name) {
    if (!name || !*name) {
        UnitTestBase::AddError("No filename specified!\n");
        +XError("\tNo filename specified!\t", 0);
    }
    std::string filename;
    if (std::strlen(name) <= kMaxLogName) {
        filename = name;
    } else {
        UnitTestBase::AddComment(2, "Filename too big.  Truncating...\n");
        filename.assign(name, kMaxLogName);
        UnitTestBase::AddComment(1, "  Using %s as the filename!\n", filename.c_str());
    }
    return filename + ".log";
}

struct LogCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using LogStream = std::unique_ptr<std::FILE, LogCloser>;

// Opens the log file at path: a new one for reading and writing; an
// existing one for reading from its start (permission 1), else for
// appending after the separator. Null when it cannot be opened; raises
// RaiseLogError's error (the file closed) when the separator cannot be
// written at the end.
LogStream OpenLogAt(const std::string& path, bool exists, unsigned short permission) {
    if (!exists) return LogStream(ovcore::platform::OpenFile(path, "w+b"));
    LogStream f(ovcore::platform::OpenFile(path, permission == 1 ? "rb" : "r+b"));
    if (f && permission == 1) {
        std::fseek(f.get(), 0, SEEK_SET);
    } else if (f) {
        if (std::fseek(f.get(), 0, SEEK_END) != 0 ||
            std::fwrite(kSeparator, 1, sizeof kSeparator - 1, f.get()) != sizeof kSeparator - 1 ||
            std::fflush(f.get()) != 0)
            RaiseLogError(path);
    }
    return f;
}

}  // namespace

std::FILE* UnitTestBase::GetLogFile(const char* name, unsigned short permission) {
    TestState& s = T();
    try {
        s.filename = LogFileName(name);
        bool exists = false;
        FileLocatorPtr file = LocateLog(s.filename, &exists);
        std::string path = PathOf(*file);
        LogStream f = OpenLogAt(path, exists, permission);
        if (!f) {
            AddError("No myFile!\n");
            +XError("\tNo myFile!\t", 0);
        }
        if (s.lFile) std::fclose(s.lFile);
        s.lFile = f.release();
        s.path = std::move(path);
        return s.lFile;
    } catch (...) {
        ovcore::detail::PassThreadKill();  // the test's server thread is being deleted: no test error
        XError e = OvCurrentExceptionAsXError();
        StSetCurrentException current(&e);
        AddError("ERROR -- Exception caught: %s \n", CodeOf(e));
    }
    return nullptr;
}

const char* UnitTestBase::LogOn(const char* name, const char*, unsigned short permission) {
    TestState& s = T();
    try {
        if (s.log) {
            AddComment(3, "Log already on.  Using existing file...\n");
            return s.filename.c_str();
        }
        if (s.lFile) {
            // The file opened before: reuse its open record at its end.
            s.log = 0;
            bool exists = false;
            LocateLog(s.filename, &exists);
            if (!exists) {
                AddError("ERROR file inconsistency in LogOn!\n");
                +XError("\tERROR file inconsistency in LogOn!\t", 0);
            }
            std::fseek(s.lFile, 0, SEEK_END);
            AddComment(3, "File already exists.  Using existing file...\n");
            s.log = 1;
        } else if (name) {
            s.log = GetLogFile(name, permission) ? 1 : 0;
        } else {
            s.log = 0;
            AddError("No Filename specified.  File Must Be Created First!\n");
        }
    } catch (...) {
        ovcore::detail::PassThreadKill();
        XError e = OvCurrentExceptionAsXError();
        StSetCurrentException current(&e);
        s.log = 0;
        AddError("ERROR -- Exception caught: %s \n", CodeOf(e));
    }
    return s.log ? s.filename.c_str() : nullptr;
}

unsigned char UnitTestBase::LogOff() {
    T().log = 0;
    return 0;
}

unsigned char UnitTestBase::IsLogOn() { return T().log; }

void UnitTestBase::CloseLog() {
    TestState& s = T();
    s.log = 0;
    if (s.lFile) std::fclose(s.lFile);
    s.lFile = nullptr;
    s.filename.clear();
    s.path.clear();
}

// ---- UnitTest ----

int32_t UnitTest::Prep() { return Errors(); }

int32_t UnitTest::Run() {
    try {
        Prep();
        Test();
    } catch (...) {
        ovcore::detail::PassThreadKill();  // the test's server thread is being deleted: no test error
        XError e = OvCurrentExceptionAsXError();
        StSetCurrentException current(&e);
        AddError("ERROR -- Exception caught: %s \n", CodeOf(e));
    }
    CleanUp();
    return -(Errors() + Problems());
}

int32_t UnitTest::CleanUp() {
    const int32_t errors = Errors(), problems = Problems();
    const int32_t expErrors = ErrorsExpected(0), expProblems = ProblemsExpected(0);
    if (errors > expErrors) {
        AddComment(1, "!!ERROR -- %4d errors detected, and only %4d expected!\n", errors, expErrors);
    } else if (problems > expProblems) {
        AddComment(1,
                   "!!FAIL with %4d problems and %4d problems expected.  %4d errors were detected, with %4d "
                   "expected!\n",
                   problems, expProblems, errors, expErrors);
    } else {
        AddComment(1,
                   "!!PASS with %4d problems and %4d problems expected.  %4d errors were detected, with %4d "
                   "expected!\n",
                   problems, expProblems, errors, expErrors);
    }
    return Errors();
}

// ---- release checks ----

namespace {
template <class Release>
int32_t ReleaseCheck(void* pointer, const char* name, Release release) {
    try {
        if (!pointer) {
            UnitTestBase::AddError("Unable to create %s!\n", name ? name : "");
            const std::string code = std::string("\tUnable to create ") + (name ? name : "") + "!\t";
            +XError(ovcore::detail::QueltIntern(code), 0);
        }
        release();
    } catch (...) {
        ovcore::detail::PassThreadKill();  // unchanged, and no test error
        XError e = OvCurrentExceptionAsXError();
        StSetCurrentException current(&e);
        UnitTestBase::AddError("ERROR -- Exception caught: %s \n", CodeOf(e));
        const char* code = ovcore::detail::QueltIntern(CodeOf(e));
        xreraise(e, "ERROR -- Exception caught: ", "str line", code, 0);
        xraisexerror(e);
    }
    return UnitTestBase::Errors();
}
}  // namespace

int32_t testobj(AObject** object, const char* name) {
    return ReleaseCheck(object && *object ? object : nullptr, name, [&] {
        (*object)->Dispose();
        *object = nullptr;
    });
}

int32_t testunit(UnitTestBase** test, const char* name) {
    return ReleaseCheck(test && *test ? test : nullptr, name, [&] {
        delete *test;
        *test = nullptr;
    });
}

int32_t testptr(void** pointer, const char* name) {
    return ReleaseCheck(pointer && *pointer ? pointer : nullptr, name, [&] {
        ::operator delete(*pointer);
        *pointer = nullptr;
    });
}

// ---- routines a test installs ----

unsigned char FtlErrProc(char* message, char* file, int32_t line) {
    cprintf("**********\n");
    cprintf("*** FATAL ERROR: \"%s\", file=\"%s\", line=%d\n", message ? message : "", file ? file : "",
            static_cast<int>(line));
    cprintf("*** hit <return> to exit\n");
    cprintf("**********\n");
    char discard[256];
    if (!std::fgets(discard, sizeof discard, stdin)) discard[0] = '\0';
    return 0;
}

unsigned char WP(unsigned char, int32_t) {
    Comment("in waitingProc\n");
    return 1;
}

unsigned char TP(char* message, int32_t, int32_t, unsigned char) {
    Comment("in thermProc: \"%s\"\n", message ? message : "");
    return 1;
}

void UIRP() { Comment("in uiresetProc\n"); }
void UICP() { Comment("in uicloseProc\n"); }
void UIMP(char* message, int16_t, int16_t) { Comment("in uiMsgProc: \"%s\"\n", message ? message : ""); }

int16_t UIDP(char* message, char*, int16_t, UIicon_t, char*, unsigned char, char*) {
    Comment("in uiDialogProc: \"%s\"\n", message ? message : "");
    return 0;
}

void printer(int (*)(const char*, ...)) { Comment("This is the printer\n"); }
