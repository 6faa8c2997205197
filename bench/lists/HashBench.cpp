// Hash table look-ups (hits and misses) and inserts against
// std::unordered_map and absl::flat_hash_map, for 1k and 100k entries of a
// pointer-sized key and an 8-byte value.

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>

#include "ovcore/lists/AHashTable.h"
#include "ovcore/mem/OvMemory.h"

namespace {

// Times lookups and insertions of integer keys in AHashTable and in two hash maps. The table
// stores whole items, so the key sits inside the record beside its value and is also passed
// separately as a pointer-sized argument. Keys yields twice as many keys as are stored, and the
// lookup benchmarks choose hits or misses just by where in that list they start probing.
struct Item {
    intptr_t key;
    int64_t value;
};

// The integer itself becomes the pointer value; it is not an address to follow.
void* K(intptr_t v) { return reinterpret_cast<void*>(v); }

// Distinct random keys: the first n are stored, the next n are misses.
std::vector<intptr_t> Keys(int64_t n) {
    std::mt19937_64 rng(12345);
    std::vector<intptr_t> keys;
    std::unordered_map<intptr_t, bool> seen;
    while (int64_t(keys.size()) < 2 * n) {
        // The shift leaves 48 bits, so the key is never negative in a 64-bit intptr_t.
        const intptr_t k = intptr_t(rng() >> 16);
        // emplace reports whether the key was new, so a repeated draw is dropped and the loop
        // continues until 2 * n distinct keys exist.
        if (seen.emplace(k, true).second) keys.push_back(k);
    }
    return keys;
}

AHashTable* Filled(const std::vector<intptr_t>& keys, int64_t n) {
    AHashTable* t = AHashTable::New(int32_t(n), int32_t(n), sizeof(Item), HTDefaultHashPtr,
                                    HTDefaultComparePtr, HT_NO_DUPLICATES);
    for (int64_t i = 0; i < n; ++i) {
        // The item is a local that ends with each pass, so its address is good just for the
        // duration of the call.
        const Item it{keys[i], i};
        t->AddItem(K(keys[i]), &it, nullptr);
    }
    return t;
}

void BM_HashLookup_AHashTable(benchmark::State& state) {
    OvMemInit();
    const int64_t n = state.range(0);
    const bool hit = state.range(1) != 0;
    const auto keys = Keys(n);
    AHashTable* t = Filled(keys, n);
    // With n = 1000, hits probe entries 0 to 999 and misses entries 1000 to 1999.
    const intptr_t* probe = keys.data() + (hit ? 0 : n);
    int64_t i = 0, sum = 0;
    Item out;
    for (auto _ : state) {
        // out is read just after a successful lookup, so a run of misses leaves sum at 0.
        if (t->LocateItem(K(probe[i]), &out, nullptr)) sum += out.value;
        if (++i == n) i = 0;
    }
    benchmark::DoNotOptimize(sum);
    t->Dispose();
}

template <class Map>
void LookupMap(benchmark::State& state) {
    const int64_t n = state.range(0);
    const bool hit = state.range(1) != 0;
    const auto keys = Keys(n);
    Map m;
    for (int64_t i = 0; i < n; ++i) m.emplace(keys[i], i);
    // The same offset as for AHashTable, so all containers are probed with the same keys in the
    // same order.
    const intptr_t* probe = keys.data() + (hit ? 0 : n);
    int64_t i = 0, sum = 0;
    for (auto _ : state) {
        auto it = m.find(probe[i]);
        if (it != m.end()) sum += it->second;
        if (++i == n) i = 0;
    }
    benchmark::DoNotOptimize(sum);
}
void BM_HashLookup_StdUnordered(benchmark::State& s) { LookupMap<std::unordered_map<intptr_t, int64_t>>(s); }
void BM_HashLookup_AbslFlat(benchmark::State& s) { LookupMap<absl::flat_hash_map<intptr_t, int64_t>>(s); }

// Inserts of n keys into an empty container (sized up front where it can be).
void BM_HashInsert_AHashTable(benchmark::State& state) {
    OvMemInit();
    const int64_t n = state.range(0);
    const auto keys = Keys(n);
    for (auto _ : state) {
        // Creation, filling and disposal are all timed, as construction and destruction of the
        // maps are below.
        AHashTable* t = Filled(keys, n);
        benchmark::DoNotOptimize(t);
        t->Dispose();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

template <class Map>
void InsertMap(benchmark::State& state) {
    const int64_t n = state.range(0);
    const auto keys = Keys(n);
    for (auto _ : state) {
        Map m;
        // Reserving room for n entries avoids rehashing, in line with the n that Filled passes to
        // AHashTable::New.
        m.reserve(size_t(n));
        for (int64_t i = 0; i < n; ++i) m.emplace(keys[i], i);
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
void BM_HashInsert_StdUnordered(benchmark::State& s) { InsertMap<std::unordered_map<intptr_t, int64_t>>(s); }
void BM_HashInsert_AbslFlat(benchmark::State& s) { InsertMap<absl::flat_hash_map<intptr_t, int64_t>>(s); }

// The macro follows an arrow, so it must expand to a member call and not to a bare argument list.
#define LOOKUP_ARGS ArgsProduct({{1000, 100000}, {1, 0}})
BENCHMARK(BM_HashLookup_AHashTable)->LOOKUP_ARGS;
BENCHMARK(BM_HashLookup_StdUnordered)->LOOKUP_ARGS;
BENCHMARK(BM_HashLookup_AbslFlat)->LOOKUP_ARGS;
BENCHMARK(BM_HashInsert_AHashTable)->Arg(1000)->Arg(100000);
BENCHMARK(BM_HashInsert_StdUnordered)->Arg(1000)->Arg(100000);
BENCHMARK(BM_HashInsert_AbslFlat)->Arg(1000)->Arg(100000);

}  // namespace
