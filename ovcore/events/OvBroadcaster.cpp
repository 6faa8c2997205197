#include "ovcore/events/OvBroadcaster.h"

#include <algorithm>

#include "ovcore/events/OvListener.h"

OvBroadcaster::~OvBroadcaster() {
    const int32_t n = CountListeners();
    BroadcastMessage(kOvMessageDead, this);
    // The list itself is left as it is; positions a listener left during the
    // 'Dead' broadcast are passed over.
    for (int32_t position = 1; position <= n; ++position) {
        if (OvListener* l = NthListener(position)) l->RemoveBroadcaster(this);
    }
}

void OvBroadcaster::AddListener(OvListener* l) {
    mListeners.push_back(l);
    l->AddBroadcaster(this);
}

void OvBroadcaster::RemoveListener(OvListener* l) {
    const auto at = std::find(mListeners.begin(), mListeners.end(), l);
    if (at != mListeners.end()) mListeners.erase(at);
    l->RemoveBroadcaster(this);
}

void OvBroadcaster::BroadcastMessage(int32_t message, void* data) {
    if (!broadcasting) return;
    // Listeners added meanwhile get no call; one that leaves closes its gap,
    // so the one after it moves down and is passed over this time.
    const int32_t n = CountListeners();
    for (int32_t position = 1; position <= n; ++position) {
        OvListener* l = NthListener(position);
        if (l && l->IsListening()) l->ListenToMessage(message, data);
    }
}

OvListener* OvBroadcaster::NthListener(int32_t position) const {
    if (position < 1 || position > CountListeners()) return nullptr;
    return mListeners[static_cast<size_t>(position - 1)];
}
