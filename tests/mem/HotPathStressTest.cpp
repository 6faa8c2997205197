// The memory layer's hot paths under several threads at once: handles of both
// kinds, the small-block heap, the memory mutex and an OvMutex, each with a
// fast path for the thread that has it alone. Every block keeps its owner's
// pattern, every lock excludes, and the counters come out exact at the end.

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/mem/AltMem.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/runtime/ThreadContext.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/sync/OvMutex.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

struct Owned {
    Handle h;
    int32_t size;
};

bool Filled(const unsigned char* p, int32_t size, unsigned char value) {
    for (int32_t i = 0; i < size; ++i) {
        if (p[i] != value) return false;
    }
    return true;
}

TEST(HotPathStress, HandlesHeapAndMutexesKeepCountersExactAcrossThreads) {
    ovtest::BringUpMemory();
    AltMemInit();
    const uint32_t seed = ovtest::TestSeed();
    AltFreshen();  // blocks that earlier tests emptied go back
    AltReturnMemToMac(INT32_MAX);
    AltFree(AltMalloc(8));  // the heap's first master block stays
    const ovtest::MemCounts before = ovtest::MemNow();
    const int32_t heapBlocksBefore = AltGetNumBlocks();

    constexpr int kThreads = 4;
    constexpr int kSteps = 10000;
    OvMutex mutex;
    int64_t underOvMutex = 0;   // changed only inside `mutex`
    int64_t underMemMutex = 0;  // changed only inside the memory mutex
    std::atomic<int> broken{0};
    std::atomic<int> raised{0};
    std::atomic<int64_t> ovMutexSteps{0}, memMutexSteps{0};  // each thread's own count, added at its end

    auto work = [&](int me) {
        // Two threads make handles of the runtime kind (safe for it), two of
        // the library's own kind.
        ThreadContext::Register(me % 2 ? ThreadContext::kMPSafe
                                       : ThreadContext::kMac2WinSafe | ThreadContext::kCooperative);
        std::mt19937 rng(seed + uint32_t(me));
        const auto mark = static_cast<unsigned char>(me + 1);
        std::vector<Owned> handles;
        std::vector<std::pair<unsigned char*, int32_t>> blocks;
        int64_t ovMutexMine = 0, memMutexMine = 0;
        try {
            for (int step = 0; step < kSteps; ++step) {
                switch (rng() % 4) {
                    case 0: {
                        if (handles.size() < 64 && (handles.empty() || rng() % 2)) {
                            const int32_t size = int32_t(rng() % 200);
                            Handle h = OvNewHandle(size);
                            std::memset(*h, mark, size_t(size));
                            handles.push_back({h, size});
                        } else {
                            const size_t k = rng() % handles.size();
                            Owned o = handles[k];
                            if (OvGetHandleSize(o.h) != o.size ||
                                !Filled(reinterpret_cast<unsigned char*>(*o.h), o.size, mark))
                                ++broken;
                            if (rng() % 2) {
                                const int32_t size = int32_t(rng() % 400);
                                OvSetHandleSize(o.h, size);
                                std::memset(*o.h, mark, size_t(size));
                                handles[k].size = size;
                            } else {
                                OvDisposeHandle(o.h);
                                handles[k] = handles.back();
                                handles.pop_back();
                            }
                        }
                        break;
                    }
                    case 1: {
                        if (blocks.size() < 64 && (blocks.empty() || rng() % 2)) {
                            const int32_t size = 1 + int32_t(rng() % 300);
                            auto* p = static_cast<unsigned char*>(AltMalloc(size));
                            std::memset(p, mark, size_t(size));
                            blocks.emplace_back(p, size);
                        } else {
                            const size_t k = rng() % blocks.size();
                            if (!Filled(blocks[k].first, blocks[k].second, mark)) ++broken;
                            AltFree(blocks[k].first);
                            blocks[k] = blocks.back();
                            blocks.pop_back();
                        }
                        break;
                    }
                    case 2:
                        if (rng() % 2) {  // through a tenure
                            OvMutexTenure held(&mutex, kOvWaitForever, __FILE__, __LINE__);
                            ++underOvMutex;
                            ++ovMutexMine;
                            break;
                        }
                        if (mutex.Lock(kOvWaitForever, __FILE__, __LINE__) != 0) {
                            ++broken;
                            break;
                        }
                        ++underOvMutex;
                        ++ovMutexMine;
                        mutex.Unlock(__FILE__, __LINE__);
                        break;
                    default:
                        OvMemLock();
                        OvMemLock();  // recursive
                        ++underMemMutex;
                        ++memMutexMine;
                        OvMemUnlock();
                        OvMemUnlock();
                        break;
                }
            }
        } catch (const XError&) {
            ++raised;
        }
        ovMutexSteps += ovMutexMine;
        memMutexSteps += memMutexMine;
        for (const Owned& o : handles) OvDisposeHandle(o.h);
        for (const auto& b : blocks) AltFree(b.first);
        ThreadContext::Unregister();
    };

    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back(work, i);
    for (std::thread& t : threads) t.join();

    EXPECT_EQ(broken.load(), 0);
    EXPECT_EQ(raised.load(), 0);
    // A lost increment would mean two threads inside one lock at once.
    EXPECT_EQ(underOvMutex, ovMutexSteps.load());
    EXPECT_EQ(underMemMutex, memMutexSteps.load());
    EXPECT_GT(underMemMutex, 0);
    AltFreshen();  // the emptied master blocks become fresh and go back
    AltReturnMemToMac(INT32_MAX);
    EXPECT_EQ(ovtest::MemNow(), before);
    EXPECT_EQ(AltGetNumBlocks(), heapBlocksBefore);
}

// A thread that ends while it holds the memory mutex abandons it, whether it
// entered by the lock's bias (after a long run alone) or through the mutex:
// the next thread takes it and goes on, as with the platform mutex. Here the
// next thread is already waiting when the holder ends.
TEST(HotPathStress, AThreadEndingInsideTheMemoryMutexAbandonsIt) {
    ovtest::BringUpMemory();
    std::atomic<bool> holding{false}, end{false}, got{false};
    std::thread holder([&] {
        for (int i = 0; i < 100000; ++i) {  // long enough to be given the bias
            OvMemLock();
            OvMemUnlock();
        }
        OvMemLock();  // and never given back
        holding = true;
        while (!end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread taker([&] {
        OvMemLock();
        got = true;
        OvMemUnlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the taker is waiting by now, mostly
    EXPECT_FALSE(got) << "taken while held";
    end = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!got && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (got) {
        holder.join();
        taker.join();
    } else {
        ADD_FAILURE() << "the memory mutex stayed held by a thread that has ended";
        holder.detach();  // both stuck for good; the test's process ends with the test
        taker.detach();
    }
}

}  // namespace OVTEST_FILE
}  // namespace
