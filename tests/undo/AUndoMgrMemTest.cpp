// The memory undo manager: levels, undo and redo, the level limit, merging,
// memory wringing, and a random edit/undo/redo walk against a reference
// model that snapshots the graph after every step.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/mem/OvHandle.h"
#include "ovcore/objsys/AUndoMgr.h"
#include "ovcore/platform/AllocFault.h"
#include "ovcore/undo/AUndoLayer.h"
#include "ovcore/undo/AUndoMgrMem.h"
#include "ovcore/undo/CoreAttrList.h"

#include "../lists/OutOfMemoryWalk.h"
#include "TestSupport.h"
#include "UndoMgrFixture.h"
#include "UndoNode.h"

namespace {
namespace OVTEST_FILE {

using ovtest::RaisedCode;
using undotest::UNode;

using undotest::UndoMgrTest;

TEST_F(UndoMgrTest, TheExampleHistory) {
    Mark("A");
    EXPECT_EQ(mgr->NumLevels(0), 1);
    EXPECT_EQ(mgr->GetGenerationNum(), 2);
    UNode* x = UNode::New(1, false);
    x->SetUndoability(1, 0);  // an existing object: its before-image has undo off
    x->SetValue(2);
    x->SetValue(3);  // imaged once
    // Life ids come from the process's counter: the first this manager hands out.
    const int32_t xID = x->GetLifeID();
    EXPECT_GT(xID, 0);
    EXPECT_EQ(mgr->GetLastLifeID(), xID);
    EXPECT_EQ(x->GetLastSave(), 2);
    Mark("B");
    UNode* y = UNode::New(7);
    const int32_t yID = y->GetLifeID();
    EXPECT_EQ(yID, xID + 1);
    EXPECT_EQ(y->GetLastSave(), 3);
    x->SetA(y);

    UNode::unplugs = 0;
    mgr->Undo();
    EXPECT_EQ(UNode::unplugs, 1);
    EXPECT_EQ(Live(yID), nullptr);
    EXPECT_EQ(x->a, nullptr);
    EXPECT_EQ(mgr->NumLevels(1), 1);
    EXPECT_EQ(mgr->NumLevels(0), 1);
    EXPECT_EQ(mgr->GetGenerationNum(), 2);
    EXPECT_EQ(mgr->NumDeadObjects(), 1);

    mgr->Redo();
    EXPECT_EQ(mgr->NumLevels(1), 0);
    EXPECT_EQ(mgr->NumLevels(0), 2);
    EXPECT_EQ(mgr->GetGenerationNum(), 3);
    UNode* y2 = Live(yID);
    ASSERT_NE(y2, nullptr);
    EXPECT_EQ(y2->value, 7);
    EXPECT_EQ(y2->IsUndoEnabled(), 1);
    EXPECT_EQ(y2->GetLastSave(), 3);
    EXPECT_EQ(x->a, y2);

    mgr->Undo();
    mgr->Undo();
    EXPECT_EQ(x->value, 1);
    EXPECT_EQ(x->IsUndoEnabled(), 0);  // switched on inside A: undone
    EXPECT_EQ(RaisedCode([&] { mgr->Undo(); }), "UNDO_NOTHING_LEFT");
    mgr->Redo();
    EXPECT_EQ(x->value, 3);
    EXPECT_EQ(x->IsUndoEnabled(), 1);
}

TEST_F(UndoMgrTest, NothingLeftLeavesTheManagerReady) {
    EXPECT_EQ(RaisedCode([&] { mgr->Undo(); }), "UNDO_NOTHING_LEFT");
    EXPECT_EQ(RaisedCode([&] { mgr->Redo(); }), "UNDO_NOTHING_LEFT");
    Mark("A");
    UNode* x = UNode::New(1);
    x->SetValue(5);
    Mark("B");
    x->SetValue(6);
    mgr->Undo();  // Redo from a normal state must not assert
    EXPECT_EQ(x->value, 5);
    mgr->Redo();
    EXPECT_EQ(x->value, 6);
    x->Dispose();
}

// A new edit after an undo ends the redo history, whichever way it is recorded.
TEST_F(UndoMgrTest, NewEditAfterUndoEmptiesRedo) {
    struct Case {
        const char* what;
        void (*edit)(UNode* x);
    };
    const Case cases[] = {
        {"change", [](UNode* x) { x->SetValue(99); }},
        {"creation", [](UNode*) { UNode::New(5); }},
        {"destruction", [](UNode* x) { x->Dispose(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mgr->Clear();
        Mark("A");
        UNode* x = UNode::New(1);
        Mark("B");
        x->SetValue(2);
        Mark("C");
        mgr->Undo();
        ASSERT_EQ(mgr->NumLevels(1), 1);
        c.edit(x);
        EXPECT_EQ(mgr->NumLevels(1), 0);
        EXPECT_EQ(RaisedCode([&] { mgr->Redo(); }), "UNDO_NOTHING_LEFT");
    }
}

TEST_F(UndoMgrTest, LevelLimitDropsTheOldestAndKeepsRedoConsistent) {
    mgr->SetMaxLevels(3);
    UNode* x = UNode::New(0, false);
    x->SetUndoability(1, 0);
    for (int i = 1; i <= 4; ++i) {
        Mark(ovtest::Cat({"L", std::to_string(i)}).c_str());
        x->SetValue(i);
    }
    EXPECT_EQ(mgr->NumLevels(0), 3);
    char name[16];
    ASSERT_TRUE(mgr->GetLevelInfo(0, 2, name, sizeof name, nullptr));
    EXPECT_STREQ(name, "L2");  // L1 is gone
    // Undo all three: the value before L2's change.
    mgr->Undo();
    mgr->Undo();
    mgr->Undo();
    EXPECT_EQ(x->value, 1);
    EXPECT_EQ(mgr->NumLevels(1), 3);
    // Redo all: every level redoes its own step in order.
    mgr->Redo();
    EXPECT_EQ(x->value, 2);
    mgr->Redo();
    EXPECT_EQ(x->value, 3);
    mgr->Redo();
    EXPECT_EQ(x->value, 4);
    // The future fills up while undoing against a smaller limit.
    mgr->SetMaxLevels(2);
    EXPECT_EQ(mgr->NumLevels(0), 2);
    mgr->Undo();
    mgr->Undo();
    EXPECT_EQ(x->value, 2);
    EXPECT_EQ(mgr->NumLevels(1), 2);
    mgr->Redo();
    mgr->Redo();
    EXPECT_EQ(x->value, 4);
    mgr->SetMaxLevels(-5);
    EXPECT_EQ(mgr->GetMaxLevels(), 0);
    EXPECT_EQ(mgr->NumLevels(0), 0);
    EXPECT_EQ(mgr->NumLevels(1), 0);
    x->Dispose();
}

TEST_F(UndoMgrTest, SetMaxLevelsKeepsTheNewest) {
    for (const char* n : {"a", "b", "c"}) Mark(n);
    mgr->SetMaxLevels(1);
    char name[8];
    EXPECT_STREQ(mgr->GetUndoNameCopy(name), "c");
    EXPECT_EQ(mgr->NumLevels(0), 1);
}

// An object disposed of in a later level comes back, and so does a pointer
// to it that another object's image holds.
TEST_F(UndoMgrTest, UndoOfAnObjectDisposedInBetween) {
    Mark("A");
    UNode* x = UNode::New(10);
    UNode* p = UNode::New(20);
    p->SetA(x);
    Mark("B");
    x->SetValue(11);
    Mark("C");
    const int32_t xid = x->GetLifeID();
    p->SetA(nullptr);
    x->Dispose();
    EXPECT_EQ(Live(xid), nullptr);
    Mark("D");  // releases x's storage
    EXPECT_EQ(mgr->NumDeadObjects(), 0);
    mgr->Undo();  // D: empty
    mgr->Undo();  // C: x comes back
    UNode* x2 = Live(xid);
    ASSERT_NE(x2, nullptr);
    EXPECT_EQ(x2->value, 11);
    EXPECT_EQ(p->a, x2);
    mgr->Undo();  // B
    EXPECT_EQ(x2->value, 10);
    mgr->Redo();
    mgr->Redo();  // C again: x goes
    EXPECT_EQ(Live(xid), nullptr);
    EXPECT_EQ(p->a, nullptr);
    mgr->Undo();
    EXPECT_EQ(Live(xid)->value, 11);
    EXPECT_EQ(p->a, Live(xid));
}

// The other object's image was taken after x died, while it still pointed at
// x's storage: the pointer is written as x's life id.
TEST_F(UndoMgrTest, PointerToStorageDestroyedInTheLevelNamesItsLifeID) {
    Mark("A");
    UNode* x = UNode::New(1);
    UNode* p = UNode::New(2);
    p->SetA(x);
    Mark("B");
    const int32_t xid = x->GetLifeID();
    x->Dispose();
    p->SetA(nullptr);
    mgr->Undo();
    ASSERT_NE(Live(xid), nullptr);
    EXPECT_EQ(p->a, Live(xid));
}

// Images name pointers through whichever manager is installed at the time,
// also when managers take turns (each keeps its own life ids).
TEST_F(UndoMgrTest, PointersFollowTheManagerInstalledNow) {
    Mark("A");
    UNode* x = UNode::New(1);
    UNode* p = UNode::New(2);
    p->SetA(x);
    AUndoMgrMem* other = AUndoMgrMem::New(10);
    AUndoMgr::SetUndoMgr(other);
    other->SavePoint(nullptr);
    UNode* y = UNode::New(3);
    UNode* q = UNode::New(4);
    q->SetA(y);
    other->SavePoint(nullptr);
    q->SetA(nullptr);  // the image names y by other's life id
    other->Undo();
    EXPECT_EQ(q->a, y);
    other->Redo();
    EXPECT_EQ(q->a, nullptr);
    y->Dispose();
    q->Dispose();
    AUndoMgr::SetUndoMgr(mgr);
    other->Dispose();
    Mark("B");
    p->SetA(nullptr);
    mgr->Undo();
    EXPECT_EQ(p->a, x);
}

TEST_F(UndoMgrTest, ChangesBeforeTheFirstSavePointAreNotRecorded) {
    UNode* x = UNode::New(1);
    x->SetValue(2);
    EXPECT_NE(x->GetLifeID(), 0);
    EXPECT_EQ(mgr->IsThereACurrentLayer(), 0);
    EXPECT_EQ(mgr->NumLevels(0), 0);
    x->Dispose();  // kept until the next save point, level or not
    EXPECT_EQ(mgr->NumDeadObjects(), 1);
    Mark("A");
    EXPECT_EQ(mgr->NumDeadObjects(), 0);
}

TEST_F(UndoMgrTest, WringMemory) {
    Mark("a");
    EXPECT_EQ(mgr->WringMemory(1, 1), 0);
    EXPECT_EQ(mgr->WringMemory(1 << 30, 0), 0);
    Mark("b");
    Mark("c");
    const int32_t freed = mgr->WringMemory(1, 1);
    EXPECT_GT(freed, 0);
    EXPECT_EQ(mgr->NumLevels(0), 2);
    EXPECT_GT(mgr->WringMemory(1 << 30, 1), 0);
    EXPECT_EQ(mgr->NumLevels(0), 1);  // position 1 stays
}

TEST_F(UndoMgrTest, NamesAndTimes) {
    char name[32] = "x";
    EXPECT_EQ(mgr->GetUndoNameCopy(name), nullptr);
    ovtest::FixedWallClock::Set(100);
    Mark("first");
    ovtest::FixedWallClock::Set(200);
    mgr->SavePoint(nullptr);
    ovtest::FixedWallClock::Set(300);
    Mark("third");
    EXPECT_STREQ(mgr->GetUndoNameCopy(name), "third");
    int32_t t = 0;
    ASSERT_TRUE(mgr->GetLevelInfo(0, 1, name, sizeof name, &t));
    EXPECT_STREQ(name, "");
    EXPECT_EQ(t, 200);
    EXPECT_FALSE(mgr->GetLevelInfo(0, 3, name, sizeof name, &t));
    mgr->UndoToTime(200);  // undoes the levels stamped 300 and exactly 200
    EXPECT_EQ(mgr->NumLevels(0), 1);
    EXPECT_EQ(mgr->NumLevels(1), 2);
    EXPECT_STREQ(mgr->GetRedoNameCopy(name), "");
    mgr->RedoToTime(200);  // the level stamped exactly 200 stays undone
    EXPECT_EQ(mgr->NumLevels(1), 2);
    mgr->RedoToTime(301);
    EXPECT_EQ(mgr->NumLevels(1), 0);
    EXPECT_EQ(mgr->NumLevels(0), 3);
}

TEST_F(UndoMgrTest, MergeSavePointKeepsTheOlderImage) {
    UNode* x = UNode::New(1, false);
    UNode* y = UNode::New(5, false);
    x->SetUndoability(1, 0);
    y->SetUndoability(1, 0);
    Mark("A");
    x->SetValue(2);
    Mark("B");
    x->SetValue(3);
    y->SetValue(6);
    const int32_t gen = mgr->GetGenerationNum();
    mgr->MergeSavePoint();
    EXPECT_EQ(mgr->GetGenerationNum(), gen - 1);
    EXPECT_EQ(mgr->NumLevels(0), 1);
    x->SetValue(4);  // same generation as the merged level: not imaged again
    mgr->Undo();
    EXPECT_EQ(x->value, 1);
    EXPECT_EQ(y->value, 5);
    mgr->Redo();
    EXPECT_EQ(x->value, 4);
    EXPECT_EQ(y->value, 6);
    // A single level is dropped.
    mgr->MergeSavePoint();
    EXPECT_EQ(mgr->NumLevels(0), 0);
    x->Dispose();
    y->Dispose();
}

TEST_F(UndoMgrTest, AbortUndoesTheCurrentLevelAndForgetsRedo) {
    UNode* x = UNode::New(1, false);
    x->SetUndoability(1, 0);
    Mark("A");
    x->SetValue(2);
    Mark("B");
    x->SetValue(3);
    mgr->Undo();
    Mark("C");
    x->SetValue(9);
    mgr->Abort();
    EXPECT_EQ(x->value, 2);
    EXPECT_EQ(mgr->NumLevels(1), 0);
    x->Dispose();
}

// Aliases detached while undo is on are left to the level: undo attaches
// them again, dropping the level detaches them for good.
int gAttach = 0;
int gDetachNull = 0;
void AliasAttach(AUndoable*, aliasSpec_struct*) { ++gAttach; }
void AliasDetach(AUndoable* o, aliasSpec_struct*) {
    if (!o) ++gDetachNull;
}

TEST_F(UndoMgrTest, DeferredDetachesReplayOrRunAtTheEnd) {
    gAttach = gDetachNull = 0;
    aliasSpec_struct spec;
    spec.tag = 1;
    spec.attach = AliasAttach;
    spec.detach = AliasDetach;
    Mark("A");
    UNode* x = UNode::New(1);
    Mark("B");
    x->DetachAlias(spec);
    EXPECT_EQ(gDetachNull, 0);
    mgr->Undo();
    EXPECT_EQ(gAttach, 1);
    Mark("C");
    x->DetachAlias(spec);
    mgr->ClearPast();
    EXPECT_EQ(gDetachNull, 1);
}

TEST_F(UndoMgrTest, HeldObjectsLiveAsLongAsTheirLevel) {
    UNode::live = 0;
    mgr->AddRef(UNode::New(1, false));  // no level: disposed of at once
    EXPECT_EQ(UNode::live, 0);
    Mark("A");
    mgr->AddRef(UNode::New(2, false));
    Mark("B");
    mgr->AddRef(UNode::New(3, false));
    EXPECT_EQ(UNode::live, 2);
    mgr->MergeSavePoint();  // moved once, not copied
    EXPECT_EQ(UNode::live, 2);
    mgr->Clear();
    EXPECT_EQ(UNode::live, 0);
}

// A manager disposed of while installed used to leave undoable objects
// calling through a dangling pointer.
TEST_F(UndoMgrTest, DisposingTheInstalledManagerUninstallsIt) {
    UNode* x = UNode::New(1);
    Mark("A");
    x->SetValue(2);
    mgr->Dispose();
    mgr = nullptr;
    EXPECT_EQ(AUndoMgr::GetUndoMgr(), nullptr);
    EXPECT_EQ(x->GetLifeID(), 0);
    x->SetValue(3);
    x->Dispose();
}

// Objects a level holds may be live undoable objects: they die with the
// manager after it has forgotten them.
TEST_F(UndoMgrTest, DisposingTheManagerWithHeldLiveObjects) {
    Mark("A");
    UNode* held = UNode::New(1);
    held->SetValue(2);
    mgr->AddRef(held);
    mgr->Dispose();
    mgr = nullptr;
    EXPECT_EQ(AUndoMgr::GetUndoMgr(), nullptr);
}

TEST_F(UndoMgrTest, DumpPrintsTheLevels) {
    Mark("one");
    Mark("two");
    mgr->Undo();
    ovtest::RecordedPrintfText().clear();
    mgr->Dump(ovtest::RecordingPrintfRtn, 0);
    const std::string text = ovtest::RecordedPrintfText();
    EXPECT_NE(text.find("  MaxLevels: 10\n"), std::string::npos);
    EXPECT_NE(text.find("  UndoRedoMode: FALSE\n"), std::string::npos);
    EXPECT_NE(text.find("Future contains 1 layers (Total Size: "), std::string::npos);
    EXPECT_NE(text.find("Past contains 1 layers (Total Size: "), std::string::npos);
    EXPECT_NE(text.find(" bytes).\n"), std::string::npos);
    EXPECT_NE(text.find("Name: 'two', Time: "), std::string::npos);
}

// ---- random walk against a reference model

struct Snapshot {
    // By life id: value and the life ids of a and b (0 for none).
    std::map<int32_t, std::array<int32_t, 3>> nodes;
    bool operator==(const Snapshot&) const = default;
};

void PrintTo(const Snapshot& s, std::ostream* os) {
    for (const auto& [id, n] : s.nodes) *os << id << ":{" << n[0] << "," << n[1] << "," << n[2] << "} ";
}

class RandomWalk : public UndoMgrTest {
protected:
    std::vector<int32_t> ids;  // life ids of nodes the host still holds

    Snapshot Take() {
        Snapshot s;
        for (int32_t id : ids) {
            UNode* n = Live(id);
            if (!n) continue;
            s.nodes[id] = {n->value, n->a ? n->a->GetLifeID() : 0, n->b ? n->b->GetLifeID() : 0};
        }
        return s;
    }
    void Edit(std::mt19937& rng) {
        std::vector<UNode*> nodes;
        for (int32_t id : ids)
            if (UNode* n = Live(id)) nodes.push_back(n);
        const int op = static_cast<int>(rng() % 5);
        if (op == 0 || nodes.size() < 2) {
            UNode* n = UNode::New(static_cast<int32_t>(rng() % 1000));
            ids.push_back(n->GetLifeID());
            return;
        }
        UNode* n = nodes[rng() % nodes.size()];
        UNode* m = nodes[rng() % nodes.size()];
        if (op == 1) {
            n->SetValue(static_cast<int32_t>(rng() % 1000));
        } else if (op == 2) {
            n->SetA(m == n ? nullptr : m);
        } else if (op == 3) {
            n->SetB(m);
        } else {
            // Disposing of a node: references to it go first.
            for (UNode* o : nodes) {
                if (o->a == n) o->SetA(nullptr);
                if (o->b == n) o->SetB(nullptr);
            }
            n->Dispose();
        }
    }
};

TEST_F(RandomWalk, AgreesWithSnapshotsOfTheGraph) {
    const uint32_t seed = ovtest::TestSeed();
    std::mt19937 rng(seed);
    mgr->SetMaxLevels(8);
    // states.back() is the graph now; each earlier entry the graph before
    // one step that can still be undone.
    std::vector<Snapshot> states{Take()};
    std::vector<Snapshot> future;
    for (int step = 0; step < 600; ++step) {
        const int what = static_cast<int>(rng() % 10);
        if (what < 5) {
            Mark(std::to_string(step).c_str());  // each step is one level
            const int edits = 1 + static_cast<int>(rng() % 3);
            for (int e = 0; e < edits; ++e) Edit(rng);
            states.push_back(Take());
            future.clear();
            while (static_cast<int32_t>(states.size()) > mgr->GetMaxLevels() + 1)
                states.erase(states.begin());
        } else if (what < 8) {
            if (states.size() <= 1) continue;
            mgr->Undo();
            future.push_back(states.back());
            states.pop_back();
            ASSERT_EQ(Take(), states.back()) << "undo at step " << step;
        } else {
            if (future.empty()) continue;
            mgr->Redo();
            states.push_back(future.back());
            future.pop_back();
            ASSERT_EQ(Take(), states.back()) << "redo at step " << step;
        }
        ASSERT_EQ(mgr->NumLevels(0), static_cast<int32_t>(states.size()) - 1) << "step " << step;
        ASSERT_EQ(mgr->NumLevels(1), static_cast<int32_t>(future.size())) << "step " << step;
    }
}

// ---- out of memory

// A graph of two nodes and an attribute list holding a string, a number and
// a node, with one level that changes, creates and destroys objects. Each
// operation (recording, undo, redo) is run with the n-th allocation failing:
// it completes, or raises "MEM_OUT_OF_MEMORY" with the graph as it was
// before; either way nothing is left allocated once all is disposed of.
//
// The memory layer's hook fails the n-th request whether it grows a block
// or shrinks one, although the C library never refuses a shrink and a host
// never meets that failure. The walk keeps those runs on purpose: a level
// list gives its room back before the level leaves it (the list's own
// all-or-nothing path), so a refused give-back must leave the level listed
// and the history whole, which the rows that keep the history check; a
// row may never report a half-done drop of levels.
class OutOfMemory : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        UNode::Register();
        CoreAttrList::PCRegister();  // a redo makes lists again by class
    }

    struct World {
        AUndoMgrMem* mgr = nullptr;
        UNode* x = nullptr;
        CoreAttrList* list = nullptr;
    };

    static std::string Describe(const World& w) {
        std::string out = "x=" + std::to_string(w.x->value) +
                          " a=" + (w.x->a ? std::to_string(w.x->a->value) : std::string("-")) + " list:";
        for (int32_t i = 0; i < w.list->GetNumItems(); ++i) {
            int32_t kind = 0;
            char name[33];
            intptr_t value = 0;
            w.list->FindNthValue(i, &kind, name, &value, nullptr);
            out += std::string(" ") + name + "=";
            if (kind == CoreAttrList::kInt) out += std::to_string(value);
            if (kind == CoreAttrList::kString) out += *reinterpret_cast<Handle>(value);
            if (kind == CoreAttrList::kObject)
                out += value ? std::to_string(reinterpret_cast<UNode*>(value)->value) : std::string("null");
        }
        return out;
    }

    static World Build() {
        World w;
        w.mgr = AUndoMgrMem::New(5);
        AUndoMgr::SetUndoMgr(w.mgr);
        w.mgr->SavePoint(const_cast<char*>("start"));
        w.x = UNode::New(1);
        w.x->SetA(UNode::New(2));
        w.list = CoreAttrList::New();
        w.list->SetUndoability(1, 1);
        w.list->AddString("s", "one");
        w.list->AddInt("i", 1);
        w.list->AddObject("o", UNode::New(3));
        return w;
    }

    // The step recorded in its own level.
    static void Step(World& w) {
        w.mgr->SavePoint(const_cast<char*>("step"));
        w.x->SetValue(10);
        UNode* old = w.x->a;
        w.x->SetA(UNode::New(20));
        old->Dispose();
        w.list->AddString("s", "two");
        w.list->AddInt("i", 2);
        w.list->AddObject("o", UNode::New(30));
    }

    static void TearDown(World& w) {
        w.list->Dispose();
        if (w.x->a) w.x->a->Dispose();
        w.x->Dispose();
        AUndoMgr::SetUndoMgr(nullptr);
        w.mgr->Dispose();
    }

    // The history's shape: levels a side with their names, the generation,
    // and the number of records of each level (from the dump).
    static std::string History(const World& w) {
        std::string out = "gen=" + std::to_string(w.mgr->GetGenerationNum());
        for (const UndoRedo_t side : {kUndoSide, kRedoSide}) {
            out += side == kUndoSide ? " past:" : " future:";
            char name[64];
            for (int32_t i = 0; w.mgr->GetLevelInfo(side, i, name, sizeof name, nullptr); ++i)
                out += std::string(" ") + name;
        }
        ovtest::RecordedPrintfText().clear();
        w.mgr->Dump(ovtest::RecordingPrintfRtn, 0);
        const std::string dump = ovtest::RecordedPrintfText();
        out += " records:";
        const std::string mark = "Contains ";
        for (size_t at = dump.find(mark); at != std::string::npos; at = dump.find(mark, at + 1))
            out += " " + dump.substr(at + mark.size(), dump.find(' ', at + mark.size()) - at - mark.size());
        return out;
    }

    // After any run: the history down to the world's first level can still
    // be undone (that level's objects stay the host's, for TearDown), and
    // redone.
    static void ReplayAll(World& w) {
        while (w.mgr->NumLevels(kUndoSide) > 1) w.mgr->Undo();
        while (w.mgr->NumLevels(kRedoSide) > 0) w.mgr->Redo();
    }

    // Runs `op` on a fresh world made by `prepare`, failing the n-th
    // allocation; answers whether the run reached that allocation and
    // whether it raised. A run that raised must have reached it; one that
    // reached it may still complete when the failure was a shrink, which
    // keeps the larger block.
    struct Run {
        bool reached;
        bool raised;
    };
    template <class Prepare, class Op>
    Run RunOnce(int32_t n, Prepare prepare, Op op, const std::string& whole) {
        const ovtest::MemCounts before = ovtest::MemNow();
        Run run{};
        {
            World w = Build();
            prepare(w);
            const std::string was = Describe(w);
            const std::string history = History(w);
            ovcore::platform::SetAllocFailAfterForTesting(n);
            const std::string code = RaisedCode([&] { op(w); });
            run.reached = ovcore::platform::AllocationsSinceArmedForTesting() >= n;
            ovcore::platform::SetAllocFailAfterForTesting(0);
            run.raised = !code.empty();
            if (run.raised) {
                EXPECT_TRUE(run.reached) << code;
                EXPECT_EQ(code, "MEM_OUT_OF_MEMORY");
                EXPECT_EQ(Describe(w), was);
                if (historyKept) {
                    EXPECT_EQ(History(w), history);
                }
            } else {
                EXPECT_EQ(Describe(w), whole);
            }
            EXPECT_EQ(RaisedCode([&] { ReplayAll(w); }), "");
            TearDown(w);
        }
        EXPECT_EQ(ovtest::MemNow(), before);
        return run;
    }

    // Fails every allocation of op in turn, until a run makes fewer than n;
    // answers the number of runs that raised. With historyKept, a failure
    // also leaves the levels and the generation as they were.
    bool historyKept = false;
    template <class Prepare, class Op>
    int32_t Walk(Prepare prepare, Op op) {
        std::string whole;
        {
            World w = Build();
            prepare(w);
            op(w);
            whole = Describe(w);
            TearDown(w);
        }
        int32_t raised = 0;
        int32_t n = 1;
        for (; n < 2000; ++n) {
            SCOPED_TRACE(n);
            const Run run = RunOnce(n, prepare, op, whole);
            raised += run.raised ? 1 : 0;
            if (!run.reached) break;
        }
        EXPECT_LT(n, 2000);
        return raised;
    }

    // The manager's changing operations, each from the world its prepare
    // makes. With touch, a run ends with a save point, which frees the
    // storage the manager keeps, and a touch of every object it lists: an
    // object left listed in storage kept for a take-out is used freed,
    // which the plain build feels too (ASan sees it at once).
    struct ManagerCase {
        const char* name;
        std::function<void(World&)> prepare;
        std::function<void(World&)> op;
        bool touch = false;
    };

    static void SavePointAndTouch(World& w) {
        w.mgr->SavePoint(const_cast<char*>("touch"));
        for (int32_t id = 1; id <= w.mgr->GetLastLifeID(); ++id) {
            AUndoable* n = w.mgr->FindObjectByLifeID(id);
            if (!n) continue;
            EXPECT_EQ(n->GetLifeID(), id);
            n->SaveUndoState();
        }
    }

    static const std::vector<ManagerCase>& ManagerCases() {
        static aliasSpec_struct spec;
        spec.tag = 1;
        spec.detach = [](AUndoable*, aliasSpec_struct*) {};
        const auto step = [](World& w) { Step(w); };
        const auto stepUndone = [](World& w) {
            Step(w);
            w.mgr->Undo();
        };
        static const std::vector<ManagerCase> cases = {
            {"SavePoint", step, [](World& w) { w.mgr->SavePoint(const_cast<char*>("next")); }},
            {"SavePoint dropping the oldest",
             [](World& w) {
                 Step(w);
                 w.mgr->SetMaxLevels(2);
             },
             [](World& w) { w.mgr->SavePoint(const_cast<char*>("next")); }},
            {"MergeSavePoint", step, [](World& w) { w.mgr->MergeSavePoint(); }},
            // The merged level's records fill blocks of the older level's stream.
            {"MergeSavePoint of a large level",
             [](World& w) {
                 w.list->AddString("big", std::string(3000, 'x').c_str());
                 w.mgr->SavePoint(const_cast<char*>("a"));
                 w.mgr->SavePoint(const_cast<char*>("b"));
                 w.x->SetValue(5);
                 w.list->AddInt("i", 5);
             },
             [](World& w) { w.mgr->MergeSavePoint(); }},
            {"Clear", step, [](World& w) { w.mgr->Clear(); }},
            {"ClearPast", step, [](World& w) { w.mgr->ClearPast(); }},
            {"ClearFuture", stepUndone, [](World& w) { w.mgr->ClearFuture(); }},
            {"SetMaxLevels", step, [](World& w) { w.mgr->SetMaxLevels(1); }},
            {"WringMemory", step, [](World& w) { (void)w.mgr->WringMemory(1, 1); }},
            {"AddRef", step,
             [](World& w) {
                 UNode* n = UNode::New(40, false);
                 // A refused keeping leaves the object with the caller.
                 OvCatchGuard([&] { w.mgr->AddRef(n); }, [&] { n->Dispose(); });
             }},
            {"a deferred detach", step, [](World& w) { w.x->DetachAlias(spec); }},
            // The step creates objects: the undo takes them out, the redo
            // makes them again.
            {"Undo", step, [](World& w) { w.mgr->Undo(); }, true},
            {"Redo", stepUndone, [](World& w) { w.mgr->Redo(); }},
        };
        return cases;
    }
};

// Every changing operation of the manager, each allocation failed in turn:
// it completes, or raises "MEM_OUT_OF_MEMORY" with the objects and the
// history as they were; the history replays whole afterwards, and nothing
// leaks.
TEST_F(OutOfMemory, EveryChangingOperationOfTheManager) {
    for (const ManagerCase& c : ManagerCases()) {
        SCOPED_TRACE(c.name);
        historyKept = true;
        (void)Walk(c.prepare, c.op);
        historyKept = false;
        if (HasFatalFailure()) return;
    }
}

// The same operations with the global operator new failing instead.
TEST_F(OutOfMemory, EveryChangingOperationOfTheManagerWhenOperatorNewFails) {
    for (const ManagerCase& c : ManagerCases()) {
        SCOPED_TRACE(c.name);
        World w;
        std::string whole;
        std::string was;
        std::string history;
        const auto make = [&] {
            w = Build();
            c.prepare(w);
            was = Describe(w);
            history = History(w);
        };
        make();  // once whole, so first uses are not counted
        c.op(w);
        whole = Describe(w);
        TearDown(w);
        ovtest::WalkNewFaults({make, [&] { c.op(w); },
                               [&](bool failed) {
                                   EXPECT_EQ(Describe(w), failed ? was : whole);
                                   if (failed) {
                                       EXPECT_EQ(History(w), history);
                                   }
                                   EXPECT_EQ(RaisedCode([&] { ReplayAll(w); }), "");
                                   if (c.touch) SavePointAndTouch(w);
                               },
                               [&] { TearDown(w); }, nullptr, true});
        if (HasFatalFailure()) return;
    }
}

TEST_F(OutOfMemory, Undo) {
    historyKept = false;  // the inverse level may be lost
    EXPECT_GT(Walk([](World& w) { Step(w); }, [](World& w) { w.mgr->Undo(); }), 0);
}

TEST_F(OutOfMemory, Redo) {
    const int32_t failures = Walk(
        [](World& w) {
            Step(w);
            w.mgr->Undo();
        },
        [](World& w) { w.mgr->Redo(); });
    EXPECT_GT(failures, 0);
}

TEST_F(OutOfMemory, RecordingAChange) {
    // Each change happens with its record, or not at all. A node's image
    // fits the level's first block: imaging it allocates nothing.
    auto mark = [](World& w) { w.mgr->SavePoint(const_cast<char*>("step")); };
    EXPECT_EQ(Walk(mark, [](World& w) { w.x->SetValue(10); }), 0);
    EXPECT_GT(Walk(mark, [](World& w) { w.list->AddString("s", "two"); }), 0);
    EXPECT_GT(Walk(mark,
                   [](World& w) {
                       UNode* n = UNode::New(30);
                       // A refused addition leaves the object with the caller.
                       OvCatchGuard([&] { w.list->AddObject("o", n); }, [&] { n->Dispose(); });
                   }),
              0);
    EXPECT_EQ(Walk(mark, [](World& w) { w.x->SetB(w.x->a); }), 0);
}

}  // namespace OVTEST_FILE
}  // namespace
