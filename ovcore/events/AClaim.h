// Claims arbitrate shared resources (devices) between parties that want them
// at different priorities. An AClaim stands for one resource, an AClaimant
// for one party; a claimant asks for a claim, and a holder asked to yield
// does so when the newcomer's priority is not below its own. Every claim made
// by a constructor is entered in one process-wide list, through which all
// claims of a key can be asked to yield at once.
//
// Nothing here is locked: claims and claimants are used from one thread at a
// time (in practice the host's main thread).
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"

OVCORE_API_BEGIN

/// Signed 32-bit priorities; any value may be used.
enum ClaimPriority : int32_t {
    eUnspecified = 0,
    eBackgroundClaim = 6144,
    eUIClaim = 10240,
    eRealTimeClaim = 18432,
    eDestruction = -1,
};

/// Chosen by the host; claims are compared by key only in YieldAll.
using ClaimKey = uint32_t;

class AClaimant;

class AClaim {
public:
    /// A free claim with `key`, appended to the list. Raises nothing but
    /// std::bad_alloc when the list cannot grow.
    explicit AClaim(ClaimKey key);
    /// A free claim with the key of `other`, appended to the list like any
    /// other claim: the holder of `other` does not hold the copy. Raises as
    /// the key constructor.
    AClaim(const AClaim& other);
    /// Takes the key of `other`; this claim keeps its own holder.
    AClaim& operator=(const AClaim& other);
    /// Asks the holder to give the claim up (at eDestruction, always granted)
    /// and takes the claim out of the list. An error the holder raises is
    /// logged ("xsuppressed") and the holder's table forgets the claim all
    /// the same. Raises nothing.
    virtual ~AClaim();

    /// True when `claimant` holds the claim afterwards: a holder other than
    /// the claimant is asked to yield at `p`; false when the holder destroys
    /// the claim or `claimant` meanwhile (neither is touched again). Fails
    /// the assertion "_pClient != NULL" for a held claim without a holder.
    virtual unsigned char Claim(AClaimant* claimant, ClaimPriority p);
    /// Frees the claim when `claimant` holds it; otherwise only traces.
    virtual void Release(AClaimant* claimant);
    /// True when a claimant other than `asker` holds the claim.
    virtual unsigned char IsClaimed(AClaimant* asker);
    /// The resource's name, supplied by the host's class.
    virtual const char* ClassName() = 0;

    /// Asks the holder of every held claim with `key` to yield at `p`.
    /// Raises "Release of device failed" at the first refusal (claims freed
    /// before it stay free). A holder may destroy claims as it yields: the
    /// walk touches none of them again and asks the claims after them.
    static void YieldAll(ClaimKey key, ClaimPriority p);

    ClaimKey Key() const { return key; }
    AClaimant* Holder() const { return _pClient; }

private:
    AClaim();
    friend class AClaimant;  // frees a claim its holder yields

    /// Frees every listed claim that `claimant` holds, also those granted by
    /// a direct Claim and so missing from its table: a dying claimant must
    /// not stay behind as a holder, nor be used by a walk that watches it.
    static void ReleaseHeldBy(AClaimant* claimant);

    void Free() {
        claimed = 0;
        _pClient = nullptr;
    }
    /// Free, after `holder` (null: gone) yielded it: its table lets it go too.
    void FreeFrom(AClaimant* holder);
    /// FreeFrom, unless another claimant holds the claim by now (it took it
    /// during the yield): then it stays with that one.
    void FreeYielded(AClaimant* holder);

    ClaimKey key = 0;
    unsigned char claimed = 0;
    AClaimant* _pClient = nullptr;
};

/// The trace level of claims, yields and releases (0: off), as the console
/// command "LogClaims" sets it. Raises nothing.
void SetClaimTraceLevel(unsigned char level);
unsigned char GetClaimTraceLevel();

/// The trace name of a priority: the five named values by name; others from
/// one static buffer as "eBackgroundClaim%d" of v - 6144 (v < 8192),
/// "eBackgroundClaim%d" of v - 10240 (8192 <= v < 14336), "eRealTimeClaim%d"
/// of v - 18432 (above). Raises nothing.
const char* ClaimPriorityName(ClaimPriority p);

/// Number of claims in the process-wide list (for tests and diagnostics).
int32_t ClaimListCount();

OVCORE_API_END
