// The console command of the container self-tests.
#include "ovcore/selftest/ContainerTestInitCommands.h"

#include <cstdint>

#include "ovcore/quelt/CommandTable.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/selftest/tsContainerTest.h"

namespace {

// The unary plus throws the error, so a zero answer from tsContainerTest leaves here as an
// exception; any other value returns normally.
void ContainerTestCmd(int32_t level) {
    if (!tsContainerTest(level)) +XError("TS_CONTAINER_TEST_FAILED", 0);
}

// The empty pattern supplies level 0 itself, so the handler gets a level either way.
constexpr CommandRow kCommands[] = {
    {"tsContainerTest",
     "long level",
     CommandHandler<ContainerTestCmd>(),
     "Run the container self-tests: level 0 (or none) runs all six, 1 to 6 one of them.",
     nullptr,
     {{"<level:i>", nullptr}, {"", "level = 0"}}},
};

}  // namespace

void ContainerTestInitCommands() { RegisterCommands(kCommands); }
