// Helpers shared by the waitable-object tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "ovcore/platform/Waitable.h"

namespace waitabletest {

// A wait that must succeed gets this long; only waits that must time out are short.
constexpr uint32_t kLong = 10000;
// A wait that only a signal (a wake-up) can end in time gets far longer (see
// Woken): at its time-out a wait looks once more, and that last look must not
// hide a lost wake-up.
constexpr uint32_t kWake = 60000;
/// What Woken answers for a wait that got its object only at its time-out.
constexpr uint32_t kTakenLate = 0x7FFF0000;

struct Closer {
    void operator()(ovcore::platform::KernelObject* object) const { ovcore::platform::CloseHandle(object); }
};
/// A handle closed at scope exit.
using Handle = std::unique_ptr<ovcore::platform::KernelObject, Closer>;

/// Polls until `done` holds (true) or kLong passes (false).
inline bool Eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLong);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/// Until `count` waits are blocked on the object.
inline bool UntilBlocked(ovcore::platform::WaitHandle object, uint32_t count = 1) {
    return Eventually([&] { return ovcore::platform::BlockedWaitCount(object) >= count; });
}

/// Milliseconds since construction.
class Stopwatch {
public:
    int64_t Ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                     start_)
            .count();
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

/// Runs wait(kWake), a wait that only a wake-up can end in time, and answers
/// its result; kTakenLate when it ran to its time-out. A wait whose wake-up
/// was lost sleeps until then, looks once more and takes what is free: a
/// success 60 s late, which this makes a failure. No bound on anything else:
/// a wake-up 60 s late is lost on any machine.
template <class Wait>
uint32_t Woken(Wait&& wait) {
    const Stopwatch watch;
    const uint32_t result = wait(kWake);
    return watch.Ms() < int64_t{kWake} ? result : kTakenLate;
}

/// A single wait on the object that only a wake-up can end (Woken).
inline uint32_t WaitToBeWoken(ovcore::platform::WaitHandle object) {
    return Woken([&](uint32_t ms) { return ovcore::platform::WaitForSingleObject(object, ms); });
}

/// Waits on the object from a new thread and answers the result; a mutex the
/// thread obtains is given back before it ends (so it is not abandoned).
inline uint32_t WaitFromAnotherThread(ovcore::platform::WaitHandle object, uint32_t timeoutMs = 0) {
    uint32_t result = ovcore::platform::WAIT_FAILED;
    std::thread([&] {
        result = ovcore::platform::WaitForSingleObject(object, timeoutMs);
        if (result == ovcore::platform::WAIT_OBJECT_0 || result == ovcore::platform::WAIT_ABANDONED_0) {
            ovcore::platform::ReleaseMutexObject(object);  // fails harmlessly for other kinds
        }
    }).join();
    return result;
}

/// Holds a mutex on a thread of its own until destroyed (or Release), then
/// gives it back.
class MutexHolder {
public:
    explicit MutexHolder(ovcore::platform::WaitHandle mutex)
        : release_(ovcore::platform::CreateEventObject(true, false)),
          held_(ovcore::platform::CreateEventObject(true, false)) {
        thread_ = std::thread([this, mutex] {
            ovcore::platform::WaitForSingleObject(mutex, ovcore::platform::INFINITE);
            ovcore::platform::SetEventObject(held_.get());
            ovcore::platform::WaitForSingleObject(release_.get(), ovcore::platform::INFINITE);
            ovcore::platform::ReleaseMutexObject(mutex);
        });
        ovcore::platform::WaitForSingleObject(held_.get(), kLong);
    }
    ~MutexHolder() { Release(); }
    MutexHolder(const MutexHolder&) = delete;
    MutexHolder& operator=(const MutexHolder&) = delete;

    void Release() {
        if (!thread_.joinable()) return;
        ovcore::platform::SetEventObject(release_.get());
        thread_.join();
    }

private:
    Handle release_;
    Handle held_;
    std::thread thread_;
};

}  // namespace waitabletest
