// A persistent graph node shared by the object-system tests, the benchmarks
// and the fuzzer: a value and two references.
// Body: class mark (version 1), Long "value", ObjPtr "a", ObjPtr "b".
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

template <uint32_t ID>
class GraphNode : public APortable {
public:
    static constexpr uint32_t kID = ID;

    GraphNode() {
        if (gNodeLife) gNodeLife(this, true);
    }
    ~GraphNode() noexcept(false) override {
        if (gNodeLife) gNodeLife(this, false);
    }
    /// Constructed, not initialised (the registry's factory).
    static APortable* RegNew() { return new GraphNode; }
    /// Initialised, holding value and no references.
    static GraphNode* New(int32_t value) {
        auto* node = new GraphNode;
        node->IPortable();
        node->value = value;
        return node;
    }

    uint32_t GetClassID() const override { return ID; }
    unsigned char GetVersionWritten() const override { return 1; }
    unsigned char GetMinVersionRead() const override { return 1; }
    unsigned char GetMaxVersionRead() const override { return 1; }
    const char* GetExtensionDescription() const override { return "NO_EXTENSIONS"; }

    /// Raises the stream's errors.
    void Put(AStream* stream, AIODesc* descriptor) override {
        APortable::Put(stream, descriptor);
        WriteClassMark(stream);
        stream->WriteLong("value", value);
        stream->WriteObjPtr("a", a);
        stream->WriteObjPtr("b", b);
    }
    /// Raises the stream's errors, "STRM_ILLEGAL_OBJECT_VERSION" and the
    /// document's reference errors.
    void Get(AStream* stream, AIODesc* descriptor) override {
        APortable::Get(stream, descriptor);
        CheckClassMark(stream);
        value = stream->ReadLong("value");
        a = stream->ReadObjPtr("a");
        b = stream->ReadObjPtr("b");
    }

    /// The references as nodes (for graphs made of this class only).
    GraphNode* Left() const { return static_cast<GraphNode*>(a); }
    GraphNode* Right() const { return static_cast<GraphNode*>(b); }

    int32_t value = 0;
    APortable* a = nullptr;
    APortable* b = nullptr;
};

}  // namespace ovtest
