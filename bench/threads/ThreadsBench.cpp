// A cooperative yield round trip between two server threads against a
// std::mutex/std::condition_variable hand-off, and OvQueue with one and with
// four producers against a mutex-guarded std::deque with a condition variable.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "ovcore/lists/OvQueue.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/runtime/ThreadContext.h"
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

void DequeProducers(benchmark::State& state, int producers) {
    const int perProducer = kRounds * 10 / producers;
    std::vector<int> items(size_t(kRounds * 10));
    for (auto _ : state) {
        std::mutex m;
        std::condition_variable cv;
        std::deque<int*> q;
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([&, p] {
                for (int i = 0; i < perProducer; ++i) {
                    {
                        std::lock_guard<std::mutex> lock(m);
                        q.push_back(&items[size_t(p * perProducer + i)]);
                    }
                    cv.notify_one();
                }
            });
        for (int i = 0; i < perProducer * producers; ++i) {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return !q.empty(); });
            benchmark::DoNotOptimize(q.front());
            q.pop_front();
        }
        for (std::thread& t : threads) t.join();
    }
    state.SetItemsProcessed(state.iterations() * kRounds * 10);
}

void BM_OvQueueOneProducer(benchmark::State& state) { OvQueueProducers(state, 1); }
void BM_OvQueueFourProducers(benchmark::State& state) { OvQueueProducers(state, 4); }
void BM_DequeOneProducer(benchmark::State& state) { DequeProducers(state, 1); }
void BM_DequeFourProducers(benchmark::State& state) { DequeProducers(state, 4); }
BENCHMARK(BM_OvQueueOneProducer)->UseRealTime();
BENCHMARK(BM_DequeOneProducer)->UseRealTime();
BENCHMARK(BM_OvQueueFourProducers)->UseRealTime();
BENCHMARK(BM_DequeFourProducers)->UseRealTime();

}  // namespace
