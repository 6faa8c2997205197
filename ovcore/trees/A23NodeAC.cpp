// Nodes of the accumulating 2-3 trees.
#include "ovcore/trees/A23NodeAC.h"

#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/stream/AStream.h"

// Gives each node a value beside its leaf count: SetFromChildren refreshes both from the children,
// and the stream carries the value after the base part.
OV_DEFINE_PERSISTENT(A23NodeAC)

A23NodeAC* A23NodeAC::New() {
    return ovcore::NewObject(new A23NodeAC, [](A23NodeAC& n) { n.I23NodeAC(); });
}

A23NodeAC::~A23NodeAC() noexcept(false) { SaveUndoStateInDestructor(); }

void A23NodeAC::I23NodeAC() {
    I23Node();
    iValue = 0;
}

void A23NodeAC::SetFromChildren() {
    SaveUndoState();
    A23Node::SetFromChildren();
    // Unsigned, so a sum past the int32 range wraps: 2147483647 and 1 give -2147483648.
    uint32_t sum = 0;
    for (int i = 0; i < 3; ++i)
        if (ChildAC(i)) sum += static_cast<uint32_t>(ChildAC(i)->iValue);
    iValue = static_cast<int32_t>(sum);
}

void A23NodeAC::Put(AStream* stream, AIODesc* descriptor) {
    A23Node::Put(stream, descriptor);
    WriteClassMark(stream);
    stream->WriteLong("Value", iValue);
}

void A23NodeAC::Get(AStream* stream, AIODesc* descriptor) {
    // Must come first: it sets the count and links that the checks below read. A leaf's place 0
    // holds its item, not a node, so its check starts at 1.
    A23Node::Get(stream, descriptor);
    // The tree reads values from every node it reaches.
    for (int i = IsLeaf() ? 1 : 0; i < 3; ++i)
        if (Child(i) && !Child(i)->IsInstanceOf("A23NodeAC")) ovcore::detail::RaiseA23Corrupt("Child");
    if (iParent && !iParent->IsInstanceOf("A23NodeAC")) ovcore::detail::RaiseA23Corrupt("Parent");
    (void)ReadClassMark(stream);
    iValue = stream->ReadLong("Value");
}
