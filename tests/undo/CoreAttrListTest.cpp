// Attribute lists: typed attributes by name and position, copies and
// comparison, the stream format, reading damaged bytes, and undo with the
// list's owner.
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/init/ObjectSystemClassInit.h"
#include "ovcore/lists/AArray.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/objsys/ADomain.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/platform/AllocFault.h"
#include "ovcore/stream/AMemStream.h"
#include "ovcore/undo/AUndoMgrMem.h"
#include "ovcore/undo/CoreAttrList.h"

#include "TestSupport.h"
#include "UndoNode.h"

namespace {
namespace OVTEST_FILE {

using ovtest::RaisedCode;
using undotest::UNode;

class AttrListTest : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        list = CoreAttrList::New();
    }
    void TearDown() override {
        if (list) list->Dispose();
    }
    std::vector<std::string> Names() {
        std::vector<std::string> out;
        for (int32_t i = 0; i < list->GetNumItems(); ++i) {
            char name[33];
            list->FindNthValue(i, nullptr, name, nullptr, nullptr);
            out.push_back(name);
        }
        return out;
    }
    CoreAttrList* list = nullptr;
};

TEST_F(AttrListTest, NamesUpToThirtyTwoCharacters) {
    const std::string n32(32, 'n');
    list->AddInt(n32.c_str(), 5);
    EXPECT_EQ(list->FindInt(n32.c_str(), nullptr), 5);
    char name[33];
    list->FindNthValue(0, nullptr, name, nullptr, nullptr);
    EXPECT_EQ(name, n32);
    EXPECT_EQ(RaisedCode([&] { list->AddInt((n32 + "x").c_str(), 1); }), "ATTR_INVALID_NAME");
    EXPECT_EQ(RaisedCode([&] { list->AddAttr(5, "k", 0); }), "ATTR_INVALID_KIND");
    EXPECT_EQ(RaisedCode([&] { list->AddAttr(0, "k", 0); }), "ATTR_INVALID_KIND");
    EXPECT_EQ(list->GetNumItems(), 1);
}

TEST_F(AttrListTest, ReplacingMovesToTheEnd) {
    list->AddInt("a", 1);
    list->AddString("b", "text");
    list->AddInt("a", 2);
    EXPECT_EQ(Names(), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(list->FindInt("a", nullptr), 2);
}

TEST_F(AttrListTest, KindsShareANameAndLookupsFindTheirOwn) {
    list->AddInt("x", 7);
    list->AddString("x", "seven");
    char buf[16];
    EXPECT_EQ(list->FindInt("x", nullptr), 7);
    EXPECT_STREQ(list->FindString("x", buf, sizeof buf, nullptr), "seven");
    int32_t kind = 0, index = -1, size = 0;
    list->InfoName("x", &kind, &index, &size, nullptr);
    EXPECT_EQ(kind, CoreAttrList::kInt);
    EXPECT_EQ(index, 0);
    list->InfoNth(1, &kind, nullptr, &size, nullptr);
    EXPECT_EQ(kind, CoreAttrList::kString);
    EXPECT_EQ(size, 5);
}

TEST_F(AttrListTest, LookupsAndTheirFoundFlags) {
    list->AddString("t", "0123456789");
    char buf[4] = "zzz";
    EXPECT_STREQ(list->FindString("t", buf, sizeof buf, nullptr), "012");
    unsigned char found = 9;
    char untouched[4] = "abc";
    EXPECT_EQ(list->FindString("none", untouched, sizeof untouched, &found), untouched);
    EXPECT_EQ(found, 0);
    EXPECT_STREQ(untouched, "abc");
    EXPECT_EQ(list->FindIntAlways("none", 42, &found), 42);
    EXPECT_EQ(found, 0);
    EXPECT_STREQ(list->FindStringAlways("none", buf, sizeof buf, "defaults", nullptr), "def");
    EXPECT_EQ(RaisedCode([&] { list->FindInt("none", nullptr); }), "ATTR_NOT_FOUND");
    EXPECT_EQ(RaisedCode([&] { list->InfoNth(5, nullptr, nullptr, nullptr, nullptr); }), "ATTR_NOT_FOUND");
    EXPECT_EQ(RaisedCode([&] { list->InfoNth(-1, nullptr, nullptr, nullptr, nullptr); }), "ATTR_NOT_FOUND");
    EXPECT_EQ(RaisedCode([&] { list->CopyNth(3, list); }), "ATTR_NOT_FOUND");
    list->InfoNth(7, nullptr, nullptr, nullptr, &found);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(list->RemoveInt("none", &found), 0);
    EXPECT_EQ(RaisedCode([&] { list->RemoveInt("none", nullptr); }), "ATTR_NOT_FOUND");
}

TEST_F(AttrListTest, ObjectsAreOwnedAndHandedBack) {
    UNode::live = 0;
    UNode* first = UNode::New(1, false);
    list->AddObject("o", first);
    list->AddObject("o", first);  // the same object again is kept, not disposed of
    EXPECT_EQ(UNode::live, 1);
    list->AddObject("o", UNode::New(2, false));  // the old one goes
    EXPECT_EQ(UNode::live, 1);
    AUndoable* back = list->RemoveObject("o", nullptr);
    EXPECT_EQ(UNode::live, 1);
    EXPECT_EQ(static_cast<UNode*>(back)->value, 2);
    back->Dispose();
    list->AddObject("o", UNode::New(3, false));
    list->Dispose();
    list = nullptr;
    EXPECT_EQ(UNode::live, 0);
}

// The bag's size comes from the bag: a longer string of the same name,
// added first, used to decide how many bytes were copied.
TEST_F(AttrListTest, FindBagTakesTheSizeOfTheBag) {
    list->AddString("x", "a much longer text than the bag");
    const unsigned char bytes[3] = {1, 2, 3};
    list->AddBagOBits("x", bytes, sizeof bytes);
    char** h = list->FindBagOBits("x", nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(OvGetHandleSize(h), 3);
    EXPECT_EQ(std::memcmp(*h, bytes, 3), 0);
    OvDisposeHandle(h);
    unsigned char out[8] = {};
    EXPECT_EQ(list->FindBagOBits("x", out, sizeof out, nullptr), 3u);
    EXPECT_EQ(out[2], 3);
    unsigned char found = 1;
    EXPECT_EQ(list->FindBagOBits("y", &found), nullptr);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(list->RemoveBagOBits("x", out, 1, nullptr), out);
    EXPECT_EQ(list->GetNumItems(), 1);
}

TEST_F(AttrListTest, CopyIsDeepAndCompares) {
    list->AddString("s", "text");
    list->AddInt("i", 0);
    const char bag[2] = {9, 8};
    list->AddBagOBits("b", bag, 2);
    list->AddObject("o", UNode::New(4, false));
    list->SetLifeID(7);
    auto* copy = static_cast<CoreAttrList*>(list->Copy());
    EXPECT_EQ(copy->GetLifeID(), 0);
    intptr_t mine = 0, theirs = 0;
    list->FindNthValue(0, nullptr, nullptr, &mine, nullptr);
    copy->FindNthValue(0, nullptr, nullptr, &theirs, nullptr);
    EXPECT_NE(mine, theirs);
    char buf[8];
    EXPECT_STREQ(copy->FindString("s", buf, sizeof buf, nullptr), "text");
    EXPECT_NE(copy->FindObject("o", nullptr), list->FindObject("o", nullptr));
    // Objects compare by pointer: the deep copy's differ.
    EXPECT_EQ(list->Compare(copy), 0);
    AUndoable* o = copy->RemoveObject("o", nullptr);
    o->Dispose();
    AUndoable* mineObj = list->RemoveObject("o", nullptr);
    mineObj->Dispose();
    EXPECT_EQ(list->Compare(copy), 1);
    copy->AddInt("extra", 1);  // only the other has it: still equal
    EXPECT_EQ(list->Compare(copy), 1);
    EXPECT_EQ(copy->Compare(list), 0);
    copy->Dispose();
    CoreAttrList* other = CoreAttrList::New();
    EXPECT_EQ(list->Compare(other), 0);  // this list's "i" = 0 is missing there
    other->Dispose();
}

// ---- stream format

// The class-mark body the undo layers and documents use: Char "version".
void MarkBodyW(void*, AStream* s, int32_t, char version) { s->WriteChar("version", version); }
char MarkBodyR(void*, AStream* s, int32_t) { return s->ReadChar("version"); }
// Object references as plain numbers that resolve to nothing.
APortable* NoObject(void*, AStream* s, const char* label) {
    (void)s->ReadLong(label);
    return nullptr;
}
void Prepare(AStream* s, bool tags) {
    s->SetUseTags(tags ? 1 : 0);
    s->SetPtrFuncR(NoObject, nullptr);
    s->SetClassFuncW(MarkBodyW, nullptr);
    s->SetClassFuncR(MarkBodyR, nullptr);
}

std::vector<uint8_t> PutToBytes(CoreAttrList* l, AIODesc* desc, bool tags) {
    AVariMemStream* s = ovtest::GrowingStreamOver({});
    Prepare(s, tags);
    l->PutObjectToStream(s, desc);
    std::vector<uint8_t> out = ovtest::StreamBytes(s);
    s->Dispose();
    return out;
}

TEST_F(AttrListTest, PutWritesTheDocumentedFields) {
    list->AddInt("i", 0x01020304);
    list->AddBagOBits("b", "\x0A\x0B", 2);
    AIODesc* desc = AStoreDesc::New();
    const std::vector<uint8_t> bytes = PutToBytes(list, desc, false);
    // Untagged: the class mark's version Char, then the fields.
    const std::vector<uint8_t> tail = {
        1,                                        // version
        2,    0,    0, 0,                         // num_items
        1,    0,    0, 0, 1, 0, 'i', 4, 3, 2, 1,  // kind 1, "i", int_value
        4,    0,    0, 0, 1, 0, 'b', 2, 0, 0, 0,  // kind 4, "b", size_value
        0x0A, 0x0B,                               // binary_value
    };
    EXPECT_EQ(bytes, tail);
    desc->Dispose();
}

TEST_F(AttrListTest, RoundTripKeepsOrderAndReleasesTheOldValues) {
    list->AddString("s", "hello");
    list->AddInt("i", -5);
    list->AddBagOBits("b", "xyz", 3);
    AIODesc* desc = AStoreDesc::New();
    const std::vector<uint8_t> bytes = PutToBytes(list, desc, true);
    auto* in = static_cast<CoreAttrList*>(CoreAttrList::RegNew());
    for (int pass = 0; pass < 3; ++pass) {
        const ovtest::MemCounts before = ovtest::MemNow();
        AMemStream* s = ovtest::StreamOver(bytes);
        Prepare(s, true);
        in->GetObjectFromStream(s, desc);
        s->Dispose();
        // Reading into a list that has items releases their strings and bags.
        if (pass == 2) {
            EXPECT_EQ(ovtest::MemNow(), before);
        }
        EXPECT_EQ(in->GetNumItems(), 3);
        EXPECT_EQ(in->Compare(list), 1);
        EXPECT_EQ(list->Compare(in), 1);
    }
    in->Dispose();
    desc->Dispose();
}

std::vector<uint8_t> Tagged(const std::function<void(AStream*)>& write) {
    AVariMemStream* s = ovtest::GrowingStreamOver({});
    Prepare(s, true);
    write(s);
    std::vector<uint8_t> out = ovtest::StreamBytes(s);
    s->Dispose();
    return out;
}

// Reads bytes into a fresh list; answers the error code ("" for none).
std::string ReadList(const std::vector<uint8_t>& bytes, int32_t* items = nullptr) {
    auto* in = static_cast<CoreAttrList*>(CoreAttrList::RegNew());
    AMemStream* s = ovtest::StreamOver(bytes);
    Prepare(s, true);
    AIODesc* desc = AStoreDesc::New();
    const std::string code = RaisedCode([&] { in->GetObjectFromStream(s, desc); });
    if (items) *items = in->GetNumItems();
    desc->Dispose();
    s->Dispose();
    in->Dispose();
    return code;
}

void Head(AStream* s, int32_t count) {
    s->WriteClassMark(static_cast<int32_t>(CoreAttrList::kClassID), 1);
    s->WriteLong("num_items", count);
}

// An unknown kind used to be a fatal error that stopped the host.
TEST_F(AttrListTest, BagFromNullBytesRaisesUnlessEmpty) {
    EXPECT_EQ(RaisedCode([&] { list->AddBagOBits("b", nullptr, 3); }), "CORE_PTR_IS_NULL");
    EXPECT_EQ(list->GetNumItems(), 0);
    list->AddBagOBits("b", nullptr, 0);
    EXPECT_EQ(list->FindBagOBits("b", nullptr, 0, nullptr), 0u);
}

// A negative stored size is damage: the end of the stream, nothing allocated.
TEST_F(AttrListTest, NegativeStoredBagSizeIsTheEndOfTheStream) {
    const std::vector<uint8_t> bytes = Tagged([](AStream* s) {
        Head(s, 1);
        s->WriteLong("kind", 4);
        s->WriteString("name", "b");
        s->WriteLong("size_value", -7);
        s->WriteBytes("binary_value", "0123456789", 10);
    });
    const ovtest::MemCounts before = ovtest::MemNow();
    int32_t items = -1;
    EXPECT_EQ(ReadList(bytes, &items), "STRM_EOF");
    EXPECT_EQ(ovtest::MemNow(), before);
}

TEST_F(AttrListTest, UnknownKindInAStreamRaises) {
    const std::vector<uint8_t> bytes = Tagged([](AStream* s) {
        Head(s, 2);
        s->WriteLong("kind", 1);
        s->WriteString("name", "ok");
        s->WriteLong("int_value", 3);
        s->WriteLong("kind", 9);
        s->WriteString("name", "bad");
    });
    int32_t items = -1;
    ovtest::RecordingFatal fatal;
    EXPECT_EQ(ReadList(bytes, &items), "ATTR_INVALID_KIND");
    EXPECT_EQ(fatal.Count(), 0u);
    EXPECT_EQ(items, 1);
}

// A huge count used to size the array by it and then swallow one end-of-
// stream error per missing item.
TEST_F(AttrListTest, HugeCountsAllocateOnlyWhatTheBytesHold) {
    struct Case {
        const char* what;
        int32_t count;
        int32_t bagSize;
    };
    const Case cases[] = {{"count", 0x7FFFFFFF, -1}, {"negative count", -5, -1}, {"bag", 1, 0x7FFFFFF0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> bytes = Tagged([&](AStream* s) {
            Head(s, c.count);
            if (c.bagSize >= 0) {
                s->WriteLong("kind", 4);
                s->WriteString("name", "b");
                s->WriteLong("size_value", c.bagSize);
            }
        });
        ovcore::platform::TrackLargestAllocationForTesting(true);
        const std::string code = ReadList(bytes);
        EXPECT_LE(ovcore::platform::LargestAllocationForTesting(), 4096u);
        ovcore::platform::TrackLargestAllocationForTesting(false);
        EXPECT_TRUE(code.empty() || code == "STRM_EOF") << code;
    }
}

TEST_F(AttrListTest, DamagedBytesRaiseOnlyXErrors) {
    list->AddString("s", "hello");
    list->AddInt("i", -5);
    list->AddBagOBits("b", "xyz", 3);
    list->AddString("t", "");
    AIODesc* desc = AStoreDesc::New();
    const std::vector<uint8_t> good = PutToBytes(list, desc, true);
    desc->Dispose();
    ASSERT_EQ(ReadList(good), "");
    const ovtest::MemCounts before = ovtest::MemNow();
    ovtest::CapturePrintf quiet;
    ovtest::CaptureRaiseLog quietLog;
    for (size_t cut = 0; cut < good.size(); ++cut) {
        SCOPED_TRACE(cut);
        ovcore::platform::TrackLargestAllocationForTesting(true);
        EXPECT_NE(ReadList(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(cut))), "");
        EXPECT_LE(ovcore::platform::LargestAllocationForTesting(), 4096u);
    }
    std::mt19937 rng(ovtest::TestSeed());
    for (int i = 0; i < 2000; ++i) {
        std::vector<uint8_t> bad = good;
        const size_t at = rng() % bad.size();
        bad[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
        ovcore::platform::TrackLargestAllocationForTesting(true);
        (void)ReadList(bad);
        // A stored text is at most 32767 characters: the one allocation a
        // flipped length can ask for beyond the bytes is bounded by that.
        EXPECT_LE(ovcore::platform::LargestAllocationForTesting(), 33000u) << "flip at " << at;
    }
    ovcore::platform::TrackLargestAllocationForTesting(false);
    EXPECT_EQ(ovtest::MemNow(), before);
}

TEST_F(AttrListTest, RegisteredByTheObjectSystem) {
    ObjectSystemClassInit();
    EXPECT_STREQ(FindClassName(static_cast<int32_t>(CoreAttrList::kClassID)), "CoreAttrList");
    APortable* made = NewByClassID(static_cast<int32_t>(CoreAttrList::kClassID), 0);
    EXPECT_TRUE(made->IsInstanceOf("CoreAttrList"));
    made->Dispose();
}

// Object attributes in a document come back as the objects the document's
// references name.
TEST_F(AttrListTest, DocumentRoundTripWithObjects) {
    ObjectSystemClassInit();
    SetDefaultFileCreator(0x4F565452);  // 'OVTR'
    UNode::Register();
    list->AddInt("n", 1);
    list->AddObject("child", UNode::New(77, false));
    list->AddObject("none", nullptr);
    const std::vector<uint8_t> doc = ovtest::WriteDocument(list, 0x54455354);
    AVariMemStream* s = ovtest::GrowingStreamOver(doc);
    ADomain* d = ADomain::OpenFromStream(s, 1);
    auto* back = static_cast<CoreAttrList*>(d->CopyOut());
    d->Close();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Names(), (std::vector<std::string>{"n", "child", "none"}));
    auto* child = static_cast<UNode*>(back->FindObject("child", nullptr));
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->value, 77);
    EXPECT_EQ(back->FindObject("none", nullptr), nullptr);
    back->Dispose();
}

// A list may not own itself, one object twice, or a list that owns it: each
// would be disposed of twice, and SetUndoability would recurse without end.
TEST_F(AttrListTest, AddObjectRefusesOwnershipThatLoopsOrRepeats) {
    UNode::Register();
    UNode* x = UNode::New(1, false);
    list->AddObject("x", x);
    CoreAttrList* inner = CoreAttrList::New();
    list->AddObject("inner", inner);
    const std::vector<std::function<void()>> refused = {
        [&] { list->AddObject("me", list); },
        [&] { list->AddObject("again", x); },
        [&] { inner->AddObject("outer", list); },
    };
    for (size_t i = 0; i < refused.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(RaisedCode(refused[i]), "CORE_INVALID_VALUE");
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"x", "inner"}));
    EXPECT_EQ(inner->GetNumItems(), 0);
    list->AddObject("x", x);  // the name that holds it: kept, not disposed of
    EXPECT_EQ(list->FindObject("x", nullptr), x);
    list->SetUndoability(0, 0);
}

// A damaged document whose object items name the list itself, one record
// twice, a record another list owns, or a list that owns the reader: the
// later claim is skipped as damage, so disposing of the graph frees each
// object once (the sanitizer checks).
TEST_F(AttrListTest, DamagedOwnershipInADocumentIsSkipped) {
    ObjectSystemClassInit();
    SetDefaultFileCreator(0x4F565452);  // 'OVTR'
    UNode::Register();
    // Written with AddAttr, which the writer's tests may use to make what
    // AddObject refuses.
    const auto own = [](CoreAttrList* l, const char* name, AUndoable* o) {
        l->AddAttr(CoreAttrList::kObject, name, reinterpret_cast<intptr_t>(o));
    };
    const auto forget = [](CoreAttrList* l, const char* name) { (void)l->RemoveObject(name, nullptr); };
    UNode* x = UNode::New(5, false);
    CoreAttrList* a = CoreAttrList::New();
    CoreAttrList* b = CoreAttrList::New();
    own(list, "self", list);
    own(list, "x", x);
    own(list, "x twice", x);
    own(list, "a", a);
    own(list, "b", b);
    own(a, "x", x);        // owned by list already
    own(b, "root", list);  // a loop back to the root
    const std::vector<uint8_t> doc = ovtest::WriteDocument(list, 0x54455354);
    forget(list, "self");
    forget(list, "x twice");
    forget(a, "x");
    forget(b, "root");

    ovtest::RecordedPrintfText().clear();
    AVariMemStream* s = ovtest::GrowingStreamOver(doc);
    ADomain* d = ADomain::OpenFromStream(s, 1);
    auto* back = static_cast<CoreAttrList*>(d->CopyOut());
    d->Close();
    ASSERT_NE(back, nullptr);
    std::vector<std::string> names;
    for (int32_t i = 0; i < back->GetNumItems(); ++i) {
        char name[33];
        back->FindNthValue(i, nullptr, name, nullptr, nullptr);
        names.push_back(name);
    }
    // Claims go in record order: a (read before the root) keeps x, and b's
    // item that loops back to the root is dropped.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    unsigned char found = 0;
    auto* backA = static_cast<CoreAttrList*>(back->FindObject("a", &found));
    auto* backB = static_cast<CoreAttrList*>(back->FindObject("b", &found));
    ASSERT_NE(backA, nullptr);
    ASSERT_NE(backB, nullptr);
    EXPECT_EQ(backA->GetNumItems(), 1);
    EXPECT_EQ(backB->GetNumItems(), 0);
    back->SetUndoability(0, 0);  // ends: no loop is left
    back->Dispose();
}

// A removal comes after its undo record: where the array cannot give its
// room back, the item goes all the same (the room stays), so that no
// removal raises once the record has ended the redo history.
TEST_F(AttrListTest, ARemovalWhoseArrayCannotGiveRoomBackStillRemoves) {
    constexpr int32_t kCount = 8;
    for (int32_t i = 0; i < kCount; ++i) list->AddInt(("n" + std::to_string(i)).c_str(), i);
    list->AddString("last", "text");
    for (int32_t i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        unsigned char found = 0;
        ovcore::platform::SetAllocFailAfterForTesting(1);
        const std::string code =
            RaisedCode([&] { EXPECT_EQ(list->RemoveInt(("n" + std::to_string(i)).c_str(), &found), i); });
        ovcore::platform::SetAllocFailAfterForTesting(0);
        EXPECT_EQ(code, "");
        EXPECT_EQ(found, 1);
        EXPECT_EQ(list->GetNumItems(), kCount - i);
    }
    char text[8];
    EXPECT_STREQ(list->FindString("last", text, sizeof text, nullptr), "text");
    list->AddInt("again", 1);
    EXPECT_EQ(Names(), (std::vector<std::string>{"last", "again"}));
}

// ---- undo with the owner

class AttrListUndoTest : public AttrListTest {
protected:
    void SetUp() override {
        AttrListTest::SetUp();
        UNode::Register();
        mgr = AUndoMgrMem::New(10);
        AUndoMgr::SetUndoMgr(mgr);
    }
    void TearDown() override {
        AttrListTest::TearDown();
        AUndoMgr::SetUndoMgr(nullptr);
        mgr->Dispose();
    }
    AUndoMgrMem* mgr = nullptr;
};

TEST_F(AttrListUndoTest, AttributesUndoAndRedoWithTheList) {
    mgr->SavePoint(const_cast<char*>("on"));
    list->SetUndoability(1, 0);
    list->AddInt("a", 1);
    list->AddString("s", "one");
    mgr->SavePoint(const_cast<char*>("edit"));
    list->AddInt("a", 2);
    list->AddString("s", "two");
    UNode* child = UNode::New(5);  // created in this step
    list->AddObject("o", child);
    child->SetValue(6);
    mgr->Undo();
    char buf[8];
    EXPECT_EQ(list->FindInt("a", nullptr), 1);
    EXPECT_STREQ(list->FindString("s", buf, sizeof buf, nullptr), "one");
    unsigned char found = 1;
    EXPECT_EQ(list->FindObject("o", &found), nullptr);
    EXPECT_EQ(found, 0);
    mgr->Redo();
    EXPECT_EQ(list->FindInt("a", nullptr), 2);
    EXPECT_STREQ(list->FindString("s", buf, sizeof buf, nullptr), "two");
    auto* back = static_cast<UNode*>(list->FindObject("o", nullptr));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->value, 6);
    mgr->Undo();
    mgr->Undo();
    EXPECT_EQ(list->GetNumItems(), 0);
    EXPECT_EQ(list->IsUndoEnabled(), 0);
}

// A replay that applies a list's image while another document's manager is
// installed leaves that manager as it was: reading the items back is no
// change (it kept its redo history, and no image of the list half read).
TEST_F(AttrListUndoTest, ApplyingAListsImageRecordsNothingInTheInstalledManager) {
    mgr->SavePoint(const_cast<char*>("on"));
    list->SetUndoability(1, 0);
    list->AddInt("a", 1);
    mgr->SavePoint(const_cast<char*>("edit"));
    list->AddInt("a", 2);
    list->AddString("s", "two");
    AUndoMgrMem* other = AUndoMgrMem::New(10);
    AUndoMgr::SetUndoMgr(other);
    other->SavePoint(const_cast<char*>("o1"));
    UNode* n = UNode::New(1);
    other->SavePoint(const_cast<char*>("o2"));
    n->SetValue(2);
    other->Undo();
    ASSERT_EQ(other->NumLevels(1), 1);
    const int32_t otherPast = other->NumLevels(0);
    mgr->Undo();  // the list's document, not installed
    EXPECT_EQ(list->FindInt("a", nullptr), 1);
    EXPECT_EQ(list->GetNumItems(), 1);
    EXPECT_EQ(other->NumLevels(1), 1);
    EXPECT_EQ(other->NumLevels(0), otherPast);
    other->Redo();
    EXPECT_EQ(n->value, 2);
    other->Undo();  // nothing of the list's on record here
    EXPECT_EQ(list->FindInt("a", nullptr), 1);
    n->Dispose();
    AUndoMgr::SetUndoMgr(mgr);
    other->Dispose();
    mgr->Redo();
    EXPECT_EQ(list->FindInt("a", nullptr), 2);
}

// An undo that makes a disposed-of list again, applies its image and then
// fails at a later image keeps the list's storage without its destructor
// (that would dispose of objects the image named): the items array, strings
// and bags its image gave it are freed all the same, its objects left.
TEST_F(AttrListUndoTest, AFailedUndoFreesTheItemsOfAListItMadeAgain) {
    ObjectSystemClassInit();  // the list is made again by its class id
    static int gets = 0;
    gets = 0;
    const ovtest::MemCounts before = ovtest::MemNow();
    AUndoMgrMem* m = AUndoMgrMem::New(10);
    AUndoMgr::SetUndoMgr(m);
    m->SavePoint(const_cast<char*>("make"));
    UNode* n = UNode::New(1);
    CoreAttrList* gone = CoreAttrList::New();
    gone->SetUndoability(1, 1);
    gone->AddString("s", "text");
    gone->AddBagOBits("b", "bytes", 5);
    gone->AddObject("o", UNode::New(7));
    m->SavePoint(const_cast<char*>("step"));
    n->SetValue(2);
    const int32_t goneID = gone->GetLifeID();
    gone->Dispose();  // imaged, then its object: images apply newest first
    UNode::onGet = [](UNode*) {
        if (++gets == 2) +XError("HOST_RAISED", 0);  // n's, after the list's
    };
    EXPECT_EQ(RaisedCode([&] { m->Undo(); }), "HOST_RAISED");
    UNode::onGet = nullptr;
    EXPECT_GE(gets, 2);  // the inverse images apply the nodes again
    EXPECT_EQ(m->FindObjectByLifeID(goneID), nullptr);
    EXPECT_EQ(n->value, 2);
    n->Dispose();
    AUndoMgr::SetUndoMgr(nullptr);
    m->Dispose();
    AUndoMgr::SetUndoMgr(mgr);
    EXPECT_EQ(ovtest::MemNow(), before);
}

TEST_F(AttrListUndoTest, ListThatIsNotUndoableRecordsNothing) {
    mgr->SavePoint(const_cast<char*>("a"));
    list->SetIsAUndoable(0);
    list->SetUndoability(1, 0);
    mgr->SavePoint(const_cast<char*>("b"));
    UNode* child = UNode::New(1, false);
    list->AddObject("o", child);
    EXPECT_EQ(child->IsUndoEnabled(), 0);  // left alone
    list->AddInt("i", 1);
    mgr->Undo();
    EXPECT_EQ(list->GetNumItems(), 2);
}

// A host reads a document into a list its manager lists: the read gives the
// list no life id and undo off, as for any object read from a document, so
// no manager lists it any more (one did, and read freed storage when it went
// after the list). The levels that recorded it bring back the list they
// named as one destroyed, beside the host's; the history stays whole.
TEST_F(AttrListUndoTest, AReadFromADocumentTakesTheListOutOfItsManager) {
    ObjectSystemClassInit();  // an undo makes the old list again by its class id
    CoreAttrList* source = CoreAttrList::New();
    source->AddInt("b", 2);
    AIODesc* desc = AStoreDesc::New();
    const std::vector<uint8_t> bytes = PutToBytes(source, desc, true);
    source->Dispose();
    AUndoMgrMem* other = AUndoMgrMem::New(10);  // another document's, not installed
    mgr->SavePoint(const_cast<char*>("on"));
    list->SetUndoability(1, 0);
    list->AddInt("a", 1);
    const int32_t id = list->GetLifeID();
    mgr->SavePoint(const_cast<char*>("change"));
    list->AddInt("a", 3);  // in the level the read comes in
    AUndoMgr::SetUndoMgr(other);
    other->SavePoint(const_cast<char*>("other"));
    list->SaveUndoState();  // undo is on: the other manager takes it on too
    ASSERT_EQ(other->FindObjectByLifeID(id), list);
    AUndoMgr::SetUndoMgr(mgr);
    AMemStream* s = ovtest::StreamOver(bytes);
    Prepare(s, true);
    list->GetObjectFromStream(s, desc);
    s->Dispose();
    desc->Dispose();
    EXPECT_EQ(list->GetLifeID(), 0);
    EXPECT_EQ(list->IsUndoEnabled(), 0);
    EXPECT_EQ(mgr->FindObjectByLifeID(id), nullptr);
    EXPECT_EQ(other->FindObjectByLifeID(id), nullptr);
    EXPECT_EQ(list->FindInt("b", nullptr), 2);
    unsigned char found = 1;
    (void)list->FindInt("a", &found);
    EXPECT_EQ(found, 0);
    // Each undo brings back the list the level named, a list of its own.
    mgr->Undo();
    auto* back = static_cast<CoreAttrList*>(mgr->FindObjectByLifeID(id));
    ASSERT_NE(back, nullptr);
    EXPECT_NE(back, list);
    EXPECT_EQ(back->FindInt("a", nullptr), 1);
    mgr->Undo();
    back = static_cast<CoreAttrList*>(mgr->FindObjectByLifeID(id));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetNumItems(), 0);
    EXPECT_EQ(back->IsUndoEnabled(), 0);
    mgr->Redo();
    EXPECT_EQ(mgr->FindObjectByLifeID(id), back);
    EXPECT_EQ(back->FindInt("a", nullptr), 1);
    EXPECT_EQ(list->FindInt("b", nullptr), 2);  // the host's, untouched
    // The host's list goes with no manager hearing, as does the one the
    // history brought back (a redo taking a list out keeps its items).
    list->Dispose();
    list = nullptr;
    back->Dispose();
    EXPECT_EQ(mgr->FindObjectByLifeID(id), nullptr);
    other->Dispose();
}

// A document read into a listed list while memory runs out at each step:
// whatever the read got to, the list stays usable, an undo replays, and
// everything goes with nothing freed twice or left.
TEST_F(AttrListUndoTest, AReadFromADocumentIntoAListedListHoldsWhenMemoryRunsOut) {
    ObjectSystemClassInit();
    CoreAttrList* source = CoreAttrList::New();
    source->AddInt("b", 2);
    source->AddString("s", "text");
    AIODesc* desc = AStoreDesc::New();
    const std::vector<uint8_t> bytes = PutToBytes(source, desc, true);
    source->Dispose();
    for (int32_t failAt = 1; failAt < 12; ++failAt) {
        SCOPED_TRACE(failAt);
        CoreAttrList* into = CoreAttrList::New();
        mgr->SavePoint(const_cast<char*>("on"));
        into->SetUndoability(1, 1);
        into->AddInt("a", 1);
        mgr->SavePoint(const_cast<char*>("change"));
        into->AddString("t", "old");
        const int32_t id = into->GetLifeID();
        AMemStream* s = ovtest::StreamOver(bytes);
        Prepare(s, true);
        ovcore::platform::SetAllocFailAfterForTesting(failAt);
        const std::string code = RaisedCode([&] { into->GetObjectFromStream(s, desc); });
        ovcore::platform::SetAllocFailAfterForTesting(0);
        s->Dispose();
        EXPECT_TRUE(code.empty() || code == "MEM_OUT_OF_MEMORY") << code;
        if (into->GetLifeID() == 0) {
            EXPECT_EQ(mgr->FindObjectByLifeID(id), nullptr);
        }
        into->AddInt("after", 1);
        EXPECT_EQ(into->FindInt("after", nullptr), 1);
        EXPECT_EQ(RaisedCode([&] { mgr->Undo(); }), "");
        if (mgr->FindObjectByLifeID(id) != into) into->Dispose();
        mgr->Clear();
        if (auto* back = static_cast<CoreAttrList*>(mgr->FindObjectByLifeID(id))) back->Dispose();
        mgr->SavePoint(const_cast<char*>("clean"));
    }
    desc->Dispose();
}

}  // namespace OVTEST_FILE
}  // namespace
