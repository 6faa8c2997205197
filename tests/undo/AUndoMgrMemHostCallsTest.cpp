// The memory undo manager called back by the host in the middle of a
// replay: from its waiting routine (every 20 objects) and from an object's
// Unplug. The history is refused there and changes nothing; a disposal of
// the manager waits for the replay to end.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/objsys/internal/ObjsysTesting.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/undo/AUndoMgrMem.h"

#include "TestSupport.h"
#include "UndoMgrFixture.h"
#include "UndoNode.h"

namespace {
namespace OVTEST_FILE {

using undotest::UndoMgrTest;
using undotest::UNode;

// What the host does from one of its routines, and the codes its calls raised.
std::function<void()> gHostWork;
bool gFromUnplug = false;
std::vector<std::string> gCodes;

void RunHostWork(bool fromUnplug) {
    if (!gHostWork || fromUnplug != gFromUnplug) return;
    std::function<void()> work = std::move(gHostWork);  // once per replay
    gHostWork = nullptr;
    gCodes.push_back(ovtest::RaisedCode(work));
}

unsigned char WaitingRoutine(unsigned char, int32_t) {
    RunHostWork(false);
    return 0;
}

void UnplugRoutine(UNode*) { RunHostWork(true); }

class UndoHostCallsTest : public UndoMgrTest {
protected:
    void SetUp() override {
        UndoMgrTest::SetUp();
        gCodes.clear();
        previous = InstallUIrtns(WaitingRoutine, nullptr, nullptr, nullptr);
        UNode::onUnplug = UnplugRoutine;
    }
    void TearDown() override {
        gHostWork = nullptr;
        gFromUnplug = false;
        UNode::onUnplug = nullptr;
        InstallUIrtns(previous.GetWaitingProc(), previous.GetThermProc(), previous.GetUIResetProc(),
                      previous.GetUICloseProc());
        UndoMgrTest::TearDown();
    }
    // Two levels: A changed x from 1 to 2, B created y (undone: y unplugged).
    void TwoLevels() {
        x = UNode::New(1, false);
        x->SetUndoability(1, 0);
        Mark("A");
        x->SetValue(2);
        Mark("B");
        y = UNode::New(5);
    }
    UIrtns previous;
    UNode* x = nullptr;
    UNode* y = nullptr;
};

// Each history operation the host may call from inside a replay, from
// either routine: refused, and the replay around it ends as without it.
TEST_F(UndoHostCallsTest, HistoryCallsDuringAReplayAreRefusedAndChangeNothing) {
    struct Case {
        const char* name;
        std::function<void(AUndoMgrMem*)> call;
    };
    const std::vector<Case> cases = {
        {"Undo", [](AUndoMgrMem* m) { m->Undo(); }},
        {"Redo", [](AUndoMgrMem* m) { m->Redo(); }},
        {"UndoToTime", [](AUndoMgrMem* m) { m->UndoToTime(0); }},
        {"RedoToTime", [](AUndoMgrMem* m) { m->RedoToTime(0x7FFFFFFF); }},
        {"Abort", [](AUndoMgrMem* m) { m->Abort(); }},
        {"SavePoint", [](AUndoMgrMem* m) { m->SavePoint(const_cast<char*>("inner")); }},
        {"MergeSavePoint", [](AUndoMgrMem* m) { m->MergeSavePoint(); }},
        {"Clear", [](AUndoMgrMem* m) { m->Clear(); }},
        {"ClearPast", [](AUndoMgrMem* m) { m->ClearPast(); }},
        {"ClearFuture", [](AUndoMgrMem* m) { m->ClearFuture(); }},
        {"SetMaxLevels", [](AUndoMgrMem* m) { m->SetMaxLevels(0); }},
        {"WringMemory", [](AUndoMgrMem* m) { EXPECT_EQ(m->WringMemory(1 << 30, 1), 0); }},
    };
    TwoLevels();
    const int32_t yID = y->GetLifeID();
    for (const Case& c : cases) {
        for (const bool fromUnplug : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fromUnplug ? " from Unplug" : " from the waiting routine"));
            gCodes.clear();
            gFromUnplug = fromUnplug;  // the undo of B takes y out: its Unplug runs
            gHostWork = [&] { c.call(mgr); };
            mgr->Undo();
            ASSERT_EQ(gCodes.size(), 1u);
            EXPECT_EQ(gCodes[0], c.name == std::string("WringMemory") ? "" : "UNDO_REPLAY_RUNNING");
            EXPECT_EQ(mgr->NumLevels(0), 1);
            EXPECT_EQ(mgr->NumLevels(1), 1);
            EXPECT_EQ(Live(yID), nullptr);
            EXPECT_EQ(x->value, 2);
            gCodes.clear();
            gFromUnplug = false;  // a redo of B unplugs nothing
            gHostWork = [&] { c.call(mgr); };
            mgr->Redo();
            EXPECT_EQ(gCodes.size(), 1u);
            EXPECT_EQ(mgr->NumLevels(0), 2);
            EXPECT_EQ(mgr->NumLevels(1), 0);
            ASSERT_NE(Live(yID), nullptr);
            EXPECT_EQ(Live(yID)->value, 5);
        }
    }
    mgr->Undo();
    mgr->Undo();
    EXPECT_EQ(x->value, 1);
}

// The host disposes of the manager from its waiting routine: the replay
// ends on a live manager, which goes when Undo returns.
TEST_F(UndoHostCallsTest, DisposingTheManagerDuringAReplayWaitsForItsEnd) {
    TwoLevels();
    int disposed = 0;
    static int* sDisposed = nullptr;
    sDisposed = &disposed;
    AObject::InstallLogRoutines(nullptr, [](AObject* o) {
        if (o->IsInstanceOf("AUndoMgrMem")) ++*sDisposed;
    });
    AUndoMgrMem* manager = mgr;
    mgr = nullptr;  // the fixture must not dispose of it again
    gHostWork = [&] {
        AUndoMgr::SetUndoMgr(nullptr);
        manager->Dispose();
        EXPECT_EQ(disposed, 0);
    };
    manager->Undo();
    AObject::InstallLogRoutines(nullptr, nullptr);
    EXPECT_EQ(disposed, 1);
    ASSERT_EQ(gCodes.size(), 1u);
    EXPECT_EQ(gCodes[0], "");
    EXPECT_EQ(x->GetLifeID(), 0);  // the manager forgot it when it went
    x->Dispose();
}

// SetUndoability calls the waiting routine before it tells the manager; a
// routine that uninstalls and disposes of the manager leaves the object as
// without one.
TEST_F(UndoHostCallsTest, SetUndoabilityAfterTheManagerWentInTheWaitingRoutine) {
    UNode* n = UNode::New(3, false);
    AUndoMgrMem* manager = mgr;
    mgr = nullptr;
    gHostWork = [&] {
        AUndoMgr::SetUndoMgr(nullptr);
        manager->Dispose();
    };
    ResetUndoableWaitCounterForTesting();  // this call waits
    n->SetUndoability(1, 1);
    EXPECT_EQ(gCodes, std::vector<std::string>{""});
    EXPECT_EQ(n->IsUndoEnabled(), 0);
    EXPECT_EQ(n->GetLifeID(), 0);
    n->Dispose();
}

// A level limit holds when the Dispose of an object a dropped level held
// raises: every level beyond it still goes, and the error passes on after.
// The next save point then finds the count within the limit.
TEST_F(UndoHostCallsTest, SetMaxLevelsKeepsTheLimitWhenAHeldObjectRaises) {
    Mark("A");
    UNode* held = UNode::New(9, false);
    mgr->AddRef(held);
    Mark("B");
    Mark("C");
    // The held object's Dispose calls its Unplug first.
    UNode::onUnplug = [](UNode*) { +XError("HOST_RAISED", 0); };
    EXPECT_EQ(ovtest::RaisedCode([&] { mgr->SetMaxLevels(1); }), "HOST_RAISED");
    UNode::onUnplug = UnplugRoutine;
    EXPECT_EQ(mgr->NumLevels(0), 1);
    {
        ovtest::RecordingFatal fatal;
        Mark("D");
        EXPECT_EQ(fatal.Count(), 0u) << fatal.LastMessage();
    }
    EXPECT_EQ(mgr->NumLevels(0), 1);
    held->Dispose();  // the raise left it the host's
}

// A held object's Dispose that raises when its level goes lets every other
// level go as well, the first error passing on after: the redo history a
// change ends (what stayed would be redone over the change) and the levels
// of a manager being destroyed (they would stay unfreed).
TEST_F(UndoHostCallsTest, EveryLevelGoesWhenAHeldObjectsDisposeRaises) {
    std::vector<UNode*> kept;  // held by a level that stays till the raising starts
    const auto hold = [&] {
        UNode* n = UNode::New(9, false);
        mgr->AddRef(n);
        return n;
    };
    UNode* x = UNode::New(1);
    for (const char* name : {"A", "B", "C", "D"}) {
        Mark(name);
        x->SetValue(x->value + 1);
        UNode* n = hold();
        if (name[0] < 'C') kept.push_back(n);  // C's and D's go with the undos
    }
    // Each undo's inverse level keeps a node held from the waiting routine.
    for (int i = 0; i < 2; ++i) {
        gHostWork = [&] { kept.push_back(hold()); };
        mgr->Undo();
    }
    ASSERT_EQ(mgr->NumLevels(0), 2);
    ASSERT_EQ(mgr->NumLevels(1), 2);
    static int sRaised = 0;
    sRaised = 0;
    UNode::onUnplug = [](UNode*) {
        ++sRaised;
        +XError("HOST_RAISED", 0);
    };
    EXPECT_EQ(ovtest::RaisedCode([&] { x->SetValue(50); }), "HOST_RAISED");
    EXPECT_EQ(mgr->NumLevels(1), 0);
    EXPECT_EQ(sRaised, 2);
    static int sLayersGone = 0;
    sLayersGone = 0;
    AObject::InstallLogRoutines(nullptr, [](AObject* o) {
        if (o->IsInstanceOf("AUndoLayer")) ++sLayersGone;
    });
    AUndoMgr::SetUndoMgr(nullptr);
    AUndoMgrMem* manager = std::exchange(mgr, nullptr);
    EXPECT_EQ(ovtest::RaisedCode([&] { manager->Dispose(); }), "HOST_RAISED");
    AObject::InstallLogRoutines(nullptr, nullptr);
    EXPECT_EQ(sLayersGone, 2);
    EXPECT_EQ(sRaised, 4);
    UNode::onUnplug = UnplugRoutine;
    for (UNode* n : kept) n->Dispose();  // each raise left its object the host's
    x->Dispose();
}

// An Unplug that raises after an earlier Unplug of the same undo returned:
// the host has dropped its link to the object taken out first, which no
// level need record (another document's, or undo off), so the undo goes to
// its end and the error passes on after. The object whose Unplug raised
// stays live (the host still holds it); a redo brings the other back with
// the link to it.
TEST_F(UndoHostCallsTest, AnUnplugThatRaisesAfterAnotherReturnedLetsTheUndoEnd) {
    UNode* x = UNode::New(1);
    Mark("A");
    UNode* y1 = UNode::New(10);
    UNode* y2 = UNode::New(20);
    x->SetA(y2);  // y2 is taken out first, then y1
    static UNode* sHolder = nullptr;
    static int sUnplugs = 0;
    sHolder = x;
    sUnplugs = 0;
    UNode::onUnplug = [](UNode* gone) {
        if (++sUnplugs == 2) +XError("HOST_RAISED", 0);
        if (sHolder->a == gone) sHolder->a = nullptr;
    };
    const int32_t y2ID = y2->GetLifeID();
    EXPECT_EQ(ovtest::RaisedCode([&] { mgr->Undo(); }), "HOST_RAISED");
    UNode::onUnplug = UnplugRoutine;
    EXPECT_EQ(Live(y1->GetLifeID()), y1);
    EXPECT_EQ(Live(y2ID), nullptr);
    EXPECT_EQ(x->a, nullptr);
    EXPECT_EQ(mgr->NumDeadObjects(), 1);  // y2's storage alone
    EXPECT_EQ(mgr->NumLevels(0), 0);
    EXPECT_EQ(mgr->NumLevels(1), 1);
    mgr->Redo();
    ASSERT_NE(Live(y2ID), nullptr);
    EXPECT_EQ(x->a, Live(y2ID));
    EXPECT_EQ(Live(y2ID)->value, 20);
    EXPECT_EQ(Live(y1->GetLifeID()), y1);
}

}  // namespace OVTEST_FILE
}  // namespace
