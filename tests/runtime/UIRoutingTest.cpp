/*
 * Checks that fatal, message, dialog, progress and print routines are kept apart for the main
 * thread and for other threads. An install made from the wrong kind of thread is refused: it
 * returns null, or an empty set, and leaves a warning in the debug output. Most tests therefore
 * install on one thread, call or query on another, and then look at the captured text. The tests
 * count on the default routines being in place when they start, and their bodies do not put back
 * what they install.
 */
#include <thread>

#include <gtest/gtest.h>

#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/ThreadContext.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

// The two fatal routines serve as distinct addresses to compare; the tests do not call them
// directly.
unsigned char MainFatal(char*, char*, int32_t) { return false; }
unsigned char OtherFatal(char*, char*, int32_t) { return true; }

TEST(UIRouting, FirstThreadToAskIsTheMainThread) {
    // The main thread is the first one to ask, so this must run before the other thread starts;
    // otherwise that thread could be taken for the main one.
    EXPECT_TRUE(ThreadContext::Find()->IsMainThread());
    bool otherIsMain = true;
    std::thread([&] { otherIsMain = OvIsMainThread(); }).join();
    EXPECT_FALSE(otherIsMain);
}

TEST(UIRouting, FatalRoutinesAreInstalledPerKindOfThread) {
    ovtest::CaptureDebugOutput out;
    EXPECT_TRUE(ThreadContext::Find()->IsMainThread());
    FtlInstall(&MainFatal);
    // The start values are chosen to differ from the expected results: refused must become null
    // and seenByOther must become non-null.
    FtlProc refused = &MainFatal, seenByOther = nullptr, previousOther = &MainFatal;
    std::thread([&] {
        refused = FtlInstall(&OtherFatal);
        // A successful install returns the routine it replaced, here the default, so a null return
        // is the mark of a refusal.
        previousOther = UIThreadSafeInstalls::InstallNonMainFtl(&OtherFatal);
        seenByOther = UIThreadSafeInstalls::GetFtlProc();
    }).join();
    EXPECT_EQ(refused, nullptr);
    EXPECT_NE(previousOther, nullptr);  // the default routine
    EXPECT_EQ(seenByOther, &OtherFatal);
    // The install made by the other thread has not touched the main thread's routine.
    EXPECT_EQ(UIThreadSafeInstalls::GetFtlProc(), &MainFatal);
    EXPECT_NE(out.Text().find("WARNING: Attempt to FtlInstall for non-main thread!\n"), std::string::npos);
    EXPECT_EQ(UIThreadSafeInstalls::InstallNonMainFtl(&OtherFatal), nullptr);
    EXPECT_NE(out.Text().find("WARNING: Attempt to InstallNonMainFtl for main thread!\n"), std::string::npos);
}

TEST(UIRouting, DefaultsReachOnlySetsMadeLater) {
    // This query also makes the main thread's set if there is none yet. A set takes its defaults
    // when it is made, so without this line the new default could reach the main thread as well.
    EXPECT_NE(UIThreadSafeInstalls::GetFtlProc(), nullptr);  // main set exists now
    UIThreadSafeInstalls::InstallDefaultFtl(&OtherFatal);
    EXPECT_NE(UIThreadSafeInstalls::GetFtlProc(), &OtherFatal);
    FtlProc seen = nullptr;
    // A new thread has no set yet, so its first query makes one from the default just installed.
    std::thread([&] { seen = UIThreadSafeInstalls::GetFtlProc(); }).join();
    EXPECT_EQ(seen, &OtherFatal);
}

TEST(UIRouting, DprintfGoesToTheThreadsRoutineOrNowhere) {
    {
        // The capture lives in its own block so that it has ended before the null routine is
        // installed below.
        ovtest::CapturePrintf printed;
        // This function takes the format first, unlike the POSIX function of the same name, which
        // starts with a file descriptor.
        EXPECT_EQ(dprintf("n=%d\n", 5), 0);
        EXPECT_EQ(printed.Text(), "n=5\n");
    }
    dbgInstallPrintf(nullptr);
    EXPECT_EQ(dprintf("nothing"), 0);
}

TEST(UIRouting, InstallMatrixAndItsRefusalTraces) {
    ovtest::CaptureDebugOutput out;
    auto msg = [](char*, int16_t, int16_t) {};
    // Returns 3 where the default dialog returns 0, so the result of a UIdialog call tells which
    // routine ran. Lambdas without captures convert to the plain function pointers the installs
    // take.
    auto dialog = [](char*, char*, int16_t, UIicon_t, char*, unsigned char, char*) -> int16_t { return 3; };
    auto pf = [](const char*, va_list) { return 0; };
    // On the main thread the non-main installs are refused.
    EXPECT_EQ(UIThreadSafeInstalls::InstallNonMainUImsg(msg), nullptr);
    EXPECT_EQ(UIThreadSafeInstalls::InstallNonMainUIdialog(dialog), nullptr);
    EXPECT_EQ(UIThreadSafeInstalls::InstallNonMainPrintf(pf), nullptr);
    // This install returns a set of routines by value, so a refusal shows as a set whose members
    // are null.
    EXPECT_EQ(UIThreadSafeInstalls::InstallNonMainUIrtns(UIrtns()).GetWaitingProc(), nullptr);
    std::thread([&] {
        EXPECT_EQ(InstallUImsg(msg), nullptr);
        EXPECT_EQ(InstallUIdialog(dialog), nullptr);
        EXPECT_EQ(dbgInstallPrintf(pf), nullptr);
        EXPECT_EQ(InstallUIrtns(nullptr, nullptr, nullptr, nullptr).GetThermProc(), nullptr);
        // The matching install for this kind of thread succeeds: it returns the earlier default,
        // and the next call reaches the new routine and yields 3.
        EXPECT_NE(UIThreadSafeInstalls::InstallNonMainUIdialog(dialog), nullptr);
        EXPECT_EQ(UIdialog(nullptr, nullptr, 0, kUIiconNone, nullptr, 0, nullptr), 3);
    }).join();
    EXPECT_EQ(UIdialog(nullptr, nullptr, 0, kUIiconNone, nullptr, 0, nullptr), 0);  // main still default
    const std::string text = out.Text();
    // Each warning is looked for on its own, so their order is not checked. The wording is not
    // uniform, for example "InstallUIMsg from" beside "InstallUIdialog for", and must match
    // exactly.
    for (const char* t : {"WARNING: Attempt to InstallNonMainUImsg for main thread!\n",
                          "WARNING: Attempt to InstallNonMainUIdialog for main thread!\n",
                          "WARNING: Attempt to InstallNonMainPrintf for main thread!\n",
                          "WARNING: Attempt to InstallNonMainUIrtns for main thread!\n",
                          "WARNING: Attempt to InstallUIMsg from non-main thread!\n",
                          "WARNING: Attempt to InstallUIdialog for non-main thread!\n",
                          "WARNING: Attempt to dbgInstallPrintf for non-main thread!\n",
                          "WARNING: Attempt to InstallUIrtns for non-main thread!\n"})
        EXPECT_NE(text.find(t), std::string::npos) << t;
}

TEST(UIRouting, NullRoutinesBecomeQuietAndDefaultsTraceSelectively) {
    ovtest::CaptureDebugOutput out;
    // The arguments are message, progress so far, total and the abort check. The default routine
    // says nothing at 5 of 10 without the check and leaves a trace at 9 of 10 with it.
    EXPECT_FALSE(DisplayTherm(const_cast<char*>("m"), 5, 10, 0));
    EXPECT_TRUE(out.Text().empty());
    DisplayTherm(const_cast<char*>("m"), 9, 10, 1);
    EXPECT_NE(out.Text().find("ThreadSafeThermUI...msg(m), newsofar(9), newtotal(10), checkUserAbort(TRUE)"),
              std::string::npos);
    out.Clear();
    DisplayWait(0, 0);
    EXPECT_TRUE(out.Text().empty());
    DisplayWait(1, 5);
    EXPECT_NE(out.Text().find("ThreadSafeWaitingUI...checkUserAbort(TRUE), delay(5)"), std::string::npos);
    out.Clear();
    // Null routines are accepted here. The same DisplayWait(1, 5) that left a trace above is now
    // silent and answers false.
    InstallUIrtns(nullptr, nullptr, nullptr, nullptr);
    EXPECT_FALSE(DisplayWait(1, 5));
    UIstatReset();
    UIstatClose();
    EXPECT_TRUE(out.Text().empty());
    // A null installed directly acts as the do-nothing routine.
    UIThreadSafeInstalls::InstallUIrtns(UIrtns());
    InstallUImsg(nullptr);
    InstallUIdialog(nullptr);
    EXPECT_FALSE(DisplayWait(1, 5));
    EXPECT_FALSE(DisplayTherm(nullptr, 0, 1, 0));
    UImsg(nullptr, 0, 0);
    EXPECT_EQ(UIdialog(nullptr, nullptr, 0, kUIiconNone, nullptr, 0, nullptr), 0);
    EXPECT_TRUE(out.Text().empty());
}

TEST(UIRouting, DefaultMessageAndDialogTraces) {
    ovtest::CaptureDebugOutput out;
    UImsg(const_cast<char*>("hello"), 2, 3);
    // The traces below show where the arguments go: 1 is the default button, the second 1 asks for
    // cleanup, and the last is the file name.
    UIdialog(const_cast<char*>("q"), const_cast<char*>("OK"), 1, kUIiconNone, nullptr, 1,
             const_cast<char*>("f.txt"));
    const std::string t = out.Text();
    EXPECT_NE(t.find("ThreadSafeUImsg: msg(hello), soundKind(2), flashKind(3)\n"), std::string::npos);
    EXPECT_NE(t.find("ThreadSafeUIdialog: msg(q)\n"), std::string::npos);
    EXPECT_NE(t.find("\tbuttons(OK), defbut(1)\n"), std::string::npos);
    // The null argument leaves no line of its own in the trace.
    EXPECT_EQ(t.find("QAPid"), std::string::npos);
    EXPECT_NE(t.find("\tdoCleanup(TRUE)\n"), std::string::npos);
    EXPECT_NE(t.find("\tfilename(f.txt)\n"), std::string::npos);
}

TEST(UIRouting, ConstructingTheInstallsClassIsFatal) {
    // Must be in place before the instance is built, since it records the message the constructor
    // raises.
    ovtest::RecordingFatal fatal;
    UIThreadSafeInstalls instance;
    EXPECT_EQ(fatal.LastMessage(), "Cannot create an instance of UIThreadSafeInstalls.");
}

}  // namespace OVTEST_FILE
}  // namespace
