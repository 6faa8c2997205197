#include "ovcore/events/OvBroadcaster.h"

#include <algorithm>

#include "ovcore/base/HostCall.h"
#include "ovcore/base/ScopeExit.h"
#include "ovcore/events/OvListener.h"
#include "ovcore/runtime/XError.h"

// The walk of a broadcast: the number of listeners is read once; listeners
// added meanwhile get no call, and one that leaves closes its gap, so the one
// after it moves down and is passed over this time. `send` makes each call.
// A listener may delete the broadcaster: the walk then ends untouched.
template <class Send>
void OvBroadcaster::EachListening(Send&& send) {
    if (!IsBroadcasting()) return;
    Running running{false, mRunning};
    mRunning = &running;
    struct Pop {
        OvBroadcaster* b;
        Running& running;
        ~Pop() {
            if (!running.gone) b->mRunning = running.outer;
        }
    } pop{this, running};
    const int32_t n = CountListeners();
    for (int32_t position = 1; position <= n && !running.gone; ++position) {
        OvListener* l = NthListener(position);
        if (l && l->IsListening()) send(l);
    }
}

OvBroadcaster::~OvBroadcaster() {
    // A destructor cannot pass a listener's error on: it is logged, and the
    // other listeners still learn of the death.
    EachListening([this](OvListener* l) {
        ovcore::detail::RunSuppressed([&] {
            ovcore::CallHost(&OvListener::ListenToMessage, l, kOvMessageDead, static_cast<void*>(this));
        });
    });
    for (Running* r = mRunning; r; r = r->outer) r->gone = true;
    // Every link goes, also those made during the 'Dead' broadcast.
    for (OvListener* l : mListeners) l->RemoveBroadcaster(this);
}

void OvBroadcaster::AddListener(OvListener* l) {
    mListeners.push_back(l);
    // Both sides or neither: a listener that cannot list this is not listed
    // here either, or this would reach it after it died.
    ovcore::ScopeExit unlist([this] { mListeners.pop_back(); });
    l->AddBroadcaster(this);
    unlist.Release();
}

void OvBroadcaster::RemoveListener(OvListener* l) {
    const auto at = std::find(mListeners.begin(), mListeners.end(), l);
    if (at != mListeners.end()) mListeners.erase(at);
    l->RemoveBroadcaster(this);
}

void OvBroadcaster::BroadcastMessage(int32_t message, void* data) {
    EachListening([&](OvListener* l) { ovcore::CallHost(&OvListener::ListenToMessage, l, message, data); });
}

OvListener* OvBroadcaster::NthListener(int32_t position) const {
    if (position < 1 || position > CountListeners()) return nullptr;
    return mListeners[static_cast<size_t>(position - 1)];
}
