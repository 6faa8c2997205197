// What the object-system self-tests need of a host, brought up for a test:
// memory, the value table, the file locators, the object system's classes
// (once per process: they cannot be registered twice), the default file
// creator and a temporary-files directory inside the test's directory.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/base/OvTypes.h"
#include "ovcore/debug/DebugFlags.h"
#include "ovcore/filesys/ADirLocator.h"
#include "ovcore/filesys/AFileLocator.h"
#include "ovcore/filesys/AFileStream.h"
#include "ovcore/filesys/FSutils.h"
#include "ovcore/init/ObjectSystemClassInit.h"
#include "ovcore/objsys/ADomain.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/platform/Files.h"
#include "ovcore/runtime/MBTable.h"
#include "ovcore/selftest/ExampleObj.h"
#include "ovcore/selftest/ObjSysTest.h"
#include "ovcore/undo/AUndoLayer.h"

#include "LeaksAllowed.h"
#include "TestSupport.h"

namespace stest {

// The self-tests leave their example objects in place; objects made while
// one of these lives are not leaks to the checker.
using ExampleObjectsStay = ovtest::LeaksAllowed;

/// The test's temporary-files directory: T:\tmp, drive T: being the test's
/// directory.
inline std::string TempDirPath() { return ovtest::TestDir() + "/tmp"; }

class ObjSysFixture : public ::testing::Test {
protected:
    static constexpr int kTraceFlags = 0x0002;

    void SetUp() override {
        static const bool once = (ovtest::BringUpMemory(), true);
        (void)once;
        if (MBNextInstall() == 1) MBInit();  // each test starts with an empty table
        if (FindPCID("ADomain") == 0) ObjectSystemClassInit();
        // TestObjSysInit registers the example class once a process, and the
        // test listener empties the class registry before every test.
        TestObjSysInit();
        if (FindPCID("ExampleObj") == 0) ExampleObj::PCRegister();
        ADirLocator::SetManufacturer(nullptr);
        AFileLocator::SetManufacturer(nullptr);
        SetDefaultFileCreator(OvFourCC("TEXT"));
        std::filesystem::create_directories(TempDirPath());
        ovcore::platform::MapDrive('T', ovtest::TestDir());
        ADirLocator* dir = ADirLocator::New();
        dir->Set("T:\\", "tmp");
        SetFSTempDir(dir);
    }
    void TearDown() override {
        // The tests switch the traces of domains, undo and file streams on
        // and leave them so; later tests in this process start without them.
        for (int id : {ADomain::DomainDbgID, ADomain::DomainStrmDbgID, AUndoLayer::UndoDbgID,
                       AFileStream::FileStreamDbgID})
            (void)dbgClearFlag(id, kTraceFlags);
        DisposeFSTempDir();
        ovcore::platform::MapDrive('T', "");
    }
};

}  // namespace stest
