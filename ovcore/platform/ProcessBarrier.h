// A full memory barrier on every running thread of the process (Linux
// membarrier, private expedited). Lets a lock's rare side pay for the
// ordering its frequent side leaves out. Tests may replace the provider.
#pragma once

namespace ovcore::platform {

struct ProcessBarrierProvider {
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

/// Replaces the provider (a null field keeps the system's); answers the previous one.
ProcessBarrierProvider SetProcessBarrierProviderForTesting(const ProcessBarrierProvider& provider);

}  // namespace ovcore::platform
