// CoreUnitTest: Prep's bring-up and console log, the owned items released at
// every step, CleanUp's verdict, and Run counting an error of Prep. Prep
// installs main-thread routines and opens "ConsoleLog.log" in the test's
// directory; the fixture puts every routine, the verbosity, the counters and
// the log back, so the tests also run together in one process.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/base/ScopeExit.h"
#include "ovcore/object/AObject.h"
#include "ovcore/objsys/AUndoMgr.h"
#include "ovcore/os/AHwOsInfo.h"
#include "ovcore/quelt/UnitTest.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/runtime/internal/RuntimeTesting.h"
#include "ovcore/selftest/CoreUnitTest.h"

#include "SelfTestSupport.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

int gDisposed = 0;
class Counted : public AObject {
public:
    void Dispose() override {
        ++gDisposed;
        AObject::Dispose();
    }
};

// A test that parks an object and a block in the base, and notes what ran.
class ParkingTest : public CoreUnitTest {
public:
    void Park() {
        fObject = new Counted;
        fBuffer = ::operator new(16);
    }
    bool Holds() const { return fObject || fBuffer; }
    void Test() override { tested = true; }
    bool tested = false;
};

class CoreUnitTestFixture : public stest::ObjSysFixture {
protected:
    void SetUp() override {
        stest::ObjSysFixture::SetUp();
        gDisposed = 0;
        printfRtn = UIThreadSafeInstalls::dbgGetPrintf();
        fatal = UIThreadSafeInstalls::GetFtlProc();
        ui = UIThreadSafeInstalls::GetUIrtns();
        msg = UIThreadSafeInstalls::GetUImsg();
        dialog = UIThreadSafeInstalls::GetUIdialog();
        verbose = UnitTestBase::SetVerbose(-1);
        hadHwOsInfo = AHwOsInfo::GetHwOsInfo() != nullptr;
        // The self-tests' undo manager and its trace flag stay for the
        // process; the locators LogOn makes would show in that trace.
        undo = AUndoMgr::GetUndoMgr();
        AUndoMgr::SetUndoMgr(nullptr);
    }
    void TearDown() override {
        (void)dbgInstallPrintf(printfRtn);
        (void)FtlInstall(fatal);
        (void)UIThreadSafeInstalls::InstallUIrtns(ui);
        (void)InstallUImsg(msg);
        (void)InstallUIdialog(dialog);
        (void)UnitTestBase::SetVerbose(verbose);
        UnitTestBase::CloseLog();
        UnitTestBase::Renew();
        if (!hadHwOsInfo) AHwOsInfo::DeleteHwOsInfo(AHwOsInfo::GetHwOsInfo());
        AUndoMgr::SetUndoMgr(undo);
        stest::ObjSysFixture::TearDown();
    }
    // What work prints to standard output (Prep's printf routine).
    static std::string Stdout(const std::function<void()>& work) {
        testing::internal::CaptureStdout();
        std::string out;
        ovcore::ScopeExit end([&] {
            std::fflush(stdout);
            out = testing::internal::GetCapturedStdout();
        });
        work();
        end.Release();
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
    static std::string Log(const char* name) { return ovtest::ReadFile(ovtest::TestDir() + "/" + name); }

    PrintfProc printfRtn = nullptr;
    FtlProc fatal = nullptr;
    UIrtns ui;
    UIMsgProc msg = nullptr;
    UIDialogProc dialog = nullptr;
    int32_t verbose = 0;
    bool hadHwOsInfo = false;
    AUndoMgr* undo = nullptr;
};

TEST_F(CoreUnitTestFixture, PrepBringsTheServicesUpAndTurnsTheConsoleLogOn) {
    ParkingTest test;
    int32_t answer = -1;
    const std::string out = Stdout([&] { answer = test.Prep(); });
    EXPECT_EQ(answer, 0);
    // The level-3 comments show at the starting verbosity 4, indented.
    EXPECT_EQ(out,
              "Initializing app...\n  Calling AHwOsInfo::MakeHwOsInfo...\n  Setting Verbose Level...\n"
              "  Turning the on log file ConsoleLog.log...\n");
    EXPECT_EQ(UnitTestBase::SetVerbose(-1), 5);
    EXPECT_TRUE(UnitTestBase::IsLogOn());
    const char* name = nullptr;
    (void)Stdout([&] { name = UnitTestBase::LogOn(nullptr, nullptr, 4); });
    EXPECT_STREQ(name, "ConsoleLog.log");
    EXPECT_NE(AHwOsInfo::GetHwOsInfo(), nullptr);
    EXPECT_EQ(UIThreadSafeInstalls::dbgGetPrintf(), &std::vprintf);
    EXPECT_EQ(UIThreadSafeInstalls::GetFtlProc(), &FtlErrProc);
    EXPECT_EQ(UIThreadSafeInstalls::GetUIrtns().GetWaitingProc(), &WP);
    EXPECT_EQ(UIThreadSafeInstalls::GetUIrtns().GetThermProc(), &TP);
    EXPECT_EQ(UIThreadSafeInstalls::GetUIrtns().GetUIResetProc(), &UIRP);
    EXPECT_EQ(UIThreadSafeInstalls::GetUIrtns().GetUICloseProc(), &UICP);
    EXPECT_EQ(UIThreadSafeInstalls::GetUImsg(), &UIMP);
    EXPECT_EQ(UIThreadSafeInstalls::GetUIdialog(), &UIDP);
    EXPECT_EQ(GetDefaultFileCreator(), OvFourCC("TEXT"));
    // Comments reach the log only once it is on: Prep's own are not in it.
    EXPECT_EQ(Log("ConsoleLog.log"), "  Log already on.  Using existing file...\r\n");
}

TEST_F(CoreUnitTestFixture, PrepKeepsTheLogThatIsOnAlready) {
    (void)Stdout([] { ASSERT_STREQ(UnitTestBase::LogOn("Earlier", "LogFiles", 4), "Earlier.log"); });
    ParkingTest test;
    const std::string out = Stdout([&] { EXPECT_EQ(test.Prep(), 0); });
    EXPECT_NE(out.find("  Log already on.  Using existing file...\n"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(ovtest::TestDir() + "/ConsoleLog.log"));
    EXPECT_EQ(Log("Earlier.log"),
              "Initializing app...\r\n  Calling AHwOsInfo::MakeHwOsInfo...\r\n  Setting Verbose Level...\r\n"
              "  Turning the on log file ConsoleLog.log...\r\n  Log already on.  Using existing file...\r\n");
}

TEST_F(CoreUnitTestFixture, TheOwnedItemsAreReleasedOnceAtEveryStep) {
    const struct {
        const char* step;
        std::function<void(ParkingTest&)> run;
    } steps[] = {
        {"Fix", [](ParkingTest& t) { t.Fix(); }},
        {"Reset", [](ParkingTest& t) { t.Reset(); }},
        // Prep's MBInit keeps no once-flag: each Prep starts as a process would.
        {"Prep",
         [](ParkingTest& t) {
             MBResetForTesting();
             (void)t.Prep();
         }},
        {"CleanUp", [](ParkingTest& t) { (void)t.CleanUp(); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        gDisposed = 0;
        ParkingTest test;
        test.Park();
        (void)Stdout([&] { step.run(test); });
        EXPECT_FALSE(test.Holds());
        EXPECT_EQ(gDisposed, 1);
        (void)Stdout([&] { step.run(test); });  // nothing left to release twice
        EXPECT_EQ(gDisposed, 1);
    }
    gDisposed = 0;
    {
        ParkingTest test;
        test.Park();
    }
    EXPECT_EQ(gDisposed, 1);
}

TEST_F(CoreUnitTestFixture, CleanUpDeletesTheHwOsInfoAndEndsWithTheVerdict) {
    ParkingTest test;
    const std::string out = Stdout([&] { EXPECT_EQ(test.Run(), 0); });
    EXPECT_TRUE(test.tested);
    EXPECT_EQ(AHwOsInfo::GetHwOsInfo(), nullptr);
    const std::string verdict =
        "!!PASS with    0 problems and    0 problems expected.     0 errors were detected, with    0 "
        "expected!\n";
    ASSERT_GE(out.size(), verdict.size());
    EXPECT_EQ(out.substr(out.size() - verdict.size()), verdict);
    EXPECT_EQ(Log("ConsoleLog.log"), "  Calling destructor function AHwOsInfo::DeleteHwOsInfo...\r\n" +
                                         verdict.substr(0, verdict.size() - 1) + "\r\n");
}

// A Prep that raises after the bring-up; CleanUp still runs.
class FailingPrep : public ParkingTest {
public:
    int32_t Prep() override {
        (void)CoreUnitTest::Prep();
        Park();
        +XError("SELFTEST_PREP_FAILED", 0);
        return 0;
    }
    int32_t CleanUp() override {
        cleanedUp = true;
        return CoreUnitTest::CleanUp();
    }
    bool cleanedUp = false;
};

TEST_F(CoreUnitTestFixture, RunCountsAnErrorOfPrepAndStillCleansUp) {
    FailingPrep test;
    int32_t answer = 0;
    const std::string out = Stdout([&] { answer = test.Run(); });
    EXPECT_EQ(answer, -1);
    EXPECT_EQ(UnitTestBase::Errors(), 1);
    EXPECT_FALSE(test.tested);
    EXPECT_TRUE(test.cleanedUp);
    EXPECT_FALSE(test.Holds());
    EXPECT_EQ(gDisposed, 1);
    EXPECT_NE(out.find("##ERROR -- Exception caught: SELFTEST_PREP_FAILED \n"), std::string::npos) << out;
    EXPECT_NE(out.find("!!ERROR --    1 errors detected, and only    0 expected!\n"), std::string::npos)
        << out;
}

}  // namespace OVTEST_FILE
}  // namespace
