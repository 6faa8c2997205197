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

/// Whether the calling thread's kill waitable is signalled now.
bool KillSignalled();

/// What a blocking wait of the calling thread is to watch beside its
/// objects: the kill waitable (null on threads without one). One
/// thread-local load on other threads.
inline void* WatchedKillWaitable() { return tKillWaitable; }

/// Ends a wait that the kill waitable ended: raises "KILL_THREAD_SIGNAL" at
/// file and line, unless an error unwinds already (a wait in a destructor,
/// whose second raise would end the process); then it returns and the wait
/// answers its failure.
void EndWaitForKill(const char* file, int line);

// ---- while the kill unwinds ----
//
// A wait made while an error unwinds (in a destructor) cannot end by
// raising the kill, and the clean-up that made it counts on what it waits
// for: it stops watching the kill and waits for its other party (the holder
// of a lock, the signaller of an event). Only a party that cannot come is
// given up on: the thread deleting the caller, which waits for the caller
// to end (and the one deleting that one, and so on), or a thread that is
// being deleted itself. Then the wait answers "not had" or returns early.

/// Whether the calling thread is in that state: an error unwinds on it and
/// its deletion has been asked for (its kill waitable is signalled).
bool KillUnwinding();

/// For its lifetime a deletion is under way: victim (a system thread id) is
/// being deleted by deleter, which waits for it to end. Made on the
/// deleter's stack before it asks the victim to leave, gone once the victim
/// has ended. Raises nothing.
class DeletionUnderWay {
public:
    DeletionUnderWay(uint32_t victim, uint32_t deleter) noexcept;
    ~DeletionUnderWay();
    DeletionUnderWay(const DeletionUnderWay&) = delete;
    DeletionUnderWay& operator=(const DeletionUnderWay&) = delete;

private:
    friend struct DeletionRegistry;
    const uint32_t victim_;
    const uint32_t deleter_;
    DeletionUnderWay* next_ = nullptr;
};

/// Whether a wait made while the kill unwinds gives up on party (a system
/// thread id; 0 when none is known, never given up on): the caller's
/// deleter, its deleter's deleter and so on, or a thread being deleted
/// (the caller too).
bool GivesUpOn(uint32_t party);

/// The party a WaitForParty waits for, asked again whenever a deletion
/// begins or ends (and, for a lock, every few milliseconds).
using PartyProc = uint32_t (*)(const void* context);

/// WaitForParty's answer when it gave up on the party.
inline constexpr uint32_t kGaveUpOnParty = 0xFFFFFFFE;

/// Waits for object (a platform waitable) up to ms milliseconds (0xFFFFFFFF:
/// no limit) as the platform's single wait does, without watching the kill:
/// answers that wait's result, or kGaveUpOnParty once GivesUpOn(party) is
/// true. lock: the object is a lock, whose holder may change while it
/// waits. Raises nothing.
uint32_t WaitForParty(void* object, uint32_t ms, bool lock, PartyProc party, const void* context);

}  // namespace ovcore::detail
