// What a read disposes of: a failed read frees what it made, loops and
// self-references of objects that never dispose of what they refer to too,
// each object once, and keeps what objects that may dispose of their
// references could free twice (loops of them, an object two of them name);
// an accepted read disposes of nothing, also the records only a placeholder
// names. The tests count the live objects (nodes and placeholders) and never
// sweep before they look.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/base/ScopeExit.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/ADomain.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/objsys/AUnknown.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/runtime/XError.h"

#include "DocBytes.h"
#include "DocRoundTrip.h"
#include "LiveObjects.h"
#include "Node.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using namespace ovtest::live;
using namespace ovtest::docround;
using namespace ovtest::docbytes;

constexpr uint32_t kOWNS = 0x4F574E53;  // 'OWNS': disposes of what it refers to
constexpr uint32_t kPEER = 0x50454552;  // 'PEER': refers only
constexpr uint32_t kREFR = 0x52454652;  // 'REFR': says it never disposes of what it refers to
constexpr uint32_t kZZZZ = 0x5A5A5A5A;  // registered by no one

using Owning = ovtest::Node<APortable, kOWNS, ovtest::NodeKind{.marked = true, .owns = true}>;
using Peer = ovtest::Node<APortable, kPEER, ovtest::NodeKind{.marked = true}>;

class Referrer : public ovtest::Node<APortable, kREFR, ovtest::NodeKind{.marked = true}> {
public:
    static APortable* RegNew() { return new Referrer; }
    unsigned char MayDisposeReferences() const override { return 0; }
};

// Lets every live owning node go of what it refers to, so that a sweep
// frees each node once whatever loops the read kept.
void BreakOwners() {
    for (AObject* o : gLive)
        if (auto* n = dynamic_cast<Owning*>(o)) n->a = n->b = nullptr;
}

// Reads records, then the root (of class rootClass, {9, 1, 0}) and a record
// of that class naming the root whose body is cut short, so that its Get
// reads past the end of the document. Answers what the read raised.
XError ReadCutShort(std::vector<Record> records, uint32_t rootClass) {
    const auto root = static_cast<uint32_t>(records.size() + 1);
    records.push_back(Rec(rootClass, {9, 1, 0}));
    Record cut = Rec(rootClass, {10, root, 0});
    cut.body.resize(6);
    records.push_back(cut);
    DocSpec d;
    d.rootNumber = static_cast<int32_t>(root);
    return ovtest::Caught([&] { Read(BuildDoc(d, records)); });
}

class AObjDocUnownedTest : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        if (!ADomain::IsRegistered(AObjDoc::kDomainKey)) AObjDoc::InitClass();
        if (FindPCID("AUnknown") == 0) AUnknown::PCRegister();
        AUnknown::InstallPlaceholderRtns();
        PClassAdd(static_cast<int32_t>(kOWNS), "OwningRead", Owning::RegNew);
        PClassAdd(static_cast<int32_t>(kPEER), "PeerRead", Peer::RegNew);
        PClassAdd(static_cast<int32_t>(kREFR), "ReferrerRead", Referrer::RegNew);
        AObjDoc::SetNoUnknowns(0);
        SetDefaultFileCreator(0x4F565452);  // 'OVTR'
        StartTracking();
    }
    void TearDown() override {
        BreakOwners();
        Sweep();
        StopTracking();
        AObjDoc::SetNoUnknowns(0);
    }
};

// A document cut short in its last record, after records that only
// themselves or a loop refer to. Whatever the order of the records, the read
// frees all it made, holders before what they hold (an owner freed after
// what it owns would free it twice). The loops are of objects that say they
// never dispose of what they refer to.
TEST_F(AObjDocUnownedTest, AFailedReadFreesSelfReferencesAndLoops) {
    struct Case {
        const char* name;
        std::vector<Record> records;  // the root, Peer {9, 1, 0}, and the cut record follow
    };
    const Case cases[] = {
        {"a record that refers to itself", {Rec(kREFR, {1, 1, 0})}},
        {"a loop of two", {Rec(kREFR, {1, 2, 0}), Rec(kREFR, {2, 1, 0})}},
        {"a loop of three", {Rec(kREFR, {1, 2, 0}), Rec(kREFR, {2, 3, 0}), Rec(kREFR, {3, 1, 1})}},
        {"a loop holding an owner, owned after it",
         {Rec(kREFR, {1, 2, 3}), Rec(kREFR, {2, 1, 0}), Rec(kOWNS, {3, 4, 0}), Rec(kOWNS, {4, 0, 0})}},
        {"an owner and what it owns, referring back", {Rec(kOWNS, {1, 2, 0}), Rec(kREFR, {2, 1, 0})}},
        {"an owner held by a loop and by a record referring to itself",
         {Rec(kREFR, {1, 2, 0}), Rec(kREFR, {2, 1, 3}), Rec(kOWNS, {3, 0, 0}), Rec(kREFR, {4, 4, 3})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const XError e = ReadCutShort(c.records, kPEER);
        EXPECT_TRUE(e.FindCode("DOMAIN_COPYOUT_FAILED")) << Codes(e);
        EXPECT_TRUE(gLive.empty()) << gLive.size() << " objects left behind";
        Sweep();
    }
}

// The same with objects that may dispose of what they refer to (and here
// do): no order frees a loop of them, one naming itself, or an object two
// of them name, each once, so the failed read keeps those and every owner
// above them (a leak, never a double free) and frees the rest: the root and
// the cut record, which only refer.
TEST_F(AObjDocUnownedTest, AFailedReadKeepsWhatOwnersCouldFreeTwice) {
    struct Case {
        const char* name;
        std::vector<Record> records;  // the root, Referrer {9, 1, 0}, and the cut record follow
        size_t kept;
    };
    const Case cases[] = {
        {"owners in a loop of two", {Rec(kOWNS, {1, 2, 0}), Rec(kOWNS, {2, 1, 0})}, 2},
        {"an owner naming itself", {Rec(kOWNS, {1, 1, 0})}, 1},
        {"a ring of three owners", {Rec(kOWNS, {1, 2, 0}), Rec(kOWNS, {2, 3, 0}), Rec(kOWNS, {3, 1, 0})}, 3},
        {"an owner above a loop", {Rec(kOWNS, {1, 2, 0}), Rec(kOWNS, {2, 3, 0}), Rec(kOWNS, {3, 2, 0})}, 3},
        {"two owners of one object",
         {Rec(kOWNS, {1, 3, 0}), Rec(kOWNS, {2, 3, 0}), Rec(kOWNS, {3, 0, 0})},
         3},
        {"an owner naming one object twice", {Rec(kOWNS, {1, 2, 2}), Rec(kOWNS, {2, 0, 0})}, 2},
        {"a loop beside an owned leaf",
         {Rec(kOWNS, {1, 2, 3}), Rec(kOWNS, {2, 1, 0}), Rec(kOWNS, {3, 0, 0}), Rec(kOWNS, {4, 5, 0}),
          Rec(kOWNS, {5, 0, 0})},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const XError e = ReadCutShort(c.records, kREFR);
        EXPECT_TRUE(e.FindCode("DOMAIN_COPYOUT_FAILED")) << Codes(e);
        EXPECT_EQ(gLive.size(), c.kept);
        for (AObject* o : gLive) EXPECT_NE(dynamic_cast<Owning*>(o), nullptr) << "a referrer was kept";
        BreakOwners();
        Sweep();
    }
}

// Record 2 is a placeholder whose bytes name record 1, which nothing known
// reaches. The read is accepted and disposes of nothing: record 1 stays
// alive (a leak at worst; a class of the host may hold it), also when it is
// an owner naming the root.
TEST_F(AObjDocUnownedTest, WhatOnlyAPlaceholderNamesIsKept) {
    struct Case {
        const char* name;
        Record named;
        bool dropUnknowns;
        size_t liveAfterRead;  // the root, record 1, and the placeholder when kept
    };
    const Case cases[] = {
        {"a leaf", Rec(kOWNS, {1, 0, 0}), false, 3},
        {"a referrer naming the root", Rec(kREFR, {1, 3, 0}), false, 3},
        {"a leaf, placeholders dropped", Rec(kOWNS, {1, 0, 0}), true, 2},
        {"an owner naming the root", Rec(kOWNS, {1, 3, 0}), false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AObjDoc::SetNoUnknowns(c.dropUnknowns ? 1 : 0);
        const ovcore::ScopeExit restore([] { AObjDoc::SetNoUnknowns(0); });
        const std::vector<Record> records = {c.named, Rec(kZZZZ, {2, 1, 0}), Rec(kOWNS, {3, 2, 0})};
        APortable* root = nullptr;
        const XError e = ovtest::Caught([&] { root = Read(BuildDoc(DocSpec{}, records)); });
        EXPECT_EQ(e.GetCode(), nullptr) << Codes(e);
        EXPECT_EQ(gLive.size(), c.liveAfterRead);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(static_cast<Owning*>(root)->value, 3);
        BreakOwners();
        Sweep();
    }
}

// A placeholder the root does not reach: the document is read whole as the
// records say, and every record stays alive.
TEST_F(AObjDocUnownedTest, APlaceholderTheRootDoesNotReachIsKeptToo) {
    const std::vector<Record> records = {Rec(kOWNS, {1, 0, 0}), Rec(kZZZZ, {2, 1, 0}), Rec(kOWNS, {3, 0, 0})};
    APortable* root = nullptr;
    const XError e = ovtest::Caught([&] { root = Read(BuildDoc(DocSpec{}, records)); });
    EXPECT_EQ(e.GetCode(), nullptr) << Codes(e);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(static_cast<Owning*>(root)->value, 3);
    EXPECT_EQ(gLive.size(), 3u);
}

}  // namespace OVTEST_FILE
}  // namespace
