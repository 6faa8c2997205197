#include "ovcore/platform/StackSpace.h"

#include <cstdint>
#include <pthread.h>

namespace ovcore::platform {

namespace {

// The low end of this thread's stack, read once (0: not known).
uintptr_t StackLowEnd() noexcept {
    thread_local const uintptr_t low = [] {
        uintptr_t found = 0;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return found;
        void* base = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &base, &size) == 0) found = reinterpret_cast<uintptr_t>(base);
        pthread_attr_destroy(&attr);
        return found;
    }();
    return low;
}

}  // namespace

size_t StackSpaceLeft() noexcept {
    const uintptr_t low = StackLowEnd();
    // The frame's own address: a local's may sit on a sanitizer's fake stack.
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (low == 0) return SIZE_MAX;
    return here > low ? static_cast<size_t>(here - low) : 0;
}

}  // namespace ovcore::platform
