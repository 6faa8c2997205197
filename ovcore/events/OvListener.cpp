/*
 * Drops a listener's links to its broadcasters.
 */
#include "ovcore/events/OvListener.h"

#include <algorithm>

// RemoveListener calls RemoveBroadcaster back, which erases one entry, so the loop ends.
OvListener::~OvListener() {
    while (!mBroadcasters.empty()) mBroadcasters.back()->RemoveListener(this);
}

void OvListener::RemoveBroadcaster(OvBroadcaster* b) {
    const auto at = std::find(mBroadcasters.begin(), mBroadcasters.end(), b);
    if (at != mBroadcasters.end()) mBroadcasters.erase(at);
}
