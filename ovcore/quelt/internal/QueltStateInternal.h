// What the language state offers the parts above it (QueltState.cpp): the
// installed loader and hook as the command entry asks about them, and the
// variable reads and writes that remember where a name was found. The
// state's generation is QueltGeneration.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ovcore/quelt/QueltState.h"
#include "ovcore/quelt/QueltValue.h"
#include "ovcore/quelt/internal/QueltGeneration.h"

namespace ovcore::detail {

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

/// Which locals were the running level's, and how many entries they held.
struct LocalsMark {
    uint64_t identity = 0;
    size_t entries = 0;
    bool operator==(const LocalsMark&) const = default;
};

/// Where a variable's name was last found (null: nowhere), valid while the
/// state's generation is the one noted (it moves whenever a global or
/// constant is made or forgotten, never when a value is written) and the
/// running level's locals are the ones noted, holding as many entries.
struct VariableSlot {
    uint64_t generation = 0;
    LocalsMark locals;
    const std::string* text = nullptr;
    NumberMemo number;
};

/// ReadVariable through slot: looks the name up only when the state's
/// generation moved or the locals changed since slot was filled. Raises as
/// ReadVariable.
bool ReadVariableAt(const char* name, VariableSlot* slot, value_t* result);

}  // namespace ovcore::detail
