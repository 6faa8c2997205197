// An observer pair: a broadcaster keeps the list of its listeners, a listener
// the list of its broadcasters, both sides stay in step, and a broadcast
// hands a message code and a data pointer to every listener that is
// listening. A dying broadcaster sends 'Dead' with itself as data.
//
// No locking: a broadcaster and its listeners are used from one thread at a
// time. A listener may detach itself (or others), or delete the broadcaster,
// while it receives.
#pragma once

#include <cstdint>
#include <vector>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

class OvListener;

/// The message a broadcaster sends as it dies, with itself as data.
inline constexpr int32_t kOvMessageDead = 0x44656164;  // 'Dead'

class OvBroadcaster {
public:
    OvBroadcaster() = default;
    /// Takes the flag; the list of the copy starts empty.
    OvBroadcaster(const OvBroadcaster& other) : broadcasting(other.broadcasting) {}
    /// Copies the flag only: each broadcaster keeps its own list (sharing one
    /// would free it twice).
    OvBroadcaster& operator=(const OvBroadcaster& other) {
        if (this != &other) broadcasting = other.broadcasting;
        return *this;
    }
    /// Broadcasts 'Dead' (while broadcasting), then detaches every listener
    /// in its list, those added during 'Dead' included. An error a listener
    /// raises on 'Dead' is logged ("xsuppressed") and the broadcast goes on.
    /// A broadcast of this broadcaster that was running (a listener deleted
    /// it while receiving) ends without another call. Raises nothing.
    virtual ~OvBroadcaster();

    /// Appends `l` (twice added, twice listed) and links this to it. Raises
    /// std::bad_alloc when either list cannot grow, neither side changed.
    void AddListener(OvListener* l);
    /// Removes the first entry of `l`, closing the gap, and unlinks this from it.
    void RemoveListener(OvListener* l);
    /// Calls ListenToMessage(message, data) of each listener listed when the
    /// broadcast began that still sits at its position and is listening; ends
    /// at once when a listener deletes the broadcaster. Raises what a
    /// listener raises.
    void BroadcastMessage(int32_t message, void* data);

    void StartBroadcasting() { broadcasting = 1; }
    void StopBroadcasting() { broadcasting = 0; }
    unsigned char IsBroadcasting() const { return broadcasting; }
    /// Number of entries in the list (a listener added twice counts twice).
    int32_t CountListeners() const { return static_cast<int32_t>(mListeners.size()); }
    /// The listener at 1-based `position`, or null outside the list.
    OvListener* NthListener(int32_t position) const;

private:
    // A broadcast running on this broadcaster; the destructor marks each, so
    // one whose listener deleted the broadcaster stops instead of reading it.
    struct Running {
        bool gone = false;
        Running* outer = nullptr;
    };
    template <class Send>
    void EachListening(Send&& send);

    std::vector<OvListener*> mListeners;
    unsigned char broadcasting = 1;
    Running* mRunning = nullptr;  // the innermost; never copied
};

OVCORE_API_END
