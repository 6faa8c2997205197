// A high-resolution timer in microseconds over the platform's performance
// counter, with busy and sleeping waits. The usual cycle: MarkStartTime, the
// work of one period, WaitRemainingTime(period).
//
// A timer belongs to one thread at a time; nothing in it is locked.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

class TIMERDevice {
public:
    /// Reads the counter's frequency; the start time is now, with no mark.
    TIMERDevice();
    TIMERDevice(const TIMERDevice&) = default;
    TIMERDevice& operator=(const TIMERDevice&) = default;
    virtual ~TIMERDevice() = default;

    /// *delta = now - start, or 0 when that is negative; the first argument
    /// is not read.
    virtual void DeltaTime(int64_t* unused, int64_t* delta);
    /// *t = now - start.
    virtual void GetCurTime(int64_t* t);
    /// *t = now - the mark (the start when there is no mark, which becomes it).
    virtual void GetTimeSinceMark(int64_t* t);
    /// The mark becomes now.
    virtual void MarkStartTime();
    /// Waits `micros` from the call; with `maySleep`, sleeps 1 ms at a time
    /// while the time left has any of bits 11 to 15 set, else spins.
    virtual void WaitAbsoluteTime(uint32_t micros, unsigned char maySleep);
    /// Spins until `micros` have passed since the mark (since the call
    /// without one), then clears the mark. 0 returns at once, mark kept.
    virtual void WaitRemainingTime(uint32_t micros);

    /// Microseconds of the counter now: exact for any counter value
    /// (whole seconds and the remainder are scaled apart).
    int64_t Now() const;

private:
    int64_t startTime = 0;
    int64_t markTime = 0;
    int64_t frequency = 1;
    bool marked = false;
};

OVCORE_API_END
