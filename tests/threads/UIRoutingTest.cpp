/*
 * Checks that fatal-error and debug-print routines are looked up per thread, with the main thread
 * kept apart from all others. Each case runs on the test's thread and, where a second view is
 * needed, starts a short-lived thread whose results come back through captured locals, read only
 * after join. Installed routines outlive a case, so later cases start from what earlier ones left.
 */
#include <gtest/gtest.h>

#include <thread>

#include "TestSupport.h"
#include "core/error/Fatal.h"
#include "core/threads/ThreadContext.h"
#include "core/threads/UIThreadSafeInstalls.h"

namespace {

unsigned char MainFatal(char*, char*, int32_t) { return false; }
unsigned char OtherFatal(char*, char*, int32_t) { return true; }

TEST(UIRouting, FirstThreadToAskIsTheMainThread) {
    EXPECT_TRUE(ThreadContext::Find()->IsMainThread());
    // Starts as the wrong answer, so the check passes only if the thread really wrote its result.
    bool otherIsMain = true;
    std::thread([&] { otherIsMain = ThreadContext::Find()->IsMainThread(); }).join();
    EXPECT_FALSE(otherIsMain);
}

TEST(UIRouting, FatalRoutinesAreInstalledPerKindOfThread) {
    ovtest::CaptureDebugOutput out;
    EXPECT_TRUE(ThreadContext::Find()->IsMainThread());
    FtlInstall(&MainFatal);
    FtlProc refused = &MainFatal, seenByOther = nullptr, previousOther = &MainFatal;
    std::thread([&] {
        refused = FtlInstall(&OtherFatal);
        previousOther = UIThreadSafeInstalls::InstallNonMainFtl(&OtherFatal);
        seenByOther = UIThreadSafeInstalls::GetFtlProc();
    }).join();
    EXPECT_EQ(refused, nullptr);
    EXPECT_NE(previousOther, nullptr);  // the default routine
    EXPECT_EQ(seenByOther, &OtherFatal);
    EXPECT_EQ(UIThreadSafeInstalls::GetFtlProc(), &MainFatal);
    EXPECT_NE(out.Text().find("WARNING: Attempt to FtlInstall for non-main thread!\n"), std::string::npos);
    // The mirror case: the main thread is refused here, as the other thread was by FtlInstall, and
    // gets null.
    EXPECT_EQ(UIThreadSafeInstalls::InstallNonMainFtl(&OtherFatal), nullptr);
    EXPECT_NE(out.Text().find("WARNING: Attempt to InstallNonMainFtl for main thread!\n"), std::string::npos);
}

TEST(UIRouting, DefaultsReachOnlySetsMadeLater) {
    // This call must precede InstallDefaultFtl: a set first made afterwards would start with
    // OtherFatal.
    EXPECT_NE(UIThreadSafeInstalls::GetFtlProc(), nullptr);  // main set exists now
    UIThreadSafeInstalls::InstallDefaultFtl(&OtherFatal);
    EXPECT_NE(UIThreadSafeInstalls::GetFtlProc(), &OtherFatal);
    FtlProc seen = nullptr;
    std::thread([&] { seen = UIThreadSafeInstalls::GetFtlProc(); }).join();
    EXPECT_EQ(seen, &OtherFatal);
}

TEST(UIRouting, DprintfGoesToTheThreadsRoutineOrNowhere) {
    {
        ovtest::CapturePrintf printed;
        // The result is 0, not the 4 characters printed as with printf.
        EXPECT_EQ(dprintf("n=%d\n", 5), 0);
        EXPECT_EQ(printed.Text(), "n=5\n");
    }
    dbgInstallPrintf(nullptr);
    EXPECT_EQ(dprintf("nothing"), 0);
}

TEST(UIRouting, ConstructingTheInstallsClassIsFatal) {
    // Must be declared before the instance, whose constructor raises the fatal error.
    ovtest::RecordingFatal fatal;
    UIThreadSafeInstalls instance;
    EXPECT_EQ(fatal.LastMessage(), "Cannot create an instance of UIThreadSafeInstalls.");
}

}  // namespace
