// The clocks the host's player runs on. APlayerClock keeps what every clock
// shares (the time slip, the transfer ratio, and the links that tie one
// clock's drift to another) and declares what a concrete clock supplies;
// AKernelClock is the base of clocks driven by a kernel-mode timing source,
// which never correct their own drift. The concrete clocks live in the host.
//
// Clocks are not locked: a clock and its drift partners are used from one
// thread at a time.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/object/AObject.h"

OVCORE_API_BEGIN

/// The base of the objects a clock calls back.
class PlayerClockCBClient {
public:
    PlayerClockCBClient() = default;
    PlayerClockCBClient(const PlayerClockCBClient&) = default;
    PlayerClockCBClient& operator=(const PlayerClockCBClient&) = default;
    virtual ~PlayerClockCBClient() = default;

    /// The host's callback.
    virtual void ClockCB() = 0;

    unsigned char ClientWantsKernelClockCB() const { return wantsKernelClockCB; }
    void SetClientWantsKernelClockCB(unsigned char wants) { wantsKernelClockCB = wants; }

private:
    unsigned char wantsKernelClockCB = 0;
};

/// The base of the objects called from a kernel clock.
class PlayerClockCBKernelClient : public PlayerClockCBClient {
public:
    /// False here.
    virtual bool ClockClientCB();
    /// The host's kernel-side callback.
    virtual void KernelClockCB() = 0;
};

class APlayerClock : public AObject {
public:
    /// Time slip 0, transfer ratio 1.0, no drift partners.
    APlayerClock() = default;
    /// Copies the time slip and the transfer ratio. The copy follows and
    /// leads no clock: the partners of the source do not point at it.
    APlayerClock(const APlayerClock& other);
    /// Copies the time slip and the transfer ratio; this clock keeps its own
    /// drift partners, which still point at it.
    APlayerClock& operator=(const APlayerClock& other);
    /// Unlinks this clock from its drift partners (those that point at it).
    ~APlayerClock() noexcept(false) override;

    // What each concrete clock supplies; the bodies here are fatal
    // ("Class %s should have implemented this method!") and answer nothing.
    virtual void SetPlayRate(double rate) = 0;
    virtual double GetPlayRate() = 0;
    virtual bool IsPlayrateOne() = 0;
    virtual void SetCBInfo(PlayerClockCBClient* client, int64_t start, int64_t period);
    virtual void StartCBs();
    virtual void StopCBs();
    virtual void PreLoad(float seconds);
    virtual void ResetSampleRate();

    /// Keeps the largest slip reported (signed).
    virtual void SetTimeSlip(int64_t slip);
    virtual int64_t GetTimeSlip();
    virtual void InitTimeSlip();
    virtual void SetTransferRatio(double ratio);
    virtual double GetTransferRatio();
    /// Makes `leader` the clock this one follows: null ends following, this
    /// clock itself ends both of its links. Every earlier partner is unlinked
    /// first, so no clock is left pointing at a clock that no longer points
    /// back.
    virtual void PreventDrift(APlayerClock* leader);
    /// Nothing here.
    virtual void CorrectDrift();

    APlayerClock* DriftLeader() const { return driftLeader; }
    APlayerClock* DriftFollower() const { return driftFollower; }

private:
    void UnlinkLeader();
    void UnlinkFollower();

    int64_t timeSlip = 0;
    double transferRatio = 1.0;
    APlayerClock* driftLeader = nullptr;
    APlayerClock* driftFollower = nullptr;
};

class AKernelClock : public APlayerClock {
public:
    OV_DECLARE_CLASS(AKernelClock, APlayerClock)

    /// Fatal: "CorrectDrift should never be called on AKernelClock in user mode".
    void CorrectDrift() override;
    /// What each concrete kernel clock supplies.
    virtual void KernelTick() = 0;
};

OVCORE_API_END
