// Guards that give a test per-process state as at load, and leave it so, as
// though the test ran in a process of its own. They are for state that the
// test listener cannot reset between all tests (a thread may still use it,
// or something keeps what the reset forgets).
#pragma once

#include "ovcore/debug/internal/DebugTesting.h"
#include "ovcore/mem/internal/MemTesting.h"
#include "ovcore/runtime/ThreadContext.h"
#include "ovcore/runtime/internal/RuntimeTesting.h"

namespace ovtest {

/// Calls reset when made and when it ends.
template <void (*reset)()>
class FreshState {
public:
    FreshState() { reset(); }
    ~FreshState() { reset(); }
    FreshState(const FreshState&) = delete;
    FreshState& operator=(const FreshState&) = delete;
};

/// The thread-context registry as at load for the guard's lifetime: no
/// context, no main thread, no policy. No other registered thread may run
/// when it is made or ends.
using FreshThreadRegistry = FreshState<ResetThreadContextsForTesting>;

/// The memory layer as before the first OvMemInit for the guard's
/// lifetime: no memory mutex, no handle manager, no small-block heap, no
/// slot table, the low-memory settings 0 (the counters keep counting). No
/// other thread may use the memory layer when it is made or ends, and no
/// handle of the library's own kind nor small block may be left in use.
using FreshMemory = FreshState<OvMemResetForTesting>;

/// The debug subsystems as at load for the guard's lifetime: no name, no
/// flag, the id of every declared subsystem 0. Not for every test: an id
/// kept outside a declared table (the command language keeps "Quelt"'s in
/// its state) would name a slot another name takes. No other thread may
/// register or test a flag when it is made or ends.
using FreshDebugSubsystems = FreshState<dbgResetSubSystemsForTesting>;

}  // namespace ovtest
