// Small blocks of 16 to 256 bytes: the small-block heap against glibc's
// malloc/free and mimalloc, on one thread and on two. An item is one free and
// one allocation.
// - Churn: each thread keeps 1,024 live blocks and, per item, frees one at
//   random and allocates another of a random size.
// - Burst: each thread allocates 64 blocks of random sizes, then frees them
//   in the order they were made.
#include <cstdint>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <mimalloc.h>

#include "ovcore/mem/AltMem.h"
#include "ovcore/mem/AltMemLock.h"

namespace {

constexpr size_t kLive = 1024;
constexpr size_t kSteps = 1 << 16;  // pre-drawn (slot, size) pairs, used in a ring

struct AltHeap {
    static void* Alloc(size_t n) { return AltMalloc(int32_t(n)); }
    static void Free(void* p) { AltFree(p); }
};
// glibc's own entry points: linking mimalloc's shared library replaces
// malloc and free in the whole process, so std::malloc would measure mimalloc.
extern "C" void* __libc_malloc(size_t);
extern "C" void __libc_free(void*);
struct Glibc {
    static void* Alloc(size_t n) { return __libc_malloc(n); }
    static void Free(void* p) { __libc_free(p); }
};
struct Mimalloc {
    static void* Alloc(size_t n) { return mi_malloc(n); }
    static void Free(void* p) { mi_free(p); }
};

// A host process always has more than one thread, and glibc (and our own
// mutex) take cheaper paths while a process has only one: measure every
// allocator in the multi-threaded state.
void LeaveSingleThreadedMode() {
    static const bool done = (std::thread([] {}).join(), true);
    (void)done;
}

template <class Heap>
void Churn(benchmark::State& state) {
    LeaveSingleThreadedMode();
    std::mt19937 rng(uint32_t(state.thread_index() + 1));
    struct Step {
        uint32_t slot, size;
    };
    std::vector<Step> steps(kSteps);
    for (Step& s : steps) s = {uint32_t(rng() % kLive), 16 + uint32_t(rng() % 241)};
    std::vector<void*> live(kLive);
    for (size_t i = 0; i < kLive; ++i) live[i] = Heap::Alloc(steps[i].size);
    size_t i = 0;
    HeapLock::Stats before{};
    if (state.thread_index() == 0) before = AltHeapLock().GetStats();
    for (auto _ : state) {
        const Step s = steps[i++ & (kSteps - 1)];
        Heap::Free(live[s.slot]);
        void* p = Heap::Alloc(s.size);
        static_cast<char*>(p)[0] = 1;  // touch it, as a caller would
        live[s.slot] = p;
    }
    for (void* p : live) Heap::Free(p);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        const HeapLock::Stats after = AltHeapLock().GetStats();
        state.counters["biases"] = after.biases - before.biases;
        state.counters["withdrawals"] = after.withdrawals - before.withdrawals;
        state.counters["handOffs"] = after.handOffs - before.handOffs;
    }
}

template <class Heap>
void Burst(benchmark::State& state) {
    LeaveSingleThreadedMode();
    std::mt19937 rng(uint32_t(state.thread_index() + 1));
    std::vector<uint32_t> sizes(kSteps);
    for (uint32_t& size : sizes) size = 16 + uint32_t(rng() % 241);
    constexpr size_t kBurst = 64;
    void* blocks[kBurst];
    size_t i = 0;
    for (auto _ : state) {
        for (void*& p : blocks) {
            p = Heap::Alloc(sizes[i++ & (kSteps - 1)]);
            static_cast<char*>(p)[0] = 1;
        }
        for (void* p : blocks) Heap::Free(p);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kBurst));
}

BENCHMARK(Churn<AltHeap>)->Name("AltMemChurn/AltMalloc")->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(Churn<Glibc>)->Name("AltMemChurn/glibc")->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(Churn<Mimalloc>)->Name("AltMemChurn/mimalloc")->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(Burst<AltHeap>)->Name("AltMemBurst/AltMalloc")->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(Burst<Glibc>)->Name("AltMemBurst/glibc")->Threads(1)->Threads(2)->UseRealTime();
BENCHMARK(Burst<Mimalloc>)->Name("AltMemBurst/mimalloc")->Threads(1)->Threads(2)->UseRealTime();

}  // namespace
