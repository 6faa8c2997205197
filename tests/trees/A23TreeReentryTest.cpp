// Items whose Dispose or SetUndoability calls back into the tree that is
// calling them: the tree refuses to change its shape meanwhile and a Dispose
// of the tree waits for the call's end. Both the pointer tree and the
// compact tree.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/objsys/AUndoable.h"
#include "ovcore/trees/A23Tree16.h"
#include "ovcore/trees/A23TreeAC.h"

#include "TestSupport.h"
#include "TreeTestSupport.h"

namespace {
namespace OVTEST_FILE {

// An undoable item that runs a routine when it is disposed of or has its
// undo switched.
class HookItem : public AUndoable {
public:
    static HookItem* New(int* disposals) {
        auto* item = new HookItem;
        item->IUndoable(0);
        item->disposals_ = disposals;
        return item;
    }
    void Dispose() override {
        ++*disposals_;
        if (auto hook = std::exchange(onDispose, nullptr)) hook();
        AUndoable::Dispose();
    }
    void SetUndoability(unsigned char enable, unsigned char isNew) override {
        AUndoable::SetUndoability(enable, isNew);
        if (auto hook = std::exchange(onUndoability, nullptr)) hook();
    }
    std::function<void()> onDispose;
    std::function<void()> onUndoability;

protected:
    HookItem() = default;
    ~HookItem() noexcept(false) override { SaveUndoStateInDestructor(); }

private:
    int* disposals_ = nullptr;
};

// The operations the cases need, on either kind of tree.
struct Kind {
    const char* name;
    A23Tree* (*make)();
    intptr_t (*insert)(A23Tree*, int32_t index, void* item);
};

const Kind kKinds[] = {
    {"A23TreeAC", []() -> A23Tree* { return A23TreeAC::New(); },
     [](A23Tree* t, int32_t i, void* item) { return static_cast<A23TreeAC*>(t)->InsertAtIndex(i, 1, item); }},
    {"A23Tree16", []() -> A23Tree* { return A23Tree16::New(4); },
     [](A23Tree* t, int32_t i, void* item) { return static_cast<A23Tree16*>(t)->InsertAtIndex(i, 1, item); }},
};

enum class Then { kItemsLeft, kEmpty, kTreeGone };

struct Case {
    const char* name;
    bool disposeAll;  // else SetUndoability
    size_t refusals;  // failed assertions
    Then then;
    // Sets the items' routines.
    std::function<void(const Kind&, A23Tree*, const std::vector<HookItem*>&)> arrange;
};

// The tree's Dispose waits, its shape stays; the items' counters and the
// allocator tell that every item and the tree went once.
TEST(A23TreeReentry, AnItemTheTreeCallsMayCallBackIn) {
    ovtest::BringUpMemory();
    using Items = std::vector<HookItem*>;
    const auto insertsOne = [](const Kind& k, A23Tree* t) {
        int own = 0;
        HookItem* extra = HookItem::New(&own);
        EXPECT_EQ(k.insert(t, 0, extra), 0);
        extra->Dispose();
    };
    const Case cases[] = {
        {"Dispose removes its own leaf", true, 1, Then::kEmpty,
         [](const Kind&, A23Tree* t, const Items& i) { i[0]->onDispose = [t] { t->RemoveByIndex(0); }; }},
        {"Dispose removes the next leaf", true, 1, Then::kEmpty,
         [](const Kind&, A23Tree* t, const Items& i) { i[2]->onDispose = [t] { t->RemoveByIndex(3); }; }},
        {"Dispose empties the tree", true, 2, Then::kEmpty,
         [](const Kind&, A23Tree* t, const Items& i) {
             i[0]->onDispose = [t] {
                 t->RemoveAll();
                 t->DisposeAll();
             };
         }},
        {"Dispose inserts", true, 1, Then::kEmpty,
         [&](const Kind& k, A23Tree* t, const Items& i) { i[0]->onDispose = [&, t] { insertsOne(k, t); }; }},
        {"Dispose disposes of the tree", true, 0, Then::kTreeGone,
         [](const Kind&, A23Tree* t, const Items& i) { i[3]->onDispose = [t] { t->Dispose(); }; }},
        {"Dispose switches undo, whose call disposes of the tree", true, 0, Then::kTreeGone,
         [](const Kind&, A23Tree* t, const Items& i) {
             i[0]->onDispose = [t] { t->SetUndoability(1, 0); };
             i[5]->onUndoability = [t] { t->Dispose(); };
         }},
        {"SetUndoability removes a leaf", false, 1, Then::kItemsLeft,
         [](const Kind&, A23Tree* t, const Items& i) { i[1]->onUndoability = [t] { t->RemoveByIndex(1); }; }},
        {"SetUndoability inserts", false, 1, Then::kItemsLeft,
         [&](const Kind& k, A23Tree* t, const Items& i) {
             i[1]->onUndoability = [&, t] { insertsOne(k, t); };
         }},
        {"SetUndoability disposes of the tree", false, 0, Then::kTreeGone,
         [](const Kind&, A23Tree* t, const Items& i) { i[4]->onUndoability = [t] { t->Dispose(); }; }},
    };
    for (const Kind& kind : kKinds) {
        for (const Case& c : cases) {
            // A pointer tree disposed of with its items keeps its nodes (it
            // deletes none): only DisposeAll empties one before it goes.
            if (c.then == Then::kTreeGone && !c.disposeAll && kind.make == kKinds[0].make) continue;
            SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
            const ovtest::MemCounts before = ovtest::MemNow();
            int disposals = 0;
            A23Tree* t = kind.make();
            Items items;
            for (int i = 0; i < 7; ++i) kind.insert(t, i, items.emplace_back(HookItem::New(&disposals)));
            c.arrange(kind, t, items);
            {
                ovtest::RecordingFatal fatal;
                if (c.disposeAll)
                    t->DisposeAll();
                else
                    t->SetUndoability(1, 0);
                EXPECT_EQ(fatal.Count(), c.refusals);
                if (c.refusals) {
                    EXPECT_NE(fatal.LastMessage().find("calls its items"), std::string::npos);
                }
            }
            if (c.then != Then::kTreeGone) {
                EXPECT_EQ(t->NumItems(), c.then == Then::kEmpty ? 0 : 7);
                t->DisposeAll();
                t->Dispose();
            } else if (!c.disposeAll) {
                for (HookItem* item : items) item->Dispose();
            }
            EXPECT_EQ(disposals, 7);
            EXPECT_EQ(ovtest::MemNow(), before);
        }
    }
}

// A Dispose of the tree that waited on a call of its items which then
// raised is dropped with that call: a later call of the items must not
// dispose of the tree, which its owner still disposes of once.
TEST(A23TreeReentry, ADisposeDroppedWithAFailedCallStaysDropped) {
    ovtest::BringUpMemory();
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const ovtest::MemCounts before = ovtest::MemNow();
        int disposals = 0;
        A23Tree* t = kind.make();
        std::vector<HookItem*> items;
        for (int i = 0; i < 3; ++i) kind.insert(t, i, items.emplace_back(HookItem::New(&disposals)));
        items[1]->onUndoability = [t] {
            t->Dispose();
            +XError("TEST_ITEM_FAILED", 0);
        };
        EXPECT_THROW(t->SetUndoability(1, 0), XError);
        t->DisposeAll();
        t->Dispose();
        EXPECT_EQ(disposals, 3);
        EXPECT_EQ(ovtest::MemNow(), before);
    }
}

}  // namespace OVTEST_FILE
}  // namespace
