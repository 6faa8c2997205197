// A routine that a host or a higher component replaces at run time: one
// atomic word with a fallback, constant-initialised so that it works from any
// static constructor and from any thread.
//
// Threads: any thread; Get and Set are atomic.
#pragma once

#include <atomic>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

namespace ovcore::detail {

/// One replaceable routine of type Fn (a function pointer).
template <class Fn>
class Hook {
public:
    /// Installs fallback, which must not be null.
    constexpr explicit Hook(Fn fallback) noexcept : fallback_(fallback), current_(fallback) {}
    Hook(const Hook&) = delete;
    Hook& operator=(const Hook&) = delete;

    /// The installed routine, the fallback when none is. Raises nothing.
    [[nodiscard]] Fn Get() const noexcept { return current_.load(std::memory_order_acquire); }
    /// Installs fn (null puts the fallback back) and answers the routine it
    /// replaces. Raises nothing.
    Fn Set(Fn fn) noexcept { return current_.exchange(fn ? fn : fallback_, std::memory_order_acq_rel); }

private:
    const Fn fallback_;
    std::atomic<Fn> current_;
};

}  // namespace ovcore::detail

OVCORE_API_END
