// What the tests need to reach the base layer's limits cheaply. Not
// installed: a host never needs it.
#pragma once

#include <cstddef>

/// Makes ACharString measure C strings with measure instead of strlen (null:
/// strlen again), so tests reach lengths past 32 bits without gigabytes of
/// text. Raises nothing.
void SetCharStringLengthForTesting(size_t (*measure)(const char* s));
