// Time a test controls, for the life of a scope. ScopedTime installs the
// time table in use with the entries a test changes (the rest stay, so fakes
// nest); FixedWallClock stops the wall clock at a second the test sets and
// takes local time as UTC, so that a stamp comes out the same on every
// machine.
//
//   ovtest::ScopedTime clock([](pf::TimeCalls& t) { t.monotonicNanoseconds = &Fake; });
//   ovtest::FixedWallClock wall(1700000000);  // 2023-11-14 22:13:20
#pragma once

#include <atomic>
#include <cstdint>

#include "ovcore/platform/Time.h"

namespace ovtest {

class ScopedTime {
public:
    template <class Edit>
    explicit ScopedTime(Edit edit) : table_(Edited(edit)), scope_(ovcore::platform::TimeProvider(), table_) {}
    ScopedTime(const ScopedTime&) = delete;
    ScopedTime& operator=(const ScopedTime&) = delete;

private:
    template <class Edit>
    static ovcore::platform::TimeCalls Edited(Edit edit) {
        ovcore::platform::TimeCalls table = ovcore::platform::TimeProvider().Get();
        edit(table);
        return table;
    }
    const ovcore::platform::TimeCalls table_;
    ovcore::platform::ScopedProvider<ovcore::platform::TimeCalls> scope_;
};

class FixedWallClock {
public:
    explicit FixedWallClock(int64_t seconds) { Set(seconds); }
    /// Moves the stopped clock to `seconds` since 1970.
    static void Set(int64_t seconds) { seconds_.store(seconds); }

private:
    static int64_t Now() { return seconds_.load() * ovcore::platform::kNanosecondsPerSecond; }
    static inline std::atomic<int64_t> seconds_{0};
    ScopedTime scope_{[](ovcore::platform::TimeCalls& t) {
        t.wallNanoseconds = &Now;
        t.localBreakdown = t.utcBreakdown;
    }};
};

}  // namespace ovtest
