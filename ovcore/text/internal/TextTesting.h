// A hook that lets the tests reach text lengths past 32 bits without
// allocating gigabytes. Not installed: a host never needs it.
#pragma once

#include <cstdint>

/// While not 0, every length a text measures or sums (a C text's in the
/// constructor, each side's in a concatenation, the 8-bit form's when it is
/// widened) counts bias more for the size checks only; the text copied is
/// the real one. 0 switches it off.
void SetTextLengthBiasForTesting(int64_t bias);
