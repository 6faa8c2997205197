// The generation of the language state and the one way to move it: every
// part of the state is a StatePart, whose Change() moves the generation;
// nothing else can. Below the registry and the state, which keep their parts
// in it, and the prepared lines and remembered look-ups, which hold while it
// does.
//
// Threads: the language's thread only (the console's), as the state it counts.
#pragma once

#include <cstdint>

namespace ovcore::detail {

template <class T>
class StatePart;

/// The generation of the language state: what a command line means beyond
/// its text (the registry's definitions and templates, the host's
/// dictionaries and routines, the pre-processing hook, the flags, the
/// scripts' set-up) and which constants and globals there are (never a
/// value). A prepared line, its refusal, a remembered look-up of the
/// registry and a remembered place of a variable hold while the generation
/// does (a place in the locals, while the locals are also the same).
class StateGeneration {
public:
    static uint64_t Now() { return counter_; }

private:
    // The one path that moves it: every part of the state is a StatePart.
    template <class T>
    friend class StatePart;
    static void Move() { ++counter_; }
    static inline uint64_t counter_ = 1;
};

/// A part of the language state: read through -> and *, changed
/// only through Change(), which moves the generation first. State kept
/// anywhere else cannot move the generation, so a path that changes the
/// state cannot leave a prepared line or a remembered look-up stale.
/// Members a part declares mutable (a variable's value) are written through
/// the reading side: they are not what a line means.
template <class T>
class StatePart {
public:
    const T* operator->() const { return &value_; }
    const T& operator*() const { return value_; }
    /// The state to change, the generation moved.
    T& Change() {
        StateGeneration::Move();
        return value_;
    }

private:
    T value_{};
};

}  // namespace ovcore::detail
