// A wait in a test that must end: past its deadline the test program stops
// with a message that names the wait and the test, instead of hanging
// silently until ctest's time-out.
//
//   {
//       ovtest::Deadline deadline("ClosePeriodicTimer returns");
//       ClosePeriodicTimer(t);
//   }
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ovcore/ThreadAnnotations.h"

namespace ovtest {

/// The bound of a wait that must end, on a loaded machine.
inline constexpr std::chrono::seconds kDeadline{60};

class Deadline {
public:
    explicit Deadline(std::string what, std::chrono::seconds limit = kDeadline)
        : what_(std::move(what)), watcher_([this, limit] { Watch(limit); }) {}
    ~Deadline() {
        {
            ovcore::detail::MutexHeld lock(lock_);
            over_ = true;
        }
        ended_.notify_all();
        watcher_.join();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

private:
    void Watch(std::chrono::seconds limit) {
        ovcore::detail::MutexHeld lock(lock_);
        if (ended_.wait_for(lock.Native(), limit, [this]() OV_REQUIRES(lock_) { return over_; })) return;
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::fprintf(stderr, "Failure: deadline of %lld s passed in %s.%s: %s\n",
                     static_cast<long long>(limit.count()), test ? test->test_suite_name() : "?",
                     test ? test->name() : "?", what_.c_str());
        std::fflush(stderr);
        std::_Exit(1);  // the waiting thread cannot be unblocked: the program ends failed
    }

    std::string what_;
    ovcore::detail::Mutex lock_;
    std::condition_variable ended_;
    bool over_ OV_GUARDED_BY(lock_) = false;
    std::thread watcher_;
};

/// Yields until cond holds; fails with a message after kDeadline.
template <class Cond>
::testing::AssertionResult WaitUntil(Cond&& cond) {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return ::testing::AssertionFailure()
                   << "the condition was still false after " << kDeadline.count() << " s";
        std::this_thread::yield();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace ovtest
