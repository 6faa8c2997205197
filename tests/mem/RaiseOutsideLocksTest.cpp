// The memory layer's errors reach the host's raise log with none of the
// layer's locks held: a log routine that hands its line to a thread that
// allocates, and waits for it, must not hang the heap or the handle manager.
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/mem/AltMem.h"
#include "ovcore/mem/AltMemLock.h"
#include "ovcore/mem/OrunHandleMgr.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/mem/internal/MemHotPath.h"
#include "ovcore/platform/AllocFault.h"
#include "ovcore/runtime/XError.h"

#include "Deadline.h"
#include "FreshRegistry.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

// What the raise log saw on its calls.
struct LogSaw {
    int lines = 0;
    int heapHolds = 0;      // holds of the small-block heap's lock
    int memMutexHolds = 0;  // holds of the memory mutex
    int libraryLocks = 0;   // every library lock (debug builds count them)
};
LogSaw gSaw;

// A log routine that hands its line to a thread which allocates small
// blocks and handles of both kinds, and waits for it.
int HandingOnLog(const char*) {
    ++gSaw.lines;
    gSaw.heapHolds += AltHeapLock().HoldsOfThisThread();
    gSaw.memMutexHolds += ovcore::detail::gMemoryMutex.HoldsOfThisThread();
    gSaw.libraryLocks += ovcore::detail::LibraryLocksHeld();
    const ovtest::Deadline deadline("the raise log's helper, which allocates, ends");
    std::thread helper([] {
        AltFree(AltMalloc(16));
        OvDisposeHandle(OvNewHandleOrun(8));
    });
    helper.join();
    return 0;
}

struct Case {
    const char* name;
    const char* code;
    // Raises code once (the setup it needs included); tidy undoes the setup.
    std::function<void(std::vector<void*>& made)> raise;
    std::function<void(std::vector<void*>& made)> tidy;
};

// Allocates blocks of a size one master block holds few of, failing the
// allocation after each request's own, until one needs a new master block,
// which cannot be made.
void HeapRefillFails(std::vector<void*>& made) {
    for (int i = 0; i < 1000; ++i) {
        ovcore::platform::SetAllocFailAfterForTesting(2);  // 1: the request's own check
        void* const p = AltMalloc(4000);
        ovcore::platform::SetAllocFailAfterForTesting(0);
        made.push_back(p);
    }
}

// Fills every block of the handle manager, then fails the new block.
void HandleBlockCannotBeMade(std::vector<void*>& made) {
    for (;;) {
        ovcore::platform::SetAllocFailAfterForTesting(1);
        Handle h = OrunHandleMgr::CreateHandle(nullptr);
        ovcore::platform::SetAllocFailAfterForTesting(0);
        made.push_back(h);
    }
}

const Case kCases[] = {
    {"the heap's new master block", "MEM_OUT_OF_MEMORY", HeapRefillFails,
     [](std::vector<void*>& made) {
         for (void* p : made) AltFree(p);
     }},
    {"the handle manager's new block", "MEM_OUT_OF_MEMORY", HandleBlockCannotBeMade,
     [](std::vector<void*>& made) {
         for (void* h : made) OrunHandleMgr::DeleteHandle(static_cast<Handle>(h));
     }},
    {"a handle deleted twice", "OrunMasterPointerBlock::Contains (can't delete a free handle)",
     [](std::vector<void*>&) {
         Handle h = OrunHandleMgr::CreateHandle(nullptr);
         OrunHandleMgr::DeleteHandle(h);
         OrunHandleMgr::DeleteHandle(h);
     },
     [](std::vector<void*>&) {}},
    {"a handle of another kind deleted", "OrunHandleMgr::DeleteHandle (not an Orun handle)",
     [](std::vector<void*>&) {
         char* slot = nullptr;
         OrunHandleMgr::DeleteHandle(&slot);
     },
     [](std::vector<void*>&) {}},
};

class RaiseOutsideLocks : public ::testing::Test {
protected:
    ovtest::FreshMemory fresh;  // the heap and handle blocks of a fresh process
    void SetUp() override {
        ovtest::BringUpMemory();
        AltMemInit();
    }
    void TearDown() override { ovcore::platform::SetAllocFailAfterForTesting(0); }
};

TEST_F(RaiseOutsideLocks, EachErrorIsLoggedWithTheLayersLocksGivenBack) {
    const ovtest::RecordingFatal fatal;  // the manager's failed assertion "currentBlock != NULL"
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        gSaw = LogSaw{};
        std::vector<void*> made;
        const XLogFunc previous = xSetLogFunc(&HandingOnLog);
        const std::string code = ovtest::RaisedCode([&] { c.raise(made); });
        xSetLogFunc(previous);
        c.tidy(made);
        EXPECT_EQ(code, c.code);
        EXPECT_GE(gSaw.lines, 1);
        EXPECT_EQ(gSaw.heapHolds, 0);
        EXPECT_EQ(gSaw.memMutexHolds, 0);
        EXPECT_EQ(gSaw.libraryLocks, 0);
    }
}

// A nested take, which the lock analysis cannot follow.
OVTEST_LOCK_ANALYSIS_OFF
TEST_F(RaiseOutsideLocks, EveryTakeOfTheLayersLocksCountsForTheDoor) {
#ifdef NDEBUG
    GTEST_SKIP() << "locks are counted in debug builds only";
#endif
    const int before = ovcore::detail::LibraryLocksHeld();
    {
        HeapLock::Held outer(AltHeapLock());
        HeapLock::Held inner(AltHeapLock());  // taken again by its holder
        EXPECT_EQ(ovcore::detail::LibraryLocksHeld(), before + 2);
        inner.Unlock();
        EXPECT_EQ(ovcore::detail::LibraryLocksHeld(), before + 1);
        inner.Relock();
    }
    EXPECT_EQ(ovcore::detail::LibraryLocksHeld(), before);
    {
        const OvMemLockGuard memory;
        EXPECT_EQ(ovcore::detail::LibraryLocksHeld(), before + 1);
    }
    EXPECT_EQ(ovcore::detail::LibraryLocksHeld(), before);
}
OVTEST_LOCK_ANALYSIS_ON

}  // namespace OVTEST_FILE
}  // namespace
