// A holder whose own RequestYield says it yielded without releasing through
// the base: the claim freed for it leaves its table too, so the holder never
// reaches the claim after it died, nor believes it still holds it.
#include <memory>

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

}  // namespace OVTEST_FILE
}  // namespace
