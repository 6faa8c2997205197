// The host disposes of objects while a replay runs, as a host closing a
// document does: from the waiting routine (which comes once every object
// the level created is unplugged) and from an Unplug. An object not yet
// unplugged goes as any live object; one the undo has taken out (its
// Unplug under way or done) is the manager's: its disposal fails the
// take-out assertion and the storage is freed once. The replay ends either
// way, and nothing is left allocated. A failed replay leaves the links the
// host's Unplug dropped outside the level for the host to put back.
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/objsys/APortable.h"
#include "ovcore/objsys/internal/ObjsysTesting.h"
#include "ovcore/platform/AllocFault.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/stream/AMemStream.h"
#include "ovcore/undo/AUndoMgrMem.h"

#include "NewFault.h"
#include "TestSupport.h"
#include "UndoDocument.h"
#include "UndoList.h"
#include "UndoMgrFixture.h"
#include "UndoNode.h"

namespace {
namespace OVTEST_FILE {

using undotest::UList;
using undotest::UndoMgrTest;
using undotest::UNode;

std::function<void()> gOnWait;
std::function<void(UNode*)> gOnUnplug;
std::function<void(UNode*)> gOnPut;

unsigned char WaitingRoutine(unsigned char, int32_t) {
    if (gOnWait) gOnWait();
    return 0;
}

std::string TakenOutText(int32_t lifeID) {
    return "Assertion failed: disposal of the object of life id " + std::to_string(lifeID) +
           " that undo took out: the undo manager owns it";
}

class UndoDisposalsTest : public UndoMgrTest {
protected:
    void SetUp() override {
        UndoMgrTest::SetUp();
        UList::Register();
        // Counted without a manager: the one made here goes in TearDown.
        AUndoMgr::SetUndoMgr(nullptr);
        mgr->Dispose();
        before = ovtest::MemNow();
        mgr = AUndoMgrMem::New(10);
        AUndoMgr::SetUndoMgr(mgr);
        previous = InstallUIrtns(WaitingRoutine, nullptr, nullptr, nullptr);
        UNode::onUnplug = [](UNode* n) {
            if (gOnUnplug) gOnUnplug(n);
        };
        UNode::onPut = [](UNode* n) {
            if (gOnPut) gOnPut(n);
        };
        UNode::unplugs = 0;
    }
    void TearDown() override {
        gOnWait = nullptr;
        gOnUnplug = nullptr;
        gOnPut = nullptr;
        UNode::onUnplug = nullptr;
        UNode::onGet = nullptr;
        UNode::onPut = nullptr;
        InstallUIrtns(previous.GetWaitingProc(), previous.GetThermProc(), previous.GetUIResetProc(),
                      previous.GetUICloseProc());
        UndoMgrTest::TearDown();
        EXPECT_EQ(ovtest::MemNow(), before);
    }
    // One level that makes `made` nodes, changes x and disposes of `gone`
    // nodes made before it.
    void MakeAndDelete(int made, int gone) {
        x = UNode::New(1);
        std::vector<UNode*> old;
        for (int i = 0; i < gone; ++i) old.push_back(UNode::New(100 + i));
        Mark("step");
        x->SetValue(2);
        for (int i = 0; i < made; ++i) fresh.push_back(UNode::New(1000 + i));
        x->SetA(fresh.empty() ? nullptr : fresh.front());
        for (UNode* n : old) n->Dispose();
    }
    // Every node some manager lists.
    std::vector<UNode*> Listed(AUndoMgrMem* m) const {
        std::vector<UNode*> out;
        for (int32_t id = 1; id <= m->GetLastLifeID(); ++id)
            if (auto* n = static_cast<UNode*>(m->FindObjectByLifeID(id))) out.push_back(n);
        return out;
    }

    ovtest::MemCounts before{};
    UIrtns previous;
    UNode* x = nullptr;
    std::vector<UNode*> fresh;
};

// The document whose long undo runs is closed from the waiting routine: its
// manager is uninstalled and disposed of (it goes when Undo returns) and
// every node it lists is disposed of, those the undo made again too. The
// waiting routine comes after every Unplug, so that none of the nodes the
// undo takes out is among them.
TEST_F(UndoDisposalsTest, ClosingTheDocumentFromTheWaitingRoutineOfItsUndo) {
    MakeAndDelete(45, 30);
    AUndoMgrMem* manager = mgr;
    int waits = 0;
    UNode::unplugs = 0;
    gOnWait = [&] {
        if (waits++ > 0) return;
        EXPECT_EQ(UNode::unplugs, 45);
        AUndoMgr::SetUndoMgr(nullptr);
        for (UNode* n : Listed(manager)) n->Dispose();
        manager->Dispose();
    };
    mgr = nullptr;  // closed with the document
    {
        ovtest::RecordingFatal fatal;
        EXPECT_EQ(ovtest::RaisedCode([&] { manager->Undo(); }), "");
        EXPECT_EQ(fatal.Count(), 0u) << fatal.LastMessage();
    }
    EXPECT_GE(waits, 1);
}

// The same close from the waiting routine of a redo, which makes the nodes
// again and takes the deleted ones out; and from a later waiting call,
// while images are being applied.
TEST_F(UndoDisposalsTest, ClosingTheDocumentFromTheWaitingRoutineOfItsRedo) {
    for (const int at : {1, 3}) {
        SCOPED_TRACE(at);
        if (!mgr) {
            mgr = AUndoMgrMem::New(10);
            AUndoMgr::SetUndoMgr(mgr);
        }
        fresh.clear();
        MakeAndDelete(45, 30);
        mgr->Undo();
        AUndoMgrMem* manager = mgr;
        int waits = 0;
        gOnWait = [&] {
            if (++waits != at) return;
            if (at == 1) {
                EXPECT_EQ(UNode::unplugs, 30);
            }
            AUndoMgr::SetUndoMgr(nullptr);
            for (UNode* n : Listed(manager)) n->Dispose();
            manager->Dispose();
        };
        mgr = nullptr;
        UNode::unplugs = 0;
        ovtest::RecordingFatal fatal;
        EXPECT_EQ(ovtest::RaisedCode([&] { manager->Redo(); }), "");
        EXPECT_EQ(fatal.Count(), 0u) << fatal.LastMessage();
        gOnWait = nullptr;
    }
}

// From an Unplug, the host disposes of another node the same level made:
// one still to be unplugged goes as any live node, and the undo takes out
// the rest; a redo brings both back. The node itself is the manager's
// already: the take-out assertion, and the undo ends. With the manager
// installed or not (another document's, or none).
TEST_F(UndoDisposalsTest, AnUnplugThatDisposesOfANodeTheUndoHolds) {
    enum Which { kLater, kItself };
    struct Case {
        const char* name;
        Which which;
        int installed;  // 0 the replaying manager, 1 another, 2 none
    };
    const Case cases[] = {
        {"a later node", kLater, 0},
        {"a later node, another installed", kLater, 1},
        {"a later node, none installed", kLater, 2},
        {"itself", kItself, 0},
        {"itself, another installed", kItself, 1},
        {"itself, none installed", kItself, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        x = UNode::New(1);
        Mark("A");
        UNode* a = UNode::New(10);
        UNode* b = UNode::New(20);
        x->SetA(a);
        x->SetB(b);
        const int32_t aID = a->GetLifeID();
        const int32_t bID = b->GetLifeID();
        // The undo takes out b first (the newest record), then a.
        UNode* first = nullptr;
        int32_t firstID = 0;
        gOnUnplug = [&](UNode* n) {
            if (x->a == n) x->a = nullptr;
            if (x->b == n) x->b = nullptr;
            if (first) return;
            first = n;
            firstID = n->GetLifeID();
            if (c.which == kLater) (n == a ? b : a)->Dispose();
            if (c.which == kItself) n->Dispose();
        };
        AUndoMgrMem* other = c.installed == 1 ? AUndoMgrMem::New(3) : nullptr;
        if (c.installed != 0) AUndoMgr::SetUndoMgr(other);
        UNode::unplugs = 0;
        {
            ovtest::RecordingFatal fatal;
            EXPECT_EQ(ovtest::RaisedCode([&] { mgr->Undo(); }), "");
            if (c.which == kLater) {
                EXPECT_EQ(fatal.Count(), 0u) << fatal.LastMessage();
                EXPECT_EQ(UNode::unplugs, 2);  // the replay's, and the disposal's own
            } else if (c.which == kItself) {
                ASSERT_EQ(fatal.Count(), 1u);
                EXPECT_EQ(fatal.LastMessage(), TakenOutText(firstID));
            }
        }
        gOnUnplug = nullptr;
        AUndoMgr::SetUndoMgr(mgr);
        if (other) other->Dispose();
        EXPECT_EQ(mgr->FindObjectByLifeID(aID), nullptr);
        EXPECT_EQ(mgr->FindObjectByLifeID(bID), nullptr);
        EXPECT_EQ(x->value, 1);
        mgr->Redo();
        ASSERT_NE(Live(aID), nullptr);
        ASSERT_NE(Live(bID), nullptr);
        EXPECT_EQ(Live(aID)->value, 10);
        EXPECT_EQ(Live(bID)->value, 20);
        EXPECT_EQ(x->a, Live(aID));
        Mark("next");  // frees the storage the undo kept, once
        x->SetA(nullptr);
        x->SetB(nullptr);
        Live(aID)->Dispose();
        Live(bID)->Dispose();
        x->Dispose();
        mgr->Clear();
        Mark("clean");
    }
}

// Disposing of an earlier node from a later Unplug of the same undo: the
// take-out assertion there, and the undo ends with the rest taken out.
TEST_F(UndoDisposalsTest, AnUnplugThatDisposesOfANodeAlreadyTakenOut) {
    x = UNode::New(1);
    Mark("A");
    std::vector<UNode*> made;
    for (int i = 0; i < 5; ++i) made.push_back(UNode::New(10 + i));
    std::vector<int32_t> ids;
    for (UNode* n : made) ids.push_back(n->GetLifeID());
    std::vector<UNode*> order;
    gOnUnplug = [&](UNode* n) {
        if (order.size() == 3 && n == order.front()) return;  // its disposal's own Unplug
        order.push_back(n);
        if (order.size() == 3) order.front()->Dispose();
    };
    {
        ovtest::RecordingFatal fatal;
        EXPECT_EQ(ovtest::RaisedCode([&] { mgr->Undo(); }), "");
        ASSERT_EQ(fatal.Count(), 1u);
        EXPECT_EQ(fatal.LastMessage(), TakenOutText(ids.back()));  // the newest goes first
    }
    EXPECT_EQ(order.size(), 5u);
    gOnUnplug = nullptr;
    for (const int32_t id : ids) EXPECT_EQ(mgr->FindObjectByLifeID(id), nullptr);
    mgr->Redo();
    for (const int32_t id : ids) EXPECT_NE(Live(id), nullptr);
}

// A node's Get that raises once an Unplug has returned: the undo is taken
// back, and the node taken out is live again with the state it had; the
// link its Unplug dropped from a node the level does not name (undo off
// there) stays dropped, for the host to put back.
TEST_F(UndoDisposalsTest, AGetThatRaisesAfterAnUnplugLeavesTheHostToPutBackItsLinks) {
    UNode* holder = UNode::New(1, false);  // the host's, undo off
    x = UNode::New(2);
    Mark("A");
    UNode* y = UNode::New(30);
    holder->a = y;
    x->SetValue(3);
    const int32_t yID = y->GetLifeID();
    gOnUnplug = [&](UNode* n) {
        if (holder->a == n) holder->a = nullptr;
    };
    UNode::onGet = [](UNode*) { +XError("HOST_RAISED", 0); };
    EXPECT_EQ(ovtest::RaisedCode([&] { mgr->Undo(); }), "HOST_RAISED");
    UNode::onGet = nullptr;
    EXPECT_EQ(Live(yID), y);
    EXPECT_EQ(y->value, 30);
    EXPECT_EQ(x->value, 3);
    EXPECT_EQ(holder->a, nullptr);
    EXPECT_EQ(mgr->NumLevels(0), 1);
    holder->a = y;  // what the host's Unplug dropped
    mgr->Undo();
    EXPECT_EQ(holder->a, nullptr);
    EXPECT_EQ(x->value, 2);
    holder->Dispose();
}

// The waiting routine of an undo disposes of an attribute list the level
// does not name, as a host closing another document does. Each class's
// destructor asks for an image (the list's, then the attribute list's,
// under its own class id): the inverse level keeps the first, the list's
// state under its own class, and the redo makes that list again. Whether
// the list is this document's or another's.
TEST_F(UndoDisposalsTest, AListDisposedOfFromTheWaitingRoutineComesBackWithTheRedoAsItsOwnClass) {
    for (const bool ownDocument : {true, false}) {
        SCOPED_TRACE(ownDocument ? "this document's list" : "another document's list");
        AUndoMgrMem* other = ownDocument ? nullptr : AUndoMgrMem::New(3);
        if (other) AUndoMgr::SetUndoMgr(other);
        (other ? other : mgr)->SavePoint(const_cast<char*>("made"));
        UList* list = UList::New(3);
        list->SetVersion(7);
        const int32_t listID = list->GetLifeID();
        AUndoMgr::SetUndoMgr(mgr);
        x = UNode::New(1);
        Mark("A");
        x->SetValue(2);
        int waits = 0;
        gOnWait = [&] {
            if (waits++ == 0) list->Dispose();
        };
        {
            ovtest::RecordingFatal fatal;
            EXPECT_EQ(ovtest::RaisedCode([&] { mgr->Undo(); }), "");
            gOnWait = nullptr;
            EXPECT_EQ(x->value, 1);
            EXPECT_EQ(mgr->FindObjectByLifeID(listID), nullptr);
            EXPECT_EQ(ovtest::RaisedCode([&] { mgr->Redo(); }), "");
            EXPECT_EQ(fatal.Count(), 0u) << fatal.LastMessage();
        }
        EXPECT_GE(waits, 1);
        EXPECT_EQ(x->value, 2);
        AUndoable* back = mgr->FindObjectByLifeID(listID);
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(back->GetClassID(), UList::kID);
        EXPECT_EQ(static_cast<UList*>(back)->Key(), 3);
        EXPECT_EQ(static_cast<UList*>(back)->Version(), 7);
        back->Dispose();
        x->Dispose();
        mgr->Clear();
        Mark("clean");
        if (other) other->Dispose();
    }
}

// The waiting routine that, at its first call, sets `list`'s version to 8
// and then to 9, or disposes of it; counts its calls in `waits`.
std::function<void()> ChangeListAtFirstWait(UList* list, bool dispose, int* waits) {
    return [=] {
        if ((*waits)++ != 0) return;
        list->SetVersion(8);
        if (dispose) {
            list->Dispose();
        } else {
            list->SetVersion(9);
        }
    };
}

// The waiting routine of an undo changes a list of the document twice, or
// changes it and then disposes of it; the redo, the undo again and the redo
// again each bring the list back as its own class in the state the level
// before it saw, with nothing left over.
TEST_F(UndoDisposalsTest, AListTheWaitingRoutineChangesOrDisposesOfComesBackAcrossReplays) {
    for (const bool dispose : {false, true}) {
        SCOPED_TRACE(dispose ? "changed, then disposed of" : "changed twice");
        UList* list = UList::New(3);
        list->SetVersion(7);
        const int32_t listID = list->GetLifeID();
        x = UNode::New(1);
        Mark("A");
        x->SetValue(2);
        int waits = 0;
        gOnWait = ChangeListAtFirstWait(list, dispose, &waits);
        const auto version = [&]() -> int32_t {
            AUndoable* o = mgr->FindObjectByLifeID(listID);
            if (!o) return -1;
            EXPECT_EQ(o->GetClassID(), UList::kID);
            return o->GetClassID() == UList::kID ? static_cast<UList*>(o)->Version() : -2;
        };
        {
            ovtest::RecordingFatal fatal;
            EXPECT_EQ(ovtest::RaisedCode([&] { mgr->Undo(); }), "");
            gOnWait = nullptr;
            EXPECT_GE(waits, 1);
            EXPECT_EQ(x->value, 1);
            EXPECT_EQ(version(), dispose ? -1 : 9);
            EXPECT_EQ(ovtest::RaisedCode([&] { mgr->Redo(); }), "");
            EXPECT_EQ(x->value, 2);
            EXPECT_EQ(version(), 7);
            EXPECT_EQ(ovtest::RaisedCode([&] { mgr->Undo(); }), "");
            EXPECT_EQ(x->value, 1);
            EXPECT_EQ(version(), dispose ? -1 : 9);
            EXPECT_EQ(ovtest::RaisedCode([&] { mgr->Redo(); }), "");
            EXPECT_EQ(x->value, 2);
            EXPECT_EQ(version(), 7);
            EXPECT_EQ(fatal.Count(), 0u) << fatal.LastMessage();
        }
        // The host's Unplug of the list the second undo took out parked its
        // items: the host settles them.
        std::vector<UList::Parked> parked;
        parked.swap(UList::parked);
        for (const UList::Parked& p : parked) UList::Settle(p, mgr->FindObjectByLifeID(p.lifeID) == p.list);
        if (AUndoable* back = mgr->FindObjectByLifeID(listID)) back->Dispose();
        x->Dispose();
        mgr->Clear();
        Mark("clean");
    }
}

// The same with the memory layer failing at each allocation of the undo: an
// undo that fails leaves x as it was, the history whole (an undo without
// the fault then runs), and nothing leaks or is read freed.
TEST_F(UndoDisposalsTest, AListTheWaitingRoutineDisposesOfWhileTheUndoRunsOutOfMemory) {
    for (const bool dispose : {false, true}) {
        SCOPED_TRACE(dispose ? "changed, then disposed of" : "changed twice");
        for (int n = 1;; ++n) {
            SCOPED_TRACE(n);
            UList* list = UList::New(3);
            list->SetVersion(7);
            const int32_t listID = list->GetLifeID();
            x = UNode::New(1);
            Mark("A");
            x->SetValue(2);
            int waits = 0;
            gOnWait = ChangeListAtFirstWait(list, dispose, &waits);
            bool fired = false;
            std::string code;
            {
                ovtest::RecordingFatal fatal;
                {
                    ovcore::platform::SetAllocFailAfterForTesting(n);
                    code = ovtest::RaisedCode([&] {
                        try {
                            mgr->Undo();
                        } catch (const std::bad_alloc&) {
                            ADD_FAILURE() << "bad_alloc passed on";
                        }
                    });
                    fired = ovcore::platform::AllocationsSinceArmedForTesting() >= n;
                    ovcore::platform::SetAllocFailAfterForTesting(0);
                }
                gOnWait = nullptr;
                if (!code.empty()) {
                    EXPECT_EQ(x->value, 2);
                    EXPECT_EQ(ovtest::RaisedCode([&] { mgr->Undo(); }), "");
                }
                EXPECT_EQ(x->value, 1);
                EXPECT_EQ(ovtest::RaisedCode([&] { mgr->Redo(); }), "");
                EXPECT_EQ(x->value, 2);
                EXPECT_EQ(ovtest::RaisedCode([&] { mgr->Undo(); }), "");
                EXPECT_EQ(x->value, 1);
                EXPECT_EQ(fatal.Count(), 0u) << fatal.LastMessage();
            }
            if (AUndoable* back = mgr->FindObjectByLifeID(listID)) {
                EXPECT_EQ(back->GetClassID(), UList::kID);
            }
            std::vector<UList::Parked> parked;
            parked.swap(UList::parked);
            for (const UList::Parked& p : parked)
                UList::Settle(p, mgr->FindObjectByLifeID(p.lifeID) == p.list);
            if (AUndoable* back = mgr->FindObjectByLifeID(listID)) back->Dispose();
            x->Dispose();
            mgr->Clear();
            Mark("clean");
            if (!fired || HasFailure()) break;
        }
    }
}

// A document whose several-level undo or redo runs (UndoToTime,
// RedoToTime) is closed from the waiting routine of its first replay: the
// call replays no further level, so that nothing is made again for the
// closed document (nodes nobody would free) and the host hears no more of it.
TEST_F(UndoDisposalsTest, ClosingTheDocumentFromTheWaitingRoutineOfASeveralLevelReplay) {
    for (const bool redo : {false, true}) {
        SCOPED_TRACE(redo ? "RedoToTime" : "UndoToTime");
        if (!mgr) {
            mgr = AUndoMgrMem::New(10);
            AUndoMgr::SetUndoMgr(mgr);
        }
        // Each level makes 25 nodes, the last disposes of the 25 before it.
        x = UNode::New(1);
        std::vector<UNode*> made;
        for (int i = 0; i < 3; ++i) {
            Mark("L");
            for (int k = 0; k < 25; ++k) made.push_back(UNode::New(100 + k));
            x->SetValue(10 + i);
        }
        Mark("L");
        for (int k = 0; k < 25; ++k) {
            made.back()->Dispose();
            made.pop_back();
        }
        if (redo) mgr->UndoToTime(0);
        AUndoMgrMem* manager = mgr;
        int closes = 0;
        int unplugs = 0;
        int constructed = 0;
        gOnWait = [&] {
            if (closes++ > 0) return;
            AUndoMgr::SetUndoMgr(nullptr);
            for (UNode* n : Listed(manager)) n->Dispose();
            manager->Dispose();
            unplugs = UNode::unplugs;
            constructed = UNode::constructed;
        };
        mgr = nullptr;  // closed with the document
        ovtest::RecordingFatal fatal;
        EXPECT_EQ(ovtest::RaisedCode([&] {
                      if (redo)
                          manager->RedoToTime(0x7FFFFFFF);
                      else
                          manager->UndoToTime(0);
                  }),
                  "");
        EXPECT_EQ(fatal.Count(), 0u) << fatal.LastMessage();
        EXPECT_GE(closes, 1);
        // Nothing taken out nor made again after the close.
        EXPECT_EQ(UNode::unplugs, unplugs);
        EXPECT_EQ(UNode::constructed, constructed);
        gOnWait = nullptr;
    }
}

// The host's Put of an image the manager writes disposes of, changes or
// makes another node: its record would land inside the image being written
// (the next replay reads a stray tag). It is refused before anything is
// recorded, the other node as it was. A Put that lets the refusal pass on
// fails the change it images (nothing changed, nothing recorded); one that
// swallows it writes its image whole. Either way undo and redo then bring
// back each state. Outside a replay, and while an undo images what it takes
// back. (A node imaged already outside a replay records nothing more: see
// APutThatRecordsNothingHereIsNotRefused.)
TEST_F(UndoDisposalsTest, APutThatRecordsAnotherNodeIsRefusedAndTheHistoryHolds) {
    enum What { kDispose, kChange, kMake };
    struct Case {
        const char* name;
        What what;
        bool imaged;   // the other node's image is in the level already
        bool swallow;  // the Put swallows the refusal
        bool inUndo;   // the Put of the image an undo takes
    };
    const Case cases[] = {
        {"dispose", kDispose, false, false, false},
        {"dispose, swallowed", kDispose, false, true, false},
        {"change", kChange, false, false, false},
        {"make", kMake, false, false, false},
        {"dispose, in an undo", kDispose, false, false, true},
        {"dispose, in an undo, swallowed", kDispose, false, true, true},
        // A replay records every change, one imaged already too.
        {"dispose of one imaged, in an undo", kDispose, true, false, true},
        {"change one imaged, in an undo", kChange, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        x = UNode::New(1);
        UNode* y = UNode::New(5);
        const int32_t yID = y->GetLifeID();
        Mark("A");
        if (c.imaged) y->SetValue(6);
        if (c.inUndo) x->SetValue(2);
        const int before = UNode::live;
        std::string refused;
        gOnPut = [&](UNode* n) {
            if (n != x || !refused.empty()) return;
            refused = ovtest::RaisedCode([&] {
                if (c.what == kDispose) y->Dispose();
                if (c.what == kChange) y->SetValue(50);
                if (c.what == kMake) UNode::New(70);
            });
            if (!c.swallow && !refused.empty()) +XError("UNDO_RECORD_UNDER_WAY", 0);  // passed on
        };
        const int32_t xWas = x->value;
        const int32_t yWas = y->value;
        const std::string code = ovtest::RaisedCode([&] {
            if (c.inUndo)
                mgr->Undo();
            else
                x->SetValue(3);
        });
        gOnPut = nullptr;
        EXPECT_EQ(refused, "UNDO_RECORD_UNDER_WAY");
        EXPECT_EQ(code, c.swallow ? "" : "UNDO_RECORD_UNDER_WAY");
        ASSERT_EQ(Live(yID), y);
        EXPECT_EQ(y->value, yWas);
        EXPECT_EQ(UNode::live, before);
        if (!c.swallow) {
            EXPECT_EQ(x->value, xWas);
        }
        // The history, read back both ways.
        if (c.inUndo && !c.swallow) mgr->Undo();
        const int32_t xDone = x->value;
        const int32_t yDone = y->value;
        if (!c.inUndo) {
            mgr->Undo();
            EXPECT_EQ(x->value, 1);
            EXPECT_EQ(y->value, 5);
            mgr->Redo();
            EXPECT_EQ(x->value, c.swallow ? 3 : 1);
            EXPECT_EQ(y->value, c.imaged ? 6 : 5);
        } else {
            EXPECT_EQ(x->value, 1);
            mgr->Redo();
            EXPECT_EQ(x->value, 2);
            mgr->Undo();
            EXPECT_EQ(x->value, xDone);
            EXPECT_EQ(y->value, yDone);
        }
        x->Dispose();
        y->Dispose();
        mgr->Clear();
        Mark("clean");
    }
}

// A manager disposed of while it keeps the storage of nodes an undo took
// out, each operator new of its destruction refused in turn (as many as
// there are): every kept block is freed, and nothing is left allocated.
TEST_F(UndoDisposalsTest, AManagerDisposedOfWhileOperatorNewFailsFreesWhatItKept) {
    for (int64_t n = 1; n < 200; ++n) {
        SCOPED_TRACE("operator new " + std::to_string(n));
        AUndoMgr::SetUndoMgr(nullptr);
        if (mgr) mgr->Dispose();
        const ovtest::MemCounts start = ovtest::MemNow();
        mgr = AUndoMgrMem::New(10);
        AUndoMgr::SetUndoMgr(mgr);
        x = UNode::New(1);
        Mark("A");
        for (int i = 0; i < 40; ++i) UNode::New(10 + i);
        x->SetValue(2);
        mgr->Undo();
        ASSERT_EQ(mgr->NumDeadObjects(), 40);
        AUndoMgr::SetUndoMgr(nullptr);
        AUndoMgrMem* const manager = mgr;
        mgr = nullptr;
        bool reached = false;
        std::string code;
        {
            ovtest::ScopedNewFault fault(n);
            code = ovtest::RaisedCode([&] {
                try {
                    manager->Dispose();
                } catch (const std::bad_alloc&) {
                    ADD_FAILURE() << "bad_alloc passed on";
                }
            });
            reached = fault.Fired();
        }
        EXPECT_EQ(code, "");
        EXPECT_EQ(x->GetLifeID(), 0);
        x->Dispose();
        EXPECT_EQ(ovtest::MemNow(), start);
        if (!reached || HasFailure()) break;
    }
}

// What a Put may do that writes nothing into the image under way: read
// other nodes, change, make or dispose of nodes with undo off, record into
// another manager, change or dispose of a node this level imaged already
// (nothing more to record; its image brings it back). None is refused, and
// undo and redo bring back each state.
TEST_F(UndoDisposalsTest, APutThatRecordsNothingHereIsNotRefused) {
    enum What { kRead, kUndoOff, kMakeUndoOff, kOtherManager, kChangeImaged, kDisposeImaged };
    struct Case {
        const char* name;
        What what;
    };
    const Case cases[] = {
        {"reads another node", kRead},
        {"changes and disposes of a node with undo off", kUndoOff},
        {"makes and disposes of a node with undo off", kMakeUndoOff},
        {"records into another manager", kOtherManager},
        {"changes a node imaged already", kChangeImaged},
        {"disposes of a node imaged already", kDisposeImaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        x = UNode::New(1);
        UNode* y = UNode::New(5);
        const int32_t yID = y->GetLifeID();
        // x's image names y (not a y it disposes of: this host's Unplug
        // leaves links as they are).
        const bool linked = c.what != kDisposeImaged;
        if (linked) x->SetA(y);
        UNode* off = UNode::New(9, false);
        AUndoMgrMem* other = AUndoMgrMem::New(3);
        AUndoMgr::SetUndoMgr(other);
        UNode* theirs = UNode::New(20);
        other->SavePoint(const_cast<char*>("theirs"));
        AUndoMgr::SetUndoMgr(mgr);
        Mark("A");
        y->SetValue(6);
        std::string refused = "not called";
        gOnPut = [&](UNode* n) {
            if (n != x || refused != "not called") return;
            refused = ovtest::RaisedCode([&] {
                switch (c.what) {
                    case kRead: EXPECT_EQ(y->value, 6); break;
                    case kUndoOff: off->SetValue(10); break;
                    case kMakeUndoOff: UNode::New(11, false)->Dispose(); break;
                    case kOtherManager:
                        AUndoMgr::SetUndoMgr(other);
                        theirs->SetValue(21);
                        AUndoMgr::SetUndoMgr(mgr);
                        break;
                    case kChangeImaged: y->SetValue(7); break;
                    case kDisposeImaged: y->Dispose(); break;
                }
            });
        };
        EXPECT_EQ(ovtest::RaisedCode([&] { x->SetValue(3); }), "");
        gOnPut = nullptr;
        EXPECT_EQ(refused, "");
        EXPECT_EQ(x->value, 3);
        mgr->Undo();
        EXPECT_EQ(x->value, 1);
        ASSERT_NE(Live(yID), nullptr);
        EXPECT_EQ(Live(yID)->value, 5);
        if (linked) {
            EXPECT_EQ(x->a, Live(yID));
        }
        mgr->Redo();
        EXPECT_EQ(x->value, 3);
        const bool gone = c.what == kDisposeImaged && refused.empty();
        EXPECT_EQ(Live(yID) == nullptr, gone);
        if (!gone && Live(yID)) {
            EXPECT_EQ(Live(yID)->value, c.what == kChangeImaged && refused.empty() ? 7 : 6);
        }
        if (c.what == kOtherManager) {
            AUndoMgr::SetUndoMgr(other);
            EXPECT_EQ(theirs->value, 21);
            other->Undo();
            EXPECT_EQ(theirs->value, 20);
            AUndoMgr::SetUndoMgr(mgr);
        }
        x->Dispose();
        if (Live(yID)) Live(yID)->Dispose();
        off->Dispose();
        AUndoMgr::SetUndoMgr(other);
        theirs->Dispose();
        AUndoMgr::SetUndoMgr(mgr);
        other->Dispose();
        mgr->Clear();
        Mark("clean");
    }
}

// A Put called to save the node (not by the undo's recording) records what
// it changes as any change does.
TEST_F(UndoDisposalsTest, APutOfASaveRecordsWhatItChanges) {
    x = UNode::New(1);
    UNode* y = UNode::New(5);
    Mark("A");
    gOnPut = [&](UNode* n) {
        if (n == x) y->SetValue(50);
    };
    AIODesc* desc = AStoreDesc::New();
    AVariMemStream* s = ovtest::GrowingStreamOver({});
    s->SetPtrFuncW([](void*, AStream* to, const char* label, APortable*) { to->WriteLong(label, 0); },
                   nullptr);
    EXPECT_EQ(ovtest::RaisedCode([&] { x->PutObjectToStream(s, desc); }), "");
    gOnPut = nullptr;
    s->Dispose();
    desc->Dispose();
    EXPECT_EQ(y->value, 50);
    mgr->Undo();
    EXPECT_EQ(y->value, 5);
    mgr->Redo();
    EXPECT_EQ(y->value, 50);
    x->Dispose();
    y->Dispose();
}

// A Put's disposal of another node under every failing operator new: one
// not imaged (refused) and one imaged already (it goes on). Whatever fails,
// no bad_alloc escapes, nothing leaks, the refused node stays whole, and an
// undo brings back both nodes as they were before the level.
TEST_F(UndoDisposalsTest, APutsDisposalUnderEveryFailingAllocationKeepsTheHistory) {
    for (const bool imaged : {false, true}) {
        SCOPED_TRACE(imaged ? "imaged already" : "refused");
        for (int64_t n = 1;; ++n) {
            SCOPED_TRACE(n);
            x = UNode::New(1);
            UNode* y = UNode::New(5);
            const int32_t xID = x->GetLifeID();
            const int32_t yID = y->GetLifeID();
            Mark("A");
            if (imaged) y->SetValue(6);
            gOnPut = [&](UNode* node) {
                if (node == x && Live(yID)) Live(yID)->Dispose();
            };
            bool fired = false;
            bool raised = false;
            bool badAlloc = false;
            {
                // Nothing of the test's own allocates while the fault is armed.
                ovtest::ScopedNewFault fault(n);
                try {
                    x->SetValue(3);
                } catch (const XError&) {
                    raised = true;
                } catch (const std::bad_alloc&) {
                    badAlloc = true;
                }
                fired = fault.Fired();
            }
            gOnPut = nullptr;
            EXPECT_FALSE(badAlloc);
            EXPECT_EQ(raised, !imaged || fired);
            if (!imaged) {
                ASSERT_EQ(Live(yID), y);
                EXPECT_EQ(y->value, 5);
            }
            EXPECT_EQ(x->value, raised ? 1 : 3);
            EXPECT_EQ(ovtest::RaisedCode([&] { mgr->Undo(); }), "");
            EXPECT_EQ(Live(xID)->value, 1);
            ASSERT_NE(Live(yID), nullptr);
            EXPECT_EQ(Live(yID)->value, 5);
            Live(xID)->Dispose();
            Live(yID)->Dispose();
            mgr->Clear();
            Mark("clean");
            if (!fired) break;
        }
    }
}

// A refusal in the second level a several-level undo replays: the first
// stays undone, the second and its part-written inverse stay listed, and
// the history then reads back both ways.
TEST_F(UndoDisposalsTest, ARefusalInTheMiddleOfUndoToTimeKeepsTheHistory) {
    x = UNode::New(1);
    UNode* y = UNode::New(5);
    const int32_t yID = y->GetLifeID();
    Mark("A");
    x->SetValue(2);
    Mark("B");
    y->SetValue(6);
    Mark("C");
    int puts = 0;
    gOnPut = [&](UNode* n) {
        if (n == x && puts++ == 0) Live(yID)->Dispose();
    };
    EXPECT_EQ(ovtest::RaisedCode([&] { mgr->UndoToTime(0); }), "UNDO_RECORD_UNDER_WAY");
    gOnPut = nullptr;
    ASSERT_NE(Live(yID), nullptr);
    EXPECT_EQ(Live(yID)->value, 5);
    EXPECT_EQ(x->value, 2);
    EXPECT_EQ(ovtest::RaisedCode([&] { mgr->UndoToTime(0); }), "");
    EXPECT_EQ(x->value, 1);
    EXPECT_EQ(ovtest::RaisedCode([&] { mgr->RedoToTime(0x7FFFFFFF); }), "");
    EXPECT_EQ(x->value, 2);
    ASSERT_NE(Live(yID), nullptr);
    EXPECT_EQ(Live(yID)->value, 6);
    x->Dispose();
    Live(yID)->Dispose();
}

// The document is closed from a Put of an image its manager writes, as from
// the waiting routine a Put reaches: the manager is uninstalled (nothing
// more is recorded, so nothing is refused), every other node is disposed of
// and the manager's disposal waits for the change under way. Nothing stays
// allocated.
TEST_F(UndoDisposalsTest, ClosingTheDocumentFromAPutOfItsImage) {
    for (const bool fromWait : {false, true}) {
        SCOPED_TRACE(fromWait ? "from the waiting routine" : "from the Put");
        if (!mgr) {
            mgr = AUndoMgrMem::New(10);
            AUndoMgr::SetUndoMgr(mgr);
        }
        const int liveBefore = UNode::live;
        x = UNode::New(1);
        for (int i = 0; i < 5; ++i) UNode::New(10 + i);
        Mark("A");
        AUndoMgrMem* manager = mgr;
        std::string refused = "not called";
        const auto close = [&] {
            AUndoMgr::SetUndoMgr(nullptr);
            for (UNode* n : Listed(manager))
                if (n != x) n->Dispose();
            manager->Dispose();
        };
        gOnWait = [&] {
            if (fromWait) close();
        };
        gOnPut = [&](UNode* n) {
            if (n != x || refused != "not called") return;
            refused = ovtest::RaisedCode([&] {
                if (!fromWait) close();
                // A switch that changes nothing reaches the waiting routine
                // on its first call.
                ResetUndoableWaitCounterForTesting();
                UNode* off = UNode::New(0, false);
                off->SetUndoability(0, 0);
                off->Dispose();
            });
        };
        mgr = nullptr;  // closed with the document
        EXPECT_EQ(ovtest::RaisedCode([&] { x->SetValue(2); }), "");
        gOnPut = nullptr;
        gOnWait = nullptr;
        EXPECT_EQ(refused, "");
        EXPECT_EQ(x->value, 2);
        x->Dispose();
        EXPECT_EQ(UNode::live, liveBefore);
    }
}

// The same close from the Put of an image a replay takes (its first pass),
// at each Put in turn, of an undo, a redo and a three-level UndoToTime,
// while the replay holds nodes it made again and nodes it will take out:
// the host disposes of every node but the one whose Put runs (whose links
// it drops), and disposes of that one once the call returns. The manager
// makes, records and takes out nothing more (no node made, none unplugged
// after the close); what the replay had made again goes with it, and the
// graph stays as the close left it. No crash, no assertion, nothing left
// allocated.
TEST_F(UndoDisposalsTest, ClosingTheDocumentFromAPutOfAnImageItsUndoTakes) {
    enum class Call { kUndo, kRedo, kUndoToTime };
    for (const Call call : {Call::kUndo, Call::kRedo, Call::kUndoToTime}) {
        for (int at = 1;; ++at) {
            SCOPED_TRACE(testing::Message() << "call " << static_cast<int>(call) << ", Put " << at);
            if (mgr) {
                AUndoMgr::SetUndoMgr(nullptr);
                mgr->Dispose();
            }
            // Nodes taken out are freed without their destructors: the
            // memory counts tell what stays.
            const ovtest::MemCounts memBefore = ovtest::MemNow();
            mgr = AUndoMgrMem::New(10);
            AUndoMgr::SetUndoMgr(mgr);
            fresh.clear();
            MakeAndDelete(10, 10);
            if (call == Call::kUndoToTime) {
                // Two more levels, each making nodes and disposing of some
                // the level before made.
                for (int level = 0; level < 2; ++level) {
                    Mark("more");
                    for (int k = 0; k < 4; ++k) {
                        fresh.back()->Dispose();
                        fresh.pop_back();
                    }
                    for (int k = 0; k < 6; ++k) fresh.push_back(UNode::New(2000 + k));
                    x->SetValue(30 + level);
                }
            }
            if (call == Call::kRedo) mgr->Undo();
            AUndoMgrMem* manager = mgr;
            int puts = 0;
            int constructed = 0;
            int unplugs = 0;
            UNode* putting = nullptr;
            const auto close = [&](UNode* keep) {
                AUndoMgr::SetUndoMgr(nullptr);
                // The kept node's Put goes on to write its links: it drops
                // those to the nodes the close disposes of.
                if (keep) keep->a = keep->b = nullptr;
                for (UNode* other : Listed(manager))
                    if (other != keep) other->Dispose();
                manager->Dispose();
            };
            gOnPut = [&](UNode* n) {
                if (putting || ++puts != at) return;
                putting = n;
                close(n);
                constructed = UNode::constructed;
                unplugs = UNode::unplugs;
            };
            ovtest::RecordingFatal fatal;
            const std::string code = ovtest::RaisedCode([&] {
                if (call == Call::kRedo)
                    manager->Redo();
                else if (call == Call::kUndo)
                    manager->Undo();
                else
                    manager->UndoToTime(0);
            });
            gOnPut = nullptr;
            EXPECT_EQ(fatal.Count(), 0u) << fatal.LastMessage();
            EXPECT_EQ(code, "");
            if (!putting) {
                // Every Put came and went: close the document now.
                close(nullptr);
                mgr = nullptr;
                EXPECT_EQ(ovtest::MemNow(), memBefore);
                break;
            }
            mgr = nullptr;  // closed with the document
            EXPECT_EQ(UNode::constructed, constructed);
            EXPECT_EQ(UNode::unplugs, unplugs);
            putting->Dispose();
            EXPECT_EQ(ovtest::MemNow(), memBefore);
            ASSERT_LT(at, 200);
        }
    }
}

// The host reads a document into a node while a replay runs (a file loaded
// into an object it has): the node is a new one, the host's, out of undo.
// The replay lets it go wherever it was: not yet unplugged, being unplugged,
// unplugged already, made again; it neither takes it out, nor keeps its
// storage, nor disposes of it when the replay fails. The history replays on,
// the level's node coming back as one destroyed.
TEST_F(UndoDisposalsTest, AReadFromADocumentInHostCodeOfAReplayMakesTheNodeTheHosts) {
    enum From { kUnplugOfZ, kUnplugOfY, kWait };
    enum Into { kY, kZ, kG };
    struct Case {
        const char* name;
        From from;
        Into into;
        bool raises;  // the waiting routine raises after the read
    };
    const Case cases[] = {
        {"a node still to be unplugged", kUnplugOfZ, kY, false},
        {"the node being unplugged", kUnplugOfZ, kZ, false},
        {"a node unplugged already", kUnplugOfY, kZ, false},
        {"a node the undo made again", kWait, kG, false},
        {"a node made again by an undo that then fails", kWait, kG, true},
    };
    UNode* source = UNode::New(777, false);
    const std::vector<uint8_t> document = undotest::DocumentOf(source);
    source->Dispose();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        x = UNode::New(1);
        UNode* g = UNode::New(30);
        const int32_t gID = g->GetLifeID();
        Mark("A");
        UNode* y = nullptr;
        UNode* z = nullptr;
        if (!c.raises) {  // a level that creates nothing: the waiting routine's error undoes the replay
            y = UNode::New(10);
            z = UNode::New(20);
            x->SetA(y);
            x->SetB(z);
        }
        g->Dispose();
        const int32_t yID = y ? y->GetLifeID() : 0;
        const int32_t zID = z ? z->GetLifeID() : 0;
        const int32_t levels = mgr->NumLevels(0);
        UNode* read = nullptr;
        int32_t readID = 0;
        const auto load = [&](UNode* n) {
            if (read || !n) return;
            read = n;
            readID = n->GetLifeID();
            undotest::ReadDocumentInto(n, document);
        };
        // The undo takes out z first (the newest record), then y.
        gOnUnplug = [&](UNode* n) {
            if (c.from == kUnplugOfZ && n == z) load(c.into == kY ? y : z);
            if (c.from == kUnplugOfY && n == y) load(z);
        };
        gOnWait = [&] {
            if (c.from != kWait || read) return;
            load(Live(gID));
            if (c.raises) +XError("HOST_RAISED", 0);
        };
        {
            ovtest::RecordingFatal fatal;
            EXPECT_EQ(ovtest::RaisedCode([&] { mgr->Undo(); }), c.raises ? "HOST_RAISED" : "");
            EXPECT_EQ(fatal.Count(), 0u) << fatal.LastMessage();
        }
        gOnUnplug = nullptr;
        gOnWait = nullptr;
        ASSERT_NE(read, nullptr);
        EXPECT_NE(readID, 0);
        EXPECT_EQ(read->value, 777);
        EXPECT_EQ(read->GetLifeID(), 0);
        EXPECT_EQ(read->IsUndoEnabled(), 0);
        EXPECT_EQ(Live(readID), nullptr);
        EXPECT_EQ(mgr->NumLevels(0), c.raises ? levels : levels - 1);
        for (const int32_t id : {yID, zID}) {
            if (id && id != readID) {
                EXPECT_EQ(Live(id), nullptr);
            }
        }
        // The history replays on: the level's node comes back as one destroyed.
        {
            ovtest::RecordingFatal fatal;
            EXPECT_EQ(ovtest::RaisedCode([&] { c.raises ? mgr->Undo() : mgr->Redo(); }), "");
            EXPECT_EQ(fatal.Count(), 0u) << fatal.LastMessage();
        }
        // A node the level made comes back from the inverse level's image, and
        // the undo makes the destroyed one again; the one a successful undo
        // made again has a creation record in the inverse level.
        EXPECT_EQ(Live(readID) != nullptr, c.into != kG || c.raises);
        EXPECT_EQ(read->value, 777);
        // The host's node, then everything listed.
        read->Dispose();
        x->SetA(nullptr);
        x->SetB(nullptr);
        for (UNode* n : Listed(mgr))
            if (n != x) n->Dispose();
        x->Dispose();
        mgr->Clear();
        Mark("clean");
    }
}

// The host's Put of the image a replay records of a node reads a document
// into that very node, whose record in the level is its creation: the node
// is the host's from then on. The replay must neither take it out nor keep
// its storage, which the next save point would free under the host.
TEST_F(UndoDisposalsTest, AReadFromADocumentIntoTheNodeWhoseImageAReplayWritesKeepsItTheHosts) {
    struct Case {
        const char* name;
        bool redo;  // the redo of a level that disposed of the node, else the undo of one that made it
    };
    const Case cases[] = {{"an undo of the level that made it", false},
                          {"a redo of the level that disposed of it", true}};
    UNode* source = UNode::New(777, false);
    const std::vector<uint8_t> document = undotest::DocumentOf(source);
    source->Dispose();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        x = UNode::New(1);
        UNode* g = c.redo ? UNode::New(30) : nullptr;
        const int32_t gID = g ? g->GetLifeID() : 0;
        Mark("A");
        UNode* made = c.redo ? nullptr : UNode::New(10);
        if (g) g->Dispose();
        if (made) x->SetA(made);
        if (c.redo) mgr->Undo();
        // The node whose record is its creation in the level replayed next.
        UNode* node = c.redo ? Live(gID) : made;
        ASSERT_NE(node, nullptr);
        const int32_t nodeID = node->GetLifeID();
        bool read = false;
        gOnPut = [&](UNode* n) {
            if (n != node || read) return;
            read = true;
            undotest::ReadDocumentInto(n, document);
        };
        {
            ovtest::RecordingFatal fatal;
            EXPECT_EQ(ovtest::RaisedCode([&] { c.redo ? mgr->Redo() : mgr->Undo(); }), "");
            EXPECT_EQ(fatal.Count(), 0u) << fatal.LastMessage();
        }
        gOnPut = nullptr;
        ASSERT_TRUE(read);
        EXPECT_EQ(node->GetLifeID(), 0);
        EXPECT_EQ(Live(nodeID), nullptr);
        EXPECT_EQ(mgr->NumDeadObjects(), 0) << "the host's node kept as one taken out";
        Mark("B");  // frees what the manager keeps
        EXPECT_EQ(node->value, 777);
        node->Dispose();
        x->SetA(nullptr);
        for (UNode* n : Listed(mgr))
            if (n != x) n->Dispose();
        x->Dispose();
        mgr->Clear();
        Mark("clean");
    }
}

}  // namespace OVTEST_FILE
}  // namespace
