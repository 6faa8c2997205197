// The persistent node the tests, the benchmarks and the fuzzer share: a value
// and two references, over a base class (APortable, or AUndoable for the undo
// tests). Body: [class mark (version 1)], Long "value", ObjPtr "a", ObjPtr "b".
// The kind says what varies:
//   GraphNode<ID>      with its class mark; every node is the caller's.
//   TreeNode<ID, Owns> without a class mark (an IFF document installs no
//                      class-mark routine, so a mark reads as version 0); with
//                      Owns a node disposes of what it points to (a tree the
//                      caller frees from its root).
// Each node tells ovtest::gNodeLife of its construction and destruction.
// Header-only, so that programs which do not link the test support can use it.
#pragma once

#include <cstdint>

#include "ovcore/objsys/APortable.h"
#include "ovcore/stream/AStream.h"

namespace ovtest {

/// Told of every node's construction (alive true) and destruction, when set:
/// a reader's caller can then sweep up nodes a failed read left behind, even
/// those whose Get never ran.
using NodeLifeRtn = void (*)(AObject* node, bool alive);
inline NodeLifeRtn gNodeLife = nullptr;

/// What varies between the nodes: the class mark, ownership of the nodes
/// referred to, and the name ClassName answers (empty: the base's).
struct NodeKind {
    bool marked = true;
    bool owns = false;
    char name[16] = {};
};

/// Ref is the class the references point to (the derived node for a node of
/// one class only, APortable for graphs that mix classes).
template <class Base, uint32_t ID, NodeKind Kind, class Ref = APortable>
class Node : public Base {
public:
    static constexpr uint32_t kID = ID;

    Node() {
        if (gNodeLife) gNodeLife(this, true);
    }
    ~Node() noexcept(false) override {
        if (gNodeLife) gNodeLife(this, false);
        if constexpr (Kind.owns) {
            if (a) a->Dispose();
            if (b) b->Dispose();
        }
    }
    /// Constructed, not initialised (the registry's factory).
    static APortable* RegNew() { return new Node; }
    /// Initialised, holding value and the references given.
    static Node* New(int32_t value, Ref* left = nullptr, Ref* right = nullptr) {
        auto* node = new Node;
        node->IPortable();
        node->value = value;
        node->a = left;
        node->b = right;
        return node;
    }

    const char* ClassName() const override {
        if constexpr (Kind.name[0] != '\0') return Kind.name;
        return Base::ClassName();
    }
    uint32_t GetClassID() const override { return ID; }
    unsigned char GetVersionWritten() const override { return 1; }
    unsigned char GetMinVersionRead() const override { return 1; }
    unsigned char GetMaxVersionRead() const override { return 1; }
    const char* GetExtensionDescription() const override { return "NO_EXTENSIONS"; }

    /// Raises the stream's errors.
    void Put(AStream* stream, AIODesc* descriptor) override {
        Base::Put(stream, descriptor);
        if constexpr (Kind.marked) this->WriteClassMark(stream);
        stream->WriteLong("value", value);
        stream->WriteObjPtr("a", a);
        stream->WriteObjPtr("b", b);
    }
    /// Raises the stream's errors, "STRM_ILLEGAL_OBJECT_VERSION" and the
    /// document's reference errors.
    void Get(AStream* stream, AIODesc* descriptor) override {
        Base::Get(stream, descriptor);
        if constexpr (Kind.marked) this->CheckClassMark(stream);
        value = stream->ReadLong("value");
        a = static_cast<Ref*>(stream->ReadObjPtr("a"));
        b = static_cast<Ref*>(stream->ReadObjPtr("b"));
    }

    /// The references as nodes (for graphs made of this class only).
    Node* Left() const { return static_cast<Node*>(a); }
    Node* Right() const { return static_cast<Node*>(b); }

    int32_t value = 0;
    Ref* a = nullptr;
    Ref* b = nullptr;
};

template <uint32_t ID>
using GraphNode = Node<APortable, ID, NodeKind{}>;

template <uint32_t ID, bool Owns>
using TreeNode = Node<APortable, ID, NodeKind{.marked = false, .owns = Owns, .name = "TreeNode"}>;

}  // namespace ovtest
