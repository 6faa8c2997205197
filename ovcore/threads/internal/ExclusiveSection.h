// The exclusive section of the thread server: a recursive lock that hands
// over in the order the threads asked for it (a ticket lock). A plain mutex
// would let the thread that just gave it up take it straight back, and the
// other cooperative threads would never run. A thread that yields keeps its
// place: it leaves and takes the next ticket in one step, so threads that
// yield to each other take turns in a fixed order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ovcore::detail {

class ExclusiveSection {
public:
    void Enter(uint32_t tid) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (owner_ == tid && depth_ > 0) {
            ++depth_;
            return;
        }
        const uint64_t ticket = reserved_ >= 0 ? uint64_t(reserved_) : next_++;
        reserved_ = -1;
        turn_.wait(lock, [&] { return serving_ == ticket; });
        owner_ = tid;
        depth_ = 1;
    }
    /// Leaves one level; false (nothing changed) when tid does not hold it.
    /// requeue: the caller's next Enter, which must follow, keeps the place
    /// taken now.
    bool Leave(uint32_t tid, bool requeue = false) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (owner_ != tid || depth_ == 0) return false;
            if (--depth_ > 0) return true;
            owner_ = 0;
            if (requeue) reserved_ = int64_t(next_++);
            ++serving_;  // the next ticket's holder owns it now
        }
        turn_.notify_all();
        return true;
    }
    bool HeldBy(uint32_t tid) {
        std::lock_guard<std::mutex> lock(mutex_);
        return owner_ == tid && depth_ > 0;
    }
    uint32_t Waiters() {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint64_t outstanding = next_ - serving_;
        return uint32_t(outstanding > 0 && depth_ > 0 ? outstanding - 1 : outstanding);
    }

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    uint64_t next_ = 0;
    uint64_t serving_ = 0;
    uint32_t owner_ = 0;
    uint32_t depth_ = 0;
    static thread_local int64_t reserved_;  // the caller's kept place, -1 for none
};

}  // namespace ovcore::detail
