// Guards that give a test a per-process registry as at load, and leave it
// so, as though the test ran in a process of its own.
#pragma once

#include "ovcore/debug/internal/DebugTesting.h"
#include "ovcore/mem/internal/MemTesting.h"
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

/// The memory layer as at load for the guard's lifetime: no memory mutex,
/// no handle manager, the low-memory settings 0 (the counters keep
/// counting). No other thread may use the memory layer when it is made or
/// ends, and no handle of the library's own kind may be left in use.
class FreshMemory {
public:
    FreshMemory() { OvMemResetForTesting(); }
    ~FreshMemory() { OvMemResetForTesting(); }
    FreshMemory(const FreshMemory&) = delete;
    FreshMemory& operator=(const FreshMemory&) = delete;
};

/// The debug subsystems as at load for the guard's lifetime: no name, no
/// flag, the id of every declared subsystem 0. Not for every test: an id
/// kept outside a declared table (the command language keeps "Quelt"'s in
/// its state) would name a slot another name takes. No other thread may
/// register or test a flag when it is made or ends.
class FreshDebugSubsystems {
public:
    FreshDebugSubsystems() { dbgResetSubSystemsForTesting(); }
    ~FreshDebugSubsystems() { dbgResetSubSystemsForTesting(); }
    FreshDebugSubsystems(const FreshDebugSubsystems&) = delete;
    FreshDebugSubsystems& operator=(const FreshDebugSubsystems&) = delete;
};

}  // namespace ovtest
