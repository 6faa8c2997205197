#include "ovcore/events/AClaimant.h"

#include "ovcore/events/internal/ClaimTrace.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"

using ovcore::detail::ClaimTrace;

AClaimant::AClaimant(ClaimPriority p) : priority(p) {}

AClaimant::~AClaimant() {
    ovcore::detail::DestroyingNames names(ovcore::detail::DestroyingNames::kClaimant);
    if (GetClaimTraceLevel())
        dprintf("...Claimant at %s being DESTROYED\n", ovcore::detail::ClaimantName(this));
    for (AClaim* c : claims) {
        if (c) AClaimant::Release(c);
    }
    AClaim::ReleaseHeldBy(this);
}

unsigned char AClaimant::ClaimObject(AClaim* c) {
    if (ResourceToIndex(c) >= 0) return true;
    // A fifth claim has no slot: refused before anyone is asked to yield.
    const int32_t slot = ResourceToIndex(nullptr);
    if (slot < 0) return false;
    ClaimTrace("%s claiming %s at priority %s", this, c, priority, +2);
    const unsigned char granted = c->Claim(this, priority);
    if (granted) Enter(c, slot);
    return granted;
}

void AClaimant::Release(AClaim* c) {
    const int32_t slot = ResourceToIndex(c);
    if (slot < 0 || !c) return;
    ovcore::detail::ClaimWatch watch(c);
    c->Release(this);
    claims[slot] = nullptr;
    if (watch.claim) {
        ClaimTrace("%s released %s", this, c, eUnspecified, -2);
    } else {
        // The claim's own Release destroyed it: its name is no longer asked.
        ovcore::detail::DestroyingNames names(ovcore::detail::DestroyingNames::kClaim);
        ClaimTrace("%s released %s", this, c, eUnspecified, -2);
    }
}

unsigned char AClaimant::IsClaimed(AClaim* c) { return c->IsClaimed(this); }

unsigned char AClaimant::RequestYield(AClaim* c, ClaimPriority p) {
    if (p != eDestruction && p < priority) {
        ClaimTrace("%s NOT yielding %s", this, c, p, 0);
        return false;
    }
    ClaimTrace("%s yielding %s", this, c, p, 0);
    Release(c);
    return true;
}

const char* AClaimant::ClassName() { return "AClaimant"; }

int32_t AClaimant::ResourceToIndex(AClaim* c) const {
    for (int32_t i = 0; i < kSlots; ++i) {
        if (claims[i] == c) return i;
    }
    return -1;
}

void AClaimant::Enter(AClaim* c, int32_t slot) {
    // The yield Claim waited for is host code: a claim this claimant made
    // meanwhile may have taken the slot, or this one may be listed already.
    if (ResourceToIndex(c) >= 0) return;
    if (claims[slot]) slot = ResourceToIndex(nullptr);
    // No slot left: held outside the table, as a direct Claim is (released
    // when this claimant dies).
    if (slot >= 0) claims[slot] = c;
}

void AClaimant::ForgetClaim(AClaim* c) {
    const int32_t slot = ResourceToIndex(c);
    if (slot >= 0 && c) claims[slot] = nullptr;
}
