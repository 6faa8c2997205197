// Shared by the thread tests: the server brought up on the test's main
// thread, and waits that fail instead of hanging.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/threads/OvCoreThread.h"

#include "Deadline.h"
#include "TestSupport.h"

namespace threadtest {

// A condition that must come true gets this long on a loaded machine.
constexpr auto kPatience = ovtest::kDeadline;

inline void BringUpServer() {
    ovtest::BringUpMemory();
    OvCoreThreadInit();
}

inline ::testing::AssertionResult TimedOut() {
    return ::testing::AssertionFailure()
           << "the condition was still false after " << std::chrono::seconds(kPatience).count() << " s";
}

/// Yields the main thread's turns until cond holds; fails after kPatience.
inline ::testing::AssertionResult YieldUntil(const std::function<bool()>& cond) {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return TimedOut();
        GetCoreThreadServer()->YieldToOthers();
    }
    return ::testing::AssertionSuccess();
}

/// Waits without yielding (the caller holds no turn others need).
inline ::testing::AssertionResult SpinUntil(const std::function<bool()>& cond) {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return TimedOut();
        std::this_thread::yield();
    }
    return ::testing::AssertionSuccess();
}

/// A log of events in order, safe from any thread.
class Log {
public:
    void Add(const std::string& s) {
        ovcore::detail::MutexHeld lock(m);
        items.push_back(s);
    }
    std::vector<std::string> Items() {
        ovcore::detail::MutexHeld lock(m);
        return items;
    }
    std::string Joined() {
        std::string out;
        for (const std::string& s : Items()) out += (out.empty() ? "" : " ") + s;
        return out;
    }

private:
    ovcore::detail::Mutex m;
    std::vector<std::string> items OV_GUARDED_BY(m);
};

}  // namespace threadtest
