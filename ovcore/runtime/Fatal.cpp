#include "ovcore/runtime/Fatal.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "ovcore/runtime/RuntimeHooks.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"

namespace {
// Process-wide and touched from any thread, hence atomic.
std::atomic<bool> gFatalPending{false};
std::atomic<bool> gInFatalRoutine{false};

[[noreturn]] void Shutdown() {
    WriteEventLog("Shutdown", "Shutdown in __FtlAbortm");
    std::abort();
}

// Clears the in-routine flag however the routine leaves (FatalErrXRaise throws).
struct InRoutineScope {
    InRoutineScope() { gInFatalRoutine = true; }
    ~InRoutineScope() { gInFatalRoutine = false; }
};
}  // namespace

bool __FtlAssertFailed(const char* expression, const char* file, int32_t line) {
    static constexpr char kPrefix[] = "Assertion failed: ";
    char text[256];
    const char* expr = expression ? expression : "";
    if (std::strlen(expr) > 237)
        std::snprintf(text, sizeof text, "%s%.*s...", kPrefix, 252 - int(sizeof kPrefix - 1), expr);
    else
        std::snprintf(text, sizeof text, "%s%s", kPrefix, expr);
    return __FtlAbortm(text, file, line);
}

bool __FtlAbortm(const char* message, const char* file, int32_t line) {
    char entry[512];
    std::snprintf(entry, sizeof entry, "%s, file %s, line %d", message ? message : "", file ? file : "",
                  int(line));
    WriteEventLog("FatalAbort", entry);
    if (gInFatalRoutine) Shutdown();
    gFatalPending = true;
    bool answer = false;
    if (FtlProc routine = UIThreadSafeInstalls::GetFtlProc()) {
        InRoutineScope scope;
        // Not through the host-call door: an assertion may fail with any lock
        // held, and the routine is how the host hears of it before the end.
        answer = routine(const_cast<char*>(message), const_cast<char*>(file), line) != 0;
    }
    if (gFatalPending) Shutdown();
    return answer;
}

FtlProc FtlInstall(FtlProc routine) { return UIThreadSafeInstalls::FtlInstall(routine); }

void FtlClearFatalError() {
    gFatalPending = false;
    gInFatalRoutine = false;
}

bool FtlIsFatalPending() { return gFatalPending; }

unsigned char FatalErrXRaise(char* message, char* file, int32_t line) {
    FtlClearFatalError();
    xraiseLogged("[%x] xraise ", XError("FATAL_ERROR", "str msg", message ? message : "", "str file",
                                        file ? file : "", "int line", line, 0));
}
