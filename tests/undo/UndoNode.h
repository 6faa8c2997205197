// An undoable graph node for the undo tests: the shared node over AUndoable,
// written under its class mark. Every change goes through a setter that
// saves the undo state first, as an undoable class must.
#pragma once

#include <cstdint>

#include "ovcore/objsys/AUndoable.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/runtime/XError.h"

#include "../support/Node.h"

namespace undotest {

class UNode : public ovtest::Node<AUndoable, 0x554E4F44, ovtest::NodeKind{}, class UNode> {  // 'UNOD'
public:
    static inline int unplugs = 0;
    static inline int live = 0;
    static inline int constructed = 0;
    /// Called from every Unplug when set: the host's code there.
    static inline void (*onUnplug)(UNode* node) = nullptr;
    /// Called from every Get before it reads, when set: the host's code there.
    static inline void (*onGet)(UNode* node) = nullptr;
    /// Called from every Put before it writes, when set: the host's code there.
    static inline void (*onPut)(UNode* node) = nullptr;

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

    // noexcept: g++ 12 at -O3 otherwise pairs the inherited operator new of
    // the new-expression's clean-up path with AUndoable's own operator
    // delete and reports a false mismatch (-Wmismatched-new-delete).
    UNode() noexcept {
        ++live;
        ++constructed;
    }
    OV_DECLARE_CLASS(UNode, AUndoable)
    void Unplug() override {
        ++unplugs;
        if (onUnplug) onUnplug(this);
    }

    void Get(AStream* stream, AIODesc* descriptor) override {
        if (onGet) onGet(this);
        ovtest::Node<AUndoable, 0x554E4F44, ovtest::NodeKind{}, class UNode>::Get(stream, descriptor);
    }

    void Put(AStream* stream, AIODesc* descriptor) override {
        if (onPut) onPut(this);
        ovtest::Node<AUndoable, 0x554E4F44, ovtest::NodeKind{}, class UNode>::Put(stream, descriptor);
    }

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

protected:
    ~UNode() noexcept(false) override {
        SaveUndoStateInDestructor();
        --live;
    }
};

}  // namespace undotest
