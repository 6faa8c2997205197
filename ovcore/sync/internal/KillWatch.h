// Internal to sync: the calling thread's kill waitable, which the thread
// server (a layer above) installs through OvCoreThreadServer::SetKillWaitable,
// and what a wait does when it ends a wait.
#pragma once

#include <exception>

namespace ovcore::detail {

/// The calling thread's kill waitable; null on every thread that is not a
/// server thread. Written by its own thread only.
inline constinit thread_local void* tKillWaitable = nullptr;

/// What a blocking wait of the calling thread is to watch beside its
/// objects: the kill waitable, unless an error unwinds already (a wait in a
/// destructor then waits as before rather than raise a second error, which
/// would end the process). One thread-local load on other threads.
inline void* WatchedKillWaitable() {
    void* const kill = tKillWaitable;
    return kill != nullptr && std::uncaught_exceptions() == 0 ? kill : nullptr;
}

/// Raises "KILL_THREAD_SIGNAL" at file and line.
[[noreturn]] void RaiseKillSignal(const char* file, int line);

}  // namespace ovcore::detail
