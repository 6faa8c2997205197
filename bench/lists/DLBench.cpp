// Record lists: sorted insertion into a thread and a thread sort of 100,000
// records, against std::multiset inserts and std::sort of the same keys.

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include <benchmark/benchmark.h>

#include "ovcore/lists/DLList.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/mem/OvMemory.h"

namespace {

// Compares keeping records in order as they arrive, and sorting them all at once, with the
// standard containers on the same keys. RandomKeys uses a fixed seed, so each benchmark of a given
// size sees one sequence, negative keys included. ListOf stores the keys as records and collects
// their ids; a benchmark then creates a thread on the list, selects it and adds the sort key
// before it inserts or sorts.
std::vector<int32_t> RandomKeys(int64_t n) {
    std::mt19937 rng(12345);
    std::vector<int32_t> keys(static_cast<size_t>(n));
    for (auto& k : keys) k = static_cast<int32_t>(rng());
    return keys;
}

// A list of one 4-byte record per key and its record ids.
intptr_t ListOf(const std::vector<int32_t>& keys, std::vector<intptr_t>* positions) {
    const intptr_t list = DLCreate();
    for (int32_t k : keys) {
        // A Handle is a pointer to the block's pointer, so *h is the address where the key goes.
        Handle h = OvNewHandle(sizeof k);
        *reinterpret_cast<int32_t*>(*h) = k;
        positions->push_back(DLAddTail(list, h));
    }
    return list;
}

void BM_SortedInsert_DLThread(benchmark::State& state) {
    OvMemInit();
    const auto keys = RandomKeys(state.range(0));
    for (auto _ : state) {
        // The list, its thread and the key are rebuilt for every iteration, with the clock stopped
        // so that just the sorted insertions count.
        state.PauseTiming();
        std::vector<intptr_t> positions;
        const intptr_t list = ListOf(keys, &positions);
        // The first flag is false here, where the loop below adds each record to the thread
        // itself, and true in BM_ThreadSort_DLSortQuick, which adds none.
        const intptr_t thread = DLCreateThread(list, false, false);
        DLSetThread(list, thread);
        DLAddKey(list, KEY_LONG, 0, true);
        DLSort(list, DL_SORT_INSERTED, nullptr);
        state.ResumeTiming();
        for (intptr_t p : positions) DLAddToThreadSorted(list, thread, p);
        state.PauseTiming();
        DLDelete(list, true);
        state.ResumeTiming();
    }
}

void BM_SortedInsert_StdMultiset(benchmark::State& state) {
    const auto keys = RandomKeys(state.range(0));
    for (auto _ : state) {
        // A multiset keeps equal keys, as the list does. Its destruction falls inside the timed
        // iteration.
        std::multiset<int32_t> set;
        for (int32_t k : keys) set.insert(k);
        benchmark::DoNotOptimize(set.size());
    }
}

void BM_ThreadSort_DLSortQuick(benchmark::State& state) {
    OvMemInit();
    const auto keys = RandomKeys(state.range(0));
    std::vector<intptr_t> positions;
    const intptr_t list = ListOf(keys, &positions);
    const intptr_t thread = DLCreateThread(list, true, false);
    DLSetThread(list, thread);
    DLAddKey(list, KEY_LONG, 0, true);
    for (auto _ : state) {
        DLChangedData(list, positions[0], -1);  // the next sort sorts again
        DLSort(list, DL_SORT_QUICK, nullptr);
    }
    DLDelete(list, true);
}

void BM_ThreadSort_StdSort(benchmark::State& state) {
    const auto keys = RandomKeys(state.range(0));
    for (auto _ : state) {
        // Sorting works in place, so each iteration starts from a fresh unsorted copy, whose cost
        // is included.
        std::vector<int32_t> copy = keys;
        std::sort(copy.begin(), copy.end());
        benchmark::DoNotOptimize(copy.data());
    }
}

BENCHMARK(BM_SortedInsert_DLThread)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortedInsert_StdMultiset)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThreadSort_DLSortQuick)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThreadSort_StdSort)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
