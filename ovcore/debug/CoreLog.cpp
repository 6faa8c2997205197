/*
 * Answers an event-logging interface without logging: definitions are refused, records are
 * dropped, and the subsystem query reads switches that stay clear. ThreadTimes is independent of
 * that and does real work, turning successive clock readings into intervals.
 */
#include "ovcore/debug/CoreLog.h"

#include <atomic>

#include "ovcore/runtime/UIThreadSafeInstalls.h"

namespace {
constexpr int kSubsystems = 7;
// Nothing in this library sets a switch; they exist so that the query has
// something to answer. Atomic because Init may run while others ask.
constinit std::atomic<unsigned char> subSysLogging[kSubsystems] = {};
}  // namespace

void CoreLog_Init(bool, bool) {
    // Relaxed order is enough because no other data is published through a switch.
    for (auto& on : subSysLogging) on.store(0, std::memory_order_relaxed);
}

bool CoreLogIsSubSysLogging(int16_t subsystem) {
    // The range test must come first: 6 is the last slot, and a negative id or 7 stops here before
    // indexing the array.
    return subsystem >= 0 && subsystem < kSubsystems &&
           subSysLogging[subsystem].load(std::memory_order_relaxed) != 0;
}

void CoreLogSetSubSysLogging(int16_t, bool) {}

bool CoreLogDefineEvent(int, const char*, const char*) { return false; }
bool CoreLogDefineState(int, int, const char*) { return false; }
bool CoreLogInitBuffer(const char*, const char*, void**, int32_t) { return false; }
bool CoreLogDefineEventAsThreadCreationTime(int, const char*) { return false; }
bool CoreLogDefineEventAsThreadExitTime(int, const char*) { return false; }
bool CoreLogDefineEventAsThreadKernelTime(int, const char*) { return false; }
bool CoreLogDefineEventAsThreadUserTime(int, const char*) { return false; }

void CoreLog_FlushBuffers(void*) {}
void CoreLogLong(int16_t, int, int32_t, void*) {}
void CoreLogDouble(int16_t, int, double, void*) {}
void CoreLogString(int16_t, int, char*, void*) {}

void CoreLog_LogTestEvents() { dprintf("\n CoreLog not available... no ELOG\n"); }

// The zeros come from the field initialisers, so a field added with one is cleared too.
void ThreadTimes::ClearAllTimes() { *this = ThreadTimes(); }

uint32_t ThreadTimes::GetElapsedKernelTime(uint32_t now) {
    // Unsigned subtraction survives one wrap of the clock: from 0xFFFFFFF0 to 0x10 gives 0x20.
    // After construction or clearing, the first call answers now itself.
    const uint32_t elapsed = now - kernelTime;
    kernelTime = now;
    return elapsed;
}

uint32_t ThreadTimes::GetElapsedUserTime(uint32_t now) {
    // Must precede the store, or the difference would be 0.
    const uint32_t elapsed = now - userTime;
    userTime = now;
    return elapsed;
}
