// Trees of undoable items under the memory undo manager: DisposeAll takes
// the undo record of every item (its image and room for the note of its
// end) with the nodes', before the first item goes, so that a failure leaves
// the tree and its items as they were and Undo always brings every item back.
//
// The random model: a pointer tree and a compact tree of undoable items
// under one manager; inserts (one or dozens), removals whose item the host
// then disposes of, value and item changes, DisposeAll, save points, undo
// and redo, with an allocation of the memory layer or of operator new
// refused at most steps. The model is each tree's leaves (value, item
// contents) and the states the levels give back; a refused step changes
// nothing (the redo history may have gone). After every step: both trees
// whole, their leaves the model's, every item live and listed by the
// manager and in one leaf only, the level counts, no fatal error; at the end
// nothing is left allocated. Under ASan an item freed while a leaf still
// names it is read by the check.
//
// Seeds: without settings the seeds of the CI set run; OVCORE_TEST_SEED=n
// runs seed n alone, OVCORE_TEST_SEEDS=m runs m seeds from it (or from 1),
// OVCORE_TEST_STEPS the steps of each; OVCORE_TEST_TRACE=steps prints each
// step as it starts.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/objsys/AUndoMgr.h"
#include "ovcore/platform/AllocFault.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/trees/A23Tree16.h"
#include "ovcore/trees/A23TreeAC.h"
#include "ovcore/undo/AUndoMgrMem.h"

#include "NewFault.h"
#include "TestSupport.h"
#include "TreeTestSupport.h"

namespace {
namespace OVTEST_FILE {

using treetest::TItem;

// The operations the cases need, on either kind of tree.
struct Kind {
    const char* name;
    A23Tree* (*make)();
    intptr_t (*insert)(A23Tree*, int32_t index, int32_t value, void* item);
    void (*change)(A23Tree*, int32_t index, int32_t value);
    int32_t (*value)(A23Tree*, intptr_t hint);
    void (*check)(A23Tree*);
};

template <class Tree>
Kind KindOf(const char* name, A23Tree* (*make)(), void (*check)(A23Tree*)) {
    return {name,
            make,
            [](A23Tree* t, int32_t i, int32_t v, void* item) {
                return static_cast<Tree*>(t)->InsertAtIndex(i, v, item);
            },
            [](A23Tree* t, int32_t i, int32_t v) { static_cast<Tree*>(t)->ChangeByIndex(i, v); },
            [](A23Tree* t, intptr_t hint) {
                int32_t v = -1;
                (void)static_cast<Tree*>(t)->GetItemValue(hint, &v);
                return v;
            },
            check};
}

const Kind kKinds[] = {
    KindOf<A23TreeAC>(
        "A23TreeAC", []() -> A23Tree* { return A23TreeAC::New(); },
        [](A23Tree* t) { (void)treetest::CheckTree(t, true); }),
    KindOf<A23Tree16>(
        "A23Tree16", []() -> A23Tree* { return A23Tree16::New(4); },
        [](A23Tree* t) { (void)treetest::CheckTree16(static_cast<A23Tree16*>(t)); }),
};

// The item values of the leaves in order; -1 for a null item.
std::vector<int32_t> ValuesOf(A23Tree* t) {
    std::vector<int32_t> out;
    intptr_t hint = 0;
    for (void* item = t->GetFirst(&hint); !t->IsPastEnd(hint); item = t->GetNext(&hint))
        out.push_back(item ? static_cast<TItem*>(static_cast<AObject*>(item))->value : -1);
    return out;
}

// A tree of count undoable items, made in one level and closed by a second
// save point, under a manager of its own.
struct UndoTree {
    const Kind& kind;
    AUndoMgrMem* mgr = nullptr;
    A23Tree* tree = nullptr;

    UndoTree(const Kind& k, int count) : kind(k) {
        mgr = AUndoMgrMem::New(8);
        AUndoMgr::SetUndoMgr(mgr);
        mgr->SavePoint(const_cast<char*>("make"));
        tree = kind.make();
        tree->SetUndoability(1, 1);
        for (int i = 0; i < count; ++i) kind.insert(tree, i, 1 + i % 3, TItem::New(100 + i, true));
        mgr->SavePoint(const_cast<char*>("edit"));
    }
    ~UndoTree() {
        tree->DisposeAll();
        tree->Dispose();
        AUndoMgr::SetUndoMgr(nullptr);
        mgr->Dispose();
    }
    UndoTree(const UndoTree&) = delete;
    UndoTree& operator=(const UndoTree&) = delete;
};

class A23TreeUndoItems : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        treetest::RegisterClassesOnce();
    }
};

// DisposeAll with each allocation of the memory layer refused in turn (the
// manager's images, its note of each end): a failure leaves every item
// alive in its leaf; then Undo, after a failure or not, gives back the
// tree with every item. Items lost for good once came back as null leaves.
TEST_F(A23TreeUndoItems, DisposeAllThatCannotBeRecordedLosesNoItem) {
    for (const Kind& kind : kKinds) {
        int failures = 0;
        for (int32_t n = 1; n < 5000; ++n) {
            SCOPED_TRACE(std::string(kind.name) + ", allocation " + std::to_string(n));
            const ovtest::MemCounts mem = ovtest::MemNow();
            bool reached = false;
            {
                UndoTree rig(kind, 300);
                const std::vector<int32_t> before = ValuesOf(rig.tree);
                const int live = TItem::live;
                ovcore::platform::SetAllocFailAfterForTesting(n);
                const std::string code = ovtest::RaisedCode([&] { rig.tree->DisposeAll(); });
                reached = ovcore::platform::AllocationsSinceArmedForTesting() >= n;
                ovcore::platform::SetAllocFailAfterForTesting(0);
                EXPECT_EQ(!code.empty(), reached);
                if (!code.empty()) {
                    ++failures;
                    EXPECT_EQ(code, "MEM_OUT_OF_MEMORY");
                    EXPECT_EQ(ValuesOf(rig.tree), before);
                    EXPECT_EQ(TItem::live, live);
                } else {
                    EXPECT_EQ(rig.tree->NumItems(), 0);
                }
                kind.check(rig.tree);
                rig.mgr->Undo();
                kind.check(rig.tree);
                EXPECT_EQ(ValuesOf(rig.tree), before);
                EXPECT_EQ(TItem::live, live);
            }
            EXPECT_EQ(ovtest::MemNow(), mem);
            if (HasFailure()) return;
            if (!reached) break;
        }
        EXPECT_GT(failures, 3) << kind.name;
    }
}

// A removal under a manager whose table of kept storage is full (as many
// objects already gone in the level as it holds), each allocation refused
// in turn: the note of a dropped node's end is made room for before the
// first link changes, so a refused removal leaves the tree as it was.
TEST_F(A23TreeUndoItems, RemovalThatCannotNoteItsNodesEndsChangesNothing) {
    for (const Kind& kind : kKinds) {
        int failures = 0;
        for (int32_t n = 1; n < 200; ++n) {
            SCOPED_TRACE(std::string(kind.name) + ", allocation " + std::to_string(n));
            bool reached = false;
            {
                UndoTree rig(kind, 30);
                std::vector<TItem*> gone;
                for (int i = 0; i < 500; ++i) gone.push_back(TItem::New(i, true));
                rig.mgr->SavePoint(const_cast<char*>("gone"));
                std::vector<int32_t> goneIDs;
                for (TItem* g : gone) {
                    goneIDs.push_back(g->GetLifeID());
                    g->Dispose();
                }
                const std::vector<int32_t> before = ValuesOf(rig.tree);
                intptr_t hint = 0;
                auto* item = static_cast<TItem*>(static_cast<AObject*>(rig.tree->GetNth(7, &hint)));
                ovcore::platform::SetAllocFailAfterForTesting(n);
                const std::string code = ovtest::RaisedCode([&] { rig.tree->RemoveByIndex(7); });
                reached = ovcore::platform::AllocationsSinceArmedForTesting() >= n;
                ovcore::platform::SetAllocFailAfterForTesting(0);
                EXPECT_EQ(!code.empty(), reached);
                kind.check(rig.tree);
                if (!code.empty()) {
                    ++failures;
                    EXPECT_EQ(code, "MEM_OUT_OF_MEMORY");
                    EXPECT_EQ(ValuesOf(rig.tree), before);
                } else {
                    EXPECT_EQ(rig.tree->NumItems(), 29);
                    item->Dispose();
                }
                rig.mgr->Undo();
                kind.check(rig.tree);
                EXPECT_EQ(ValuesOf(rig.tree), before);
                for (int32_t id : goneIDs)  // made again by the undo: the host's
                    if (AUndoable* g = rig.mgr->FindObjectByLifeID(id)) g->Dispose();
            }
            if (HasFailure()) return;
            if (!reached) break;
        }
        EXPECT_GT(failures, 0) << kind.name;
    }
}

// Items whose Unplug disposes of objects of their own (kept nowhere else;
// the host lets a refused one stay), under a manager whose table of kept
// storage fills during DisposeAll, with each allocation refused in turn:
// the room an item's own end needs is made while the item is still in its
// leaf, so a refused DisposeAll leaves no live item outside the tree (the
// items already gone were recorded), and Undo gives back every item. An
// item whose Dispose raised before anything went once stayed alive outside
// its leaf, held by nobody.
struct OwnedObjects {
    static inline std::vector<std::pair<TItem*, std::vector<TItem*>>> owned;
    static inline std::vector<TItem*> kept;  // their Dispose was refused
    static void Unplug(TItem* item) {
        for (auto& [owner, objects] : owned) {
            if (owner != item) continue;
            for (TItem* object : std::exchange(objects, {}))
                if (!ovtest::RaisedCode([&] { object->Dispose(); }).empty()) kept.push_back(object);
        }
    }
};

TEST_F(A23TreeUndoItems, DisposeAllOfItemsThatDisposeOfOthersLeavesNoItemOutside) {
    TItem::onUnplug = &OwnedObjects::Unplug;
    const int elsewhere = TItem::live;  // left by other tests
    for (const Kind& kind : kKinds) {
        int failures = 0;
        for (int gone = 400; gone <= 430; gone += 3) {
            for (int32_t n = 1; n < 200; ++n) {
                SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(gone) + " gone, allocation " +
                             std::to_string(n));
                bool reached = false;
                {
                    UndoTree rig(kind, 30);
                    std::vector<int32_t> itemIDs;
                    intptr_t hint = 0;
                    for (void* item = rig.tree->GetFirst(&hint); !rig.tree->IsPastEnd(hint);
                         item = rig.tree->GetNext(&hint)) {
                        auto* owner = static_cast<TItem*>(static_cast<AObject*>(item));
                        itemIDs.push_back(owner->GetLifeID());
                        auto& objects = OwnedObjects::owned.emplace_back(owner, std::vector<TItem*>{}).second;
                        for (int i = 0; i < 3; ++i) objects.push_back(TItem::New(9000 + i, true));
                    }
                    std::vector<TItem*> early;
                    for (int i = 0; i < gone; ++i) early.push_back(TItem::New(i, true));
                    rig.mgr->SavePoint(const_cast<char*>("gone"));
                    for (TItem* g : early) g->Dispose();
                    const std::vector<int32_t> before = ValuesOf(rig.tree);
                    ovcore::platform::SetAllocFailAfterForTesting(n);
                    const std::string code = ovtest::RaisedCode([&] { rig.tree->DisposeAll(); });
                    reached = ovcore::platform::AllocationsSinceArmedForTesting() >= n;
                    ovcore::platform::SetAllocFailAfterForTesting(0);
                    kind.check(rig.tree);
                    int inLeaves = 0;
                    for (int32_t v : ValuesOf(rig.tree)) inLeaves += v >= 0;
                    int owned = 0;
                    for (auto& entry : OwnedObjects::owned) owned += static_cast<int>(entry.second.size());
                    if (!code.empty()) {
                        ++failures;
                        EXPECT_EQ(code, "MEM_OUT_OF_MEMORY");
                    }
                    // Every live item is in a leaf, owned, or kept by the host.
                    EXPECT_EQ(TItem::live - elsewhere,
                              inLeaves + owned + static_cast<int>(OwnedObjects::kept.size()))
                        << "an item is alive outside its leaf";
                    for (TItem* k : std::exchange(OwnedObjects::kept, {})) k->Dispose();
                    rig.mgr->Undo();
                    kind.check(rig.tree);
                    EXPECT_EQ(ValuesOf(rig.tree), before);
                    for (auto& entry : std::exchange(OwnedObjects::owned, {}))
                        for (TItem* object : entry.second) object->Dispose();
                    // Made again by the undo: the host's to dispose of.
                    for (int32_t lid = 1; lid <= rig.mgr->GetLastLifeID(); ++lid) {
                        AUndoable* object = rig.mgr->FindObjectByLifeID(lid);
                        if (object && object != rig.tree &&
                            std::find(itemIDs.begin(), itemIDs.end(), lid) == itemIDs.end() &&
                            object->IsInstanceOf("UNode"))
                            object->Dispose();
                    }
                }
                if (HasFailure()) break;
                if (!reached) break;
            }
            if (HasFailure()) break;
        }
        EXPECT_GT(failures, 0) << kind.name;
    }
    TItem::onUnplug = nullptr;
}

// Items a host put in that are no AUndoable (nothing stops it; a tree with
// undo off writes no image of them) are only disposed of: DisposeAll asks
// no undo record of them, a manager installed or not.
TEST_F(A23TreeUndoItems, DisposeAllOfItemsThatAreNotUndoableOnlyDisposesOfThem) {
    AUndoMgrMem* mgr = AUndoMgrMem::New(4);
    mgr->SavePoint(const_cast<char*>("level"));
    static int alive = 0;
    ovtest::gNodeLife = [](AObject*, bool made) { alive += made ? 1 : -1; };
    for (const Kind& kind : kKinds) {
        for (AUndoMgr* installed : {static_cast<AUndoMgr*>(mgr), static_cast<AUndoMgr*>(nullptr)}) {
            SCOPED_TRACE(std::string(kind.name) + (installed ? " under a manager" : " without one"));
            AUndoMgr::SetUndoMgr(installed);
            alive = 0;
            A23Tree* tree = kind.make();
            for (int i = 0; i < 6; ++i) {
                void* item = i % 2 ? static_cast<void*>(treetest::Plain::New(i)) : TItem::New(i);
                kind.insert(tree, i, 1, item);
            }
            EXPECT_EQ(alive, 6);
            tree->DisposeAll();
            EXPECT_EQ(alive, 0);
            EXPECT_EQ(tree->NumItems(), 0);
            tree->Dispose();
        }
    }
    ovtest::gNodeLife = nullptr;
    AUndoMgr::SetUndoMgr(nullptr);
    mgr->Dispose();
}

// ---- the random model

constexpr uint32_t kCiSeeds = 16;
constexpr int32_t kCiSteps = 150;
constexpr int32_t kLevels = 6;
constexpr size_t kMaxItems = 120;

// A leaf as the model sees it: its value and its item's contents (key *
// 1000 + version), 0 for a null item.
struct Leaf {
    int32_t value;
    int32_t item;
    bool operator==(const Leaf&) const = default;
};
struct State {
    std::vector<Leaf> trees[2];
};

// How a step's call ended.
struct Outcome {
    bool raised = false;
    bool fired = false;
    bool outOfMemory = false;
    std::string code;
};

TItem* AsItem(void* item) { return static_cast<TItem*>(static_cast<AObject*>(item)); }

class World {
public:
    World(uint32_t seed, bool trace) : rng_(seed), trace_(trace) {
        mgr_ = AUndoMgrMem::New(kLevels);
        AUndoMgr::SetUndoMgr(mgr_);
        for (int t = 0; t < 2; ++t) {
            trees_[t] = kKinds[t].make();
            trees_[t]->SetUndoability(1, 1);
        }
    }
    ~World() {
        for (A23Tree* t : trees_) {
            t->DisposeAll();
            t->Dispose();
        }
        AUndoMgr::SetUndoMgr(nullptr);
        mgr_->Dispose();
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // Answers "" or the first problem, after the step that showed it.
    std::string Run(int32_t steps) {
        // Dozens of items before the first level, which nothing undoes.
        for (int t = 0; t < 2; ++t)
            for (int i = 0; i < 30; ++i)
                if (std::string p = Insert(t, Pick(i + 1), Pick(10), true); !p.empty()) return "filling:" + p;
        mgr_->SavePoint(const_cast<char*>("first"));
        model_.past.push_front(model_.now);
        for (int32_t step = 0; step < steps; ++step) {
            const ovtest::RecordingFatal fatal;
            ArmFault();
            std::string problem = Step();
            if (problem.empty()) problem = Check();
            if (problem.empty() && fatal.Count() != 0) problem = " fatal error: " + fatal.LastMessage();
            if (!problem.empty()) return "step " + std::to_string(step) + " (" + last_ + "):" + problem;
        }
        return "";
    }

private:
    int32_t Pick(int32_t n) { return n > 0 ? static_cast<int32_t>(rng_() % uint32_t(n)) : 0; }
    int32_t Size(int t) const { return static_cast<int32_t>(model_.now.trees[t].size()); }

    // At most steps, one allocation refused: the memory layer's or operator new's.
    void ArmFault() {
        const int32_t chance = Pick(10);
        fault_ = chance < 4 ? 'm' : chance < 7 ? 'n' : 0;
        // A change of the trees allocates little (a level's next block, a
        // table's growth): its first few allocations are refused as often.
        faultAt_ = 1 + (fault_ == 'm' ? (Pick(2) ? Pick(3) : Pick(48)) : Pick(6));
    }

    template <class Work>
    Outcome Attempt(Work&& work) {
        Outcome out;
        std::optional<ovtest::ScopedNewFault> newFault;
        if (fault_ == 'm') ovcore::platform::SetAllocFailAfterForTesting(faultAt_);
        if (fault_ == 'n') newFault.emplace(faultAt_);
        try {
            work();
        } catch (const XError& e) {
            out.raised = true;
            out.code = e.GetCode() ? e.GetCode() : "<no code>";
            out.outOfMemory = e.FindCode("MEM_OUT_OF_MEMORY") || ovtest::IsGuardedBadAlloc(e);
        } catch (const std::bad_alloc&) {
            out.raised = out.outOfMemory = true;
            out.code = "std::bad_alloc";
        }
        if (fault_ == 'm') {
            out.fired = ovcore::platform::AllocationsSinceArmedForTesting() >= faultAt_;
            ovcore::platform::SetAllocFailAfterForTesting(0);
        }
        if (newFault) out.fired = newFault->Fired();
        fault_ = 0;  // one fault a step
        if (trace_ && out.raised) std::printf(" (raised %s)", out.code.c_str());
        return out;
    }
    static std::string Unexplained(const Outcome& out) {
        return !out.raised || (out.fired && out.outOfMemory) ? "" : " raised " + out.code;
    }
    // A refused change leaves the model; the redo history may have gone.
    std::string Refused(const Outcome& out) {
        if (mgr_->NumLevels(kRedoSide) == 0) model_.future.clear();
        return Unexplained(out);
    }

    std::string Step() {
        const int t = Pick(2);
        const int32_t n = Size(t);
        const bool full = n >= int32_t(kMaxItems);
        const char fault[] = {fault_, 0};
        last_ = std::string(kKinds[t].name) +
                (fault_ ? std::string(" fault ") + fault + std::to_string(faultAt_) : "");
        if (trace_) std::printf("  %s", last_.c_str());
        // Redo runs mostly right after undo: any change ends the redo history.
        const int32_t what = !model_.future.empty() && Pick(3) == 0 ? 100 : Pick(100);
        std::string problem;
        if (what < 25 && !full) {
            problem = Say("insert") + Insert(t, Pick(n + 1), Pick(10), Pick(8) != 0);
        } else if (what < 32 && !full) {
            problem = Say("fill") + Fill(t);
        } else if (what < 45 && n > 0) {
            problem = Say("remove") + Remove(t, Pick(n));
        } else if (what < 53 && n > 0) {
            problem = Say("change value") + ChangeValue(t, Pick(n), Pick(10));
        } else if (what < 61 && n > 0) {
            problem = Say("change item") + ChangeItem(t, Pick(n));
        } else if (what < 66) {
            problem = Say("DisposeAll") + DisposeAll(t);
        } else if (what < 78) {
            problem = Say("save point") + SavePoint();
        } else if (what < 90 && !model_.past.empty()) {
            problem = Say("undo") + Replay(true);
        } else if (!model_.future.empty()) {
            problem = Say("redo") + Replay(false);
        }
        if (trace_) std::printf("\n"), (void)std::fflush(stdout);
        return problem;
    }
    std::string Say(const char* what) {
        last_ += std::string(", ") + what;
        if (trace_) std::printf(" %s", what), (void)std::fflush(stdout);
        return "";
    }

    std::string Insert(int t, int32_t index, int32_t value, bool withItem) {
        const int32_t contents = withItem ? 1000 * nextKey_++ : 0;
        TItem* item = nullptr;
        bool in = false;
        const Outcome out = Attempt([&] {
            if (withItem) item = TItem::New(contents, true);
            kKinds[t].insert(trees_[t], index, value, item);
            in = true;
        });
        if (item && !in) item->Dispose();  // the host's, not taken
        if (out.raised) return Refused(out);
        model_.future.clear();
        auto& leaves = model_.now.trees[t];
        leaves.insert(leaves.begin() + index, Leaf{value, contents});
        return "";
    }
    // Dozens of insertions; the step's fault, if any, armed for one of them.
    std::string Fill(int t) {
        const int32_t count = 10 + Pick(30);
        const int32_t faulty = Pick(count);
        const char fault = fault_;
        for (int32_t i = 0; i < count; ++i) {
            fault_ = i == faulty ? fault : 0;
            if (std::string p = Insert(t, Pick(Size(t) + 1), Pick(10), Pick(8) != 0); !p.empty()) return p;
        }
        return "";
    }
    // The host removes the leaf, then disposes of its item; a Dispose that
    // raises leaves the item live and the host's, which disposes of it again.
    std::string Remove(int t, int32_t index) {
        intptr_t hint = 0;
        TItem* item = AsItem(trees_[t]->GetNth(index, &hint));
        bool removed = false;
        const Outcome out = Attempt([&] {
            trees_[t]->RemoveByIndex(index);
            removed = true;
            if (item) item->Dispose();
        });
        if (out.raised && !removed) return Refused(out);
        if (std::string p = Unexplained(out); !p.empty()) return p;
        if (out.raised) {
            if (mgr_->FindObjectByLifeID(item->GetLifeID()) != item)
                return " a Dispose that raised let its item go";
            item->Dispose();
        }
        model_.future.clear();
        auto& leaves = model_.now.trees[t];
        leaves.erase(leaves.begin() + index);
        return "";
    }
    std::string ChangeValue(int t, int32_t index, int32_t value) {
        const Outcome out = Attempt([&] { kKinds[t].change(trees_[t], index, value); });
        if (out.raised) return Refused(out);
        model_.future.clear();
        model_.now.trees[t][size_t(index)].value = value;
        return "";
    }
    std::string ChangeItem(int t, int32_t index) {
        intptr_t hint = 0;
        TItem* item = AsItem(trees_[t]->GetNth(index, &hint));
        if (!item) return "";
        const Outcome out = Attempt([&] { item->SetValue(item->value + 1); });
        if (out.raised) return Refused(out);
        model_.future.clear();
        ++model_.now.trees[t][size_t(index)].item;
        return "";
    }
    std::string DisposeAll(int t) {
        const Outcome out = Attempt([&] { trees_[t]->DisposeAll(); });
        if (out.raised) return Refused(out);
        model_.future.clear();
        model_.now.trees[t].clear();
        return "";
    }
    std::string SavePoint() {
        const Outcome out = Attempt([&] { mgr_->SavePoint(const_cast<char*>("step")); });
        if (out.raised) return Unexplained(out);
        model_.past.push_front(model_.now);
        if (model_.past.size() > size_t(kLevels)) model_.past.pop_back();
        return "";
    }
    // A refused replay leaves the objects and both sides as they were.
    std::string Replay(bool undo) {
        const Outcome out = Attempt([&] { undo ? mgr_->Undo() : mgr_->Redo(); });
        if (out.raised) return Unexplained(out);
        std::deque<State>& from = undo ? model_.past : model_.future;
        std::deque<State>& to = undo ? model_.future : model_.past;
        to.push_front(model_.now);
        if (to.size() > size_t(kLevels)) to.pop_back();
        model_.now = from.front();
        from.pop_front();
        return "";
    }

    std::string Check() {
        if (size_t(mgr_->NumLevels(kUndoSide)) != model_.past.size()) return " undo levels differ";
        if (size_t(mgr_->NumLevels(kRedoSide)) != model_.future.size()) return " redo levels differ";
        std::set<void*> seen;
        for (int t = 0; t < 2; ++t) {
            const ::testing::TestResult* result =
                ::testing::UnitTest::GetInstance()->current_test_info()->result();
            const int parts = result->total_part_count();
            kKinds[t].check(trees_[t]);
            if (result->total_part_count() != parts) return std::string(" ") + kKinds[t].name + " not whole";
            std::vector<Leaf> leaves;
            intptr_t hint = 0;
            for (void* item = trees_[t]->GetFirst(&hint); !trees_[t]->IsPastEnd(hint);
                 item = trees_[t]->GetNext(&hint)) {
                if (item && mgr_->FindObjectByLifeID(AsItem(item)->GetLifeID()) != item)
                    return " a leaf holds an item the manager does not list";
                if (item && !seen.insert(item).second) return " an item in two leaves";
                leaves.push_back({kKinds[t].value(trees_[t], hint), item ? AsItem(item)->value : 0});
            }
            if (leaves != model_.now.trees[t])
                return std::string(" ") + kKinds[t].name + " differs from the model";
        }
        return "";
    }

    struct Model {
        State now;
        std::deque<State> past;    // the state each undo gives back, newest first
        std::deque<State> future;  // the state each redo gives back, newest first
    };

    std::mt19937 rng_;
    const bool trace_;
    AUndoMgrMem* mgr_ = nullptr;
    A23Tree* trees_[2] = {};
    Model model_;
    int32_t nextKey_ = 1;
    char fault_ = 0;
    int32_t faultAt_ = 0;
    std::string last_;
};

int32_t EnvNumber(const char* name, int32_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? static_cast<int32_t>(std::strtol(text, nullptr, 10)) : fallback;
}

TEST_F(A23TreeUndoItems, RandomStepsAgreeWithTheModel) {
    const char* const rerun = "--gtest_filter=A23TreeUndoItems.RandomStepsAgreeWithTheModel";
    const char* one = std::getenv("OVCORE_TEST_SEED");
    const int32_t many = EnvNumber("OVCORE_TEST_SEEDS", 0);
    const uint32_t first = one ? static_cast<uint32_t>(EnvNumber("OVCORE_TEST_SEED", 1)) : 1;
    const uint32_t count = many > 0 ? static_cast<uint32_t>(many) : one ? 1 : kCiSeeds;
    const int32_t steps = EnvNumber("OVCORE_TEST_STEPS", kCiSteps);
    const char* trace = std::getenv("OVCORE_TEST_TRACE");
    std::printf("seeds %u..%u, %d steps each (rerun one with OVCORE_TEST_SEED=<n> %s)\n", unsigned(first),
                unsigned(first + count - 1), int(steps), rerun);
    int32_t failed = 0;
    for (uint32_t seed = first; seed < first + count; ++seed) {
        if (trace) std::printf("seed %u\n", unsigned(seed)), (void)std::fflush(stdout);
        const ovtest::MemCounts mem = ovtest::MemNow();
        std::string problem;
        {
            World world(seed, trace && std::string(trace) == "steps");
            problem = world.Run(steps);
        }
        if (problem.empty() && !(ovtest::MemNow() == mem)) problem = " memory left allocated at the end";
        if (problem.empty()) continue;
        ++failed;
        ADD_FAILURE() << "seed " << seed << " " << problem << "\n  rerun: OVCORE_TEST_SEED=" << seed << " "
                      << rerun;
        if (HasFatalFailure()) break;
    }
    if (count > 1) std::printf("%d of %u seeds failed\n", int(failed), unsigned(count));
}

}  // namespace OVTEST_FILE
}  // namespace
