// Internal to sync: the calling thread's kill waitable, which the thread
// server (a layer above) installs through OvCoreThreadServer::SetKillWaitable,
// what a wait does when the kill ends it (the server's own waits too), and
// the graph of the waits the library can see, which a wait asks while the
// kill unwinds whether waiting on would close a cycle.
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

/// Whether a kill cannot be raised on the calling thread now: an error
/// unwinds (a second raise would end the process), or a KillHeld is alive.
bool KillCannotRaise();

/// For its lifetime the calling thread's safe points raise no kill (they
/// answer as while an error unwinds): a call that must finish what it
/// started first raises it afterwards (EndWaitForKill).
class KillHeld {
public:
    KillHeld() noexcept;
    ~KillHeld();
    KillHeld(const KillHeld&) = delete;
    KillHeld& operator=(const KillHeld&) = delete;
};

/// Ends a wait that the kill waitable ended: raises "KILL_THREAD_SIGNAL" at
/// file and line, unless KillCannotRaise(); then it returns and the wait
/// answers its failure.
void EndWaitForKill(const char* file, int line);

/// Raises "KILL_THREAD_SIGNAL" when the calling thread's kill waitable is
/// signalled and KillCannotRaise() is false: a call that finished its work
/// leaves with the kill that came meanwhile.
void RaiseKillIfSignalled(const char* file, int line);

// ---- the wait-for graph ----
//
// A wait made while the kill unwinds (in a destructor) cannot end by raising
// it, and the clean-up that made it counts on what it waits for: it waits
// for its other party (the holder of a lock, the signaller of an event, the
// joined thread, the timer thread). It gives up only where waiting would
// close a cycle of waits: its party waits, directly or through others, for
// the caller. The waits the library can see (deletions under way, lock
// waits, joins, timer commands, a preemptive object's end) are the edges of
// one graph; a thread's latest edge is the one it waits in.

/// Whether the calling thread is in that state: a kill cannot be raised and
/// its deletion has been asked for (its kill waitable is signalled).
bool KillUnwinding();

/// The party of an edge, asked whenever the graph is walked: a lock's
/// holder may change while its waiter waits.
using PartyProc = uint32_t (*)(const void* context);

/// For its lifetime the calling thread waits for a party: one edge of the
/// graph. mayGiveUp: the wait asks ClosesCycle and gives up on a cycle (the
/// one of a cycle's such waits with the lowest thread id gives up, so that
/// the others are let go by it). Raises nothing.
class WaitingFor {
public:
    WaitingFor(PartyProc party, const void* context, bool mayGiveUp) noexcept;
    WaitingFor(uint32_t party, bool mayGiveUp) noexcept;
    ~WaitingFor();
    /// From now on the wait may give up (its thread's kill came).
    void MayGiveUp();
    WaitingFor(const WaitingFor&) = delete;
    WaitingFor& operator=(const WaitingFor&) = delete;

private:
    friend struct WaitGraph;
    uint32_t Party() const { return proc_ ? proc_(context_) : fixed_; }
    const uint32_t waiter_;
    const PartyProc proc_;
    const void* const context_;
    const uint32_t fixed_;
    bool mayGiveUp_;  // under the graph's lock
    WaitingFor* next_ = nullptr;
};

/// For its lifetime the calling thread deletes victim (a system thread id)
/// and waits for it to end. Made before it asks the victim to leave.
class DeletionUnderWay {
public:
    explicit DeletionUnderWay(uint32_t victim) noexcept : edge_(victim, false) {}

private:
    WaitingFor edge_;
};

/// Whether the calling thread, in a wait that may give up, is to give up on
/// party (a system thread id): party waits, directly or through other edges
/// of the graph, for the caller, and no other wait of that cycle that may
/// give up has a lower thread id. False for party 0.
bool ClosesCycle(uint32_t party);

/// WaitForParty's answer when it gave up on the party.
inline constexpr uint32_t kGaveUpOnParty = 0xFFFFFFFE;

/// Waits for object (a platform waitable) up to ms milliseconds (0xFFFFFFFF:
/// no limit) as the platform's single wait does, without watching the kill:
/// answers that wait's result, or kGaveUpOnParty once ClosesCycle(party),
/// or, for an object that is not a lock, at once when no party is known
/// (nobody ever gave or signalled). lock: the object is a lock, whose holder
/// may change while it waits (0: free, taken at the next try). Raises nothing.
uint32_t WaitForParty(void* object, uint32_t ms, bool lock, PartyProc party, const void* context);

/// The calling thread's record of locks its clean-up did not take because
/// waiting for them would have closed a cycle: their unlock by it then has
/// nothing to give back and is no fault. Note keeps lock (a few at a time);
/// Forget answers whether it was kept, and drops it.
void NoteNotTaken(const void* lock);
bool ForgetNotTaken(const void* lock);

}  // namespace ovcore::detail
