// Every read, accepted or refused, leaves no object without an owner: what a
// failed read made goes, loops and self-references too, each object once;
// an accepted read disposes of the records only a placeholder names (its
// references stay unread in its bytes and keep nothing alive); a damaged
// document whose placeholders the root does not reach is refused. The tests
// count the live objects (nodes and placeholders) and never sweep before
// they look.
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
#include "LiveObjects.h"
#include "Node.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using namespace ovtest::live;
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

// One record of a version-4 document: a node of class id, or a placeholder
// for 'ZZZZ' whose kept bytes are those of a node (references included).
Record Rec(uint32_t classID, Node n) { return {classID, NodeBody(n, 4, 4, false)}; }

APortable* Read(const std::vector<uint8_t>& bytes) {
    ovcore::ObjectOwner<ADomain> doc(ADomain::OpenFromStream(ovtest::StreamOver(bytes), 1));
    return doc->CopyOut();
}

std::string Codes(const XError& e) {
    std::string codes;
    for (int32_t level = 0; e.GetCode() && level <= e.GetTopLevel(); ++level)
        codes += std::string(e.GetLevelCode(level) ? e.GetLevelCode(level) : "?") + " ";
    return codes.empty() ? "nothing raised" : codes;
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
        Sweep();
        StopTracking();
        AObjDoc::SetNoUnknowns(0);
    }
};

// A document cut short in its last record, after records that only
// themselves or a loop refer to. Whatever the order of the records, the read
// frees all it made, holders before what they hold (an owner freed after
// what it owns would free it twice).
TEST_F(AObjDocUnownedTest, AFailedReadFreesSelfReferencesAndLoops) {
    struct Case {
        const char* name;
        std::vector<Record> records;  // the root, Peer {9, 1, 0}, and the cut record follow
    };
    const Case cases[] = {
        {"a record that refers to itself", {Rec(kPEER, {1, 1, 0})}},
        {"a loop of two", {Rec(kPEER, {1, 2, 0}), Rec(kPEER, {2, 1, 0})}},
        {"a loop of three", {Rec(kPEER, {1, 2, 0}), Rec(kPEER, {2, 3, 0}), Rec(kPEER, {3, 1, 1})}},
        {"a loop holding an owner, owned after it",
         {Rec(kPEER, {1, 2, 3}), Rec(kPEER, {2, 1, 0}), Rec(kOWNS, {3, 4, 0}), Rec(kOWNS, {4, 0, 0})}},
        {"an owner and what it owns, referring back", {Rec(kOWNS, {1, 2, 0}), Rec(kPEER, {2, 1, 0})}},
        {"an owner held by a loop and by a record referring to itself",
         {Rec(kPEER, {1, 2, 0}), Rec(kPEER, {2, 1, 3}), Rec(kOWNS, {3, 0, 0}), Rec(kPEER, {4, 4, 3})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Record> records = c.records;
        const auto root = static_cast<uint32_t>(records.size() + 1);
        records.push_back(Rec(kPEER, {9, 1, 0}));
        Record cut = Rec(kPEER, {10, root, 0});
        cut.body.resize(6);  // its Get reads past the end of the document
        records.push_back(cut);
        DocSpec d;
        d.rootNumber = static_cast<int32_t>(root);
        const XError e = ovtest::Caught([&] { Read(BuildDoc(d, records)); });
        EXPECT_TRUE(e.FindCode("DOMAIN_COPYOUT_FAILED")) << Codes(e);
        EXPECT_TRUE(gLive.empty()) << gLive.size() << " objects left behind";
        Sweep();
    }
}

// Record 2 is a placeholder whose bytes name record 1, which nothing known
// reaches. Accepted, the read frees what only the placeholder names; when
// freeing it would take a reached object with it (an owner naming the root),
// the document is refused instead (any object may, unless it says it never
// disposes of what it refers to), leaving nothing either way.
TEST_F(AObjDocUnownedTest, WhatOnlyAPlaceholderNamesIsFreedByTheRead) {
    struct Case {
        const char* name;
        Record named;
        bool dropUnknowns;
        bool accepted;
        size_t liveAfterRead;  // the root, and the placeholder when kept
    };
    const Case cases[] = {
        {"a leaf", Rec(kOWNS, {1, 0, 0}), false, true, 2},
        {"a referrer naming the root", Rec(kREFR, {1, 3, 0}), false, true, 2},
        {"a leaf, placeholders dropped", Rec(kOWNS, {1, 0, 0}), true, true, 1},
        {"an owner naming the root", Rec(kOWNS, {1, 3, 0}), false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AObjDoc::SetNoUnknowns(c.dropUnknowns ? 1 : 0);
        const ovcore::ScopeExit restore([] { AObjDoc::SetNoUnknowns(0); });
        const std::vector<Record> records = {c.named, Rec(kZZZZ, {2, 1, 0}), Rec(kOWNS, {3, 2, 0})};
        APortable* root = nullptr;
        const XError e = ovtest::Caught([&] { root = Read(BuildDoc(DocSpec{}, records)); });
        EXPECT_EQ(e.GetCode() == nullptr, c.accepted) << Codes(e);
        EXPECT_TRUE(c.accepted || e.FindCode("DOMAIN_BAD_STRM_DATA")) << Codes(e);
        EXPECT_EQ(gLive.size(), c.liveAfterRead);
        if (root) {
            EXPECT_EQ(static_cast<Owning*>(root)->value, 3);
            root->Dispose();  // takes the placeholder with it
        }
        EXPECT_TRUE(gLive.empty()) << gLive.size() << " objects left behind";
        Sweep();
    }
}

// A placeholder the root does not reach cannot account for the records the
// root does not reach: the document is damaged, refused as one without
// placeholders, and the read leaves nothing.
TEST_F(AObjDocUnownedTest, APlaceholderTheRootDoesNotReachExplainsNothing) {
    const std::vector<Record> records = {Rec(kOWNS, {1, 0, 0}), Rec(kZZZZ, {2, 1, 0}), Rec(kOWNS, {3, 0, 0})};
    const XError e = ovtest::Caught([&] { Read(BuildDoc(DocSpec{}, records)); });
    EXPECT_TRUE(e.FindCode("DOMAIN_BAD_STRM_DATA")) << Codes(e);
    EXPECT_TRUE(gLive.empty()) << gLive.size() << " objects left behind";
}

}  // namespace OVTEST_FILE
}  // namespace
