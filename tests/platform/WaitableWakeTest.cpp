// Wake-ups of single waits that sleep on a mutex or a semaphore, and the gate
// that keeps lock-free count changes out of a wait-all's decision.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "WaitableTestUtil.h"
#include "ovcore/platform/Waitable.h"

using namespace ovcore::platform;
using namespace waitabletest;

TEST(WaitableWake, EveryOneOfManySleepingWaitersGetsTheMutex) {
    // Eight waits asleep on one held mutex; each release wakes one of them,
    // which takes the mutex and releases it in turn. A lost wake-up leaves a
    // waiter asleep until its 60 s time-out, which counts as a failure.
    constexpr int kWaiters = 8;
    Handle m(CreateMutexObject(true));
    std::atomic<int> took{0}, failures{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            if (WaitForSingleObject(m.get(), kWake) != WAIT_OBJECT_0) {
                ++failures;
                return;
            }
            ++took;
            if (!ReleaseMutexObject(m.get())) ++failures;
        });
    }
    EXPECT_TRUE(UntilBlocked(m.get(), kWaiters));
    EXPECT_TRUE(ReleaseMutexObject(m.get()));
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(took, kWaiters);
    EXPECT_EQ(BlockedWaitCount(m.get()), 0u);
    EXPECT_EQ(WaitFromAnotherThread(m.get()), WAIT_OBJECT_0);  // left free
}

namespace {
// Holds the mutex long enough that the waits racing for it go to sleep.
void HoldBriefly(std::atomic<int64_t>& guarded) {
    for (int i = 0; i < 2000; ++i)
        guarded.store(guarded.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}
}  // namespace

TEST(WaitableWake, MutexWaitsThatLeaveNeverStrandASleeper) {
    // Long waits (60 s) take the mutex a quota of times each while others
    // leave all the time: waits of 1 ms that time out, wait-alls that reserve
    // the mutex beside an event and give it back, and threads that end while
    // they hold it (abandonment). Each of those moves the word a sleeper's
    // wake-up depends on; a wake-up lost leaves a long wait asleep until its
    // time-out, a failure. The guarded count checks that nobody shared it.
    constexpr int kLongWaiters = 3, kQuota = 300;
    Handle m(CreateMutexObject(false));
    Handle set(CreateEventObject(true, true));
    std::atomic<int> longDone{0}, failures{0};
    std::atomic<int64_t> guarded{0}, expected{0};
    std::atomic<bool> inside{false};
    auto section = [&] {
        if (inside.exchange(true)) ++failures;  // two owners at once
        HoldBriefly(guarded);
        expected += 2000;
        inside = false;
    };
    auto took = [](uint32_t r) { return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED_0; };
    std::vector<std::thread> threads;
    for (int t = 0; t < kLongWaiters; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kQuota; ++i) {
                if (!took(WaitForSingleObject(m.get(), kWake))) {
                    ++failures;
                    break;
                }
                section();
                if (!ReleaseMutexObject(m.get())) ++failures;
            }
            ++longDone;
        });
    }
    threads.emplace_back([&] {  // waits that time out
        while (longDone.load() < kLongWaiters) {
            const uint32_t r = WaitForSingleObject(m.get(), 1);
            if (took(r)) {
                section();
                if (!ReleaseMutexObject(m.get())) ++failures;
            } else if (r != WAIT_TIMEOUT) {
                ++failures;
            }
        }
    });
    threads.emplace_back([&] {  // wait-alls, which reserve the mutex first
        const WaitHandle both[] = {m.get(), set.get()};
        while (longDone.load() < kLongWaiters) {
            const uint32_t r = WaitForMultipleObjects(2, both, true, 1);
            if (took(r)) {
                section();
                if (!ReleaseMutexObject(m.get())) ++failures;
            } else if (r != WAIT_TIMEOUT) {
                ++failures;
            }
        }
    });
    threads.emplace_back([&] {  // owners that end holding it
        while (longDone.load() < kLongWaiters) {
            std::thread([&] {
                if (took(WaitForSingleObject(m.get(), 1))) section();  // never released
            }).join();
        }
    });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(guarded.load(), expected.load());
    EXPECT_EQ(BlockedWaitCount(m.get()), 0u);
    EXPECT_TRUE(took(WaitFromAnotherThread(m.get())));  // left free or abandoned
}

TEST(WaitableWake, SemaphoreWaitsThatTimeOutNeverLoseAUnitOrAWakeUp) {
    // Waits of 1 ms give up all the time, racing with the releases and the
    // wake-ups they send; waits of 60 s take a quota each. A wake-up lost to
    // a wait that left would leave a long waiter asleep until its time-out
    // (a failure); a unit lost or taken twice would break the sum.
    constexpr int kLongWaiters = 3, kShortWaiters = 3, kQuota = 1000;
    Handle s(CreateSemaphoreObject(0, 4));
    std::atomic<int> longDone{0}, failures{0};
    std::atomic<int64_t> released{0}, taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kLongWaiters; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kQuota; ++i) {
                if (WaitForSingleObject(s.get(), kWake) != WAIT_OBJECT_0) {
                    ++failures;
                    break;
                }
                ++taken;
            }
            ++longDone;
        });
    }
    for (int t = 0; t < kShortWaiters; ++t) {
        threads.emplace_back([&] {
            while (longDone.load() < kLongWaiters) {
                const uint32_t r = WaitForSingleObject(s.get(), 1);
                if (r == WAIT_OBJECT_0) {
                    ++taken;
                } else if (r != WAIT_TIMEOUT) {
                    ++failures;
                    break;
                }
            }
        });
    }
    threads.emplace_back([&] {  // the giver, one unit at a time
        while (longDone.load() < kLongWaiters) {
            if (ReleaseSemaphoreObject(s.get(), 1, nullptr)) {
                ++released;
            } else {
                std::this_thread::yield();  // full: the waiters make room
            }
        }
    });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    int64_t left = 0;
    while (WaitForSingleObject(s.get(), 0) == WAIT_OBJECT_0) ++left;
    EXPECT_EQ(released.load(), taken.load() + left);
    EXPECT_GE(taken.load(), int64_t{kLongWaiters} * kQuota);
    EXPECT_EQ(BlockedWaitCount(s.get()), 0u);
}

TEST(WaitableWake, AWaitAllOnTwoSemaphoresNeverTakesOneAloneFromLockFreeTakers) {
    // A gets two units for each of B's. Wait-alls take one of each; single
    // takers take A's alone, without the kernel lock, while the wait-alls
    // decide. Each taker first claims what it will take, so every unit given
    // has exactly one taker: a lock-free take slipping into a wait-all's
    // decision would take a unit twice (a count below 0) or leave one behind.
    constexpr int kPairs = 2000;
    // Room for every unit: a giver that waited for room could wait for the
    // single takers after their last take.
    Handle a(CreateSemaphoreObject(0, 2 * kPairs));
    Handle b(CreateSemaphoreObject(0, kPairs));
    WaitHandle both[] = {a.get(), b.get()};
    std::atomic<int> pairsClaimed{0}, singlesClaimed{0}, failures{0};
    // Retries waits of 1 ms (racing the releases) until one takes; a unit
    // that never comes (kWake) is a failure.
    auto takeOne = [&](auto wait) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWake);
        for (;;) {
            const uint32_t r = wait();
            if (r == WAIT_OBJECT_0) return;
            if (r != WAIT_TIMEOUT || std::chrono::steady_clock::now() > until) {
                ++failures;
                return;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            while (pairsClaimed.fetch_add(1) < kPairs)
                takeOne([&] { return WaitForMultipleObjects(2, both, true, 1); });
        });
        threads.emplace_back([&] {
            while (singlesClaimed.fetch_add(1) < kPairs)
                takeOne([&] { return WaitForSingleObject(a.get(), 1); });
        });
    }
    for (int given = 0; given < kPairs; ++given) {
        // B's unit first: a wait-all may then take the pair before the single
        // takers see the second A unit.
        if (!ReleaseSemaphoreObject(b.get(), 1, nullptr) || !ReleaseSemaphoreObject(a.get(), 2, nullptr))
            ++failures;
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(WaitForSingleObject(a.get(), 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(b.get(), 0), WAIT_TIMEOUT);
}
