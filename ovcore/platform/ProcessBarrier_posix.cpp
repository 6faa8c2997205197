#include "ovcore/platform/ProcessBarrier.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace ovcore::platform {
namespace {

bool SystemEnable() { return syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0; }
void SystemBarrier() { syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0); }

std::atomic<bool (*)()> gEnable{nullptr};
std::atomic<void (*)()> gBarrier{nullptr};

}  // namespace

bool EnableProcessWideBarrier() {
    // ThreadSanitizer cannot see the ordering a barrier gives, so under it
    // no caller may rely on one.
#if defined(__SANITIZE_THREAD__)
    return false;
#else
    const auto enable = gEnable.load(std::memory_order_acquire);
    return (enable ? enable : SystemEnable)();
#endif
}

void ProcessWideBarrier() {
    const auto barrier = gBarrier.load(std::memory_order_acquire);
    (barrier ? barrier : SystemBarrier)();
}

ProcessBarrierProvider SetProcessBarrierProviderForTesting(const ProcessBarrierProvider& provider) {
    ProcessBarrierProvider previous{gEnable.exchange(provider.enable), gBarrier.exchange(provider.barrier)};
    if (!previous.enable) previous.enable = SystemEnable;
    if (!previous.barrier) previous.barrier = SystemBarrier;
    return previous;
}

}  // namespace ovcore::platform
