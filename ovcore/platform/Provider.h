// One shape for every replaceable stand-in: a table of functions (a plain
// struct of function pointers) with a host default, which a test replaces to
// inject faults or fakes.
//
//   struct TimeCalls { int64_t (*monotonicNanoseconds)(); ... };
//   constinit Provider<TimeCalls> gTime{&kHostTime};       // in the _posix file
//   Provider<TimeCalls>& TimeProvider();                   // in the header
//
//   ScopedProvider fake(TimeProvider(), kFakeTime);        // in a test
//
// The current table is read with one acquire load, so a provider may sit on a
// hot path; a table installed must outlive its installation.
#pragma once

#include <atomic>

namespace ovcore::platform {

template <class Table>
class Provider {
public:
    /// `host` is the table in use until another is installed; it must live
    /// for the whole process (a constant table, typically).
    explicit constexpr Provider(const Table* host) : host_(host), current_(host) {}
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;

    /// The table in use.
    const Table& Get() const { return *current_.load(std::memory_order_acquire); }
    /// The host's own table (a fake usually forwards to it).
    const Table& Host() const { return *host_; }
    /// True while another table than the host's is installed.
    bool Replaced() const { return current_.load(std::memory_order_acquire) != host_; }
    /// Installs `table` (kept by the caller); null restores the host's.
    /// Answers the table that was in use.
    const Table* Install(const Table* table) {
        return current_.exchange(table != nullptr ? table : host_, std::memory_order_acq_rel);
    }

private:
    const Table* host_;
    std::atomic<const Table*> current_;
};

/// Installs a table for the life of a scope, then puts the previous one back.
template <class Table>
class ScopedProvider {
public:
    ScopedProvider(Provider<Table>& provider, const Table& table)
        : provider_(provider), previous_(provider.Install(&table)) {}
    ~ScopedProvider() { provider_.Install(previous_); }
    ScopedProvider(const ScopedProvider&) = delete;
    ScopedProvider& operator=(const ScopedProvider&) = delete;

private:
    Provider<Table>& provider_;
    const Table* previous_;
};

}  // namespace ovcore::platform
