/*
 * Tests a stack of fixed-size records reached through a handle, with text copied in and out. The
 * fixture makes a stack of four-byte records for each test and disposes of it afterwards. Popped
 * and flushed records stay allocated, so the tests watch numRecords apart from the height to tell
 * reuse from growth.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/lists/RecordStack.h"
#include "ovcore/platform/AllocFault.h"

#include "OutOfMemoryWalk.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

class RecordStackTest : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        stack = NewStack(4);
    }
    void TearDown() override { DisposeStack(stack); }
    void Push(const char* text) { PushRecord(stack, text); }
    std::string Get(int32_t index) {
        char out[5] = "????";
        GetRecord(stack, index, out);
        return out;
    }
    std::string Pop() {
        char out[5] = "????";
        PopRecord(stack, out);
        return out;
    }
    StackHdl stack = nullptr;
};

TEST_F(RecordStackTest, PushGetAndPop) {
    EXPECT_EQ(GetStackHeight(stack), 0);
    Push("AAAA");
    Push("BBBB");
    Push("CCCC");
    EXPECT_EQ(Get(0), "AAAA");
    EXPECT_EQ(Get(1), "BBBB");
    EXPECT_EQ(Get(2), "CCCC");
    // An index outside the stack is clamped: 7 gives the top record and -3 the bottom one.
    EXPECT_EQ(Get(7), "CCCC");
    EXPECT_EQ(Get(-3), "AAAA");
    EXPECT_EQ(Pop(), "CCCC");
    EXPECT_EQ(GetStackHeight(stack), 2);
    EXPECT_EQ((*stack)->numRecords, 4);  // the popped record stays for reuse
}

TEST_F(RecordStackTest, MaximumDropsTheOldestOnAnAllocatingPush) {
    SetStackMax(stack, 2);
    Push("AAAA");
    Push("BBBB");
    Push("CCCC");
    EXPECT_EQ(GetStackHeight(stack), 2);
    EXPECT_EQ(Get(0), "BBBB");
    EXPECT_EQ(Get(1), "CCCC");
}

// A maximum of no records (or fewer) keeps nothing, instead of writing into
// the record it has just dropped.
TEST_F(RecordStackTest, MaximumOfZeroStoresNothing) {
    for (int32_t max : {0, -5}) {
        SetStackMax(stack, max);
        Push("AAAA");
        EXPECT_EQ(GetStackHeight(stack), 0);
        EXPECT_EQ((*stack)->numRecords, 1);
    }
}

TEST_F(RecordStackTest, FlushKeepsHandlesAndPushReusesThem) {
    Push("AAAA");
    Push("BBBB");
    FlushStack(stack);
    EXPECT_EQ(GetStackHeight(stack), 0);
    EXPECT_EQ(Get(0), "????");
    // The next allocation would fail, so CCCC can arrive only in a record kept by the flush.
    ovcore::platform::SetAllocFailAfterForTesting(1);
    Push("CCCC");  // no allocation
    ovcore::platform::SetAllocFailAfterForTesting(0);
    EXPECT_EQ(Get(0), "CCCC");
}

TEST_F(RecordStackTest, PopOfAnEmptyStackIsFatalAndChangesNothing) {
    ovtest::RecordingFatal fatal;
    Push("AAAA");
    EXPECT_EQ(Pop(), "AAAA");
    EXPECT_EQ(Pop(), "????");
    EXPECT_EQ(fatal.LastMessage(), "Too many pops");
    EXPECT_EQ(GetStackHeight(stack), 0);
    Push("BBBB");
    EXPECT_EQ(Get(0), "BBBB");
}

TEST_F(RecordStackTest, OddRecordSizeCopiesExactlyThatMany) {
    StackHdl three = NewStack(3);
    PushRecord(three, "xyzw");
    char out[4] = {'-', '-', '-', '-'};
    GetRecord(three, 0, out);
    // out has no terminator, so the length is given; the dash shows that the fourth byte was not
    // touched.
    EXPECT_EQ(std::string(out, 4), "xyz-");
    DisposeStack(three);
}

TEST_F(RecordStackTest, OutOfMemoryLeavesTheStackAsItWas) {
    StackHdl s = nullptr;
    ovtest::OutOfMemoryWalk walk{[&] { s = NewStack(8); },
                                 [&] {
                                     for (int i = 0; i < 20; ++i) PushRecord(s, "12345678");
                                 },
                                 [&](bool) { EXPECT_EQ(GetStackHeight(s), (*s)->numRecords - 1); },
                                 [&] { DisposeStack(s); }};
    EXPECT_GT(ovtest::WalkOutOfMemory(walk), 0);
}

}  // namespace OVTEST_FILE
}  // namespace
