#include "ovcore/sync/OvDoNothing.h"

#include <thread>

#include "ovcore/platform/Time.h"
#include "ovcore/sync/OvCoreThreadServer.h"

unsigned char OvDoNothing(uint32_t ms) {
    OvCoreThreadServer::AboutToBlock();
    if (ms == 0) {
        std::this_thread::yield();
    } else {
        ovcore::platform::SleepMs(ms);
    }
    OvCoreThreadServer::DoneBlocking();
    return 1;
}
