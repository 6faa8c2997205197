// Undo layers: records appended and walked back newest first, reopening and
// merging, names, associations and held objects.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/init/ObjectSystemClassInit.h"
#include "ovcore/objsys/APortable.h"
#include "ovcore/platform/AllocFault.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/undo/AUndoLayer.h"
#include "ovcore/undo/CoreAttrList.h"

#include "TestSupport.h"
#include "UndoNode.h"

namespace {
namespace OVTEST_FILE {

using undotest::UNode;

// Pointers as the plain life ids the manager would write.
void WritePtr(void*, AStream* s, const char* label, APortable* o) {
    // A null pointer goes out as life id 0, so the field is written whether or not there is an
    // object and each image keeps the same layout.
    s->WriteLong(label, o ? static_cast<AUndoable*>(o)->GetLifeID() : 0);
}
APortable* ReadPtr(void*, AStream* s, const char* label) {
    (void)s->ReadLong(label);
    // The id is read to move the stream past the field, then dropped: a link restored through this
    // routine is null, whatever was recorded.
    return nullptr;
}

// One record's header as a walk sees it. The defaulted comparison covers all four fields, image
// size included, so two walks can be compared whole.
struct Header {
    unsigned char isNew;
    int32_t classID, lifeID, imageSize;
    bool operator==(const Header&) const = default;
};

// Steps back until PrevObjectInfo returns 0, which leaves the layer closed and the walk used up. A
// caller that wants the same records again calls ResetToEnd first.
std::vector<Header> WalkBack(AUndoLayer* layer) {
    std::vector<Header> out;
    Header h{};
    while (layer->PrevObjectInfo(&h.isNew, &h.classID, &h.lifeID)) {
        // The size belongs to the record whose header was just read, so it is taken before the
        // next step back.
        h.imageSize = layer->GetImageSize();
        out.push_back(h);
    }
    return out;
}

// Owns one open layer and the nodes that Node() makes. Life ids are set by hand here, as the nodes
// are made with undo off.
class UndoLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        UNode::Register();
        layer = AUndoLayer::New(ReadPtr, WritePtr);
    }
    void TearDown() override {
        // A test that disposes of the layer itself sets the pointer to null, which keeps it from
        // being disposed of twice.
        if (layer) layer->Dispose();
        for (UNode* n : nodes) n->Dispose();
    }
    // The fixture keeps the node and disposes of it in TearDown; a test must not dispose of it as
    // well.
    UNode* Node(int32_t lifeID, int32_t value) {
        UNode* n = UNode::New(value, false);
        n->SetLifeID(lifeID);
        nodes.push_back(n);
        return n;
    }
    AUndoLayer* layer = nullptr;
    std::vector<UNode*> nodes;
};

TEST_F(UndoLayerTest, EmptyLayerClosesWithALinkOfMinusOne) {
    // The out pointers may be null. Asking for a record is also what closes the layer and writes
    // the lone link checked below.
    EXPECT_EQ(layer->PrevObjectInfo(nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(layer->IsClosed());
    AStream* s = layer->GetMemStream();
    EXPECT_EQ(s->GetLength(), 4);  // outside an object: no field tag
    s->SetPosition(0);
    EXPECT_EQ(s->ReadLong("prevLink"), -1);
}

TEST_F(UndoLayerTest, RecordsComeBackNewestFirstAndAgainAfterReset) {
    UNode* a = Node(1, 10);
    UNode* b = Node(2, 20);
    UNode* c = Node(3, 30);
    layer->CopyIn(a);
    b->SetUndoableFlag(1);  // a creation record: no image
    layer->CopyIn(b);
    b->ClearUndoableFlag(1);
    layer->CopyIn(c);
    EXPECT_EQ(layer->GetNumObjects(), 3);
    const std::vector<Header> first = WalkBack(layer);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].lifeID, 3);
    EXPECT_EQ(first[1].lifeID, 2);
    EXPECT_EQ(first[1].isNew, 1);
    EXPECT_EQ(first[1].imageSize, 0);
    EXPECT_EQ(first[2].lifeID, 1);
    EXPECT_EQ(first[0].classID, static_cast<int32_t>(UNode::kID));
    EXPECT_GT(first[0].imageSize, 0);
    // Both images are of the same class and differ only in their values (10 and 30), so their
    // sizes must agree.
    EXPECT_EQ(first[0].imageSize, first[2].imageSize);
    layer->ResetToEnd();
    EXPECT_EQ(WalkBack(layer), first);
}

TEST_F(UndoLayerTest, CopyIntoRestoresTheImage) {
    UNode* a = Node(5, 10);
    a->SetUndoableFlag(0);
    a->SetLastSave(9);
    layer->CopyIn(a);
    // Each recorded field is overwritten before the restore, so the checks pass only if CopyInto
    // writes it back: value 99 to 10, life id 0 to 5, last save 1 to 9.
    a->SetValue(99);
    a->SetLifeID(0);
    a->SetLastSave(1);
    Header h{};
    ASSERT_TRUE(layer->PrevObjectInfo(&h.isNew, &h.classID, &h.lifeID));
    layer->CopyInto(a, h.classID, h.lifeID);
    EXPECT_EQ(a->value, 10);
    EXPECT_EQ(a->GetLifeID(), 5);
    EXPECT_EQ(a->GetLastSave(), 9);
    EXPECT_EQ(a->IsUndoEnabled(), 1);
}

TEST_F(UndoLayerTest, CopyIntoAnotherClassIsAnAssertion) {
    ovtest::RecordingFatal fatal;
    layer->CopyIn(Node(1, 1));
    Header h{};
    ASSERT_TRUE(layer->PrevObjectInfo(&h.isNew, &h.classID, &h.lifeID));
    // The target has the class the record names; only the id passed, one too high, breaks the
    // match.
    layer->CopyInto(Node(2, 2), h.classID + 1, h.lifeID);
    EXPECT_EQ(fatal.LastMessage(), "Assertion failed: classID == obj->GetClassID()");
}

TEST_F(UndoLayerTest, ReopenAndMergeGiveTheMergedRecordFirst) {
    layer->CopyIn(Node(1, 1));
    layer->CopyIn(Node(2, 2));
    // This walk closes the layer, giving ReOpen something to reopen, and notes the order 2, 1.
    // After the merge the order is 7, 2, 1.
    const std::vector<Header> before = WalkBack(layer);
    AUndoLayer* other = AUndoLayer::New(ReadPtr, WritePtr);
    other->CopyIn(Node(7, 70));
    Header h{};
    // The step back puts the other layer on its record and supplies the header that MergeIn is
    // passed.
    ASSERT_TRUE(other->PrevObjectInfo(&h.isNew, &h.classID, &h.lifeID));
    layer->ReOpen();
    EXPECT_FALSE(layer->IsClosed());
    layer->MergeIn(other, h.isNew, h.classID, h.lifeID);
    other->Dispose();
    const std::vector<Header> after = WalkBack(layer);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].lifeID, 7);
    EXPECT_EQ(after[1].lifeID, before[0].lifeID);
    EXPECT_EQ(after[2], before[1]);
    // The merged image restores as the original would.
    layer->ResetToEnd();
    ASSERT_TRUE(layer->PrevObjectInfo(&h.isNew, &h.classID, &h.lifeID));
    // The target starts at value 0, so the 70 can only come from the merged image.
    UNode* target = Node(0, 0);
    layer->CopyInto(target, h.classID, h.lifeID);
    EXPECT_EQ(target->value, 70);
}

TEST_F(UndoLayerTest, NameCopies) {
    // The filler shows that the call made with no name set still empties the buffer.
    char buf[4] = "zzz";
    EXPECT_EQ(layer->GetNameCopy(buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "");
    layer->SetNameCopy("ninechars");
    // Four bytes hold three characters and the terminator, so "ninechars" is cut to "nin".
    EXPECT_STREQ(layer->GetNameCopy(buf, sizeof buf), "nin");
    EXPECT_EQ(layer->GetNameCopy(nullptr, 4), nullptr);
    layer->SetNameCopy(nullptr);
    EXPECT_EQ(layer->GetName(), nullptr);
}

// Global because the detach routine is a plain function; the test zeroes it before use.
int gDetachedWithNull = 0;
void DetachNull(AUndoable* o, aliasSpec_struct*) {
    if (!o) ++gDetachedWithNull;
}

TEST_F(UndoLayerTest, DestructionDetachesOnceAndDisposesHeldObjects) {
    gDetachedWithNull = 0;
    aliasSpec_struct spec;
    spec.tag = 1;
    spec.detach = DetachNull;
    layer->CopyAssociation(AAssociation::New(3, spec));
    UNode::live = 0;
    // This node is not in the fixture's list: the layer holds it, and disposing of the layer must
    // bring the live count from 1 to 0.
    layer->AddRef(UNode::New(1, false));
    EXPECT_EQ(UNode::live, 1);
    layer->Dispose();
    layer = nullptr;
    EXPECT_EQ(gDetachedWithNull, 1);
    EXPECT_EQ(UNode::live, 0);
}

TEST_F(UndoLayerTest, AssociationsComeOutNewestFirst) {
    aliasSpec_struct spec;
    layer->CopyAssociation(AAssociation::New(1, spec));
    layer->CopyAssociation(AAssociation::New(2, spec));
    AAssociation* a = nullptr;
    std::vector<int32_t> ids;
    while (layer->PrevAssociation(&a)) {
        int32_t id = 0;
        aliasSpec_struct s;
        a->GetAlias(id, s);
        ids.push_back(id);
        // An association handed out by PrevAssociation is the caller's to dispose of.
        a->Dispose();
    }
    EXPECT_EQ(ids, (std::vector<int32_t>{2, 1}));
}

TEST_F(UndoLayerTest, ForwardWalkReadsTheHeadersInOrder) {
    UNode* b = Node(2, 2);
    b->SetUndoableFlag(1);
    layer->CopyIn(b);
    layer->CopyIn(Node(3, 3));
    (void)WalkBack(layer);
    // The forward walk starts at the oldest record. That one is a creation with no image, so the
    // next header is asked for at once; the image of 3 is taken before the last call, which finds
    // no more.
    layer->ResetToStart();
    Header h{};
    ASSERT_TRUE(layer->NextObjectInfo(&h.isNew, &h.classID, &h.lifeID));
    EXPECT_EQ(h.lifeID, 2);
    ASSERT_TRUE(layer->NextObjectInfo(&h.isNew, &h.classID, &h.lifeID));
    EXPECT_EQ(h.lifeID, 3);
    layer->CopyInto(Node(0, 0), h.classID, h.lifeID);
    EXPECT_EQ(layer->NextObjectInfo(&h.isNew, &h.classID, &h.lifeID), 0);
}

// Images read back from damaged bytes (every byte cut short, every bit
// flipped) give XErrors, never a crash, a circular walk or a huge allocation.
TEST_F(UndoLayerTest, DamagedRecordsRaiseOnlyXErrors) {
    ObjectSystemClassInit();
    UNode* n = Node(4, 44);
    // The list puts a string, an integer and a counted run of bytes into the layer, so the damage
    // reaches several kinds of field.
    CoreAttrList* attrs = CoreAttrList::New();
    attrs->SetLifeID(5);
    attrs->AddString("s", "text");
    attrs->AddInt("i", 3);
    attrs->AddBagOBits("b", "xyz", 3);
    layer->CopyIn(n);
    layer->CopyIn(attrs);
    attrs->Dispose();
    (void)WalkBack(layer);  // closes it
    AStream* s = layer->GetMemStream();
    const int32_t length = s->GetLength();
    // The undamaged bytes. Every round starts from this copy, so flips never add up.
    std::vector<char> good(static_cast<size_t>(length));
    s->SetPosition(0);
    s->Read(good.data(), length);

    // Walks the layer back, restoring each image into a new object of its class.
    auto replay = [&](AUndoLayer* l) {
        return ovtest::RaisedCode([&] {
            Header h{};
            while (l->PrevObjectInfo(&h.isNew, &h.classID, &h.lifeID)) {
                if (h.isNew) continue;
                APortable* o = l->CreateObject(h.classID, h.lifeID);
                // The object's own class id is passed, which meets CopyInto's class assertion
                // whatever the header held. The guard disposes of the object if the restore
                // raises, the next line if it does not.
                OvCatchGuard([&] { l->CopyInto(o, o->GetClassID(), h.lifeID); }, [&] { o->Dispose(); });
                o->Dispose();
            }
        });
    };
    layer->ResetToEnd();
    // The undamaged layer must replay without an error before the damaged rounds can tell
    // anything.
    ASSERT_EQ(replay(layer), "");
    ovtest::CapturePrintf quiet;
    ovtest::CaptureRaiseLog quietLog;
    std::mt19937 rng(ovtest::TestSeed());
    for (int32_t at = 0; at < length; ++at) {
        SCOPED_TRACE(at);
        for (int flips = 0; flips < 2; ++flips) {
            std::vector<char> bad = good;
            // Flips one bit of the byte: a draw of 3 gives the mask 8, turning 0x41 into 0x49. The
            // length never changes, so the bytes can be written back in place.
            bad[static_cast<size_t>(at)] ^= static_cast<char>(1u << (rng() % 8));
            s->SetPosition(0);
            s->Write(bad.data(), length);
            layer->ResetToEnd();
            // Tracking spans the replay alone. Either outcome of the replay is accepted; what
            // counts is that a damaged length does not lead to a huge request.
            ovcore::platform::TrackLargestAllocationForTesting(true);
            (void)replay(layer);
            EXPECT_LE(ovcore::platform::LargestAllocationForTesting(), 33000u);
            ovcore::platform::TrackLargestAllocationForTesting(false);
        }
    }
}

TEST_F(UndoLayerTest, DumpShowsNameTimeAndCount) {
    layer->SetNameCopy("step");
    layer->CopyIn(Node(1, 1));
    // The recorded text is shared, so it is emptied to leave only what Dump prints.
    ovtest::RecordedPrintfText().clear();
    layer->Dump(ovtest::RecordingPrintfRtn, 0);
    const std::string text = ovtest::RecordedPrintfText();
    EXPECT_NE(text.find("> AUndoLayer"), std::string::npos);
    // The match stops before the time itself, which differs from run to run.
    EXPECT_NE(text.find("  Name: 'step', Time: "), std::string::npos);
    EXPECT_NE(text.find("  Contains 1 objects: \n\n"), std::string::npos);
}

}  // namespace OVTEST_FILE
}  // namespace
