/*
 * Keeps time in microseconds taken from the platform's monotonic nanosecond counter. Readings
 * subtract the start time or the mark from Now, and waits poll Now until enough has passed.
 * WaitRemainingTime consumes the mark that MarkStartTime sets.
 */
#include "ovcore/media/TIMERDevice.h"

#include "ovcore/platform/Time.h"

namespace pl = ovcore::platform;

TIMERDevice::TIMERDevice() : frequency(pl::kNanosecondsPerSecond) { startTime = Now(); }

int64_t TIMERDevice::Now() const {
    // counter * 1e6 would leave 64 bits after hours of uptime at 1 GHz.
    const int64_t counter = pl::MonotonicNanoseconds();
    return counter / frequency * 1'000'000 + counter % frequency * 1'000'000 / frequency;
}

void TIMERDevice::DeltaTime(int64_t*, int64_t* delta) {
    const int64_t d = Now() - startTime;
    *delta = d < 0 ? 0 : d;
}

void TIMERDevice::GetCurTime(int64_t* t) { *t = Now() - startTime; }

void TIMERDevice::GetTimeSinceMark(int64_t* t) {
    // Only the time is filled in; marked stays false, so a later WaitRemainingTime still counts
    // from its own call.
    if (!marked) markTime = startTime;
    *t = Now() - markTime;
}

void TIMERDevice::MarkStartTime() {
    markTime = Now();
    marked = true;
}

void TIMERDevice::WaitAbsoluteTime(uint32_t micros, unsigned char maySleep) {
    if (micros == 0) return;
    const int64_t t0 = Now();
    for (;;) {
        // Differences are taken in 32 bits, as the waits always were.
        const auto elapsed = static_cast<uint32_t>(Now() - t0);
        if (elapsed >= micros) return;
        // Below 2048 microseconds left the mask gives zero and the loop spins, which leaves room
        // for a sleep that overruns.
        if (maySleep && ((micros - elapsed) & 0xF800)) pl::SleepMs(1);
    }
}

void TIMERDevice::WaitRemainingTime(uint32_t micros) {
    if (micros == 0) return;
    if (!marked) markTime = Now();
    const auto mark = static_cast<uint32_t>(markTime);
    while (static_cast<uint32_t>(static_cast<uint32_t>(Now()) - mark) < micros) {
    }
    marked = false;
}
