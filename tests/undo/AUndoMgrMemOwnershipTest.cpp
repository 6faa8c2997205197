// The memory undo manager: the order of merged records, who owns the
// objects a replay makes and takes out, the level limit's lower end and the
// assertion texts of the manager and its layers.
#include <string>

#include <gtest/gtest.h>

#include "ovcore/undo/AUndoLayer.h"
#include "ovcore/undo/AUndoMgrMem.h"

#include "TestSupport.h"
#include "UndoMgrFixture.h"
#include "UndoNode.h"

namespace {
namespace OVTEST_FILE {

using undotest::UndoMgrTest;
using undotest::UNode;

// A level that holds two records of one object (the creation or image a
// redo wrote, then the image of a later change) keeps their order when it
// is merged: the older record still decides what Undo restores.
TEST_F(UndoMgrTest, MergeSavePointKeepsTheOrderOfOneObjectsRecords) {
    UNode* x = UNode::New(1, false);
    x->SetUndoability(1, 0);
    Mark("A");
    x->SetValue(2);
    mgr->Undo();
    EXPECT_EQ(x->value, 1);
    Mark("B");
    mgr->Redo();  // its inverse level holds x = 1
    EXPECT_EQ(x->value, 2);
    x->SetValue(3);  // and now x = 2 after it
    mgr->MergeSavePoint();
    mgr->Undo();
    EXPECT_EQ(x->value, 1);
}

// Created in one step, made again by a redo, changed and destroyed after
// it: the undo makes the object again from its image and takes it out
// through its creation record; nothing then holds it.
TEST_F(UndoMgrTest, ReplayThatMakesAnObjectAgainAndTakesItOutFreesIt) {
    Mark("A");
    Mark("B");
    UNode* y = UNode::New(7);
    const int32_t id = y->GetLifeID();
    mgr->Undo();
    Mark("C");
    mgr->Redo();
    y = Live(id);
    ASSERT_NE(y, nullptr);
    y->SetValue(8);
    y->Dispose();
    const int live = UNode::live;
    mgr->Undo();
    Mark("D");  // releases the storage kept until the save point
    EXPECT_EQ(UNode::live, live);
    EXPECT_EQ(mgr->NumDeadObjects(), 0);
}

// An object an undo took out belongs to the manager; a host that disposes
// of it anyway is told so, and its storage is still freed only once.
TEST_F(UndoMgrTest, DisposingAnObjectUndoTookOutIsAnAssertionNamingIt) {
    Mark("A");
    UNode* y = UNode::New(7);
    const std::string id = std::to_string(y->GetLifeID());
    mgr->Undo();
    ovtest::RecordingFatal fatal;
    y->Dispose();
    EXPECT_EQ(fatal.LastMessage(), "Assertion failed: disposal of the object of life id " + id +
                                       " that undo took out: the undo manager owns it");
    Mark("B");
    EXPECT_EQ(mgr->NumDeadObjects(), 0);
}

TEST_F(UndoMgrTest, NegativeMaxLevelsMakeNoLevel) {
    AUndoMgr::SetUndoMgr(nullptr);
    mgr->Dispose();
    mgr = AUndoMgrMem::New(-1);
    AUndoMgr::SetUndoMgr(mgr);
    ovtest::RecordingFatal fatal;
    Mark("A");
    Mark("B");
    EXPECT_EQ(fatal.Count(), 0u) << fatal.LastMessage();
    EXPECT_EQ(mgr->GetMaxLevels(), 0);
    EXPECT_EQ(mgr->NumLevels(0), 0);
}

TEST_F(UndoMgrTest, TwoLiveObjectsWithOneLifeIDIsTheAssertionOfItsText) {
    Mark("A");
    UNode* x = UNode::New(1);
    UNode* twin = UNode::New(2, false);
    twin->SetLifeID(x->GetLifeID());
    twin->SetUndoability(1, 0);
    {
        ovtest::RecordingFatal fatal;
        twin->Dispose();
        EXPECT_EQ(fatal.LastMessage(), "Assertion failed: foundObj == obj");
        // Named from the source root, not the build machine's folders.
        ASSERT_EQ(fatal.Count(), 1u);
        EXPECT_EQ(fatal.Calls().back().file, "ovcore/undo/AUndoMgrMemRecord.cpp");
    }
    x->Dispose();
}

// Pointers as plain life ids, for a layer without a manager.
void WritePtr(void*, AStream* s, const char* label, APortable*) { s->WriteLong(label, 0); }
APortable* ReadPtr(void*, AStream* s, const char* label) {
    (void)s->ReadLong(label);
    return nullptr;
}

TEST(UndoLayerAssertions, AStreamWithoutTagsIsTheAssertionOfItsText) {
    ovtest::BringUpMemory();
    UNode::Register();
    AUndoLayer* layer = AUndoLayer::New(ReadPtr, WritePtr);
    UNode* n = UNode::New(1, false);
    n->SetLifeID(3);
    (void)layer->GetMemStream()->SetUseTags(0);
    {
        ovtest::RecordingFatal fatal;
        layer->CopyIn(n);
        EXPECT_EQ(fatal.LastMessage(), "Assertion failed: memStr->useTags");
    }
    EXPECT_EQ(layer->GetNumObjects(), 0);
    n->Dispose();
    layer->Dispose();
}

}  // namespace OVTEST_FILE
}  // namespace
