// A cooperative yield round trip between two server threads against a
// std::mutex/std::condition_variable hand-off, and OvQueue, alone and with one
// and with four producers, against a mutex-guarded std::deque with a condition
// variable (Deque), against OvQueue's own steps with std::mutex (SemaDeque: a
// count given inside the mutex and taken before it), and against every step
// the queue must take (RequiredSteps: SemaDeque with a recursive mutex, the
// locker record and the blocking bracket).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "ovcore/lists/OvQueue.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/runtime/ThreadContext.h"
#include "ovcore/sync/OvCoreThreadServer.h"
#include "ovcore/sync/OvSynch.h"
#include "ovcore/threads/OvCoreThread.h"

namespace {

constexpr int kRounds = 1000;

void BringUp() {
    static const bool once = [] {
        ThreadContext::Initialize(ThreadContext::MultiThreaded);
        OvMemInit();
        OvCoreThreadInit();
        return true;
    }();
    (void)once;
}

// Yields back to the main thread until told to stop.
struct Partner : OvCoreThread {
    Partner() : OvCoreThread("partner") {}
    void DoIt() override {
        while (!stop.load()) GetCoreThreadServer()->YieldTo(nullptr, false);
        Terminate();
    }
    std::atomic<bool> stop{false};
};

void BM_CooperativeYieldRoundTrip(benchmark::State& state) {
    BringUp();
    OvCoreThreadServerBase* server = GetCoreThreadServer();
    auto* partner = new Partner;
    partner->Resume();
    for (auto _ : state)
        for (int i = 0; i < kRounds; ++i) server->YieldTo(nullptr, false);  // there and back
    partner->stop = true;
    while (partner->IsThreadAlive()) server->YieldTo(nullptr, false);
    delete partner;
    state.SetItemsProcessed(state.iterations() * kRounds);
}
BENCHMARK(BM_CooperativeYieldRoundTrip)->UseRealTime();

void BM_MutexConditionHandOff(benchmark::State& state) {
    std::mutex m;
    std::condition_variable cv;
    int turn = 0;  // 0 main, 1 partner
    bool stop = false;
    std::thread partner([&] {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            cv.wait(lock, [&] { return turn == 1 || stop; });
            if (stop) return;
            turn = 0;
            cv.notify_all();
        }
    });
    for (auto _ : state)
        for (int i = 0; i < kRounds; ++i) {
            std::unique_lock<std::mutex> lock(m);
            turn = 1;
            cv.notify_all();
            cv.wait(lock, [&] { return turn == 0; });
        }
    {
        std::lock_guard<std::mutex> lock(m);
        stop = true;
    }
    cv.notify_all();
    partner.join();
    state.SetItemsProcessed(state.iterations() * kRounds);
}
BENCHMARK(BM_MutexConditionHandOff)->UseRealTime();

struct Item : QueueItem {};

void OvQueueProducers(benchmark::State& state, int producers) {
    BringUp();
    const int perProducer = kRounds * 10 / producers;
    std::vector<Item> items(size_t(kRounds * 10));  // made once: the queue is measured
    for (auto _ : state) {
        DynamicQueue q;
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([&, p] {
                for (int i = 0; i < perProducer; ++i) q.Enqueue(&items[size_t(p * perProducer + i)]);
            });
        QueueItem* got = nullptr;
        for (int i = 0; i < perProducer * producers; ++i) (void)q.WaitDequeue(&got, kOvWaitForever);
        for (std::thread& t : threads) t.join();
    }
    state.SetItemsProcessed(state.iterations() * kRounds * 10);
}

// The references: a queue of int* with Put and Take (waiting for an item).

// A mutex-guarded std::deque with a condition variable.
class CvDeque {
public:
    void Put(int* item) {
        {
            std::lock_guard<std::mutex> lock(m_);
            q_.push_back(item);
        }
        cv_.notify_one();
    }
    int* Take() {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [&] { return !q_.empty(); });
        int* item = q_.front();
        q_.pop_front();
        return item;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<int*> q_;
};

// A counting semaphore over std::atomic's wait and notify: one locked
// instruction per change, a system call only when a thread sleeps.
// (std::counting_semaphore of g++ 12 makes a system call on every release.)
class AtomicCount {
public:
    void Release() {
        count_.fetch_add(1, std::memory_order_release);
        count_.notify_one();
    }
    void Acquire() {
        for (;;) {
            int32_t c = count_.load(std::memory_order_relaxed);
            while (c > 0)
                if (count_.compare_exchange_weak(c, c - 1, std::memory_order_acquire)) return;
            count_.wait(0, std::memory_order_relaxed);
        }
    }

private:
    std::atomic<int32_t> count_{0};
};

// std::mutex as the queues lock theirs.
class PlainMutex {
public:
    void Lock(const char*, int32_t) { m_.lock(); }
    void Unlock() { m_.unlock(); }

private:
    std::mutex m_;
};

// What the mutex's own specification adds, with standard parts: a recursive
// mutex, the locker record written by every lock, and a lock that is not
// taken at once goes through the thread server's blocking bracket.
class RecordedMutex {
public:
    void Lock(const char* file, int32_t line) {
        const bool atOnce = m_.try_lock();
        // The record names the last caller, so a lock that must wait writes
        // it before it waits; one taken at once writes it after (no one can
        // tell the difference).
        lockerFile_.store(file, std::memory_order_relaxed);
        lockerLine_.store(line, std::memory_order_relaxed);
        if (atOnce) return;
        OvCoreThreadServer::AboutToBlock();
        m_.lock();
        OvCoreThreadServer::DoneBlocking();
    }
    void Unlock() { m_.unlock(); }

private:
    std::recursive_mutex m_;
    alignas(64) std::atomic<const char*> lockerFile_{nullptr};
    std::atomic<int32_t> lockerLine_{0};
};

// OvQueue's steps with standard parts: the producer locks, stores, gives the
// count a unit and unlocks; the consumer takes a unit, then locks, takes the
// item and unlocks.
template <class Mutex>
class CountedDeque {
public:
    void Put(int* item) {
        m_.Lock(__FILE__, __LINE__);
        q_.push_back(item);
        count_.Release();
        m_.Unlock();
    }
    int* Take() {
        count_.Acquire();
        m_.Lock(__FILE__, __LINE__);
        int* item = q_.front();
        q_.pop_front();
        m_.Unlock();
        return item;
    }

private:
    Mutex m_;
    AtomicCount count_;
    std::deque<int*> q_;
};

template <class Queue>
void ReferenceProducers(benchmark::State& state, int producers) {
    BringUp();  // the bracket needs the thread server
    const int perProducer = kRounds * 10 / producers;
    std::vector<int> items(size_t(kRounds * 10));
    for (auto _ : state) {
        Queue q;
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([&, p] {
                for (int i = 0; i < perProducer; ++i) q.Put(&items[size_t(p * perProducer + i)]);
            });
        for (int i = 0; i < perProducer * producers; ++i) benchmark::DoNotOptimize(q.Take());
        for (std::thread& t : threads) t.join();
    }
    state.SetItemsProcessed(state.iterations() * kRounds * 10);
}

// One thread enqueues and dequeues: the cost of each item's steps without a
// second thread (no line moves between processors, nobody waits).
void BM_OvQueueAlone(benchmark::State& state) {
    BringUp();
    DynamicQueue q;
    Item item;
    QueueItem* got = nullptr;
    for (auto _ : state) {
        q.Enqueue(&item);
        (void)q.WaitDequeue(&got, kOvWaitForever);
        benchmark::DoNotOptimize(got);
    }
}

template <class Queue>
void ReferenceAlone(benchmark::State& state) {
    BringUp();
    Queue q;
    int item = 0;
    for (auto _ : state) {
        q.Put(&item);
        benchmark::DoNotOptimize(q.Take());
    }
}

using SemaDeque = CountedDeque<PlainMutex>;
using RequiredSteps = CountedDeque<RecordedMutex>;

void BM_DequeAlone(benchmark::State& state) { ReferenceAlone<CvDeque>(state); }
void BM_SemaDequeAlone(benchmark::State& state) { ReferenceAlone<SemaDeque>(state); }
void BM_RequiredStepsAlone(benchmark::State& state) { ReferenceAlone<RequiredSteps>(state); }
BENCHMARK(BM_OvQueueAlone);
BENCHMARK(BM_DequeAlone);
BENCHMARK(BM_SemaDequeAlone);
BENCHMARK(BM_RequiredStepsAlone);

void BM_OvQueueOneProducer(benchmark::State& state) { OvQueueProducers(state, 1); }
void BM_OvQueueFourProducers(benchmark::State& state) { OvQueueProducers(state, 4); }
void BM_DequeOneProducer(benchmark::State& state) { ReferenceProducers<CvDeque>(state, 1); }
void BM_DequeFourProducers(benchmark::State& state) { ReferenceProducers<CvDeque>(state, 4); }
void BM_SemaDequeOneProducer(benchmark::State& state) { ReferenceProducers<SemaDeque>(state, 1); }
void BM_SemaDequeFourProducers(benchmark::State& state) { ReferenceProducers<SemaDeque>(state, 4); }
void BM_RequiredStepsOneProducer(benchmark::State& state) { ReferenceProducers<RequiredSteps>(state, 1); }
void BM_RequiredStepsFourProducers(benchmark::State& state) { ReferenceProducers<RequiredSteps>(state, 4); }
BENCHMARK(BM_OvQueueOneProducer)->UseRealTime();
BENCHMARK(BM_DequeOneProducer)->UseRealTime();
BENCHMARK(BM_SemaDequeOneProducer)->UseRealTime();
BENCHMARK(BM_RequiredStepsOneProducer)->UseRealTime();
BENCHMARK(BM_OvQueueFourProducers)->UseRealTime();
BENCHMARK(BM_DequeFourProducers)->UseRealTime();
BENCHMARK(BM_SemaDequeFourProducers)->UseRealTime();
BENCHMARK(BM_RequiredStepsFourProducers)->UseRealTime();

}  // namespace
