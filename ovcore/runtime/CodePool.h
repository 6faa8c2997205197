// Error codes are held by pointer and must outlive every copy of an error.
// A code made at run time is interned here for the life of the process.
//
// Threads: any thread; the pool takes its own lock.
#pragma once

#include <string_view>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// Answers a stable pointer to a copy of `text`; equal texts share one copy.
/// Raises nothing (the pool only grows; codes are few).
const char* OvInternCode(std::string_view text);

OVCORE_API_END
