// A test replacement of the global operator new that fails one chosen
// allocation: ScopedNewFault, armed, answers the n-th allocation the arming
// thread makes through any form of operator new (plain, array, aligned,
// nothrow) as out of memory: std::bad_alloc, or nullptr from a nothrow form.
// Disarmed (no ScopedNewFault alive on a thread), the replacement allocates
// as the standard one does. Other threads never fail. The replacement comes
// into a test program with the first use of ScopedNewFault.
//
//     for (int n = 1;; ++n) {
//         ovtest::ScopedNewFault fault(n);
//         ... the work; done once !fault.Fired() ...
//     }
//
// Threads: each fault belongs to the thread that armed it.
#pragma once

#include <cstdint>

namespace ovtest {

/// Fails the n-th global operator new the calling thread makes while the
/// object lives (n = 1: the next one); one allocation only, then allocates
/// normally again. Nested faults: the innermost one counts, the outer one
/// resumes when it goes. Raises nothing.
class ScopedNewFault {
public:
    explicit ScopedNewFault(int64_t n) noexcept;
    ~ScopedNewFault();
    ScopedNewFault(const ScopedNewFault&) = delete;
    ScopedNewFault& operator=(const ScopedNewFault&) = delete;

    /// True once the chosen allocation was failed.
    [[nodiscard]] bool Fired() const noexcept;
    /// How many operator new calls this thread made since it was armed,
    /// the failed one included.
    [[nodiscard]] int64_t Calls() const noexcept;

private:
    int64_t savedLeft_;
    int64_t savedCalls_;
    bool savedFired_;
};

/// Fails, while the object lives, the n-th global operator new of each
/// thread that calls ArmStartedThread meanwhile (a test's hook run first on
/// every new thread): the allocations a thread makes as it starts. Its end
/// disarms those threads. One at a time. Raises nothing.
class ScopedNewFaultOnStartedThreads {
public:
    explicit ScopedNewFaultOnStartedThreads(int64_t n) noexcept;
    ~ScopedNewFaultOnStartedThreads();
    ScopedNewFaultOnStartedThreads(const ScopedNewFaultOnStartedThreads&) = delete;
    ScopedNewFaultOnStartedThreads& operator=(const ScopedNewFaultOnStartedThreads&) = delete;

    /// True once an allocation of such a thread was failed.
    [[nodiscard]] bool Fired() const noexcept;
};

/// Arms the calling thread with the ScopedNewFaultOnStartedThreads alive now
/// (none: nothing). For a thread-start hook. Raises nothing.
void ArmStartedThread() noexcept;

}  // namespace ovtest
