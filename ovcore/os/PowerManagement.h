// Power events: a process-wide broadcaster through which the host relays the
// system's power events (screen saver, monitor power, suspend and resume) to
// every callback registered with it. The callbacks are kept in registration
// order, each once, from load to Destroy. Not locked: registering and
// broadcasting belong to the host's main thread. A callback may register,
// unregister or Destroy during a broadcast.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

namespace Core::PowerManagement {

enum powerMessage_t : int32_t {
    ScreenSaver = 1,
    MonitorPower = 2,
    QuerySuspend = 3,
    Suspend = 4,
    ResumeSuspend = 5,
    ResumeCritical = 6,
};

/// A registered callback; its answer says whether it agrees to the event.
using PowerCallback = bool (*)(powerMessage_t message);

class EventBroadcaster {
public:
    /// The one broadcaster, made on the first call (broadcasting on).
    /// Raises nothing but std::bad_alloc.
    static EventBroadcaster* Instance();
    /// Destroys the broadcaster when it exists and forgets every
    /// registration. Raises nothing.
    static void Destroy();

    /// Appends callback unless it is registered already or null (refused:
    /// nothing is registered). Raises nothing but std::bad_alloc.
    void Register(PowerCallback callback);
    /// Removes callback; nothing when it is not registered. Raises nothing.
    void Unregister(PowerCallback callback);
    /// With broadcasting off answers true at once. Otherwise writes
    /// "\n\nPowerManagement - Broadcasting <name> Message\n" ("Unknown
    /// Message\n" for a value out of range) through dprintf, calls every
    /// callback in order (also after one answered false) and answers true
    /// when all answered true. The callbacks called are those registered when
    /// it began and still registered at their turn; one may register (called
    /// from the next broadcast on), unregister or Destroy. Raises nothing but
    /// std::bad_alloc and what the callbacks raise.
    bool Broadcast(powerMessage_t message);
    void SetBroadcastMessages(bool on) { broadcastMessages = on; }
    bool GetBroadcastMessages() const { return broadcastMessages; }

    EventBroadcaster& operator=(const EventBroadcaster&) = default;

private:
    EventBroadcaster() = default;
    EventBroadcaster(const EventBroadcaster&) = default;
    virtual ~EventBroadcaster() = default;

    bool broadcastMessages = true;
};

}  // namespace Core::PowerManagement

OVCORE_API_END
