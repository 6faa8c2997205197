// The fixture of the memory undo manager's tests: memory, the node class, a
// manager of ten levels installed, and a clock the tests set.
#pragma once

#include <cstdint>

#include <gtest/gtest.h>

#include "ovcore/objsys/AUndoMgr.h"
#include "ovcore/undo/AUndoMgrMem.h"

#include "FakeTime.h"
#include "TestSupport.h"
#include "UndoNode.h"

namespace undotest {

class UndoMgrTest : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        UNode::Register();
        mgr = AUndoMgrMem::New(10);
        AUndoMgr::SetUndoMgr(mgr);
    }
    void TearDown() override {
        // The nodes a test leaves alive go while the manager knows them.
        if (mgr) {
            for (int32_t id = 1; id <= mgr->GetLastLifeID(); ++id)
                if (AUndoable* n = mgr->FindObjectByLifeID(id)) n->Dispose();
        }
        AUndoMgr::SetUndoMgr(nullptr);
        if (mgr) mgr->Dispose();
    }
    const ovtest::FixedWallClock clock{1000};
    void Mark(const char* name) { mgr->SavePoint(const_cast<char*>(name)); }
    UNode* Live(int32_t lifeID) { return static_cast<UNode*>(mgr->FindObjectByLifeID(lifeID)); }

    AUndoMgrMem* mgr = nullptr;
};

}  // namespace undotest
