// A full memory barrier on every running thread of the process (Linux
// membarrier, private expedited). Lets a lock's rare side pay for the
// ordering its frequent side leaves out. Tests may replace the provider.
#pragma once

#include "ovcore/platform/Provider.h"

namespace ovcore::platform {

struct ProcessBarrierCalls {
    /// Registers the process for barriers; false when they are not available.
    bool (*enable)();
    /// The barrier itself; only after enable answered true.
    void (*barrier)();
};

/// Registers the process; true when ProcessWideBarrier can be relied on
/// (never under ThreadSanitizer).
[[nodiscard]] bool EnableProcessWideBarrier();
/// Every running thread of the process passes a full memory barrier before
/// this returns. Only after EnableProcessWideBarrier answered true.
void ProcessWideBarrier();

/// The provider of the barrier (the host's: membarrier).
Provider<ProcessBarrierCalls>& ProcessBarrierProvider();

}  // namespace ovcore::platform
