/*
 * Supplies a monotonic nanosecond counter, its frequency and a millisecond sleep, each through a
 * replaceable provider.
 */
#include "ovcore/platform/PerformanceCounter.h"

#include <ctime>

namespace ovcore::platform {
namespace {

int64_t SystemCounter() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole seconds become nanoseconds, so 3 s and 5 ns give 3000000005. The frequency below must
    // match this unit.
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

int64_t SystemFrequency() { return 1'000'000'000; }

void SystemSleepMs(uint32_t ms) {
    // tv_nsec must stay below one second, hence the split: 2500 ms is 2 s and 500000000 ns.
    timespec wait{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
    // nanosleep writes the time left back into wait, so each retry sleeps only the remainder.
    while (nanosleep(&wait, &wait) != 0) {
    }  // a signal cuts the sleep short: sleep the rest
}

constexpr PerformanceCounterCalls kSystem{&SystemCounter, &SystemFrequency, &SystemSleepMs};
constinit Provider<PerformanceCounterCalls> gProvider{&kSystem};

}  // namespace

Provider<PerformanceCounterCalls>& PerformanceCounterProvider() { return gProvider; }

int64_t PerformanceCounter() { return gProvider.Get().counter(); }

int64_t PerformanceFrequency() { return gProvider.Get().frequency(); }

void PerformanceSleepMs(uint32_t ms) { gProvider.Get().sleepMs(ms); }

}  // namespace ovcore::platform
