// Threads of the waitable layer: exit codes, ids, handles, stacks, parking,
// priorities, affinity and sleeping.
#include <atomic>
#include <climits>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ovcore/platform/LastError.h"
#include "ovcore/platform/ThreadId.h"
#include "ovcore/platform/Waitable.h"

#include "WaitableTestUtil.h"

using namespace ovcore::platform;
using namespace waitabletest;

namespace {
namespace OVTEST_FILE {

// Checks thread objects of the waitable layer from creation until after their end, along with
// parking, priorities, affinity and sleeping. Several tests share one pattern: a worker blocks on
// a gate, the test inspects or changes it while it surely still runs, then opens the gate and
// joins. The gate and any result slot live on the test's stack and reach the worker as a raw
// pointer, so they must outlive its use of them. Results are read after a join or an event, which
// orders the worker's writes before the test's reads.
struct Gate {
    // Manual-reset and initially unset: once opened it stays open, so a thread that reaches its
    // wait after the set still passes.
    Handle go{CreateEventObject(true, false)};
    uint32_t code = 0;
};

// Waits for the gate, then answers its code.
uint32_t WaitForGate(void* raw) {
    auto& gate = *static_cast<Gate*>(raw);
    // The wait has no time-out, so a test has to open the gate on every path that goes on to join
    // the thread.
    WaitForSingleObject(gate.go.get(), INFINITE);
    return gate.code;
}

TEST(WaitableThread, ExitCodeIsStillActiveUntilTheThreadEnds) {
    // The codes cover zero, a plain value and one that uses the high bits: 0xFFFFFFFE would come
    // back changed if the code were narrowed to 8 or 16 bits on its way.
    for (uint32_t code : {0u, 42u, 0xFFFFFFFEu}) {
        SCOPED_TRACE(code);
        Gate gate;
        gate.code = code;
        Handle t(CreateThreadObject(0, WaitForGate, &gate, nullptr));
        ASSERT_NE(t, nullptr);
        uint32_t exit = 0;
        EXPECT_TRUE(GetExitCodeThreadObject(t.get(), &exit));  // not ASSERT: the thread waits on the gate
        EXPECT_EQ(exit, STILL_ACTIVE);
        EXPECT_EQ(WaitForSingleObject(t.get(), 0), WAIT_TIMEOUT);
        SetEventObject(gate.go.get());
        EXPECT_TRUE(JoinThreadObject(t.get()));
        ASSERT_TRUE(GetExitCodeThreadObject(t.get(), &exit));
        EXPECT_EQ(exit, code);
        EXPECT_EQ(WaitForSingleObject(t.get(), 0), WAIT_OBJECT_0);  // stays signalled
        EXPECT_EQ(WaitForSingleObject(t.get(), 0), WAIT_OBJECT_0);
    }
}

// Compares three sources of the id: the value written by the create call, the one the thread reads
// for itself, and the one asked of the handle, before and after the thread's end.
TEST(WaitableThread, TheIdIsKnownWhenCreateReturns) {
    struct Seen {
        std::atomic<uint32_t> id{0};
    } seen;
    uint32_t id = 0;
    Handle t(CreateThreadObject(
        0,
        [](void* raw) -> uint32_t {
            static_cast<Seen*>(raw)->id = CurrentThreadId();
            return 0;
        },
        &seen, &id));
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, CurrentThreadId());
    EXPECT_EQ(GetThreadObjectId(t.get()), id);
    ASSERT_TRUE(JoinThreadObject(t.get()));
    EXPECT_EQ(seen.id, id);
    EXPECT_EQ(GetThreadObjectId(t.get()), id);  // kept after the end
}

TEST(WaitableThread, HandleAndThreadOutliveEachOther) {
    // Closing the handle of a running thread does not stop it.
    Gate gate;
    Handle finished(CreateEventObject(true, false));
    // Carries both pointers through the single void* argument. The event is passed as a raw handle
    // and stays owned by the test.
    struct Work {
        Gate* gate;
        WaitHandle finished;
    } work{&gate, finished.get()};
    WaitHandle t = CreateThreadObject(
        0,
        [](void* raw) -> uint32_t {
            auto& w = *static_cast<Work*>(raw);
            WaitForGate(w.gate);
            SetEventObject(w.finished);
            return 0;
        },
        &work, nullptr);
    ASSERT_NE(t, nullptr);
    // From here on the thread can no longer be joined, so the finished event is what shows that it
    // ran on past the gate.
    EXPECT_TRUE(CloseHandle(t));
    SetEventObject(gate.go.get());
    EXPECT_EQ(WaitForSingleObject(finished.get(), kLong), WAIT_OBJECT_0);

    // A thread's own handle, opened inside it, serves after it has ended.
    WaitHandle own = nullptr;
    // The thread writes its own handle before it returns, and the join below makes that write
    // visible. The new handle then belongs to the test, which closes it through ownHandle.
    Handle creator(CreateThreadObject(
        0,
        [](void* raw) -> uint32_t {
            *static_cast<WaitHandle*>(raw) = OpenCurrentThread();
            return 5;
        },
        &own, nullptr));
    ASSERT_TRUE(JoinThreadObject(creator.get()));
    Handle ownHandle(own);
    uint32_t exit = 0;
    ASSERT_TRUE(GetExitCodeThreadObject(ownHandle.get(), &exit));
    EXPECT_EQ(exit, 5u);
    EXPECT_EQ(GetThreadObjectId(ownHandle.get()), GetThreadObjectId(creator.get()));
}

TEST(WaitableThread, OpenCurrentThreadServesThreadsTheLayerDidNotStart) {
    Handle ready(CreateEventObject(true, false));
    Handle go(CreateEventObject(true, false));
    WaitHandle opened = nullptr;
    uint32_t id = 0;
    std::thread foreign([&] {
        opened = OpenCurrentThread();
        id = CurrentThreadId();
        SetEventObject(ready.get());
        WaitForSingleObject(go.get(), INFINITE);
    });
    // The event also publishes opened and id: the foreign thread writes both before setting it, so
    // they may be read only after this wait succeeds.
    const bool ready_ = WaitForSingleObject(ready.get(), kWake) == WAIT_OBJECT_0;
    if (!ready_) {
        ADD_FAILURE() << "the thread never got ready";
        SetEventObject(go.get());
        // Destroying a std::thread that is still joinable ends the process, so the early return
        // has to release and join it first.
        foreign.join();
        return;
    }
    Handle t(opened);
    EXPECT_EQ(GetThreadObjectId(t.get()), id);
    uint32_t exit = 0;
    EXPECT_TRUE(GetExitCodeThreadObject(t.get(), &exit));
    EXPECT_EQ(exit, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(t.get(), 0), WAIT_TIMEOUT);
    SetEventObject(go.get());
    foreign.join();
    // A zero time-out allows no grace: the object must already be signalled when the join returns.
    // With no exit code of its own, such a thread reports 0.
    EXPECT_EQ(WaitForSingleObject(t.get(), 0), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThreadObject(t.get(), &exit));
    EXPECT_EQ(exit, 0u);

    // Two handles to the calling thread are one object.
    Handle first(OpenCurrentThread());
    Handle second(OpenCurrentThread());
    // Both opens answer the same pointer, yet each Handle closes it once, so every open has to
    // count as a reference of its own.
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(GetThreadObjectId(first.get()), CurrentThreadId());
    ASSERT_TRUE(GetExitCodeThreadObject(first.get(), &exit));
    EXPECT_EQ(exit, STILL_ACTIVE);
}

TEST(WaitableThread, StackSizeIsRoundedUpToTheMinimumAndWholePages) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t minimum = PTHREAD_STACK_MIN;
    struct Case {
        size_t requested;
        size_t atLeast;
    };
    // With 4096-byte pages, the third row asks for 65636 bytes, which is 16 whole pages and 100
    // bytes, and so expects at least 17 pages, 69632. The first row is lifted to the minimum, and
    // the last is expected to get at least what it asked for.
    const Case cases[] = {
        {1, minimum},
        {minimum + 1, minimum + page},
        {64 * 1024 + 100, 64 * 1024 + page},
        {1 << 20, 1 << 20},
    };
    // Bound here first: resolving the symbols lazily on the smallest stack
    // would take more than the stack under test holds.
    pthread_attr_t own;
    if (pthread_getattr_np(pthread_self(), &own) == 0) {
        size_t ownSize = 0;
        pthread_attr_getstacksize(&own, &ownSize);
        pthread_attr_destroy(&own);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        size_t seen = 0;
        Handle t(CreateThreadObject(
            c.requested,
            [](void* raw) -> uint32_t {
                volatile char scratch[2048];  // the thread can use its stack
                std::memset(const_cast<char*>(scratch), 1, sizeof scratch);
                pthread_attr_t attr;
                size_t size = 0;
                if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                    pthread_attr_getstacksize(&attr, &size);
                    pthread_attr_destroy(&attr);
                }
                *static_cast<size_t*>(raw) = size;
                // The memset filled the array with ones, so exit code 1 shows that the stack was
                // written and read back.
                return scratch[100];
            },
            &seen, nullptr));
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(JoinThreadObject(t.get()));
        uint32_t exit = 0;
        GetExitCodeThreadObject(t.get(), &exit);
        EXPECT_EQ(exit, 1u);
        EXPECT_GE(seen, c.atLeast);  // what glibc reports also leaves out its own use of the mapping
    }
    SetLastError(0);
    // No whole number of pages can hold SIZE_MAX bytes, so the request must be refused rather than
    // wrap round to a small stack.
    EXPECT_EQ(CreateThreadObject(SIZE_MAX, WaitForGate, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
}

TEST(WaitableThread, AThreadsEndWakesAMultipleWait) {
    Gate gate;
    gate.code = 3;
    Handle t(CreateThreadObject(0, WaitForGate, &gate, nullptr));
    Handle unset(CreateEventObject(true, false));
    // The unset event sits at index 0 and is never signalled, so the wait must answer index 1, the
    // thread's place in the list.
    WaitHandle list[] = {unset.get(), t.get()};
    std::thread waiter([&] { EXPECT_EQ(WaitForMultipleObjects(2, list, false, kWake), WAIT_OBJECT_0 + 1); });
    // Opening the gate only once the waiter is blocked makes the thread's end wake it, instead of
    // letting the wait find an object already signalled.
    EXPECT_TRUE(UntilBlocked(t.get()));
    const Stopwatch watch;
    SetEventObject(gate.go.get());
    waiter.join();
    // A lost wake-up would still succeed at the 60 s time-out, when the wait looks once more; the
    // 10 s bound exposes that.
    EXPECT_LT(watch.Ms(), int64_t{kLong});
}

// The error is cleared before each call, so a code left by the previous failure cannot satisfy the
// check. A missing thread function counts as an invalid parameter, while a null handle or one of
// another kind counts as an invalid handle.
TEST(WaitableThread, ThreadFailuresSetTheLastError) {
    Handle event(CreateEventObject(true, false));
    uint32_t exit = 0;
    SetLastError(0);
    EXPECT_EQ(CreateThreadObject(0, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
    SetLastError(0);
    EXPECT_FALSE(GetExitCodeThreadObject(event.get(), &exit));
    EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
    SetLastError(0);
    EXPECT_EQ(GetThreadObjectPriority(nullptr), THREAD_PRIORITY_ERROR_RETURN);
    EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
    SetLastError(0);
    EXPECT_FALSE(UnparkThread(event.get()));
    EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
    SetLastError(0);
    EXPECT_FALSE(JoinThreadObject(nullptr));
    EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
}

// ---- parking ----

TEST(WaitableThread, AnUnparkBeforeTheParkIsKeptAsOnePermit) {
    struct Case {
        int unparks;
        bool first;   // what the first park(0) answers
        bool second;  // and the next
    };
    // Three unparks let one park through, not three: permits do not add up. Each row's second park
    // fails, so no permit is carried into the next row.
    const Case cases[] = {{0, false, false}, {1, true, false}, {3, true, false}};
    Handle self(OpenCurrentThread());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unparks);
        for (int i = 0; i < c.unparks; ++i) EXPECT_TRUE(UnparkThread(self.get()));
        EXPECT_EQ(ParkCurrentThread(0), c.first);
        EXPECT_EQ(ParkCurrentThread(0), c.second);
    }
    UnparkThread(self.get());
    EXPECT_TRUE(ParkCurrentThread(INFINITE));  // the permit, without blocking
}

TEST(WaitableThread, UnparkWakesAParkedThread) {
    Handle t(CreateThreadObject(
        0, [](void*) -> uint32_t { return ParkCurrentThread(kWake) ? 1 : 0; }, nullptr, nullptr));
    // Unparking before the thread has parked would only leave a permit, and the wake-up itself
    // would go untested.
    EXPECT_TRUE(Eventually([&] { return IsThreadObjectParked(t.get()); }));
    const Stopwatch watch;
    EXPECT_TRUE(UnparkThread(t.get()));
    ASSERT_TRUE(JoinThreadObject(t.get()));
    EXPECT_LT(watch.Ms(), int64_t{kLong});
    uint32_t exit = 0;
    GetExitCodeThreadObject(t.get(), &exit);
    EXPECT_EQ(exit, 1u);
    EXPECT_FALSE(IsThreadObjectParked(t.get()));
    EXPECT_TRUE(UnparkThread(t.get()));  // of an ended thread: harmless
}

TEST(WaitableThread, ParkTimesOutWithoutAnUnpark) {
    const Stopwatch watch;
    EXPECT_FALSE(ParkCurrentThread(30));
    // Ms() drops fractions, so a park that ended after 29.9 ms would read 29 and fail.
    EXPECT_GE(watch.Ms(), 30);
}

// ---- priorities, affinity, sleeping ----

TEST(WaitableThread, PrioritiesAreReadBackExactly) {
    Gate gate;
    Handle t(CreateThreadObject(0, WaitForGate, &gate, nullptr));
    EXPECT_EQ(GetThreadObjectPriority(t.get()), 0);
    // The values go up and down and include levels such as -7 and 3, so each must be read back as
    // it was set, not as a neighbouring level.
    for (int32_t priority : {-15, -2, -1, 0, 1, 2, 15, 3, -7, 0}) {
        SCOPED_TRACE(priority);
        EXPECT_TRUE(SetThreadObjectPriority(t.get(), priority));
        EXPECT_EQ(GetThreadObjectPriority(t.get()), priority);
    }
    // Idle is the lowest nice value, 19: a lowering from wherever the thread
    // started, so it needs no privilege and is applied whatever the nice
    // value this test runs at. (Other levels map to fixed nice values, which
    // may be above the process's own and then need a privilege.)
    EXPECT_TRUE(SetThreadObjectPriority(t.get(), -15));
    // getpriority may answer -1 as a genuine nice value, so only errno, cleared beforehand, tells
    // a failure apart. Linux keeps nice values per thread, which is why a thread id works with
    // PRIO_PROCESS.
    errno = 0;
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(GetThreadObjectId(t.get()))), 19);
    EXPECT_EQ(errno, 0);
    SetEventObject(gate.go.get());
    ASSERT_TRUE(JoinThreadObject(t.get()));
    EXPECT_TRUE(SetThreadObjectPriority(t.get(), 2));  // stored, nothing to apply
    EXPECT_EQ(GetThreadObjectPriority(t.get()), 2);
}

TEST(WaitableThread, AffinityIsAppliedAndThePreviousMaskAnswered) {
    // The lowest processor this test may use (of the first 64), whichever it is.
    cpu_set_t mine;
    CPU_ZERO(&mine);
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    int cpu = 0;
    while (cpu < 64 && !CPU_ISSET(cpu, &mine)) ++cpu;
    if (cpu == 64) GTEST_SKIP() << "no usable processor among the first 64";
    // Bit n stands for processor n: if the lowest usable one is 2, the mask is 4.
    const uint64_t one = uint64_t{1} << cpu;
    struct Probe {
        Gate gate;
        uint64_t seen = 0;
    } probe;
    Handle t(CreateThreadObject(
        0,
        [](void* raw) -> uint32_t {
            auto& p = *static_cast<Probe*>(raw);
            WaitForGate(&p.gate);
            cpu_set_t set;
            CPU_ZERO(&set);
            sched_getaffinity(0, sizeof set, &set);
            // Rebuilds the 64-bit mask from the set the kernel reports for the calling thread, so
            // the test compares what is in force and not merely what was stored.
            for (int c = 0; c < 64; ++c) {
                if (CPU_ISSET(c, &set)) p.seen |= uint64_t{1} << c;
            }
            return 0;
        },
        &probe, nullptr));
    // The mask before the first call depends on the machine, so it is only required to be
    // non-zero; the second call must answer exactly the mask set by the first.
    EXPECT_NE(SetThreadObjectAffinity(t.get(), one), 0u);
    EXPECT_EQ(SetThreadObjectAffinity(t.get(), one), one);  // the previous mask
    SetLastError(0);
    // An empty mask is refused. The thread reads its affinity only after this, so the final check
    // also shows that the refusal left the earlier mask in place.
    EXPECT_EQ(SetThreadObjectAffinity(t.get(), 0), 0u);
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
    SetEventObject(probe.gate.go.get());
    ASSERT_TRUE(JoinThreadObject(t.get()));
    EXPECT_EQ(probe.seen, one);
}

TEST(WaitableThread, SleepWaitsAtLeastItsTimeAndZeroOnlyYields) {
    Stopwatch watch;
    SleepMs(0);
    EXPECT_LT(watch.Ms(), int64_t{kLong});
    // A fresh stopwatch keeps the time spent in the zero sleep from counting towards the 20 ms.
    const Stopwatch sleeping;
    SleepMs(20);
    EXPECT_GE(sleeping.Ms(), 20);
}

}  // namespace OVTEST_FILE
}  // namespace
