// The thread server's blocking bracket. Every library call that may block
// is bracketed by AboutToBlock and DoneBlocking so that a cooperative server
// thread gives up the server's exclusive section while it waits. The server
// itself lives higher up (ovcore/threads); it installs the bracket's two
// routines here when it starts. Until then both calls only count. Here too
// the server gives each of its threads a kill waitable that every blocking
// wait of this layer watches on that thread.
#pragma once

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

class OvCoreThreadServer {
public:
    /// Before a call that may block: the installed server's bracket when the
    /// calling thread is a cooperative server thread, else nothing. Answers
    /// true. Raises nothing, writes nothing.
    static bool AboutToBlock();
    /// After it: takes the exclusive section back for a cooperative server
    /// thread. Raises nothing, writes nothing.
    static void DoneBlocking();
    /// Counts of the bracket calls on the calling thread (for tests and traces).
    static unsigned long BlockingCalls();

    /// One side of the bracket, as the server installs it.
    using BracketProc = void (*)();
    /// Installs the server's two routines (null puts the counting-only ones
    /// back). Called by the thread server when it starts. Raises nothing.
    static void InstallBracket(BracketProc aboutToBlock, BracketProc doneBlocking);

    /// Sets the calling thread's kill waitable (a platform waitable object;
    /// null: none, as on every thread at its start). Once it is signalled,
    /// each blocking wait of this layer on the thread that has not got what
    /// it waits for ends and raises "KILL_THREAD_SIGNAL": OvMutex_wait (so
    /// OvMutex::Lock and OvMutexTenure), OvSema::Lock (Decrement, Reset) and
    /// OvWaitMultiple (OvWaitForBoth, OvWaitForEither). OvMutex_spin_lock
    /// does not watch it: the memory layer's callers cannot unwind there.
    /// The thread server sets its request to leave here on each of its
    /// threads, so that deleting one blocked in such a wait ends it. The
    /// object must outlive its setting. Raises nothing; writes one
    /// thread-local word.
    static void SetKillWaitable(void* object);
};

OVCORE_API_END
