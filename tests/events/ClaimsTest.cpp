// Claims between claimants of different priorities: grants, yields, refusals,
// YieldAll, destruction of either side, and the trace.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ovcore/events/AClaim.h"
#include "ovcore/events/AClaimant.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

// A name as the trace prints it: the low 32 bits of the address.
std::string Named(const char* kind, const void* p) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)));
    return ovtest::Cat({kind, "(", hex, ")"});
}

class Device : public AClaim {
public:
    explicit Device(ClaimKey key) : AClaim(key) {}
    const char* ClassName() override { return "Device"; }
};

class ClaimsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpBasics();
        listed_ = ClaimListCount();
    }
    void TearDown() override {
        SetClaimTraceLevel(0);
        EXPECT_EQ(ClaimListCount(), listed_) << "every claim made here left the list";
    }

private:
    int32_t listed_ = 0;
};

TEST_F(ClaimsTest, AHolderYieldsToANewcomerNotBelowItsPriority) {
    struct Case {
        ClaimPriority holder, newcomer;
        bool taken;
    } const cases[] = {
        {eBackgroundClaim, eUIClaim, true},
        {eUIClaim, eBackgroundClaim, false},
        {eUIClaim, eUIClaim, true},  // a tie goes to the newcomer
        {eRealTimeClaim, ClaimPriority(eRealTimeClaim - 1), false},
        {eUnspecified, eDestruction, true},  // destruction is always granted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ovtest::Cat({ClaimPriorityName(c.holder), " vs ", ClaimPriorityName(c.newcomer)}));
        Device device(1);
        AClaimant first(c.holder), second(c.newcomer);
        ASSERT_TRUE(first.ClaimObject(&device));
        EXPECT_EQ(second.ClaimObject(&device), c.taken);
        EXPECT_EQ(device.Holder(), c.taken ? &second : &first);
        EXPECT_EQ(first.SlotClaim(0), c.taken ? nullptr : &device);  // the yielder's slot is cleared
        EXPECT_EQ(second.SlotClaim(0), c.taken ? &device : nullptr);
        EXPECT_EQ(bool(first.IsClaimed(&device)), c.taken);
        EXPECT_EQ(bool(second.IsClaimed(&device)), !c.taken);
    }
}

TEST_F(ClaimsTest, HoldingAgainAsksNoOneAndFreeClaimsAreNotClaimed) {
    Device device(1);
    AClaimant holder(eUIClaim);
    EXPECT_FALSE(holder.IsClaimed(&device));
    EXPECT_FALSE(device.IsClaimed(nullptr));
    ASSERT_TRUE(holder.ClaimObject(&device));
    ASSERT_TRUE(holder.ClaimObject(&device));
    EXPECT_EQ(holder.SlotClaim(1), nullptr);  // listed once
    EXPECT_FALSE(device.IsClaimed(&holder));
    holder.Release(&device);
    EXPECT_EQ(device.Holder(), nullptr);
    device.Release(&holder);  // not the holder any more: nothing changes
    EXPECT_EQ(device.Holder(), nullptr);
}

TEST_F(ClaimsTest, AFifthClaimIsRefusedWithoutDisturbingItsHolder) {
    Device d1(1), d2(2), d3(3), d4(4), d5(5);
    AClaimant other(eBackgroundClaim), full(eRealTimeClaim);
    ASSERT_TRUE(other.ClaimObject(&d5));
    for (Device* d : {&d1, &d2, &d3, &d4}) ASSERT_TRUE(full.ClaimObject(d));
    EXPECT_FALSE(full.ClaimObject(&d5));
    EXPECT_EQ(d5.Holder(), &other);
    EXPECT_EQ(other.SlotClaim(0), &d5);
}

TEST_F(ClaimsTest, YieldAllFreesEveryClaimOfTheKeyOrRaisesAtTheFirstRefusal) {
    Device a(7), b(7), c(8);
    AClaimant low(eBackgroundClaim), high(eRealTimeClaim);
    AClaim::YieldAll(99, eUIClaim);  // no claim has the key: nothing happens
    ASSERT_TRUE(low.ClaimObject(&a));
    ASSERT_TRUE(low.ClaimObject(&c));
    ASSERT_TRUE(high.ClaimObject(&b));
    EXPECT_EQ(ovtest::RaisedCode([] { AClaim::YieldAll(7, eUIClaim); }), "Release of device failed");
    EXPECT_EQ(a.Holder(), nullptr);  // visited before the refusal
    EXPECT_EQ(low.SlotClaim(0), nullptr);
    EXPECT_EQ(b.Holder(), &high);
    EXPECT_EQ(c.Holder(), &low);  // another key
    AClaim::YieldAll(7, eRealTimeClaim);
    EXPECT_EQ(b.Holder(), nullptr);
}

TEST_F(ClaimsTest, DestroyingEitherSideLeavesNothingDangling) {
    AClaimant holder(eUIClaim);
    {
        Device device(1);
        ASSERT_TRUE(holder.ClaimObject(&device));
    }
    EXPECT_EQ(holder.SlotClaim(0), nullptr);  // the dying claim was freed from the table

    Device kept(2), direct(3);
    {
        AClaimant dying(eUIClaim);
        ASSERT_TRUE(dying.ClaimObject(&kept));
        ASSERT_TRUE(direct.Claim(&dying, eUIClaim));  // granted outside its table
    }
    EXPECT_EQ(kept.Holder(), nullptr);
    EXPECT_EQ(direct.Holder(), nullptr);  // no holder left pointing at freed memory
    AClaimant next(eBackgroundClaim);
    EXPECT_TRUE(next.ClaimObject(&direct));
}

// A claimant owned by a unique_ptr: final, since AClaimant's destructor is
// not virtual (clang refuses to delete a class that might be a base).
struct OwnedClaimant final : AClaimant {
    using AClaimant::AClaimant;
};

// A copy holds nothing its source held, so it may outlive the source's
// holder or claim; a copied claim is listed like any other. Under the old
// copies (every field) the copy kept a pointer to the dead one (ASan).
TEST_F(ClaimsTest, CopiesHoldNothingAndOutliveTheOriginalsPartners) {
    const int32_t listed = ClaimListCount();
    auto device = std::make_unique<Device>(1);
    auto holder = std::make_unique<OwnedClaimant>(eUIClaim);
    ASSERT_TRUE(holder->ClaimObject(device.get()));
    auto claimCopy = std::make_unique<Device>(*device);
    EXPECT_EQ(claimCopy->Holder(), nullptr);
    EXPECT_EQ(claimCopy->Key(), 1u);
    EXPECT_EQ(ClaimListCount(), listed + 2);
    auto claimantCopy = std::make_unique<OwnedClaimant>(*holder);
    EXPECT_EQ(claimantCopy->SlotClaim(0), nullptr);
    EXPECT_EQ(claimantCopy->Priority(), eUIClaim);
    EXPECT_EQ(device->Holder(), holder.get());

    holder.reset();
    claimCopy.reset();  // after the holder of its source
    device.reset();
    claimantCopy.reset();  // after the claim its source held

    // Assignment takes the key or the priority; each keeps what it holds.
    Device a(2), b(3);
    AClaimant first(eBackgroundClaim), second(eRealTimeClaim);
    ASSERT_TRUE(first.ClaimObject(&a));
    ASSERT_TRUE(second.ClaimObject(&b));
    a = b;
    EXPECT_EQ(a.Key(), 3u);
    EXPECT_EQ(a.Holder(), &first);
    first = second;
    EXPECT_EQ(first.Priority(), eRealTimeClaim);
    EXPECT_EQ(first.SlotClaim(0), &a);
    EXPECT_EQ(second.SlotClaim(0), &b);
}

// A holder that raises while it is asked to yield a dying claim: the error is
// logged, the claim still leaves the holder's table, and nothing ends the
// process.
class RaisingClaimant : public AClaimant {
public:
    using AClaimant::AClaimant;
    unsigned char RequestYield(AClaim* c, ClaimPriority p) override {
        if (p == eDestruction) +XError("TEST_YIELD_FAILED", 0);
        return AClaimant::RequestYield(c, p);
    }
};

TEST_F(ClaimsTest, AnErrorWhileADyingClaimIsYieldedIsLoggedAndTheClaimLeaves) {
    ovtest::CaptureRaiseLog log;
    RaisingClaimant holder(eUIClaim);
    {
        Device device(1);
        ASSERT_TRUE(holder.ClaimObject(&device));
    }
    EXPECT_EQ(holder.SlotClaim(0), nullptr);
    bool logged = false;
    for (const std::string& line : log.Lines())
        logged |= line.find("xsuppressed") != std::string::npos &&
                  line.find("TEST_YIELD_FAILED") != std::string::npos;
    EXPECT_TRUE(logged);
}

// Claims the host's routines destroy while the library is asking: a holder
// that yields by releasing and deleting the claim it gives up, and a claim
// whose own Release deletes it. The walks must touch no freed claim (ASan)
// and pass none over.
class OwnedDevice : public Device {
public:
    using Device::Device;
    bool deleteOnRelease = false;
    void Release(AClaimant* claimant) override {
        AClaim::Release(claimant);
        if (deleteOnRelease) delete this;
    }
};

class DeletingHolder : public AClaimant {
public:
    using AClaimant::AClaimant;
    unsigned char RequestYield(AClaim* c, ClaimPriority p) override {
        const unsigned char yielded = AClaimant::RequestYield(c, p);
        if (yielded && p != eDestruction) delete c;
        return yielded;
    }
};

TEST_F(ClaimsTest, YieldAllGoesOnPastAClaimItsHolderDeletes) {
    DeletingHolder first(eBackgroundClaim), second(eBackgroundClaim);
    auto* a = new OwnedDevice(7);
    auto* b = new OwnedDevice(7);
    Device other(7);
    AClaimant third(eBackgroundClaim);
    ASSERT_TRUE(first.ClaimObject(a));
    ASSERT_TRUE(second.ClaimObject(b));
    ASSERT_TRUE(third.ClaimObject(&other));
    const int32_t listed = ClaimListCount();
    AClaim::YieldAll(7, eUIClaim);  // a and b are deleted by their holders
    EXPECT_EQ(ClaimListCount(), listed - 2);
    EXPECT_EQ(first.SlotClaim(0), nullptr);
    EXPECT_EQ(second.SlotClaim(0), nullptr);
    EXPECT_EQ(other.Holder(), nullptr);  // moved into a's place: still asked
    EXPECT_EQ(third.SlotClaim(0), nullptr);
}

TEST_F(ClaimsTest, AClaimItsHolderDeletesWhileYieldingIsNotGranted) {
    DeletingHolder holder(eBackgroundClaim);
    AClaimant newcomer(eUIClaim);
    auto* device = new OwnedDevice(1);
    ASSERT_TRUE(holder.ClaimObject(device));
    const int32_t listed = ClaimListCount();
    EXPECT_FALSE(newcomer.ClaimObject(device));  // gone: nothing to hold
    EXPECT_EQ(ClaimListCount(), listed - 1);
    EXPECT_EQ(newcomer.SlotClaim(0), nullptr);
    EXPECT_EQ(holder.SlotClaim(0), nullptr);
}

TEST_F(ClaimsTest, ClaimsThatDeleteThemselvesOnReleaseLeaveNoneHeldByTheDead) {
    for (const int trace : {0, 1}) {
        SCOPED_TRACE(trace ? "traced" : "untraced");
        ovtest::CapturePrintf capture;
        SetClaimTraceLevel(static_cast<unsigned char>(trace));
        auto* inTable = new OwnedDevice(1);
        auto* direct = new OwnedDevice(2);
        Device next(3);
        inTable->deleteOnRelease = true;
        direct->deleteOnRelease = true;
        const int32_t listed = ClaimListCount();
        {
            AClaimant dying(eUIClaim);
            ASSERT_TRUE(dying.ClaimObject(inTable));
            ASSERT_TRUE(direct->Claim(&dying, eUIClaim));  // outside its table
            ASSERT_TRUE(next.Claim(&dying, eUIClaim));     // listed after direct
        }
        EXPECT_EQ(ClaimListCount(), listed - 2);
        EXPECT_EQ(next.Holder(), nullptr);  // not passed over when direct left the list
        SetClaimTraceLevel(0);
        if (trace) {
            EXPECT_NE(capture.Text().find("released [AClaim]("), std::string::npos) << capture.Text();
        }
    }
}

// A holder that deletes itself when a dying claim asks it to yield: the
// claim's destructor used to tell the freed holder to forget it (ASan).
class SelfDeletingHolder final : public AClaimant {
public:
    using AClaimant::AClaimant;
    unsigned char RequestYield(AClaim* c, ClaimPriority p) override {
        if (p != eDestruction) return AClaimant::RequestYield(c, p);
        delete this;
        return true;
    }
};

TEST_F(ClaimsTest, AHolderThatDeletesItselfAsADyingClaimAsksIsNotTouchedAgain) {
    auto* holder = new SelfDeletingHolder(eUIClaim);
    Device other(2);
    {
        Device device(1);
        ASSERT_TRUE(holder->ClaimObject(&device));
        ASSERT_TRUE(holder->ClaimObject(&other));
    }
    EXPECT_EQ(other.Holder(), nullptr);  // released as the holder died
}

TEST_F(ClaimsTest, PriorityNamesAsTheTracePrintsThem) {
    struct Case {
        int32_t value;
        const char* name;
    } const cases[] = {
        {0, "eUnspecified"},
        {6144, "eBackgroundClaim"},
        {10240, "eUIClaim"},
        {18432, "eRealTimeClaim"},
        {-1, "eDestruction"},
        {100, "eBackgroundClaim-6044"},
        {-5, "eBackgroundClaim-6149"},
        {8191, "eBackgroundClaim2047"},
        {8192, "eBackgroundClaim-2048"},
        {9216, "eBackgroundClaim-1024"},
        {14335, "eBackgroundClaim4095"},
        {14336, "eRealTimeClaim-4096"},
        {20000, "eRealTimeClaim1568"},
    };
    for (const Case& c : cases) EXPECT_STREQ(ClaimPriorityName(ClaimPriority(c.value)), c.name) << c.value;
}

TEST_F(ClaimsTest, TheTraceIndentsWhileAClaimIsPending) {
    Device device(1);
    AClaimant low(eBackgroundClaim), high(eUIClaim);
    ovtest::CapturePrintf capture;
    ASSERT_TRUE(low.ClaimObject(&device));  // trace off: nothing, and the indent stays
    EXPECT_EQ(capture.Text(), "");
    SetClaimTraceLevel(1);
    ASSERT_TRUE(low.ClaimObject(&device));  // already held: no trace
    ASSERT_TRUE(high.ClaimObject(&device));
    const std::string lowName = Named("AClaimant", &low), highName = Named("AClaimant", &high);
    const std::string dev = Named("Device", &device);
    EXPECT_EQ(capture.Text(),
              ovtest::Cat({" ...",  highName, " claiming ", dev, " at priority eUIClaim\n",  //
                           "  ...", lowName,  " yielding ", dev, "\n",                       //
                           "  ...", lowName,  " claim ",    dev, " RELEASED\n",              //
                           "  ...", lowName,  " released ", dev, "\n",                       //
                           " ...",  highName, " claim to ", dev, " at priority eUIClaim GRANTED\n"}));
    high.Release(&device);
}

}  // namespace OVTEST_FILE
}  // namespace
