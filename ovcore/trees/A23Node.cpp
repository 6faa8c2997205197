// Nodes of the 2-3 trees: counts, undo switching and the stream form.
#include "ovcore/trees/A23Node.h"

#include <algorithm>
#include <climits>

#include "ovcore/base/HostCall.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AStream.h"

namespace ovcore::detail {

void RaiseA23Corrupt(const char* field) {
    +XError("A23_STREAM_CORRUPT", "str field", field, 0);
    throw;  // not reached: the raise above always throws for a code
}

A23Node* NodeFromPortable(APortable* p, const char* field) {
    if (p && !p->IsInstanceOf("A23Node")) RaiseA23Corrupt(field);
    return static_cast<A23Node*>(p);
}

}  // namespace ovcore::detail

using ovcore::detail::NodeFromPortable;

OV_DEFINE_PERSISTENT(A23Node)

A23Node* A23Node::New() {
    return ovcore::NewObject(new A23Node, [](A23Node& n) { n.I23Node(); });
}

A23Node::~A23Node() noexcept(false) { SaveUndoStateInDestructor(); }

void A23Node::I23Node() {
    IUndoable(0);
    iCount = 0;
    iParent = nullptr;
    iChild[0] = iChild[1] = iChild[2] = nullptr;
}

void A23Node::SetFromChildren() {
    SaveUndoState();
    int64_t sum = 0;
    for (int i = 0; i < 3; ++i)
        if (Child(i)) sum += Child(i)->iCount;
    iCount = static_cast<int32_t>(sum);
}

void A23Node::RemoveChildren() {
    SaveUndoState();
    if (IsLeaf()) return;
    for (void*& place : iChild) {
        if (!place) continue;
        auto* child = static_cast<A23Node*>(place);
        child->RemoveChildren();
        child->Dispose();
        place = nullptr;
    }
}

void A23Node::SetUndoability(unsigned char enable, unsigned char isNew) {
    if (enable == IsUndoEnabled()) return;
    if (IsLeaf()) {
        // The item is the host's object: its SetUndoability may call back in.
        if (AUndoable* item = iChild[0] ? ovcore::detail::ItemAsUndoable(iChild[0]) : nullptr)
            ovcore::CallHost([&] { item->SetUndoability(enable, isNew); });
    } else {
        for (int i = 0; i < 3; ++i)
            if (Child(i)) Child(i)->SetUndoability(enable, isNew);
    }
    // Its own state last: after a failure below, a second call of the tree
    // comes down here again.
    AUndoable::SetUndoability(enable, isNew);
}

int32_t A23Node::Size() {
    int64_t size = AObject::Size();
    if (!IsLeaf())
        for (int i = 0; i < 3; ++i)
            if (Child(i)) size += Child(i)->Size();
    return static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));  // a figure: past 2 GiB it stays there
}

void A23Node::Put(AStream* stream, AIODesc* descriptor) {
    AUndoable::Put(stream, descriptor);
    // Our own id, also when a derived class writes its part after ours.
    WriteClassMark(stream);
    stream->WriteLong("Count", iCount);
    stream->WriteObjPtr("Parent", static_cast<APortable*>(iParent));
    for (int i = 0; i < 3; ++i) {
        // A leaf's item is an object of the document like the nodes.
        APortable* ref = (IsLeaf() && i == 0) ? ovcore::detail::ItemAsPortable(iChild[0]) : Child(i);
        stream->WriteObjPtr("Child", ref);
    }
}

void A23Node::Get(AStream* stream, AIODesc* descriptor) {
    AUndoable::Get(stream, descriptor);
    (void)ReadClassMark(stream);
    const int32_t count = stream->ReadLong("Count");
    if (count < 0) ovcore::detail::RaiseA23Corrupt("Count");
    A23Node* parent = NodeFromPortable(stream->ReadObjPtr("Parent"), "Parent");
    void* child[3];
    for (int i = 0; i < 3; ++i) {
        APortable* ref = stream->ReadObjPtr("Child");
        child[i] = (count <= 1 && i == 0) ? ovcore::detail::ItemFromPortable(ref)
                                          : static_cast<void*>(NodeFromPortable(ref, "Child"));
    }
    if (count > 1 && (!child[0] || !child[1])) ovcore::detail::RaiseA23Corrupt("Child");
    iCount = count;
    iParent = parent;
    for (int i = 0; i < 3; ++i) iChild[i] = child[i];
}
