/*
 * Exercises a logging interface that stays inert: subsystem queries and definitions answer false,
 * the write calls print nothing, and only the test-event call prints a line. The rest covers
 * ThreadTimes, whose elapsed getters also store the reading they are given, so the order of calls
 * matters there.
 */
#include <type_traits>

#include "ovcore/debug/CoreLog.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

TEST(CoreLog, NoSubsystemEverLogs) {
    auto noneLogging = [] {
        for (int16_t s = -1; s <= 7; ++s)
            if (CoreLogIsSubSysLogging(s)) return false;
        return true;
    };
    EXPECT_TRUE(noneLogging());
    CoreLog_Init(true, true);
    EXPECT_TRUE(noneLogging());
    // Subsystem 3 lies inside the range noneLogging walks, so a switch that took effect would fail
    // both checks below.
    CoreLogSetSubSysLogging(3, true);
    EXPECT_FALSE(CoreLogIsSubSysLogging(3));
    EXPECT_TRUE(noneLogging());
}

TEST(CoreLog, DefinitionsAreRefusedAndBuffersLeftAlone) {
    EXPECT_FALSE(CoreLogDefineEvent(1, "event", "%d"));
    EXPECT_FALSE(CoreLogDefineState(1, 2, "state"));
    EXPECT_FALSE(CoreLogDefineEventAsThreadCreationTime(1, "created"));
    EXPECT_FALSE(CoreLogDefineEventAsThreadExitTime(1, "exited"));
    EXPECT_FALSE(CoreLogDefineEventAsThreadKernelTime(1, "kernel"));
    EXPECT_FALSE(CoreLogDefineEventAsThreadUserTime(1, "user"));

    int marker = 0;
    // Starts as a non-null address, so a refused init that still wrote through the pointer would
    // show.
    void* buffer = &marker;
    EXPECT_FALSE(CoreLogInitBuffer("name", "path", &buffer, 4096));
    EXPECT_EQ(buffer, &marker);

    // Capturing starts after the definitions, so the empty text covers the three log calls and the
    // flush.
    ovtest::CapturePrintf printed;
    char text[] = "text";
    CoreLogLong(3, 1, 7, buffer);
    CoreLogDouble(3, 1, 0.5, buffer);
    CoreLogString(3, 1, text, buffer);
    CoreLog_FlushBuffers(buffer);
    EXPECT_EQ(printed.Text(), "");
}

TEST(CoreLog, TestEventsSayThereIsNoElog) {
    ovtest::CapturePrintf printed;
    CoreLog_LogTestEvents();
    EXPECT_EQ(printed.Text(), "\n CoreLog not available... no ELOG\n");
}

TEST(CoreLogThreadTimes, StartsAtZeroAndStoresEachField) {
    static_assert(std::is_standard_layout_v<ThreadTimes> && !std::is_polymorphic_v<ThreadTimes>);
    ThreadTimes times;
    EXPECT_EQ(times.GetCreationTime(), 0u);
    EXPECT_EQ(times.GetExitTime(), 0u);
    EXPECT_EQ(times.GetElapsedKernelTime(0), 0u);
    EXPECT_EQ(times.GetElapsedUserTime(0), 0u);

    times.SetCreationTime(11);
    times.SetExitTime(22);
    times.SetKernelTime(33);
    times.SetUserTime(44);
    ThreadTimes copy;
    copy = times;
    EXPECT_EQ(copy.GetCreationTime(), 11u);
    EXPECT_EQ(copy.GetExitTime(), 22u);
    // The stored value shows only indirectly: 33 - 33 is 0 only if the copy took 33.
    EXPECT_EQ(copy.GetElapsedKernelTime(33), 0u);
    EXPECT_EQ(copy.GetElapsedUserTime(44), 0u);

    times.ClearAllTimes();
    EXPECT_EQ(times.GetCreationTime(), 0u);
    EXPECT_EQ(times.GetExitTime(), 0u);
    EXPECT_EQ(times.GetElapsedKernelTime(5), 5u);
    EXPECT_EQ(times.GetElapsedUserTime(6), 6u);
}

TEST(CoreLogThreadTimes, ElapsedTimeIsSinceTheLastReading) {
    ThreadTimes times;
    times.SetUserTime(40);
    // 100 - 40 gives 60 and leaves 100 stored, hence 0 next and then 130 - 100 = 30.
    EXPECT_EQ(times.GetElapsedUserTime(100), 60u);
    EXPECT_EQ(times.GetElapsedUserTime(100), 0u);
    EXPECT_EQ(times.GetElapsedUserTime(130), 30u);

    times.SetKernelTime(0xFFFFFFF0u);  // the counter wrapped
    // Unsigned subtraction wraps: 0x10 steps up to zero and 0x10 beyond make 0x20.
    EXPECT_EQ(times.GetElapsedKernelTime(0x10), 0x20u);
    EXPECT_EQ(times.GetElapsedKernelTime(0x10), 0u);
    EXPECT_EQ(times.GetElapsedUserTime(130), 0u);  // the fields are apart
}

}  // namespace OVTEST_FILE
}  // namespace
