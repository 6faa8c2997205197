// Internal to sync: the calling thread's kill waitable, which the thread
// server (a layer above) installs through OvCoreThreadServer::SetKillWaitable,
// and what a wait does when the kill ends it (the server's own waits too).
#pragma once

namespace ovcore::detail {

/// The calling thread's kill waitable; null on every thread that is not a
/// server thread. Written by its own thread only.
inline constinit thread_local void* tKillWaitable = nullptr;

/// What a blocking wait of the calling thread is to watch beside its
/// objects: the kill waitable (null on threads without one). One
/// thread-local load on other threads.
inline void* WatchedKillWaitable() { return tKillWaitable; }

/// Ends a wait that the kill waitable ended: raises "KILL_THREAD_SIGNAL" at
/// file and line, unless an error unwinds already (a wait in a destructor,
/// whose second raise would end the process); then it returns and the wait
/// answers its failure.
void EndWaitForKill(const char* file, int line);

}  // namespace ovcore::detail
