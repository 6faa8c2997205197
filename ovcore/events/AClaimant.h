// A party that claims resources at its priority: it holds at most four
// claims obtained through ClaimObject, yields to a request that is not below
// its priority, and releases every claim it holds when it is destroyed.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/events/AClaim.h"

OVCORE_API_BEGIN

class AClaimant {
public:
    /// A claimant at `p` with an empty table.
    explicit AClaimant(ClaimPriority p);
    /// A claimant at the priority of `other` with an empty table: the claims
    /// of `other` are not held by the copy.
    AClaimant(const AClaimant& other) : priority(other.priority) {}
    /// Takes the priority of `other`; this claimant keeps its own claims.
    AClaimant& operator=(const AClaimant& other) {
        if (this != &other) priority = other.priority;
        return *this;
    }
    /// Releases every claim in its table. Not virtual, as the original
    /// interface has it: delete a derived claimant through its own type.
    ~AClaimant();

    /// True when the claim is granted or already held. With all four slots
    /// taken, a new claim is refused (false) without asking anyone. A granted
    /// claim takes a slot still free once the holder has yielded.
    virtual unsigned char ClaimObject(AClaim* c);
    /// Releases `c` when it is in the table; otherwise nothing.
    virtual void Release(AClaim* c);
    /// c->IsClaimed(this).
    virtual unsigned char IsClaimed(AClaim* c);
    /// Yields (releasing `c`) unless `p` is below this claimant's priority;
    /// a request at eDestruction is always granted. True when it yielded.
    virtual unsigned char RequestYield(AClaim* c, ClaimPriority p);
    /// "AClaimant"; a host's class gives its own name.
    virtual const char* ClassName();

    ClaimPriority Priority() const { return priority; }
    /// The claim in table slot `index` (0..3), or null.
    AClaim* SlotClaim(int32_t index) const { return index >= 0 && index < kSlots ? claims[index] : nullptr; }

private:
    friend class AClaim;  // a dying claim leaves the table of its holder

    static constexpr int32_t kSlots = 4;
    /// Slot of `c` in the table, or -1; a null `c` finds the first free slot.
    int32_t ResourceToIndex(AClaim* c) const;
    /// Clears the slot of `c`, if any, without asking or tracing anything.
    void ForgetClaim(AClaim* c);
    /// Enters the granted `c` in `slot`, or in another free slot when a
    /// claim made during the yield took that one; none free: not entered.
    void Enter(AClaim* c, int32_t slot);

    AClaim* claims[kSlots] = {};
    ClaimPriority priority;
};

OVCORE_API_END
