// The one door through which the library calls host-supplied code: the
// waiting routine, the raise log, the host's printf, a walk's or a sort's
// procedure, a comparison, a callback. Going through it checks, in debug
// builds, that this thread holds no library lock (ovcore::detail::Mutex):
// host code may block on another thread that takes the same lock, or call
// back into the library. Every raise makes the same check first (it calls the
// host's raise log). A per-kind mark (HostCallScope) says that a thread
// is inside a call-out, so a call-out that must not nest can refuse or defer.
// docs/callouts.md lists every call-out with its answer to re-entry.
//
//     return ovcore::CallHost(proc, item, refCon);
//
// Threads: any thread; every mark belongs to the thread that made it.
#pragma once

#include <functional>
#include <utility>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

namespace ovcore {

/// Reports a library lock held across a call into host code and ends the
/// process (what the door does in debug builds). Exported: a host's class
/// that calls a protected member built on CallHost reaches it. Never returns.
[[noreturn]] void HostCallWithLockHeld(int held) noexcept;

/// Marks, for its lifetime, that the routines this thread hands to a
/// library walk or lookup are the library's own (a registry walking its
/// dictionary under its lock with a callback of its own): the door does not
/// check locks meanwhile. Keep it around that one call. Raises nothing.
class [[nodiscard]] OwnRoutinesOnly {
public:
    OwnRoutinesOnly() noexcept { ++Depth(); }
    ~OwnRoutinesOnly() { --Depth(); }
    OwnRoutinesOnly(const OwnRoutinesOnly&) = delete;
    OwnRoutinesOnly& operator=(const OwnRoutinesOnly&) = delete;

    /// True while this thread passes only the library's own routines.
    [[nodiscard]] static bool Active() noexcept { return Depth() != 0; }

private:
    static int& Depth() noexcept {
        static thread_local int depth = 0;
        return depth;
    }
};

/// Reports a raise started with a library lock held and ends the process
/// (what every raise does in debug builds: it calls the host's raise log).
/// Never returns.
[[noreturn]] void RaiseWithLockHeld(int held) noexcept;

/// The check a raise makes before it calls the host's raise log: debug
/// builds end the process when this thread holds a library lock. A library
/// walk of its own routines (OwnRoutinesOnly) is no exception: a raise there
/// still reaches the host's log. Raises nothing.
inline void CheckRaiseHoldsNoLock() noexcept {
#ifndef NDEBUG
    if (const int held = detail::LibraryLocksHeld(); held != 0) RaiseWithLockHeld(held);
#endif
}

/// Calls routine(args...) and answers what it answers; passes on what it
/// raises. Debug builds end the process first when this thread holds a
/// library lock, unless it passes only the library's own routines
/// (OwnRoutinesOnly). Writes what the routine writes.
template <class Routine, class... Args>
decltype(auto) CallHost(Routine&& routine, Args&&... args) {
#ifndef NDEBUG
    if (const int held = detail::LibraryLocksHeld(); held != 0 && !OwnRoutinesOnly::Active())
        HostCallWithLockHeld(held);
#endif
    return std::invoke(std::forward<Routine>(routine), std::forward<Args>(args)...);
}

/// Marks, for its lifetime, that this thread is inside a call-out of the kind
/// Tag names (any type; one per kind of call-out). Raises nothing.
template <class Tag>
class [[nodiscard]] HostCallScope {
public:
    HostCallScope() noexcept { ++Depth(); }
    ~HostCallScope() { --Depth(); }
    HostCallScope(const HostCallScope&) = delete;
    HostCallScope& operator=(const HostCallScope&) = delete;

    /// True while this thread is inside a call-out of this kind.
    [[nodiscard]] static bool Active() noexcept { return Depth() != 0; }

private:
    static int& Depth() noexcept {
        static thread_local int depth = 0;
        return depth;
    }
};

}  // namespace ovcore

OVCORE_API_END
