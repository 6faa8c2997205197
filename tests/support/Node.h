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
        return Made<Node>(value, left, right);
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

protected:
    /// A new Derived (a node class over this one), initialised, holding
    /// value and the references given: every node class's New.
    template <class Derived>
    static Derived* Made(int32_t value, Ref* left = nullptr, Ref* right = nullptr) {
        auto* node = new Derived;
        node->IPortable();
        node->value = value;
        node->a = left;
        node->b = right;
        return node;
    }
};

template <uint32_t ID>
using GraphNode = Node<APortable, ID, NodeKind{}>;

/// A node of minor versions: minor 1 holds value, a and b; minor 2 adds the
/// reference c, which its reader (of minor 1) leaves to ReadEndObject, as a
/// newer program's field is left. Put writes minor `written`.
template <uint32_t ID>
class MinorVersionNode : public Node<APortable, ID, NodeKind{.marked = true}> {
public:
    static inline unsigned char written = 1;

    static APortable* RegNew() { return new MinorVersionNode; }
    /// Initialised, holding value and the references given. Raises "MEM_OUT_OF_MEMORY".
    static MinorVersionNode* New(int32_t value, APortable* left = nullptr, APortable* right = nullptr,
                                 APortable* third = nullptr) {
        auto* node = MinorVersionNode::template Made<MinorVersionNode>(value, left, right);
        node->c = third;
        return node;
    }
    /// Class mark, begin mark, Long value, ObjPtr a and b (and c from minor 2
    /// on). Raises the stream's errors.
    void Put(AStream* stream, AIODesc* descriptor) override {
        APortable::Put(stream, descriptor);
        this->WriteClassMark(stream);
        stream->WriteBeginTagMark(static_cast<char>(written));
        stream->WriteLong("value", this->value);
        stream->WriteObjPtr("a", this->a);
        stream->WriteObjPtr("b", this->b);
        if (written >= 2) stream->WriteObjPtr("c", c);
    }
    /// Reads minor 1's fields; raises the stream's and the document's errors.
    void Get(AStream* stream, AIODesc* descriptor) override {
        APortable::Get(stream, descriptor);
        this->CheckClassMark(stream);
        (void)stream->ReadBeginTagMark();
        this->value = stream->ReadLong("value");
        this->a = stream->ReadObjPtr("a");
        this->b = stream->ReadObjPtr("b");
    }

    APortable* c = nullptr;
};

/// A node whose version 2 dropped the reference b that version 1 stored:
/// reading a version-1 body it reads b and lets it go. Put writes version
/// `written` (b only in version 1).
template <uint32_t ID>
class MigratedNode : public Node<APortable, ID, NodeKind{.marked = true}> {
public:
    static inline unsigned char written = 2;

    static APortable* RegNew() { return new MigratedNode; }
    /// Initialised, holding value and the references given. Raises "MEM_OUT_OF_MEMORY".
    static MigratedNode* New(int32_t value, APortable* left = nullptr, APortable* dropped = nullptr) {
        return MigratedNode::template Made<MigratedNode>(value, left, dropped);
    }
    unsigned char GetVersionWritten() const override { return written; }
    unsigned char GetMaxVersionRead() const override { return 2; }
    /// Class mark, Long value, ObjPtr a (and b in version 1). Raises the stream's errors.
    void Put(AStream* stream, AIODesc* descriptor) override {
        APortable::Put(stream, descriptor);
        this->WriteClassMark(stream);
        stream->WriteLong("value", this->value);
        stream->WriteObjPtr("a", this->a);
        if (written == 1) stream->WriteObjPtr("b", this->b);
    }
    /// Raises the stream's and the document's errors.
    void Get(AStream* stream, AIODesc* descriptor) override {
        APortable::Get(stream, descriptor);
        const char version = this->CheckClassMark(stream);
        this->value = stream->ReadLong("value");
        this->a = stream->ReadObjPtr("a");
        if (version == 1) (void)stream->ReadObjPtr("b");  // no longer kept
        this->b = nullptr;
    }
};

template <uint32_t ID, bool Owns>
using TreeNode = Node<APortable, ID, NodeKind{.marked = false, .owns = Owns, .name = "TreeNode"}>;

}  // namespace ovtest
