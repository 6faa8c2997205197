// CStringDict lookups (hits and misses, 1k and 100k entries) and inserts,
// against std::unordered_map<std::string, ...> and absl::flat_hash_map.
#include <string>
#include <unordered_map>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>

#include "ovcore/lists/CStringDict.h"
#include "ovcore/mem/OvMemory.h"

namespace {

// Times string-keyed lookups and insertions in CStringDict and in two hash maps that go through
// shared templates. Keys makes distinct strings such as key0, key7919 and key15838, and a
// different prefix yields probes that cannot match. Value supplies a stand-alone pointer for each
// entry, and Filled builds the dictionary that a lookup benchmark then probes in a ring and
// disposes of.
std::vector<std::string> Keys(int64_t n, const char* prefix) {
    std::vector<std::string> keys;
    keys.reserve(size_t(n));
    for (int64_t i = 0; i < n; ++i) keys.push_back(prefix + std::to_string(i * 7919));
    return keys;
}

// These are made-up addresses, not objects, so nothing may dereference them. Adding 1 keeps the
// first from being null: entries 0, 1 and 2 get 16, 32 and 48.
AObject* Value(size_t i) { return reinterpret_cast<AObject*>((i + 1) * 16); }

CStringDict* Filled(const std::vector<std::string>& keys) {
    OvMemInit();
    CStringDict* d = CStringDict::New(false);
    for (size_t i = 0; i < keys.size(); ++i) d->AddString(keys[i].c_str(), Value(i));
    return d;
}

// Lookups of keys held (hit) or of keys that are not (miss).
void BM_CStringDictLookup(benchmark::State& state) {
    const auto keys = Keys(state.range(0), "key");
    // Even for hits the probes are copies with their own characters, so a lookup cannot succeed by
    // comparing addresses.
    const auto probes = state.range(1) ? keys : Keys(state.range(0), "absent");
    CStringDict* d = Filled(keys);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(d->Lookup(probes[i].c_str()));
        // Wrapping by comparison spares the timed loop a division.
        if (++i == probes.size()) i = 0;
    }
    d->Dispose();
}
// The product gives four runs: each size with hits and with misses.
BENCHMARK(BM_CStringDictLookup)->ArgsProduct({{1000, 100000}, {1, 0}})->ArgNames({"n", "hit"});

template <class Map>
void MapLookup(benchmark::State& state) {
    const auto keys = Keys(state.range(0), "key");
    const auto probes = state.range(1) ? keys : Keys(state.range(0), "absent");
    Map m;
    // Filled before the timed loop with the same keys and values as the dictionary.
    for (size_t k = 0; k < keys.size(); ++k) m.emplace(keys[k], Value(k));
    size_t i = 0;
    for (auto _ : state) {
        // Probes arrive as C strings, as they do for the dictionary.
        auto it = m.find(std::string(probes[i].c_str()));
        benchmark::DoNotOptimize(it);
        if (++i == probes.size()) i = 0;
    }
}
void BM_UnorderedMapLookup(benchmark::State& state) {
    MapLookup<std::unordered_map<std::string, AObject*>>(state);
}
void BM_FlatHashMapLookup(benchmark::State& state) {
    MapLookup<absl::flat_hash_map<std::string, AObject*>>(state);
}
BENCHMARK(BM_UnorderedMapLookup)->ArgsProduct({{1000, 100000}, {1, 0}})->ArgNames({"n", "hit"});
BENCHMARK(BM_FlatHashMapLookup)->ArgsProduct({{1000, 100000}, {1, 0}})->ArgNames({"n", "hit"});

// Building a dictionary of n entries (the release is outside the timing).
void BM_CStringDictInsert(benchmark::State& state) {
    const auto keys = Keys(state.range(0), "key");
    OvMemInit();
    for (auto _ : state) {
        // No size is given here or to the maps below, so growing the table is part of the cost.
        CStringDict* d = CStringDict::New(false);
        for (size_t i = 0; i < keys.size(); ++i) d->AddString(keys[i].c_str(), Value(i));
        state.PauseTiming();
        d->Dispose();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CStringDictInsert)->Arg(1000)->Arg(100000);

template <class Map>
void MapInsert(benchmark::State& state) {
    const auto keys = Keys(state.range(0), "key");
    for (auto _ : state) {
        // The map lives on the heap so that its destruction can happen while the clock is stopped;
        // a local would be destroyed at the end of the timed body.
        auto* m = new Map;
        // Passing a C string makes the map build its own std::string, so key construction is
        // counted.
        for (size_t i = 0; i < keys.size(); ++i) m->emplace(keys[i].c_str(), Value(i));
        state.PauseTiming();
        delete m;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
void BM_UnorderedMapInsert(benchmark::State& state) {
    MapInsert<std::unordered_map<std::string, AObject*>>(state);
}
void BM_FlatHashMapInsert(benchmark::State& state) {
    MapInsert<absl::flat_hash_map<std::string, AObject*>>(state);
}
BENCHMARK(BM_UnorderedMapInsert)->Arg(1000)->Arg(100000);
BENCHMARK(BM_FlatHashMapInsert)->Arg(1000)->Arg(100000);

}  // namespace
