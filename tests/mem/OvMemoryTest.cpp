// Pointers and allocation accounting.
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/mem/OrunHandleMgr.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/mem/OvSlots.h"
#include "ovcore/platform/AllocFault.h"
#include "ovcore/platform/SystemMemory.h"
#include "ovcore/runtime/XError.h"

#include "FreshRegistry.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using namespace std::chrono_literals;

// A snapshot of the pointer and handle counters. The generated comparison lets a test say in one
// line that a call changed none of the four.
struct Counts {
    int32_t ptrs, ptrBytes, hdls, hdlBytes;
    bool operator==(const Counts&) const = default;
};
// Four separate reads, not one atomic one: take a snapshot while no other thread allocates, or the
// figures may not belong together.
Counts Now() { return {OvGetNumPtrs(), OvGetPtrBytes(), OvGetNumHdls(), OvGetHdlBytes()}; }

// A null code becomes an empty string, since building a std::string from null is undefined.
std::string Code(const XError& e) { return e.GetCode() ? e.GetCode() : ""; }
// The default expansion: the code followed by ", name:value" for each parameter.
std::string Expansion(const XError& e) {
    char buf[512];
    e.ExpandString(buf, sizeof buf, nullptr);
    return buf;
}

// Leaves the switches off and the fault hook disarmed whatever a test did, so
// that the tests also pass when the whole program runs in one process.
class MemTest : public ::testing::Test {
protected:
    // Leaves OvMemInit to the tests, because several of them check what happens without it.
    ovtest::FreshMemory fresh;  // before OvMemInit, as a fresh process
    void SetUp() override { ovtest::BringUpBasics(); }
    // The fault is disarmed first, so that it cannot strike inside a toggle. The toggles flip
    // their switch, so they are called just when it is on; otherwise they would turn it on.
    void TearDown() override {
        ovcore::platform::SetAllocFailAfterForTesting(0);
        if (DebugAllocs()) OvAllocDebugToggle();
        if (DebugLocks()) OvHLockDebugToggle();
    }
};

// The empty classes give each group of tests a suite name of its own while they share the setup
// and teardown above.
class OvMemoryPtr : public MemTest {};
class OvMemoryObject : public MemTest {};
class OvMemoryBlock : public MemTest {};
class OvMemoryInit : public MemTest {};
class OvMemoryTotals : public MemTest {};
class OvMemorySystem : public MemTest {};
class OvMemoryLowMem : public MemTest {};
class OvMemoryAllocFault : public MemTest {};

// ---- Pointers ----------------------------------------------------------------

TEST_F(OvMemoryPtr, ZeroSizeGivesAValidPointerCountedWithNoBytes) {
    const Counts before = Now();
    // A request for nothing still takes a block of its own: the pointer count rises and the block
    // has to be released.
    void* p = OvNewPtr(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(OvGetPtrSize(p), 0);
    EXPECT_EQ(OvGetNumPtrs(), before.ptrs + 1);
    EXPECT_EQ(OvGetPtrBytes(), before.ptrBytes);
    OvDisposePtr(p);
    EXPECT_EQ(Now(), before);
}

TEST_F(OvMemoryPtr, EveryBlockIsSixteenByteAlignedWithItsSizeWordJustBefore) {
    std::vector<void*> blocks;
    // The sizes lie on both sides of 16, where rounding changes, and include the empty block.
    for (int32_t size : {0, 1, 3, 15, 16, 17, 100, 4096}) {
        void* p = OvNewPtr(size);
        blocks.push_back(p);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
        // Through a volatile copy: the optimiser knows the block starts at p
        // (OVCORE_ALLOCATOR) and would flag the read before it.
        const char* volatile block = static_cast<char*>(p);
        int32_t word;
        // The size is a 32-bit word in the 4 bytes before the block. It holds the size asked for,
        // not a rounded one: 17 reads back as 17.
        std::memcpy(&word, block - 4, 4);
        EXPECT_EQ(word, size);
        EXPECT_EQ(OvGetPtrSize(p), size);
    }
    for (void* p : blocks) OvDisposePtr(p);
}

TEST_F(OvMemoryPtr, NewAndDisposeCountBytesAndPointers) {
    const Counts before = Now();
    void* a = OvNewPtr(10);
    void* b = OvNewPtr(300);
    EXPECT_EQ(OvGetNumPtrs(), before.ptrs + 2);
    // Bytes are counted as requested, 10 + 300, without padding or the size word.
    EXPECT_EQ(OvGetPtrBytes(), before.ptrBytes + 310);
    // Writes the blocks to their last byte, so that one made too small would be overrun here,
    // where a sanitizer can see it.
    std::memset(a, 0x5A, 10);
    std::memset(b, 0xA5, 300);
    OvDisposePtr(a);
    EXPECT_EQ(OvGetNumPtrs(), before.ptrs + 1);
    EXPECT_EQ(OvGetPtrBytes(), before.ptrBytes + 300);
    OvDisposePtr(b);
    EXPECT_EQ(Now(), before);
}

TEST_F(OvMemoryPtr, NewPtrClearGivesZeroBytes) {
    // Dirty the heap first so that a plain malloc would likely hand back garbage.
    void* dirty = OvNewPtr(1000);
    std::memset(dirty, 0xCC, 1000);
    OvDisposePtr(dirty);
    void* p = OvNewPtrClear(1000);
    // Reads back the full size, since a block cleared just in part could still begin with zeros.
    const auto* b = static_cast<const unsigned char*>(p);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(b[i], 0) << i;
    EXPECT_EQ(OvGetPtrSize(p), 1000);
    OvDisposePtr(p);
}

TEST_F(OvMemoryPtr, NegativeSizeIsRefusedAsOutOfMemoryWithNothingCounted) {
    const Counts before = Now();
    // If 16 bytes of overhead were added before the sign is checked, -1 would turn into a request
    // for 15 bytes and -16 into one for none.
    for (int32_t size : {-1, -16, INT32_MIN}) {
        try {
            OvNewPtr(size);
            ADD_FAILURE() << "no raise for " << size;
        } catch (const XError& e) {
            EXPECT_EQ(Code(e), "MEM_OUT_OF_MEMORY");
            EXPECT_EQ(e.GetTopLevel(), 1);
            EXPECT_EQ(Expansion(e), "Exception: MEM_OUT_OF_MEMORY");  // no parameters
        }
        EXPECT_THROW(OvNewPtrClear(size), XError);
        // A block with known contents, to show that a refused resize leaves the pointer, the bytes
        // and the counters as they were.
        void* p = OvNewPtr(4);
        void* keep = p;
        std::memcpy(p, "abcd", 4);
        // Taken after the block was made, so that the block itself is part of the baseline.
        const Counts mid = Now();
        EXPECT_THROW(OvReallocPtr(&p, size), XError);
        EXPECT_EQ(p, keep);
        EXPECT_EQ(std::memcmp(p, "abcd", 4), 0);
        EXPECT_EQ(Now(), mid);
        OvDisposePtr(p);
    }
    EXPECT_EQ(Now(), before);
}

// Every allocation path reports its request, refused or not, so tests can
// bound what input makes the library allocate.
TEST_F(OvMemoryPtr, LargestRequestIsRecordedOnEveryPath) {
    ovcore::platform::TrackLargestAllocationForTesting(true);
    void* p = OvNewPtr(100);
    // At least, not exactly: the request that reaches the heap may be larger than the caller's, as
    // it also has to hold the size word.
    EXPECT_GE(ovcore::platform::LargestAllocationForTesting(), 100u);
    OvReallocPtr(&p, 5000);
    EXPECT_GE(ovcore::platform::LargestAllocationForTesting(), 5000u);
    // The next allocation is refused, yet its 1,048,576 bytes must be recorded: the request is
    // noted before the fault is applied.
    ovcore::platform::SetAllocFailAfterForTesting(1);
    EXPECT_EQ(ovtest::RaisedCode([] { OvNewPtr(1 << 20); }), "MEM_OUT_OF_MEMORY");
    EXPECT_GE(ovcore::platform::LargestAllocationForTesting(), size_t{1} << 20);
    ovcore::platform::TrackLargestAllocationForTesting(false);
    // Turning the tracking off also drops the largest figure.
    EXPECT_EQ(ovcore::platform::LargestAllocationForTesting(), 0u);
    OvDisposePtr(p);
}

TEST_F(OvMemoryPtr, HeapRefusalRaisesWithoutParametersAndCountsNothing) {
    const Counts before = Now();
    // Simulates a heap that has run out for one allocation, with a size that is valid in itself.
    ovcore::platform::SetAllocFailAfterForTesting(1);
    try {
        OvNewPtr(64);
        ADD_FAILURE() << "no raise";
    } catch (const XError& e) {
        EXPECT_EQ(Code(e), "MEM_OUT_OF_MEMORY");
        EXPECT_EQ(e.GetTopLevel(), 1);
        EXPECT_EQ(Expansion(e), "Exception: MEM_OUT_OF_MEMORY");
    }
    EXPECT_EQ(Now(), before);
    // The hook fails once: the next allocation succeeds.
    void* p = OvNewPtrClear(8);
    OvDisposePtr(p);
    EXPECT_EQ(Now(), before);
}

TEST_F(OvMemoryPtr, ReallocGrowsBytesKeepsCountAndContents) {
    void* p = OvNewPtr(10);
    std::memcpy(p, "0123456789", 10);
    const Counts before = Now();
    OvReallocPtr(&p, 25);
    EXPECT_EQ(OvGetPtrSize(p), 25);
    // The byte count moves by the difference, 25 - 10, and the pointer count stays, because the
    // block is still the same one to the caller.
    EXPECT_EQ(OvGetPtrBytes(), before.ptrBytes + 15);
    EXPECT_EQ(OvGetNumPtrs(), before.ptrs);
    EXPECT_EQ(std::memcmp(p, "0123456789", 10), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    OvReallocPtr(&p, 4);  // shrinks: the first 4 bytes stay
    EXPECT_EQ(OvGetPtrSize(p), 4);
    // Measured from the first size: 4 - 10 is -6, whatever the size was in between.
    EXPECT_EQ(OvGetPtrBytes(), before.ptrBytes - 6);
    EXPECT_EQ(std::memcmp(p, "0123", 4), 0);
    OvDisposePtr(p);
}

TEST_F(OvMemoryPtr, ReallocOfNullVariableActsAsNewPtr) {
    const Counts before = Now();
    // The variable holds null but its own address is valid, which makes this an allocation. A null
    // address is an assertion instead, as a later test shows.
    void* p = nullptr;
    OvReallocPtr(&p, 12);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(OvGetPtrSize(p), 12);
    EXPECT_EQ(OvGetNumPtrs(), before.ptrs + 1);
    EXPECT_EQ(OvGetPtrBytes(), before.ptrBytes + 12);
    OvDisposePtr(p);
    EXPECT_EQ(Now(), before);
}

TEST_F(OvMemoryPtr, RefusedReallocLeavesVariableBlockAndCounters) {
    void* p = OvNewPtr(10);
    std::memcpy(p, "0123456789", 10);
    // The old address is kept for comparison: if a failed resize overwrote the variable, the
    // caller would lose the one pointer to a block that is still allocated.
    void* const keep = p;
    const Counts before = Now();
    ovcore::platform::SetAllocFailAfterForTesting(1);
    try {
        OvReallocPtr(&p, 1 << 20);
        ADD_FAILURE() << "no raise";
    } catch (const XError& e) {
        EXPECT_EQ(Code(e), "MEM_OUT_OF_MEMORY");
    }
    EXPECT_EQ(p, keep);
    EXPECT_EQ(OvGetPtrSize(p), 10);
    EXPECT_EQ(std::memcmp(p, "0123456789", 10), 0);
    EXPECT_EQ(Now(), before);
    OvDisposePtr(p);
}

TEST_F(OvMemoryPtr, ReallocOfNullAddressIsAnAssertion) {
    ovtest::RecordingFatal fatal;
    const Counts before = Now();
    // The recorder lets the call return after its assertion, and the call must then neither
    // allocate nor count.
    OvReallocPtr(nullptr, 10);
    ASSERT_EQ(fatal.Count(), 1u);
    EXPECT_EQ(fatal.LastMessage(), "Assertion failed: ptr != NULL");
    EXPECT_EQ(Now(), before);
}

TEST_F(OvMemoryPtr, CopyPtrCopiesEveryByteIntoANewPointer) {
    void* p = OvNewPtr(33);
    // The values run from 0 to 224 in steps of 7, so the 33 bytes all differ and a short or
    // shifted copy would show.
    for (int i = 0; i < 33; ++i) static_cast<unsigned char*>(p)[i] = static_cast<unsigned char>(i * 7);
    const Counts before = Now();
    void* q = OvCopyPtr(p);
    EXPECT_NE(q, p);
    EXPECT_EQ(OvGetPtrSize(q), 33);
    EXPECT_EQ(std::memcmp(p, q, 33), 0);
    EXPECT_EQ(OvGetNumPtrs(), before.ptrs + 1);
    EXPECT_EQ(OvGetPtrBytes(), before.ptrBytes + 33);
    OvDisposePtr(q);
    OvDisposePtr(p);
}

TEST_F(OvMemoryPtr, PtrToPtrLeavesTheOldBlockAllocated) {
    void* p = OvNewPtr(20);
    std::memcpy(p, "twenty bytes of text", 20);
    // The call puts a copy in the variable and does not release the original, so this is the one
    // pointer left through which the original can be released.
    void* const old = p;
    const Counts before = Now();
    OvPtrToPtr(&p);
    EXPECT_NE(p, old);
    EXPECT_EQ(OvGetPtrSize(p), 20);
    EXPECT_EQ(std::memcmp(p, "twenty bytes of text", 20), 0);
    EXPECT_EQ(OvGetNumPtrs(), before.ptrs + 1);
    EXPECT_EQ(OvGetPtrBytes(), before.ptrBytes + 20);
    EXPECT_EQ(std::memcmp(old, "twenty bytes of text", 20), 0);  // still the caller's
    OvDisposePtr(p);
    OvDisposePtr(old);
}

TEST_F(OvMemoryPtr, NewMaxPtrAllocatesMaxSizeAndAssertsAPositiveSize) {
    // The first argument alone decides the size of the block: 64, not 64 with 8 or 16 more.
    void* p = OvNewMaxPtr(64, 8, 8);
    EXPECT_EQ(OvGetPtrSize(p), 64);
    OvDisposePtr(p);

    ovtest::RecordingFatal fatal;
    // Zero fails the assertion, but with the recorder in place the call goes on and answers an
    // empty block that has to be released like others.
    void* z = OvNewMaxPtr(0, 1, 1);  // the routine lets the process go on
    ASSERT_EQ(fatal.Count(), 1u);
    EXPECT_EQ(fatal.LastMessage(), "Assertion failed: maxSze > 0");
    EXPECT_EQ(OvGetPtrSize(z), 0);
    OvDisposePtr(z);
}

TEST_F(OvMemoryPtr, CountersAreExactUnderConcurrentUse) {
    // Before this call the memory mutex does nothing, so the threads need it to exclude one
    // another.
    OvMemInit();
    const Counts before = Now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            std::vector<void*> live;
            for (int i = 0; i < 2000; ++i) {
                // Sizes from 0 to 49, shifted by the thread's number, so that threads do not add
                // and remove the same amounts in step.
                live.push_back(OvNewPtr((i + t) % 50));
                if (i % 3 == 0) {
                    void* q = live.back();
                    // A resize may move the block, so the new address goes back into the list; the
                    // old one must not be released later.
                    OvReallocPtr(&q, 60);
                    live.back() = q;
                }
                // Holds up to 16 blocks and releases the oldest, so allocations and releases of
                // the threads overlap for most of the run.
                if (live.size() > 16) {
                    OvDisposePtr(live.front());
                    live.erase(live.begin());
                }
            }
            for (void* p : live) OvDisposePtr(p);
        });
    }
    for (auto& th : threads) th.join();
    // Each thread releases what it made, so an update lost between threads would leave a counter
    // off its starting value.
    EXPECT_EQ(Now(), before);
}

// ---- Object allocation ---------------------------------------------------------

TEST_F(OvMemoryObject, AllocatorFamilyRestsOnThePointerFamily) {
    const Counts before = Now();
    void* a = OvAllocate(24);
    void* c = OvAllocateClear(40);
    EXPECT_EQ(OvSize(a), 24);
    EXPECT_EQ(OvSize(c), 40);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(static_cast<unsigned char*>(c)[i], 0);
    std::memset(a, 7, 24);
    void* copy = OvCopy(a);
    // Compares 24 bytes: the copy takes its length from the size stored with the block, as no
    // length is passed.
    EXPECT_EQ(std::memcmp(copy, a, 24), 0);
    EXPECT_EQ(OvGetNumPtrs(), before.ptrs + 3);
    // 24 + 40 + 24 bytes. Object blocks are counted as pointers and have no counters of their own.
    EXPECT_EQ(OvGetPtrBytes(), before.ptrBytes + 88);
    OvDispose(a);
    OvDispose(c);
    OvDispose(copy);
    EXPECT_EQ(Now(), before);
}

TEST_F(OvMemoryObject, NullPointerIsAnAssertionThatTouchesNothing) {
    ovtest::RecordingFatal fatal;
    const Counts before = Now();
    // Unlike free, a release of null is an assertion. With the recorder in place the three calls
    // return, the copy with null and the size with 0.
    OvDispose(nullptr);
    EXPECT_EQ(OvCopy(nullptr), nullptr);
    EXPECT_EQ(OvSize(nullptr), 0);
    ASSERT_EQ(fatal.Count(), 3u);
    for (const auto& call : fatal.Calls()) EXPECT_EQ(call.message, "Assertion failed: p != NULL");
    EXPECT_EQ(Now(), before);
}

// ---- Block utilities ---------------------------------------------------------------

TEST_F(OvMemoryBlock, SetBlockUsesTheLowByteAndClearBlockZeroes) {
    unsigned char buf[8];
    std::memset(buf, 0xEE, sizeof buf);
    // The arguments are start, length and value. Starting at the second byte leaves a marked byte
    // before the range and two after it, which shows a write beyond either end.
    OvSetBlock(buf + 1, 5, 0x1234);
    const unsigned char want[8] = {0xEE, 0x34, 0x34, 0x34, 0x34, 0x34, 0xEE, 0xEE};
    EXPECT_EQ(std::memcmp(buf, want, 8), 0);
    OvClearBlock(buf, 3);
    const unsigned char want2[8] = {0, 0, 0, 0x34, 0x34, 0x34, 0xEE, 0xEE};
    EXPECT_EQ(std::memcmp(buf, want2, 8), 0);
    // Lengths of zero and below write nothing. Taken as unsigned, -3 would be an enormous length.
    OvSetBlock(buf, 0, 1);
    OvSetBlock(buf, -3, 1);
    EXPECT_EQ(std::memcmp(buf, want2, 8), 0);
    // The low byte of -1 is 0xFF.
    OvSetBlock(buf, 2, -1);
    EXPECT_EQ(buf[0], 0xFF);
    EXPECT_EQ(buf[1], 0xFF);
}

TEST_F(OvMemoryBlock, ReorderingReversesEachWordInPlace) {
    unsigned char w[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The count is in words, not bytes: 2 covers the whole array.
    OvInplace32bitReordering(w, 2);
    const unsigned char want32[8] = {4, 3, 2, 1, 8, 7, 6, 5};
    EXPECT_EQ(std::memcmp(w, want32, 8), 0);
    // Reversing a word twice restores it, so the first word is back in order while the second,
    // outside a count of 1, stays reversed.
    OvInplace32bitReordering(w, 1);
    const unsigned char back32[8] = {1, 2, 3, 4, 8, 7, 6, 5};
    EXPECT_EQ(std::memcmp(w, back32, 8), 0);

    unsigned char h[6] = {1, 2, 3, 4, 5, 6};
    // Three 16-bit words; the bytes are swapped in pairs and the pairs keep their places.
    OvInplace16bitReordering(h, 3);
    const unsigned char want16[6] = {2, 1, 4, 3, 6, 5};
    EXPECT_EQ(std::memcmp(h, want16, 6), 0);
}

TEST_F(OvMemoryBlock, ReorderingOfZeroOrNegativeCountChangesNothing) {
    unsigned char w[4] = {1, 2, 3, 4};
    // The loops must compare signed counts: -1 taken as unsigned would run far past the 4 bytes.
    OvInplace32bitReordering(w, 0);
    OvInplace32bitReordering(w, -1);
    OvInplace16bitReordering(w, 0);
    OvInplace16bitReordering(w, -5);
    const unsigned char same[4] = {1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(w, same, 4), 0);
}

// ---- Start, end and the memory mutex ------------------------------------------------------

// A grant that must come: bounded only so that a lost one fails instead of
// hanging, far beyond what a loaded machine or a sanitizer takes. A grant
// that must not come is watched for a short window: it can only pass wrongly.
constexpr std::chrono::milliseconds kMustHappen = 60s;

// Another thread that takes and gives back the memory mutex.
class LockProbe {
public:
    // The thread starts as part of construction, so a test takes the mutex before it makes a probe
    // that is meant to wait.
    LockProbe()
        : thread([this] {
              OvMemLock();
              got = true;
              OvMemUnlock();
          }) {}
    // Joins, so it waits until the thread has had the mutex. A test has to give the mutex back
    // before the probe's scope ends, or it hangs here.
    ~LockProbe() { thread.join(); }
    // The thread holds a pointer to this object, so a copy could not stand in for it.
    LockProbe(const LockProbe&) = delete;
    LockProbe& operator=(const LockProbe&) = delete;
    /// True when the thread has had the mutex within `wait`.
    bool GotWithin(std::chrono::milliseconds wait) {
        // The steady clock does not jump when the system time is set, so the window keeps its
        // length.
        const auto end = std::chrono::steady_clock::now() + wait;
        while (!got && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
        // Reads the flag once more after the loop, so a grant at the very end of the window still
        // counts.
        return got;
    }

private:
    // Declared before the thread because members are built in order: the thread may set the flag
    // at once, and a later initialisation would wipe that out.
    std::atomic<bool> got{false};
    std::thread thread;
};

TEST_F(OvMemoryInit, LockDoesNothingBeforeInit) {
    // No mutex exists yet, so this must not keep the probe out, and the unlock at the end must
    // cope with having nothing to release.
    OvMemLock();
    {
        LockProbe probe;
        EXPECT_TRUE(probe.GotWithin(kMustHappen));
    }
    OvMemUnlock();
}

TEST_F(OvMemoryInit, InitMakesARecursiveMutex) {
    OvMemInit();
    OvMemLock();
    OvMemLock();
    {
        LockProbe probe;
        EXPECT_FALSE(probe.GotWithin(100ms));
        // Two locks need two unlocks; after the first, the probe must still be waiting.
        OvMemUnlock();
        EXPECT_FALSE(probe.GotWithin(100ms));  // still held once
        OvMemUnlock();
        EXPECT_TRUE(probe.GotWithin(kMustHappen));
    }
    // Runs after the probe's scope has joined its thread, so nobody uses the mutex while it is
    // taken down.
    OvMemCleanup();
}

TEST_F(OvMemoryInit, SecondInitWithoutCleanupDoesNothing) {
    OvMemInit();
    OvMemLock();
    OvMemInit();  // a new mutex would let the other thread in
    {
        LockProbe probe;
        EXPECT_FALSE(probe.GotWithin(100ms));
        // One unlock is enough: the repeated init did not take the mutex, replace it or forget its
        // owner.
        OvMemUnlock();
        EXPECT_TRUE(probe.GotWithin(kMustHappen));
    }
    OvMemCleanup();
}

TEST_F(OvMemoryInit, CleanupEndsTheMutexAndKeepsTheCounters) {
    OvMemInit();
    void* p = OvNewPtr(48);
    // Moves the counters without making handles, so that there are handle figures for the cleanup
    // to keep.
    OvMemCountHandles(2, 200);
    const Counts before = Now();
    OvMemCleanup();
    EXPECT_EQ(Now(), before);
    OvMemLock();  // nothing now
    {
        LockProbe probe;
        EXPECT_TRUE(probe.GotWithin(kMustHappen));
    }
    OvMemUnlock();
    // The state is already that from before the init, and an init after this must still work, as
    // the rest of the test shows.
    OvMemCleanup();  // a second cleanup does nothing
    // Init and cleanup pair again.
    OvMemInit();
    OvMemLock();
    {
        LockProbe probe;
        EXPECT_FALSE(probe.GotWithin(100ms));
        OvMemUnlock();
        EXPECT_TRUE(probe.GotWithin(kMustHappen));
    }
    OvMemCleanup();
    // Takes back the 2 handles and 200 bytes that were counted without existing; a release would
    // not do so.
    OvMemCountHandles(-2, -200);
    OvDisposePtr(p);
}

TEST_F(OvMemoryInit, InitStartsTheHandleManagerAndIsUndoneWhenItFails) {
    ovcore::platform::SetAllocFailAfterForTesting(1);  // the manager's first block
    try {
        OvMemInit();
        ADD_FAILURE() << "no raise";
    } catch (const XError& e) {
        EXPECT_EQ(Code(e), "MEM_OUT_OF_MEMORY");
    }
    // Disarmed by hand so that the second init cannot fail, whether or not the first try used the
    // fault up.
    ovcore::platform::SetAllocFailAfterForTesting(0);
    EXPECT_EQ(OrunHandleMgr::FirstBlock(), nullptr);
    // If the failed init had kept its mutex, this thread would now hold it and the probe would
    // wait.
    OvMemLock();  // no mutex: nothing
    {
        LockProbe probe;
        EXPECT_TRUE(probe.GotWithin(kMustHappen));
    }
    OvMemUnlock();
    // The failed try must not have left the layer marked as started, or this call would do nothing
    // and no block would appear.
    OvMemInit();  // tries again
    EXPECT_NE(OrunHandleMgr::FirstBlock(), nullptr);
    OvMemLock();
    {
        LockProbe probe;
        EXPECT_FALSE(probe.GotWithin(100ms));
        OvMemUnlock();
        EXPECT_TRUE(probe.GotWithin(kMustHappen));
    }
    OvMemCleanup();
}

TEST_F(OvMemoryInit, HandleCountersMoveInsideTheMutex) {
    OvMemInit();
    const Counts before = Now();
    OvMemCountHandles(1, 64);
    OvMemCountHandles(2, 36);
    EXPECT_EQ(OvGetNumHdls(), before.hdls + 3);
    EXPECT_EQ(OvGetHdlBytes(), before.hdlBytes + 100);
    OvMemLock();  // the caller may hold it already
    // Counting takes the mutex itself, which works here because the mutex is recursive.
    OvMemCountHandles(-3, -100);
    OvMemUnlock();
    EXPECT_EQ(Now(), before);
    OvMemCleanup();
}

// ---- Counters, dump section and statistics -------------------------------------------------

std::string DumpText() {
    // Emptied before the dump, so that text from earlier prints does not mix in, and after it, so
    // that none is left for the next test.
    ovtest::RecordedPrintfText().clear();
    OvMemDumpSection(&ovtest::RecordingPrintfRtn);
    std::string text = ovtest::RecordedPrintfText();
    ovtest::RecordedPrintfText().clear();
    return text;
}

TEST_F(OvMemoryTotals, ClearTotalsZeroesCountersAndMakesTheSlotTable) {
    ASSERT_FALSE(OvSlotsTableExists());  // as in a fresh process
    OvMemInit();
    void* p = OvNewPtr(100);
    // Gives the handle counters something to lose, so that the zeros expected after the clear mean
    // something.
    OvMemCountHandles(3, 300);
    EXPECT_FALSE(OvSlotsTableExists());
    OvMemClearTotals();
    EXPECT_TRUE(OvSlotsTableExists());
    // The slot table was made after the counters were cleared: one pointer.
    EXPECT_EQ(OvGetNumPtrs(), 1);
    // The size of the table is left open, so that a change to it does not break the test.
    EXPECT_GT(OvGetPtrBytes(), 0);
    EXPECT_EQ(OvGetNumHdls(), 0);
    EXPECT_EQ(OvGetHdlBytes(), 0);
    OvMemClearTotals();  // the table now exists: nothing is counted
    EXPECT_EQ(Now(), (Counts{0, 0, 0, 0}));
    // Releases a block the counters have forgotten, which takes them below zero; the next test
    // follows that case.
    OvDisposePtr(p);
    OvMemCleanup();
}

TEST_F(OvMemoryTotals, ReleasesAfterClearTotalsDriveCountersNegative) {
    OvMemInit();
    void* p = OvNewPtr(100);
    OvMemCountHandles(1, 10);
    // The first clear makes the slot table, which then counts as a pointer; the second finds the
    // table there and leaves true zeros. Tests that expect exact figures need both.
    OvMemClearTotals();
    OvMemClearTotals();
    OvDisposePtr(p);
    OvMemCountHandles(-1, -10);
    EXPECT_EQ(OvGetNumPtrs(), -1);
    // The block's 100 bytes were cleared from the count while it was live, so its release goes
    // from 0 to -100.
    EXPECT_EQ(OvGetPtrBytes(), -100);
    // The sign takes one of the five places in the count. The hexadecimal figure is the 32-bit
    // pattern of the negative total: 0x100000000 - 100 is 0xffffff9c.
    EXPECT_EQ(DumpText(),
              "\n"
              "numPtrs:      -0001\n"
              "numHdls:      -0001\n"
              "totalPtr:     0xffffff9c (-100)\n"
              "totalHdl:     0xfffffff6 (-10)\n");
    OvMemCleanup();
}

TEST_F(OvMemoryTotals, DumpSectionPrintsTheFourCounterLines) {
    OvMemInit();
    OvMemClearTotals();
    OvMemClearTotals();
    void* a = OvNewPtr(16);
    void* b = OvNewPtr(0x1234);
    OvMemCountHandles(2, 0x50);
    // 16 + 0x1234 is 0x1244, or 4676. The same total appears in both bases, so either one being
    // wrong shows.
    EXPECT_EQ(DumpText(),
              "\n"
              "numPtrs:      00002\n"
              "numHdls:      00002\n"
              "totalPtr:     0x00001244 (4676)\n"
              "totalHdl:     0x00000050 (80)\n");
    OvMemCountHandles(-2, -0x50);
    OvDisposePtr(a);
    OvDisposePtr(b);
    OvMemCleanup();
}

TEST_F(OvMemoryTotals, DumpSectionAddsTheSlotCountsWhileDebuggingIsOn) {
    OvMemInit();
    OvMemClearTotals();
    OvMemClearTotals();
    OvHLockDebugToggle();  // DebugLocks alone is enough
    // Turning the switch on records no slot by itself: the added lines are there with zeros.
    const std::string withLocks = DumpText();
    EXPECT_EQ(withLocks,
              "\n"
              "numPtrs:      00000\n"
              "numHdls:      00000\n"
              "totalPtr:     0x00000000 (0)\n"
              "totalHdl:     0x00000000 (0)\n"
              "\n"
              "slots:        00000 (hiWater=00000)\n"
              "slotNotFounds:00000\n"
              "slotDonts:    00000\n"
              "slotRepeats:  00000\n");
    OvHLockDebugToggle();
    OvAllocDebugToggle();
    // Recorded while allocation debugging is on, which gives one slot in use and a high-water mark
    // of 1.
    void* p = OvNewPtr(1);
    const std::string withAllocs = DumpText();
    EXPECT_NE(withAllocs.find("numPtrs:      00001\n"), std::string::npos);
    EXPECT_NE(withAllocs.find("\n\nslots:        00001 (hiWater=00001)\n"), std::string::npos);
    OvDisposePtr(p);
    // Both switches are off after this, so the slot lines have to disappear although the table
    // still exists.
    OvAllocDebugToggle();
    EXPECT_EQ(DumpText().find("slots:"), std::string::npos);
    OvMemCleanup();
}

TEST_F(OvMemoryTotals, PrintStatsWritesTheSectionAndTheSystemFigures) {
    OvMemInit();
    // Clears twice so that the pointer figures in the fixed head are zeros, without the slot
    // table.
    OvMemClearTotals();
    OvMemClearTotals();
    ovtest::CapturePrintf capture;
    OvMemPrintStats();
    const std::string text = capture.Text();
    const std::string head =
        "\n...OvMemStats...\n"
        "numPtrs:      00000\n"
        "numHdls:      00000\n"
        "totalPtr:     0x00000000 (0)\n"
        "totalHdl:     0x00000000 (0)\n"
        "\n\n--- Win32 Virtual Memory Stats ---";
    // The head has no figures that depend on the machine, so it is compared as a whole.
    EXPECT_EQ(text.substr(0, head.size()), head);
    const char* labels[] = {"\nMemory Load : ",
                            "\nTotal Physical Mem : ",
                            "\nAvailable Physical Mem : ",
                            "\nTotal Page File : ",
                            "\nAvailable Page File : ",
                            "\nTotal Virtual Address Space : ",
                            "\nAvailable Virtual Address Space : ",
                            "\nProcess Minimum Working Set Size : ",
                            "\nProcess Maximum Working Set Size : "};
    // Walks the text from the end of the head: a label, then its digits, then the next label.
    size_t at = head.size();
    for (const char* label : labels) {
        const size_t pos = text.find(label, at);
        // The label must start exactly where the last number ended, so text in between, a missing
        // line or a changed order fails here. Going on would misread what follows, hence the
        // ASSERT.
        ASSERT_EQ(pos, at) << label;
        at = pos + std::strlen(label);
        size_t digits = 0;
        // The cast matters: isdigit is undefined for negative values, which a plain char can have.
        while (at + digits < text.size() && std::isdigit(static_cast<unsigned char>(text[at + digits])))
            ++digits;
        ASSERT_GT(digits, 0u) << label;
        // The figures are clamped to 31 bits before printing, so a machine with more memory still
        // prints no more than 2147483647.
        EXPECT_LE(std::stoull(text.substr(at, digits)), static_cast<unsigned long long>(INT32_MAX)) << label;
        at += digits;
    }
    // Nothing may follow the last figure except the closing line.
    EXPECT_EQ(text.substr(at), "\n--- -------------------------- ---");
    OvMemCleanup();
}

// ---- System memory queries ------------------------------------------------------------------

TEST_F(OvMemorySystem, FiguresAreSensibleAndClampedTo32Bits) {
    // These are the real figures of the machine, so the test checks relations and bounds; exact
    // values come from the faked figures in the next test.
    OvMemSystemStatus s{};
    OvMemGetSystemStatus(&s);
    EXPECT_LE(s.memoryLoad, 100u);
    EXPECT_GT(s.totalPhys, 0u);
    EXPECT_GT(s.availPhys, 0u);
    EXPECT_LE(s.availPhys, s.totalPhys);
    EXPECT_GT(s.totalPageFile, 0u);
    EXPECT_LE(s.availPageFile, s.totalPageFile);
    EXPECT_GT(s.totalVirtual, 0u);
    EXPECT_LE(s.availVirtual, s.totalVirtual);
    EXPECT_TRUE(s.workingSetKnown);
    EXPECT_GT(s.minWorkingSet, 0u);
    EXPECT_GT(s.maxWorkingSet, 0u);
    for (uint32_t v : {s.totalPhys, s.availPhys, s.totalPageFile, s.availPageFile, s.totalVirtual,
                       s.availVirtual, s.minWorkingSet, s.maxWorkingSet})
        EXPECT_LE(v, static_cast<uint32_t>(INT32_MAX));
}

// The platform's figures, as the memory layer turns them into the status.
TEST_F(OvMemorySystem, StatusFollowsThePlatformFigures) {
    using ovcore::platform::SystemMemoryFigures;
    // The platform's figures go in, the status comes out. The platform gives what is committed and
    // mapped, while the status gives what is left.
    struct Case {
        SystemMemoryFigures in;
        OvMemSystemStatus want;
    };
    constexpr uint64_t kHuge = uint64_t(1) << 40;
    constexpr uint32_t kMax = INT32_MAX;
    // In the first row the load is (1000 - 250) / 1000, or 75 percent, the page file has 3000 -
    // 1000 left and the address space 8000 - 2000. In the last, the load comes from the figures
    // before they are clamped; afterwards both would be INT32_MAX and the load 0.
    static const Case cases[] = {
        {{1000, 250, 3000, 1000, 8000, 2000, true, 400, 1000},
         {75, 1000, 250, 3000, 2000, 8000, 6000, true, 400, 1000}},
        // More available than there is, more committed than the limit, more mapped than allowed.
        {{1000, 5000, 100, 900, 100, 900, false, 0, 1000}, {0, 1000, 1000, 100, 0, 100, 0, false, 0, 1000}},
        // No figures at all: no division by zero.
        {{}, {0, 0, 0, 0, 0, 0, 0, false, 0, 0}},
        // Figures past 32 bits clamp to INT32_MAX, the percentage does not.
        {{kHuge, kHuge / 4, kHuge, 0, kHuge, kHuge / 2, true, kHuge, kHuge},
         {75, kMax, kMax, kMax, kMax, kMax, kMax, true, kMax, kMax}},
    };
    // Static because the fake below has no captures: it can reach the current row just through a
    // variable that outlives the call.
    static const Case* current = nullptr;
    constexpr ovcore::platform::SystemMemoryCalls kFake{[](SystemMemoryFigures* out) { *out = current->in; }};
    // Stands in for the platform's calls for the rest of this scope. A query before `current` is
    // set would read through null.
    ovcore::platform::ScopedProvider figures(ovcore::platform::SystemMemoryProvider(), kFake);
    for (const Case& c : cases) {
        current = &c;
        OvMemSystemStatus s{};
        OvMemGetSystemStatus(&s);
        // The row's place in the table, printed with a failure to tell the rows apart.
        const size_t i = static_cast<size_t>(&c - cases);
        EXPECT_EQ(s.memoryLoad, c.want.memoryLoad) << i;
        EXPECT_EQ(s.totalPhys, c.want.totalPhys) << i;
        EXPECT_EQ(s.availPhys, c.want.availPhys) << i;
        EXPECT_EQ(s.totalPageFile, c.want.totalPageFile) << i;
        EXPECT_EQ(s.availPageFile, c.want.availPageFile) << i;
        EXPECT_EQ(s.totalVirtual, c.want.totalVirtual) << i;
        EXPECT_EQ(s.availVirtual, c.want.availVirtual) << i;
        EXPECT_EQ(s.workingSetKnown, c.want.workingSetKnown) << i;
        EXPECT_EQ(s.minWorkingSet, c.want.minWorkingSet) << i;
        EXPECT_EQ(s.maxWorkingSet, c.want.maxWorkingSet) << i;
        // The two short queries answer from the same figures. The conversion to signed cannot
        // overflow, since the status stops at INT32_MAX.
        EXPECT_EQ(OvFreeMem(), static_cast<int32_t>(c.want.availVirtual)) << i;
        EXPECT_EQ(OvFreeMemPhysical(), static_cast<int32_t>(c.want.availPhys)) << i;
    }
}

TEST_F(OvMemorySystem, QueriesAnswerPositive32BitFigures) {
    EXPECT_GT(OvFreeMem(), 0);
    EXPECT_GT(OvFreeMemPhysical(), 0);
    EXPECT_GT(OvGetHeapSize(), 0);
    // What is free cannot exceed the whole, and clamping both at the same limit keeps that order.
    EXPECT_GE(OvGetHeapSize(), OvFreeMem());
    // Without an address-space limit, 47 bits of address space clamp to INT32_MAX.
    EXPECT_EQ(OvMaxBlock(), OvFreeMem());
}

// ---- Low-memory settings and Mac calls ---------------------------------------------------------

TEST_F(OvMemoryLowMem, ThresholdOnlyRises) {
    OvMemInit();
    // Starts at 0, so the first registration of a positive value takes effect.
    EXPECT_EQ(GetLowMemThreshold(), 0);
    RegLowMemThreshold(200);
    EXPECT_EQ(GetLowMemThreshold(), 200);
    // Callers register what they need and the largest wins: 100 after 200 changes nothing, while
    // 201 does.
    RegLowMemThreshold(100);
    EXPECT_EQ(GetLowMemThreshold(), 200);
    RegLowMemThreshold(200);
    EXPECT_EQ(GetLowMemThreshold(), 200);
    RegLowMemThreshold(201);
    EXPECT_EQ(GetLowMemThreshold(), 201);
    EXPECT_FALSE(IsMemoryBelowThresh());
    OvMemCleanup();
}

TEST_F(OvMemoryLowMem, SwapLowMemModeAnswersThePreviousMode) {
    OvMemInit();
    // Each answer is the mode set by the call before it, so a caller can put the old mode back;
    // the last call here returns to normal.
    EXPECT_EQ(SwapLowMemMode(kLowMemModeLow), kLowMemModeNormal);  // 0 on the first call
    EXPECT_EQ(SwapLowMemMode(kLowMemModeCritical), kLowMemModeLow);
    EXPECT_EQ(SwapLowMemMode(kLowMemModeNormal), kLowMemModeCritical);
    OvMemCleanup();
}

TEST_F(OvMemoryLowMem, MacMemoryManagerCallsDoNothing) {
    // The calls are accepted and have no effect: the counters stay, and the two questions answer
    // false.
    const Counts before = Now();
    OvPurgeMem(1000);
    OvCompactMem();
    OvMemSetMoreMasterIncr(4);
    OvMemSetPayload(1 << 20);
    OvMemMoreMasters(8);
    OvMemSetGrowMemProc([](int32_t) -> int32_t { return 0; });
    OvMemSLDisable();
    OvMemSLEnable();
    EXPECT_FALSE(OvMemReset());
    EXPECT_FALSE(IsPayloadDropped());
    EXPECT_EQ(Now(), before);
}

// ---- Allocation failure walked through a sequence ----------------------------------------------

// Each step makes exactly one allocation. The sequence is run with the nth
// allocation failing, n = 1, 2, ... until it succeeds: the failing step must
// be the nth, raise "MEM_OUT_OF_MEMORY", and leave the counters (and, with
// allocation debugging on, the slots) as they were before it.
void WalkTheSequence(bool debugAllocs) {
    OvMemInit();
    // Switched on before the baseline is taken, so the slot table's own block belongs to the start
    // state and is not one of the allocations made to fail.
    if (debugAllocs) OvAllocDebugToggle();
    const Counts start = Now();
    const int32_t startSlots = OvSlotsGetCounters().inUse;
    int failures = 0;
    // The limit just keeps a sequence that never succeeds from looping for ever; the loop leaves
    // at n = 9.
    for (int32_t n = 1; n < 50; ++n) {
        // Null at the start of each round, so the release at the end can tell which steps got to
        // run.
        void* a = nullptr;
        void* b = nullptr;
        void* c = nullptr;
        void* d = nullptr;
        void* e = nullptr;
        void* f = nullptr;
        std::vector<std::function<void()>> steps = {
            [&] {
                a = OvNewPtr(8);
                std::memcpy(a, "eightbts", 8);
            },
            [&] {
                b = OvNewPtrClear(16);
                std::memset(b, 0x11, 16);
            },
            [&] { OvReallocPtr(&a, 64); },
            [&] { c = OvCopyPtr(b); },
            [&] {
                // d gets the old block just after the call has succeeded. If it raises, c still
                // holds that block and d is null, so the block is released once either way.
                void* old = c;
                OvPtrToPtr(&c);
                d = old;
            },
            [&] { e = OvNewMaxPtr(32, 0, 0); },
            [&] { OvReallocPtr(&f, 4); },
            [&] {
                // Made and released within the step, so it adds a failure point without leaving a
                // block behind.
                void* g = OvAllocateClear(24);
                OvDispose(g);
            },
        };
        // With n = 3 the first two steps pass and the third, the resize of a, is refused.
        ovcore::platform::SetAllocFailAfterForTesting(n);
        int32_t failedAt = 0;
        for (size_t i = 0; i < steps.size(); ++i) {
            // Taken before each step, because the steps that passed have moved the counters and
            // the slots.
            const Counts before = Now();
            const int32_t slotsBefore = OvSlotsGetCounters().inUse;
            // A refused resize must leave the variable alone, so the address is compared whichever
            // step failed.
            void* const aBefore = a;
            try {
                steps[i]();
            } catch (const XError& err) {
                // Counted from 1 to match n; 0 is left to mean that no step failed.
                failedAt = static_cast<int32_t>(i) + 1;
                EXPECT_EQ(Code(err), "MEM_OUT_OF_MEMORY") << "step " << failedAt;
                EXPECT_EQ(Now(), before) << "step " << failedAt;
                EXPECT_EQ(OvSlotsGetCounters().inUse, slotsBefore) << "step " << failedAt;
                EXPECT_EQ(a, aBefore) << "step " << failedAt;
                // Null when the first step itself failed. Later, the first 8 bytes must survive
                // both the growth of the block and a refusal of it.
                if (a) {
                    EXPECT_EQ(std::memcmp(a, "eightbts", 8), 0) << "step " << failedAt;
                }
                break;
            }
        }
        // Disarmed before the cleanup: in the last round no step used the fault up, and it would
        // wait for a later allocation.
        ovcore::platform::SetAllocFailAfterForTesting(0);
        // Steps after the failed one did not run, so their pointers are still null and are passed
        // over.
        for (void* p : {a, b, c, d, e, f})
            if (p) OvDisposePtr(p);
        EXPECT_EQ(Now(), start) << "n = " << n;
        EXPECT_EQ(OvSlotsGetCounters().inUse, startSlots) << "n = " << n;
        if (failedAt == 0) break;
        // One allocation per step makes the nth allocation the nth step. A step that allocated
        // twice would shift this.
        EXPECT_EQ(failedAt, n);
        ++failures;
    }
    // Eight steps give eight failing rounds, and the ninth runs through. A step added above
    // changes this number.
    EXPECT_EQ(failures, 8);
    if (debugAllocs) {
        // Each release found the record of its block, also for blocks that were moved, copied or
        // left by a refused call.
        EXPECT_EQ(OvSlotsGetCounters().notFounds, 0);
        OvAllocDebugToggle();
    }
    OvMemCleanup();
}

TEST_F(OvMemoryAllocFault, EachAllocationOfASequenceFailsInTurn) { WalkTheSequence(false); }

// The debugging run also shows that a refused allocation leaves no slot behind and that a refused
// resize keeps the slot of the old block.
TEST_F(OvMemoryAllocFault, EachAllocationFailsInTurnWithAllocationDebugging) { WalkTheSequence(true); }

}  // namespace OVTEST_FILE
}  // namespace
