/*
 * Keeps two live sets of host routines and one set of defaults, and routes each call, query or
 * install to the live set that matches the calling thread. An install first checks the kind of
 * thread, then swaps its pointer in atomically and hands back the old one. A call looks up its set
 * afresh, loads one pointer and runs it unless it is null. The live sets are copied from the
 * defaults at first use, so a default changed later does not reach them unless the testing reset
 * has marked them stale.
 */
#include "ovcore/runtime/UIThreadSafeInstalls.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/base/HostCall.h"
#include "ovcore/base/OsLog.h"
#include "ovcore/runtime/ThreadContext.h"
#include "ovcore/runtime/internal/RuntimeTesting.h"

namespace {

const char* Word(unsigned char b) { return b ? "TRUE" : "FALSE"; }
// Null becomes an empty string because passing null to a %s conversion is undefined.
const char* Text(const char* s) { return s ? s : ""; }

// ---- the initial defaults: traces ----
unsigned char DefaultWaiting(unsigned char checkUserAbort, int32_t delay) {
    // A plain poll leaves no trace: (0, 0) is silent, while (1, 0) and (0, 5) each write a line.
    if (checkUserAbort || delay > 0)
        OsPrintf("ThreadSafeWaitingUI...checkUserAbort(%s), delay(%d)", Word(checkUserAbort), int(delay));
    return false;
}
unsigned char DefaultTherm(char* msg, int32_t soFar, int32_t total, unsigned char checkUserAbort) {
    // Traces only the ends of a run: with total 100, soFar 0, 99 and 100 print and 1 to 98 stay
    // silent. Widening to 64 bits keeps total - 1 from overflowing when total is the lowest
    // int32_t.
    if (soFar == 0 || int64_t(soFar) >= int64_t(total) - 1)
        OsPrintf("ThreadSafeThermUI...msg(%s), newsofar(%d), newtotal(%d), checkUserAbort(%s)", Text(msg),
                 int(soFar), int(total), Word(checkUserAbort));
    return false;
}
void DefaultStatReset() { OsPrintf("ThreadSafeUIstatReset"); }
void DefaultStatClose() {}
void DefaultMsg(char* msg, int16_t soundKind, int16_t flashKind) {
    OsPrintf("ThreadSafeUImsg: msg(%s), soundKind(%d), flashKind(%d)\n", Text(msg), soundKind, flashKind);
}
int16_t DefaultDialog(char* msg, char* buttons, int16_t defbut, UIicon_t, char* QAPid,
                      unsigned char doCleanup, char* filename) {
    OsPrintf("ThreadSafeUIdialog: msg(%s)\n", Text(msg));
    // The optional parts get a line only when they are given, so a null pointer does not reach %s.
    // The icon parameter is unnamed and is not traced.
    if (buttons) OsPrintf("\tbuttons(%s), defbut(%d)\n", buttons, defbut);
    if (QAPid) OsPrintf("\tQAPid(%s)\n", QAPid);
    OsPrintf("\tdoCleanup(%s)\n", Word(doCleanup));
    if (filename) OsPrintf("\tfilename(%s)\n", filename);
    return 0;
}
unsigned char DefaultFatal(char* msg, char* file, int32_t line) {
    OsPrintf("FATAL ERROR in thread: msg (%s), file (%s), line (%d)", Text(msg), Text(file), int(line));
    return false;
}

// One complete routine set. Each pointer is one atomic word: an install and
// a concurrent call see the old or the new routine.
struct RoutineSet {
    std::atomic<UIMsgProc> msg;
    std::atomic<UIDialogProc> dialog;
    std::atomic<UIWaitingProc> waiting;
    std::atomic<UIThermProc> therm;
    std::atomic<UIStatResetProc> statReset;
    std::atomic<UIStatCloseProc> statClose;
    std::atomic<PrintfProc> printf;
    std::atomic<FtlProc> fatal;

    RoutineSet(UIMsgProc m, UIDialogProc d, const UIrtns& r, PrintfProc p, FtlProc f)
        : msg(m),
          dialog(d),
          waiting(r.GetWaitingProc()),
          therm(r.GetThermProc()),
          statReset(r.GetUIResetProc()),
          statClose(r.GetUICloseProc()),
          printf(p),
          fatal(f) {}
    // Atomics cannot be copied, so each pointer is loaded and passed to the constructor above. The
    // loads are separate steps: an install running meanwhile may show in some fields and not in
    // others.
    explicit RoutineSet(const RoutineSet& from)
        : RoutineSet(from.msg.load(), from.dialog.load(), from.Rtns(), from.printf.load(),
                     from.fatal.load()) {}

    // Overwrites the set in place, one pointer at a time, because callers may already hold a
    // reference to it. A concurrent reader can meet a mix of old and new routines, but each single
    // pointer is whole.
    void Assign(const RoutineSet& from) {
        msg = from.msg.load();
        dialog = from.dialog.load();
        SwapRtns(from.Rtns());
        printf = from.printf.load();
        fatal = from.fatal.load();
    }

    UIrtns Rtns() const { return UIrtns(waiting.load(), therm.load(), statReset.load(), statClose.load()); }
    // Four independent exchanges, not one combined swap. If two threads swap at once, each old
    // pointer is still answered exactly once, but one answer may hold routines from different
    // installs.
    UIrtns SwapRtns(const UIrtns& r) {
        return UIrtns(waiting.exchange(r.GetWaitingProc()), therm.exchange(r.GetThermProc()),
                      statReset.exchange(r.GetUIResetProc()), statClose.exchange(r.GetUICloseProc()));
    }
};

// Builds a fresh set on each call. It is used twice: for the defaults that installs may change,
// and for the untouched copy that the testing reset restores from.
RoutineSet* NewLoadDefaults() {
    return new RoutineSet(&DefaultMsg, &DefaultDialog,
                          UIrtns(&DefaultWaiting, &DefaultTherm, &DefaultStatReset, &DefaultStatClose),
                          &OsVPrintf, &DefaultFatal);
}

// The function-local static is made once even when threads race here, and it is ready whenever
// another file's static initialiser calls in. The set is never deleted, so it outlives static
// teardown.
RoutineSet& Defaults() {
    static RoutineSet* const defaults = NewLoadDefaults();
    return *defaults;
}

// Index 0 is the main thread's set and index 1 serves all other threads; sStale uses the same
// indices.
constexpr int MAX_NUM_CONTAINERS = 2;

// A set that ResetForTesting has made stale copies the defaults again at its
// next use, as a set made then would.
std::atomic<bool> sStale[MAX_NUM_CONTAINERS];
// Held while a stale set is refilled and while the defaults are reset, so a refill cannot copy
// half-reset defaults.
ovcore::detail::Mutex sRefreshing;

RoutineSet& Refreshed(int containerIndex, RoutineSet& set) {
    // The unlocked test keeps the usual path free of the mutex. Its acquire pairs with the release
    // store below: a thread that reads false there also sees the refilled pointers.
    if (sStale[containerIndex].load(std::memory_order_acquire)) {
        ovcore::detail::MutexHeld lock(sRefreshing);
        // Tested again under the lock, since another thread may have refilled the set while this
        // one waited. A second refill would wipe out a routine installed in between.
        if (sStale[containerIndex].load()) {
            set.Assign(Defaults());
            // Cleared only after Assign; clearing it first would let other threads skip the lock
            // and use the old routines.
            sStale[containerIndex].store(false, std::memory_order_release);
        }
    }
    return set;
}

// Each set is made at its own first use (so it copies the defaults of that
// moment) exactly once, and leaked on purpose: late threads may still print
// during static teardown.
RoutineSet& Container(int containerIndex) {
    OV_ASSERT(containerIndex < MAX_NUM_CONTAINERS);
    if (containerIndex == 0) {
        static RoutineSet* const mainSet = new RoutineSet(Defaults());
        return Refreshed(0, *mainSet);
    }
    static RoutineSet* const otherSet = new RoutineSet(Defaults());
    return Refreshed(1, *otherSet);
}

// The kind of thread is asked on each call and not remembered, so a thread that registers as the
// main one moves to set 0 from its next call.
RoutineSet& CallContainer() { return Container(OvIsMainThread() ? 0 : 1); }

// The set of the wanted kind when the caller is of that kind; otherwise the
// refusal is traced and null answered.
RoutineSet* Accept(bool wantMain, const char* refusal) {
    if (OvIsMainThread() != wantMain) {
        // The text goes through "%s" so that a percent sign in it would not be read as a
        // conversion.
        OsPrintf("%s", refusal);
        return nullptr;
    }
    // Container refills a stale set before the caller writes to it, so an install made after a
    // reset is not overwritten by that refill.
    return &Container(wantMain ? 0 : 1);
}

// One body serves all the single-routine installs: slot names the field, as &RoutineSet::msg does
// for InstallUImsg. A null answer is ambiguous, as it means either a refusal or that the previous
// routine was null.
template <class P>
P Install(bool wantMain, std::atomic<P> RoutineSet::*slot, P routine, const char* refusal) {
    RoutineSet* set = Accept(wantMain, refusal);
    return set ? (set->*slot).exchange(routine) : nullptr;
}

UIrtns InstallRtns(bool wantMain, const UIrtns& routines, const char* refusal) {
    RoutineSet* set = Accept(wantMain, refusal);
    return set ? set->SwapRtns(routines) : UIrtns();
}

unsigned char QuietWaiting(unsigned char, int32_t) { return false; }
unsigned char QuietTherm(char*, int32_t, int32_t, unsigned char) { return false; }
// Stands in for both the reset and the close routine, which share one signature.
void QuietStat() {}

}  // namespace

UIThreadSafeInstalls::UIThreadSafeInstalls() {
    OV_FATAL("Cannot create an instance of UIThreadSafeInstalls.");
}

UIrtns UIThreadSafeInstalls::InstallUIrtns(const UIrtns& r) {
    return InstallRtns(true, r, "WARNING: Attempt to InstallUIrtns for non-main thread!\n");
}
UIrtns UIThreadSafeInstalls::InstallNonMainUIrtns(const UIrtns& r) {
    return InstallRtns(false, r, "WARNING: Attempt to InstallNonMainUIrtns for main thread!\n");
}
UIMsgProc UIThreadSafeInstalls::InstallUImsg(UIMsgProc p) {
    return Install(true, &RoutineSet::msg, p, "WARNING: Attempt to InstallUIMsg from non-main thread!\n");
}
UIMsgProc UIThreadSafeInstalls::InstallNonMainUImsg(UIMsgProc p) {
    return Install(false, &RoutineSet::msg, p, "WARNING: Attempt to InstallNonMainUImsg for main thread!\n");
}
UIDialogProc UIThreadSafeInstalls::InstallUIdialog(UIDialogProc p) {
    return Install(true, &RoutineSet::dialog, p,
                   "WARNING: Attempt to InstallUIdialog for non-main thread!\n");
}
UIDialogProc UIThreadSafeInstalls::InstallNonMainUIdialog(UIDialogProc p) {
    return Install(false, &RoutineSet::dialog, p,
                   "WARNING: Attempt to InstallNonMainUIdialog for main thread!\n");
}
PrintfProc UIThreadSafeInstalls::dbgInstallPrintf(PrintfProc p) {
    return Install(true, &RoutineSet::printf, p,
                   "WARNING: Attempt to dbgInstallPrintf for non-main thread!\n");
}
PrintfProc UIThreadSafeInstalls::InstallNonMainPrintf(PrintfProc p) {
    return Install(false, &RoutineSet::printf, p,
                   "WARNING: Attempt to InstallNonMainPrintf for main thread!\n");
}
FtlProc UIThreadSafeInstalls::FtlInstall(FtlProc p) {
    return Install(true, &RoutineSet::fatal, p, "WARNING: Attempt to FtlInstall for non-main thread!\n");
}
FtlProc UIThreadSafeInstalls::InstallNonMainFtl(FtlProc p) {
    return Install(false, &RoutineSet::fatal, p, "WARNING: Attempt to InstallNonMainFtl for main thread!\n");
}

// The default installs skip the thread check and touch neither live set. A set marked stale but
// not used since will still pick up the change, because it copies the defaults at its next use.
UIrtns UIThreadSafeInstalls::InstallDefaultUIrtns(const UIrtns& r) { return Defaults().SwapRtns(r); }
UIMsgProc UIThreadSafeInstalls::InstallDefaultUImsg(UIMsgProc p) { return Defaults().msg.exchange(p); }
UIDialogProc UIThreadSafeInstalls::InstallDefaultUIdialog(UIDialogProc p) {
    return Defaults().dialog.exchange(p);
}
PrintfProc UIThreadSafeInstalls::InstallDefaultPrintf(PrintfProc p) { return Defaults().printf.exchange(p); }
FtlProc UIThreadSafeInstalls::InstallDefaultFtl(FtlProc p) { return Defaults().fatal.exchange(p); }

void ResetUIThreadSafeInstallsForTesting() {
    // A separate set that no install can reach, so the load-time routines remain available after
    // the defaults were replaced.
    static const RoutineSet* const loadDefaults = NewLoadDefaults();
    ovcore::detail::MutexHeld lock(sRefreshing);
    Defaults().Assign(*loadDefaults);
    // Marked after the defaults are restored and under the same lock. A set not made yet is marked
    // too; its first use then copies the defaults twice, with the same result.
    for (std::atomic<bool>& stale : sStale) stale.store(true, std::memory_order_release);
}

UIrtns UIThreadSafeInstalls::GetUIrtns() { return CallContainer().Rtns(); }
UIMsgProc UIThreadSafeInstalls::GetUImsg() { return CallContainer().msg.load(); }
UIDialogProc UIThreadSafeInstalls::GetUIdialog() { return CallContainer().dialog.load(); }
PrintfProc UIThreadSafeInstalls::dbgGetPrintf() { return CallContainer().printf.load(); }
FtlProc UIThreadSafeInstalls::GetFtlProc() { return CallContainer().fatal.load(); }

unsigned char NullRoutines::NullWaitingUI(unsigned char, int32_t) { return false; }
unsigned char NullRoutines::NullThermUI(char*, int32_t, int32_t, unsigned char) { return false; }
void NullRoutines::NullUIstatReset() {}
void NullRoutines::NullUIstatClose() {}
void NullRoutines::NullUImsg(char*, int16_t, int16_t) {}
int16_t NullRoutines::NullUIdialog(char*, char*, int16_t, UIicon_t, char*, unsigned char, char*) { return 0; }
int NullRoutines::NullDrintfRtn(const char*, va_list) { return 0; }
unsigned char NullRoutines::NullFatalErrHandler(char*, char*, int32_t) { return false; }

UIrtns InstallUIrtns(UIWaitingProc waiting, UIThermProc therm, UIStatResetProc statReset,
                     UIStatCloseProc statClose) {
    // Nulls are replaced here, unlike in the class method, which stores them as given. A later
    // install therefore answers the quiet routine, not null, as the previous one.
    return UIThreadSafeInstalls::InstallUIrtns(
        UIrtns(waiting ? waiting : &QuietWaiting, therm ? therm : &QuietTherm,
               statReset ? statReset : &QuietStat, statClose ? statClose : &QuietStat));
}
UIMsgProc InstallUImsg(UIMsgProc routine) { return UIThreadSafeInstalls::InstallUImsg(routine); }
UIDialogProc InstallUIdialog(UIDialogProc routine) { return UIThreadSafeInstalls::InstallUIdialog(routine); }
PrintfProc dbgInstallPrintf(PrintfProc routine) { return UIThreadSafeInstalls::dbgInstallPrintf(routine); }

unsigned char DisplayWait(unsigned char checkUserAbort, int32_t delay) {
    // Loaded once into a local, so the pointer tested is the pointer called. Reading the slot
    // twice could pass the test and then call a null installed in between.
    UIWaitingProc p = CallContainer().waiting.load();
    return p ? ovcore::CallHost(p, checkUserAbort, delay) : false;
}
unsigned char DisplayTherm(char* msg, int32_t soFar, int32_t total, unsigned char checkUserAbort) {
    UIThermProc p = CallContainer().therm.load();
    return p ? ovcore::CallHost(p, msg, soFar, total, checkUserAbort) : false;
}
void UIstatReset() {
    if (UIStatResetProc p = CallContainer().statReset.load()) ovcore::CallHost(p);
}
void UIstatClose() {
    if (UIStatCloseProc p = CallContainer().statClose.load()) ovcore::CallHost(p);
}
void UImsg(char* msg, int16_t soundKind, int16_t flashKind) {
    if (UIMsgProc p = CallContainer().msg.load()) ovcore::CallHost(p, msg, soundKind, flashKind);
}
int16_t UIdialog(char* msg, char* buttons, int16_t defbut, UIicon_t icon, char* QAPid,
                 unsigned char doCleanup, char* filename) {
    UIDialogProc p = CallContainer().dialog.load();
    // With no routine the answer is 0, the same as the default dialog gives. The cast makes both
    // branches int16_t.
    return p ? ovcore::CallHost(p, msg, buttons, defbut, icon, QAPid, doCleanup, filename) : int16_t{0};
}

int dprintf(const char* format, ...) {
    // The set is looked up before the argument list is started, so with a null routine the
    // arguments are never read.
    if (PrintfProc p = UIThreadSafeInstalls::dbgGetPrintf()) {
        va_list args;
        va_start(args, format);
        // The routine's own result is dropped; callers get 0 whatever it printed.
        ovcore::CallHost(p, format, args);
        va_end(args);
    }
    return 0;
}
