// Reads that leave nothing behind: whatever way a read of an object document
// ends, every object it made is the host's (through the root) or gone. The
// nodes here own what they refer to, so a read leaves nothing only when the
// reader disposes of exactly what no other object will; the tests count the
// live nodes and never sweep before they look.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/ADomain.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/platform/AllocFault.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AMemStream.h"

#include "DocRoundTrip.h"
#include "LiveObjects.h"
#include "Node.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using namespace ovtest::live;
using namespace ovtest::docround;

constexpr uint32_t kONOD = 0x4F4E4F44;  // 'ONOD'
constexpr uint32_t kDNOD = 0x444E4F44;  // 'DNOD'

// A node that disposes of what it refers to.
using OwningNode = ovtest::Node<APortable, kONOD, ovtest::NodeKind{.marked = true, .owns = true}>;

// An owning node that, as an attribute list does with an item naming a
// record it refuses, lets go of its reference "b" while reading when its
// value is negative: the reference was read, but the node no longer holds it.
class DroppingNode : public ovtest::Node<APortable, kDNOD, ovtest::NodeKind{.marked = true, .owns = true}> {
public:
    static APortable* RegNew() { return new DroppingNode; }
    static DroppingNode* New(int32_t v, APortable* left, APortable* right) {
        return Made<DroppingNode>(v, left, right);
    }
    void Get(AStream* stream, AIODesc* descriptor) override {
        Node::Get(stream, descriptor);
        if (value < 0) b = nullptr;
    }
};

// What a live node refers to.
std::pair<APortable*, APortable*> Refs(AObject* o) {
    if (auto* n = dynamic_cast<OwningNode*>(o)) return {n->a, n->b};
    if (auto* n = dynamic_cast<DroppingNode*>(o)) return {n->a, n->b};
    return {nullptr, nullptr};
}

// Disposes of what a read left behind, each owner once: only nodes no other
// live node refers to, which take what they own with them.
void SweepOwners() {
    for (bool found = true; found && !gLive.empty();) {
        found = false;
        for (AObject* o : gLive) {
            bool held = false;
            for (AObject* other : gLive) {
                const auto [a, b] = Refs(other);
                held = held || (other != o && (a == o || b == o));
            }
            if (held) continue;
            o->Dispose();
            found = true;
            break;
        }
    }
}

class AObjDocLeftBehindTest : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        if (!ADomain::IsRegistered(AObjDoc::kDomainKey)) AObjDoc::InitClass();
        PClassAdd(static_cast<int32_t>(kONOD), "OwningNode", OwningNode::RegNew);
        PClassAdd(static_cast<int32_t>(kDNOD), "DroppingNode", DroppingNode::RegNew);
        SetDefaultFileCreator(0x4F565452);  // 'OVTR'
        StartTracking();
    }
    void TearDown() override {
        ovcore::platform::SetAllocFailAfterForTesting(0);
        SweepOwners();
        StopTracking();
    }
};

// A tree of owning nodes: root -> (n1 -> (n3, n4), n2 -> (n5, null)).
APortable* Tree() {
    auto* n3 = OwningNode::New(3);
    auto* n4 = OwningNode::New(4);
    auto* n5 = OwningNode::New(5);
    return OwningNode::New(0, OwningNode::New(1, n3, n4), OwningNode::New(2, n5, nullptr));
}

// Every allocation of the read fails in turn: the read that fails has
// disposed of everything it made, nothing is left for a sweep.
TEST_F(AObjDocLeftBehindTest, AReadThatRunsOutOfMemoryLeavesNothing) {
    APortable* tree = Tree();
    const std::vector<uint8_t> bytes = Save(tree);
    tree->Dispose();
    ASSERT_TRUE(gLive.empty());
    APortable* whole = Read(bytes);  // once whole, so first-use registrations are not counted
    ASSERT_EQ(gLive.size(), 6u);
    whole->Dispose();
    int failures = 0;
    for (int32_t n = 1; n < 10000; ++n) {
        SCOPED_TRACE(n);
        const ovtest::MemCounts before = ovtest::MemNow();
        APortable* root = nullptr;
        ovcore::platform::SetAllocFailAfterForTesting(n);
        const XError e = ovtest::Caught([&] { root = Read(bytes); });
        const bool reached = ovcore::platform::AllocationsSinceArmedForTesting() >= n;
        ovcore::platform::SetAllocFailAfterForTesting(0);
        if (e.GetCode()) {
            ++failures;
            EXPECT_TRUE(e.FindCode("MEM_OUT_OF_MEMORY")) << e.GetCode();
            EXPECT_TRUE(gLive.empty()) << gLive.size() << " objects left behind";
            SweepOwners();
        } else {
            EXPECT_EQ(gLive.size(), 6u);
            root->Dispose();
        }
        EXPECT_EQ(ovtest::MemNow(), before);
        if (!reached || HasFailure()) break;
    }
    EXPECT_GT(failures, 0);
}

// A reference the holder let go of while reading (as a class reading an
// older body may) leaves its record unreached: the read is accepted, as the
// document is whole, and the record's object stays alive, the caller's to
// sweep, rather than the read being refused or the object disposed of
// behind a class that may keep it.
TEST_F(AObjDocLeftBehindTest, AReferenceDroppedWhileReadingIsKept) {
    APortable* root = DroppingNode::New(-1, OwningNode::New(1), OwningNode::New(2));
    const std::vector<uint8_t> bytes = Save(root);
    root->Dispose();
    ASSERT_TRUE(gLive.empty());
    APortable* back = nullptr;
    const XError e = ovtest::Caught([&] { back = Read(bytes); });
    EXPECT_EQ(e.GetCode(), nullptr) << e.GetCode();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(gLive.size(), 3u);
    back->Dispose();
    EXPECT_EQ(gLive.size(), 1u);  // the record only the dropped reference named

    // Kept, the same reference reaches its record: the root takes all.
    root = DroppingNode::New(1, OwningNode::New(1), OwningNode::New(2));
    const std::vector<uint8_t> kept = Save(root);
    root->Dispose();
    SweepOwners();
    back = Read(kept);
    EXPECT_EQ(gLive.size(), 3u);
    back->Dispose();
    EXPECT_TRUE(gLive.empty());
}

}  // namespace OVTEST_FILE
}  // namespace
