// A hash index from keys to entries that many threads read without a lock
// while one writer at a time adds (the writer holds the owner's lock). Keys
// are copied into the index, one node per key: a key added again answers its
// newest value, and Forget takes that out (the node stays, answering the value
// before it or nothing); Clear empties the index without allocating. Neither
// Forget nor Clear may run while anyone reads. Slots are published with release stores and read with
// acquire loads; a grown table is published whole, and the tables it replaced
// stay until Clear or destruction, so a reader that still walks one never
// touches freed memory.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovcore::detail {

template <class Value>
class KeyIndex {
public:
    KeyIndex() {
        tables.push_back(std::make_unique<Table>(kInitialSlots));
        current.store(tables.back().get(), std::memory_order_relaxed);
    }
    KeyIndex(const KeyIndex&) = delete;
    KeyIndex& operator=(const KeyIndex&) = delete;

    /// The value stored under key, or null. Lock-free; safe beside one writer.
    Value* Find(std::string_view key) const {
        const size_t hash = Hash(key);
        const Table* table = current.load(std::memory_order_acquire);
        for (size_t i = hash & table->mask;; i = (i + 1) & table->mask) {
            const Node* node = table->slots[i].load(std::memory_order_acquire);
            if (!node) return nullptr;
            if (node->hash == hash && node->key == key)
                if (Value* value = node->value.load(std::memory_order_acquire)) return value;
        }
    }

    /// Takes key's newest value out: Find answers the value added before it,
    /// or null until the key is added again. No reader may run at the same
    /// time.
    void Forget(std::string_view key) {
        const Node* node = NodeOf(Hash(key), key);
        if (!node) return;
        Value* earlier = nullptr;
        if (!node->earlier.empty()) {
            earlier = node->earlier.back();
            node->earlier.pop_back();
        }
        node->value.store(earlier, std::memory_order_release);
    }

    /// Adds key; a key added before answers this value until it is
    /// forgotten, then the one before (as a dictionary answers its newest
    /// entry of a key). One writer at a time.
    void Add(std::string_view key, Value* value) {
        const size_t hash = Hash(key);
        if (const Node* node = NodeOf(hash, key)) {
            // A null one too (the owner's entry of no value, or none at the
            // bottom), so that each Forget takes out what the owner removed.
            // May raise: before the change.
            node->earlier.push_back(node->value.load(std::memory_order_relaxed));
            node->value.store(value, std::memory_order_release);
            return;
        }
        Table* table = current.load(std::memory_order_relaxed);
        if ((count + 1) * 2 > table->mask + 1) table = Grow(table);
        nodes.emplace_back(hash, std::string(key), value);
        Place(*table, &nodes.back());
        ++count;
    }

    /// Empties the index. No reader may run at the same time. Allocates
    /// nothing and raises nothing: it runs on the way to releasing the owner,
    /// which must not hang on a failed allocation. The first table, made by
    /// the constructor, stays and is emptied.
    void Clear() noexcept {
        Table& first = *tables.front();
        for (size_t i = 0; i <= first.mask; ++i) first.slots[i].store(nullptr, std::memory_order_relaxed);
        tables.erase(tables.begin() + 1, tables.end());
        current.store(&first, std::memory_order_release);
        nodes.clear();
        count = 0;
    }

    size_t Size() const { return count; }

private:
    static constexpr size_t kInitialSlots = 64;

    struct Node {
        Node(size_t h, std::string k, Value* v) : hash(h), key(std::move(k)), value(v) {}
        size_t hash;
        std::string key;
        mutable std::atomic<Value*> value;    // null once forgotten
        mutable std::vector<Value*> earlier;  // the key's earlier values, the writer's alone
    };
    struct Table {
        explicit Table(size_t size) : mask(size - 1), slots(new std::atomic<const Node*>[size]) {
            for (size_t i = 0; i < size; ++i) slots[i].store(nullptr, std::memory_order_relaxed);
        }
        size_t mask;
        std::unique_ptr<std::atomic<const Node*>[]> slots;
    };

    static size_t Hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

    // The key's node (one per key), forgotten or not; null when none. The writer's.
    const Node* NodeOf(size_t hash, std::string_view key) const {
        const Table* table = current.load(std::memory_order_relaxed);
        for (size_t i = hash & table->mask;; i = (i + 1) & table->mask) {
            const Node* node = table->slots[i].load(std::memory_order_relaxed);
            if (!node) return nullptr;
            if (node->hash == hash && node->key == key) return node;
        }
    }

    static void Place(Table& table, const Node* node) {
        size_t i = node->hash & table.mask;
        while (table.slots[i].load(std::memory_order_relaxed)) i = (i + 1) & table.mask;
        table.slots[i].store(node, std::memory_order_release);
    }

    Table* Grow(Table* old) {
        auto bigger = std::make_unique<Table>((old->mask + 1) * 2);
        for (const Node& node : nodes) Place(*bigger, &node);
        tables.push_back(std::move(bigger));
        current.store(tables.back().get(), std::memory_order_release);
        return tables.back().get();
    }

    std::atomic<Table*> current{nullptr};
    std::vector<std::unique_ptr<Table>> tables;  // the current one last
    std::deque<Node> nodes;                      // stable addresses
    size_t count = 0;
};

}  // namespace ovcore::detail
