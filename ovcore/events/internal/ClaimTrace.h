// The trace of claims, yields and releases, shared by AClaim and AClaimant:
// process-wide level and indent, and the names the lines print.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ovcore/events/AClaim.h"

namespace ovcore::detail {

/// One trace line: blanks to the indent (at least one), "...", `format`
/// with its %s filled by the claimant's, the claim's and the priority's
/// names in that order (no other conversions), a line end,
/// through dprintf; then the indent moves by `indentChange` (never below 0).
/// Nothing at all, indent included, while the level is 0.
void ClaimTrace(const char* format, AClaimant* claimant, AClaim* claim, ClaimPriority p,
                int32_t indentChange);

/// While one lives, claim (or claimant) names print as "[AClaim](%08x)"
/// ("[AClaimant](%08x)"): the object's virtual ClassName is not safe to call
/// during its destruction.
class DestroyingNames {
public:
    enum Kind { kClaim, kClaimant };
    explicit DestroyingNames(Kind kind);
    ~DestroyingNames();
    DestroyingNames(const DestroyingNames&) = delete;
    DestroyingNames& operator=(const DestroyingNames&) = delete;

private:
    Kind kind_;
};

/// While one lives, the claims a host's routine destroys (through a yield or
/// a release it is asked for) are struck from it: `claim` turns null when the
/// watched claim is destroyed, and `next`, a position in the list of claims,
/// moves down when a claim before it leaves. A walk of the list or a claim
/// whose holder is asked to yield so never touches a freed claim nor passes
/// one over. Watches nest (a routine may walk again) and live on one thread,
/// as the claims do. A watched claimant (`holder`) turns null when it is
/// destroyed.
class ClaimWatch {
public:
    explicit ClaimWatch(AClaim* watched);
    ~ClaimWatch();
    ClaimWatch(const ClaimWatch&) = delete;
    ClaimWatch& operator=(const ClaimWatch&) = delete;

    AClaim* claim;
    size_t next = 0;
    /// A claimant to watch as well: null once it is destroyed.
    AClaimant* holder = nullptr;
    /// The claimant a Claim asks for: null once it is destroyed.
    AClaimant* asker = nullptr;

private:
    friend class ::AClaim;
    ClaimWatch* outer;
};

/// "%s(%08x)" of the class name and the low 32 bits of the address.
const char* ClaimantName(AClaimant* claimant);
const char* ClaimName(AClaim* claim);

}  // namespace ovcore::detail
