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

}  // namespace OVTEST_FILE
}  // namespace
