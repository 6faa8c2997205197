// The exclusive section of the thread server: a recursive lock that hands
// over in the order the threads asked for it (a ticket lock). A plain mutex
// would let the thread that just gave it up take it straight back, and the
// other cooperative threads would never run. A thread that yields keeps its
// place: it leaves and takes the next ticket in one step, so threads that
// yield to each other take turns in a fixed order.
//
// The hand-over wakes only the holder of the next ticket: each waiter sleeps
// on the word of its ticket's slot, which the leaver bumps for the ticket it
// serves. Before it sleeps a waiter watches the turn for a few microseconds,
// long enough for a partner that yields straight back, so two threads that
// take turns pay no wake-up on each pass.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace ovcore::detail {

class ExclusiveSection {
public:
    void Enter(uint32_t tid) {
        // Only this thread writes its own id there, and clears it when it leaves.
        if (owner_.load(std::memory_order_relaxed) == tid) {
            depth_.store(depth_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            return;
        }
        const uint64_t ticket = reserved_ >= 0 ? uint64_t(reserved_) : next_.fetch_add(1);
        reserved_ = -1;
        AwaitTurn(ticket);
        owner_.store(tid, std::memory_order_relaxed);
        depth_.store(1, std::memory_order_relaxed);
    }
    /// Leaves one level; false (nothing changed) when tid does not hold it.
    /// requeue: the caller's next Enter, which must follow, keeps the place
    /// taken now.
    bool Leave(uint32_t tid, bool requeue = false) {
        if (owner_.load(std::memory_order_relaxed) != tid) return false;
        const uint32_t depth = depth_.load(std::memory_order_relaxed) - 1;
        depth_.store(depth, std::memory_order_relaxed);
        if (depth > 0) return true;
        owner_.store(0, std::memory_order_relaxed);
        if (requeue) reserved_ = int64_t(next_.fetch_add(1));
        // The next ticket's holder owns it now. The turn moves before the
        // slot's word, which a waiter reads before the turn (see AwaitTurn).
        const uint64_t serving = serving_.load(std::memory_order_relaxed) + 1;
        serving_.store(serving);
        std::atomic<uint32_t>& slot = Slot(serving);
        slot.fetch_add(1);
        slot.notify_all();  // tickets 64 apart share a slot: each re-checks
        return true;
    }
    bool HeldBy(uint32_t tid) const { return owner_.load(std::memory_order_relaxed) == tid; }
    uint32_t Waiters() const {
        const uint64_t serving = serving_.load();  // first: the later next_ is not below it
        const uint64_t outstanding = next_.load() - serving;
        return uint32_t(outstanding > 0 && depth_.load(std::memory_order_relaxed) > 0 ? outstanding - 1
                                                                                      : outstanding);
    }

private:
    static constexpr auto kWatch = std::chrono::microseconds(20);

    std::atomic<uint32_t>& Slot(uint64_t ticket) { return slots_[ticket % slots_.size()]; }

    void AwaitTurn(uint64_t ticket) {
        if (serving_.load() == ticket) return;
        const auto until = std::chrono::steady_clock::now() + kWatch;
        for (uint32_t round = 1;; ++round) {
            if (serving_.load() == ticket) return;
            if (round % 32 == 0 && std::chrono::steady_clock::now() >= until) break;
            __builtin_ia32_pause();
        }
        std::atomic<uint32_t>& slot = Slot(ticket);
        for (;;) {
            // The slot's word first: a hand-over after this read changes it,
            // and the wait below then returns at once.
            const uint32_t seen = slot.load();
            if (serving_.load() == ticket) return;
            slot.wait(seen);
        }
    }

    std::atomic<uint64_t> next_{0};
    std::atomic<uint64_t> serving_{0};
    std::atomic<uint32_t> owner_{0};  // 0 while free
    std::atomic<uint32_t> depth_{0};  // written by the holder only
    std::array<std::atomic<uint32_t>, 64> slots_{};
    static thread_local int64_t reserved_;  // the caller's kept place, -1 for none
};

}  // namespace ovcore::detail
