// The container self-test driver: its level table, its verdicts, faulty
// containers (the test hook that breaks one container operation), the order
// of the addresses the sortable-array test prints, and the tests under
// out-of-memory.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/platform/AllocFault.h"
#include "ovcore/quelt/Quelt.h"
#include "ovcore/selftest/SelfTestCommands.h"
#include "ovcore/selftest/internal/BrokenContainerOp.h"
#include "ovcore/selftest/internal/ContainerTestGuard.h"
#include "ovcore/selftest/internal/ContainerTests.h"
#include "ovcore/selftest/tsContainerTest.h"

#include "../lists/OutOfMemoryWalk.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using ovcore::detail::BrokenContainerOp;
using ovtest::RaisedCode;

constexpr const char* kHeader = "\n\n  tsContainer Tests...";
constexpr const char* kLabels[] = {
    "\n\t tsBlockAllocNodeTest : ", "\n\t tsIndirectDynSparseBlockArrayTest : ",
    "\n\t AObjSmartPtrTestAll : ",  "\n\t tsArrayTest : ",
    "\n\t tsSortableArrayTest : ",  "\n\t tsSearchSortableArrayTest : "};

// Breaks one container operation for the scope.
class ScopedBrokenOp {
public:
    explicit ScopedBrokenOp(BrokenContainerOp op) { ovcore::detail::BreakContainerOpForTesting(op); }
    ~ScopedBrokenOp() { ovcore::detail::BreakContainerOpForTesting(BrokenContainerOp::kNone); }
    ScopedBrokenOp(const ScopedBrokenOp&) = delete;
    ScopedBrokenOp& operator=(const ScopedBrokenOp&) = delete;
};

class tsContainerTestTest : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpMemory(); }
    // The verdict printed after each label, in label order ("" for a test
    // whose label is not there).
    static std::vector<std::string> Verdicts(const std::string& text) {
        std::vector<std::string> out;
        for (const char* label : kLabels) {
            const size_t at = text.find(label);
            if (at == std::string::npos) {
                out.emplace_back();
                continue;
            }
            const size_t from = at + std::string(label).size();
            out.push_back(text.substr(from, text.find('\n', from) + 1 - from));
        }
        return out;
    }
    ovtest::CapturePrintf printed;
};

TEST_F(tsContainerTestTest, LevelsOutsideTheTablePrintOnlyTheHeaderAndPass) {
    for (const int32_t level : {7, 100, -1, INT32_MIN}) {
        SCOPED_TRACE(level);
        printed.Clear();
        EXPECT_EQ(tsContainerTest(level), 1);
        EXPECT_EQ(printed.Text(), kHeader);
    }
}

TEST_F(tsContainerTestTest, EachLevelRunsItsOneTestAfterTheHeader) {
    for (int32_t level = 1; level <= 6; ++level) {
        SCOPED_TRACE(level);
        printed.Clear();
        EXPECT_EQ(tsContainerTest(level), 1);
        const std::string text = printed.Text();
        EXPECT_EQ(text.rfind(kHeader, 0), 0u);
        const std::string tail = ovtest::Cat({kLabels[level - 1], "PASSED\n"});
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
        for (int32_t other = 1; other <= 6; ++other) {
            if (other != level) {
                EXPECT_EQ(text.find(kLabels[other - 1]), std::string::npos) << other;
            }
        }
        // The block-allocation, smart-pointer, array and search tests print nothing of their own.
        if (level == 1 || level == 3 || level == 4 || level == 6) {
            EXPECT_EQ(text, ovtest::Cat({kHeader, tail}));
        }
    }
}

TEST_F(tsContainerTestTest, LevelZeroRunsAllSixInOrder) {
    EXPECT_EQ(tsContainerTest(0), 1);
    const std::string text = printed.Text();
    size_t last = 0;
    for (const char* label : kLabels) {
        const size_t at = text.find(label);
        ASSERT_NE(at, std::string::npos) << label;
        EXPECT_GT(at, last);
        last = at;
    }
    EXPECT_EQ(Verdicts(text), std::vector<std::string>(6, "PASSED\n"));
}

// A faulty container, one operation misbehaving as a test builds its
// containers: the driver prints FAILED after exactly the test that uses it
// (the smart-pointer test passes its error on instead, which ends the run)
// and runs the others; a failed check prints no failure line of its own,
// and nothing is left allocated.
TEST_F(tsContainerTestTest, AFaultyContainerFailsExactlyItsTest) {
    struct Row {
        BrokenContainerOp fault;
        int32_t level;
        const char* passedOn;  // the error the test passes on, or null: FAILED
    };
    for (const Row& row : {Row{BrokenContainerOp::kTrimKeepsANode, 1, nullptr},
                           Row{BrokenContainerOp::kCopyConstructMakesDefault, 2, nullptr},
                           Row{BrokenContainerOp::kSmartPtrAssignKeepsOwner, 3, "WHAT?"},
                           Row{BrokenContainerOp::kFreeAllKeepsStorage, 4, nullptr},
                           Row{BrokenContainerOp::kAppendWrongValue, 5, nullptr},
                           Row{BrokenContainerOp::kFindSkipsLast, 6, nullptr}}) {
        SCOPED_TRACE(row.level);
        const ScopedBrokenOp broken(row.fault);
        const ovtest::MemCounts before = ovtest::MemNow();
        printed.Clear();
        std::vector<std::string> expected(6, "PASSED\n");
        if (row.passedOn) {
            EXPECT_EQ(RaisedCode([] { tsContainerTest(0); }), row.passedOn);
            std::fill(expected.begin() + row.level - 1, expected.end(), "");
        } else {
            EXPECT_EQ(tsContainerTest(0), 0);
            expected[row.level - 1] = "FAILED\n";
        }
        EXPECT_EQ(Verdicts(printed.Text()), expected);
        EXPECT_EQ(printed.Text().find("test failed due to"), std::string::npos);
        printed.Clear();
        if (row.passedOn) {
            EXPECT_EQ(RaisedCode([&] { tsContainerTest(row.level); }), row.passedOn);
            EXPECT_EQ(printed.Text(), kHeader);
        } else {
            EXPECT_EQ(tsContainerTest(row.level), 0);
            EXPECT_EQ(printed.Text().substr(printed.Text().size() - 7), "FAILED\n");
        }
        EXPECT_EQ(ovtest::MemNow(), before);
    }
}

// The addresses of the elements, listed under each heading of an array.
std::vector<unsigned long> AddressesUnder(const std::string& text, const std::string& heading) {
    std::vector<unsigned long> out;
    size_t at = text.find(heading);
    if (at == std::string::npos) return out;
    at += heading.size();
    for (;;) {
        const size_t line = text.find("\n ", at);
        const size_t address = text.find("address = ", at);
        if (line != at || address == std::string::npos || address > text.find('\n', at + 1)) break;
        out.push_back(std::strtoul(text.c_str() + address + 10, nullptr, 16));
        at = text.find('\n', at + 1);
        if (at == std::string::npos) break;
    }
    return out;
}

TEST_F(tsContainerTestTest, SortsByAddressOrderTheAddresses) {
    ASSERT_TRUE(tsSortableArrayTest());
    const std::string text = printed.Text();
    for (const char* name : {"theStructSortableArray", "theClassSortableArray", "theAttrListSortableArray"}) {
        SCOPED_TRACE(name);
        const std::string unsorted = ovtest::Cat({"\n\n ", name, " unsorted by address\n"});
        const std::string ascend = ovtest::Cat({"\n\n ", name, " after override sort ascend\n"});
        const std::string descend = ovtest::Cat(
            {"\n\n ", name, " after another default sort after the default has been changed to descend\n"});
        const std::vector<unsigned long> before = AddressesUnder(text, unsorted);
        const std::vector<unsigned long> up = AddressesUnder(text, ascend);
        const std::vector<unsigned long> down = AddressesUnder(text, descend);
        ASSERT_EQ(before.size(), 16u);
        ASSERT_EQ(up.size(), 16u);
        ASSERT_EQ(down.size(), 16u);
        for (size_t i = 1; i < 16; ++i) {
            EXPECT_LT(up[i - 1], up[i]) << i;
            EXPECT_GT(down[i - 1], down[i]) << i;
        }
        // The same sixteen objects: the sorts move entries, not elements.
        EXPECT_EQ(std::vector<unsigned long>(down.rbegin(), down.rend()), up);
    }
}

// ---- the console command

TEST_F(tsContainerTestTest, TheCommandRunsALevelAndFailsWithTheDriver) {
    QueltResetState();
    QueltInitState();
    OvtResetState();
    OvtInit();
    SelfTestInitCommands();
    auto run = [](const char* line) {
        std::string text(line);
        DoCommand(text.data());
    };
    run("tsContainerTest 4");
    EXPECT_EQ(printed.Text(), ovtest::Cat({kHeader, kLabels[3], "PASSED\n"}));
    printed.Clear();
    run("tsContainerTest");  // level 0 when left out
    EXPECT_EQ(Verdicts(printed.Text()), std::vector<std::string>(6, "PASSED\n"));
    const ScopedBrokenOp broken(BrokenContainerOp::kTrimKeepsANode);
    printed.Clear();
    EXPECT_EQ(RaisedCode([&] { run("tsContainerTest 1"); }), "TS_CONTAINER_TEST_FAILED");
    EXPECT_EQ(printed.Text(), ovtest::Cat({kHeader, kLabels[0], "FAILED\n"}));
    OvtResetState();
    QueltResetState();
}

// ---- the form the tests share

TEST_F(tsContainerTestTest, TheTestFormNamesEveryErrorButAFailedCheck) {
    struct Row {
        const char* name;
        std::function<void()> body;
        bool passed;
        const char* line;  // the failure line, or "" for none
    };
    const Row rows[] = {
        {"nothing raised", [] {}, true, ""},
        {"failed check", [] { ovcore::detail::TestCheck(false); }, false, ""},
        {"failed check under another code",
         [] {
             XError e("TS_CONTAINER_TEST_FAILED", 0);
             xreraise(e, "OUTER", 0);
         },
         false, ""},
        {"other error", [] { +XError("MEM_OUT_OF_MEMORY", 0); }, false,
         "\n T test failed due to MEM_OUT_OF_MEMORY exception\n\n"},
        {"standard exception", [] { throw std::runtime_error("boom"); }, false,
         "\n T test failed due to std::exception exception\n\n"},
        {"anything else", [] { throw 5; }, false,
         "\n T test failed due to A serious error has occurred!\nIt is recommended that you restart the "
         "application immediately. exception\n\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        printed.Clear();
        EXPECT_EQ(ovcore::detail::RunContainerTest("T", row.body), row.passed);
        EXPECT_EQ(printed.Text(), row.line);
    }
}

TEST_F(tsContainerTestTest, TheAppendLoopNamesTheFailingCycleAndPassesTheErrorOn) {
    std::vector<int32_t> done;
    EXPECT_EQ(RaisedCode([&] {
                  ovcore::detail::RunAppendCycles(16, [&](int32_t k) {
                      if (k == 9) +XError("TS_IDSBA_NO_EMPTY_SLOT_AVAIL", 0);
                      done.push_back(k);
                  });
              }),
              "TS_IDSBA_NO_EMPTY_SLOT_AVAIL");
    EXPECT_EQ(printed.Text(), "\n Loop append failed on appending 9 -nth item");
    EXPECT_EQ(done.size(), 8u);
    printed.Clear();
    ovcore::detail::RunAppendCycles(16, [&](int32_t k) { done.push_back(k); });
    EXPECT_EQ(printed.Text(), "");
    EXPECT_EQ(done.size(), 24u);
}

// ---- out of memory

TEST_F(tsContainerTestTest, OutOfMemoryInTheSmartPointerTestPassesOnAndLeavesNothingBehind) {
    ASSERT_TRUE(AObjSmartPtrTestAll());  // first-use registrations are not leaks
    const int failures =
        ovtest::WalkOutOfMemory({[] {}, [] { EXPECT_TRUE(AObjSmartPtrTestAll()); }, [](bool) {}, [] {}});
    EXPECT_GT(failures, 7);  // two lists and five copies at least
}

// Every allocation of the memory layer that a test makes fails in turn: the
// test answers false, names the error (after the loop line when an append
// cycle failed) and leaves nothing allocated.
TEST_F(tsContainerTestTest, OutOfMemoryAnywhereInATestAnswersFalseAndNamesIt) {
    struct Row {
        bool (*test)();
        const char* name;
        bool appendLoop;  // the test has a guarded loop of appends
    };
    for (const Row& row :
         {Row{tsIndirectDynSparseBlockArrayTest, "tsIndirectDynSparseBlockArrayTest", true},
          Row{tsArrayTest, "tsArrayTest", true}, Row{tsSortableArrayTest, "tsSortableArrayTest", false},
          Row{tsSearchSortableArrayTest, "tsSearchSortableArray", false}}) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(row.test());
        const std::string line =
            ovtest::Cat({"\n ", row.name, " test failed due to MEM_OUT_OF_MEMORY exception\n\n"});
        int32_t n = 1;
        int32_t loops = 0;
        for (;; ++n) {
            const ovtest::MemCounts before = ovtest::MemNow();
            printed.Clear();
            ovcore::platform::SetAllocFailAfterForTesting(n);
            const bool passed = row.test();
            const bool reached = ovcore::platform::AllocationsSinceArmedForTesting() >= n;
            ovcore::platform::SetAllocFailAfterForTesting(0);
            EXPECT_EQ(ovtest::MemNow(), before) << n;
            if (!reached) {
                EXPECT_TRUE(passed);
                break;
            }
            const std::string text = printed.Text();
            ASSERT_FALSE(passed) << n;
            ASSERT_EQ(text.substr(text.size() - std::min(text.size(), line.size())), line) << n;
            const size_t loop = text.find("\n Loop append failed on appending ");
            if (loop != std::string::npos) {
                ++loops;
                EXPECT_EQ(text.find('\n', loop + 1), text.size() - line.size()) << n;
            }
        }
        EXPECT_GT(n, 16);
        EXPECT_EQ(loops > 0, row.appendLoop);
    }
}

// Every allocation of the memory layer that a level-0 run makes fails in
// turn, one per run: the test that made it prints FAILED after its failure
// line naming "MEM_OUT_OF_MEMORY" and every other test PASSED (the
// smart-pointer test passes the error on instead, which ends the run); the
// failing test moves through the driver's order as the allocation does, and
// nothing is left allocated.
TEST_F(tsContainerTestTest, EachAllocationOfALevelZeroRunFailingFailsItsTest) {
    ASSERT_EQ(tsContainerTest(0), 1);  // first-use registrations are not leaks
    std::set<size_t> failedTests;
    size_t last = 0;
    int32_t n = 1;
    for (;; ++n) {
        SCOPED_TRACE(n);
        const ovtest::MemCounts before = ovtest::MemNow();
        printed.Clear();
        unsigned char answer = 2;
        ovcore::platform::SetAllocFailAfterForTesting(n);
        const XError e = ovtest::Caught([&] { answer = tsContainerTest(0); });
        const bool reached = ovcore::platform::AllocationsSinceArmedForTesting() >= n;
        ovcore::platform::SetAllocFailAfterForTesting(0);
        EXPECT_EQ(ovtest::MemNow(), before);
        std::vector<std::string> verdicts = Verdicts(printed.Text());
        if (!reached) {
            EXPECT_EQ(answer, 1);
            EXPECT_EQ(verdicts, std::vector<std::string>(6, "PASSED\n"));
            break;
        }
        size_t failed = 0;
        std::vector<std::string> expected(6, "PASSED\n");
        if (e.GetCode()) {  // only the smart-pointer test passes errors on
            EXPECT_TRUE(e.FindCode("MEM_OUT_OF_MEMORY")) << e.GetCode();
            failed = 2;
            std::fill(expected.begin() + 2, expected.end(), "");
        } else {
            EXPECT_EQ(answer, 0);
            failed = std::find(verdicts.begin(), verdicts.end(), "FAILED\n") - verdicts.begin();
            ASSERT_LT(failed, 6u) << printed.Text();
            expected[failed] = "FAILED\n";
            EXPECT_NE(printed.Text().find(" test failed due to MEM_OUT_OF_MEMORY exception\n\n"),
                      std::string::npos);
        }
        EXPECT_EQ(verdicts, expected);
        EXPECT_GE(failed, last);
        last = failed;
        failedTests.insert(failed);
    }
    // Every test but the block-allocation node test, whose nodes come from
    // the C++ runtime rather than the memory layer, allocates.
    for (size_t test = 1; test < 6; ++test) EXPECT_EQ(failedTests.count(test), 1u) << test;
    EXPECT_GT(n, 200);
}

}  // namespace OVTEST_FILE
}  // namespace
