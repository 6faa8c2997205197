/*
 * Holds the state that clocks share and the two-way drift links between them, while the playback
 * operations end in SubclassResponsibility. The links are plain pointers that own nothing and are
 * changed in pairs. PreventDrift drops the old links on both sides before tying new ones, and the
 * destructor drops both, so no partner keeps a pointer to a destroyed clock.
 */
#include "ovcore/media/APlayerClock.h"

#include "ovcore/runtime/Fatal.h"

bool PlayerClockCBKernelClient::ClockClientCB() { return false; }

APlayerClock::APlayerClock(const APlayerClock& other)
    : AObject(other), timeSlip(other.timeSlip), transferRatio(other.transferRatio) {}

APlayerClock& APlayerClock::operator=(const APlayerClock& other) {
    if (this != &other) {
        AObject::operator=(other);
        timeSlip = other.timeSlip;
        transferRatio = other.transferRatio;
    }
    return *this;
}

APlayerClock::~APlayerClock() noexcept(false) {
    UnlinkLeader();
    UnlinkFollower();
}

void APlayerClock::SetPlayRate(double) { SubclassResponsibility(); }

double APlayerClock::GetPlayRate() {
    SubclassResponsibility();
    return 0.0;
}

bool APlayerClock::IsPlayrateOne() {
    SubclassResponsibility();
    return false;
}

void APlayerClock::SetCBInfo(PlayerClockCBClient*, int64_t, int64_t) { SubclassResponsibility(); }

void APlayerClock::StartCBs() { SubclassResponsibility(); }

void APlayerClock::StopCBs() { SubclassResponsibility(); }

void APlayerClock::PreLoad(float) { SubclassResponsibility(); }

void APlayerClock::ResetSampleRate() { SubclassResponsibility(); }

void APlayerClock::SetTimeSlip(int64_t slip) {
    // Reports of 5 and then 3 leave 5. Starting from 0, a negative slip changes nothing;
    // InitTimeSlip starts the maximum over.
    if (slip > timeSlip) timeSlip = slip;
}

int64_t APlayerClock::GetTimeSlip() { return timeSlip; }

void APlayerClock::InitTimeSlip() { timeSlip = 0; }

void APlayerClock::SetTransferRatio(double ratio) { transferRatio = ratio; }

double APlayerClock::GetTransferRatio() { return transferRatio; }

void APlayerClock::UnlinkLeader() {
    if (driftLeader && driftLeader->driftFollower == this) driftLeader->driftFollower = nullptr;
    driftLeader = nullptr;
}

void APlayerClock::UnlinkFollower() {
    if (driftFollower && driftFollower->driftLeader == this) driftFollower->driftLeader = nullptr;
    driftFollower = nullptr;
}

// If A leads B and C calls this with A, B loses its leader before A and C are tied together. C's
// own follower stays, so clocks can form a chain.
void APlayerClock::PreventDrift(APlayerClock* leader) {
    UnlinkLeader();
    if (leader == this) {
        UnlinkFollower();
        return;
    }
    if (!leader) return;
    // The leader's earlier follower stops following it.
    leader->UnlinkFollower();
    leader->driftFollower = this;
    driftLeader = leader;
}

void APlayerClock::CorrectDrift() {}

void AKernelClock::CorrectDrift() {
    OV_FATAL("CorrectDrift should never be called on AKernelClock in user mode");
}
