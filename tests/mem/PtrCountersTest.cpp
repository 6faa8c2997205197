// The pointer counters under several threads: each thread counts apart, and a
// reader must still see a total the counters really had at one moment, never
// a mix of one thread's earlier and another's later changes.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/mem/OvMemory.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

constexpr auto kWaitLimit = std::chrono::seconds(60);

// Pointers handed from one thread to another, which frees them: each free
// follows its allocation, so the true count never falls below where it began.
struct Pipe {
    ovcore::detail::Mutex mutex;
    std::deque<void*> items OV_GUARDED_BY(mutex);
    bool closed OV_GUARDED_BY(mutex) = false;
};

// Takes one pointer out of the pipe and frees it; false when it is closed and empty.
bool FreeOneFrom(Pipe& pipe) {
    void* p = nullptr;
    {
        ovcore::detail::MutexHeld lock(pipe.mutex);
        if (pipe.items.empty()) return !pipe.closed;
        p = pipe.items.front();
        pipe.items.pop_front();
    }
    OvDisposePtr(p);
    return true;
}

TEST(PtrCounters, ReadersNeverSeeAFreeWithoutItsAllocation) {
    // Pairs of threads: in the first half one thread of each pair allocates
    // and the other frees, in the second half the other way round, so that
    // whichever order a reader takes the threads in, it meets allocating
    // threads before the threads that free their pointers.
    constexpr int kPairs = 4;
    constexpr int kPerHalf = 30000;
    constexpr int32_t kSize = 24;
    const int32_t countBefore = OvGetNumPtrs();
    const int32_t bytesBefore = OvGetPtrBytes();

    std::vector<Pipe> pipes(2 * kPairs);  // per pair, one pipe per half
    std::atomic<int> running{2 * kPairs};
    std::atomic<int> reads{0};
    // The pairs start once both readers have read: on a loaded machine they
    // could otherwise all end before a reader first runs.
    std::latch readersReading(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2 * kPairs; ++i) {
        const int pair = i / 2;
        const bool firstAllocates = i % 2 == 0;
        threads.emplace_back([&pipes, &running, &readersReading, pair, firstAllocates] {
            readersReading.wait();
            for (int half = 0; half < 2; ++half) {
                Pipe& pipe = pipes[size_t(2 * pair + half)];
                if ((half == 0) == firstAllocates) {
                    for (int n = 0; n < kPerHalf; ++n) {
                        void* p = OvNewPtr(kSize);
                        ovcore::detail::MutexHeld lock(pipe.mutex);
                        pipe.items.push_back(p);
                    }
                    ovcore::detail::MutexHeld lock(pipe.mutex);
                    pipe.closed = true;
                } else {
                    while (FreeOneFrom(pipe)) {
                    }
                }
            }
            --running;
        });
    }
    // Two readers, so that readers also meet each other; each keeps its own lowest figures.
    std::vector<int32_t> lowest(4);
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&, r] {
            int32_t lowCount = countBefore, lowBytes = bytesBefore;
            bool first = true;
            do {
                lowCount = std::min(lowCount, OvGetNumPtrs());
                lowBytes = std::min(lowBytes, OvGetPtrBytes());
                ++reads;
                if (std::exchange(first, false)) readersReading.count_down();
            } while (running.load() > 0);
            lowest[size_t(2 * r)] = lowCount;
            lowest[size_t(2 * r + 1)] = lowBytes;
        });
    }
    for (std::thread& t : threads) t.join();

    EXPECT_GT(reads.load(), 0);
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(lowest[size_t(2 * r)], countBefore) << "a reader saw fewer pointers than were ever live";
        EXPECT_EQ(lowest[size_t(2 * r + 1)], bytesBefore);
    }
    EXPECT_EQ(OvGetNumPtrs(), countBefore);
    EXPECT_EQ(OvGetPtrBytes(), bytesBefore);
}

// A thread's counts outlive it, whoever releases its pointers later, and
// pointers of another thread that a thread releases before it ends count too.
TEST(PtrCounters, AnEndedThreadsCountsStay) {
    const int32_t countBefore = OvGetNumPtrs();
    const int32_t bytesBefore = OvGetPtrBytes();
    void* mine = OvNewPtr(5);
    std::vector<void*> theirs;
    std::thread([&] {
        for (int i = 0; i < 100; ++i) theirs.push_back(OvNewPtr(i));
        OvDisposePtr(mine);
    }).join();
    EXPECT_EQ(OvGetNumPtrs(), countBefore + 100);
    EXPECT_EQ(OvGetPtrBytes(), bytesBefore + 99 * 100 / 2);
    for (void* p : theirs) OvDisposePtr(p);
    EXPECT_EQ(OvGetNumPtrs(), countBefore);
    EXPECT_EQ(OvGetPtrBytes(), bytesBefore);
}

// Clearing takes in what a thread that is still running has counted: its
// releases after the clear drive the counters below 0.
TEST(PtrCounters, ClearTotalsTakesInAnotherThreadsCounts) {
    OvMemInit();
    std::promise<void> counted, cleared;
    std::future<void> clearedSeen = cleared.get_future();
    std::atomic<bool> goSeen{false};
    std::thread other([&] {
        std::vector<void*> blocks;
        for (int i = 0; i < 3; ++i) blocks.push_back(OvNewPtr(10));
        counted.set_value();
        goSeen = clearedSeen.wait_for(kWaitLimit) == std::future_status::ready;
        for (void* p : blocks) OvDisposePtr(p);
    });
    const bool countedSeen = counted.get_future().wait_for(kWaitLimit) == std::future_status::ready;
    OvMemClearTotals();
    OvMemClearTotals();  // the first may have made the slot table (one pointer)
    const int32_t countAfterClear = OvGetNumPtrs();
    const int32_t bytesAfterClear = OvGetPtrBytes();
    cleared.set_value();
    other.join();
    EXPECT_TRUE(countedSeen);
    EXPECT_TRUE(goSeen.load());
    EXPECT_EQ(countAfterClear, 0);
    EXPECT_EQ(bytesAfterClear, 0);
    EXPECT_EQ(OvGetNumPtrs(), -3);
    EXPECT_EQ(OvGetPtrBytes(), -30);
    OvMemCleanup();
}

}  // namespace OVTEST_FILE
}  // namespace
