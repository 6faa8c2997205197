// AArray append and indexed read against std::vector, for 4-byte items.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "ovcore/lists/AArray.h"
#include "ovcore/mem/OvMemory.h"

namespace {
// Times filling an array with 10,000 integers and reading them back by index, for AArray and for
// std::vector. AArray indexes start at 1 and the vector's at 0, so the loops differ in their
// bounds but handle the same values.
constexpr int32_t kCount = 10000;

void BM_AArrayAppend(benchmark::State& state) {
    OvMemInit();
    for (auto _ : state) {
        AArray* array = AArray::NewWithSlotAndBlock(sizeof(int32_t), 3, 1024);
        // Index numItems + 1 is the place after the last item; for an empty array that is 1.
        for (int32_t i = 0; i < kCount; ++i) array->InsertAtIndex(&i, array->numItems + 1);
        benchmark::DoNotOptimize(array->numItems);
        array->Dispose();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_AArrayAppend);

void BM_VectorAppend(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<int32_t> v;
        for (int32_t i = 0; i < kCount; ++i) v.push_back(i);
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_VectorAppend);

void BM_AArrayIndexedRead(benchmark::State& state) {
    OvMemInit();
    AArray* array = AArray::NewWithSlotAndBlock(sizeof(int32_t), kCount, 1024);
    // Item i + 1 holds i, so the reads below add up to 49,995,000, as they do for the vector.
    for (int32_t i = 0; i < kCount; ++i) array->InsertAtIndex(&i, i + 1);
    for (auto _ : state) {
        int64_t sum = 0;
        for (int32_t i = 1; i <= kCount; ++i) {
            int32_t v;
            // GetItem copies the item into v, so the copy is part of the cost per read.
            array->GetItem(&v, i);
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    array->Dispose();
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_AArrayIndexedRead);

void BM_VectorIndexedRead(benchmark::State& state) {
    std::vector<int32_t> v(kCount);
    for (int32_t i = 0; i < kCount; ++i) v[i] = i;
    for (auto _ : state) {
        int64_t sum = 0;
        // at() checks the index on each read, unlike operator[].
        for (int32_t i = 0; i < kCount; ++i) sum += v.at(i);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_VectorIndexedRead);
}  // namespace
