// The accumulating 2-3 tree against an order-statistics tree (GNU pb_ds,
// red-black, with subtree sizes) on 1,000,000 items: lookup by index,
// lookup by accumulated value, and insertion at random positions. pb_ds
// answers a value lookup with a prefix-sum walk of its own node update.

#include <cstdint>
#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "ovcore/mem/OvMemory.h"
#include "ovcore/trees/A23TreeAC.h"

namespace {

constexpr int32_t kItems = 1000000;

// A node update that keeps subtree sizes and value sums, for the value lookup.
template <class CIt, class It, class Cmp, class Alloc>
struct SumUpdate {
    using metadata_type = std::pair<int64_t, int64_t>;  // size, sum
    void operator()(It it, CIt end) {
        auto l = it.get_l_child(), r = it.get_r_child();
        metadata_type m{1, (*it)->second};
        if (l != end) m.first += l.get_metadata().first, m.second += l.get_metadata().second;
        if (r != end) m.first += r.get_metadata().first, m.second += r.get_metadata().second;
        const_cast<metadata_type&>(it.get_metadata()) = m;
    }
    virtual CIt node_begin() const = 0;
    virtual CIt node_end() const = 0;
    virtual ~SumUpdate() = default;
    // The element covering point v (v below the total).
    CIt Covering(int64_t v) const {
        CIt it = node_begin();
        const CIt end = node_end();
        for (;;) {
            CIt l = it.get_l_child();
            const int64_t left = l == end ? 0 : l.get_metadata().second;
            if (v < left) {
                it = l;
                continue;
            }
            v -= left;
            if (v < (*it)->second) return it;
            v -= (*it)->second;
            it = it.get_r_child();
        }
    }
};

using Key = std::pair<double, int32_t>;  // position key, value
using Sums = __gnu_pbds::tree<Key, __gnu_pbds::null_type, std::less<Key>, __gnu_pbds::rb_tree_tag, SumUpdate>;
using Ranks = __gnu_pbds::tree<double, __gnu_pbds::null_type, std::less<double>, __gnu_pbds::rb_tree_tag,
                               __gnu_pbds::tree_order_statistics_node_update>;

A23TreeAC* FilledTree() {
    OvMemInit();
    A23TreeAC* t = A23TreeAC::New();
    intptr_t hint = 0;
    for (int32_t i = 0; i < kItems; ++i)
        hint = t->InsertAfterHint(hint, 1 + i % 7, reinterpret_cast<void*>(intptr_t{i} + 1));
    return t;
}

void Drop(A23TreeAC* t) {
    t->RemoveAll();
    t->Dispose();
}

void BM_IndexLookup_A23TreeAC(benchmark::State& state) {
    A23TreeAC* t = FilledTree();
    std::mt19937 rng(1);
    intptr_t hint = 0;
    for (auto _ : state) benchmark::DoNotOptimize(t->GetNth(static_cast<int32_t>(rng() % kItems), &hint));
    Drop(t);
}

void BM_IndexLookup_pbds(benchmark::State& state) {
    Ranks r;
    for (int32_t i = 0; i < kItems; ++i) r.insert(i);
    std::mt19937 rng(1);
    for (auto _ : state) benchmark::DoNotOptimize(r.find_by_order(rng() % kItems));
}

void BM_ValueLookup_A23TreeAC(benchmark::State& state) {
    A23TreeAC* t = FilledTree();
    const int32_t total = t->TotalValue();
    std::mt19937 rng(1);
    ItemInfoAC info{};
    for (auto _ : state)
        benchmark::DoNotOptimize(t->FetchByValue(static_cast<int32_t>(rng() % total), &info));
    Drop(t);
}

void BM_ValueLookup_pbds(benchmark::State& state) {
    Sums s;
    int64_t total = 0;
    for (int32_t i = 0; i < kItems; ++i) {
        s.insert({i, 1 + i % 7});
        total += 1 + i % 7;
    }
    std::mt19937 rng(1);
    for (auto _ : state) benchmark::DoNotOptimize(s.Covering(static_cast<int64_t>(rng() % total)));
}

void BM_Insert_A23TreeAC(benchmark::State& state) {
    A23TreeAC* t = FilledTree();
    std::mt19937 rng(1);
    for (auto _ : state) {
        const int32_t n = t->NumItems();
        t->InsertAtIndex(static_cast<int32_t>(rng() % n), 1, nullptr);
    }
    Drop(t);
}

void BM_Insert_pbds(benchmark::State& state) {
    Ranks r;
    for (int32_t i = 0; i < kItems; ++i) r.insert(i);
    std::mt19937 rng(1);
    for (auto _ : state) {
        // a key between two neighbours: the insertion at a position
        const auto at = r.find_by_order(rng() % (r.size() - 1));
        r.insert((*at + *std::next(at)) / 2);
    }
}

BENCHMARK(BM_IndexLookup_A23TreeAC);
BENCHMARK(BM_IndexLookup_pbds);
BENCHMARK(BM_ValueLookup_A23TreeAC);
BENCHMARK(BM_ValueLookup_pbds);
BENCHMARK(BM_Insert_A23TreeAC)->Iterations(200000);
BENCHMARK(BM_Insert_pbds)->Iterations(200000);

}  // namespace
