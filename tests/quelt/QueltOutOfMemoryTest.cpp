// Out of memory in the command language: every allocation of a command line
// fails in turn; the line raises "MEM_OUT_OF_MEMORY" (under whatever level
// it adds), changes nothing and leaves nothing allocated.
#include <string>

#include "../lists/OutOfMemoryWalk.h"
#include "QueltTestHelpers.h"

namespace {
namespace OVTEST_FILE {

// The language as a host brings it up.
class QueltOutOfMemory : public qtest::QueltTest {
protected:
    void SetUp() override {
        QueltTest::SetUp();
        OvtResetState();
        OvtInit();
    }
    void TearDown() override { OvtResetState(); }
};

std::string Var(const char* name) {
    std::string text;
    return ReadVariableAsText(name, &text) ? text : "(none)";
}

void Line(const char* text) {
    std::string line(text);
    DoCommand(line.data());
}

TEST_F(QueltOutOfMemory, EveryAllocationOfACommandLineFailsCleanly) {
    struct Case {
        const char* line;
        const char* after;
    };
    const Case cases[] = {
        {"put \"abc\" & \"def\" & 12 into v", "abcdef12"},
        {"add 2 * 3 to v", "13"},
        {"put \"x\" && v after v", "7x 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ovtest::OutOfMemoryWalk walk;
        walk.make = [] { SetVariable("v", "7", scopeGlobal); };
        walk.op = [&] { Line(c.line); };
        walk.verify = [&](bool failed) { EXPECT_EQ(Var("v"), failed ? "7" : c.after); };
        walk.drop = [] {};
        EXPECT_GT(ovtest::WalkOutOfMemory(walk), 0);
    }
}

}  // namespace OVTEST_FILE
}  // namespace
