// A hook that lets the tests reach text lengths past 32 bits without
// allocating gigabytes. Not installed: a host never needs it.
#pragma once

#include <cstddef>
#include <cstdint>

/// While not 0, every length a text measures or sums (a C text's in the
/// constructor, each side's in a concatenation, the 8-bit form's when it is
/// widened) counts bias more for the size checks only; the text copied is
/// the real one. 0 switches it off.
void SetTextLengthBiasForTesting(int64_t bias);
/// Makes a translation entry's Put measure its key, path and context with
/// measure instead of strlen (null: strlen again), so tests reach lengths
/// past 32 bits without gigabytes of text. Raises nothing.
void SetEntryStringLengthForTesting(size_t (*measure)(const char* s));
