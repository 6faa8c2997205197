#include "ovcore/events/OvBroadcaster.h"

#include <algorithm>

#include "ovcore/events/OvListener.h"
#include "ovcore/runtime/XError.h"

namespace {

// The walk of a broadcast: the number of listeners is read once; listeners
// added meanwhile get no call, and one that leaves closes its gap, so the one
// after it moves down and is passed over this time. `send` makes each call.
template <class Send>
void EachListening(const OvBroadcaster& b, Send&& send) {
    if (!b.IsBroadcasting()) return;
    const int32_t n = b.CountListeners();
    for (int32_t position = 1; position <= n; ++position) {
        OvListener* l = b.NthListener(position);
        if (l && l->IsListening()) send(l);
    }
}

}  // namespace

OvBroadcaster::~OvBroadcaster() {
    const int32_t n = CountListeners();
    // A destructor cannot pass a listener's error on: it is logged, and the
    // other listeners still learn of the death.
    EachListening(*this, [this](OvListener* l) {
        ovcore::detail::RunSuppressed([&] { l->ListenToMessage(kOvMessageDead, this); });
    });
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
    EachListening(*this, [&](OvListener* l) { l->ListenToMessage(message, data); });
}

OvListener* OvBroadcaster::NthListener(int32_t position) const {
    if (position < 1 || position > CountListeners()) return nullptr;
    return mListeners[static_cast<size_t>(position - 1)];
}
