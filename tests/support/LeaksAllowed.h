// A guard under which allocations are not leaks to the leak checker, for
// objects the code under test leaves behind by design. Nothing without
// AddressSanitizer.
#pragma once

#include "ovcore/base/internal/Sanitizers.h"

#if OVCORE_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace ovtest {

#if OVCORE_ASAN
using LeaksAllowed = __lsan::ScopedDisabler;
#else
struct LeaksAllowed {
    ~LeaksAllowed() {}  // user-provided, like the disabler's: a guard, not an unused variable
};
#endif

}  // namespace ovtest
