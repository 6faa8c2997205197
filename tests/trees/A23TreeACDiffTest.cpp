// The accumulating 2-3 trees (pointer and compact) against an order-statistics tree (GNU pb_ds)
// holding the sequence and a prefix-sum array of the values: random
// insertions by index and by hint, removals, fetches by index, value and
// hint, and value changes, with every invariant checked along the way.
#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>
#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/trees/A23Tree16.h"
#include "ovcore/trees/A23TreeAC.h"

#include "TestSupport.h"
#include "TreeTestSupport.h"

namespace {
namespace OVTEST_FILE {

using treetest::AsItem;
using treetest::FromItem;

// The oracle: positions are keys between their neighbours' keys, so an
// insertion at an index is a key between two ranks.
class Oracle {
public:
    using Key = std::pair<long double, int>;
    using Tree = __gnu_pbds::tree<Key, __gnu_pbds::null_type, std::less<Key>, __gnu_pbds::rb_tree_tag,
                                  __gnu_pbds::tree_order_statistics_node_update>;

    int Size() const { return static_cast<int>(seq.size()); }
    void Insert(int index, int id, int32_t value) {
        long double key;
        if (seq.empty())
            key = 0;
        else if (index >= Size())
            key = seq.find_by_order(Size() - 1)->first + 1;
        else if (index == 0)
            key = seq.find_by_order(0)->first - 1;
        else
            key = (seq.find_by_order(index - 1)->first + seq.find_by_order(index)->first) / 2;
        seq.insert({key, id});
        values[id] = value;
    }
    int IdAt(int index) const { return seq.find_by_order(index)->second; }
    int IndexOf(int id) const {
        for (auto it = seq.begin(); it != seq.end(); ++it)
            if (it->second == id) return static_cast<int>(seq.order_of_key(*it));
        return -1;
    }
    void RemoveAt(int index) {
        values.erase(IdAt(index));
        seq.erase(seq.find_by_order(index));
    }
    // prefix[i] = sum of the values before position i.
    std::vector<int64_t> Prefix() const {
        std::vector<int64_t> p{0};
        for (const Key& k : seq) p.push_back(p.back() + values.at(k.second));
        return p;
    }

    Tree seq;
    std::map<int, int32_t> values;
};

// The fetch by value in both conventions against the prefix sums.
template <class Tree>
void CheckValueFetches(Tree* tree, const Oracle& o, std::mt19937& rng) {
    const std::vector<int64_t> p = o.Prefix();
    const int64_t total = p.back();
    ASSERT_EQ(tree->TotalValue(), total);
    for (int k = 0; k < 4 && total > 0; ++k) {
        const int32_t v = static_cast<int32_t>(rng() % (total + 1));
        ItemInfoAC info{};
        void* item = tree->FetchByValue(v, &info);
        if (v >= total) {
            EXPECT_EQ(item, nullptr);
        } else {
            // the last position whose start is at or before v, holding v
            const int i = static_cast<int>(std::upper_bound(p.begin(), p.end(), v) - p.begin()) - 1;
            EXPECT_EQ(info.index, i);
            EXPECT_EQ(FromItem(item), o.IdAt(i));
            EXPECT_EQ(info.offset, v - p[i]);
        }
        item = tree->FetchByValueReverse(v, &info);
        if (v == 0) {
            EXPECT_EQ(item, nullptr);
        } else {
            // the first position whose end is at or after v
            const int i = static_cast<int>(std::lower_bound(p.begin() + 1, p.end(), v) - p.begin()) - 1;
            EXPECT_EQ(info.index, i);
            EXPECT_EQ(FromItem(item), o.IdAt(i));
            EXPECT_EQ(info.offset, v - p[i]);
        }
    }
}

// The items of a tree in order, with a structural check of its own kind.
std::vector<intptr_t> CheckedItems(A23TreeAC* tree) {
    std::vector<intptr_t> out;
    for (const A23Node* leaf : treetest::CheckTree(tree, true)) out.push_back(FromItem(leaf->iChild[0]));
    return out;
}
std::vector<intptr_t> CheckedItems(A23Tree16* tree) {
    treetest::CheckTree16(tree);
    std::vector<intptr_t> out;
    intptr_t hint = 0;
    for (void* item = tree->GetNext(&hint); hint; item = tree->GetNext(&hint)) out.push_back(FromItem(item));
    return out;
}

template <class Tree>
void RandomOperationsAgreeWithTheOracles(Tree* tree) {
    const uint32_t seed = ovtest::TestSeed();
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    Oracle o;
    int nextId = 1;
    for (int step = 0; step < 6000; ++step) {
        const int n = o.Size();
        const unsigned op = rng() % 10;
        const int32_t value = static_cast<int32_t>(rng() % 4 == 0 ? 0 : rng() % 100);
        if (op < 4 || n < 3) {  // insert by index (past the end appends)
            const int index = static_cast<int>(rng() % (n + 2));
            const int id = nextId++;
            const intptr_t hint = tree->InsertAtIndex(index, value, AsItem(id));
            ASSERT_NE(hint, 0);
            o.Insert(std::min(index, n), id, value);
        } else if (op < 6) {  // insert before or after a leaf
            const int at = static_cast<int>(rng() % n);
            intptr_t hint = 0;
            ASSERT_EQ(FromItem(tree->GetNth(at, &hint)), o.IdAt(at));
            const bool after = rng() % 2;
            const int id = nextId++;
            if (after)
                tree->InsertAfterHint(hint, value, AsItem(id));
            else
                tree->InsertBeforeHint(hint, value, AsItem(id));
            o.Insert(after ? at + 1 : at, id, value);
        } else if (op < 8) {  // remove by index or by hint
            const int at = static_cast<int>(rng() % n);
            if (op == 6) {
                tree->RemoveByIndex(at);
            } else {
                intptr_t hint = 0;
                tree->GetNth(at, &hint);
                tree->RemoveByHint(hint);
            }
            o.RemoveAt(at);
        } else if (op == 8) {  // change a value
            const int at = static_cast<int>(rng() % n);
            tree->ChangeByIndex(at, value);
            o.values[o.IdAt(at)] = value;
        } else {  // fetch by index and by hint
            const int at = static_cast<int>(rng() % n);
            ItemInfoAC byIndex{}, byHint{};
            ASSERT_EQ(FromItem(tree->FetchByIndex(at, &byIndex)), o.IdAt(at));
            ASSERT_EQ(FromItem(tree->FetchByHint(byIndex.hint, &byHint)), o.IdAt(at));
            EXPECT_EQ(byHint.index, at);
            EXPECT_EQ(byIndex.value, o.Prefix()[at]);
            EXPECT_EQ(byHint.value, byIndex.value);
        }
        ASSERT_EQ(tree->NumItems(), o.Size());
        if (step % 97 == 0) {
            const auto items = CheckedItems(tree);
            ASSERT_EQ(static_cast<int>(items.size()), o.Size());
            for (int i = 0; i < o.Size(); ++i) ASSERT_EQ(items[size_t(i)], o.IdAt(i));
            CheckValueFetches(tree, o, rng);
        }
        if (step == 3000) {  // drain to empty and grow again
            while (o.Size() > 0) {
                const int at = static_cast<int>(rng() % o.Size());
                tree->RemoveByIndex(at);
                o.RemoveAt(at);
                if (o.Size() % 13 == 0) CheckedItems(tree);
            }
            ASSERT_EQ(tree->NumItems(), 0);
        }
    }
}

TEST(A23TreeACDiff, RandomOperationsAgreeWithTheOracles) {
    ovtest::BringUpMemory();
    A23TreeAC* tree = A23TreeAC::New();
    RandomOperationsAgreeWithTheOracles(tree);
    tree->RemoveAll();
    tree->Dispose();
}

TEST(A23Tree16Diff, RandomOperationsAgreeWithTheOracles) {
    ovtest::BringUpMemory();
    A23Tree16* tree = A23Tree16::New(16);
    RandomOperationsAgreeWithTheOracles(tree);
    tree->RemoveAll();
    tree->Dispose();
}

}  // namespace OVTEST_FILE
}  // namespace
