// A persistent tree node shared by the tests, the benchmarks and the fuzzer
// of the IFF documents: a value and two references, without a class mark
// (an IFF document installs no class-mark routine, so a mark reads as
// version 0). Body: Long "value", ObjPtr "a", ObjPtr "b".
// With Owns, a node disposes of what it points to (a tree the caller frees
// from its root); without, every node is the caller's. Each node tells
// ovtest::gNodeLife of its construction and destruction, as GraphNode does.
// Header-only, so that programs which do not link the test support can use it.
#pragma once

#include <cstdint>

#include "ovcore/objsys/APortable.h"
#include "ovcore/stream/AStream.h"

#include "GraphNode.h"

namespace ovtest {

template <uint32_t ID, bool Owns>
class TreeNode : public APortable {
public:
    static constexpr uint32_t kID = ID;

    TreeNode() {
        if (gNodeLife) gNodeLife(this, true);
    }
    ~TreeNode() noexcept(false) override {
        if (gNodeLife) gNodeLife(this, false);
        if constexpr (Owns) {
            if (a) a->Dispose();
            if (b) b->Dispose();
        }
    }
    /// Constructed, not initialised (the registry's factory).
    static APortable* RegNew() { return new TreeNode; }
    /// Initialised, holding value and the references given.
    static TreeNode* New(int32_t value, APortable* left = nullptr, APortable* right = nullptr) {
        auto* node = new TreeNode;
        node->IPortable();
        node->value = value;
        node->a = left;
        node->b = right;
        return node;
    }

    const char* ClassName() const override { return "TreeNode"; }
    uint32_t GetClassID() const override { return ID; }
    unsigned char GetVersionWritten() const override { return 1; }
    unsigned char GetMinVersionRead() const override { return 1; }
    unsigned char GetMaxVersionRead() const override { return 1; }
    const char* GetExtensionDescription() const override { return "NO_EXTENSIONS"; }

    /// Raises the stream's errors.
    void Put(AStream* stream, AIODesc* descriptor) override {
        APortable::Put(stream, descriptor);
        stream->WriteLong("value", value);
        stream->WriteObjPtr("a", a);
        stream->WriteObjPtr("b", b);
    }
    /// Raises the stream's and the document's errors.
    void Get(AStream* stream, AIODesc* descriptor) override {
        APortable::Get(stream, descriptor);
        value = stream->ReadLong("value");
        a = stream->ReadObjPtr("a");
        b = stream->ReadObjPtr("b");
    }

    TreeNode* A() const { return static_cast<TreeNode*>(a); }
    TreeNode* B() const { return static_cast<TreeNode*>(b); }

    int32_t value = 0;
    APortable* a = nullptr;
    APortable* b = nullptr;
};

}  // namespace ovtest
