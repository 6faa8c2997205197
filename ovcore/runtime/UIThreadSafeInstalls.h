// Routing of the host's UI, printf and fatal routines by kind of thread: the
// main set serves the main thread, the non-main set every other thread
// (a thread without a context counts as non-main).
#pragma once

#include "ovcore/base/Export.h"

#include <cstdarg>
#include <cstdint>

#include "ovcore/runtime/Fatal.h"

OVCORE_API_BEGIN

using UIWaitingProc = unsigned char (*)(unsigned char checkUserAbort, int32_t delay);
using UIThermProc = unsigned char (*)(char* msg, int32_t soFar, int32_t total, unsigned char checkUserAbort);
using UIStatResetProc = void (*)();
using UIStatCloseProc = void (*)();
using UIMsgProc = void (*)(char* msg, int16_t soundKind, int16_t flashKind);
enum UIicon_t : int32_t { kUIiconNone = 0, kUIiconNote = 1, kUIiconCaution = 2, kUIiconStop = 3 };
using UIDialogProc = int16_t (*)(char* msg, char* buttons, int16_t defbut, UIicon_t icon, char* QAPid,
                                 unsigned char doCleanup, char* filename);
/// printf routine installed by the host: (format, argument list).
using PrintfProc = int (*)(const char* format, va_list args);

/// The four display routines as one value.
class UIrtns {
public:
    UIrtns() = default;
    UIrtns(UIWaitingProc w, UIThermProc t, UIStatResetProc r, UIStatCloseProc c)
        : waiting(w), therm(t), statReset(r), statClose(c) {}
    virtual ~UIrtns() = default;
    UIrtns(const UIrtns&) = default;
    UIrtns& operator=(const UIrtns&) = default;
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

class UIThreadSafeInstalls {
public:
    UIThreadSafeInstalls();  // fatal: "Cannot create an instance of UIThreadSafeInstalls."

    // Main-thread installs (refused with a trace off the main thread) and
    // their non-main twins (refused on the main thread). Each answers the
    // previous routine, or null when refused.
    static UIrtns InstallUIrtns(const UIrtns& routines);
    static UIrtns InstallNonMainUIrtns(const UIrtns& routines);
    static UIMsgProc InstallUImsg(UIMsgProc routine);
    static UIMsgProc InstallNonMainUImsg(UIMsgProc routine);
    static UIDialogProc InstallUIdialog(UIDialogProc routine);
    static UIDialogProc InstallNonMainUIdialog(UIDialogProc routine);
    static PrintfProc dbgInstallPrintf(PrintfProc routine);
    static PrintfProc InstallNonMainPrintf(PrintfProc routine);
    static FtlProc FtlInstall(FtlProc routine);
    static FtlProc InstallNonMainFtl(FtlProc routine);

    /// Replace a default routine; only sets made afterwards see it.
    static UIrtns InstallDefaultUIrtns(const UIrtns& routines);
    static UIMsgProc InstallDefaultUImsg(UIMsgProc routine);
    static UIDialogProc InstallDefaultUIdialog(UIDialogProc routine);
    static PrintfProc InstallDefaultPrintf(PrintfProc routine);
    static FtlProc InstallDefaultFtl(FtlProc routine);

    /// The routines of the calling thread's set.
    static UIrtns GetUIrtns();
    static UIMsgProc GetUImsg();
    static UIDialogProc GetUIdialog();
    static PrintfProc dbgGetPrintf();
    static FtlProc GetFtlProc();
};

/// Do-nothing routines offered to the host (the library never installs them).
class NullRoutines {
public:
    static unsigned char NullWaitingUI(unsigned char checkUserAbort, int32_t delay);
    static unsigned char NullThermUI(char* msg, int32_t soFar, int32_t total, unsigned char checkUserAbort);
    static void NullUIstatReset();
    static void NullUIstatClose();
    static void NullUImsg(char* msg, int16_t soundKind, int16_t flashKind);
    static int16_t NullUIdialog(char* msg, char* buttons, int16_t defbut, UIicon_t icon, char* QAPid,
                                unsigned char doCleanup, char* filename);
    static int NullDrintfRtn(const char* format, va_list args);
    static unsigned char NullFatalErrHandler(char* msg, char* file, int32_t line);
};

/// Main thread only: installs the four display routines (a null routine
/// becomes a do-nothing one); answers the previous set.
UIrtns InstallUIrtns(UIWaitingProc waiting, UIThermProc therm, UIStatResetProc statReset,
                     UIStatCloseProc statClose);
UIMsgProc InstallUImsg(UIMsgProc routine);
UIDialogProc InstallUIdialog(UIDialogProc routine);
/// Installs the main thread's printf routine; answers the previous one.
PrintfProc dbgInstallPrintf(PrintfProc routine);

// Calls of the calling thread's routines. A routine installed as null acts
// as the do-nothing routine (false, 0 or nothing).
unsigned char DisplayWait(unsigned char checkUserAbort, int32_t delay);
unsigned char DisplayTherm(char* msg, int32_t soFar, int32_t total, unsigned char checkUserAbort);
void UIstatReset();
void UIstatClose();
void UImsg(char* msg, int16_t soundKind, int16_t flashKind);
int16_t UIdialog(char* msg, char* buttons, int16_t defbut, UIicon_t icon, char* QAPid,
                 unsigned char doCleanup, char* filename);
/// Formats through the calling thread's printf routine; answers 0.
int dprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

OVCORE_API_END
