#include "ovcore/sync/OvDoNothing.h"

#include <chrono>
#include <thread>

#include "ovcore/sync/OvCoreThreadServer.h"

unsigned char OvDoNothing(uint32_t ms) {
    OvCoreThreadServer::AboutToBlock();
    if (ms == 0) {
        std::this_thread::yield();
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    OvCoreThreadServer::DoneBlocking();
    return 1;
}
