#include "ovcore/os/PowerManagement.h"

#include <algorithm>
#include <vector>

#include "ovcore/base/HostCall.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"

namespace Core::PowerManagement {
namespace {

EventBroadcaster* gInstance = nullptr;

// The callbacks, shared by the class; never destroyed, so usable at exit.
std::vector<PowerCallback>& Callbacks() {
    static auto* callbacks = new std::vector<PowerCallback>;
    return *callbacks;
}

const char* MessageName(powerMessage_t message) {
    switch (message) {
        case ScreenSaver: return "ScreenSaver Message\n";
        case MonitorPower: return "MonitorPower Message\n";
        case QuerySuspend: return "QuerySuspend Message\n";
        case Suspend: return "Suspend Message\n";
        case ResumeSuspend: return "ResumeSuspend Message\n";
        case ResumeCritical: return "ResumeCritical Message\n";
        default: return "Unknown Message\n";
    }
}

}  // namespace

EventBroadcaster* EventBroadcaster::Instance() {
    if (!gInstance) gInstance = new EventBroadcaster;
    return gInstance;
}

void EventBroadcaster::Destroy() {
    delete gInstance;
    gInstance = nullptr;
    Callbacks().clear();
}

void EventBroadcaster::Register(PowerCallback callback) {
    if (!callback) return;  // a broadcast would call through it
    std::vector<PowerCallback>& list = Callbacks();
    if (std::find(list.begin(), list.end(), callback) == list.end()) list.push_back(callback);
}

void EventBroadcaster::Unregister(PowerCallback callback) {
    std::vector<PowerCallback>& list = Callbacks();
    const auto found = std::find(list.begin(), list.end(), callback);
    if (found != list.end()) list.erase(found);
}

bool EventBroadcaster::Broadcast(powerMessage_t message) {
    if (!broadcastMessages) return true;
    dprintf("\n\nPowerManagement - Broadcasting %s", MessageName(message));
    // A callback may register, unregister or Destroy: the walk goes over the
    // callbacks registered when it began, skipping any no longer registered
    // when its turn comes, and touches no member after the first call.
    const std::vector<PowerCallback> registered = Callbacks();
    bool all = true;
    for (PowerCallback callback : registered) {
        const std::vector<PowerCallback>& now = Callbacks();
        if (std::find(now.begin(), now.end(), callback) == now.end()) continue;
        if (!ovcore::CallHost(callback, message)) all = false;
    }
    return all;
}

}  // namespace Core::PowerManagement
