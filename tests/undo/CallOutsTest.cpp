// Walks the undo rows of docs/callouts.md: for each call-out of the memory
// undo manager, a host routine that re-enters the manager, uses a second
// manager, disposes of the manager, or raises, and the answer each row gives.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/undo/AUndoMgrMem.h"

#include "TestSupport.h"
#include "UndoMgrFixture.h"
#include "UndoNode.h"

namespace {
namespace OVTEST_FILE {

using undotest::UndoMgrTest;
using undotest::UNode;

enum class Kind { kWaiting, kUnplug, kAttach, kDetach, kPrintf, kPut };
enum class Action { kReenter, kOther, kDispose, kRaise };

// The host's work, run once from the armed kind of routine; what the calls
// there raised.
Kind gKind = Kind::kWaiting;
std::function<void()> gWork;
std::vector<std::string> gCodes;
bool gLocksFree = true;

void RunWork(Kind kind) {
    if (!gWork || kind != gKind) return;
#ifndef NDEBUG
    if (ovcore::detail::LibraryLocksHeld() != 0) gLocksFree = false;
#endif
    std::function<void()> work = std::move(gWork);
    gWork = nullptr;
    gCodes.push_back(ovtest::RaisedCode(work));
    // A raise is the routine's own: passed on to the library.
    if (gCodes.back() == "HOST_RAISED") +XError("HOST_RAISED", 0);
}

unsigned char Waiting(unsigned char, int32_t) {
    RunWork(Kind::kWaiting);
    return 0;
}
void OnUnplug(UNode*) { RunWork(Kind::kUnplug); }
void OnPut(UNode*) { RunWork(Kind::kPut); }
void Attach(AUndoable*, aliasSpec_struct*) { RunWork(Kind::kAttach); }
void Detach(AUndoable*, aliasSpec_struct*) { RunWork(Kind::kDetach); }
int Print(const char*, ...) {
    RunWork(Kind::kPrintf);
    return 0;
}

int gManagersDisposed = 0;

class CallOutsTest : public UndoMgrTest {
protected:
    void SetUp() override {
        UndoMgrTest::SetUp();
        previous = InstallUIrtns(Waiting, nullptr, nullptr, nullptr);
        UNode::onUnplug = OnUnplug;
        UNode::onPut = OnPut;
        AObject::InstallLogRoutines(nullptr, [](AObject* o) {
            if (o->IsInstanceOf("AUndoMgrMem")) ++gManagersDisposed;
        });
    }
    void TearDown() override {
        gWork = nullptr;
        AObject::InstallLogRoutines(nullptr, nullptr);
        UNode::onUnplug = nullptr;
        UNode::onPut = nullptr;
        InstallUIrtns(previous.GetWaitingProc(), previous.GetThermProc(), previous.GetUIResetProc(),
                      previous.GetUICloseProc());
        UndoMgrTest::TearDown();
    }

public:
    using UndoMgrTest::Mark;
    using UndoMgrTest::mgr;
    // Each case on a manager of its own, with x changed in level A.
    void Fresh() {
        Finish();
        mgr = AUndoMgrMem::New(10);
        AUndoMgr::SetUndoMgr(mgr);
        x = UNode::New(1, false);
        x->SetUndoability(1, 0);
        Mark("A");
        x->SetValue(2);
        y = held = nullptr;
        spec = aliasSpec_struct{};
        gCodes.clear();
        gLocksFree = true;
    }
    void Finish() {
        gWork = nullptr;
        if (!mgr) return;
        for (int32_t id = 1; id <= mgr->GetLastLifeID(); ++id)
            if (AUndoable* n = mgr->FindObjectByLifeID(id)) n->Dispose();
        AUndoMgr::SetUndoMgr(nullptr);
        mgr->Dispose();
        mgr = nullptr;
    }

    UNode* x = nullptr;
    UNode* y = nullptr;
    UNode* held = nullptr;
    aliasSpec_struct spec;
    UIrtns previous;
};

// One row: how the test reaches the call-out, and what each action ends in.
struct Row {
    const char* callOut;
    Kind kind;
    std::function<void(CallOutsTest&)> setUp;
    std::function<void(CallOutsTest&)> trigger;
    const char* reenter;                           // what a Clear of the same manager raises there
    bool replay;                                   // inside a replay: another manager waits for its end
    bool disposeDeferred;                          // a disposal of the manager waits for the trigger's end
    bool heldStays;                                // a raise leaves the held object the host's
    std::function<void(AUndoMgrMem*)> afterRaise;  // the state a raise leaves
};

std::vector<Row> Rows() {
    const auto undo = [](CallOutsTest& t) { t.mgr->Undo(); };
    // The levels a raise leaves on each side.
    const auto levels = [](int32_t past, int32_t future) {
        return [past, future](AUndoMgrMem* m) {
            EXPECT_EQ(m->NumLevels(0), past);
            EXPECT_EQ(m->NumLevels(1), future);
        };
    };
    // Level B holds a deferred association of x with the routines given.
    const auto deferAlias = [](aliasSpec_struct::AliasRtn attach, aliasSpec_struct::AliasRtn detach) {
        return [attach, detach](CallOutsTest& t) {
            t.Mark("B");
            t.spec.tag = 1;
            t.spec.attach = attach;
            t.spec.detach = detach;
            t.x->DetachAlias(t.spec);
        };
    };
    return {
        {"the waiting routine during a replay", Kind::kWaiting, [](CallOutsTest&) {}, undo,
         "UNDO_REPLAY_RUNNING", true, true, false, levels(1, 0)},
        {"Unplug of an object a replay takes out", Kind::kUnplug,
         [](CallOutsTest& t) {
             t.Mark("B");
             t.y = UNode::New(5);
         },
         undo, "UNDO_REPLAY_RUNNING", true, true, false,
         [](AUndoMgrMem* m) {
             EXPECT_EQ(m->NumLevels(0), 2);
             EXPECT_EQ(m->NumLevels(1), 0);
             EXPECT_EQ(m->NumLiveObjects(), 2);  // y is back
             EXPECT_EQ(m->NumDeadObjects(), 0);
         }},
        // The level's images are in: it is consumed all the same.
        {"an alias's attach during a replay", Kind::kAttach, deferAlias(Attach, nullptr), undo,
         "UNDO_REPLAY_RUNNING", true, true, false, levels(1, 1)},
        // B goes with its detach, and A goes all the same.
        {"an alias's deferred detach when a level goes", Kind::kDetach, deferAlias(nullptr, Detach),
         [](CallOutsTest& t) { t.mgr->Clear(); }, "UNDO_REPLAY_RUNNING", false, true, false, levels(0, 0)},
        {"a held object's Dispose when a level goes", Kind::kUnplug,
         [](CallOutsTest& t) {
             t.Mark("B");
             t.held = UNode::New(9, false);
             t.mgr->AddRef(t.held);
         },
         // The limit holds: A goes as well.
         [](CallOutsTest& t) { t.mgr->SetMaxLevels(0); }, "UNDO_REPLAY_RUNNING", false, true, true,
         levels(0, 0)},
        {"Dump's printf", Kind::kPrintf, [](CallOutsTest&) {}, [](CallOutsTest& t) { t.mgr->Dump(Print, 0); },
         "UNDO_REPLAY_RUNNING", false, true, false, levels(1, 0)},
        {"a held object's Dispose without a level (AddRef)", Kind::kUnplug,
         [](CallOutsTest& t) {
             t.mgr->Clear();
             t.held = UNode::New(9, false);
         },
         [](CallOutsTest& t) { t.mgr->AddRef(t.held); }, "", false, false, true, levels(0, 0)},
        {"an undoable object's Put", Kind::kPut, [](CallOutsTest& t) { t.Mark("B"); },
         [](CallOutsTest& t) { t.x->SetValue(3); }, "UNDO_REPLAY_RUNNING", false, true, false, levels(2, 0)},
    };
}

TEST_F(CallOutsTest, EachUndoCallOutEndsInItsRowsAnswer) {
    const char* const actionNames[] = {"re-enters", "uses another manager", "disposes of the manager",
                                       "raises"};
    for (const Row& row : Rows()) {
        for (const Action action : {Action::kReenter, Action::kOther, Action::kDispose, Action::kRaise}) {
            SCOPED_TRACE(std::string(row.callOut) + ": the routine " + actionNames[static_cast<int>(action)]);
            Fresh();
            row.setUp(*this);
            AUndoMgrMem* const m = mgr;
            AUndoMgrMem* other = nullptr;
            std::string otherCode = "not run";
            int disposedInside = -1;
            const int disposedBefore = gManagersDisposed;
            gKind = row.kind;
            switch (action) {
                case Action::kReenter: gWork = [m] { m->Clear(); }; break;
                case Action::kOther:
                    other = AUndoMgrMem::New(4);
                    gWork = [&] {
                        otherCode = ovtest::RaisedCode([&] {
                            other->SavePoint(const_cast<char*>("other"));
                            other->Clear();
                        });
                        other->Dispose();
                        disposedInside = gManagersDisposed - disposedBefore;
                    };
                    break;
                case Action::kDispose:
                    gWork = [&] {
                        AUndoMgr::SetUndoMgr(nullptr);
                        m->Dispose();
                        disposedInside = gManagersDisposed - disposedBefore;
                    };
                    break;
                case Action::kRaise: gWork = [] { +XError("HOST_RAISED", 0); }; break;
            }
            const std::string code = ovtest::RaisedCode([&] { row.trigger(*this); });
            ASSERT_EQ(gCodes.size(), 1u) << "the call-out was not reached";
            EXPECT_TRUE(gLocksFree);
            switch (action) {
                case Action::kReenter:
                    EXPECT_EQ(gCodes[0], row.reenter);
                    EXPECT_EQ(code, "");
                    break;
                case Action::kOther:
                    EXPECT_EQ(gCodes[0], "");
                    EXPECT_EQ(code, "");
                    EXPECT_EQ(otherCode, row.replay ? "UNDO_REPLAY_RUNNING" : "");
                    EXPECT_EQ(disposedInside, row.replay ? 0 : 1);
                    EXPECT_EQ(gManagersDisposed - disposedBefore, 1);
                    break;
                case Action::kDispose:
                    EXPECT_EQ(gCodes[0], "");
                    EXPECT_EQ(code, "");
                    EXPECT_EQ(disposedInside, row.disposeDeferred ? 0 : 1);
                    EXPECT_EQ(gManagersDisposed - disposedBefore, 1);
                    mgr = nullptr;  // gone with what it kept
                    EXPECT_EQ(x->GetLifeID(), 0);
                    x->Dispose();
                    break;
                case Action::kRaise:
                    EXPECT_EQ(code, "HOST_RAISED");
                    row.afterRaise(m);
                    if (row.heldStays) held->Dispose();  // its Unplug refused the disposal
                    break;
            }
            Finish();
        }
    }
}

}  // namespace OVTEST_FILE
}  // namespace
