#include "ovcore/platform/ProcessBarrier.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "ovcore/platform/internal/SanitizerBuild.h"

namespace ovcore::platform {
namespace {

bool SystemEnable() { return syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0; }
void SystemBarrier() { syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0); }

constexpr ProcessBarrierCalls kHostBarrier{&SystemEnable, &SystemBarrier};
constinit Provider<ProcessBarrierCalls> gBarrier{&kHostBarrier};

}  // namespace

Provider<ProcessBarrierCalls>& ProcessBarrierProvider() { return gBarrier; }

bool EnableProcessWideBarrier() {
    // ThreadSanitizer cannot see the ordering a barrier gives, so under it
    // no caller may rely on one.
#if OVCORE_TSAN
    return false;
#else
    return gBarrier.Get().enable();
#endif
}

void ProcessWideBarrier() { gBarrier.Get().barrier(); }

}  // namespace ovcore::platform
