// Documents the reader must take whole, and reads during which the host's
// classes dispose of objects of the read. A record the root does not reach
// is no damage: a newer program's field the reader skips, a reference a
// class drops while reading an older body, or one a class keeps but does not
// write may name it; the read answers the root and disposes of nothing. An
// object the host disposed of meanwhile is never touched again. And a failed
// read over loops of attribute lists, which dispose of what they hold, frees
// nothing twice.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/ADomain.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/objsys/AUndoable.h"
#include "ovcore/objsys/AUnknown.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AMemStream.h"
#include "ovcore/undo/CoreAttrList.h"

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

constexpr uint32_t kPEER = 0x50454552;  // 'PEER'
constexpr uint32_t kNEWR = 0x4E455752;  // 'NEWR': minor versions, a third reference from minor 2 on
constexpr uint32_t kMIGR = 0x4D494752;  // 'MIGR': version 2 dropped the reference "b"
constexpr uint32_t kKEEP = 0x4B454550;  // 'KEEP': keeps "b" but never writes it
constexpr uint32_t kDRCP = 0x44524350;  // 'DRCP': disposes of "a" in ReadComplete
constexpr uint32_t kDGET = 0x44474554;  // 'DGET': disposes of "a" in Get
constexpr uint32_t kUCUT = 0x55435554;  // 'UCUT': undoable; refuses the document in ReadComplete
constexpr uint32_t kZZZZ = 0x5A5A5A5A;  // registered by no one
constexpr uint32_t kLATE = 0x4C415445;  // 'LATE': answers 'UNKN' as its class id

using Peer = ovtest::Node<APortable, kPEER, ovtest::NodeKind{.marked = true}>;

// Minor 1 holds value, a and b; minor 2 adds the reference c, which this
// program leaves to ReadEndObject.
using Newer = ovtest::MinorVersionNode<kNEWR>;
APortable* MakeNewer(APortable* left, APortable* right, APortable* third) {
    return Newer::New(7, left, right, third);
}

// Version 2 no longer stores b; version 1 did.
using Migrated = ovtest::MigratedNode<kMIGR>;
APortable* MakeMigrated(APortable* left, APortable*, APortable* dropped) {
    return Migrated::New(7, left, dropped);
}

// Reads b and keeps it, as a cache it rebuilds and never stores.
class Keeper : public ovtest::Node<APortable, kKEEP, ovtest::NodeKind{.marked = true}> {
public:
    static APortable* RegNew() { return new Keeper; }
    void Put(AStream* stream, AIODesc* descriptor) override {
        APortable::Put(stream, descriptor);
        WriteClassMark(stream);
        stream->WriteLong("value", value);
        stream->WriteObjPtr("a", a);
        stream->WriteObjPtr("b", nullptr);
    }
};

class DisposesInReadComplete : public ovtest::Node<APortable, kDRCP, ovtest::NodeKind{.marked = true}> {
public:
    static APortable* RegNew() { return new DisposesInReadComplete; }
    void ReadComplete(AIODesc*) override {
        if (a) a->Dispose();
        a = nullptr;
    }
};

class DisposesInGet : public ovtest::Node<APortable, kDGET, ovtest::NodeKind{.marked = true}> {
public:
    static APortable* RegNew() { return new DisposesInGet; }
    void Get(AStream* stream, AIODesc* descriptor) override {
        Node::Get(stream, descriptor);
        if (a) a->Dispose();
        a = nullptr;
    }
};

// Registered under 'LATE', but says it is a placeholder ('UNKN'): with
// placeholders dropped, the reader finds out only once it is filled.
class LateUnknown : public ovtest::Node<APortable, kLATE, ovtest::NodeKind{.marked = true}> {
public:
    static APortable* RegNew() { return new LateUnknown; }
    uint32_t GetClassID() const override { return 0x554E4B4E; }
};

// An undoable node an attribute list may own, which refuses the document
// once every object is filled. The writers number records from the root
// outwards and store them the other way round, so its record, the last
// found, is the first whose ReadComplete runs.
class Cut : public ovtest::Node<AUndoable, kUCUT, ovtest::NodeKind{.marked = true}> {
public:
    static APortable* RegNew() { return new Cut; }
    static Cut* New() { return Made<Cut>(0); }
    void ReadComplete(AIODesc*) override { +XError("DOMAIN_BAD_STRM_DATA", 0); }
};

// An attribute list of its own class, counted in the live set from its
// construction to its destruction (lists tell nothing when made).
constexpr uint32_t kTLST = 0x544C5354;  // 'TLST'
class TList : public CoreAttrList {
public:
    TList() { gLive.insert(this); }
    ~TList() noexcept(false) override { gLive.erase(this); }
    static APortable* RegNew() { return new TList; }
    static TList* New() {
        auto* list = new TList;
        list->ICoreAttrList(0);
        return list;
    }
    uint32_t GetClassID() const override { return kTLST; }
};

class AObjDocWholeReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        if (!ADomain::IsRegistered(AObjDoc::kDomainKey)) AObjDoc::InitClass();
        if (FindPCID("AUnknown") == 0) AUnknown::PCRegister();
        AUnknown::InstallPlaceholderRtns();
        PClassAdd(static_cast<int32_t>(kPEER), "PeerWhole", Peer::RegNew);
        PClassAdd(static_cast<int32_t>(kNEWR), "NewerWhole", Newer::RegNew);
        PClassAdd(static_cast<int32_t>(kMIGR), "MigratedWhole", Migrated::RegNew);
        PClassAdd(static_cast<int32_t>(kKEEP), "KeeperWhole", Keeper::RegNew);
        PClassAdd(static_cast<int32_t>(kDRCP), "DisposesInReadComplete", DisposesInReadComplete::RegNew);
        PClassAdd(static_cast<int32_t>(kDGET), "DisposesInGet", DisposesInGet::RegNew);
        PClassAdd(static_cast<int32_t>(kUCUT), "CutWhole", Cut::RegNew);
        PClassAdd(static_cast<int32_t>(kTLST), "TListWhole", TList::RegNew);
        PClassAdd(static_cast<int32_t>(kLATE), "LateUnknown", LateUnknown::RegNew);
        AObjDoc::SetNoUnknowns(0);
        SetDefaultFileCreator(0x4F565452);  // 'OVTR'
        StartTracking();
        Newer::written = 2;     // as a newer program writes
        Migrated::written = 1;  // as an older program wrote
    }
    void TearDown() override {
        Sweep();
        StopTracking();
        AObjDoc::SetNoUnknowns(0);
    }
};

// Root -> (a: node 1, b: node 2); the third reference of a newer program, or
// the b of an older body, names node 3, which nothing this program keeps
// reaches. Read whole: the root comes back, every node stays alive.
TEST_F(AObjDocWholeReadTest, ValidDocumentsWithUnreachedRecordsAreReadWhole) {
    struct Case {
        const char* name;
        APortable* (*make)(APortable* a, APortable* b, APortable* unreached);
        size_t liveAfterRead;
    };
    const Case cases[] = {
        {"a newer minor version's field", MakeNewer, 4},
        {"an older body whose reference the class drops", MakeMigrated, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer* unreached = Peer::New(3);
        APortable* root = c.make(Peer::New(1), c.liveAfterRead == 4 ? Peer::New(2) : nullptr, unreached);
        const std::vector<uint8_t> bytes = Save(root);
        Sweep();
        APortable* back = nullptr;
        const XError e = ovtest::Caught([&] { back = Read(bytes); });
        EXPECT_EQ(e.GetCode(), nullptr) << Codes(e);
        ASSERT_NE(back, nullptr);
        const auto* newer = dynamic_cast<Newer*>(back);
        const auto* migrated = dynamic_cast<Migrated*>(back);
        EXPECT_EQ(newer ? newer->value : migrated ? migrated->value : 0, 7);
        EXPECT_EQ(gLive.size(), c.liveAfterRead);
        Sweep();
    }
}

// Record 2 is a placeholder the root reaches; record 1 only the Keeper's b
// names, which its Put does not write. The Keeper's b stays a live node.
TEST_F(AObjDocWholeReadTest, WhatAClassKeepsBesideAPlaceholderStaysAlive) {
    const std::vector<Record> records = {Rec(kPEER, {1, 0, 0}), Rec(kZZZZ, {2, 1, 0}), Rec(kKEEP, {3, 2, 1})};
    APortable* root = nullptr;
    const XError e = ovtest::Caught([&] { root = Read(BuildDoc(DocSpec{}, records)); });
    EXPECT_EQ(e.GetCode(), nullptr) << Codes(e);
    ASSERT_NE(root, nullptr);
    auto* kept = static_cast<Keeper*>(root)->b;
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(static_cast<Peer*>(kept)->value, 1);
    EXPECT_EQ(gLive.size(), 3u);
}

// A host's ReadComplete that disposes of a later record's object: the reader
// calls no ReadComplete on it. A host's Get that disposes of an earlier
// record's object the root then names: the reference is to a record whose
// object is gone, the read fails, and what is left is freed once.
TEST_F(AObjDocWholeReadTest, ObjectsTheHostDisposesOfDuringTheReadAreNotTouchedAgain) {
    struct Case {
        const char* name;
        std::vector<Record> records;
        const char* code;  // null: accepted
        size_t liveAfterRead;
    };
    const Case cases[] = {
        {"in ReadComplete",
         {Rec(kDRCP, {1, 2, 0}), Rec(kPEER, {2, 0, 0}), Rec(kPEER, {3, 1, 0})},
         nullptr,
         2},
        {"in Get",
         {Rec(kPEER, {1, 0, 0}), Rec(kDGET, {2, 1, 0}), Rec(kPEER, {3, 1, 2})},
         "NO_OBJECT_CREATED",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        APortable* root = nullptr;
        const XError e = ovtest::Caught([&] { root = Read(BuildDoc(DocSpec{}, c.records)); });
        if (c.code) {
            EXPECT_TRUE(e.FindCode(c.code)) << Codes(e);
            EXPECT_EQ(root, nullptr);
        } else {
            EXPECT_EQ(e.GetCode(), nullptr) << Codes(e);
            ASSERT_NE(root, nullptr);
            EXPECT_EQ(static_cast<Peer*>(root)->value, 3);
        }
        EXPECT_EQ(gLive.size(), c.liveAfterRead);
        Sweep();
    }
}

// With placeholders dropped, an object that turns out to be one only once
// filled is dropped only while no body has taken it: the root (record 1)
// read its reference first, so it stays, alive, in the graph.
TEST_F(AObjDocWholeReadTest, APlaceholderFoundLateIsKeptWhenABodyTookIt) {
    AObjDoc::SetNoUnknowns(1);
    DocSpec d;
    d.rootNumber = 1;
    APortable* root = nullptr;
    const XError e = ovtest::Caught([&] {
        root = Read(BuildDoc(d, {Rec(kPEER, {1, 2, 0}), Rec(kLATE, {2, 0, 0})}));
    });
    EXPECT_EQ(e.GetCode(), nullptr) << Codes(e);
    ASSERT_NE(root, nullptr);
    auto* late = dynamic_cast<LateUnknown*>(static_cast<Peer*>(root)->a);
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(late->value, 2);
    EXPECT_EQ(gLive.size(), 2u);
}

// Attribute lists own the objects they hold. A list that holds a loop of
// lists (two, three, or one back to the root) and an undoable node that
// refuses the document: the read fails before the lists' ReadComplete could
// break the loop. No list is freed twice; the lists the read keeps are let
// go of here.
TEST_F(AObjDocWholeReadTest, AFailedReadOverLoopsOfAttributeListsFreesNothingTwice) {
    const auto own = [](CoreAttrList* l, const char* name, APortable* o) {
        l->AddAttr(CoreAttrList::kObject, name, reinterpret_cast<intptr_t>(o));
    };
    struct Case {
        const char* name;
        int ring;  // lists in the loop below the root; 0: the loop goes back to the root
    };
    const Case cases[] = {{"a loop of two", 2}, {"a ring of three", 3}, {"a loop around the root", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CoreAttrList*> lists{TList::New()};
        for (int i = 0; i < (c.ring == 0 ? 1 : c.ring); ++i) {
            lists.push_back(TList::New());
            own(lists[lists.size() - 2], "next", lists.back());
        }
        own(lists.back(), "back", c.ring == 0 ? lists[0] : lists[1]);
        own(lists.back(), "cut", Cut::New());
        const std::vector<uint8_t> bytes = Save(lists[0]);
        (void)lists.back()->RemoveObject("back", nullptr);
        lists[0]->Dispose();
        Sweep();

        ASSERT_TRUE(gLive.empty());
        const XError e = ovtest::Caught([&] { Read(bytes); });
        EXPECT_TRUE(e.FindCode("DOMAIN_COPYOUT_FAILED")) << Codes(e);
        EXPECT_TRUE(e.FindCode("DOMAIN_BAD_STRM_DATA")) << Codes(e);
        // Whatever the read kept: lists let go of their items, then all go.
        std::vector<CoreAttrList*> kept;
        for (AObject* o : gLive)
            if (o->IsInstanceOf("CoreAttrList")) kept.push_back(static_cast<CoreAttrList*>(o));
        for (CoreAttrList* l : kept) {
            unsigned char found = 0;
            for (const char* name : {"next", "back", "cut"}) (void)l->RemoveObject(name, &found);
        }
        Sweep();
    }
}

}  // namespace OVTEST_FILE
}  // namespace
