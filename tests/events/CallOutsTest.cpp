// The events component's call-outs, walked row by row as docs/callouts.md
// lists them: a listener's ListenToMessage, a claimant's RequestYield and the
// quiesce and restore callbacks, each with a host routine that re-enters,
// uses a second object of the kind, deletes the caller's object, and raises.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/events/AClaim.h"
#include "ovcore/events/AClaimant.h"
#include "ovcore/events/OvBroadcaster.h"
#include "ovcore/events/OvListener.h"
#include "ovcore/events/QuiesceBusMasters.h"

#include "CallOuts.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using namespace ovtest::callouts;  // NOLINT(google-build-using-namespace): inside this file's namespace

// Drives broadcasts, claims and bus-master walks whose host callback misbehaves in one way per
// Act, then checks what the object next in line saw. Each test loops over kActs and builds fresh
// objects per round, and the acting callback is always reached before the plain one that records
// the outcome. Acting objects hold references to the test's own pointers, so a deletion or removal
// made inside the callback is visible to the test's checks and cleanup.
class CallOuts : public ovtest::callouts::Fixture {};

// Raises code and answers whether it came out of `call`.

// ---------------------------------------------------------------- listeners

struct Counting : OvListener {
    // The trailing space separates the codes, so the string shows order as well as content: "2 1 "
    // means message 2 arrived before message 1.
    void ListenToMessage(int32_t message, void*) override { got += std::to_string(message) + " "; }
    std::string got;
};

// Holds own as a reference to the test's pointer: kDeleteOwn nulls that variable before deleting,
// so the test's closing delete acts on null.
struct ActingListener : OvListener {
    ActingListener(Act a, OvBroadcaster*& own, OvBroadcaster& other) : act(a), own(own), other(other) {}
    void ListenToMessage(int32_t message, void*) override {
        // The nested message 2 comes back to this listener too; without this guard kReenter would
        // broadcast again without end.
        if (message != 1) return;
        NoteCall();
        switch (act) {
            case Act::kReenter: own->BroadcastMessage(2, nullptr); break;  // works: a nested broadcast
            case Act::kOther: other.BroadcastMessage(3, nullptr); break;
            case Act::kDeleteOwn: delete std::exchange(own, nullptr); break;  // the broadcast ends
            case Act::kRaise: +XError("LISTENER_FAILED", 0);                  // out of BroadcastMessage
        }
    }
    const Act act;
    OvBroadcaster*& own;
    OvBroadcaster& other;
};

TEST_F(CallOuts, AListenerTakesEveryKindOfHostRoutine) {
    const std::string dead = std::to_string(kOvMessageDead) + " ";
    for (const Act act : ovtest::callouts::kActs) {
        SCOPED_TRACE(ActName(act));
        auto* own = new OvBroadcaster;
        OvBroadcaster other;
        ActingListener acting(act, own, other);
        Counting after;
        own->AddListener(&acting);
        own->AddListener(&after);
        other.AddListener(&after);
        if (act == Act::kRaise) {
            EXPECT_TRUE(Raised([&] { own->BroadcastMessage(1, nullptr); }, "LISTENER_FAILED"));
        } else {
            own->BroadcastMessage(1, nullptr);
        }
        // kReenter gives "2 1 " because the nested broadcast finishes before the outer one moves
        // on to the second listener. kOther gives "3 1 " because that listener is linked to both
        // broadcasters. With kRaise the error leaves before the second listener is called.
        const std::string expected = act == Act::kReenter ? "2 1 "
                                     : act == Act::kOther ? "3 1 "
                                     : act == Act::kRaise ? ""
                                                          : dead;  // deleted: 'Dead' only
        EXPECT_EQ(after.got, expected);
        // For the acts that left the broadcaster alive, its 'Dead' goes out only here, after got
        // was compared, so it is not in the expected strings.
        delete own;
    }
}

// ---------------------------------------------------------------- claimants

struct Device : AClaim {
    explicit Device(ClaimKey key) : AClaim(key) {}
    const char* ClassName() override { return "Device"; }
};

struct ActingClaimant : AClaimant {
    ActingClaimant(Act a, AClaim*& own, AClaim& other)
        : AClaimant(eBackgroundClaim), act(a), own(own), other(other) {}
    unsigned char RequestYield(AClaim* c, ClaimPriority p) override {
        // Only a request for own that is not a destruction acts; the rest get the base's answer.
        // In kDeleteOwn, own is already null when the delete runs, so a request made from inside
        // it takes this path and does not act again.
        if (p == eDestruction || c != own) return AClaimant::RequestYield(c, p);
        NoteCall();
        switch (act) {
            case Act::kReenter:
                // Its own table and the claim asked for: works.
                EXPECT_FALSE(IsClaimed(c));
                return AClaimant::RequestYield(c, p);
            case Act::kOther: EXPECT_TRUE(ClaimObject(&other)); return AClaimant::RequestYield(c, p);
            case Act::kDeleteOwn: delete std::exchange(own, nullptr); return true;
            case Act::kRaise: +XError("CLAIMANT_FAILED", 0);
        }
        return false;
    }
    const Act act;
    AClaim*& own;
    AClaim& other;
};

TEST_F(CallOuts, AClaimantAskedToYieldTakesEveryKindOfHostRoutine) {
    // A baseline rather than zero, so only claims left behind by these rounds fail the final
    // comparison.
    const int32_t listed = ClaimListCount();
    for (const Act act : ovtest::callouts::kActs) {
        SCOPED_TRACE(ActName(act));
        AClaim* own = new Device(1);
        // Declared before both claimants and so destroyed after them: in kOther the holder still
        // holds this claim when it dies.
        Device other(2);
        ActingClaimant holder(act, own, other);
        AClaimant newcomer(eUIClaim);
        ASSERT_TRUE(holder.ClaimObject(own));
        switch (act) {
            case Act::kReenter:
                EXPECT_TRUE(newcomer.ClaimObject(own));
                // IsClaimed asks whether somebody other than the given claimant holds the claim,
                // so passing the old holder and getting true shows that the claim moved.
                EXPECT_TRUE(own->IsClaimed(&holder));  // the newcomer's now
                break;
            case Act::kOther:
                EXPECT_TRUE(newcomer.ClaimObject(own));
                EXPECT_TRUE(other.IsClaimed(&newcomer));  // the holder's
                break;
            case Act::kDeleteOwn:
                // Refused: nothing is left to hold.
                EXPECT_FALSE(newcomer.ClaimObject(own));
                EXPECT_EQ(own, nullptr);
                break;
            case Act::kRaise:
                EXPECT_TRUE(Raised([&] { (void)newcomer.ClaimObject(own); }, "CLAIMANT_FAILED"));
                EXPECT_TRUE(own->IsClaimed(&newcomer));  // still the holder's
                break;
        }
        delete own;
    }
    EXPECT_EQ(ClaimListCount(), listed);
}

// ---------------------------------------------------------------- quiesce and restore callbacks

struct QuiesceCase {
    Act act;
    uint32_t ownId = 0, otherId = 0;
    int ownCalls = 0, otherCalls = 0, nested = 0;
};
// The callbacks are registered with a null argument and find their case here, so it must be set
// before a walk and stay valid until both registrations are removed.
QuiesceCase* gQuiesce = nullptr;

unsigned char OtherQuiesce(void*) {
    ++gQuiesce->otherCalls;
    return true;
}
// Shares one counter with OtherQuiesce, so otherCalls is the total over both kinds of walk.
void OtherRestore(unsigned char, void*) { ++gQuiesce->otherCalls; }

void ActOnWalk(QuiesceCase& c) {
    NoteCall();
    ++c.ownCalls;
    switch (c.act) {
        case Act::kReenter:
            // The nested walk calls this routine again; the counter lets only the first call nest,
            // so ownCalls ends at 2. In the restore round the nested walk is still a quiesce.
            if (c.nested++ == 0) (void)QuiesceBusMasters();  // works: a nested walk
            break;
        // Own runs first, so other is removed before the walk gets to it and otherCalls stays 0.
        // The exchange leaves 0 for the cleanup instead of an id already removed.
        case Act::kOther: RemoveQuiesceCallback(std::exchange(c.otherId, 0)); break;  // not called after
        case Act::kDeleteOwn: RemoveQuiesceCallback(std::exchange(c.ownId, 0)); break;
        case Act::kRaise: +XError("QUIESCE_FAILED", 0);
    }
}
unsigned char OwnQuiesce(void*) {
    ActOnWalk(*gQuiesce);
    return true;
}
void OwnRestore(unsigned char, void*) { ActOnWalk(*gQuiesce); }

TEST_F(CallOuts, QuiesceAndRestoreCallbacksTakeEveryKindOfHostRoutine) {
    for (const bool restore : {false, true}) {
        for (const Act act : ovtest::callouts::kActs) {
            SCOPED_TRACE(ovtest::Cat({restore ? "restore " : "quiesce ", ActName(act)}));
            QuiesceCase c;
            c.act = act;
            gQuiesce = &c;
            // Walked from the last registered down: own first, then other.
            c.otherId = RegisterQuiesceCallbacks(&OtherQuiesce, &OtherRestore, nullptr);
            c.ownId = RegisterQuiesceCallbacks(&OwnQuiesce, &OwnRestore, nullptr);
            const auto walk = [&] {
                if (restore) {
                    RestoreBusMasters(false);
                } else {
                    EXPECT_TRUE(QuiesceBusMasters());
                }
            };
            if (act == Act::kRaise) {
                EXPECT_TRUE(Raised(walk, "QUIESCE_FAILED"));
                EXPECT_EQ(c.otherCalls, 0);  // the walk ends with the error
            } else {
                walk();
            }
            if (act == Act::kReenter) {
                // Each callback once in the walk and once in the nested quiesce.
                EXPECT_EQ(c.ownCalls, 2);
                EXPECT_EQ(c.otherCalls, 2);
            }
            if (act == Act::kOther) {
                EXPECT_EQ(c.otherCalls, 0);
            }
            if (act == Act::kDeleteOwn) {
                EXPECT_EQ(c.ownCalls, 1);
                EXPECT_EQ(c.otherCalls, 1);
            }
            // Both go before gQuiesce is cleared and c leaves scope, also after a raise; a
            // callback still registered would read a null or dead case on the next walk.
            RemoveQuiesceCallback(c.ownId);
            RemoveQuiesceCallback(c.otherId);
            gQuiesce = nullptr;
        }
    }
}

}  // namespace OVTEST_FILE
}  // namespace
