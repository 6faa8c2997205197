// The thread server's blocking bracket. Every library call that may block
// is bracketed by AboutToBlock and DoneBlocking so that a cooperative server
// thread gives up the server's exclusive section while it waits. Until the
// thread server runs, no thread is a cooperative server thread and both
// calls do nothing.
#pragma once

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

class OvCoreThreadServer {
public:
    /// Before a call that may block. Raises nothing, writes nothing.
    static void AboutToBlock();
    /// After it. Raises nothing, writes nothing.
    static void DoneBlocking();
    /// Counts of the bracket calls on the calling thread (for tests and traces).
    static unsigned long BlockingCalls();
};

OVCORE_API_END
