/*
 * Asks the kernel for the calling thread's id once and caches it per thread.
 */
#include "ovcore/platform/ThreadId.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace ovcore::platform {
uint32_t CurrentThreadId() {
    thread_local const uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
    return id;
}
}  // namespace ovcore::platform
