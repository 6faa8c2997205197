// OvNewHandle / OvSetHandleSize / OvDisposeHandle against malloc / realloc /
// free, for both kinds of handle.
#include <cstdlib>
#include <thread>

#include <benchmark/benchmark.h>

#include "ovcore/mem/OvHandle.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/runtime/ThreadContext.h"

namespace {

void Cycle(benchmark::State& state) {
    for (auto _ : state) {
        Handle h = OvNewHandle(64);
        OvSetHandleSize(h, 256);
        benchmark::DoNotOptimize(*h);
        OvDisposeHandle(h);
    }
}

// The calling (first) thread is the main thread: handles of the runtime kind.
void BM_HandleRuntimeKind(benchmark::State& state) {
    OvMemInit();
    Cycle(state);
}
BENCHMARK(BM_HandleRuntimeKind);

// A registered worker thread (not runtime-safe): the library's own kind.
void BM_HandleOwnKind(benchmark::State& state) {
    OvMemInit();
    ThreadContext::Find();  // the benchmark's thread stays the main thread
    std::thread([&] {
        ThreadContext::Register(ThreadContext::kMPSafe);
        Cycle(state);
    }).join();
}
BENCHMARK(BM_HandleOwnKind);

void BM_MallocReallocFree(benchmark::State& state) {
    for (auto _ : state) {
        void* p = std::malloc(64);
        p = std::realloc(p, 256);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}
BENCHMARK(BM_MallocReallocFree);

}  // namespace
