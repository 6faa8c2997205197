// Fatal errors and assertions: a broken invariant goes to the host's fatal
// routine, and the process stops unless that routine declares it handled.
//
// Threads: any thread; the pending and in-routine flags are process-wide
// atomics, so a fatal on one thread is seen (and may be cleared) by another.
// The routine called is the calling thread's (main or non-main).
#pragma once

#include <cstdint>
#include <cstdlib>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// Fatal routine installed by the host: (message, file, line) -> abort?
using FtlProc = unsigned char (*)(char* message, char* file, int32_t line);

/// Builds "Assertion failed: <expr>" (at most 255 chars, "..." when cut) and
/// hands it to __FtlAbortm. Raises only what the fatal routine raises.
bool __FtlAssertFailed(const char* expression, const char* file, int32_t line);

/// The fatal path: event-log "FatalAbort", the thread's fatal routine, and
/// abort() unless the routine called FtlClearFatalError. Answers the routine's
/// answer (true: the caller must abort).
/// Writes no bytes of the caller's. A fatal while a fatal routine runs (on
/// any thread) shuts down at once ("Shutdown" event-log line, abort()).
bool __FtlAbortm(const char* message, const char* file, int32_t line);

/// Installs the main thread's fatal routine; answers the previous one (null,
/// with a trace, when called off the main thread).
FtlProc FtlInstall(FtlProc routine);

/// Declares the current fatal condition handled (clears both flags).
void FtlClearFatalError();

/// Fatal routine for hosts that prefer exceptions: raises "FATAL_ERROR" with
/// "str msg", "str file", "int line". Never returns.
[[noreturn]] unsigned char FatalErrXRaise(char* message, char* file, int32_t line);

/// True while a fatal condition is pending (for tests and diagnostics).
bool FtlIsFatalPending();

// Every assertion of the library: when `cond` is false and the fatal path
// answers true, abort. OV_CHECK is the form that also lets the caller skip
// the work when the fatal routine let the process go on.
#define OV_ASSERT(cond)                                                            \
    do {                                                                           \
        if (!(cond) && __FtlAssertFailed(#cond, __FILE__, __LINE__)) std::abort(); \
    } while (0)

#define OV_CHECK(cond) \
    ((cond) ? true : (__FtlAssertFailed(#cond, __FILE__, __LINE__) ? (std::abort(), false) : false))

// A failed assertion whose text is a sentence rather than the expression;
// answers false when the process goes on.
#define OV_ASSERT_FAILED(text) (__FtlAssertFailed((text), __FILE__, __LINE__) ? (std::abort(), false) : false)

// A fatal message with its own text; answers false when the process goes on.
#define OV_FATAL(msg) (__FtlAbortm((msg), __FILE__, __LINE__) ? (std::abort(), false) : false)

OVCORE_API_END
