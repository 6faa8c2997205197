#include "ovcore/sync/OvDoNothing.h"

#include <exception>
#include <thread>

#include "ovcore/platform/Time.h"
#include "ovcore/platform/Waitable.h"
#include "ovcore/sync/OvCoreThreadServer.h"
#include "ovcore/sync/internal/KillWatch.h"

namespace w = ovcore::platform;

unsigned char OvDoNothing(uint32_t ms) {
    // A server thread sleeps on its kill waitable, so that deleting it ends
    // a loop around this sleep instead of waiting for it for ever; while an
    // error unwinds (a destructor) it sleeps its whole time.
    const auto kill = static_cast<w::WaitHandle>(
        ovcore::detail::KillCannotRaise() ? nullptr : ovcore::detail::WatchedKillWaitable());
    bool killed = false;
    OvCoreThreadServer::AboutToBlock();
    if (ms == 0) {
        std::this_thread::yield();
        killed = kill && w::WaitForSingleObject(kill, 0) == w::WAIT_OBJECT_0;
    } else if (kill) {
        killed = w::WaitForSingleObject(kill, ms) == w::WAIT_OBJECT_0;
    } else {
        w::SleepMs(ms);
    }
    OvCoreThreadServer::DoneBlocking();
    if (killed) ovcore::detail::EndWaitForKill(__FILE__, __LINE__);
    return 1;
}
