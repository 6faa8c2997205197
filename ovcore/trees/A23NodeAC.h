// A23NodeAC: a node of an accumulating 2-3 tree (A23TreeAC). Besides the
// leaf count it carries a value: a leaf's own, an internal node's the sum of
// its children's, so the root holds the total.
//
// Stream form: the A23Node form, then class mark 'A23N' version 1 and Long
// "Value". Reading raises "A23_STREAM_CORRUPT" ("str field") when a linked
// node is not an A23NodeAC.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/trees/A23Node.h"

OVCORE_API_BEGIN

class A23NodeAC : public A23Node {
    OV_DECLARE_PERSISTENT(A23NodeAC, A23Node, "A23N", 1, 1)

    /// A new node: count and value 0, no links. Raises "MEM_OUT_OF_MEMORY".
    static A23NodeAC* New();

    A23NodeAC(const A23NodeAC&) = default;
    A23NodeAC& operator=(const A23NodeAC&) = default;

    /// I23Node, then value 0. Raises nothing.
    virtual void I23NodeAC();
    /// SaveUndoState; count and value from the children. The value is summed
    /// in 64 bits and stored in 32 (it wraps, never overflows).
    void SetFromChildren() override;
    /// Writes the form above. Raises the stream's errors.
    void Put(AStream* stream, AIODesc* descriptor) override;
    /// Reads it. Raises the stream's errors and "A23_STREAM_CORRUPT".
    void Get(AStream* stream, AIODesc* descriptor) override;

    A23NodeAC* ChildAC(int i) const { return static_cast<A23NodeAC*>(iChild[i]); }

    int32_t iValue = 0;

protected:
    A23NodeAC() = default;
    ~A23NodeAC() noexcept(false) override;
};

OVCORE_API_END
