// Several memory undo managers in one process (one per open document, the
// host installing each in turn): life ids never collide, and a manager not
// installed still forgets an object that is destroyed.
#include <string>

#include <gtest/gtest.h>

#include "ovcore/objsys/AUndoMgr.h"
#include "ovcore/undo/AUndoMgrMem.h"

#include "TestSupport.h"
#include "UndoMgrFixture.h"
#include "UndoNode.h"

namespace {
namespace OVTEST_FILE {

using undotest::UndoMgrTest;
using undotest::UNode;

// The object goes while its manager is uninstalled: once installed again,
// the manager's undo does not reach the freed object; the level's image
// makes it again, as for an object destroyed in the level.
TEST_F(UndoMgrTest, AnObjectDisposedWhileItsManagerIsUninstalledLeavesItsTable) {
    UNode* x = UNode::New(1, false);
    x->SetUndoability(1, 0);
    Mark("A");
    x->SetValue(2);
    const int32_t id = x->GetLifeID();
    ASSERT_EQ(Live(id), x);
    AUndoMgr::SetUndoMgr(nullptr);
    x->Dispose();
    EXPECT_EQ(Live(id), nullptr);
    EXPECT_EQ(mgr->NumLiveObjects(), 0);
    AUndoMgr::SetUndoMgr(mgr);
    mgr->Undo();
    UNode* again = Live(id);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->value, 1);
}

// Two managers, each with its own document, switched in turn: their ids
// differ, each undo restores its own objects, an object changed or
// disposed of under the other manager is that manager's to restore, and the
// first forgets an object that goes meanwhile.
TEST_F(UndoMgrTest, TwoManagersSwitchedInTurnKeepTheirObjectsApart) {
    AUndoMgrMem* other = AUndoMgrMem::New(10);
    Mark("A");
    UNode* x = UNode::New(1);
    Mark("B");
    x->SetValue(2);
    const int32_t xID = x->GetLifeID();

    AUndoMgr::SetUndoMgr(other);
    other->SavePoint(const_cast<char*>("C"));
    UNode* y = UNode::New(10);
    other->SavePoint(const_cast<char*>("D"));
    y->SetValue(20);
    const int32_t yID = y->GetLifeID();
    EXPECT_NE(xID, yID);
    EXPECT_EQ(other->FindObjectByLifeID(xID), nullptr);
    EXPECT_EQ(Live(yID), nullptr);

    // Back to the first document: its undo touches x only.
    AUndoMgr::SetUndoMgr(mgr);
    mgr->Undo();
    EXPECT_EQ(x->value, 1);
    EXPECT_EQ(y->value, 20);

    // x changes under the other manager, which takes it on: its undo
    // restores x itself, not a copy under x's id.
    AUndoMgr::SetUndoMgr(other);
    other->SavePoint(const_cast<char*>("E"));
    x->SetValue(5);
    EXPECT_EQ(other->FindObjectByLifeID(xID), x);
    other->Undo();
    EXPECT_EQ(x->value, 1);
    EXPECT_EQ(Live(xID), x);

    // x goes under the other manager: the first forgets it, the other's
    // undo of the level makes it again.
    {
        ovtest::RecordingFatal fatal;
        x->Dispose();
        EXPECT_EQ(fatal.Count(), 0u) << fatal.LastMessage();
    }
    EXPECT_EQ(Live(xID), nullptr);
    EXPECT_EQ(mgr->NumLiveObjects(), 0);
    other->Undo();
    EXPECT_EQ(y->value, 10);
    auto* again = static_cast<UNode*>(other->FindObjectByLifeID(xID));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->value, 1);
    EXPECT_EQ(Live(xID), nullptr);

    AUndoMgr::SetUndoMgr(nullptr);
    y->Dispose();
    again->Dispose();
    EXPECT_EQ(other->NumLiveObjects(), 0);
    other->Dispose();
    AUndoMgr::SetUndoMgr(mgr);
}

// A manager that took on another's object goes first: the object keeps
// its id for the manager that still knows it, which forgets it cleanly when
// it is destroyed.
TEST_F(UndoMgrTest, AManagerGoingLeavesTheIdsAnotherManagerKnows) {
    Mark("A");
    UNode* x = UNode::New(1);
    const int32_t xID = x->GetLifeID();
    AUndoMgrMem* other = AUndoMgrMem::New(10);
    AUndoMgr::SetUndoMgr(other);
    other->SavePoint(const_cast<char*>("B"));
    other->SavePoint(const_cast<char*>("C"));  // a generation x was not imaged in
    x->SetValue(2);
    ASSERT_EQ(other->FindObjectByLifeID(xID), x);
    AUndoMgr::SetUndoMgr(mgr);
    other->Dispose();
    EXPECT_EQ(x->GetLifeID(), xID);
    EXPECT_EQ(Live(xID), x);
    {
        ovtest::RecordingFatal fatal;
        x->Dispose();
        EXPECT_EQ(fatal.Count(), 0u) << fatal.LastMessage();
    }
    EXPECT_EQ(Live(xID), nullptr);
    mgr->Undo();  // A's creation record names an object already gone
    EXPECT_EQ(mgr->NumLiveObjects(), 0);
}

// An object one manager's undo took out belongs to that manager, whichever
// manager is installed when the host disposes of it anyway: the disposal
// fails the assertion naming it, and the storage is freed once, by the
// manager keeping it, at its next save point.
TEST_F(UndoMgrTest, DisposingAnObjectAnotherManagerTookOutLeavesItToThatManager) {
    struct Case {
        const char* name;
        bool otherInstalled;
    };
    for (const Case c : {Case{"no manager installed", false}, Case{"another manager installed", true}}) {
        SCOPED_TRACE(c.name);
        AUndoMgrMem* other = AUndoMgrMem::New(10);
        Mark("A");
        UNode* y = UNode::New(7);
        const std::string id = std::to_string(y->GetLifeID());
        mgr->Undo();
        ASSERT_EQ(mgr->NumDeadObjects(), 1);
        AUndoMgr::SetUndoMgr(c.otherInstalled ? other : nullptr);
        {
            ovtest::RecordingFatal fatal;
            y->Dispose();
            EXPECT_EQ(fatal.LastMessage(), "Assertion failed: disposal of the object of life id " + id +
                                               " that undo took out: the undo manager owns it");
        }
        EXPECT_EQ(AUndoable::GetDeferredObject(), nullptr);
        AUndoMgr::SetUndoMgr(mgr);
        Mark("B");  // the one release
        EXPECT_EQ(mgr->NumDeadObjects(), 0);
        other->Dispose();
    }
}

// A pointer to storage another manager keeps (an object destroyed while that
// manager was installed) is written as the life id it had; the manager
// writing it does not take the storage on, so nothing reaches it after its
// keeper frees it.
TEST_F(UndoMgrTest, APointerToStorageAnotherManagerKeepsNamesItsLifeID) {
    AUndoMgrMem* other = AUndoMgrMem::New(10);
    Mark("A");
    UNode* x = UNode::New(1);
    UNode* p = UNode::New(2);
    p->SetA(x);
    Mark("B");
    const int32_t xID = x->GetLifeID();
    x->Dispose();  // kept by mgr until its next save point
    AUndoMgr::SetUndoMgr(other);
    other->SavePoint(const_cast<char*>("C0"));
    other->SavePoint(const_cast<char*>("C"));  // a generation p was not imaged in
    p->SetA(nullptr);                          // the image still names x's storage
    EXPECT_EQ(other->FindObjectByLifeID(xID), nullptr);
    AUndoMgr::SetUndoMgr(mgr);
    Mark("D");  // frees x's storage
    AUndoMgr::SetUndoMgr(other);
    other->Undo();  // no x lives: the pointer reads as none
    EXPECT_EQ(p->a, nullptr);
    AUndoMgr::SetUndoMgr(mgr);
    other->Dispose();
}

// A link an image restores to an object the same replay takes out: the
// other manager listed that object too, and must not be asked for it once
// it is out. The link reads as none; after the save point that frees the
// object nothing points at it.
TEST_F(UndoMgrTest, AnImageNeverLinksToAnObjectItsReplayTookOut) {
    AUndoMgrMem* other = AUndoMgrMem::New(10);
    UNode* x = UNode::New(1);
    Mark("A");
    UNode* y = UNode::New(5);  // created in A
    AUndoMgr::SetUndoMgr(other);
    other->SavePoint(const_cast<char*>("C"));
    y->SetValue(6);  // the other document lists y
    x->SetA(y);
    AUndoMgr::SetUndoMgr(mgr);
    x->SetValue(2);  // A holds x's image, linked to y
    static UNode* sHolder = nullptr;
    sHolder = x;
    UNode::onUnplug = [](UNode* gone) {
        if (sHolder->a == gone) sHolder->a = nullptr;
    };
    mgr->Undo();
    UNode::onUnplug = nullptr;
    EXPECT_EQ(x->value, 1);
    EXPECT_EQ(x->a, nullptr);
    EXPECT_EQ(other->FindObjectByLifeID(y->GetLifeID()), nullptr);
    Mark("B");  // frees y's storage
    EXPECT_EQ(mgr->NumDeadObjects(), 0);
    AUndoMgr::SetUndoMgr(nullptr);
    other->Dispose();
    AUndoMgr::SetUndoMgr(mgr);
}

// A change of an object whose record the current level holds records
// nothing, whatever generation another manager left on it: a second record
// behind the creation record made the level's replays take out the object
// the other document brought back meanwhile.
TEST_F(UndoMgrTest, AChangeRecordsNothingWhenTheLevelHoldsTheRecordWhateverTheGeneration) {
    AUndoMgrMem* other = AUndoMgrMem::New(10);
    Mark("A");
    UNode* y = UNode::New(7);  // its creation record in A
    const int32_t id = y->GetLifeID();
    AUndoMgr::SetUndoMgr(other);
    other->SavePoint(const_cast<char*>("C"));
    other->SavePoint(const_cast<char*>("D"));  // another generation
    y->SetValue(8);
    AUndoMgr::SetUndoMgr(mgr);
    y->SetValue(9);  // A holds y's record already
    AUndoMgr::SetUndoMgr(other);
    y->Dispose();  // kept by the other document
    AUndoMgr::SetUndoMgr(mgr);
    mgr->Undo();  // y is gone: its creation is undone already
    AUndoMgr::SetUndoMgr(other);
    other->Undo();  // the other document brings y back
    auto* back = static_cast<UNode*>(other->FindObjectByLifeID(id));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->value, 7);
    AUndoMgr::SetUndoMgr(mgr);
    {
        ovtest::RecordingFatal fatal;
        mgr->Redo();
        EXPECT_EQ(fatal.Count(), 0u) << fatal.LastMessage();
    }
    EXPECT_EQ(other->FindObjectByLifeID(id), back);
    EXPECT_EQ(back->value, 7);
    AUndoMgr::SetUndoMgr(other);
    back->Dispose();
    AUndoMgr::SetUndoMgr(nullptr);
    other->Dispose();
    AUndoMgr::SetUndoMgr(mgr);
}

// Another document's history from host code a replay calls: its Redo is
// refused and its disposal waits for the replay's end. Run there, the Redo
// wrote into an object the replay had taken out, and the disposal handed
// that object back to the replaying manager, whose next Redo wrote into it
// once a save point had freed it.
TEST_F(UndoMgrTest, AnotherDocumentsHistoryAndDisposalWaitForAReplaysEnd) {
    static AUndoMgrMem* sOther = nullptr;
    static std::string sCode;
    static int sUnplugs = 0;
    static int sDisposed = 0;
    static int sDisposedInside = -1;
    sOther = AUndoMgrMem::New(10);
    sUnplugs = sDisposed = 0;
    Mark("A");
    UNode* y1 = UNode::New(1);
    UNode* y2 = UNode::New(2);
    const int32_t id1 = y1->GetLifeID();
    const int32_t id2 = y2->GetLifeID();
    AUndoMgr::SetUndoMgr(sOther);
    sOther->SavePoint(const_cast<char*>("C"));
    y1->SetValue(11);  // the other document lists both
    y2->SetValue(12);
    sOther->Undo();  // and could redo the change
    AUndoMgr::SetUndoMgr(mgr);
    // y2 is taken out first; the host's work runs from y1's Unplug.
    UNode::onUnplug = [](UNode*) {
        if (++sUnplugs != 2) return;
        sCode = ovtest::RaisedCode([] { sOther->Redo(); });
        sOther->Dispose();
        sDisposedInside = sDisposed;
    };
    AObject::InstallLogRoutines(nullptr, [](AObject* o) {
        if (o->IsInstanceOf("AUndoMgrMem")) ++sDisposed;
    });
    mgr->Undo();
    AObject::InstallLogRoutines(nullptr, nullptr);
    UNode::onUnplug = nullptr;
    EXPECT_EQ(sCode, "UNDO_REPLAY_RUNNING");
    EXPECT_EQ(sDisposedInside, 0);
    EXPECT_EQ(sDisposed, 1);
    EXPECT_EQ(Live(id1), nullptr);
    EXPECT_EQ(Live(id2), nullptr);
    Mark("B");  // frees both
    EXPECT_EQ(mgr->NumDeadObjects(), 0);
    mgr->Redo();
    ASSERT_NE(Live(id1), nullptr);
    ASSERT_NE(Live(id2), nullptr);
    EXPECT_EQ(Live(id1)->value, 1);
    EXPECT_EQ(Live(id2)->value, 2);
}

}  // namespace OVTEST_FILE
}  // namespace
