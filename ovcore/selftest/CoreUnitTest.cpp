// The base of the library's unit tests.
#include "ovcore/selftest/CoreUnitTest.h"

#include <cstdio>
#include <new>
#include <utility>

#include "ovcore/base/OvTypes.h"
#include "ovcore/debug/ErrorMessages.h"
#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/object/AObject.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/os/AHwOsInfo.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/MBTable.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"

namespace {
constexpr int kVerbose = 5;
constexpr unsigned short kLogPermission = 4;
}  // namespace

// A destructor of the framework does not raise: an error of the object's
// Dispose goes to the raise log.
CoreUnitTest::~CoreUnitTest() {
    ovcore::detail::RunSuppressed([this] { ReleaseItems(); });
}

// The block goes also when the object's Dispose raises.
void CoreUnitTest::ReleaseItems() {
    // Each field is nulled before its item is released, so a second call, or one made after
    // Dispose has raised, finds nothing to release again. The block is raw memory: no destructor
    // runs for what a test built in it.
    if (void* buffer = std::exchange(fBuffer, nullptr)) ::operator delete(buffer);
    if (AObject* object = std::exchange(fObject, nullptr)) object->Dispose();
}

void CoreUnitTest::Fix() {
    UnitTestBase::Fix();
    ReleaseItems();
}

void CoreUnitTest::Reset() {
    UnitTestBase::Reset();
    ReleaseItems();
}

int32_t CoreUnitTest::Prep() {
    (void)UnitTest::Prep();
    // Items left by an earlier run go before any service is touched; if Dispose raises here, none
    // of the installs below has happened.
    ReleaseItems();
    (void)dbgInstallPrintf(std::vprintf);
    AddComment(1, "Initializing app...\n");
    OvMemInit();
    ESInit();
    (void)FtlInstall(FtlErrProc);
    MBInit();
    ADirLocator::SetManufacturer(nullptr);
    AFileLocator::SetManufacturer(nullptr);
    SetDefaultFileCreator(OvFourCC("TEXT"));
    (void)InstallUIrtns(WP, TP, UIRP, UICP);
    (void)InstallUImsg(UIMP);
    (void)InstallUIdialog(UIDP);
    AddComment(3, "Calling AHwOsInfo::MakeHwOsInfo...\n");
    AHwOsInfo::MakeHwOsInfo();
    AddComment(3, "Setting Verbose Level...\n");
    (void)SetVerbose(kVerbose);
    AddComment(3, "Turning the on log file ConsoleLog.log...\n");
    (void)LogOn("ConsoleLog", "LogFiles", kLogPermission);
    // The answers of the installers, SetVerbose and LogOn are dropped above; the result is only
    // what Errors() reports.
    return Errors();
}

int32_t CoreUnitTest::CleanUp() {
    AddComment(3, "Calling destructor function AHwOsInfo::DeleteHwOsInfo...\n");
    AHwOsInfo::DeleteHwOsInfo(AHwOsInfo::GetHwOsInfo());
    // The hardware and OS information is already deleted here, so the parked object's Dispose must
    // not depend on it. Releasing before UnitTest::CleanUp also means that a raise from Dispose
    // skips the verdict.
    ReleaseItems();
    (void)UnitTest::CleanUp();
    return Errors();
}
