// Undoable objects with a manager installed: which notifications reach it,
// in which order, what the word looks like when one raises, the pacing of
// the host's waiting routine and the deferred deletion.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/mem/OvMemory.h"
#include "ovcore/objsys/AUndoMgr.h"
#include "ovcore/objsys/AUndoable.h"
#include "ovcore/objsys/internal/ObjsysTesting.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"

#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

using ovtest::RaisedCode;

class TUndo : public AUndoable {
public:
    static TUndo* New() {
        auto* o = new TUndo;
        o->IUndoable(0);
        return o;
    }
    void Unplug() override { calls->push_back("Unplug"); }
    std::vector<std::string>* calls = nullptr;
};

// Records every notification; can raise from one, keep storage, take over detaches.
class FakeMgr : public AUndoMgr {
public:
    std::vector<std::string> calls;
    std::string raiseOn;
    unsigned char keepStorage = 0;
    unsigned char takeDetach = 0;
    void* kept = nullptr;

    void Note(const char* what) {
        calls.push_back(what);
        if (raiseOn == what) +XError("TEST_RAISED", 0);
    }
    void ObjectCreating(AUndoable*) override { Note("Creating"); }
    void ObjectChanging(AUndoable*) override { Note("Changing"); }
    unsigned char ObjectAssociating(AUndoable*, const aliasSpec_struct&) override {
        Note("Associating");
        return 1;
    }
    unsigned char ObjectDisassociating(AUndoable*, const aliasSpec_struct&) override {
        Note("Disassociating");
        return takeDetach;
    }
    unsigned char ObjectDestructing(AUndoable* o) override {
        Note("Destructing");
        if (keepStorage) kept = o;
        return keepStorage;
    }
};

class UndoableMgrTest : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        mgr = new FakeMgr;
        AUndoMgr::SetUndoMgr(mgr);
        obj = TUndo::New();
        obj->calls = &mgr->calls;
    }
    void TearDown() override {
        if (obj) obj->Dispose();
        AUndoMgr::SetUndoMgr(nullptr);
        mgr->Dispose();
    }
    FakeMgr* mgr = nullptr;
    TUndo* obj = nullptr;
};

TEST_F(UndoableMgrTest, SetUndoabilityNotifiesThenFlips) {
    obj->SaveUndoState();  // undo off: nothing
    EXPECT_TRUE(mgr->calls.empty());
    obj->SetUndoability(1, 1);
    obj->SetUndoability(1, 0);  // already on: nothing
    obj->SaveUndoState();
    obj->SetUndoability(0, 0);
    obj->SetUndoability(0, 0);  // already off: nothing
    obj->SetUndoability(1, 0);
    EXPECT_EQ(mgr->calls, (std::vector<std::string>{"Creating", "Changing", "Changing", "Changing"}));
    EXPECT_EQ(obj->IsUndoEnabled(), 1);
}

TEST_F(UndoableMgrTest, ARaisingNotificationLeavesTheWordUnchanged) {
    struct Case {
        const char* raiseOn;
        unsigned char startOn, enable, isNew;
    };
    const Case cases[] = {{"Creating", 0, 1, 1}, {"Changing", 0, 1, 0}, {"Changing", 1, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raiseOn);
        mgr->raiseOn.clear();
        obj->ClearUndoableFlag(0);
        if (c.startOn) obj->SetUndoableFlag(0);
        obj->SetLastSave(12);
        const uint32_t before = obj->GetLastSaveWord();
        mgr->raiseOn = c.raiseOn;
        EXPECT_EQ(RaisedCode([&] { obj->SetUndoability(c.enable, c.isNew); }), "TEST_RAISED");
        EXPECT_EQ(obj->GetLastSaveWord(), before);
    }
    mgr->raiseOn.clear();
}

int gWaits = 0;
unsigned char CountWait(unsigned char, int32_t) {
    ++gWaits;
    return 0;
}

TEST_F(UndoableMgrTest, WaitingRoutineOnTheFirstAndEveryTwentiethCall) {
    (void)InstallUIrtns(CountWait, nullptr, nullptr, nullptr);  // the test listener puts the routines back
    ResetUndoableWaitCounterForTesting();
    gWaits = 0;
    AUndoMgr::SetUndoMgr(nullptr);
    obj->SetUndoability(1, 0);  // no manager: not counted
    EXPECT_EQ(gWaits, 0);
    AUndoMgr::SetUndoMgr(mgr);
    obj->SetUndoability(1, 0);  // 1st
    EXPECT_EQ(gWaits, 1);
    for (int i = 2; i <= 20; ++i) obj->SetUndoability(1, 0);
    EXPECT_EQ(gWaits, 1);
    obj->SetUndoability(1, 0);  // 21st
    EXPECT_EQ(gWaits, 2);
}

int gAttach = 0;
int gDetach = 0;
void Attach(AUndoable*, aliasSpec_struct*) { ++gAttach; }
void Detach(AUndoable*, aliasSpec_struct*) { ++gDetach; }

TEST_F(UndoableMgrTest, AliasesAskTheManagerOnlyWhenTaggedAndOn) {
    gAttach = gDetach = 0;
    aliasSpec_struct spec;
    spec.attach = Attach;
    spec.detach = Detach;
    obj->SetUndoableFlag(0);
    obj->AttachAlias(spec);  // tag 0: the manager is not told
    EXPECT_TRUE(mgr->calls.empty());
    spec.tag = 1;
    obj->AttachAlias(spec);
    obj->DetachAlias(spec);  // the manager declines: detached here
    mgr->takeDetach = 1;
    obj->DetachAlias(spec);  // taken over: not detached here
    EXPECT_EQ(mgr->calls, (std::vector<std::string>{"Associating", "Disassociating", "Disassociating"}));
    EXPECT_EQ(gAttach, 2);
    EXPECT_EQ(gDetach, 1);
    obj->ClearUndoableFlag(0);  // undo off: the manager is not asked
    obj->DetachAlias(spec);
    EXPECT_EQ(gDetach, 2);
}

TEST_F(UndoableMgrTest, DisposeUnplugsFirst) {
    obj->Dispose();
    obj = nullptr;
    EXPECT_EQ(mgr->calls, (std::vector<std::string>{"Unplug", "Destructing"}));
}

TEST_F(UndoableMgrTest, DeferredDeletionKeepsTheStorage) {
    mgr->keepStorage = 1;
    TUndo* o = obj;
    obj = nullptr;
    o->Dispose();
    EXPECT_EQ(mgr->kept, o);
    EXPECT_EQ(AUndoable::GetDeferredObject(), nullptr);
    EXPECT_EQ(OvSize(o), static_cast<int32_t>(sizeof(TUndo)));  // still allocated
    OvDispose(o);
}

TEST_F(UndoableMgrTest, BaseManagerAnswersNothingAndAddRefDisposes) {
    AUndoMgr::SetUndoMgr(nullptr);
    auto* base = new AUndoMgr;
    const ovtest::MemCounts before = ovtest::MemNow();
    TUndo* held = TUndo::New();
    std::vector<std::string> calls;
    held->calls = &calls;
    base->AddRef(held);
    EXPECT_EQ(ovtest::MemNow(), before);
    EXPECT_EQ(base->ObjectDestructing(obj), 0);
    EXPECT_EQ(base->NumLevels(0), 0);
    char name[4] = "x";
    EXPECT_EQ(base->GetUndoNameCopy(name), nullptr);
    EXPECT_EQ(base->WringMemory(100, 1), 0);
    base->Undo();  // nothing
    base->Dispose();
    UndoSystemClassInit();
}

// A destructor that records undo state must not raise while another error
// unwinds: the manager's error goes to the raise log instead.
class Raiser : public AUndoable {
public:
    static Raiser* New() {
        auto* o = new Raiser;
        o->IUndoable(0);
        o->SetUndoableFlag(0);
        return o;
    }

protected:
    ~Raiser() noexcept(false) override { SaveUndoStateInDestructor(); }
};

// Not unwinding, the image the manager refuses is asked for by Dispose
// before anything goes: raised, the object still there (no Unplug, no end).
// While another error unwinds, Dispose and the destructor log it instead.
TEST_F(UndoableMgrTest, DestructorsDoNotRaiseWhileUnwinding) {
    mgr->raiseOn = "Changing";
    Raiser* r = Raiser::New();
    mgr->calls.clear();
    EXPECT_EQ(RaisedCode([&] { r->Dispose(); }), "TEST_RAISED");
    EXPECT_EQ(mgr->calls, std::vector<std::string>{"Changing"});  // no "Destructing"
    ovtest::CaptureRaiseLog log;
    Raiser* r2 = Raiser::New();
    const std::string code = RaisedCode([&] {
        struct DisposeOnExit {
            Raiser* r;
            ~DisposeOnExit() noexcept(false) { r->Dispose(); }
        } guard{r2};
        +XError("OUTER_ERROR", 0);
    });
    EXPECT_EQ(code, "OUTER_ERROR");
    bool suppressed = false;
    for (const std::string& line : log.Lines())
        if (line.find("xsuppressed") != std::string::npos && line.find("TEST_RAISED") != std::string::npos)
            suppressed = true;
    EXPECT_TRUE(suppressed);
    mgr->raiseOn.clear();
    r->Dispose();
}

}  // namespace OVTEST_FILE
}  // namespace
