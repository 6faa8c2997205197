// What the language state offers the parts above it: the state's generation
// and the one way to change the state, the installed loader and hook as the
// command entry asks about them, and the variable reads and writes that
// remember where a name was found (QueltState.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "ovcore/quelt/QueltState.h"
#include "ovcore/quelt/QueltValue.h"

namespace ovcore::detail {

// ---- the state's generation ----

template <class T>
class StatePart;

/// The generation of the language state: what a command line means beyond
/// its text (the registry's definitions and templates, the host's
/// dictionaries and routines, the pre-processing hook, the flags, the
/// scripts' set-up) and where each variable and constant is (the entries of
/// every scope and which locals are the running level's; never a value). A
/// prepared line, its refusal, a remembered look-up of the registry and a
/// remembered place of a variable hold while the generation does.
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

/// A part of the language state: read through ->, * and Read(), changed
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

// ---- the host's routines as the command entry sees them ----

/// Whether the host installed a command loader (SetLoadCommandRsrcRoutine).
bool QueltCommandLoaderInstalled();
/// Installs hook as SetPreprocess does, known to leave the lines it does not
/// take as they were (the scripts' on-handler hook), so those lines may run
/// from their prepared form. Raises nothing.
void SetLineKeepingPreprocess(QueltPreprocessProc hook);
/// Whether the installed hook is one SetLineKeepingPreprocess installed.
bool PreprocessKeepsLines();

// ---- variables, remembered ----

/// A number read from a variable's text, with the text it was read from:
/// reading the same text again gives the same number.
struct NumberMemo {
    std::string text;
    value_t value = QueltEmptyValue();
    bool held = false;
};

/// TextToValue(text, valAny), from memo when it holds text's number (it
/// then holds the number read now). Raises memory errors.
value_t ReadVariableText(const std::string& text, NumberMemo* memo);

/// SetVariable with n's decimal text; a later read of that text while no
/// variable was written since answers n without reading the text. Raises
/// as SetVariable.
void SetVariableInteger(const char* name, int32_t n, scope_t scope);

/// Where a variable's name was last found (null: nowhere), valid while the
/// state's generation is the one noted: it moves whenever a variable or
/// constant is made or forgotten or the locals change, never when a value
/// does.
struct VariableSlot {
    uint64_t generation = 0;
    const std::string* text = nullptr;
    NumberMemo number;
};

/// ReadVariable through slot: looks the name up only when the state's
/// generation moved since slot was filled. Raises as ReadVariable.
bool ReadVariableAt(const char* name, VariableSlot* slot, value_t* result);

}  // namespace ovcore::detail
