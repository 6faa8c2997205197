#include "ovcore/events/AClaim.h"

#include <algorithm>
#include <vector>

#include "ovcore/base/HostCall.h"
#include "ovcore/events/AClaimant.h"
#include "ovcore/events/internal/ClaimTrace.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"

using ovcore::detail::ClaimTrace;
using ovcore::detail::ClaimWatch;

namespace {

// Every claim a constructor made, in order; created with the first claim and
// never deleted (a claim may be destroyed by a static destructor at exit).
std::vector<AClaim*>* _sClaimObjList = nullptr;

std::vector<AClaim*>& ClaimList() {
    if (!_sClaimObjList) _sClaimObjList = new std::vector<AClaim*>;
    return *_sClaimObjList;
}

// The innermost watch; each holds the next one out.
ClaimWatch* gClaimWatches = nullptr;

}  // namespace

ClaimWatch::ClaimWatch(AClaim* watched) : claim(watched), outer(gClaimWatches) { gClaimWatches = this; }

ClaimWatch::~ClaimWatch() { gClaimWatches = outer; }

AClaim::AClaim(ClaimKey k) : key(k) { ClaimList().push_back(this); }

AClaim::AClaim() { ClaimList().push_back(this); }

AClaim::AClaim(const AClaim& other) : key(other.key) { ClaimList().push_back(this); }

AClaim& AClaim::operator=(const AClaim& other) {
    if (this != &other) key = other.key;
    return *this;
}

AClaim::~AClaim() {
    ovcore::detail::DestroyingNames names(ovcore::detail::DestroyingNames::kClaim);
    if (GetClaimTraceLevel())
        dprintf("Claim at %08x being DESTROYED", static_cast<unsigned>(uintptr_t(this)));
    if (claimed && _pClient) {
        ClaimWatch watch(this);
        watch.holder = _pClient;
        // A destructor cannot pass the holder's error on: it is logged.
        ovcore::detail::RunSuppressed(
            [&] { ovcore::CallHost(&AClaimant::RequestYield, watch.holder, this, eDestruction); });
        // Yielded or not, the holder keeps no pointer to this claim; a holder
        // that deleted itself meanwhile has released it already.
        if (watch.holder) watch.holder->ForgetClaim(this);
        // The holder may have handed it on as it yielded: nobody keeps it.
        if (claimed && _pClient) _pClient->ForgetClaim(this);
    }
    auto& list = ClaimList();
    const auto at = std::find(list.begin(), list.end(), this);
    if (at == list.end()) return;
    const auto position = static_cast<size_t>(at - list.begin());
    list.erase(at);
    for (ClaimWatch* w = gClaimWatches; w; w = w->outer) {
        if (w->claim == this) w->claim = nullptr;
        if (position < w->next) --w->next;
    }
}

unsigned char AClaim::Claim(AClaimant* claimant, ClaimPriority p) {
    if (claimed) {
        if (!OV_CHECK(_pClient != NULL)) return false;
        if (_pClient == claimant) return true;
        ClaimWatch self(this);
        self.holder = _pClient;
        self.asker = claimant;
        const unsigned char yielded = ovcore::CallHost(&AClaimant::RequestYield, _pClient, this, p);
        if (!self.claim) return false;  // the holder destroyed it: nothing left to hold
        if (yielded) FreeYielded(self.holder);
        if (!self.asker) return false;  // destroyed meanwhile: nobody to grant it to
        // The holder handed it to this very claimant inside the yield.
        if (claimed && _pClient == claimant) return true;
    }
    if (!claimed) {
        claimed = 1;
        _pClient = claimant;
        ClaimTrace("%s claim to %s at priority %s GRANTED", claimant, this, p, 0);
        return true;
    }
    ClaimTrace("%s claim to %s at priority %s REJECTED", claimant, this, p, 0);
    return false;
}

void AClaim::Release(AClaimant* claimant) {
    if (claimed && _pClient == claimant) {
        Free();
        ClaimTrace("%s claim %s RELEASED", claimant, this, eUnspecified, 0);
    } else {
        ClaimTrace("%s attempted to release %s", claimant, this, eUnspecified, 0);
    }
}

void AClaim::FreeFrom(AClaimant* holder) {
    // A holder whose own RequestYield answered yes without releasing still
    // lists the claim: it would believe it holds it, and reach it after it died.
    if (holder) holder->ForgetClaim(this);
    Free();
}

void AClaim::FreeYielded(AClaimant* holder) {
    // Another claimant took the claim during the yield (the holder let it
    // go, and a claim made inside the yield was granted): it is that one's
    // now, and listed in its table, so it stays.
    if (claimed && _pClient != holder) return;
    FreeFrom(holder);
}

unsigned char AClaim::IsClaimed(AClaimant* asker) { return claimed && _pClient != asker; }

void AClaim::YieldAll(ClaimKey k, ClaimPriority p) {
    auto& list = ClaimList();
    // The count is read at every step and the watch keeps the position: a
    // yield may destroy or make claims.
    ClaimWatch walk(nullptr);
    while (walk.next < list.size()) {
        AClaim* c = list[walk.next++];
        if (c->key != k || !c->claimed || !c->_pClient) continue;
        walk.claim = c;
        walk.holder = c->_pClient;
        if (!ovcore::CallHost(&AClaimant::RequestYield, c->_pClient, c, p))
            +XError("Release of device failed", 0);
        if (walk.claim) walk.claim->FreeYielded(walk.holder);
        walk.claim = nullptr;
        walk.holder = nullptr;
    }
}

void AClaim::ReleaseHeldBy(AClaimant* claimant) {
    for (ClaimWatch* w = gClaimWatches; w; w = w->outer) {
        if (w->holder == claimant) w->holder = nullptr;
        if (w->asker == claimant) w->asker = nullptr;
    }
    auto& list = ClaimList();
    // A claim's Release may be the host's and destroy claims.
    ClaimWatch walk(nullptr);
    while (walk.next < list.size()) {
        AClaim* c = list[walk.next++];
        if (c->claimed && c->_pClient == claimant) c->Release(claimant);
    }
}

int32_t ClaimListCount() { return _sClaimObjList ? static_cast<int32_t>(_sClaimObjList->size()) : 0; }
