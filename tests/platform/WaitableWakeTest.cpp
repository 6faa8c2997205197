// Wake-ups of single waits that sleep on a mutex or a semaphore, and the gate
// that keeps lock-free count changes out of a wait-all's decision. A wait
// that only a wake-up can end fails when it runs to its time-out (Woken).
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/platform/Waitable.h"

#include "WaitableTestUtil.h"

using namespace ovcore::platform;
using namespace waitabletest;

TEST(WaitableWake, EveryOneOfManySleepingWaitersGetsTheMutex) {
    // Eight waits asleep on one held mutex; each release wakes one of them,
    // which takes the mutex and releases it in turn. A lost wake-up leaves a
    // waiter asleep until its 60 s time-out, a failure (Woken).
    constexpr int kWaiters = 8;
    Handle m(CreateMutexObject(true));
    std::atomic<int> took{0}, failures{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            if (WaitToBeWoken(m.get()) != WAIT_OBJECT_0) {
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
namespace OVTEST_FILE {

bool Took(uint32_t result) { return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED_0; }

// What the owners of one mutex do while they hold it: a section long enough
// that the waits racing for it go to sleep, which counts every pass and notes
// two owners at once.
class Section {
public:
    explicit Section(int length) : length_(length) {}

    void Run() {
        if (inside_.exchange(true)) ++failures;
        for (int i = 0; i < length_; ++i)
            guarded_.store(guarded_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        passes_ += 1;
        inside_ = false;
    }
    /// A wait's result: when it took the mutex, runs the section and gives it
    /// back (unless `keep`); a result that is neither taken nor a time-out
    /// counts as a failure.
    void After(uint32_t result, WaitHandle mutex, bool keep = false) {
        if (Took(result)) {
            Run();
            if (!keep && !ReleaseMutexObject(mutex)) ++failures;
        } else if (result != WAIT_TIMEOUT) {
            ++failures;
        }
    }
    /// Every pass ran the whole section alone.
    bool Consistent() const { return guarded_.load() == passes_.load() * length_; }

    std::atomic<int> failures{0};

private:
    const int length_;
    std::atomic<bool> inside_{false};
    std::atomic<int64_t> guarded_{0}, passes_{0};
};

TEST(WaitableWake, ThreadsTakingAMutexInTurnNeverStrandASleeper) {
    // Six threads take one mutex 20,000 times each with sections long enough
    // that the others spin, sleep, wake and find it taken again, so woken
    // waits ask for it to be handed over. A sleeper whose wake-up was lost
    // (its waiting bit dropped) stays asleep once the others are done, until
    // its 60 s time-out, a failure (Woken).
    constexpr int kThreads = 6, kQuota = 20000;
    Handle m(CreateMutexObject(false));
    Section section(100);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kQuota; ++i) {
                const uint32_t r = WaitToBeWoken(m.get());
                if (r != WAIT_OBJECT_0) ++section.failures;
                section.After(r, m.get());
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(section.failures, 0);
    EXPECT_TRUE(section.Consistent());
    EXPECT_EQ(BlockedWaitCount(m.get()), 0u);
    EXPECT_EQ(WaitFromAnotherThread(m.get()), WAIT_OBJECT_0);  // left free
}

TEST(WaitableWake, MutexWaitsThatLeaveNeverStrandASleeper) {
    // Long waits (60 s) take the mutex a quota of times each while others
    // leave all the time: waits of 1 ms that time out, wait-alls that reserve
    // the mutex beside an event and give it back, and threads that end while
    // they hold it (abandonment). Each of those moves the word a sleeper's
    // wake-up depends on; a wake-up lost leaves a long wait asleep until its
    // time-out, a failure (Woken).
    constexpr int kLongWaiters = 3, kQuota = 300;
    Handle m(CreateMutexObject(false));
    Handle set(CreateEventObject(true, true));
    Section section(2000);
    std::atomic<int> longDone{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kLongWaiters; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kQuota; ++i) {
                const uint32_t r = WaitToBeWoken(m.get());
                if (!Took(r)) ++section.failures;
                section.After(r, m.get());
            }
            ++longDone;
        });
    }
    threads.emplace_back([&] {  // waits that time out
        while (longDone.load() < kLongWaiters) section.After(WaitForSingleObject(m.get(), 1), m.get());
    });
    threads.emplace_back([&] {  // wait-alls, which reserve the mutex first
        const WaitHandle both[] = {m.get(), set.get()};
        while (longDone.load() < kLongWaiters)
            section.After(WaitForMultipleObjects(2, both, true, 1), m.get());
    });
    threads.emplace_back([&] {  // owners that end holding it
        while (longDone.load() < kLongWaiters) {
            std::thread([&] { section.After(WaitForSingleObject(m.get(), 1), m.get(), true); }).join();
        }
    });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(section.failures, 0);
    EXPECT_TRUE(section.Consistent());
    EXPECT_EQ(BlockedWaitCount(m.get()), 0u);
    EXPECT_TRUE(Took(WaitFromAnotherThread(m.get())));  // left free or abandoned
}

TEST(WaitableWake, SemaphoreWaitsThatTimeOutNeverLoseAUnitOrAWakeUp) {
    // Waits of 1 ms give up all the time, racing with the releases and the
    // wake-ups they send; waits of 60 s take a quota each. A wake-up lost to
    // a wait that left would leave a long waiter asleep until its time-out
    // (a failure, Woken); a unit lost or taken twice would break the sum.
    constexpr int kLongWaiters = 3, kShortWaiters = 3, kQuota = 1000;
    Handle s(CreateSemaphoreObject(0, 4));
    std::atomic<int> longDone{0}, failures{0};
    std::atomic<int64_t> released{0}, taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kLongWaiters; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kQuota; ++i) {
                if (WaitToBeWoken(s.get()) != WAIT_OBJECT_0) {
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

TEST(WaitableWake, AWaitAllThatGivesItsReservationBackWakesTheSleeperItDelayed) {
    // One thread holds M2 throughout; another loops wait-alls on {M1, 62
    // free mutexes, M2}, each of which reserves M1 (and the free ones, which
    // keeps M1 reserved a while) and gives them back on finding M2 held. In
    // each round a holder takes M1 and gives it back once the long wait on
    // M1 is asleep; woken, that wait may find M1 reserved and fall asleep on
    // the reservation. Giving it back must wake the wait: nobody else would,
    // and it would sleep beside a free mutex until its time-out (Woken).
    constexpr int kRounds = 300;
    Handle m1(CreateMutexObject(false));
    Handle m2(CreateMutexObject(false));
    MutexHolder holder(m2.get());
    std::vector<Handle> free;
    std::vector<WaitHandle> all{m1.get()};
    while (all.size() + 1 < MAXIMUM_WAIT_OBJECTS) {
        free.emplace_back(CreateMutexObject(false));
        all.push_back(free.back().get());
    }
    all.push_back(m2.get());
    std::atomic<int> held{0}, taken{0}, failures{0};
    std::atomic<bool> over{false};
    std::thread longWaiter([&] {
        for (int round = 1; round <= kRounds && failures.load() == 0; ++round) {
            if (!Eventually([&] { return held.load() == round; })) break;
            const uint32_t r = WaitToBeWoken(m1.get());
            if (!ReleaseMutexObject(m1.get()) || r != WAIT_OBJECT_0) ++failures;  // also when taken late
            taken = round;
        }
        over = true;
    });
    std::thread waitAll([&] {
        while (!over.load()) {
            if (WaitForMultipleObjects(uint32_t(all.size()), all.data(), true, 0) != WAIT_TIMEOUT)
                ++failures;  // M2 is held
        }
    });
    for (int round = 1; round <= kRounds && !over.load(); ++round) {
        if (WaitForSingleObject(m1.get(), kLong) != WAIT_OBJECT_0) ++failures;
        held = round;
        if (!UntilBlocked(m1.get()) || !ReleaseMutexObject(m1.get())) ++failures;
        if (!Eventually([&] { return taken.load() == round || over.load(); })) ++failures;
    }
    longWaiter.join();
    waitAll.join();
    holder.Release();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(taken, kRounds);
    EXPECT_EQ(BlockedWaitCount(m1.get()), 0u);
    EXPECT_EQ(WaitFromAnotherThread(m1.get()), WAIT_OBJECT_0);  // left free
}

TEST(WaitableWake, UnitsGivenOneAtATimeReachEverySleeperOnASemaphore) {
    // Sleepers on an empty semaphore; the units come one at a time, faster
    // than the woken waits run. A release that finds a wake-up on its way
    // leaves its unit to the woken wait, which must wake another sleeper for
    // it: else that sleeper sleeps beside a unit until its time-out (Woken).
    constexpr int kSleepers = 6, kRounds = 40;
    Handle s(CreateSemaphoreObject(0, kSleepers));
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int> failures{0};
        std::vector<std::thread> sleepers;
        for (int i = 0; i < kSleepers; ++i) {
            sleepers.emplace_back([&] {
                if (WaitToBeWoken(s.get()) != WAIT_OBJECT_0) ++failures;
            });
        }
        const bool asleep = UntilBlocked(s.get(), kSleepers);
        for (int i = 0; i < kSleepers; ++i) EXPECT_TRUE(ReleaseSemaphoreObject(s.get(), 1, nullptr));
        for (std::thread& t : sleepers) t.join();
        EXPECT_TRUE(asleep) << "round " << round;
        EXPECT_EQ(failures, 0) << "round " << round;
        if (failures != 0) break;  // each round that fails costs a minute
    }
    EXPECT_EQ(WaitForSingleObject(s.get(), 0), WAIT_TIMEOUT);  // every unit taken
    EXPECT_EQ(BlockedWaitCount(s.get()), 0u);
}

}  // namespace OVTEST_FILE
}  // namespace
