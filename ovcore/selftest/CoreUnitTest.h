// CoreUnitTest: the base of the library's unit tests that a test host runs
// with UnitTest::Run (Prep, Test, CleanUp). Prep brings the library's
// services up in the order every host follows, with the unit-test routines
// of UnitTest.h in place of the host's fatal and UI routines, raises the
// verbosity to 5 and turns the console log "ConsoleLog.log" on (in the
// default directory); CleanUp deletes the hardware and OS information and
// prints the verdict. A derived test supplies Test and may park one object
// (fObject, released with its Dispose) and one heap block (fBuffer, released
// with operator delete) in the base, which releases them at every step.
//
// Prep belongs at the start of a process, on the main thread: the printf,
// fatal and UI routines it installs are refused on other threads, and
// MBInit, which keeps no once-flag, appends the value types again.
// CleanUp leaves the installed routines, the memory layer and the console
// log (open) as they are.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/quelt/UnitTest.h"

OVCORE_API_BEGIN

class AObject;

class CoreUnitTest : public UnitTest {
public:
    /// Both owned items null. Raises nothing.
    CoreUnitTest() = default;
    /// Both copies would release the same items.
    CoreUnitTest(const CoreUnitTest&) = delete;
    CoreUnitTest& operator=(const CoreUnitTest&) = delete;
    /// Releases the owned items. Raises nothing: an error of the object's
    /// Dispose goes to the raise log.
    ~CoreUnitTest() override;

    /// UnitTestBase::Fix, then releases the owned items. Raises what the
    /// object's Dispose raises.
    void Fix() override;
    /// UnitTestBase::Reset ("Reset!!\n" at level 5, the counters 0), then
    /// releases the owned items. Raises as Fix.
    void Reset() override;
    /// UnitTest::Prep (answer dropped), releases the owned items, then:
    /// dbgInstallPrintf(vprintf), "Initializing app...\n" (level 1),
    /// OvMemInit, ESInit, FtlInstall(FtlErrProc), MBInit, the built-in
    /// locator manufacturers, the default file creator 'TEXT',
    /// InstallUIrtns(WP, TP, UIRP, UICP) (the previous set dropped),
    /// InstallUImsg(UIMP), InstallUIdialog(UIDP), "Calling
    /// AHwOsInfo::MakeHwOsInfo...\n" and MakeHwOsInfo, "Setting Verbose
    /// Level...\n" and the verbosity 5, "Turning the on log file
    /// ConsoleLog.log...\n" (the last three comments at level 3) and
    /// LogOn("ConsoleLog", "LogFiles", 4). Answers Errors(). Raises what the
    /// services raise ("MB_TYPE_TABLE_FULL" on a third MBInit,
    /// "MEM_OUT_OF_MEMORY"); writes "ConsoleLog.log" (created, or "--New-Log--"
    /// appended to an existing one).
    int32_t Prep() override;
    /// "Calling destructor function AHwOsInfo::DeleteHwOsInfo...\n" (level
    /// 3), deletes the hardware and OS information, releases the owned items
    /// and prints the verdict (UnitTest::CleanUp). Answers Errors(). Raises
    /// what the object's Dispose raises.
    int32_t CleanUp() override;

protected:
    AObject* fObject = nullptr;
    void* fBuffer = nullptr;

private:
    void ReleaseItems();
};

OVCORE_API_END
