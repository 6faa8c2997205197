// The receiving side of OvBroadcaster: a derived class gets the messages of
// every broadcaster it is linked to while it is listening.
#pragma once

#include <cstdint>
#include <vector>

#include "ovcore/base/Export.h"
#include "ovcore/events/OvBroadcaster.h"

OVCORE_API_BEGIN

class OvListener {
public:
    OvListener() = default;
    /// Takes the flag; the list of the copy starts empty.
    OvListener(const OvListener& other) : listening(other.listening) {}
    /// Copies the flag only: each listener keeps its own list.
    OvListener& operator=(const OvListener& other) {
        listening = other.listening;
        return *this;
    }
    /// Detaches from every broadcaster, the last linked first.
    virtual ~OvListener();

    /// Receives a broadcast message.
    virtual void ListenToMessage(int32_t message, void* data) = 0;

    void StartListening() { listening = 1; }
    void StopListening() { listening = 0; }
    unsigned char IsListening() const { return listening; }
    /// Number of entries in the list of broadcasters.
    int32_t CountBroadcasters() const { return static_cast<int32_t>(mBroadcasters.size()); }

protected:
    friend class OvBroadcaster;
    /// Change this side only; OvBroadcaster's AddListener/RemoveListener keep
    /// both sides in step.
    void AddBroadcaster(OvBroadcaster* b) { mBroadcasters.push_back(b); }
    void RemoveBroadcaster(OvBroadcaster* b);

private:
    std::vector<OvBroadcaster*> mBroadcasters;
    unsigned char listening = 1;
};

OVCORE_API_END
