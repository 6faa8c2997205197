// Internal to sync: the calling thread's kill waitable, which the thread
// server (a layer above) installs through OvCoreThreadServer::SetKillWaitable,
// and what a wait does when the kill ends it (the server's own waits too).
#pragma once

#include <atomic>
#include <cstdint>

namespace ovcore::detail {

/// The calling thread's kill waitable; null on every thread that is not a
/// server thread. Written by its own thread only.
inline constinit thread_local void* tKillWaitable = nullptr;

/// The system id of the thread that deletes the calling thread (0: none),
/// stored there before the kill waitable is signalled; null on threads
/// without a kill waitable. Set by the thread server, read by the thread.
inline constinit thread_local const std::atomic<uint32_t>* tKillDeleter = nullptr;

/// Whether the calling thread's kill waitable is signalled now.
bool KillSignalled();

/// After KillSignalled: the id of the thread deleting the calling thread,
/// which waits for it to end (a lock it holds is never let go meanwhile).
inline uint32_t KillDeleter() { return tKillDeleter ? tKillDeleter->load() : 0; }

/// Nonzero while the calling thread's waits are not to watch its kill
/// waitable (KillWatchPause). Written by its own thread only.
inline constinit thread_local int tKillWatchPaused = 0;

/// What a blocking wait of the calling thread is to watch beside its
/// objects: the kill waitable (null on threads without one, and while a
/// KillWatchPause lives). One thread-local load on other threads.
inline void* WatchedKillWaitable() {
    return tKillWaitable && tKillWatchPaused == 0 ? tKillWaitable : nullptr;
}

/// For its lifetime the calling thread's waits wait for their objects
/// alone: a lock that can answer no failure (a tenure taken while an error
/// unwinds) waits for its holder instead of ending for the kill.
class KillWatchPause {
public:
    KillWatchPause() noexcept { ++tKillWatchPaused; }
    ~KillWatchPause() { --tKillWatchPaused; }
    KillWatchPause(const KillWatchPause&) = delete;
    KillWatchPause& operator=(const KillWatchPause&) = delete;
};

/// Ends a wait that the kill waitable ended: raises "KILL_THREAD_SIGNAL" at
/// file and line, unless an error unwinds already (a wait in a destructor,
/// whose second raise would end the process); then it returns and the wait
/// answers its failure.
void EndWaitForKill(const char* file, int line);

}  // namespace ovcore::detail
