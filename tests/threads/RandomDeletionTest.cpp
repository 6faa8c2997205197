// Deletions at random moments, as a host makes them: server threads,
// cooperative and preemptive, whose steps and clean-up destructors take the
// locks (also as raw Lock/Unlock pairs), the interrupts section and critical
// sections, tenures with finite time-outs, join and delete other threads,
// wait on events, semaphores and a queue whose party is rare or absent, run
// timer sessions and stop and close periodic timers, loop a unit test that
// yields, await a preemptive worker's state and meet failing allocations,
// while deleting threads delete them: the main thread (at times holding a
// lock), a second server thread, a watchdog timer's callback and a
// preemptive watchdog's worker, so that two
// and three deletions are under way at once. After each deletion: it
// returned (a deadline only detects a hang), no host data was touched after
// its owner freed it (counted as a host's canary would), no exclusion was
// broken, and the other threads go on. Rerun a seed with OVCORE_TEST_SEED.
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <random>

#include <gtest/gtest.h>

#include "ovcore/lists/OvQueue.h"
#include "ovcore/platform/ThreadId.h"
#include "ovcore/platform/Waitable.h"
#include "ovcore/quelt/UnitTest.h"
#include "ovcore/sync/OvDoNothing.h"
#include "ovcore/sync/OvMutex.h"
#include "ovcore/sync/OvSema.h"
#include "ovcore/sync/OvWait.h"
#include "ovcore/sync/internal/KillWatch.h"
#include "ovcore/threads/OvCoreThreadResource.h"
#include "ovcore/threads/PeriodicTimer.h"
#include "ovcore/threads/PreemptiveThread.h"

#include "NewFault.h"
#include "ThreadsTestSupport.h"

namespace {
namespace OVTEST_FILE {

// ---------------------------------------------------------------- what the host watches

std::atomic<int> gTouchedAfterFree{0};
std::atomic<int> gTickAfterStop{0};
std::atomic<int> gExclusionBroken{0};

// Host data with an owner: touched by threads, freed (marked) by its owner.
// Never really freed during the test, so a fault is counted, not crashed on.
struct Canary {
    std::atomic<bool> freed{false};
    std::atomic<bool> stopped{false};  // a timer's: set once its stop returned
    void Touch() {
        if (freed.load()) ++gTouchedAfterFree;
    }
};

class Canaries {
public:
    Canary* New() {
        const std::lock_guard<std::mutex> lock(m_);
        return all_.emplace_back(std::make_unique<Canary>()).get();
    }

private:
    std::mutex m_;
    std::deque<std::unique_ptr<Canary>> all_;
};
Canaries gCanaries;

// The locks, in the order a thread takes them (a clean-up made inside a
// lock's scope takes only later ones). The first one a deleting thread may
// hold while it deletes; the interrupts section keeps the exclusive section
// while it waits, so only preemptive threads take it.
enum Lock { kThreadMutex, kSection, kInterrupts, kOvMutex, kLocks };
OvCoreThreadMutex* gThreadMutex;
OvCoreThreadCriticalSection* gSection;
OvMutex* gOvMutex;
std::atomic<int> gInside[kLocks];

uint32_t Me() { return ovcore::platform::CurrentThreadId(); }

void EnterCritical(Lock k) {
    if (++gInside[k] != 1) ++gExclusionBroken;
}
void LeaveCritical(Lock k) { --gInside[k]; }

// Holds one lock for its scope, when had: a lock not had (its holder is the
// deleting thread or is being deleted) runs no critical code.
class Held {
public:
    explicit Held(Lock k) : k_(k) {
        switch (k) {
            case kThreadMutex:
                thread_.emplace(gThreadMutex);
                had_ = gThreadMutex->IsLockedByRunning();
                break;
            case kSection:
                section_.emplace(gSection);
                had_ = gSection->GetOwner() == Me();
                break;
            case kInterrupts: had_ = InterruptsOff() == 0; break;
            case kOvMutex:
                tenure_.emplace(gOvMutex, kOvWaitForever, __FILE__, __LINE__);
                had_ = ovcore::platform::MutexObjectOwner(
                           static_cast<ovcore::platform::WaitHandle>(gOvMutex->GetPlatformObject())) == Me();
                break;
            default: break;
        }
        if (had_) EnterCritical(k_);
    }
    ~Held() {
        if (!had_) return;
        LeaveCritical(k_);
        if (k_ == kInterrupts) InterruptsOn(0);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    Lock k_;
    bool had_ = false;
    std::optional<OvAutoLockThreadMutex> thread_;
    std::optional<OvAutoLockCS> section_;
    std::optional<OvMutexTenure> tenure_;
};

std::atomic<bool> gPulsing{true};
OvCoreThreadEvent* gPulse;  // set every few hundred microseconds by a host thread
OvSema* gRare;              // given now and then by that thread: a rare party
OvSema* gAbsent;            // never given: no party at all
DynamicQueue* gQueue;       // fed now and then by that thread

// Made once by the test before any thread starts: the default record is
// filled afresh at each call, so threads do not ask for it.
OvCoreThreadAttr gAttr[2];
void MakeAttrs() {
    for (const bool coop : {true, false}) {
        OvCoreThreadAttr& a = gAttr[coop ? 0 : 1];
        a = *OvCoreThread::GetDefaultThreadAttr();
        a.threadType = coop ? OvCoreThread_Cooperative : OvCoreThread_Preemptive;
    }
}
const OvCoreThreadAttr* AttrOf(bool cooperative) { return &gAttr[cooperative ? 0 : 1]; }

OvCoreThread* Running() { return GetCoreThreadServer()->GetRunningThread(); }
bool Coop(OvCoreThread* t) { return t->GetThreadType() == OvCoreThread_Cooperative; }

// ---------------------------------------------------------------- the threads

// A thread a clean-up joins: it touches its owner's data for a few turns,
// then marks itself done and touches nothing more.
struct Child : OvCoreThread {
    Child(Canary* c, bool coop) : OvCoreThread("child", AttrOf(coop)), canary(c) {}
    void DoIt() override {
        Canary* const c = canary;
        for (int i = 0; i < 20; ++i) {
            c->Touch();
            if (Coop(this))
                OvCoreThread::YieldToOthers();
            else
                std::this_thread::yield();
        }
        Terminate();
    }
    Canary* canary;
};

// A cooperative thread a clean-up deletes while it yields: its own clean-up
// takes the first lock, which the deleting thread's deleter may hold.
struct Pawn : OvCoreThread {
    explicit Pawn(Canary* c) : OvCoreThread("pawn", AttrOf(true)), canary(c) {}
    struct TakesTheFirstLock {
        Canary* c;
        ~TakesTheFirstLock() {
            const Held held(kThreadMutex);
            c->Touch();
        }
    };
    void DoIt() override {
        Canary* const c = canary;
        const TakesTheFirstLock cleanUp{c};
        for (;;) {
            c->Touch();
            OvCoreThread::YieldToOthers();
        }
    }
    Canary* canary;
};

// Each timer's data, looked up by its handle (a closed record's address is
// never reused).
std::mutex gTimersLock;
std::map<_TIMER_HANDLE*, Canary*> gTimerData;

void TimerTick(int32_t event, _TIMER_HANDLE* t) {
    Canary* c = nullptr;
    {
        const std::lock_guard<std::mutex> lock(gTimersLock);
        const auto it = gTimerData.find(t);
        if (it != gTimerData.end()) c = it->second;
    }
    if (!c) return;  // the start callback
    c->Touch();
    if (event == 2 && c->stopped.load()) ++gTickAfterStop;
}

// What a worker's clean-up destructor does.
enum Cleanup {
    kLockLater,
    kJoinChild,
    kDeletePawn,
    kCloseTimer,
    kListen,
    kSleep,
    kRawPair,   // a raw Lock/Unlock of the first lock (the deleter may hold it)
    kSemaWait,  // a rare or an absent semaphore (preemptive)
    kTenure,    // a tenure with a finite time-out
    kCleanups
};

// The clean-up itself, a member of the guard: it runs while an error
// unwinds, also when the guard's making raised (its thread's kill).
struct CleanUp {
    Cleanup kind = kSleep;
    Lock lock = kOvMutex;
    Canary* owner = nullptr;
    Canary* data = nullptr;
    OvCoreThread* child = nullptr;
    _TIMER_HANDLE* timer = nullptr;
    bool stopFirst = false;

    CleanUp() = default;
    CleanUp(const CleanUp&) = delete;
    CleanUp& operator=(const CleanUp&) = delete;
    ~CleanUp() {
        EXPECT_GT(std::uncaught_exceptions(), 0);
        owner->Touch();
        switch (kind) {
            case kLockLater: {
                const Held held(lock);
                owner->Touch();
                break;
            }
            case kJoinChild:
                if (!child) break;
                GetCoreThreadServer()->Join(child);
                data->freed = true;  // done: the child touches it no more
                while (child->IsThreadAlive()) YieldOutToOthers();
                delete child;
                break;
            case kDeletePawn:
                if (!child) break;
                delete child;
                data->freed = true;
                break;
            case kCloseTimer:
                if (!timer) break;
                if (stopFirst) {
                    StopPeriodicTimer(timer);
                    data->stopped = true;
                }
                ClosePeriodicTimer(timer);
                data->freed = true;
                break;
            case kListen: Running()->OvCoreThread::ListenTo(gPulse); break;
            case kSleep: Running()->OvCoreThread::Sleep(200); break;
            case kRawPair: {
                // Not taken only where its holder waits for this thread (its
                // deleter holds it): the unlock is then no fault.
                gThreadMutex->Lock(__FILE__, __LINE__);
                const bool had = gThreadMutex->IsLockedByRunning();
                if (had) EnterCritical(kThreadMutex);
                owner->Touch();
                if (had) LeaveCritical(kThreadMutex);
                gThreadMutex->Unlock(__FILE__, __LINE__);
                break;
            }
            case kSemaWait:
                if (stopFirst) {
                    (void)gRare->Lock(kOvWaitForever, __FILE__, __LINE__);
                } else if (ovcore::detail::KillSignalled()) {
                    // Its kill unwinds: nobody ever gave, so it answers its failure.
                    EXPECT_EQ(gAbsent->Lock(kOvWaitForever, __FILE__, __LINE__), -1);
                } else {
                    // The round's end: not deleted yet (a kill coming during
                    // the wait makes it a failure, as above).
                    EXPECT_NE(gAbsent->Lock(1, __FILE__, __LINE__), 0);
                }
                break;
            case kTenure: {
                const OvMutexTenure tenure(gOvMutex, 5, __FILE__, __LINE__);
                if (tenure.Holds()) EnterCritical(kOvMutex);
                owner->Touch();
                if (tenure.Holds()) LeaveCritical(kOvMutex);
                break;
            }
            default: break;
        }
        owner->Touch();
    }
};

// Made in a round, which ends by raising: its clean-up runs only while an
// error unwinds (a kill, or the round's end).
class CleanupGuard {
public:
    CleanupGuard(Cleanup kind, int rank, Canary* owner, std::mt19937& rng) {
        OvCoreThread* const me = Running();
        const bool coop = Coop(me);
        c_.owner = owner;
        c_.data = gCanaries.New();
        if (kind == kLockLater) {
            // A later lock than the scope's, one this kind of thread may take.
            std::vector<Lock> later;
            for (int k = rank + 1; k < kLocks; ++k)
                if (k != kInterrupts || !coop) later.push_back(Lock(k));
            if (later.empty()) return;  // a sleep
            c_.lock = later[rng() % later.size()];
        }
        // A cooperative thread does that deleting, and (the pawn's clean-up
        // taking the first lock) only while it holds no later one.
        if (kind == kDeletePawn && (!coop || rank > kThreadMutex)) kind = kJoinChild;
        if ((kind == kRawPair && rank >= kThreadMutex) || (kind == kTenure && rank >= kOvMutex) ||
            (kind == kSemaWait && coop))
            kind = kSleep;
        c_.stopFirst = rng() % 2 == 0;  // (for a semaphore: the rare one)
        switch (kind) {
            case kJoinChild:
                c_.child = new Child(c_.data, rng() % 2 == 0);
                c_.kind = kind;
                c_.child->Resume();
                break;
            case kDeletePawn:
                c_.child = new Pawn(c_.data);
                c_.kind = kind;
                c_.child->Resume();
                break;
            case kCloseTimer:
                c_.timer = InitPeriodicTimer(reinterpret_cast<void*>(&TimerTick), 0, 1);
                c_.kind = kind;
                if (!c_.timer) break;
                {
                    const std::lock_guard<std::mutex> lock(gTimersLock);
                    gTimerData[c_.timer] = c_.data;
                }
                StartPeriodicTimer(c_.timer);
                break;
            default: c_.kind = kind; break;
        }
    }

private:
    CleanUp c_;
};

// What a worker has outside its object: a thread deleted from elsewhere
// runs on after its derived part is gone.
struct WorkerData {
    Canary* canary = gCanaries.New();
    std::unique_ptr<OvCoreThreadEvent> gate{GetCoreThreadServer()->CreateSimpleEvent()};
    std::mt19937 rng;
    std::atomic<int> rounds{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> opened{false};  // its gate was opened; cleared by the worker once past it
    bool coop = true;
};

// One round: random actions, nested in lock scopes, with clean-up guards on
// the stack; a preemptive worker waits once at its gate (the only place it
// is deleted), a cooperative one yields, sleeps and waits anywhere.
struct Round {
    WorkerData& d;
    bool gatePassed = false;

    void Run(int rank, int depth) {
        const int actions = 1 + int(d.rng() % 3);
        for (int i = 0; i < actions; ++i) {
            d.canary->Touch();
            switch (d.rng() % 12) {
                case 0:
                case 1: {
                    if (depth >= 3) break;
                    std::vector<Lock> later;
                    for (int k = rank + 1; k < kLocks; ++k)
                        if (k != kInterrupts || !d.coop) later.push_back(Lock(k));
                    if (later.empty()) break;
                    const Lock k = later[d.rng() % later.size()];
                    const Held held(k);
                    Run(k, depth + 1);
                    break;
                }
                case 2: {
                    if (depth >= 3) break;
                    const CleanupGuard guard(Cleanup(d.rng() % kCleanups), rank, d.canary, d.rng);
                    Run(rank, depth + 1);
                    // The round ends here, by raising: the clean-up runs while
                    // an error unwinds, as a kill's would.
                    EndRound();
                    break;
                }
                case 3: Wait(); break;
                case 4: Running()->OvCoreThread::ListenTo(gPulse); break;
                case 5:
                    if (d.coop) Running()->OvCoreThread::Sleep(100);
                    break;
                case 6: TimerSession(); break;
                case 7: JoinAChild(); break;
                case 8: RareWait(); break;
                case 9: FailAnAllocation(); break;
                case 10: AwaitAWorker(); break;
                default:
                    if (d.coop) (void)Yielding().Run();  // a catching library call, looped
                    break;
            }
        }
        // A cooperative round yields at least once (a preemptive one waits at
        // its gate as it ends).
        if (depth == 0 && d.coop) Wait();
    }

    // A unit test whose body yields: its Run passes the kill on.
    struct Yielding : UnitTest {
        void Test() override { SafeThreadYield(); }
    };

    // A timer session in the step: its handle guard closes it again on the
    // way out (a stale handle then, refused quietly while the kill unwinds).
    void TimerSession() {
        struct Session {
            _TIMER_HANDLE* t = nullptr;
            Canary* data = gCanaries.New();
            ~Session() {
                if (t) ClosePeriodicTimer(t);
                data->freed = true;
            }
        } session;
        session.t = InitPeriodicTimer(reinterpret_cast<void*>(&TimerTick), 0, 1);
        if (!session.t) return;
        {
            const std::lock_guard<std::mutex> lock(gTimersLock);
            gTimerData[session.t] = session.data;
        }
        StartPeriodicTimer(session.t);
        if (d.rng() % 2) OvDoNothing(1);
        if (d.rng() % 2) {
            StopPeriodicTimer(session.t);
            session.data->stopped = true;
        }
        ClosePeriodicTimer(session.t);
        session.t = nullptr;
    }

    // A Join in the step: the child uses the step's data until it is done.
    void JoinAChild() {
        struct Owner {
            Canary* data = gCanaries.New();
            OvCoreThread* child = nullptr;
            // Also on the way out, where a yield raises nothing.
            void Release() {
                data->freed = true;
                if (!child) return;
                while (child->IsThreadAlive()) YieldOutToOthers();
                delete child;
                child = nullptr;
            }
            ~Owner() { Release(); }
        } owner;
        owner.child = new Child(owner.data, d.rng() % 2 == 0);
        owner.child->Resume();
        GetCoreThreadServer()->Join(owner.child);
        owner.Release();  // its yields are safe points here
    }

    // Awaits a preemptive worker's state, the step's locks held: a
    // cooperative caller gives the exclusive section up meanwhile, and a
    // kill ends the wait; the worker's object goes on the way out.
    void AwaitAWorker() {
        struct Busy : PreemptiveThread {
            explicit Busy(Canary* c) : canary(c) {}
            // Ended before this part goes (an earlier wait may still be
            // pending, so the owner's await may not have waited).
            ~Busy() noexcept(false) override {
                Stop();
                while (GetThreadState() != PT_state_ended) std::this_thread::yield();
            }
            void ThreadRunning() override {
                canary->Touch();
                ThreadSleep(1);
            }
            Canary* canary;
        };
        struct Owner {
            Canary* data = gCanaries.New();
            std::unique_ptr<Busy> worker;
            // Also while a kill unwinds, where the wait is for the worker alone.
            ~Owner() noexcept(false) {
                if (worker) {
                    worker->Stop();
                    (void)worker->AwaitThreadState(PT_state_ended, kOvWaitForever);
                }
                worker.reset();
                data->freed = true;
            }
        } owner;
        owner.worker = std::make_unique<Busy>(owner.data);
        owner.worker->Start();
        if (owner.worker->AwaitThreadState(PT_state_running, kOvWaitForever) != 0) return;
        if (d.rng() % 2) {
            owner.worker->Pause();
            (void)owner.worker->AwaitThreadState(PT_state_idle, 1 + d.rng() % 5);
            return;
        }
        // A state only the owner's Stop brings: a cooperative caller waits
        // long enough for a kill to end the wait now and then.
        (void)owner.worker->AwaitThreadState(PT_state_stopping, 1 + d.rng() % (d.coop ? 200 : 20));
    }

    // Waits a little for a rare party: the semaphore or the queue
    // (preemptive only: these waits keep the exclusive section).
    void RareWait() {
        if (d.coop) return;
        if (d.rng() % 2) {
            (void)gRare->Lock(1 + d.rng() % 5, __FILE__, __LINE__);
            return;
        }
        QueueItem* item = nullptr;
        if (gQueue->WaitDequeue(&item, 1 + d.rng() % 5) == 0) delete item;
    }

    // One of the next few allocations of this thread fails while it makes
    // thread objects: each is made whole or raises.
    void FailAnAllocation() {
        try {
            const ovtest::ScopedNewFault fault(1 + int64_t(d.rng() % 6));
            OvSema sema(1);
            std::unique_ptr<OvCoreThreadEvent> event(GetCoreThreadServer()->CreateSimpleEvent());
            sema.Unlock(__FILE__, __LINE__);
            EXPECT_EQ(sema.Lock(0, __FILE__, __LINE__), 0);
        } catch (const std::bad_alloc&) {
        } catch (const XError& e) {
            if (e.FindCode("KILL_THREAD_SIGNAL")) throw;
            EXPECT_TRUE(e.FindCode("CORE_OS_ERROR") || e.FindCode("MEM_OUT_OF_MEMORY")) << e.GetCode();
        }
    }

    [[noreturn]] void EndRound() {
        if (!d.coop && !gatePassed) Wait();
        +XError("ROUND_OVER", 0);
        std::abort();  // not reached: the raise throws
    }

    void Wait() {
        if (d.coop) {
            Running()->OvCoreThread::YieldToOthers();
        } else if (!gatePassed) {
            gatePassed = true;
            Running()->OvCoreThread::ListenTo(d.gate.get());
            d.opened = false;
        }
    }
};

struct Worker : OvCoreThread {
    explicit Worker(WorkerData* d) : OvCoreThread("worker", AttrOf(d->coop)), data(d) {}
    void DoIt() override {
        WorkerData* const d = data;
        do {
            try {
                Round round{*d};
                // Every clean-up of the round runs while an error unwinds.
                round.Run(-1, 0);
                round.EndRound();
            } catch (const XError& e) {
                if (!e.FindCode("ROUND_OVER")) throw;
            }
            ++d->rounds;
        } while (!d->stop.load());  // one round at least after the stop is asked for
        Terminate();
    }
    WorkerData* data;
};

// ---------------------------------------------------------------- the deleting threads

class Population {
public:
    void Add(Worker* w, std::unique_ptr<WorkerData> d) {
        const std::lock_guard<std::mutex> lock(m_);
        live_.push_back({w, std::move(d)});
    }
    // Takes a random live worker off the list for deleting (preemptiveOnly:
    // a preemptive one, for a deleting thread that is no cooperative one).
    bool Claim(std::mt19937& rng, Worker*& w, std::unique_ptr<WorkerData>& d, bool preemptiveOnly = false) {
        const std::lock_guard<std::mutex> lock(m_);
        if (live_.empty()) return false;
        const size_t i = rng() % live_.size();
        if (preemptiveOnly && live_[i].d->coop) return false;
        w = live_[i].w;
        d = std::move(live_[i].d);
        live_.erase(live_.begin() + std::ptrdiff_t(i));
        return true;
    }
    // Lets a random preemptive worker waiting at its gate go on.
    void OpenAGate(std::mt19937& rng) {
        const std::lock_guard<std::mutex> lock(m_);
        if (live_.empty()) return;
        WorkerData& d = *live_[rng() % live_.size()].d;
        if (d.coop || d.opened.load() || d.gate->Waiting() == 0) return;
        d.opened = true;
        d.gate->BroadcastSubscribers();
    }
    size_t Size() {
        const std::lock_guard<std::mutex> lock(m_);
        return live_.size();
    }

private:
    struct Entry {
        Worker* w;
        std::unique_ptr<WorkerData> d;
    };
    std::mutex m_;
    std::vector<Entry> live_;
};

std::atomic<int> gDeletes{0};

// Deletes a claimed worker, then frees its data. A preemptive one is
// deleted only while it waits at its gate (its object's hooks are called
// whenever it leaves a wait); meanwhile the other gates are opened, so
// that what it waits for comes. With holdFirst the deleting thread holds
// the first lock, when free, while it deletes: a clean-up that wants it
// does without (and runs no critical code).
void DeleteWorker(Worker* w, std::unique_ptr<WorkerData> d, Population& population, std::mt19937& rng,
                  bool holdFirst) {
    if (!d->coop) {
        const ovtest::Deadline deadline("a preemptive worker reaches its gate");
        while (d->opened.load() || d->gate->Waiting() == 0) {
            population.OpenAGate(rng);
            // (A watchdog is no server thread: it has no turn to give.)
            if (Running())
                YieldOutToOthers();
            else
                std::this_thread::yield();
        }
    }
    const bool holding = holdFirst && gThreadMutex->TryLock();
    if (holding) EnterCritical(kThreadMutex);
    {
        const ovtest::Deadline deadline("a deletion returns");
        delete w;
    }
    if (holding) {
        LeaveCritical(kThreadMutex);
        gThreadMutex->Unlock(__FILE__, __LINE__);
    }
    d->canary->freed = true;
    ++gDeletes;
}

// A deletion handed to a watchdog: a timer's callback or a preemptive
// object's worker deletes the claimed worker (not server threads, each a
// third deleting thread beside the main one and the second one). As a
// cooperative thread should do the deleting of one that may be running,
// they delete preemptive workers, at their gates.
struct WatchdogJob {
    Worker* w = nullptr;
    std::unique_ptr<WorkerData> d;
    Population* population = nullptr;
    std::mt19937 rng;
    std::atomic<bool> armed{false};
    std::atomic<bool> done{false};

    bool Arm(Population& p, std::mt19937& seedRng) {
        if (p.Size() <= 2 || !p.Claim(seedRng, w, d, true)) return false;
        population = &p;
        rng.seed(seedRng());
        done = false;
        armed = true;
        return true;
    }
    void Run() {
        if (!armed.exchange(false)) return;
        DeleteWorker(w, std::move(d), *population, rng, false);
        done = true;
    }
};
WatchdogJob gTimerJob;
void WatchdogTick(int32_t event, _TIMER_HANDLE*) {
    if (event == 2) gTimerJob.Run();
}
struct PreemptiveWatchdog : PreemptiveThread {
    explicit PreemptiveWatchdog(WatchdogJob* j) : PreemptiveThread(0), job(j) {}
    ~PreemptiveWatchdog() noexcept(false) override {
        // Stops the worker before this part is gone (it calls this part's hooks).
        Stop();
        const ovtest::Deadline deadline("the preemptive watchdog ends");
        while (GetThreadState() != PT_state_ended) std::this_thread::yield();
    }
    void ThreadRunning() override {
        job->Run();
        ThreadSleep(1);
    }
    WatchdogJob* job;
};

// The second deleting thread: deletes while the main thread deletes too.
struct Deleter : OvCoreThread {
    Deleter(Population* p, uint32_t seed) : OvCoreThread("deleter", AttrOf(true)), population(p), rng(seed) {}
    void DoIt() override {
        while (!done.load()) {
            Worker* w = nullptr;
            std::unique_ptr<WorkerData> d;
            if (rng() % 4 == 0 && population->Size() > 2 && population->Claim(rng, w, d))
                DeleteWorker(w, std::move(d), *population, rng, false);
            OvCoreThread::YieldToOthers();
        }
        Terminate();
    }
    Population* population;
    std::mt19937 rng;
    std::atomic<bool> done{false};
};

// ---------------------------------------------------------------- the test

class RandomDeletion : public ::testing::Test {
protected:
    void SetUp() override { threadtest::BringUpServer(); }
};

TEST_F(RandomDeletion, DeletesAtRandomMomentsKeepEveryWaitWhole) {
    const uint32_t seed = ovtest::TestSeed();
    MakeAttrs();
    std::mt19937 rng(seed);
    OvCoreThreadMutex threadMutex;
    OvCoreThreadCriticalSection section;
    OvMutex ovMutex;
    OvSema rare(1);
    OvSema absent(1);
    DynamicQueue queue;
    std::unique_ptr<OvCoreThreadEvent> pulse(GetCoreThreadServer()->CreateSimpleEvent());
    gRare = &rare;
    gAbsent = &absent;
    gQueue = &queue;
    gThreadMutex = &threadMutex;
    gSection = &section;
    gOvMutex = &ovMutex;
    gPulse = pulse.get();
    gPulsing = true;
    gTouchedAfterFree = gTickAfterStop = gExclusionBroken = gDeletes = 0;
    Population population;
    // A host thread that sets the event every few hundred microseconds and
    // opens a random gate, whatever the deleting threads wait for.
    std::thread pulser([&population, seed] {
        std::mt19937 pulseRng(seed + 2);
        while (gPulsing.load()) {
            gPulse->BroadcastSubscribers();
            population.OpenAGate(pulseRng);
            if (pulseRng() % 16 == 0) gRare->Set(__FILE__, __LINE__);
            if (pulseRng() % 64 == 0) gQueue->Enqueue(new QueueItem);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    uint32_t made = 0;
    const auto spawn = [&] {
        auto d = std::make_unique<WorkerData>();
        d->coop = rng() % 2 == 0;
        d->rng.seed(seed ^ (0x9E3779B9u * ++made));
        auto* w = new Worker(d.get());
        population.Add(w, std::move(d));
        w->Resume();
    };
    for (int i = 0; i < 6; ++i) spawn();
    auto* deleter = new Deleter(&population, seed + 1);
    deleter->Resume();

    // The watchdogs: one deletion each at a time, beside the others.
    _TIMER_HANDLE* watchTimer = nullptr;
    WatchdogJob preemptiveJob;
    std::unique_ptr<PreemptiveWatchdog> preemptiveWatchdog;
    const auto settleWatchdogs = [&](bool wait) {
        if (wait) {
            const ovtest::Deadline deadline("the watchdogs' deletions return");
            while ((watchTimer && !gTimerJob.done.load()) ||
                   (preemptiveWatchdog && !preemptiveJob.done.load()))
                GetCoreThreadServer()->YieldToOthers();
        }
        if (watchTimer && gTimerJob.done.load()) {
            ClosePeriodicTimer(watchTimer);
            watchTimer = nullptr;
        }
        if (preemptiveWatchdog && preemptiveJob.done.load()) preemptiveWatchdog.reset();
    };

    constexpr int kDeletes = 24;
    while (gDeletes.load() < kDeletes) {
        for (int i = int(rng() % 4); i >= 0; --i) GetCoreThreadServer()->YieldToOthers();
        population.OpenAGate(rng);
        if (population.Size() < 6) spawn();
        settleWatchdogs(false);
        if (!watchTimer && rng() % 6 == 0 && gTimerJob.Arm(population, rng)) {
            watchTimer = InitPeriodicTimer(reinterpret_cast<void*>(&WatchdogTick), 0, 1);
            ASSERT_NE(watchTimer, nullptr);
            StartPeriodicTimer(watchTimer);
        }
        if (!preemptiveWatchdog && rng() % 6 == 0 && preemptiveJob.Arm(population, rng)) {
            preemptiveWatchdog = std::make_unique<PreemptiveWatchdog>(&preemptiveJob);
            preemptiveWatchdog->Start();
        }
        if (rng() % 3 != 0) continue;
        Worker* w = nullptr;
        std::unique_ptr<WorkerData> d;
        if (!population.Claim(rng, w, d)) continue;
        DeleteWorker(w, std::move(d), population, rng, rng() % 3 == 0);
        EXPECT_EQ(gTouchedAfterFree.load(), 0) << "after " << gDeletes.load() << " deletions";
        EXPECT_EQ(gExclusionBroken.load(), 0) << "after " << gDeletes.load() << " deletions";
    }

    settleWatchdogs(true);
    // The others go on: each ends its rounds by itself.
    deleter->done = true;
    ASSERT_TRUE(threadtest::YieldUntil([&] { return !deleter->IsThreadAlive(); }));
    delete deleter;
    struct Left {
        Worker* w;
        std::unique_ptr<WorkerData> d;
        int rounds;
    };
    std::vector<Left> left;
    for (Left l{}; population.Claim(rng, l.w, l.d);) {
        l.rounds = l.d->rounds.load();
        l.d->stop = true;
        left.push_back(std::move(l));
    }
    {
        const ovtest::Deadline deadline("the other workers go on to their ends");
        for (bool alive = true; alive;) {
            alive = false;
            for (Left& l : left) {
                if (!l.d->coop && l.d->gate->Waiting() > 0) l.d->gate->BroadcastSubscribers();
                alive = alive || l.w->IsThreadAlive();
            }
            GetCoreThreadServer()->YieldToOthers();
        }
    }
    for (Left& l : left) {
        EXPECT_GT(l.d->rounds.load(), l.rounds) << "a worker did not go on";
        delete l.w;
        l.d->canary->freed = true;
    }
    gPulsing = false;
    pulser.join();
    for (QueueItem* item = nullptr; (item = queue.Dequeue()) != nullptr;) delete item;
    EXPECT_EQ(gTouchedAfterFree.load(), 0);
    EXPECT_EQ(gTickAfterStop.load(), 0);
    EXPECT_EQ(gExclusionBroken.load(), 0);
    EXPECT_EQ(GetCoreThreadServer()->GetThreadCount(), 1);
    EXPECT_FALSE(threadMutex.WasLocked());
    EXPECT_EQ(section.GetOwner(), 0u);
}

}  // namespace OVTEST_FILE
}  // namespace
