// Routing of the host's UI, printf and fatal routines by kind of thread: the
// main set serves the main thread, the non-main set every other thread
// (a thread without a context counts as non-main). Each set starts as a
// copy of the default routines (traces to the debugger output) at its
// first use.
//
// Threads: any thread; every routine is one atomic word, so an install and
// a concurrent call see the old or the new routine. The routines themselves
// run on the calling thread.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/runtime/Fatal.h"

OVCORE_API_BEGIN

/// Shows that the program is busy; answers true when the user asked to stop.
using UIWaitingProc = unsigned char (*)(unsigned char checkUserAbort, int32_t delay);
/// Shows progress soFar of total; answers true when the user asked to stop.
using UIThermProc = unsigned char (*)(char* msg, int32_t soFar, int32_t total, unsigned char checkUserAbort);
/// Resets (closes) the status display.
using UIStatResetProc = void (*)();
using UIStatCloseProc = void (*)();
/// Shows a message, with a sound and a flash of the given kinds.
using UIMsgProc = void (*)(char* msg, int16_t soundKind, int16_t flashKind);
/// The icon of a dialog.
enum UIicon_t : int32_t { kUIiconNone = 0, kUIiconNote = 1, kUIiconCaution = 2, kUIiconStop = 3 };
/// Asks the user; answers the button chosen.
using UIDialogProc = int16_t (*)(char* msg, char* buttons, int16_t defbut, UIicon_t icon, char* QAPid,
                                 unsigned char doCleanup, char* filename);
/// printf routine installed by the host: (format, argument list).
using PrintfProc = int (*)(const char* format, va_list args);

/// The four display routines as one value.
class UIrtns {
public:
    /// Four nulls (also the answer of a refused install).
    UIrtns() = default;
    /// The four routines as given (null kept).
    UIrtns(UIWaitingProc w, UIThermProc t, UIStatResetProc r, UIStatCloseProc c)
        : waiting(w), therm(t), statReset(r), statClose(c) {}
    virtual ~UIrtns() = default;
    /// A plain value.
    UIrtns(const UIrtns&) = default;
    UIrtns& operator=(const UIrtns&) = default;
    /// The routines held.
    UIWaitingProc GetWaitingProc() const { return waiting; }
    UIThermProc GetThermProc() const { return therm; }
    UIStatResetProc GetUIResetProc() const { return statReset; }
    UIStatCloseProc GetUICloseProc() const { return statClose; }

private:
    UIWaitingProc waiting = nullptr;
    UIThermProc therm = nullptr;
    UIStatResetProc statReset = nullptr;
    UIStatCloseProc statClose = nullptr;
};

/// The routine sets; static members only.
class UIThreadSafeInstalls {
public:
    /// Fatal "Cannot create an instance of UIThreadSafeInstalls.".
    UIThreadSafeInstalls();

    /// Main-thread installs (refused with a trace off the main thread) and
    /// their non-main twins (refused on the main thread). Each answers the
    /// previous routine, or null when refused. A null routine is installed
    /// as null (the calls then do nothing). Raise nothing.
    static UIrtns InstallUIrtns(const UIrtns& routines);
    static UIrtns InstallNonMainUIrtns(const UIrtns& routines);
    /// The message routine (main, non-main), as above.
    static UIMsgProc InstallUImsg(UIMsgProc routine);
    static UIMsgProc InstallNonMainUImsg(UIMsgProc routine);
    /// The dialog routine (main, non-main), as above.
    static UIDialogProc InstallUIdialog(UIDialogProc routine);
    static UIDialogProc InstallNonMainUIdialog(UIDialogProc routine);
    /// The printf routine of dprintf (main, non-main), as above.
    static PrintfProc dbgInstallPrintf(PrintfProc routine);
    static PrintfProc InstallNonMainPrintf(PrintfProc routine);
    /// The fatal routine of __FtlAbortm (main, non-main), as above.
    static FtlProc FtlInstall(FtlProc routine);
    static FtlProc InstallNonMainFtl(FtlProc routine);

    /// Replace a default routine; only sets made afterwards see it.
    /// From any thread; each answers the previous default. Raise nothing.
    static UIrtns InstallDefaultUIrtns(const UIrtns& routines);
    static UIMsgProc InstallDefaultUImsg(UIMsgProc routine);
    static UIDialogProc InstallDefaultUIdialog(UIDialogProc routine);
    /// The default printf (OsVPrintf at load) and fatal routine (a trace,
    /// answering false), as above.
    static PrintfProc InstallDefaultPrintf(PrintfProc routine);
    static FtlProc InstallDefaultFtl(FtlProc routine);

    /// The routines of the calling thread's set (null when installed so).
    static UIrtns GetUIrtns();
    static UIMsgProc GetUImsg();
    static UIDialogProc GetUIdialog();
    /// The calling thread's printf and fatal routines, as above.
    static PrintfProc dbgGetPrintf();
    static FtlProc GetFtlProc();
};

/// Do-nothing routines offered to the host (the library never installs them).
class NullRoutines {
public:
    /// Each does nothing and answers false or 0.
    static unsigned char NullWaitingUI(unsigned char checkUserAbort, int32_t delay);
    static unsigned char NullThermUI(char* msg, int32_t soFar, int32_t total, unsigned char checkUserAbort);
    static void NullUIstatReset();
    /// As above: nothing.
    static void NullUIstatClose();
    static void NullUImsg(char* msg, int16_t soundKind, int16_t flashKind);
    /// As above: 0, writing nothing.
    static int16_t NullUIdialog(char* msg, char* buttons, int16_t defbut, UIicon_t icon, char* QAPid,
                                unsigned char doCleanup, char* filename);
    static int NullDrintfRtn(const char* format, va_list args);
    /// As above: false (the fatal path then aborts unless cleared).
    static unsigned char NullFatalErrHandler(char* msg, char* file, int32_t line);
};

/// Main thread only: installs the four display routines (a null routine
/// becomes a do-nothing one); answers the previous set.
UIrtns InstallUIrtns(UIWaitingProc waiting, UIThermProc therm, UIStatResetProc statReset,
                     UIStatCloseProc statClose);
/// UIThreadSafeInstalls::InstallUImsg (InstallUIdialog): main thread only.
UIMsgProc InstallUImsg(UIMsgProc routine);
UIDialogProc InstallUIdialog(UIDialogProc routine);
/// Installs the main thread's printf routine; answers the previous one.
PrintfProc dbgInstallPrintf(PrintfProc routine);

/// Calls of the calling thread's routines. A routine installed as null acts
/// as the do-nothing routine (false, 0 or nothing). Raise what the routine
/// raises.
unsigned char DisplayWait(unsigned char checkUserAbort, int32_t delay);
unsigned char DisplayTherm(char* msg, int32_t soFar, int32_t total, unsigned char checkUserAbort);
void UIstatReset();
/// As above: the status, message and dialog routines.
void UIstatClose();
void UImsg(char* msg, int16_t soundKind, int16_t flashKind);
int16_t UIdialog(char* msg, char* buttons, int16_t defbut, UIicon_t icon, char* QAPid,
                 unsigned char doCleanup, char* filename);
/// Formats through the calling thread's printf routine; answers 0.
int dprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

OVCORE_API_END
