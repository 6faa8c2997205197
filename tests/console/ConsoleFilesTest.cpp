// Where the console's files land: LogCalls in the host's temporary
// directory, consoleloG's log in the current directory (never the root).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ovcore/filesys/FSutils.h"
#include "ovcore/quelt/CallDef.h"
#include "ovcore/quelt/UnitTest.h"
#include "ovcore/quelt/internal/QueltTesting.h"

#include "ConsoleTestSupport.h"
#include "TestSupport.h"
#include "console/ConsoleHost.h"

namespace fs = std::filesystem;

namespace {
namespace OVTEST_FILE {

// The console's output goes to a scratch file for the test.
class ConsoleFiles : public ::testing::Test {
protected:
    void SetUp() override {
        consoletest::ForgetTheConsole();  // brought up in every test, as in a process of its own
        ovconsole::BringUp();
        out_ = std::tmpfile();
        ovconsole::SetStreams(stdin, out_);
    }
    void TearDown() override {
        ovconsole::SetStreams(stdin, stdout);
        std::fclose(out_);
    }
    std::FILE* out_ = nullptr;
};

TEST_F(ConsoleFiles, LogCallsWritesInTheTemporaryDirectory) {
    ASSERT_TRUE(HasFSTempDir());
    const std::string name = "ovcalls" + std::to_string(getpid());
    const char* tmp = std::getenv("TMPDIR");
    const fs::path expected = fs::path(tmp && *tmp ? tmp : "/tmp") / name;
    EXPECT_TRUE(ovconsole::RunLine("LogCalls " + name));
    EXPECT_TRUE(fs::exists(expected)) << expected;
    SetParmdumpRoutine(nullptr);  // the calls of the other tests are not logged
    fs::remove(expected);
}

TEST_F(ConsoleFiles, ConsoleLogWritesInTheCurrentDirectory) {
    const fs::path before = fs::current_path();
    fs::current_path(ovtest::TestDir());
    EXPECT_TRUE(ovconsole::RunLine("consoleloG mylog"));
    EXPECT_TRUE(ovconsole::RunLine("consolelogofF"));
    EXPECT_TRUE(fs::exists(fs::path(ovtest::TestDir()) / "mylog.log"));
    EXPECT_FALSE(fs::exists("/mylog.log"));
    fs::current_path(before);
}

}  // namespace OVTEST_FILE
}  // namespace
