// Mutexes, semaphores, events, timers and the wait functions.
#include <atomic>
#include <climits>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/platform/LastError.h"
#include "ovcore/platform/Waitable.h"

#include "TestSupport.h"
#include "WaitableTestUtil.h"

using namespace ovcore::platform;
using namespace waitabletest;

namespace {
namespace OVTEST_FILE {

// Exercises the wait layer from real threads: what a wait answers, what it takes from its objects,
// and which waits a signal ends. The usual course is to make the objects, start threads that block
// in a wait, confirm through UntilBlocked that they are asleep, then signal from the test thread
// and look at the outcome. What a thread writes is read after its join or through an atomic.
// Blocking waits carry the long time-out kWake as a net, so a lost wake-up shows as a failure and
// not as a hang.
constexpr uint32_t kAbandoned = WAIT_ABANDONED_0;

// How many times the object can be taken at once (a semaphore's count).
int Drain(WaitHandle object) {
    // Each zero-time-out wait that succeeds takes one unit, so a semaphore with a count of 3
    // answers 3 and is left empty. Use it only on objects that a wait uses up: a set manual-reset
    // event would succeed again and again, and the loop would not end.
    int taken = 0;
    while (WaitForSingleObject(object, 0) == WAIT_OBJECT_0) ++taken;
    return taken;
}

// Runs cleanups in reverse order at scope exit (threads to end, handles to close).
class Scope {
public:
    // The newest cleanup runs first, so a step registered after a handle was kept still finds that
    // handle open. A case that keeps a mutex and then registers its holder's release gets the
    // release first and the close last.
    ~Scope() {
        for (auto it = atEnd_.rbegin(); it != atEnd_.rend(); ++it) (*it)();
    }
    // Registers the close and hands the same handle back, so that creating and registering fit in
    // one expression. From here on the handle belongs to the Scope, and the caller must not close
    // it as well.
    WaitHandle Keep(WaitHandle h) {
        atEnd_.push_back([h] { CloseHandle(h); });
        return h;
    }
    // Whatever the function captures, such as a shared holder, stays alive at least until the
    // Scope runs its cleanups.
    void AtEnd(std::function<void()> f) { atEnd_.push_back(std::move(f)); }

private:
    // Kept in the order of registration; the destructor walks it from the back.
    std::vector<std::function<void()>> atEnd_;
};

// A mutex whose owner (a thread of its own) took it `levels` deep and ended.
WaitHandle AbandonedMutex(Scope& scope, int levels) {
    WaitHandle m = scope.Keep(CreateMutexObject(false));
    // No level is released, which is what abandons the mutex when this thread ends. The join makes
    // sure that the owner has ended before the caller gets the handle, so a wait on it does not
    // race with the thread.
    std::thread([m, levels] {
        for (int i = 0; i < levels; ++i) WaitForSingleObject(m, INFINITE);
    }).join();
    return m;
}

// ---- results of a wait ----

TEST(WaitableWait, ResultOfASingleWait) {
    // What the test thread should hold after the wait: nothing to check, a mutex that the wait
    // gave it, or no ownership because another thread kept the mutex.
    enum Mutex { NotAMutex, OwnedAfter, NotOwnedAfter };
    struct Case {
        const char* what;
        // Builds the object in the Scope of the running case, so the threads and handles that a
        // case needs are gone before the next one starts.
        std::function<WaitHandle(Scope&)> make;
        uint32_t timeout;
        uint32_t result;
        Mutex mutex;
    };
    const Case cases[] = {
        {"set manual event", [](Scope& s) { return s.Keep(CreateEventObject(true, true)); }, 0, WAIT_OBJECT_0,
         NotAMutex},
        {"set auto event", [](Scope& s) { return s.Keep(CreateEventObject(false, true)); }, 0, WAIT_OBJECT_0,
         NotAMutex},
        {"reset event", [](Scope& s) { return s.Keep(CreateEventObject(true, false)); }, 0, WAIT_TIMEOUT,
         NotAMutex},
        {"reset event, 30 ms", [](Scope& s) { return s.Keep(CreateEventObject(false, false)); }, 30,
         WAIT_TIMEOUT, NotAMutex},
        {"semaphore with a count", [](Scope& s) { return s.Keep(CreateSemaphoreObject(1, 2)); }, 0,
         WAIT_OBJECT_0, NotAMutex},
        {"empty semaphore, 30 ms", [](Scope& s) { return s.Keep(CreateSemaphoreObject(0, 2)); }, 30,
         WAIT_TIMEOUT, NotAMutex},
        {"free mutex", [](Scope& s) { return s.Keep(CreateMutexObject(false)); }, 0, WAIT_OBJECT_0,
         OwnedAfter},
        {"mutex held by another thread",
         [](Scope& s) {
             WaitHandle m = s.Keep(CreateMutexObject(false));
             // A std::function can store only copyable callables, and a shared pointer is copyable
             // whatever the holder is. It also keeps the holder alive after this lambda returns.
             // The release is registered after the mutex was kept, so it runs before the close.
             auto holder = std::make_shared<MutexHolder>(m);
             s.AtEnd([holder] { holder->Release(); });
             return m;
         },
         0, WAIT_TIMEOUT, NotOwnedAfter},
        {"mutex held by another thread, 30 ms",
         [](Scope& s) {
             WaitHandle m = s.Keep(CreateMutexObject(false));
             auto holder = std::make_shared<MutexHolder>(m);
             s.AtEnd([holder] { holder->Release(); });
             return m;
         },
         30, WAIT_TIMEOUT, NotOwnedAfter},
        {"abandoned mutex", [](Scope& s) { return AbandonedMutex(s, 1); }, 0, kAbandoned, OwnedAfter},
        {"mutex abandoned 3 levels deep", [](Scope& s) { return AbandonedMutex(s, 3); }, INFINITE, kAbandoned,
         OwnedAfter},
        {"ended thread",
         [](Scope& s) {
             WaitHandle t = s.Keep(CreateThreadObject(
                 0, [](void*) -> uint32_t { return 0; }, nullptr, nullptr));
             // Joined here so that the zero-time-out wait finds the thread already ended instead
             // of racing with it.
             JoinThreadObject(t);
             return t;
         },
         0, WAIT_OBJECT_0, NotAMutex},
        {"running thread",
         [](Scope& s) {
             WaitHandle stop = s.Keep(CreateEventObject(true, false));
             WaitHandle t = s.Keep(CreateThreadObject(
                 0,
                 [](void* e) -> uint32_t {
                     // The thread stays alive by blocking on the stop event, which it receives
                     // through its argument pointer.
                     return WaitForSingleObject(static_cast<WaitHandle>(e), INFINITE);
                 },
                 stop, nullptr));
             // Registered last and therefore run first: the thread is told to stop and is joined
             // while both handles are still open. Without the set, the join would have nothing to
             // end it.
             s.AtEnd([stop, t] {
                 SetEventObject(stop);
                 JoinThreadObject(t);
             });
             return t;
         },
         0, WAIT_TIMEOUT, NotAMutex},
        {"timer due at once",
         [](Scope& s) {
             WaitHandle t = s.Keep(CreateWaitableTimerObject(false));
             // A due time of 0 lets the wait with time-out 0 find the timer signalled, so the case
             // needs no delay.
             SetWaitableTimerObject(t, 0, 0);
             return t;
         },
         0, WAIT_OBJECT_0, NotAMutex},
        {"timer never armed", [](Scope& s) { return s.Keep(CreateWaitableTimerObject(true)); }, 0,
         WAIT_TIMEOUT, NotAMutex},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared inside the loop so that its cleanups run at the end of each case, after the
        // ownership checks below, and also when the ASSERT leaves the test early.
        Scope scope;
        WaitHandle object = c.make(scope);
        ASSERT_NE(object, nullptr);
        const Stopwatch watch;
        EXPECT_EQ(WaitForSingleObject(object, c.timeout), c.result);
        // A time-out may come late on a busy machine but not early, so there is only a lower
        // bound: a wait of 30 ms must show at least 30 on the watch. With a time-out of 0 there is
        // nothing to measure.
        if (c.result == WAIT_TIMEOUT && c.timeout != 0) {
            EXPECT_GE(watch.Ms(), c.timeout);
        }
        // A single release has to be enough even for the mutex abandoned 3 levels deep, because
        // the new owner starts at one level and does not inherit the old depth. The other thread's
        // second wait must answer WAIT_OBJECT_0 and not kAbandoned, since the abandonment was
        // already reported to this thread.
        if (c.mutex == OwnedAfter) {
            EXPECT_EQ(WaitFromAnotherThread(object), WAIT_TIMEOUT);  // one level, ours
            EXPECT_TRUE(ReleaseMutexObject(object));
            EXPECT_EQ(WaitFromAnotherThread(object), WAIT_OBJECT_0);  // no longer abandoned
        } else if (c.mutex == NotOwnedAfter) {
            // Cleared first, so that the error read below comes from this release and not from an
            // earlier call.
            SetLastError(0);
            EXPECT_FALSE(ReleaseMutexObject(object));
            EXPECT_EQ(GetLastError(), kErrorNotOwner);
        }
    }
}

TEST(WaitableWait, FailuresAnswerWaitFailedOrFalseWithTheLastError) {
    Handle event(CreateEventObject(true, true));
    Handle mutex(CreateMutexObject(false));
    Handle semaphore(CreateSemaphoreObject(0, 1));
    // The event stands at index 0 and again at index 2: a repetition that a wait-all refuses and a
    // wait-any accepts.
    WaitHandle twice[] = {event.get(), mutex.get(), event.get()};
    WaitHandle withNull[] = {event.get(), nullptr};
    // One entry more than a wait accepts, all of them the same set event. Since that event is
    // signalled, a wait that overlooked the count would succeed at once instead of answering
    // WAIT_FAILED.
    WaitHandle many[MAXIMUM_WAIT_OBJECTS + 1];
    for (WaitHandle& h : many) h = event.get();
    struct Case {
        const char* what;
        // Makes the call and answers true when it reports failure in the manner of its kind:
        // WAIT_FAILED from a wait, false from an operation, null from a creation.
        std::function<bool()> failed;
        uint32_t error;
    };
    const Case cases[] = {
        {"single wait on null", [] { return WaitForSingleObject(nullptr, 0) == WAIT_FAILED; },
         kErrorInvalidHandle},
        {"multiple wait on 0 objects",
         [&] { return WaitForMultipleObjects(0, many, false, 0) == WAIT_FAILED; }, kErrorInvalidParameter},
        {"multiple wait on 65 objects",
         [&] { return WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, many, false, 0) == WAIT_FAILED; },
         kErrorInvalidParameter},
        {"multiple wait on a null list",
         [] { return WaitForMultipleObjects(1, nullptr, false, 0) == WAIT_FAILED; }, kErrorInvalidParameter},
        {"multiple wait with a null handle",
         [&] { return WaitForMultipleObjects(2, withNull, false, 0) == WAIT_FAILED; },
         kErrorInvalidParameter},
        {"wait-all with one object twice",
         [&] { return WaitForMultipleObjects(3, twice, true, 0) == WAIT_FAILED; }, kErrorInvalidParameter},
        {"release of a free mutex", [&] { return !ReleaseMutexObject(mutex.get()); }, kErrorNotOwner},
        {"release of a null mutex", [] { return !ReleaseMutexObject(nullptr); }, kErrorInvalidHandle},
        {"mutex release of an event", [&] { return !ReleaseMutexObject(event.get()); }, kErrorInvalidHandle},
        {"semaphore release by 0", [&] { return !ReleaseSemaphoreObject(semaphore.get(), 0, nullptr); },
         kErrorInvalidParameter},
        {"semaphore release by -1", [&] { return !ReleaseSemaphoreObject(semaphore.get(), -1, nullptr); },
         kErrorInvalidParameter},
        {"semaphore release of a mutex", [&] { return !ReleaseSemaphoreObject(mutex.get(), 1, nullptr); },
         kErrorInvalidHandle},
        {"semaphore with initial -1", [] { return CreateSemaphoreObject(-1, 1) == nullptr; },
         kErrorInvalidParameter},
        {"semaphore with maximum 0", [] { return CreateSemaphoreObject(0, 0) == nullptr; },
         kErrorInvalidParameter},
        {"semaphore with initial above maximum", [] { return CreateSemaphoreObject(2, 1) == nullptr; },
         kErrorInvalidParameter},
        {"set of a null event", [] { return !SetEventObject(nullptr); }, kErrorInvalidHandle},
        {"reset of a mutex", [&] { return !ResetEventObject(mutex.get()); }, kErrorInvalidHandle},
        {"pulse of a semaphore", [&] { return !PulseEventObject(semaphore.get()); }, kErrorInvalidHandle},
        {"timer set on an event", [&] { return !SetWaitableTimerObject(event.get(), 0, 0); },
         kErrorInvalidHandle},
        {"timer cancel on null", [] { return !CancelWaitableTimerObject(nullptr); }, kErrorInvalidHandle},
        {"close of null", [] { return !CloseHandle(nullptr); }, kErrorInvalidHandle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Neighbouring cases often expect the same code. Without the reset, a call that fails but
        // sets no error would pass on the value left by the case before it.
        SetLastError(0);
        EXPECT_TRUE(c.failed());
        EXPECT_EQ(GetLastError(), c.error);
    }
    // Twice in a wait-any is allowed: the first occurrence answers.
    EXPECT_EQ(WaitForMultipleObjects(3, twice, false, 0), WAIT_OBJECT_0);
}

// ---- mutexes ----

TEST(WaitableMutex, EveryLevelMustBeReleasedBeforeAnotherThreadGetsIt) {
    Handle m(CreateMutexObject(false));
    // This event stays unset, so the wait-any below can succeed only on the mutex at index 1.
    Handle unset(CreateEventObject(true, false));
    WaitHandle any[] = {unset.get(), m.get()};
    WaitHandle all[] = {m.get()};
    // Three levels, taken through the lock-free path and both multiple waits.
    ASSERT_EQ(WaitForSingleObject(m.get(), 0), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForMultipleObjects(2, any, false, 0), WAIT_OBJECT_0 + 1);
    ASSERT_EQ(WaitForMultipleObjects(1, all, true, INFINITE), WAIT_OBJECT_0);
    // The other thread is refused at depths 3, 2 and 1, each time before a release. Only the third
    // release brings the depth to 0 and frees the mutex for the wait after the loop.
    for (int level = 3; level > 0; --level) {
        SCOPED_TRACE(level);
        EXPECT_EQ(WaitFromAnotherThread(m.get()), WAIT_TIMEOUT);
        EXPECT_TRUE(ReleaseMutexObject(m.get()));
    }
    EXPECT_EQ(WaitFromAnotherThread(m.get()), WAIT_OBJECT_0);
    // A fourth release has no level left to undo, so the former owner is refused just like a
    // thread that never had the mutex.
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutexObject(m.get()));
    EXPECT_EQ(GetLastError(), kErrorNotOwner);
}

// Creation with true counts as the first level. Together with the wait that makes two, so two
// releases are needed before another thread can take the mutex.
TEST(WaitableMutex, InitiallyOwnedBelongsToItsCreator) {
    Handle m(CreateMutexObject(true));
    EXPECT_EQ(WaitFromAnotherThread(m.get()), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(m.get(), 0), WAIT_OBJECT_0);  // a second level
    EXPECT_TRUE(ReleaseMutexObject(m.get()));
    EXPECT_TRUE(ReleaseMutexObject(m.get()));
    EXPECT_EQ(WaitFromAnotherThread(m.get()), WAIT_OBJECT_0);
}

TEST(WaitableMutex, AThreadThatDoesNotOwnItCannotReleaseIt) {
    Handle m(CreateMutexObject(false));
    ASSERT_EQ(WaitForSingleObject(m.get(), 0), WAIT_OBJECT_0);
    bool released = true;
    uint32_t error = 0;
    std::thread([&] {
        released = ReleaseMutexObject(m.get());
        // Read on the same thread straight after the refused release, before another call can
        // change it.
        error = GetLastError();
    }).join();
    EXPECT_FALSE(released);
    EXPECT_EQ(error, kErrorNotOwner);
    EXPECT_EQ(WaitFromAnotherThread(m.get()), WAIT_TIMEOUT);  // still ours
    EXPECT_TRUE(ReleaseMutexObject(m.get()));
}

// Arguments for OwnAndEnd, handed over by pointer. The struct must stay alive for as long as the
// thread reads it, so the test declares it before both thread variables.
struct Owner {
    WaitHandle mutex;
    WaitHandle taken;
    int levels;
    bool untilBlocked;  // end only once a wait is blocked on the mutex
};

// Takes the mutex `levels` deep, reports it through `taken`, and returns without a release, which
// abandons the mutex. The report comes after the last level, so whoever waits for it knows that
// the mutex is fully held. With `untilBlocked` the end is put off until a wait is seen asleep on
// the mutex. The signature suits CreateThreadObject as well as std::thread, which ignores the
// returned value.
uint32_t OwnAndEnd(void* raw) {
    const Owner& o = *static_cast<const Owner*>(raw);
    for (int i = 0; i < o.levels; ++i) WaitForSingleObject(o.mutex, INFINITE);
    SetEventObject(o.taken);
    if (o.untilBlocked) UntilBlocked(o.mutex);
    return 0;
}

// Mixes two kinds of owner thread with three kinds of wait, blocked before the owner's end or
// started after it. A multiple wait reports the abandonment as kAbandoned plus the index of the
// mutex in its list, here 2 for the wait-any and 1 for the wait-all.
TEST(WaitableMutex, AbandonedWhenItsOwnerEnds) {
    enum WaitKind { Single, AnyAtIndex2, AllAtIndex1 };
    struct Case {
        const char* what;
        bool layerThread;  // else a std::thread
        int levels;
        WaitKind wait;
        bool blockFirst;  // the wait is blocked before the owner ends
    };
    const Case cases[] = {
        {"std::thread, single wait after the end", false, 1, Single, false},
        {"layer thread, 3 levels, single wait after the end", true, 3, Single, false},
        {"std::thread, single wait blocked before the end", false, 2, Single, true},
        {"layer thread, wait-any blocked before the end", true, 1, AnyAtIndex2, true},
        {"std::thread, wait-any after the end", false, 1, AnyAtIndex2, false},
        {"std::thread, wait-all blocked before the end", false, 1, AllAtIndex1, true},
        {"layer thread, wait-all after the end", true, 2, AllAtIndex1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Handle m(CreateMutexObject(false));
        Handle taken(CreateEventObject(true, false));
        Handle unset(CreateEventObject(true, false));
        Handle semaphore(CreateSemaphoreObject(1, 1));
        Owner owner{m.get(), taken.get(), c.levels, c.blockFirst};
        std::thread stdThread;
        Handle layerThread;
        if (c.layerThread) {
            layerThread.reset(CreateThreadObject(0, OwnAndEnd, &owner, nullptr));
        } else {
            stdThread = std::thread(OwnAndEnd, &owner);
        }
        EXPECT_EQ(WaitForSingleObject(taken.get(), kWake), WAIT_OBJECT_0);
        // Only an owner that ends by itself can be joined at this point. With `blockFirst` it
        // stays until this thread has blocked on the mutex, so joining it first would leave each
        // of the two waiting for the other.
        if (!c.blockFirst) {
            if (stdThread.joinable()) stdThread.join();
            if (layerThread) {
                EXPECT_TRUE(JoinThreadObject(layerThread.get()));
            }
        }
        // The unset event fills indexes 0 and 1, which a wait-any allows, and so moves the mutex
        // to index 2.
        WaitHandle any[] = {unset.get(), unset.get(), m.get()};
        // The semaphore starts with its one unit, so the wait-all depends on the mutex at index 1
        // alone.
        WaitHandle all[] = {semaphore.get(), m.get()};
        const Stopwatch watch;
        switch (c.wait) {
            case Single: EXPECT_EQ(WaitForSingleObject(m.get(), kWake), kAbandoned); break;
            case AnyAtIndex2: EXPECT_EQ(WaitForMultipleObjects(3, any, false, kWake), kAbandoned + 2); break;
            case AllAtIndex1:
                EXPECT_EQ(WaitForMultipleObjects(2, all, true, kWake), kAbandoned + 1);
                EXPECT_EQ(Drain(semaphore.get()), 0);  // taken along
                break;
        }
        // The waits were allowed kWake. Ending before kLong shows that the abandonment itself
        // ended them, or that they found it at once.
        EXPECT_LT(watch.Ms(), int64_t{kLong});
        // In the cases that block first, the std::thread has not been joined yet, and destroying a
        // joinable std::thread terminates the program.
        if (stdThread.joinable()) stdThread.join();
        // The waiter owns it, one level deep, and it is no longer abandoned.
        EXPECT_EQ(WaitFromAnotherThread(m.get()), WAIT_TIMEOUT);
        EXPECT_TRUE(ReleaseMutexObject(m.get()));
        // The refusal of a second release proves a depth of one, however many levels the former
        // owner had taken.
        EXPECT_FALSE(ReleaseMutexObject(m.get()));
        EXPECT_EQ(WaitFromAnotherThread(m.get()), WAIT_OBJECT_0);
        // From here on the mutex must behave like a new one: a plain WAIT_OBJECT_0, with no second
        // report of the abandonment.
        EXPECT_EQ(WaitForSingleObject(m.get(), 0), WAIT_OBJECT_0);
        EXPECT_TRUE(ReleaseMutexObject(m.get()));
    }
}

TEST(WaitableMutex, ExclusionHoldsAcrossLockFreeAndKernelPaths) {
    // Four threads take two mutexes through every path (lock-free try, spin,
    // blocking single wait, recursion, wait-any, wait-all) and bump plain
    // counters under them; a lost exclusion loses increments (and is a data
    // race under ThreadSanitizer).
    Handle a(CreateMutexObject(false));
    Handle b(CreateMutexObject(false));
    Handle unset(CreateEventObject(true, false));
    int64_t underA = 0;
    int64_t underB = 0;
    constexpr int kThreads = 4;
    constexpr int kRounds = 3000;
    // A worker whose wait fails stops; its end abandons what it holds, so the
    // others fail too instead of waiting for it.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is copied because the loop variable changes while the threads start. The rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            WaitHandle both[] = {a.get(), b.get()};
            WaitHandle anyB[] = {unset.get(), b.get()};
            // The comparison is exact, so a mutex received as abandoned counts as a failure too,
            // although such a wait does obtain it.
            auto ok = [&](uint32_t result, uint32_t expected) {
                if (result == expected) return true;
                ++failures;
                return false;
            };
            for (int i = 0; i < kRounds; ++i) {
                // Adding `t` shifts each thread by one case, so in the same round number the four
                // threads use four different paths. Over 3000 rounds each thread still runs each
                // of the five cases 600 times.
                switch ((i + t) % 5) {
                    case 0:
                        while (WaitForSingleObject(a.get(), 0) != WAIT_OBJECT_0) SleepMs(0);
                        ++underA;
                        ReleaseMutexObject(a.get());
                        break;
                    case 1:
                        if (!ok(WaitForSingleObject(a.get(), kWake), WAIT_OBJECT_0)) return;
                        // The thread already owns the mutex, so the second level must be granted
                        // at once, hence the time-out of 0. It takes two releases to let the
                        // others in.
                        if (!ok(WaitForSingleObject(a.get(), 0), WAIT_OBJECT_0)) return;
                        ++underA;
                        ReleaseMutexObject(a.get());
                        ReleaseMutexObject(a.get());
                        break;
                    case 2:
                        if (!ok(WaitForMultipleObjects(2, both, true, kWake), WAIT_OBJECT_0)) return;
                        ++underA;
                        ++underB;
                        ReleaseMutexObject(b.get());
                        ReleaseMutexObject(a.get());
                        break;
                    case 3:
                        // The event at index 0 is not set by anyone, so the answer must be index
                        // 1.
                        if (!ok(WaitForMultipleObjects(2, anyB, false, kWake), WAIT_OBJECT_0 + 1)) return;
                        ++underB;
                        ReleaseMutexObject(b.get());
                        break;
                    case 4:
                        // Holding B while waiting for A cannot deadlock here: no case holds A
                        // while it waits for B, since the wait-all takes both in one step. B ends
                        // up two levels deep, which is why it is released twice.
                        if (!ok(WaitForSingleObject(b.get(), kWake), WAIT_OBJECT_0)) return;
                        if (!ok(WaitForMultipleObjects(2, both, true, kWake), WAIT_OBJECT_0))
                            return;  // b recursive
                        ++underA;
                        ++underB;
                        ReleaseMutexObject(a.get());
                        ReleaseMutexObject(b.get());
                        ReleaseMutexObject(b.get());
                        break;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    // Per thread and 5 rounds: A is bumped in cases 0, 1, 2, 4 and B in 2, 3, 4.
    EXPECT_EQ(underA, int64_t{kThreads} * kRounds * 4 / 5);
    // Four threads of 3000 rounds make 12000 rounds, so A must reach 9600 and B 7200.
    EXPECT_EQ(underB, int64_t{kThreads} * kRounds * 3 / 5);
    EXPECT_EQ(WaitForSingleObject(a.get(), 0), WAIT_OBJECT_0);  // nothing left abandoned or held
    EXPECT_EQ(WaitForSingleObject(b.get(), 0), WAIT_OBJECT_0);
    ReleaseMutexObject(a.get());
    ReleaseMutexObject(b.get());
}

TEST(WaitableMutex, SingleWaitsThatGiveUpNeverSwallowAWakeUpMeantForOthers) {
    // A release wakes one sleeping single wait. Waits of 1 ms give up all the
    // time, racing with those wake-ups; one lost to a wait that left would
    // leave a waiter of 60 s asleep until its time-out, a failure (Woken).
    // The holders pause now and then, so that waits do fall asleep.
    Handle m(CreateMutexObject(false));
    // Not atomic: the mutex is its only protection, so a broken exclusion can show as a total that
    // falls short.
    int64_t under = 0;
    // How often a wait of 1 ms got the mutex varies from run to run, so it is counted here and
    // added to the expected total at the end.
    std::atomic<int64_t> takenByShort{0};
    std::atomic<int> failures{0};
    std::atomic<int> longDone{0};
    constexpr int kLongWaiters = 3;
    constexpr int kShortWaiters = 3;
    constexpr int kRounds = 1500;
    // Called with the mutex held. Rounds 0, 64, 128 and so on sleep for 1 ms, the other multiples
    // of 8 call SleepMs(0), and the remaining rounds go straight on to the release.
    auto holdAWhile = [](int i) {
        if (i % 64 == 0) {
            SleepMs(1);
        } else if (i % 8 == 0) {
            SleepMs(0);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kLongWaiters; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                if (WaitToBeWoken(m.get()) != WAIT_OBJECT_0) {
                    ++failures;
                    break;
                }
                ++under;
                holdAWhile(i);
                ReleaseMutexObject(m.get());
            }
            // Also reached after a failure, because the break above leaves only the loop. The
            // short waiters run until all three are counted, so a long waiter that went uncounted
            // would keep them going for ever.
            ++longDone;
        });
    }
    for (int t = 0; t < kShortWaiters; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; longDone.load() < kLongWaiters; ++i) {
                const uint32_t r = WaitForSingleObject(m.get(), 1);
                // Running out of time is a normal end for a wait of 1 ms. Nothing was taken, so
                // there must be no release either.
                if (r == WAIT_TIMEOUT) continue;
                if (r != WAIT_OBJECT_0) {
                    ++failures;
                    break;
                }
                ++under;
                ++takenByShort;
                holdAWhile(i);
                ReleaseMutexObject(m.get());
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    // The long waiters contribute 3 * 1500 = 4500 increments, and the short ones as many as they
    // counted.
    EXPECT_EQ(under, int64_t{kLongWaiters} * kRounds + takenByShort.load());
    EXPECT_EQ(BlockedWaitCount(m.get()), 0u);
    EXPECT_EQ(WaitFromAnotherThread(m.get()), WAIT_OBJECT_0);
}

TEST(WaitableHandle, ASingleWaitKeepsItsMutexOrSemaphoreAliveWhenTheHandleIsClosed) {
    // Such a wait sleeps on the object itself, outside the kernel's lists;
    // closing the only handle meanwhile must not free the object under it.
    // The mutex's owner then ends, so the wait takes the mutex abandoned; the
    // semaphore stays empty, so its wait times out.
    struct Case {
        const char* what;
        bool mutex;
        uint32_t timeout;
        uint32_t expected;
    };
    // The semaphore's 500 ms have to leave room for seeing the wait blocked and closing the handle
    // before the wait gives up. The mutex wait is ended by its owner instead, so it gets the long
    // time-out.
    const Case cases[] = {
        {"mutex", true, kWake, kAbandoned},
        {"semaphore", false, 500, WAIT_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A raw handle, because the test closes it by hand while the wait is still running.
        WaitHandle object = c.mutex ? CreateMutexObject(false) : CreateSemaphoreObject(0, 1);
        Handle taken(CreateEventObject(true, false));
        Handle end(CreateEventObject(true, false));
        std::thread owner([&] {
            // No release follows, so the thread's end abandons the mutex, which is the result
            // expected by the waiter. In the semaphore case the thread merely reports and waits
            // for `end`.
            if (c.mutex) WaitForSingleObject(object, INFINITE);
            SetEventObject(taken.get());
            WaitForSingleObject(end.get(), kWake);
        });
        EXPECT_EQ(WaitForSingleObject(taken.get(), kWake), WAIT_OBJECT_0);
        uint32_t result = WAIT_FAILED;
        std::thread waiter([&] { result = WaitForSingleObject(object, c.timeout); });
        const bool blocked = UntilBlocked(object);
        EXPECT_TRUE(blocked);
        // The early close is made only once the wait is known to be asleep on the object; before
        // that, the waiter might begin its wait on a handle already closed. If the wait was not
        // seen in time, the close is left until both threads are joined.
        if (blocked) {
            EXPECT_TRUE(CloseHandle(object));  // the wait keeps it until it returns
        }
        // Lets the owner end, which gives the mutex waiter its result. The semaphore waiter gains
        // nothing from this and runs to its time-out.
        SetEventObject(end.get());
        owner.join();
        waiter.join();
        if (!blocked) CloseHandle(object);
        EXPECT_EQ(result, c.expected);
    }
}

// ---- wait-all and wait-any ----

TEST(WaitableWaitAll, NeverHoldsAFreeMutexWhileWaitingForAHeldOne) {
    Handle a(CreateMutexObject(false));
    Handle b(CreateMutexObject(false));
    Handle done(CreateEventObject(true, false));
    // Keeps B out of reach from here until Release, so the wait-all on A and B cannot be satisfied
    // before then.
    MutexHolder holder(b.get());
    uint32_t result = WAIT_FAILED;
    std::thread waiter([&] {
        WaitHandle both[] = {a.get(), b.get()};
        result = WaitForMultipleObjects(2, both, true, kWake);
        // Keeps both mutexes held until the test thread has looked at them. The releases must
        // follow on this thread, since only the owner can make them.
        WaitForSingleObject(done.get(), kWake);
        ReleaseMutexObject(a.get());
        ReleaseMutexObject(b.get());
    });
    // A blocked wait-all is listed on each of its objects, so it can be seen on A although B is
    // what it lacks.
    EXPECT_TRUE(UntilBlocked(a.get()));
    for (int i = 0; i < 3; ++i) {  // a stays free for anyone while the wait-all waits
        EXPECT_EQ(WaitForSingleObject(a.get(), 0), WAIT_OBJECT_0);
        EXPECT_TRUE(ReleaseMutexObject(a.get()));
        SleepMs(2);
    }
    EXPECT_EQ(WaitFromAnotherThread(a.get()), WAIT_OBJECT_0);
    const Stopwatch watch;
    holder.Release();
    // The waiter still runs, so `result` must not be read yet. The count falling to 0 is the sign
    // that the wait-all was satisfied, and from that moment A and B must be found taken.
    EXPECT_TRUE(Eventually([&] { return BlockedWaitCount(a.get()) == 0; }));
    EXPECT_LT(watch.Ms(), int64_t{kLong});
    EXPECT_EQ(WaitForSingleObject(a.get(), 0), WAIT_TIMEOUT);  // now the waiter holds both
    EXPECT_EQ(WaitForSingleObject(b.get(), 0), WAIT_TIMEOUT);
    SetEventObject(done.get());
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    EXPECT_EQ(WaitFromAnotherThread(a.get()), WAIT_OBJECT_0);
    EXPECT_EQ(WaitFromAnotherThread(b.get()), WAIT_OBJECT_0);
}

TEST(WaitableWaitAll, ConsumesNothingUntilEveryObjectIsReady) {
    // The first object is ready; the second, an auto-reset event, is set only
    // once the wait-all is blocked. Until then the first must stay available.
    enum Check { SemaphoreConsumed, MutexOwnedByWaiter, ManualEventStillSet, ThreadStillSignalled };
    struct Case {
        const char* what;
        std::function<WaitHandle(Scope&)> make;
        // Selects the final check on the first object: a unit or a mutex must be gone, while a
        // manual-reset event and an ended thread stay signalled through a wait.
        Check after;
    };
    const Case cases[] = {
        {"semaphore", [](Scope& s) { return s.Keep(CreateSemaphoreObject(1, 1)); }, SemaphoreConsumed},
        {"free mutex", [](Scope& s) { return s.Keep(CreateMutexObject(false)); }, MutexOwnedByWaiter},
        {"set manual event", [](Scope& s) { return s.Keep(CreateEventObject(true, true)); },
         ManualEventStillSet},
        {"ended thread",
         [](Scope& s) {
             WaitHandle t = s.Keep(CreateThreadObject(
                 0, [](void*) -> uint32_t { return 0; }, nullptr, nullptr));
             JoinThreadObject(t);
             return t;
         },
         ThreadStillSignalled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scope scope;
        WaitHandle first = c.make(scope);
        Handle event(CreateEventObject(false, false));
        Handle done(CreateEventObject(true, false));
        WaitHandle both[] = {first, event.get()};
        // Both tries fail because the event is unset, one at once and one after 20 ms of blocking.
        // If either kept the unit or the mutex, the later wait from another thread would not find
        // it.
        EXPECT_EQ(WaitForMultipleObjects(2, both, true, 0), WAIT_TIMEOUT);
        EXPECT_EQ(WaitForMultipleObjects(2, both, true, 20), WAIT_TIMEOUT);
        uint32_t result = WAIT_FAILED;
        std::thread waiter([&] {
            result = WaitForMultipleObjects(2, both, true, kWake);
            WaitForSingleObject(done.get(), kWake);
            ReleaseMutexObject(first);  // fails harmlessly when not a mutex
        });
        EXPECT_TRUE(UntilBlocked(event.get()));
        EXPECT_EQ(WaitFromAnotherThread(first), WAIT_OBJECT_0);  // still there to take
        // The look from the other thread used up the semaphore's only unit. Without giving it
        // back, the wait-all could not complete once the event is set. The set event and the ended
        // thread lose nothing to such a look.
        if (c.after == SemaphoreConsumed) {
            EXPECT_TRUE(ReleaseSemaphoreObject(first, 1, nullptr));  // give it back
        }
        const Stopwatch watch;
        SetEventObject(event.get());
        EXPECT_TRUE(Eventually([&] { return BlockedWaitCount(event.get()) == 0; }));
        EXPECT_LT(watch.Ms(), int64_t{kLong});
        EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);  // the auto event was taken
        // The waiter is still held at `done`, so a mutex it received has not been released yet and
        // the test thread's try must time out.
        switch (c.after) {
            case SemaphoreConsumed: EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT); break;
            case MutexOwnedByWaiter: EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT); break;
            case ManualEventStillSet: EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0); break;
            case ThreadStillSignalled: EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0); break;
        }
        SetEventObject(done.get());
        waiter.join();
        EXPECT_EQ(result, WAIT_OBJECT_0);
    }
}

TEST(WaitableWaitAny, AnswersTheLowestSignalledIndexAndTakesOnlyThatObject) {
    struct Case {
        uint32_t signalled;  // bit i: semaphore i has a count
        uint32_t result;
    };
    // The lowest set bit decides: 0b0110 has semaphores 1 and 2 ready and answers index 1, and
    // 0b1100 answers index 2. With no bit set, the wait times out.
    const Case cases[] = {
        {0b0001, WAIT_OBJECT_0}, {0b1000, WAIT_OBJECT_0 + 3}, {0b0110, WAIT_OBJECT_0 + 1},
        {0b1111, WAIT_OBJECT_0}, {0b1100, WAIT_OBJECT_0 + 2}, {0b0000, WAIT_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signalled);
        Handle s[4];
        WaitHandle list[4];
        for (int i = 0; i < 4; ++i) {
            // Brings bit i down to a count of 0 or 1. For 0b0110 the four semaphores start with 0,
            // 1, 1 and 0.
            s[i].reset(CreateSemaphoreObject((c.signalled >> i) & 1, 1));
            list[i] = s[i].get();
        }
        EXPECT_EQ(WaitForMultipleObjects(4, list, false, 0), c.result);
        for (uint32_t i = 0; i < 4; ++i) {
            // Only the semaphore that answered may be empty now. For 0b0110 index 1 drains to 0
            // while index 2 still yields its 1. After a time-out no index matches, so each
            // semaphore must have kept its starting count.
            const bool taken = c.result == WAIT_OBJECT_0 + i;
            EXPECT_EQ(Drain(list[i]), taken ? 0 : int((c.signalled >> i) & 1)) << i;
        }
    }
}

TEST(WaitableWaitAny, ABlockedWaitAnswersTheObjectSignalledLater) {
    constexpr uint32_t kCount = MAXIMUM_WAIT_OBJECTS;
    std::vector<Handle> events;
    std::vector<WaitHandle> list;
    for (uint32_t i = 0; i < kCount; ++i) {
        events.emplace_back(CreateEventObject(false, false));
        list.push_back(events.back().get());
    }
    // The last, a middle and the first position of a full list: 63, 17 and 0. The events are
    // auto-reset, so the wait that answers also clears its event, and each round starts with all
    // 64 unset.
    for (uint32_t which : {kCount - 1, 17u, 0u}) {
        SCOPED_TRACE(which);
        uint32_t result = WAIT_FAILED;
        std::thread waiter([&] { result = WaitForMultipleObjects(kCount, list.data(), false, kWake); });
        EXPECT_TRUE(UntilBlocked(list[which]));
        const Stopwatch watch;
        SetEventObject(list[which]);
        waiter.join();
        EXPECT_LT(watch.Ms(), int64_t{kLong});
        EXPECT_EQ(result, WAIT_OBJECT_0 + which);
        EXPECT_EQ(WaitForSingleObject(list[which], 0), WAIT_TIMEOUT);  // taken
    }
}

TEST(WaitableWaitAll, ManyObjectsAreTakenTogether) {
    // 40 semaphores with a count, then 64 where the last arrives while blocked.
    for (uint32_t count : {40u, MAXIMUM_WAIT_OBJECTS}) {
        SCOPED_TRACE(count);
        std::vector<Handle> semaphores;
        std::vector<WaitHandle> list;
        for (uint32_t i = 0; i < count; ++i) {
            // With 40 objects each semaphore starts with its unit, so the wait-all needs no
            // signal. With 64, index 63 starts empty and holds it up.
            const bool ready = count == 40 || i + 1 < count;
            semaphores.emplace_back(CreateSemaphoreObject(ready ? 1 : 0, 1));
            list.push_back(semaphores.back().get());
        }
        uint32_t result = WAIT_FAILED;
        std::thread waiter([&] { result = WaitForMultipleObjects(count, list.data(), true, kWake); });
        if (count == MAXIMUM_WAIT_OBJECTS) {
            EXPECT_TRUE(UntilBlocked(list[0]));
            EXPECT_EQ(Drain(list[0]), 1);  // nothing taken yet
            // Puts back the unit that Drain has just taken, so that the wait-all again lacks only
            // the last semaphore. The release after it supplies that one and completes the wait.
            ReleaseSemaphoreObject(list[0], 1, nullptr);
            ReleaseSemaphoreObject(list.back(), 1, nullptr);
        }
        const Stopwatch watch;
        waiter.join();
        EXPECT_LT(watch.Ms(), int64_t{kLong});
        EXPECT_EQ(result, WAIT_OBJECT_0);
        for (WaitHandle h : list) EXPECT_EQ(Drain(h), 0);
    }
}

// ---- waits with an alert ----

TEST(WaitableAlert, EndsAWaitWhoseObjectsAreNotReadyAndTakesNothing) {
    // Each wait's objects stay unready (a mutex another thread holds, empty
    // semaphores, unset events); its alert, set before the wait or once it
    // is blocked, ends it with WAIT_OBJECT_0 + count. The unit ready beside
    // the held mutex in the wait-all stays where it was.
    Handle held(CreateMutexObject(false));
    MutexHolder holder(held.get());
    Handle unit(CreateSemaphoreObject(1, 1));
    Handle empty(CreateSemaphoreObject(0, 1));
    std::vector<Handle> events;
    std::vector<WaitHandle> unset;  // a full list: the alert comes on top
    for (uint32_t i = 0; i < MAXIMUM_WAIT_OBJECTS; ++i) {
        events.emplace_back(CreateEventObject(false, false));
        unset.push_back(events.back().get());
    }
    // The ready unit stands first, so a wait-all that collected its objects one by one would
    // already hold it when the alert arrives.
    const WaitHandle unitAndHeld[] = {unit.get(), held.get()};
    struct Case {
        const char* what;
        std::function<uint32_t(WaitHandle alert, uint32_t ms)> wait;
        // The alert answers like an object placed after the last one, so this is the number of
        // objects in the wait: 1 for a single wait, 2 for the pair and 64 for the full list.
        uint32_t alerted;
    };
    const Case cases[] = {
        {"single wait on a held mutex",
         [&](WaitHandle alert, uint32_t ms) { return WaitForSingleObjectOrAlert(held.get(), alert, ms); }, 1},
        {"single wait on an empty semaphore",
         [&](WaitHandle alert, uint32_t ms) { return WaitForSingleObjectOrAlert(empty.get(), alert, ms); },
         1},
        {"wait-all on a unit and a held mutex",
         [&](WaitHandle alert, uint32_t ms) {
             return WaitForMultipleObjectsOrAlert(2, unitAndHeld, true, alert, ms);
         },
         2},
        {"wait-any on 64 unset events",
         [&](WaitHandle alert, uint32_t ms) {
             return WaitForMultipleObjectsOrAlert(MAXIMUM_WAIT_OBJECTS, unset.data(), false, alert, ms);
         },
         MAXIMUM_WAIT_OBJECTS},
    };
    for (const Case& c : cases) {
        for (const bool before : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (before ? ", alert set before" : ", alert set while blocked"));
            // Manual-reset, and set from the start when `before` is true. Each round gets a new
            // alert, so no signal is carried from one round into the next.
            Handle alert(CreateEventObject(true, before));
            uint32_t result = WAIT_FAILED;
            // Going through Woken makes a wait that ended only by its time-out a failure, so the
            // alert has to be what ended it.
            std::thread waiter([&] { result = Woken([&](uint32_t ms) { return c.wait(alert.get(), ms); }); });
            if (!before) {
                EXPECT_TRUE(UntilBlocked(alert.get()));
                EXPECT_TRUE(SetEventObject(alert.get()));
            }
            waiter.join();
            EXPECT_EQ(result, WAIT_OBJECT_0 + c.alerted);
            // A wait that has returned must no longer be listed on its alert, whether it blocked
            // there or found it already set.
            EXPECT_EQ(BlockedWaitCount(alert.get()), 0u);
        }
    }
    // Both rounds of the wait-all had this unit ready beside the held mutex. Draining exactly 1
    // shows that neither kept it.
    EXPECT_EQ(Drain(unit.get()), 1);
    EXPECT_EQ(WaitFromAnotherThread(held.get()), WAIT_TIMEOUT);  // still the holder's
}

TEST(WaitableAlert, ReadyObjectsAreTakenBeforeTheAlertAndNoAlertIsThePlainWait) {
    Handle alert(CreateEventObject(true, true));
    Handle free(CreateMutexObject(false));
    Handle unit(CreateSemaphoreObject(1, 1));
    const WaitHandle both[] = {unit.get(), free.get()};
    // The mutex and the alert are both ready. The answer must be the object's index 0 and not 1,
    // which would stand for the alert.
    EXPECT_EQ(WaitForSingleObjectOrAlert(free.get(), alert.get(), kLong), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutexObject(free.get()));
    EXPECT_EQ(WaitForMultipleObjectsOrAlert(2, both, true, alert.get(), kLong), WAIT_OBJECT_0);
    EXPECT_EQ(Drain(unit.get()), 0);  // taken with the mutex
    EXPECT_TRUE(ReleaseMutexObject(free.get()));
    // Without an alert: the plain waits, a time-out on an empty semaphore.
    EXPECT_EQ(WaitForSingleObjectOrAlert(unit.get(), nullptr, 20), WAIT_TIMEOUT);
    // Drain emptied the semaphore above, so this wait-all times out although the mutex is free.
    EXPECT_EQ(WaitForMultipleObjectsOrAlert(2, both, true, nullptr, 20), WAIT_TIMEOUT);
    SetLastError(0);
    // A set alert does not make up for an empty list: a count of 0 is refused just as in the plain
    // wait.
    EXPECT_EQ(WaitForMultipleObjectsOrAlert(0, both, true, alert.get(), 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
}

// ---- events ----

TEST(WaitableEvent, SetReleasesOneWaiterWhenAutoResetAndAllWhenManual) {
    for (bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "manual" : "auto");
        Handle e(CreateEventObject(manual, false));
        std::atomic<int> released{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i) {
            waiters.emplace_back([&] {
                if (WaitForSingleObject(e.get(), kWake) == WAIT_OBJECT_0) ++released;
            });
        }
        // All three must be asleep before the set. A thread that came later would make the number
        // of waits left on the event depend on timing.
        EXPECT_TRUE(UntilBlocked(e.get(), 3));
        SetEventObject(e.get());
        const int expected = manual ? 3 : 1;
        EXPECT_TRUE(Eventually([&] { return released == expected; }));
        // A satisfied wait leaves the object's list in the step that satisfies
        // it: the others are still blocked, and the auto event was taken.
        EXPECT_EQ(BlockedWaitCount(e.get()), uint32_t(3 - expected));
        EXPECT_EQ(released, expected);
        EXPECT_EQ(WaitForSingleObject(e.get(), 0), manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        // After an auto-reset event's first set two waiters are left. Each further set is made
        // only after the previous one has released a thread, because a second set of an event that
        // is already set would be lost.
        while (released < 3) {  // one set per waiter: sets do not add up
            const int before = released;
            SetEventObject(e.get());
            if (!Eventually([&] { return released > before; })) {
                ADD_FAILURE() << "a set released nobody";
                break;  // the waiters end at their time-out
            }
        }
        for (std::thread& t : waiters) t.join();
        EXPECT_EQ(released, 3);
    }
}

TEST(WaitableEvent, PulseReleasesTheWaitersPresentThenLeavesItReset) {
    struct Case {
        bool manual;
        bool initiallySet;
        int waiters;
        int released;
    };
    // Without waiters a pulse leaves nothing behind, even if the event was set before. With three
    // waiters an auto-reset event lets one go and a manual-reset event all three.
    const Case cases[] = {
        {false, false, 0, 0}, {false, true, 0, 0}, {true, false, 0, 0},  {true, true, 0, 0},
        {false, false, 1, 1}, {true, false, 1, 1}, {false, false, 3, 1}, {true, false, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.manual ? "manual" : "auto") + (c.initiallySet ? ", set" : "") + ", " +
                     std::to_string(c.waiters) + " waiters");
        Handle e(CreateEventObject(c.manual, c.initiallySet));
        std::atomic<int> released{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < c.waiters; ++i) {
            waiters.emplace_back([&] {
                if (WaitForSingleObject(e.get(), kWake) == WAIT_OBJECT_0) ++released;
            });
        }
        EXPECT_TRUE(UntilBlocked(e.get(), c.waiters));
        EXPECT_TRUE(PulseEventObject(e.get()));
        EXPECT_TRUE(Eventually([&] { return released == c.released; }));
        EXPECT_EQ(BlockedWaitCount(e.get()), uint32_t(c.waiters - c.released));  // see above
        EXPECT_EQ(released, c.released);
        EXPECT_EQ(WaitForSingleObject(e.get(), 0), WAIT_TIMEOUT);  // reset
        // Frees the waiters that the pulse left asleep, two of them for the auto-reset event with
        // three. Without this the joins would last until the waits time out.
        while (released < c.waiters) {
            const int before = released;
            SetEventObject(e.get());
            if (!Eventually([&] { return released > before; })) {
                ADD_FAILURE() << "a set released nobody";
                break;
            }
        }
        for (std::thread& t : waiters) t.join();
    }
}

TEST(WaitableEvent, PulseReleasesAWaitAllOnlyWhenItsOtherObjectsAreReady) {
    for (int count : {0, 1}) {
        SCOPED_TRACE(count);
        Handle e(CreateEventObject(true, false));
        Handle s(CreateSemaphoreObject(count, 1));
        WaitHandle both[] = {e.get(), s.get()};
        uint32_t result = WAIT_FAILED;
        std::thread waiter([&] { result = WaitForMultipleObjects(2, both, true, kWake); });
        EXPECT_TRUE(UntilBlocked(e.get()));
        const Stopwatch watch;
        PulseEventObject(e.get());
        if (count == 0) {
            // Not released by the pulse, the wait-all is still there to take an
            // item that comes after the event is set for good.
            SetEventObject(e.get());
            ReleaseSemaphoreObject(s.get(), 1, nullptr);
        }
        waiter.join();
        EXPECT_LT(watch.Ms(), int64_t{kLong});
        EXPECT_EQ(result, WAIT_OBJECT_0);
        EXPECT_EQ(Drain(s.get()), 0);  // taken by the wait-all
        // With a count of 1 only the pulse touched the event, and a pulse leaves it reset. With 0
        // the event was set afterwards, and being manual-reset it stays set through the wait-all.
        EXPECT_EQ(WaitForSingleObject(e.get(), 0), count == 1 ? WAIT_TIMEOUT : WAIT_OBJECT_0);
    }
}

// ---- semaphores ----

TEST(WaitableSemaphore, ReleaseIsRefusedPastTheMaximum) {
    struct Case {
        int32_t initial, maximum, release;
        bool ok;
        uint32_t error;
        int32_t countAfter;  // -1: too many to drain
    };
    // A release is all or nothing: 2 plus 2 with a maximum of 3 is refused, and the count stays 2
    // instead of being filled up to 3. In the row that starts from 1 and adds INT32_MAX, the sum
    // does not fit in an int32_t, yet the release must still be refused.
    const Case cases[] = {
        {0, 1, 1, true, 0, 1},
        {1, 1, 1, false, ERROR_TOO_MANY_POSTS, 1},
        {0, 3, 2, true, 0, 2},
        {2, 3, 2, false, ERROR_TOO_MANY_POSTS, 2},
        {2, 3, 1, true, 0, 3},
        {0, 3, 4, false, ERROR_TOO_MANY_POSTS, 0},
        {1, INT32_MAX, INT32_MAX, false, ERROR_TOO_MANY_POSTS, -1},  // no overflow
        {0, INT32_MAX, INT32_MAX, true, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.initial) + "/" + std::to_string(c.maximum) + " + " +
                     std::to_string(c.release));
        Handle s(CreateSemaphoreObject(c.initial, c.maximum));
        // No semaphore can have this count, so a refused release that writes to `previous` is
        // noticed.
        int32_t previous = -7;
        SetLastError(0);
        EXPECT_EQ(ReleaseSemaphoreObject(s.get(), c.release, &previous), c.ok);
        // The successful rows expect 0, so a release that works must also leave the last error as
        // it was.
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(previous, c.ok ? c.initial : -7);
        if (c.countAfter >= 0) {
            EXPECT_EQ(Drain(s.get()), c.countAfter);
        }
    }
}

TEST(WaitableSemaphore, AReleaseOfNWakesNBlockedWaiters) {
    Handle s(CreateSemaphoreObject(0, 10));
    std::atomic<int> got{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            if (WaitForSingleObject(s.get(), kWake) == WAIT_OBJECT_0) ++got;
        });
    }
    EXPECT_TRUE(UntilBlocked(s.get(), 4));
    // Three units for four sleepers: three waits must end, and the fourth has to stay blocked.
    EXPECT_TRUE(ReleaseSemaphoreObject(s.get(), 3, nullptr));
    EXPECT_TRUE(Eventually([&] { return got == 3; }));
    EXPECT_EQ(BlockedWaitCount(s.get()), 1u);  // the fourth, with nothing left to take
    EXPECT_EQ(got, 3);
    ReleaseSemaphoreObject(s.get(), 1, nullptr);
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(got, 4);
    EXPECT_EQ(Drain(s.get()), 0);
}

TEST(WaitableSemaphore, PingPongKeepsEveryItem) {
    // Each wait is ended only by the other thread's release: a lost wake-up
    // leaves it to its time-out (kWake), so a wait that took kLong fails. The
    // whole exchange has no time limit.
    Handle ping(CreateSemaphoreObject(0, 1));
    Handle pong(CreateSemaphoreObject(0, 1));
    constexpr int kRounds = 4000;
    auto waitFor = [](WaitHandle s) {
        const Stopwatch watch;
        return WaitForSingleObject(s, kWake) == WAIT_OBJECT_0 && watch.Ms() < int64_t{kLong};
    };
    // Written only by the partner and read after its join. The test thread counts its own failures
    // in `mine`, so neither counter needs to be atomic.
    int failures = 0;
    std::thread partner([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (!waitFor(ping.get())) ++failures;
            if (!ReleaseSemaphoreObject(pong.get(), 1, nullptr)) ++failures;
        }
    });
    int mine = 0;
    for (int i = 0; i < kRounds; ++i) {
        // The maximum of 1 makes the release a check as well: if the partner had not taken the
        // previous ping, this one would be refused and counted.
        if (!ReleaseSemaphoreObject(ping.get(), 1, nullptr)) ++mine;
        if (!waitFor(pong.get())) ++mine;
    }
    partner.join();
    EXPECT_EQ(mine, 0);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(Drain(ping.get()) + Drain(pong.get()), 0);
}

TEST(WaitableSemaphore, ATiedCountFollowsEveryChange) {
    Handle s(CreateSemaphoreObject(2, 3));
    Handle unset(CreateEventObject(true, false));
    Handle set(CreateEventObject(true, true));
    // The maximum is 3, so 99 cannot be a count of this semaphore, and the 2 read after the tie
    // must have been written by it.
    std::atomic<uint32_t> tied{99};
    ASSERT_TRUE(TieSemaphoreCount(s.get(), &tied));
    EXPECT_EQ(tied, 2u);  // the count at the tie
    WaitHandle any[] = {unset.get(), s.get()};
    WaitHandle all[] = {set.get(), s.get()};
    struct Step {
        const char* what;
        std::function<bool()> run;
        uint32_t after;
    };
    // The steps build on one another and must run in this order: starting from 2, the count goes
    // 3, 3, 2, 1, 0, 0, 2. The second release is refused because the first one has reached the
    // maximum of 3.
    const Step steps[] = {
        {"release 1", [&] { return ReleaseSemaphoreObject(s.get(), 1, nullptr); }, 3},
        {"refused release", [&] { return !ReleaseSemaphoreObject(s.get(), 1, nullptr); }, 3},
        {"single wait", [&] { return WaitForSingleObject(s.get(), 0) == WAIT_OBJECT_0; }, 2},
        {"wait-any", [&] { return WaitForMultipleObjects(2, any, false, 0) == WAIT_OBJECT_0 + 1; }, 1},
        {"wait-all", [&] { return WaitForMultipleObjects(2, all, true, 0) == WAIT_OBJECT_0; }, 0},
        {"wait on empty", [&] { return WaitForSingleObject(s.get(), 0) == WAIT_TIMEOUT; }, 0},
        {"release 2", [&] { return ReleaseSemaphoreObject(s.get(), 2, nullptr); }, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_TRUE(step.run());
        EXPECT_EQ(tied, step.after);
    }
    // A null counter ends the tie. The drain then takes two units, which would bring a counter
    // still tied down to 0, so the 2 that remains shows that it no longer follows.
    EXPECT_TRUE(TieSemaphoreCount(s.get(), nullptr));
    EXPECT_EQ(Drain(s.get()), 2);
    EXPECT_EQ(tied, 2u);  // untied: left as it was
    SetLastError(0);
    EXPECT_FALSE(TieSemaphoreCount(unset.get(), &tied));
    EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
}

TEST(WaitableSemaphore, ManyGiversAndTakersOnEveryPathKeepTheCountExact) {
    // Givers release one or two units; takers take theirs by a single wait, a
    // try, a wait-any and a wait-all (with a set event), while the count moves
    // between two tied counters. Every unit is taken once and the count ends
    // at 0 in the semaphore and in the counter. Each blocking wait is ended by
    // a release: one that runs to its time-out (Woken) was a lost wake-up.
    const uint32_t seed = ovtest::TestSeed();
    // Four givers and four takers each handle 3000 units, 12000 in all, through a semaphore that
    // holds at most 16. The totals match, so each taker can reach its share and the count returns
    // to 0.
    constexpr int kThreads = 4, kUnits = 3000;
    Handle s(CreateSemaphoreObject(0, 16));
    Handle set(CreateEventObject(true, true));
    Handle unset(CreateEventObject(true, false));
    std::atomic<uint32_t> a{0}, b{0};
    ASSERT_TRUE(TieSemaphoreCount(s.get(), &a));
    WaitHandle any[] = {unset.get(), s.get()};
    WaitHandle all[] = {set.get(), s.get()};
    std::atomic<int> failures{0}, takersLeft{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {  // giver
            // Each thread has its own generator, as a std::mt19937 must not be used by several
            // threads without a lock. The takers add 100 to the seed and so do not repeat the
            // givers' sequences.
            std::mt19937 rng(seed + uint32_t(t));
            for (int given = 0; given < kUnits;) {
                // Gives two units about half the time, but not more than are still owed: with 2999
                // given the first condition fails, and the last release is by 1.
                const int32_t n = given + 1 < kUnits && rng() % 2 == 0 ? 2 : 1;
                if (ReleaseSemaphoreObject(s.get(), n, nullptr)) {
                    given += n;
                } else if (GetLastError() != ERROR_TOO_MANY_POSTS) {
                    ++failures;
                } else {
                    std::this_thread::yield();  // full: the takers make room
                }
            }
        });
        threads.emplace_back([&, t] {  // taker
            std::mt19937 rng(seed + 100 + uint32_t(t));
            for (int taken = 0; taken < kUnits;) {
                uint32_t r = WAIT_FAILED, expected = WAIT_OBJECT_0;
                // Set for the try with a time-out of 0, the one path on which finding nothing is a
                // proper result. The loop then goes round again without counting a unit.
                bool once = false;
                switch (rng() % 4) {
                    case 0: r = WaitToBeWoken(s.get()); break;
                    case 1:
                        r = WaitForSingleObject(s.get(), 0);
                        once = true;
                        break;
                    case 2:
                        r = Woken([&](uint32_t ms) { return WaitForMultipleObjects(2, any, false, ms); });
                        expected = WAIT_OBJECT_0 + 1;
                        break;
                    default:
                        r = Woken([&](uint32_t ms) { return WaitForMultipleObjects(2, all, true, ms); });
                        break;
                }
                if (r == expected) {
                    ++taken;
                } else if (r == kTakenLate) {
                    ++taken;  // (or nothing came at all) so that the taker ends
                    ++failures;
                } else if (!(once && r == WAIT_TIMEOUT)) {
                    ++failures;  // a try that found nothing counts as neither
                }
            }
            --takersLeft;
        });
    }
    int moves = 0;
    // Moves the tie back and forth while units come and go, odd moves to `b` and even ones to `a`,
    // so that a change falling into a move has a chance to get lost. It goes on until the last
    // taker has finished.
    while (takersLeft.load() > 0) {
        if (!TieSemaphoreCount(s.get(), ++moves % 2 == 0 ? &a : &b)) ++failures;
        std::this_thread::yield();
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // The last move may have left either counter tied. Tying `a` again brings it to the current
    // count, whatever old value it held.
    EXPECT_TRUE(TieSemaphoreCount(s.get(), &a));
    EXPECT_EQ(a.load(), 0u);
    EXPECT_EQ(Drain(s.get()), 0);
    EXPECT_EQ(BlockedWaitCount(s.get()), 0u);
}

// ---- timers ----

TEST(WaitableTimer, DueAtOnceIsSignalledAndAutoResetIsTakenByOneWait) {
    for (bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "manual" : "auto");
        Handle t(CreateWaitableTimerObject(manual));
        EXPECT_EQ(WaitForSingleObject(t.get(), 0), WAIT_TIMEOUT);  // not set at creation
        ASSERT_TRUE(SetWaitableTimerObject(t.get(), 0, 0));
        EXPECT_EQ(WaitForSingleObject(t.get(), 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(t.get(), 0), manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        // For the manual-reset timer this is the telling step: it was still signalled a line
        // earlier, and only the new setting can have cleared it. The due time lies far enough
        // ahead not to arrive before the next look.
        ASSERT_TRUE(SetWaitableTimerObject(t.get(), kLong, 0));  // setting resets it
        EXPECT_EQ(WaitForSingleObject(t.get(), 0), WAIT_TIMEOUT);
    }
}

TEST(WaitableTimer, DueLaterIsSignalledNoEarlier) {
    // However late this thread runs, whenever it sees the timer signalled at
    // least the due time has passed since it was set.
    Handle t(CreateWaitableTimerObject(true));
    // Started before the timer is set, so the watch shows at least the time since the setting, and
    // a timer that keeps its due time cannot appear early.
    const Stopwatch watch;
    ASSERT_TRUE(SetWaitableTimerObject(t.get(), 30, 0));
    // Looks five times, about 5 ms apart, so on an idle machine the looks fall before the due
    // time. The timer is manual-reset, so a look that finds it signalled does not use up the
    // signal for the wait after the loop.
    for (int look = 0; look < 5; ++look) {
        if (WaitForSingleObject(t.get(), 0) == WAIT_OBJECT_0) {
            EXPECT_GE(watch.Ms(), 30) << look;
        }
        SleepMs(5);
    }
    EXPECT_EQ(WaitForSingleObject(t.get(), kLong), WAIT_OBJECT_0);
    EXPECT_GE(watch.Ms(), 30);
}

TEST(WaitableTimer, ItsArmingReadsBackAndItIsDueNoLaterThanAsked) {
    Handle t(CreateWaitableTimerObject(true));
    // Non-zero starting values, so that an output left unwritten would keep the sum below from
    // being 0.
    uint32_t due = 7, period = 7, untilDue = 7;
    ASSERT_TRUE(GetWaitableTimerArming(t.get(), &due, &period, &untilDue));
    EXPECT_EQ(due + period + untilDue, 0u);  // never armed
    constexpr uint32_t kFar = 600000;        // ten minutes: still ahead when read
    ASSERT_TRUE(SetWaitableTimerObject(t.get(), kFar, 0));
    ASSERT_TRUE(GetWaitableTimerArming(t.get(), &due, &period, &untilDue));
    EXPECT_EQ(due, kFar);
    EXPECT_EQ(period, 0u);
    // The clock has only moved on since the setting, so the remaining time can be at most the
    // whole due time. How much less it is depends on how fast this thread ran.
    EXPECT_LE(untilDue, kFar);
    EXPECT_GT(untilDue, 0u);
    ASSERT_TRUE(CancelWaitableTimerObject(t.get()));
    // The period is not asked for, and null may stand in its place. A cancel keeps the due time
    // that was set but leaves nothing to run down.
    ASSERT_TRUE(GetWaitableTimerArming(t.get(), &due, nullptr, &untilDue));
    EXPECT_EQ(due, kFar);
    EXPECT_EQ(untilDue, 0u);  // not armed
    Handle event(CreateEventObject(true, false));
    SetLastError(0);
    EXPECT_FALSE(GetWaitableTimerArming(event.get(), &due, &period, &untilDue));
    EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
}

TEST(WaitableTimer, CancelledTimerDoesNotFireButKeepsASignalItHad) {
    // The cancel comes well within the due time, a second (unless the
    // machine stalls for longer, when the timer may fire first); the wait
    // then runs past the due time.
    constexpr uint32_t kDue = 1000;
    Handle t(CreateWaitableTimerObject(true));
    const Stopwatch watch;
    ASSERT_TRUE(SetWaitableTimerObject(t.get(), kDue, 0));
    ASSERT_TRUE(CancelWaitableTimerObject(t.get()));
    const int64_t cancelledAt = watch.Ms();
    // Past the due time the timer may have fired before the cancel, so there is nothing to
    // conclude and the run is reported. The check also keeps the subtraction below from going
    // negative, which would wrap to a huge time-out.
    if (cancelledAt < int64_t{kDue}) {
        // Covers the rest of the second and 200 ms more. After a cancel at 3 ms that is 997 + 200
        // = 1197 ms, which ends at about 1200 ms, past the original due time.
        EXPECT_EQ(WaitForSingleObject(t.get(), uint32_t(kDue - cancelledAt) + 200), WAIT_TIMEOUT);
    } else {
        ADD_FAILURE() << "the cancel came " << cancelledAt << " ms after the set";
    }
    // Due at once, so the signal is already there when the cancel comes. The cancel must not take
    // it back.
    ASSERT_TRUE(SetWaitableTimerObject(t.get(), 0, 0));
    ASSERT_TRUE(CancelWaitableTimerObject(t.get()));
    EXPECT_EQ(WaitForSingleObject(t.get(), 0), WAIT_OBJECT_0);
}

TEST(WaitableTimer, PeriodicTimerFiresEveryPeriod) {
    // Late ticks pass the lower bounds; the next due time, read back after
    // each tick, is never further than one period away.
    Handle t(CreateWaitableTimerObject(false));
    const Stopwatch watch;
    ASSERT_TRUE(SetWaitableTimerObject(t.get(), 10, 20));
    for (int tick = 0; tick < 3; ++tick) {
        SCOPED_TRACE(tick);
        EXPECT_EQ(WaitForSingleObject(t.get(), kLong), WAIT_OBJECT_0);
        // The watch started before the timer was set, so ticks 0, 1 and 2 cannot be seen before
        // 10, 30 and 50 ms.
        EXPECT_GE(watch.Ms(), 10 + 20 * tick);
        uint32_t due = 0, period = 0, untilDue = 99;
        ASSERT_TRUE(GetWaitableTimerArming(t.get(), &due, &period, &untilDue));
        EXPECT_EQ(due, 10u);
        EXPECT_EQ(period, 20u);
        EXPECT_LE(untilDue, 20u);
    }
    ASSERT_TRUE(CancelWaitableTimerObject(t.get()));
    WaitForSingleObject(t.get(), 0);  // a tick that came before the cancel stays
    // Waits for three periods of 20 ms, so a timer that was still running would show itself.
    EXPECT_EQ(WaitForSingleObject(t.get(), 60), WAIT_TIMEOUT);
}

TEST(WaitableTimer, ABlockedWaitSeesATimerSetAfterItBlocked) {
    Handle t(CreateWaitableTimerObject(false));
    Handle unset(CreateEventObject(true, false));
    uint32_t result = WAIT_FAILED;
    std::thread waiter([&] {
        WaitHandle list[] = {unset.get(), t.get()};
        result = WaitForMultipleObjects(2, list, false, kWake);
    });
    // The wait fell asleep while the timer was unarmed and so had no due time to wake for. The
    // setting below has to reach a wait that is already blocked.
    EXPECT_TRUE(UntilBlocked(t.get()));
    const Stopwatch watch;
    SetWaitableTimerObject(t.get(), 20, 0);
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0 + 1);
    EXPECT_GE(watch.Ms(), 20);
    EXPECT_LT(watch.Ms(), int64_t{kLong});
}

TEST(WaitableTimer, ATimerThatComesDueAsAWaitBlocksStillEndsIt) {
    // A wait that finds its timer not yet due and then blocks reads the clock
    // again to learn when to wake: a timer that came due in between must
    // still end the wait. Each wait starts a few microseconds before its
    // timer is due, so that some come due in that gap; a wait it strands
    // sleeps to kWake.
    constexpr int kThreads = 4, kWaits = 300;
    const uint32_t seed = ovtest::TestSeed();
    std::atomic<int> late{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            std::mt19937 rng(seed + uint32_t(i));
            // Even threads use a manual-reset timer and odd ones an auto-reset timer. Either way
            // the setting in each round clears an earlier signal, so a round cannot succeed on the
            // one before.
            Handle t(CreateWaitableTimerObject(i % 2 == 0));
            Handle unset(CreateEventObject(true, false));
            for (int n = 0; n < kWaits; ++n) {
                const auto armedAt = std::chrono::steady_clock::now();
                ASSERT_TRUE(SetWaitableTimerObject(t.get(), 1, 0));
                // The remainder is 0 to 9999 nanoseconds, so the wait starts up to 10 microseconds
                // before the millisecond is over. The time was read before the timer was set, so
                // the timer itself comes due slightly later than this reckoning.
                const auto start =
                    armedAt + std::chrono::milliseconds(1) - std::chrono::nanoseconds(rng() % 10000);
                // Spins on the clock, because a sleep could overshoot a gap of a few microseconds.
                while (std::chrono::steady_clock::now() < start) {
                }
                // A single wait, and a wait-any with the timer after another object.
                const uint32_t result = n % 2 == 0 ? WaitToBeWoken(t.get()) : Woken([&](uint32_t ms) {
                    WaitHandle list[] = {unset.get(), t.get()};
                    // The timer is at index 1 here. Taking 1 off turns its answer into
                    // WAIT_OBJECT_0, so both kinds of wait share the check below.
                    return WaitForMultipleObjects(2, list, false, ms) - 1;
                });
                if (result != WAIT_OBJECT_0) ++late;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(late.load(), 0);
}

TEST(WaitableTimer, AWaitAllBlockedOnAnotherObjectDoesNotSpinOnADueTimer) {
    // The timer is due and signalled; the wait-all sleeps until its time-out
    // because of the event, using next to no processor time.
    for (uint32_t period : {0u, 5u}) {
        SCOPED_TRACE(period);
        Handle t(CreateWaitableTimerObject(true));
        Handle unset(CreateEventObject(true, false));
        SetWaitableTimerObject(t.get(), 0, period);
        // Gives the timer with a 5 ms period time to come due again, so the wait starts on one
        // that is signalled and still running.
        SleepMs(10);
        WaitHandle list[] = {unset.get(), t.get()};
        timespec cpuBefore{}, cpuAfter{};
        // This clock counts only the processor time of the calling thread. A wait that sleeps adds
        // almost nothing to it, while one that spun through its 200 ms on a free processor would
        // come out well above the limit of 100.
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuBefore);
        EXPECT_EQ(WaitForMultipleObjects(2, list, true, 200), WAIT_TIMEOUT);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuAfter);
        // The nanosecond difference may be negative, and the seconds make up for it: from 1.9 s to
        // 2.1 s gives 1000 - 800 = 200 ms.
        const int64_t cpuMs =
            (cpuAfter.tv_sec - cpuBefore.tv_sec) * 1000 + (cpuAfter.tv_nsec - cpuBefore.tv_nsec) / 1000000;
        EXPECT_LT(cpuMs, 100);
        EXPECT_EQ(WaitForSingleObject(t.get(), 0), WAIT_OBJECT_0);  // still signalled (manual)
    }
}

// ---- handles ----

TEST(WaitableHandle, ClosingDuringABlockedWaitLeavesTheObjectAlive) {
    // A raw handle, because the test closes it by hand in the middle of the wait.
    WaitHandle e = CreateEventObject(false, false);
    Handle stop(CreateEventObject(true, false));
    uint32_t result = WAIT_FAILED;
    std::thread waiter([&] {
        WaitHandle list[] = {e, stop.get()};
        result = WaitForMultipleObjects(2, list, false, kWake);
    });
    const bool blocked = UntilBlocked(e);
    EXPECT_TRUE(blocked);
    if (blocked) {
        EXPECT_TRUE(CloseHandle(e));  // the wait keeps it until it returns
    }
    // The wait is ended through the other object, since the handle of the first is closed by now.
    // The answer of index 1 shows that the wait went on working with its list after the close.
    SetEventObject(stop.get());
    waiter.join();
    if (!blocked) CloseHandle(e);
    EXPECT_EQ(result, WAIT_OBJECT_0 + 1);
}

}  // namespace OVTEST_FILE
}  // namespace
