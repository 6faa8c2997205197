// The lock check's fixture: the library's lock used as the library uses it.
// It compiles cleanly under the analysis; each case of tests/CMakeLists.txt
// plants one misuse in a copy, which must then fail to compile.
#include <condition_variable>

#include "ovcore/ThreadAnnotations.h"

namespace {

class Counter {
public:
    void Add(int n) {
        ovcore::detail::MutexHeld adding(lock_);
        AddLocked(n);
        changed_.notify_all();
    }

    int Read() {
        ovcore::detail::MutexHeld reading(lock_);
        return count_;
    }

    // A condition wait gives the lock up through Native(); its predicate
    // runs under the lock.
    void WaitFor(int n) {
        ovcore::detail::MutexHeld held(lock_);
        changed_.wait(held.Native(), [&]() OV_REQUIRES(lock_) { return count_ >= n; });
    }

    bool TryAdd(int n) {
        if (!lock_.try_lock()) return false;
        ovcore::detail::MutexHeld adopted(lock_, std::adopt_lock);
        AddLocked(n);
        return true;
    }

private:
    void AddLocked(int n) OV_REQUIRES(lock_) { count_ += n; }

    ovcore::detail::Mutex lock_;
    std::condition_variable changed_;
    int count_ OV_GUARDED_BY(lock_) = 0;
};

}  // namespace

int RunCounter() {
    Counter counter;
    counter.Add(1);
    counter.WaitFor(1);
    return counter.TryAdd(1) ? counter.Read() : 0;
}
