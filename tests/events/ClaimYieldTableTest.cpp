// A holder whose own RequestYield says it yielded without releasing through
// the base: the claim freed for it leaves its table too, so the holder never
// reaches the claim after it died, nor believes it still holds it.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/events/AClaim.h"
#include "ovcore/events/AClaimant.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

class Device : public AClaim {
public:
    explicit Device(ClaimKey key) : AClaim(key) {}
    const char* ClassName() override { return "Device"; }
};

// Stops its own use of the device and answers yes; the library frees the claim.
class QuietYielder final : public AClaimant {
public:
    explicit QuietYielder(ClaimPriority p) : AClaimant(p) {}
    unsigned char RequestYield(AClaim*, ClaimPriority) override { return true; }
};

class ClaimYieldTable : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpBasics(); }
};

// By a newcomer's Claim and by YieldAll: the yielder's slot is cleared, a
// later ClaimObject really claims, and the claim may die before the holder
// (ASan sees the old holder's destructor reach it otherwise).
TEST_F(ClaimYieldTable, AYieldedClaimLeavesTheTableOfAHolderThatDidNotReleaseIt) {
    for (const bool byYieldAll : {false, true}) {
        SCOPED_TRACE(byYieldAll ? "YieldAll" : "newcomer");
        auto yielder = std::make_unique<QuietYielder>(eBackgroundClaim);
        AClaimant newcomer(eUIClaim);
        auto device = std::make_unique<Device>(7);
        ASSERT_TRUE(yielder->ClaimObject(device.get()));
        if (byYieldAll) {
            AClaim::YieldAll(7, eUIClaim);
        } else {
            ASSERT_TRUE(newcomer.ClaimObject(device.get()));
        }
        EXPECT_EQ(yielder->SlotClaim(0), nullptr);
        // Asked again, it asks the holder (if any) instead of answering from a stale slot.
        if (byYieldAll) {
            EXPECT_TRUE(yielder->ClaimObject(device.get()));
            EXPECT_EQ(device->Holder(), yielder.get());
            AClaim::YieldAll(7, eUIClaim);
        } else {
            EXPECT_FALSE(yielder->ClaimObject(device.get()));
            EXPECT_EQ(device->Holder(), &newcomer);
        }
        device.reset();
        yielder.reset();
    }
}

// Yields through the base and, inside the same yield, has `to` claim `what`
// (null: the claim it let go): a host handing its other device to the
// newcomer, or a nested claim of the host's.
class YieldThenClaim final : public AClaimant {
public:
    YieldThenClaim(ClaimPriority p, AClaimant* to, AClaim* what) : AClaimant(p), to_(to), what_(what) {}
    unsigned char RequestYield(AClaim* c, ClaimPriority p) override {
        const unsigned char yielded = AClaimant::RequestYield(c, p);
        if (yielded) (void)to_->ClaimObject(what_ ? what_ : c);
        return yielded;
    }

private:
    AClaimant* to_;
    AClaim* what_;
};

// A plain claimant owned by a smart pointer (the base's destructor is not virtual).
class Newcomer final : public AClaimant {
public:
    using AClaimant::AClaimant;
};

// A claim granted inside the yield that ClaimObject waits for keeps its slot:
// both claims are held, and releasing the one made during the yield frees
// it. With the table full by then, the waited-for claim is held outside it
// and freed when the claimant dies.
TEST_F(ClaimYieldTable, AClaimMadeDuringTheYieldKeepsItsSlot) {
    for (const int held : {0, 3}) {
        SCOPED_TRACE(held);
        auto newcomer = std::make_unique<Newcomer>(eUIClaim);
        Device others[3] = {Device(10), Device(11), Device(12)};
        for (int i = 0; i < held; ++i) ASSERT_TRUE(newcomer->ClaimObject(&others[i]));
        Device first(8);
        Device second(9);
        YieldThenClaim holder(eBackgroundClaim, newcomer.get(), &second);
        ASSERT_TRUE(holder.ClaimObject(&first));
        ASSERT_TRUE(newcomer->ClaimObject(&first));
        EXPECT_EQ(first.Holder(), newcomer.get());
        EXPECT_EQ(second.Holder(), newcomer.get());
        newcomer->Release(&second);
        EXPECT_EQ(second.Holder(), nullptr) << "the release of the claim made during the yield was lost";
        newcomer->Release(&first);
        if (held == 0) {
            EXPECT_EQ(first.Holder(), nullptr);
        }
        newcomer.reset();
        EXPECT_EQ(first.Holder(), nullptr);
    }
}

// A claim that another claimant took during the yield stays with it: the
// newcomer is refused, the third's table and the claim agree, and the claim
// may die before the third (ASan sees the third's destructor reach it
// otherwise).
TEST_F(ClaimYieldTable, AClaimTakenByAThirdDuringTheYieldStaysWithIt) {
    for (const bool byYieldAll : {false, true}) {
        SCOPED_TRACE(byYieldAll ? "YieldAll" : "newcomer");
        auto third = std::make_unique<Newcomer>(eBackgroundClaim);
        Newcomer newcomer(eUIClaim);
        auto device = std::make_unique<Device>(12);
        YieldThenClaim holder(eBackgroundClaim, third.get(), nullptr);
        ASSERT_TRUE(holder.ClaimObject(device.get()));
        if (byYieldAll) {
            AClaim::YieldAll(12, eUIClaim);
        } else {
            EXPECT_FALSE(newcomer.ClaimObject(device.get()));
        }
        EXPECT_EQ(device->Holder(), third.get());
        EXPECT_EQ(third->SlotClaim(0), device.get());
        device.reset();
        EXPECT_EQ(third->SlotClaim(0), nullptr);
        third.reset();
    }
}

// A holder that hands the device to the very newcomer asking for it, inside
// the yield: the newcomer holds it, so its claim answers yes (a direct Claim
// too), and its table lists it once.
TEST_F(ClaimYieldTable, AClaimHandedToTheNewcomerDuringTheYieldIsGranted) {
    for (const bool direct : {false, true}) {
        SCOPED_TRACE(direct ? "Claim" : "ClaimObject");
        Newcomer newcomer(eUIClaim);
        Device device(13);
        YieldThenClaim holder(eBackgroundClaim, &newcomer, nullptr);
        ASSERT_TRUE(holder.ClaimObject(&device));
        EXPECT_TRUE(direct ? device.Claim(&newcomer, eUIClaim) : newcomer.ClaimObject(&device));
        EXPECT_EQ(device.Holder(), &newcomer);
        EXPECT_EQ(newcomer.SlotClaim(0), &device);
        EXPECT_EQ(newcomer.SlotClaim(1), nullptr);
        newcomer.Release(&device);
        EXPECT_EQ(device.Holder(), nullptr);
    }
}

// A holder that, as it yields, destroys the claimant asking for the device:
// the claim is not granted to the dead asker (ASan sees a later claim reach
// it through the holder otherwise), and stays free.
class YieldThenDestroy final : public AClaimant {
public:
    YieldThenDestroy(ClaimPriority p, std::unique_ptr<Newcomer>* asker) : AClaimant(p), asker_(asker) {}
    unsigned char RequestYield(AClaim* c, ClaimPriority p) override {
        const unsigned char yielded = AClaimant::RequestYield(c, p);
        asker_->reset();
        return yielded;
    }

private:
    std::unique_ptr<Newcomer>* asker_;
};

// Also through the asker's own ClaimObject, traced: neither touches the dead
// asker, nor names it, after the yield.
TEST_F(ClaimYieldTable, AClaimIsNotGrantedToAnAskerDestroyedDuringTheYield) {
    for (const bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "Claim" : "ClaimObject");
        auto asker = std::make_unique<Newcomer>(eUIClaim);
        Device device(14);
        YieldThenDestroy holder(eBackgroundClaim, &asker);
        ASSERT_TRUE(holder.ClaimObject(&device));
        {
            const ovtest::CapturePrintf capture;
            SetClaimTraceLevel(1);
            EXPECT_FALSE(direct ? device.Claim(asker.get(), eUIClaim) : asker->ClaimObject(&device));
            SetClaimTraceLevel(0);
            EXPECT_EQ(capture.Text().find("GRANTED"), std::string::npos);
        }
        EXPECT_EQ(asker, nullptr);
        EXPECT_EQ(device.Holder(), nullptr);
        Newcomer later(eUIClaim);
        EXPECT_TRUE(later.ClaimObject(&device));
    }
}

// A holder that hands the device on as it yields does so also when the device
// is being destroyed: the claimant it went to forgets it with the rest (ASan
// sees that claimant reach the dead claim otherwise).
TEST_F(ClaimYieldTable, AClaimHandedOnAsItIsDestroyedLeavesTheNewTable) {
    auto third = std::make_unique<Newcomer>(eBackgroundClaim);
    auto device = std::make_unique<Device>(15);
    YieldThenClaim holder(eBackgroundClaim, third.get(), nullptr);
    ASSERT_TRUE(holder.ClaimObject(device.get()));
    device.reset();
    EXPECT_EQ(third->SlotClaim(0), nullptr);
    EXPECT_EQ(holder.SlotClaim(0), nullptr);
    third.reset();
}

}  // namespace OVTEST_FILE
}  // namespace
