// The trees' call-outs (docs/callouts.md, section trees), walked row by row:
// for each call of a host's item, a routine that re-enters the same tree,
// uses another tree of the same kind, disposes of the calling tree, or
// raises. Each ends as its row says, with no lock held across the call and
// nothing leaked.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/objsys/AUndoable.h"
#include "ovcore/trees/A23Tree16.h"
#include "ovcore/trees/A23TreeAC.h"
#include "ovcore/undo/AUndoMgrMem.h"

#include "TestSupport.h"
#include "TreeTestSupport.h"

namespace {
namespace OVTEST_FILE {

// The host's item: runs its routine once, from Dispose or SetUndoability.
class CallOutItem : public AUndoable {
public:
    static CallOutItem* New(int* disposals) {
        auto* item = new CallOutItem;
        item->IUndoable(0);
        item->disposals_ = disposals;
        return item;
    }
    // The routine runs once the item is gone, as a destructor's would.
    void Dispose() override {
        ++*disposals_;
        auto r = std::exchange(routine, nullptr);
        AUndoable::Dispose();
        Run(std::move(r));
    }
    void SetUndoability(unsigned char enable, unsigned char isNew) override {
        AUndoable::SetUndoability(enable, isNew);
        Run(std::exchange(routine, nullptr));
    }
    // Only while the row of the item's SaveUndoState is walked.
    void SaveUndoState() override {
        AUndoable::SaveUndoState();
        if (onSave) Run(std::exchange(routine, nullptr));
    }
    std::function<void()> routine;
    static inline bool onSave = false;
    static inline int unlockedCalls = 0;

protected:
    CallOutItem() = default;
    ~CallOutItem() noexcept(false) override { SaveUndoStateInDestructor(); }

private:
    static void Run(std::function<void()> r) {
        if (!r) return;
#ifndef NDEBUG
        EXPECT_EQ(ovcore::detail::LibraryLocksHeld(), 0);
#endif
        ++unlockedCalls;
        r();
    }
    int* disposals_ = nullptr;
};

struct TreeKind {
    const char* name;
    A23Tree* (*make)();
    intptr_t (*insert)(A23Tree*, int32_t index, void* item);
};

const TreeKind kTreeKinds[] = {
    {"A23TreeAC", []() -> A23Tree* { return A23TreeAC::New(); },
     [](A23Tree* t, int32_t i, void* item) { return static_cast<A23TreeAC*>(t)->InsertAtIndex(i, 1, item); }},
    {"A23Tree16", []() -> A23Tree* { return A23Tree16::New(4); },
     [](A23Tree* t, int32_t i, void* item) { return static_cast<A23Tree16*>(t)->InsertAtIndex(i, 1, item); }},
};

// One row of the table: the call that reaches the items (onSave: through
// their SaveUndoState, which the tree calls under an undo manager).
struct Row {
    const char* callOut;
    void (*call)(A23Tree*);
    bool onSave = false;
};

const Row kRows[] = {
    {"DisposeAll -> item Dispose", [](A23Tree* t) { t->DisposeAll(); }},
    {"SetUndoability -> item SetUndoability", [](A23Tree* t) { t->SetUndoability(1, 0); }},
    {"DisposeAll -> item SaveUndoState", [](A23Tree* t) { t->DisposeAll(); }, true},
};

enum class Host { kReenter, kOtherTree, kDeleteCaller, kRaise };

TEST(CallOuts, TreesEachRowEndsAsTheTableSays) {
    ovtest::BringUpMemory();
    const Host hosts[] = {Host::kReenter, Host::kOtherTree, Host::kDeleteCaller, Host::kRaise};
    const char* const hostNames[] = {"re-enters", "uses another tree", "disposes of the tree", "raises"};
    for (const TreeKind& kind : kTreeKinds) {
        for (const Row& row : kRows) {
            const bool disposeAll = row.call == kRows[0].call || row.onSave;
            // The items' undo stays off: the manager records nothing of them.
            AUndoMgrMem* mgr = row.onSave ? AUndoMgrMem::New(4) : nullptr;
            AUndoMgr::SetUndoMgr(mgr);
            if (mgr) mgr->SavePoint(const_cast<char*>("level"));
            CallOutItem::onSave = row.onSave;
            for (Host host : hosts) {
                SCOPED_TRACE(std::string(kind.name) + ", " + row.callOut + ", host " +
                             hostNames[static_cast<int>(host)]);
                // A pointer tree keeps its nodes when it goes with items in
                // it: its owner empties it first, so only DisposeAll may
                // dispose of it from an item (the tree waits for its end).
                const bool pointerTree = kind.make == kTreeKinds[0].make;
                if (host == Host::kDeleteCaller && pointerTree && !disposeAll) continue;
                const ovtest::MemCounts before = ovtest::MemNow();
                int disposals = 0;
                A23Tree* t = kind.make();
                A23Tree* other = kind.make();
                std::vector<CallOutItem*> items;
                for (int i = 0; i < 6; ++i)
                    kind.insert(t, i, items.emplace_back(CallOutItem::New(&disposals)));
                bool treeGone = false;
                CallOutItem::unlockedCalls = 0;
                CallOutItem* caller = items[2];
                switch (host) {
                    case Host::kReenter:
                        // A change of shape is refused; a change of value works.
                        caller->routine = [&] {
                            ovtest::RecordingFatal fatal;
                            t->RemoveByIndex(0);
                            EXPECT_EQ(fatal.Count(), 1u);
                            EXPECT_NE(fatal.LastMessage().find("calls its items"), std::string::npos);
                            if (pointerTree)
                                static_cast<A23TreeAC*>(t)->ChangeByIndex(5, 9);
                            else
                                static_cast<A23Tree16*>(t)->ChangeByIndex(5, 9);
                        };
                        break;
                    case Host::kOtherTree:
                        caller->routine = [&] {
                            kind.insert(other, 0, nullptr);
                            kind.insert(other, 0, nullptr);
                            other->RemoveByIndex(1);
                            EXPECT_EQ(other->NumItems(), 1);
                        };
                        break;
                    case Host::kDeleteCaller:
                        caller->routine = [&] {
                            t->Dispose();
                            treeGone = true;
                        };
                        break;
                    case Host::kRaise: caller->routine = [] { +XError("TEST_HOST_FAILED", 0); }; break;
                }
                const std::string code = ovtest::RaisedCode([&] { row.call(t); });
                EXPECT_EQ(CallOutItem::unlockedCalls, 1);
                EXPECT_EQ(code, host == Host::kRaise ? "TEST_HOST_FAILED" : "");
                if (!treeGone) {
                    if (pointerTree)
                        (void)treetest::CheckTree(t, true);
                    else
                        (void)treetest::CheckTree16(static_cast<A23Tree16*>(t));
                    // DisposeAll that raised keeps its leaves, and the items
                    // not yet disposed in them.
                    const int32_t left = !disposeAll || host == Host::kRaise ? 6 : 0;
                    EXPECT_EQ(t->NumItems(), left);
                    t->DisposeAll();
                    t->Dispose();
                } else if (!disposeAll) {
                    for (CallOutItem* item : items) item->Dispose();
                }
                other->RemoveAll();
                other->Dispose();
                EXPECT_EQ(disposals, 6);
                EXPECT_EQ(ovtest::MemNow(), before);
            }
            CallOutItem::onSave = false;
            AUndoMgr::SetUndoMgr(nullptr);
            if (mgr) mgr->Dispose();
        }
    }
}

}  // namespace OVTEST_FILE
}  // namespace
