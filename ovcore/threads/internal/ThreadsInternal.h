// Shared inside the threads component.
#pragma once

#include "ovcore/threads/OvCoreThread.h"

class OvCoreThread;

namespace ovcore::detail {
/// The calling thread's server thread, set when it registers (no lookup, no report).
extern thread_local OvCoreThread* tRunning;
OvCoreThread* RunningServerThread();
/// The calling thread's procedure's flag for a thread object deleted by one
/// of its own hooks; null outside DriveThread.
extern thread_local bool* tDriveGone;
/// Set around the release of a yield: the yielding thread keeps its place.
extern thread_local bool tYielding;

/// Holds the server section for a scope: begun now, ended on every way out
/// of it, a raise included (an allocation that fails inside it). Raises
/// nothing.
class ServerSectionHeld {
public:
    explicit ServerSectionHeld(OvCoreThreadServerBase& server) : server_(server) {
        server_.BeginServerCriticalSection(__FILE__, __LINE__);
    }
    ~ServerSectionHeld() { server_.EndServerCriticalSection(__FILE__, __LINE__); }
    ServerSectionHeld(const ServerSectionHeld&) = delete;
    ServerSectionHeld& operator=(const ServerSectionHeld&) = delete;

private:
    OvCoreThreadServerBase& server_;
};

/// The system id of another thread that may be ending meanwhile: read inside
/// the server section, where its context is let go, so never from a context
/// being freed. 0 once it has let its context go.
inline OSThreadID_t IdOfThread(OvCoreThreadServerBase& server, const OvCoreThread* thread) {
    const ServerSectionHeld section(server);
    return thread->GetID();
}

}  // namespace ovcore::detail
