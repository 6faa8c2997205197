#include <chrono>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/diag/ClassProfiler.h"
#include "ovcore/diag/internal/DiagTesting.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/object/AObject.h"
#include "ovcore/platform/AllocFault.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"

#include "Deadline.h"
#include "NewFault.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

class Small : public AObject {
public:
    OV_DECLARE_CLASS(Small, AObject)
};
class Unseen : public AObject {  // made only while the profiler is stopped
public:
    OV_DECLARE_CLASS(Unseen, AObject)
};
class Walked : public AObject {  // counted only by the out-of-memory walk
public:
    OV_DECLARE_CLASS(Walked, AObject)
};
class Large : public AObject {
public:
    OV_DECLARE_CLASS(Large, AObject)
    char payload[200] = {};
};

template <class T>
T* Make() {
    T* object = new T;
    object->IObject();
    return object;
}

class ClassProfilerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        ResetClassProfilerForTesting();  // no dictionary yet, as in a fresh process
        AObject::InstallLogRoutines(LogObjCreated, LogObjDisposed);
    }
    void TearDown() override {
        StopClassProfiler();
        AObject::InstallLogRoutines(nullptr, nullptr);
    }
    static void Expect(const char* name, int32_t created, int32_t disposed) {
        int32_t c = -1, d = -1, size = 0;
        ASSERT_TRUE(GetClassProfile(name, &c, &d, &size)) << name;
        EXPECT_EQ(c, created) << name;
        EXPECT_EQ(d, disposed) << name;
    }
};

TEST_F(ClassProfilerTest, WhileStoppedNothingIsCounted) {
    ovtest::CapturePrintf out;
    PrintClassProfile(10, 1);
    EXPECT_EQ(out.Text(), "Class Dictionary empty\n");
    Make<Unseen>()->Dispose();
    int32_t c, d, s;
    EXPECT_FALSE(GetClassProfile("Unseen", &c, &d, &s));
}

TEST_F(ClassProfilerTest, RowsShowLiveObjectsAndBytesMostFirst) {
    StartClassProfiler();
    std::vector<AObject*> objects;
    for (int i = 0; i < 10; ++i) objects.push_back(Make<Small>());
    for (int i = 0; i < 4; ++i) objects[i]->Dispose();
    std::vector<AObject*> large;
    for (int i = 0; i < 2; ++i) large.push_back(Make<Large>());
    Expect("Small", 10, 4);
    Expect("Large", 2, 0);
    objects.push_back(Make<Small>());  // one more, left alive
    const int32_t small = objects.back()->Size();
    const int32_t big = large[0]->Size();

    ovtest::CapturePrintf out;
    PrintClassProfile(10, 1);
    char row[256];
    std::string expected = "\nSorted By Number\n\n";
    std::snprintf(row, sizeof row, "%-24.24s  %s               %s                    %s\n", "Class", "Size",
                  "Objects", "Bytes");
    expected += row;
    std::snprintf(row, sizeof row, "%-24.24s (%4ld)   %8ld (%8ld/%8ld)     %10ld (%ld)\n", "Small",
                  long(small), 7L, 11L, 4L, long(7 * small), long(7 * small));
    expected += row;
    std::snprintf(row, sizeof row, "%-24.24s (%4ld)   %8ld (%8ld/%8ld)     %10ld (%ld)\n", "Large", long(big),
                  2L, 2L, 0L, long(2 * big), long(7 * small + 2 * big));
    expected += row;
    EXPECT_EQ(out.Text(), expected);

    out.Clear();
    PrintClassProfile(1, 2);  // by bytes: Large first (2 x big > 7 x small), one row
    ASSERT_GT(2 * big, 7 * small);
    std::string byBytes = "\nSorted By Bytes\n\n";
    std::snprintf(row, sizeof row, "%-24.24s         %s                     %s\n", "Class", "Objects",
                  "Bytes");
    byBytes += row;
    std::snprintf(row, sizeof row, "%-24.24s (%4ld)   %8ld (%8ld/%8ld)     %10ld (%ld)\n", "Large", long(big),
                  2L, 2L, 0L, long(2 * big), long(2 * big));
    byBytes += row;
    EXPECT_EQ(out.Text(), byBytes);

    out.Clear();
    PrintClassProfile(10, 3);
    EXPECT_EQ(out.Text(), "");
    StopClassProfiler();
    for (size_t i = 4; i < objects.size(); ++i) objects[i]->Dispose();
    for (AObject* o : large) o->Dispose();
}

TEST_F(ClassProfilerTest, AfterAResetAClassWithoutCountsUsesItsRowButPrintsNothing) {
    StartClassProfiler();
    AObject* a = Make<Small>();
    AObject* b = Make<Large>();
    ResetClassProfiler();
    b->Dispose();  // Large: 0 created, 1 disposed, so -1 live: after Small's empty record
    Expect("Small", 0, 0);
    Expect("Large", 0, 1);
    char header[128];
    std::snprintf(header, sizeof header, "%-24.24s  %s               %s                    %s\n", "Class",
                  "Size", "Objects", "Bytes");
    const std::string heading = std::string("\nSorted By Number\n\n") + header;
    ovtest::CapturePrintf out;
    PrintClassProfile(1, 1);  // the one row goes to Small, which prints nothing
    EXPECT_EQ(out.Text(), heading);
    out.Clear();
    PrintClassProfile(100, 1);  // with rows to spare, Large prints
    EXPECT_EQ(out.Text().find("Small"), std::string::npos) << out.Text();
    EXPECT_NE(out.Text().find("Large"), std::string::npos) << out.Text();
    StopClassProfiler();
    a->Dispose();
}

// A class of 1 GB objects, three alive: its bytes and the running total pass
// 32 bits (they used to overflow a 32-bit product).
class Huge : public AObject {
public:
    OV_DECLARE_CLASS(Huge, AObject)
    int32_t Size() override { return 0x40000000; }
};

TEST_F(ClassProfilerTest, BytesPastTwoGigabytesPrintWhole) {
    StartClassProfiler();
    Huge huge;  // counted directly: no gigabytes are allocated
    for (int i = 0; i < 3; ++i) LogObjCreated(&huge);
    ovtest::CapturePrintf out;
    PrintClassProfile(1, 2);
    char row[256];
    std::snprintf(row, sizeof row, "%-24.24s (%4ld)   %8ld (%8ld/%8ld)     %10ld (%ld)\n", "Huge",
                  long(0x40000000), 3L, 3L, 0L, 3221225472L, 3221225472L);
    EXPECT_NE(out.Text().find(row), std::string::npos) << out.Text();
    StopClassProfiler();
}

TEST_F(ClassProfilerTest, OutOfMemoryWhileAddingAClassLeavesItUncounted) {
    // Run n fails the nth allocation of the memory layer while the first
    // object of a class is counted: the count raises "MEM_OUT_OF_MEMORY" and
    // adds nothing, until a run makes fewer allocations and the class is in.
    InitClassProfiler();
    StartClassProfiler();
    AObject* object = Make<Small>();  // made before the walk: only the count is walked
    // In a block of the memory layer, as every object: its size is that block's.
    void* const block = OvNewPtrClear(sizeof(Walked));
    Walked& walked = *new (block) Walked;
    int failures = 0;
    for (int32_t n = 1; n < 1000; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        const ovtest::MemCounts before = ovtest::MemNow();
        ovcore::platform::SetAllocFailAfterForTesting(n);
        const XError e = ovtest::Caught([&] { LogObjCreated(&walked); });
        const bool reached = ovcore::platform::AllocationsSinceArmedForTesting() >= n;
        ovcore::platform::SetAllocFailAfterForTesting(0);
        int32_t c = 0, d = 0, size = 0;
        const bool known = GetClassProfile("Walked", &c, &d, &size);
        EXPECT_EQ(e.GetCode() != nullptr, reached) << (e.GetCode() ? e.GetCode() : "no error");
        if (!reached) {
            EXPECT_TRUE(known);
            EXPECT_EQ(c, 1);
            break;
        }
        EXPECT_TRUE(e.FindCode("MEM_OUT_OF_MEMORY")) << (e.GetCode() ? e.GetCode() : "no error");
        EXPECT_FALSE(known);
        EXPECT_EQ(ovtest::MemNow(), before);
        ++failures;
        if (HasFatalFailure()) break;
    }
    EXPECT_GT(failures, 0);
    StopClassProfiler();
    object->Dispose();
    OvDisposePtr(block);
}

TEST_F(ClassProfilerTest, CountsStayExactWhenThreadsMakeObjectsAtOnce) {
    StartClassProfiler();
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < kEach; ++i) {
                AObject* s = Make<Small>();
                AObject* l = Make<Large>();
                if (i % 2) s->Dispose();
                l->Dispose();
                if (!(i % 2)) s->Dispose();
            }
        });
    for (std::thread& t : threads) t.join();
    Expect("Small", kThreads * kEach, kThreads * kEach);
    Expect("Large", kThreads * kEach, kThreads * kEach);
}

// Whether another thread made and disposed of an object while this one
// waited for it; gives up after long enough that a loaded machine is not the
// cause (the thread, held up for good, is let go).
bool AnotherThreadMadeAnObject() {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread other([done] {
        Make<Small>()->Dispose();
        done->set_value();
    });
    const bool made = finished.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    other.detach();
    return made;
}

// A host's printf that hands each line to another thread which makes an
// object (a UI thread posting the line) and waits for it.
struct WaitingPrintf {
    static inline int lines = 0;
    static inline int stuck = 0;  // lines whose helper thread did not finish in time
    static inline int locksHeld = 0;
    static int Print(const char*, va_list) {
        ++lines;
        locksHeld += ovcore::detail::LibraryLocksHeld();
        if (stuck != 0) return 0;  // one line held up tells it
        // A profiler lock held across this call keeps the poster out for good.
        if (!AnotherThreadMadeAnObject()) ++stuck;
        return 0;
    }
};

TEST_F(ClassProfilerTest, PrintfThatWaitsForAThreadMakingObjectsDoesNotHang) {
    StartClassProfiler();
    Make<Small>()->Dispose();
    Make<Large>()->Dispose();
    WaitingPrintf::lines = WaitingPrintf::stuck = WaitingPrintf::locksHeld = 0;
    const PrintfProc previous = dbgInstallPrintf(&WaitingPrintf::Print);
    PrintClassProfile(5, 1);
    dbgInstallPrintf(previous);
    EXPECT_EQ(WaitingPrintf::lines, 4);  // heading, column heads and two rows
    EXPECT_EQ(WaitingPrintf::stuck, 0);
    EXPECT_EQ(WaitingPrintf::locksHeld, 0);
    StopClassProfiler();
}

TEST_F(ClassProfilerTest, APrintTheHeapFailsAnywhereLeavesTheProfilerUsable) {
    // Run n fails the nth allocation of the global heap during the print: the
    // print ends (raising, or printing less), and the profiler's lock is free.
    StartClassProfiler();
    Make<Small>()->Dispose();
    Make<Large>()->Dispose();
    const ovtest::CapturePrintf capture;
    int failures = 0;
    for (int64_t n = 1; n < 10000; ++n) {
        SCOPED_TRACE(n);
        bool fired = false;
        {
            const ovtest::ScopedNewFault fault(n);
            try {
                PrintClassProfile(5, 1);
            } catch (const XError&) {
            } catch (const std::bad_alloc&) {
            }
            fired = fault.Fired();
        }
        EXPECT_EQ(ovcore::detail::LibraryLocksHeld(), 0);
        // Another thread still counts objects: the lock was given back.
        std::thread other([] { Make<Small>()->Dispose(); });
        other.join();
        if (!fired) break;
        ++failures;
    }
    EXPECT_GT(failures, 0);
    int32_t c = 0, d = 0, size = 0;
    ASSERT_TRUE(GetClassProfile("Small", &c, &d, &size));
    EXPECT_EQ(c, d);
    StopClassProfiler();
}

// A host's creation routine that starts the profiler itself, as a host that
// profiles from its first object does: the dictionary's own objects pass it
// while the profiler makes the dictionary, on the same thread.
void StartingCreationRoutine(AObject* object) {
    InitClassProfiler();
    LogObjCreated(object);
}

TEST_F(ClassProfilerTest, ACreationRoutineThatStartsTheProfilerDoesNotWaitForItself) {
    AObject::InstallLogRoutines(StartingCreationRoutine, LogObjDisposed);
    StartClassProfiler();
    {
        const ovtest::Deadline deadline("an object made while its creation routine starts the profiler");
        Make<Small>()->Dispose();
    }
    Expect("Small", 1, 1);
    // A thread making objects meanwhile waited for the dictionary and counts.
    std::thread([] { Make<Small>()->Dispose(); }).join();
    Expect("Small", 2, 2);
    StopClassProfiler();
}

// A host's raise log that hands each line to a logger thread which makes an
// object, and waits for it.
struct WaitingRaiseLog {
    static inline int lines = 0;
    static inline int stuck = 0;  // lines whose logger did not finish in time
    static int Log(const char*) {
        ++lines;
        ovcore::platform::SetAllocFailAfterForTesting(0);  // the logger's objects are made
        if (stuck != 0) return 0;
        // A logger kept waiting for the dictionary's making waits for good.
        if (!AnotherThreadMadeAnObject()) ++stuck;
        return 0;
    }
};

// Run n fails the nth allocation while the dictionary is made: the raise is
// logged once the threads waiting for the making are let go, so a raise log
// that waits for a thread making objects returns; the profiler is not tried
// again, and the raise passes out of InitClassProfiler.
TEST_F(ClassProfilerTest, ARaiseLogThatWaitsForAThreadMakingObjectsDuringTheStartDoesNotHang) {
    const XLogFunc previous = xSetLogFunc(&WaitingRaiseLog::Log);
    int failures = 0;
    for (int32_t n = 1; n < 1000; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        ResetClassProfilerForTesting();
        WaitingRaiseLog::lines = WaitingRaiseLog::stuck = 0;
        ovcore::platform::SetAllocFailAfterForTesting(n);
        const XError e = ovtest::Caught([] { InitClassProfiler(); });
        ovcore::platform::SetAllocFailAfterForTesting(0);
        if (!e.GetCode()) break;
        ++failures;
        EXPECT_TRUE(e.FindCode("MEM_OUT_OF_MEMORY")) << e.GetCode();
        EXPECT_GE(WaitingRaiseLog::lines, 1);
        EXPECT_EQ(WaitingRaiseLog::stuck, 0);
        if (HasFailure()) break;
    }
    xSetLogFunc(previous);
    EXPECT_GT(failures, 0);
}

}  // namespace OVTEST_FILE
}  // namespace
