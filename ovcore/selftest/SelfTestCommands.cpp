// The self-tests' console commands.
#include "ovcore/selftest/SelfTestCommands.h"

#include <cstdint>

#include "ovcore/base/ScopeExit.h"
#include "ovcore/quelt/CommandTable.h"
#include "ovcore/quelt/UnitTest.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/selftest/ObjSysTest.h"
#include "ovcore/selftest/tsContainerTest.h"

namespace {

// A test's checks are fatal assertions; at the console they go to the test
// framework's routine, which waits for a line (or the end of the input)
// before the process stops.
template <void (*Test)()>
void RunSelfTest() {
    const FtlProc previous = UIThreadSafeInstalls::GetFtlProc();
    (void)FtlInstall(FtlErrProc);
    ovcore::ScopeExit restore([previous] { (void)FtlInstall(previous); });
    Test();
}

// A failing run fails the command, so a console run ends with an error.
void ContainerTestCmd(int32_t level) {
    if (!tsContainerTest(level)) +XError("TS_CONTAINER_TEST_FAILED", 0);
}

constexpr CommandRow kCommands[] = {
    {"TestObjSysInit",
     nullptr,
     CommandHandler<RunSelfTest<TestObjSysInit>>(),
     "Install the self-test's undo manager and example class (once), and clear the undo manager.",
     nullptr,
     {}},
    {"TestObjDocCopyIn",
     nullptr,
     CommandHandler<RunSelfTest<TestObjDocCopyIn>>(),
     "Self-test: write a tree of seven example objects into an object document in TestFile.",
     nullptr,
     {}},
    {"TestObjDocCopyOut",
     nullptr,
     CommandHandler<RunSelfTest<TestObjDocCopyOut>>(),
     "Self-test: read back and check the tree TestObjDocCopyIn wrote.",
     nullptr,
     {}},
    {"TestBlockMemStream",
     nullptr,
     CommandHandler<RunSelfTest<TestBlockMemStream>>(),
     "Self-test: a block memory stream across its block seams and past its end.",
     nullptr,
     {}},
    {"TestUndo",
     nullptr,
     CommandHandler<RunSelfTest<TestUndo>>(),
     "Self-test: save points, undo, redo and switched-off undo.",
     nullptr,
     {}},
    {"TestObjSys",
     nullptr,
     CommandHandler<RunSelfTest<TestObjSys>>(),
     "Self-test: a sequential domain of two sections, the object printer, undo and the dump.",
     nullptr,
     {}},
    {"tsContainerTest",
     "long level",
     CommandHandler<ContainerTestCmd>(),
     "Run the container self-tests: level 0 (or none) runs all six, 1 to 6 one of them.",
     nullptr,
     {{"<level:i>", nullptr}, {"", "level = 0"}}},
};

}  // namespace

void SelfTestInitCommands() { RegisterCommands(kCommands); }
