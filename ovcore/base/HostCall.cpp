// The host-call door's report of a lock held across a call-out.
#include "ovcore/base/HostCall.h"

#include <cstdio>
#include <cstdlib>

namespace ovcore {

void HostCallWithLockHeld(int held) noexcept {
    std::fprintf(stderr, "ovcore: %d library lock(s) held across a call into host code\n", held);
    std::abort();
}

void RaiseWithLockHeld(int held) noexcept {
    std::fprintf(stderr, "ovcore: %d library lock(s) held where an error is raised (it calls host code)\n",
                 held);
    std::abort();
}

}  // namespace ovcore
