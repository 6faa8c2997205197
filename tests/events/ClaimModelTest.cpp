// Random claims between claimants whose RequestYield is the host's and does
// what a host may: yields, refuses, says yes without releasing, claims
// another device for itself or for the newcomer (or hands the newcomer the
// device it let go), destroys a device, or
// destroys a claimant that is not inside a call of its own. After
// every step each table names only live claims its owner holds, and every
// held claim's holder is alive (ASan sees any reach into a dead one), and a
// ClaimObject answers true exactly when its claimant holds the claim. Rerun
// a seed with OVCORE_TEST_SEED.
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/events/AClaim.h"
#include "ovcore/events/AClaimant.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

constexpr int kDevices = 6;
constexpr int kClaimants = 4;
constexpr ClaimPriority kPriorities[] = {eBackgroundClaim, eUIClaim, eRealTimeClaim};

class Device final : public AClaim {
public:
    explicit Device(ClaimKey key) : AClaim(key) {}
    const char* ClassName() override { return "Device"; }
};

class Host;

// The model's world: what each step and each host routine may reach.
struct World {
    std::mt19937 rng;
    std::array<std::unique_ptr<Device>, kDevices> devices;
    std::array<std::unique_ptr<Host>, kClaimants> claimants;
    Host* requester = nullptr;     // the newcomer of the outermost ClaimObject
    int depth = 0;                 // nested host routines
    std::vector<AClaimant*> busy;  // inside one of its own calls: not destroyed now

    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
    // Destroys claimant i unless it is inside a call of its own.
    void DestroyIdleClaimant(int i);
    Device* AnyDevice() { return devices[size_t(Pick(kDevices))].get(); }
};

class Host final : public AClaimant {
public:
    Host(World& w, ClaimPriority p) : AClaimant(p), world(w) {}
    unsigned char RequestYield(AClaim* c, ClaimPriority p) override {
        // Nested deeper than two routines: the plain answer (a host that
        // always re-enters would never end).
        const int act = world.depth >= 2 ? 0 : world.Pick(7);
        World& w = world;  // this claimant may go (act 6)
        ++w.depth;
        w.busy.push_back(this);
        unsigned char answer = true;
        switch (act) {
            case 0: answer = AClaimant::RequestYield(c, p); break;
            case 1: answer = false; break;
            case 2: break;  // yes, without releasing: the library frees it
            case 3:
            case 4: {
                answer = AClaimant::RequestYield(c, p);
                AClaimant* to = act == 3 && w.requester ? static_cast<AClaimant*>(w.requester) : this;
                // Now and then the device it let go, handed to the newcomer.
                AClaim* other = to != this && w.Pick(3) == 0 ? c : w.AnyDevice();
                if (other && (other != c || to != this)) {
                    w.busy.push_back(to);
                    (void)to->ClaimObject(other);
                    w.busy.pop_back();
                }
                break;
            }
            case 5: {
                const int i = w.Pick(kDevices);
                w.devices[size_t(i)].reset();
                answer = w.Pick(2) == 0;
                break;
            }
            default: w.DestroyIdleClaimant(w.Pick(kClaimants)); break;
        }
        w.busy.pop_back();
        --w.depth;
        return answer;
    }

private:
    World& world;
};

void World::DestroyIdleClaimant(int i) {
    auto& c = claimants[size_t(i)];
    for (const AClaimant* b : busy)
        if (b == c.get()) return;
    c.reset();
}

bool IsLiveClaimant(const World& w, const AClaimant* a) {
    for (const auto& c : w.claimants)
        if (c.get() == a) return true;
    return false;
}

void CheckTables(const World& w) {
    for (const auto& h : w.claimants) {
        if (!h) continue;
        for (int s = 0; s < 4; ++s) {
            AClaim* c = h->SlotClaim(s);
            if (!c) continue;
            bool live = false;
            for (const auto& d : w.devices) live = live || d.get() == c;
            ASSERT_TRUE(live) << "a table names a destroyed claim";
            EXPECT_EQ(c->Holder(), h.get()) << "a table names a claim its owner does not hold";
            for (int t = s + 1; t < 4; ++t) EXPECT_NE(h->SlotClaim(t), c) << "a claim in two slots";
        }
    }
    for (const auto& d : w.devices) {
        if (d && d->Holder()) {
            EXPECT_TRUE(IsLiveClaimant(w, d->Holder())) << "a claim held by a dead claimant";
        }
    }
}

void Step(World& w) {
    const int i = w.Pick(kClaimants);
    auto& who = w.claimants[size_t(i)];
    switch (w.Pick(8)) {
        case 0:
        case 1:
        case 2:
            if (Device* d = w.AnyDevice(); d && who) {
                w.requester = who.get();
                w.busy.push_back(who.get());
                const bool granted = who->ClaimObject(d) != 0;
                w.busy.pop_back();
                w.requester = nullptr;
                bool live = false;
                for (const auto& e : w.devices) live = live || e.get() == d;
                // A full table refuses before asking, also a claim held
                // outside it (granted when the table had filled).
                bool full = true;
                for (int s = 0; s < 4; ++s) full = full && who->SlotClaim(s);
                if (live && !(full && !granted)) {
                    EXPECT_EQ(granted, d->Holder() == who.get()) << "the answer is not who holds the claim";
                }
            }
            break;
        case 3:
            if (Device* d = w.AnyDevice(); d && who) who->Release(d);
            break;
        case 4: try { AClaim::YieldAll(ClaimKey(w.Pick(3)), kPriorities[w.Pick(3)]);
            } catch (const XError&) {
                // "Release of device failed": a holder refused.
            }
            break;
        case 5: w.DestroyIdleClaimant(i); break;
        case 6: {
            const int k = w.Pick(kDevices);
            w.devices[size_t(k)].reset();
            break;
        }
        default: break;
    }
    // What went comes back: the world keeps its size.
    for (int k = 0; k < kDevices; ++k)
        if (!w.devices[size_t(k)]) w.devices[size_t(k)] = std::make_unique<Device>(ClaimKey(k % 3));
    for (int k = 0; k < kClaimants; ++k)
        if (!w.claimants[size_t(k)]) w.claimants[size_t(k)] = std::make_unique<Host>(w, kPriorities[k % 3]);
}

class ClaimModel : public ::testing::Test {
protected:
    void SetUp() override { ovtest::BringUpBasics(); }
};

TEST_F(ClaimModel, HostYieldsOfEveryKindKeepTablesAndHoldersTrue) {
    const uint32_t seed = ovtest::TestSeed();
    for (uint32_t run = 0; run < 20; ++run) {
        World w;
        w.rng.seed(seed + run);
        for (int step = 0; step < 400; ++step) {
            Step(w);
            CheckTables(w);
            if (::testing::Test::HasFailure()) {
                ADD_FAILURE() << "run " << run << ", step " << step;
                return;
            }
        }
        // Claimants first: their claims are released, then the devices go.
        for (auto& c : w.claimants) c.reset();
        for (auto& d : w.devices) d.reset();
    }
}

}  // namespace OVTEST_FILE
}  // namespace
