// ExampleObj: the persistent, undoable class of the object-system self-test
// (ObjSysTest.h). A node holds a depth, two counters kept opposite (foo is
// minus bar), a reference (`list`) and three owned links: `next` (a chain)
// and `left` / `right` (a binary tree). Disposing of a node disposes of
// left, right and next, so the head of a chain or the root of a tree goes
// with everything it owns exactly once; `list` is never disposed of.
//
// Stream format (after the AUndoable part), labels as the trace shows them:
//   class mark 'EXMP' version 1
//   Long "myDepth" (read as "depth"), Long "foo", Short "bar",
//   ObjPtr "list", ObjPtr "next", ObjPtr "left", ObjPtr "right",
//   ULong "u" 10, UShort "u" 10, Char "u" 'A', UChar "u" 0x81, Boolean "u" 1,
//   Bytes "bin" "1234" (4 bytes), String "string" "1234",
//   begin-tag mark, minor version 1; then
//   Long "t long" 10, String "t string" "1234", Bytes "t bin" "1234",
//   ULong "t" 10, UShort "t" 10, Char "t" 'A', UChar "t" 0x81, Boolean "t" 1.
// The constants are read and not compared; the tagged group is read only
// when the begin-tag mark answers a minor version of 1 or more.
#pragma once

#include <cstdint>

#include "ovcore/base/Export.h"
#include "ovcore/objsys/AUndoable.h"

OVCORE_API_BEGIN

class ExampleObj : public AUndoable {
    OV_DECLARE_PERSISTENT(ExampleObj, AUndoable, "EXMP", 1, 1)

    /// Constructed with every field zero. Raises "MEM_OUT_OF_MEMORY".
    ExampleObj() = default;
    ExampleObj(const ExampleObj&) = delete;  // both copies would own left, right and next
    ExampleObj& operator=(const ExampleObj&) = delete;

    /// The initialiser: AUndoable's with 1. Raises nothing.
    void IExampleObj();

    /// SaveUndoState, then myDepth = depth; above 0, a new initialised
    /// left and right subtree of depth - 1 each and foo + 1, bar - 1. A
    /// tree of depth d has 2^(d+1) - 1 nodes. A negative depth is a leaf.
    /// Raises what SaveUndoState raises and "MEM_OUT_OF_MEMORY" (the part
    /// made so far stays in the tree).
    virtual void MakeTree(int32_t depth);
    /// Fatal assertions "myDepth == depth" on every node, "left == NULL" and
    /// "right == NULL" on the leaves; a missing child of an inner node is
    /// "left != NULL" / "right != NULL". Writes nothing.
    virtual void CheckTree(int32_t depth);
    /// SaveUndoState, then foo + 1 and bar - 1 (16-bit). Raises what
    /// SaveUndoState raises.
    virtual void Increment();

    /// Asserts "ExampleObj::VersionWritten == 1"; AUndoable's Put, the class
    /// mark and the fields above. Raises the stream's errors.
    void Put(AStream* stream, AIODesc* descriptor) override;
    /// Asserts "ExampleObj::MinVersionRead == 1" and
    /// "ExampleObj::MaxVersionRead == 1"; reads the format above. Raises the
    /// stream's errors, and "EXAMPLEOBJ_STREAM_CORRUPT" ("str field") when
    /// left or right names an object that is not an ExampleObj (no field is
    /// stored then).
    void Get(AStream* stream, AIODesc* descriptor) override;

    int32_t myDepth = 0;
    int32_t foo = 0;
    int16_t bar = 0;
    APortable* list = nullptr;
    APortable* next = nullptr;
    ExampleObj* left = nullptr;
    ExampleObj* right = nullptr;

protected:
    /// SaveUndoState, myDepth 0, then left, right and next disposed of.
    ~ExampleObj() noexcept(false) override;
};

OVCORE_API_END
