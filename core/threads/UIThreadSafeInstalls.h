// Routing of the host's printf and fatal routines by kind of thread (main or
// not). The main set serves the main thread, the non-main set every other.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "core/error/Fatal.h"

/// printf routine installed by the host: (format, argument list).
using PrintfProc = int (*)(const char* format, va_list args);

class UIThreadSafeInstalls {
public:
    UIThreadSafeInstalls();  // fatal: "Cannot create an instance of UIThreadSafeInstalls."

    /// Main thread only; answers the previous routine (null + trace when refused).
    static PrintfProc dbgInstallPrintf(PrintfProc routine);
    static PrintfProc InstallNonMainPrintf(PrintfProc routine);
    static FtlProc FtlInstall(FtlProc routine);
    static FtlProc InstallNonMainFtl(FtlProc routine);
    /// Replace a default routine; only containers made afterwards see it.
    static PrintfProc InstallDefaultPrintf(PrintfProc routine);
    static FtlProc InstallDefaultFtl(FtlProc routine);

    /// The routine of the calling thread's set.
    static PrintfProc dbgGetPrintf();
    static FtlProc GetFtlProc();
};

/// Installs the main thread's printf routine; answers the previous one.
PrintfProc dbgInstallPrintf(PrintfProc routine);
/// Formats through the calling thread's printf routine; answers 0.
int dprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
