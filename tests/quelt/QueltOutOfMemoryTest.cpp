// Out of memory in the command language: every allocation of a command line
// fails in turn; the line raises "MEM_OUT_OF_MEMORY" (under whatever level
// it adds), changes nothing and leaves nothing allocated.
#include <string>

#include "../lists/OutOfMemoryWalk.h"
#include "NewFault.h"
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

// The language brought up while operator new fails at each allocation in
// turn, then brought up again as a host retries: every command then runs
// with all of its templates.
TEST_F(QueltOutOfMemory, ABringUpThatRanOutOfMemoryCanBeMadeAgain) {
    for (int64_t n = 1; n < 100000; ++n) {
        SCOPED_TRACE(n);
        qtest::FreshQuelt();
        OvtResetState();
        bool fired = false;
        {
            const ovtest::ScopedNewFault fault(n);
            try {
                OvtInit();
            } catch (...) {
            }
            fired = fault.Fired();
        }
        OvtInit();
        SetVariable("v", "", scopeGlobal);
        for (const char* line : {"put 1 into v", "put 2 before v", "put 3 after v", "add 4 to v"}) {
            SCOPED_TRACE(line);
            EXPECT_EQ(ovtest::RaisedCode([&] { Line(line); }), "");
        }
        EXPECT_EQ(Var("v"), "217");
        if (!fired || HasFailure()) break;
    }
}

}  // namespace OVTEST_FILE
}  // namespace
