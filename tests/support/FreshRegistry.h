// Guards that give a test a per-process registry as at load, and leave it
// so, as though the test ran in a process of its own.
#pragma once

#include "ovcore/runtime/ThreadContext.h"
#include "ovcore/runtime/internal/RuntimeTesting.h"

namespace ovtest {

/// The thread-context registry as at load for the guard's lifetime: no
/// context, no main thread, no policy. No other registered thread may run
/// when it is made or ends.
class FreshThreadRegistry {
public:
    FreshThreadRegistry() { ResetThreadContextsForTesting(); }
    ~FreshThreadRegistry() { ResetThreadContextsForTesting(); }
    FreshThreadRegistry(const FreshThreadRegistry&) = delete;
    FreshThreadRegistry& operator=(const FreshThreadRegistry&) = delete;
};

}  // namespace ovtest
