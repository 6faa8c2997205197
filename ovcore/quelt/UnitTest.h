// The unit-test framework and the console output of the command language
// (UnitTest.cpp); it needs nothing else of the language.
// Every console command, script statement and test prints through cprintf
// (level 1), Comment (level 3) or UnitTestBase::AddComment: a comment is
// indented by level - 1 blanks, shown through dprintf when its level is within
// the verbosity, and copied into the test log while the log is on. The same
// static class counts errors and problems; UnitTest::Run frames a test and
// prints its verdict.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "ovcore/base/Export.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"

OVCORE_API_BEGIN

class AObject;

class UnitTestBase {
public:
    UnitTestBase() = default;
    UnitTestBase(const UnitTestBase&) {}
    UnitTestBase& operator=(const UnitTestBase&) { return *this; }
    virtual ~UnitTestBase() = default;
    virtual void Fix() {}
    /// Comments "Reset!!\n" at level 5, then zeroes the four counters.
    virtual void Reset();

    /// Formats and prints one comment (see the file comment); answers
    /// Errors(). The log line is level - 1 blanks, the text less a final line
    /// feed, CR LF, flushed. Raises "\tERROR -- Log is ON, but File is bad!\t"
    /// and the file error of a log line that cannot be written ("DISK_FULL"
    /// with the log's path on a full disk), and re-raises a caught error with
    /// the level "##ERROR -- Exception caught: <code>", counting an error
    /// each time; a thread's kill ("KILL_THREAD_SIGNAL") passes unchanged and
    /// uncounted. A comment made while the host's printf routine prints one
    /// (a routine that runs lines) is logged but not printed.
    static int32_t AddComment(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
    static int32_t AddCommentV(int level, const char* format, va_list args)
        __attribute__((format(printf, 2, 0)));
    /// Counts an error and comments "##" + text at level 1; answers Errors().
    static int32_t AddError(const char* format, ...) __attribute__((format(printf, 1, 2)));
    /// Counts a problem and comments " $$" + text at level 2; answers Problems().
    static int32_t AddProblem(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static int32_t Errors();
    static int32_t Problems();
    /// Adds n (-99: one) to the expected count and answers it; 0 only reads.
    static int32_t ErrorsExpected(int n);
    static int32_t ProblemsExpected(int n);
    /// n >= 0 sets the verbosity and answers n; a negative n answers it unchanged.
    static int32_t SetVerbose(int n);
    /// Turns the log on (the file is "<at most 29 characters of name>.log" in
    /// the default directory); answers the file name while on, else null.
    /// An existing file gets "\r\n\r\n--New-Log--\r\n\r\n" at its end (not
    /// with permission 1); when that cannot be written the log stays off.
    /// Errors are counted and reported, not raised, but for a thread's kill
    /// ("KILL_THREAD_SIGNAL"), which passes on.
    static const char* LogOn(const char* name, const char* folder, unsigned short permission);
    /// Stops copying comments to the log; the file stays open. Answers false.
    static unsigned char LogOff();
    /// Comments "Renew!\n" at level 5, then zeroes the four counters.
    static void Renew();
    /// Whether comments are copied into the log.
    static unsigned char IsLogOn();
    /// Closes the log file and forgets it (the process end, and tests).
    static void CloseLog();

private:
    static int32_t Error();
    static int32_t Problem();
    static std::FILE* GetLogFile(const char* name, unsigned short permission);
};

class UnitTest : public UnitTestBase {
public:
    /// Prep and Test under a guard (a caught error counts as one), then
    /// CleanUp; answers -(Errors() + Problems()). A thread's kill
    /// ("KILL_THREAD_SIGNAL") passes on uncounted, without CleanUp.
    int32_t Run();
    virtual int32_t Prep();
    virtual void Test() = 0;
    /// Prints the verdict ("!!ERROR", "!!FAIL" or "!!PASS") at level 1; answers Errors().
    virtual int32_t CleanUp();
};

/// Formats into 1,024 bytes (longer texts are cut) and comments at level 1;
/// answers Errors(). A percent sign in the result is printed as it is.
int cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int cprintf2(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
/// As cprintf at level 3.
int Comment(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Dispose an object, delete a test, free a block, and clear the pointer.
/// A null one counts an error, raises "\tUnable to create <name>!\t" and
/// re-raises it with the level "ERROR -- Exception caught: " ("str line");
/// a thread's kill passes unchanged and uncounted.
int32_t testobj(AObject** object, const char* name);
int32_t testunit(UnitTestBase** test, const char* name);
int32_t testptr(void** pointer, const char* name);

/// The fatal and UI routines a test installs in place of the host's.
unsigned char FtlErrProc(char* message, char* file, int32_t line);
unsigned char WP(unsigned char, int32_t);
unsigned char TP(char* message, int32_t, int32_t, unsigned char);
void UIRP();
void UICP();
void UIMP(char* message, int16_t, int16_t);
int16_t UIDP(char* message, char*, int16_t, UIicon_t, char*, unsigned char, char*);
void printer(int (*)(const char*, ...));

OVCORE_API_END
