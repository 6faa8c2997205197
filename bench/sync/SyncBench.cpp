// Uncontended OvMutex lock/unlock against std::recursive_mutex, and a
// two-thread OvSema ping-pong against std::counting_semaphore.
#include <mutex>
#include <semaphore>
#include <thread>

#include <benchmark/benchmark.h>

#include "ovcore/sync/OvMutex.h"
#include "ovcore/sync/OvSema.h"

namespace {

// A host process always has more than one thread, and glibc (and our own
// mutex) take cheaper paths while a process has only one: measure both
// mutexes in the multi-threaded state.
void LeaveSingleThreadedMode() {
    static const bool done = (std::thread([] {}).join(), true);
    (void)done;
}

void BM_OvMutexUncontended(benchmark::State& state) {
    LeaveSingleThreadedMode();
    OvMutex m;
    for (auto _ : state) {
        m.Lock(kOvWaitForever, __FILE__, __LINE__);
        m.Unlock(__FILE__, __LINE__);
    }
}
BENCHMARK(BM_OvMutexUncontended);

void BM_RecursiveMutexUncontended(benchmark::State& state) {
    LeaveSingleThreadedMode();
    std::recursive_mutex m;
    for (auto _ : state) {
        m.lock();
        m.unlock();
    }
}
BENCHMARK(BM_RecursiveMutexUncontended);

constexpr int kRounds = 1000;

void BM_OvSemaPingPong(benchmark::State& state) {
    for (auto _ : state) {
        OvSema ping(1), pong(1);
        std::thread other([&] {
            for (int i = 0; i < kRounds; ++i) {
                ping.Lock(kOvWaitForever, __FILE__, __LINE__);
                pong.Unlock(__FILE__, __LINE__);
            }
        });
        for (int i = 0; i < kRounds; ++i) {
            ping.Unlock(__FILE__, __LINE__);
            pong.Lock(kOvWaitForever, __FILE__, __LINE__);
        }
        other.join();
    }
    state.SetItemsProcessed(state.iterations() * kRounds);
}
BENCHMARK(BM_OvSemaPingPong)->UseRealTime();

void BM_CountingSemaphorePingPong(benchmark::State& state) {
    for (auto _ : state) {
        std::counting_semaphore<1> ping(0), pong(0);
        std::thread other([&] {
            for (int i = 0; i < kRounds; ++i) {
                ping.acquire();
                pong.release();
            }
        });
        for (int i = 0; i < kRounds; ++i) {
            ping.release();
            pong.acquire();
        }
        other.join();
    }
    state.SetItemsProcessed(state.iterations() * kRounds);
}
BENCHMARK(BM_CountingSemaphorePingPong)->UseRealTime();

}  // namespace
