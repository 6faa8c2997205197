// An undoable graph node for the undo tests: a value and two references,
// written under its class mark. Every change goes through a setter that
// saves the undo state first, as an undoable class must.
#pragma once

#include <cstdint>
#include <vector>

#include "ovcore/objsys/AUndoable.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AStream.h"

namespace undotest {

class UNode : public AUndoable {
public:
    static constexpr uint32_t kID = 0x554E4F44;  // 'UNOD'
    static inline int unplugs = 0;
    static inline int live = 0;

    static void Register() { PClassAdd(static_cast<int32_t>(kID), "UNode", RegNew); }
    static APortable* RegNew() { return new UNode; }
    /// A new node; with enable, undo is switched on as a new object.
    static UNode* New(int32_t value, bool enable = true) {
        auto* n = new UNode;
        n->IUndoable(0);
        n->value = value;
        if (enable) OvCatchGuard([&] { n->SetUndoability(1, 1); }, [&] { n->Dispose(); });
        return n;
    }

    UNode() { ++live; }
    OV_DECLARE_CLASS(UNode, AUndoable)
    uint32_t GetClassID() const override { return kID; }
    unsigned char GetVersionWritten() const override { return 1; }
    unsigned char GetMinVersionRead() const override { return 1; }
    unsigned char GetMaxVersionRead() const override { return 1; }
    const char* GetExtensionDescription() const override { return "NO_EXTENSIONS"; }

    void Put(AStream* s, AIODesc* d) override {
        AUndoable::Put(s, d);
        WriteClassMark(s);
        s->WriteLong("value", value);
        s->WriteObjPtr("a", a);
        s->WriteObjPtr("b", b);
    }
    void Get(AStream* s, AIODesc* d) override {
        AUndoable::Get(s, d);
        CheckClassMark(s);
        value = s->ReadLong("value");
        a = static_cast<UNode*>(s->ReadObjPtr("a"));
        b = static_cast<UNode*>(s->ReadObjPtr("b"));
    }
    void Unplug() override { ++unplugs; }

    void SetValue(int32_t v) {
        SaveUndoState();
        value = v;
    }
    void SetA(UNode* n) {
        SaveUndoState();
        a = n;
    }
    void SetB(UNode* n) {
        SaveUndoState();
        b = n;
    }

    int32_t value = 0;
    UNode* a = nullptr;
    UNode* b = nullptr;

protected:
    ~UNode() noexcept(false) override {
        SaveUndoStateInDestructor();
        --live;
    }
};

}  // namespace undotest
