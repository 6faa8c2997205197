/*
 * Keeps two sets of printf and fatal routines and picks one by the kind of the calling thread. The
 * checked installs swap one slot and are refused on the wrong kind of thread. A set copies the
 * defaults once, when first touched, so a new default must be in place before that. dprintf prints
 * through whichever set its caller falls under.
 */
#include "core/threads/UIThreadSafeInstalls.h"

#include <atomic>
#include <cstdio>

#include "core/threads/ThreadContext.h"
#include "core/utils/OsLog.h"

namespace {

unsigned char DefaultFatal(char* msg, char* file, int32_t line) {
    OsPrintf("FATAL ERROR in thread: msg (%s), file (%s), line (%d)", msg ? msg : "", file ? file : "",
             int(line));
    return false;
}

struct Defaults {
    std::atomic<PrintfProc> printf{&OsVPrintf};
    std::atomic<FtlProc> fatal{&DefaultFatal};
};
// Built on the first call, so an install made during static initialization finds it ready; it
// needs no destructor and stays usable in teardown.
Defaults& TheDefaults() {
    static Defaults d;
    return d;
}

// One complete routine set; made from the defaults at its first use and
// never destroyed.
struct RoutinesContainer {
    std::atomic<PrintfProc> printf;
    std::atomic<FtlProc> fatal;
    RoutinesContainer() : printf(TheDefaults().printf.load()), fatal(TheDefaults().fatal.load()) {}
};

constexpr int MAX_NUM_CONTAINERS = 2;

RoutinesContainer& Container(int containerIndex) {
    OV_ASSERT(containerIndex < MAX_NUM_CONTAINERS);
    // Each set is made at its own first use (so it copies the defaults of
    // that moment) and leaked on purpose: late threads may still print
    // during static teardown.
    if (containerIndex == 0) {
        static RoutinesContainer* const mainSet = new RoutinesContainer;
        return *mainSet;
    }
    static RoutinesContainer* const otherSet = new RoutinesContainer;
    return *otherSet;
}

// Asking builds the thread's context, and the first context built claims the main role: a worker
// that prints before any other thread has asked becomes the main thread.
bool OnMainThread() { return ThreadContext::Find()->IsMainThread(); }
RoutinesContainer& CallContainer() { return Container(OnMainThread() ? 0 : 1); }

// Installs into the main (wantMain) or non-main set when the caller is of
// that kind; otherwise traces `refusal` and answers null.
template <class P>
P InstallChecked(bool wantMain, std::atomic<P> RoutinesContainer::*slot, P routine, const char* refusal) {
    // Tested before Container is called, so a refused install does not create the set and fix its
    // defaults too early.
    if (OnMainThread() != wantMain) {
        OsPrintf("%s", refusal);
        return nullptr;
    }
    // The old routine is read and replaced in one atomic step, so an install on another thread
    // cannot slip in between. A null answer can also mean that the slot held null.
    return (Container(wantMain ? 0 : 1).*slot).exchange(routine);
}

}  // namespace

UIThreadSafeInstalls::UIThreadSafeInstalls() {
    OV_FATAL("Cannot create an instance of UIThreadSafeInstalls.");
}

PrintfProc UIThreadSafeInstalls::dbgInstallPrintf(PrintfProc routine) {
    return InstallChecked(true, &RoutinesContainer::printf, routine,
                          "WARNING: Attempt to dbgInstallPrintf for non-main thread!\n");
}
PrintfProc UIThreadSafeInstalls::InstallNonMainPrintf(PrintfProc routine) {
    return InstallChecked(false, &RoutinesContainer::printf, routine,
                          "WARNING: Attempt to InstallNonMainPrintf for main thread!\n");
}
FtlProc UIThreadSafeInstalls::FtlInstall(FtlProc routine) {
    return InstallChecked(true, &RoutinesContainer::fatal, routine,
                          "WARNING: Attempt to FtlInstall for non-main thread!\n");
}
FtlProc UIThreadSafeInstalls::InstallNonMainFtl(FtlProc routine) {
    return InstallChecked(false, &RoutinesContainer::fatal, routine,
                          "WARNING: Attempt to InstallNonMainFtl for main thread!\n");
}
PrintfProc UIThreadSafeInstalls::InstallDefaultPrintf(PrintfProc routine) {
    return TheDefaults().printf.exchange(routine);
}
FtlProc UIThreadSafeInstalls::InstallDefaultFtl(FtlProc routine) { return TheDefaults().fatal.exchange(routine); }
PrintfProc UIThreadSafeInstalls::dbgGetPrintf() { return CallContainer().printf.load(); }
FtlProc UIThreadSafeInstalls::GetFtlProc() { return CallContainer().fatal.load(); }

PrintfProc dbgInstallPrintf(PrintfProc routine) { return UIThreadSafeInstalls::dbgInstallPrintf(routine); }

int dprintf(const char* format, ...) {
    // Loaded once, so a swap between the test and the call does no harm; with a null routine
    // installed, nothing is printed.
    if (PrintfProc p = UIThreadSafeInstalls::dbgGetPrintf()) {
        va_list args;
        va_start(args, format);
        p(format, args);
        va_end(args);
    }
    return 0;
}
