// The allocation-failure table of the diag component's calls that take one
// of its locks (the dump lock, the profiler's lock and its start,
// LockedCallWalk.h): each raises, if at all, with no lock held but the dump
// lock a dump's sections run under by design, and leaves the dump folder
// and the profiler usable.
#include <string>

#include <gtest/gtest.h>

#include "ovcore/diag/ClassProfiler.h"
#include "ovcore/diag/SystemDump.h"
#include "ovcore/diag/internal/DiagTesting.h"
#include "ovcore/object/AObject.h"

#include "LockedCallWalk.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

class Counted : public AObject {
    OV_DECLARE_CLASS(Counted, AObject)
};

// An object the profiler is told of (made once, outside the walk, and kept).
Counted& TheCounted() {
    static Counted* const object = new Counted;
    return *object;
}
void CountOneLife() {
    LogObjCreated(&TheCounted());
    LogObjDisposed(&TheCounted());
}

// A profiler whose start failed is not tried again; one that started counts.
void CountsWhenStarted(bool) {
    int32_t created = 0, disposed = 0, size = 0;
    if (GetClassProfile("Counted", &created, &disposed, &size)) {
        EXPECT_EQ(created, disposed);
    }
}

const ovtest::LockedCallRow kRows[] = {
    {"DmpSetPrefix", nullptr, [] { DmpSetPrefix("C:\\locked"); }},
    {"DmpDumpToFile", [] { DmpSetPrefix("C:\\locked"); },
     [] { (void)DmpDumpToFile("locked", nullptr, true); }},
    {"InitClassProfiler", ResetClassProfilerForTesting, InitClassProfiler},
    {"LogObjCreated, LogObjDisposed (the first count starts the profiler)",
     [] {
         (void)TheCounted();
         ResetClassProfilerForTesting();
         StartClassProfiler();
     },
     CountOneLife, CountsWhenStarted},
    {"ResetClassProfiler", nullptr, ResetClassProfiler},
    {"GetClassProfile", nullptr,
     [] {
         int32_t created = 0, disposed = 0, size = 0;
         (void)GetClassProfile("Counted", &created, &disposed, &size);
     }},
    {"PrintClassProfile",
     [] {
         (void)TheCounted();
         StartClassProfiler();
         CountOneLife();
     },
     // (The dictionary's walk turns a failure into its own error.)
     [] { PrintClassProfile(5, 1); },
     nullptr,
     {"DICT_DFE_FAILED"}},
};

class LockedCallsOutOfMemory : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        log_ = std::make_unique<ovtest::EventLogInTestDir>();
        AObject::InstallLogRoutines(LogObjCreated, LogObjDisposed);
    }
    void TearDown() override {
        StopClassProfiler();
        AObject::InstallLogRoutines(nullptr, nullptr);
        DmpSetPrefix(nullptr);
        log_.reset();
    }

private:
    std::unique_ptr<ovtest::EventLogInTestDir> log_;
};

TEST_F(LockedCallsOutOfMemory, EveryCallRaisesWithItsLocksGivenBackAndLeavesItsStateWhole) {
    const ovtest::CapturePrintf capture;
    ovtest::WalkLockedCalls(kRows);
}

}  // namespace OVTEST_FILE
}  // namespace
