// The objects a document read may leave behind, kept so that a test can
// sweep up what a failed read leaves to the objects holding it: graph nodes
// (told through ovtest::gNodeLife, also those whose Get never ran) and
// placeholders (told through the object log routines).
#pragma once

#include <set>

#include "ovcore/object/AObject.h"

#include "Node.h"

namespace ovtest::live {

inline std::set<AObject*> gLive;

inline void TrackNode(AObject* o, bool alive) {
    if (alive)
        gLive.insert(o);
    else
        gLive.erase(o);
}

inline void TrackCreated(AObject* o) {
    if (o->IsInstanceOf("AUnknown")) gLive.insert(o);
}
inline void TrackDisposed(AObject* o) { gLive.erase(o); }

/// Disposes of every object still alive.
inline void Sweep() {
    while (!gLive.empty()) (*gLive.begin())->Dispose();
}

/// Installs the routines above; StopTracking removes them.
inline void StartTracking() {
    gNodeLife = TrackNode;
    AObject::InstallLogRoutines(TrackCreated, TrackDisposed);
}
inline void StopTracking() {
    AObject::InstallLogRoutines(nullptr, nullptr);
    gNodeLife = nullptr;
}

}  // namespace ovtest::live
