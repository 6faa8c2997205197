// What the object-document fuzzer, its corpus replay and the corpus maker
// share: the process bring-up, a small graph class whose records nest
// references, and a tally of every graph object a read leaves alive so that
// each input can sweep them up (a reader hands its objects to the caller).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ovcore/objsys/APortable.h"
#include "ovcore/stream/AStream.h"

#include "tests/support/Node.h"

namespace ovfuzz {

/// The id of FuzzNode: 'TNOD'.
inline constexpr uint32_t kNodeID = 0x544E4F44;

/// The graph node of the documents: class mark (version 1), Long "value",
/// ObjPtr "a", ObjPtr "b". Counted in the live tally from construction,
/// before any initialiser runs, so a node whose read failed early is still swept.
using FuzzNode = ovtest::GraphNode<kNodeID>;

/// 'MNOD': a node whose fields follow a begin mark (minor version 1 here).
/// A newer program's minor version 2 adds the reference "c", which this
/// reader leaves to ReadEndObject.
inline constexpr uint32_t kMinorNodeID = 0x4D4E4F44;
/// The minor version MinorNode::Put writes: 1, or 2 as the newer program
/// does when the corpus is made.
inline unsigned char gMinorWritten = 1;

class MinorNode : public ovtest::Node<APortable, kMinorNodeID, ovtest::NodeKind{.marked = true}> {
public:
    static APortable* RegNew() { return new MinorNode; }
    /// An initialised node of value v; raises "MEM_OUT_OF_MEMORY".
    static MinorNode* Make(int32_t v) {
        auto* node = new MinorNode;
        node->IPortable();
        node->value = v;
        return node;
    }
    /// Class mark, begin mark, Long value, ObjPtr a and b (and c from minor 2
    /// on). Raises the stream's errors.
    void Put(AStream* stream, AIODesc* descriptor) override {
        APortable::Put(stream, descriptor);
        WriteClassMark(stream);
        stream->WriteBeginTagMark(static_cast<char>(gMinorWritten));
        stream->WriteLong("value", value);
        stream->WriteObjPtr("a", a);
        stream->WriteObjPtr("b", b);
        if (gMinorWritten >= 2) stream->WriteObjPtr("c", c);
    }
    /// Reads minor 1's fields; raises the stream's and the document's errors.
    void Get(AStream* stream, AIODesc* descriptor) override {
        APortable::Get(stream, descriptor);
        CheckClassMark(stream);
        (void)stream->ReadBeginTagMark();
        value = stream->ReadLong("value");
        a = stream->ReadObjPtr("a");
        b = stream->ReadObjPtr("b");
    }
    APortable* c = nullptr;
};

/// 'GNOD': a node whose version 2 dropped the reference "b" that version 1
/// stored; reading a version-1 body it reads b and lets it go.
inline constexpr uint32_t kMigratedNodeID = 0x474E4F44;
/// The version MigratedNode::Put writes: 2, or 1 as the older program did.
inline unsigned char gVersionWritten = 2;

class MigratedNode : public ovtest::Node<APortable, kMigratedNodeID, ovtest::NodeKind{.marked = true}> {
public:
    static APortable* RegNew() { return new MigratedNode; }
    /// An initialised node of value v; raises "MEM_OUT_OF_MEMORY".
    static MigratedNode* Make(int32_t v) {
        auto* node = new MigratedNode;
        node->IPortable();
        node->value = v;
        return node;
    }
    unsigned char GetVersionWritten() const override { return gVersionWritten; }
    unsigned char GetMaxVersionRead() const override { return 2; }
    /// Class mark, Long value, ObjPtr a (and b in version 1). Raises the stream's errors.
    void Put(AStream* stream, AIODesc* descriptor) override {
        APortable::Put(stream, descriptor);
        WriteClassMark(stream);
        stream->WriteLong("value", value);
        stream->WriteObjPtr("a", a);
        if (gVersionWritten == 1) stream->WriteObjPtr("b", b);
    }
    /// Raises the stream's and the document's errors.
    void Get(AStream* stream, AIODesc* descriptor) override {
        APortable::Get(stream, descriptor);
        const char version = CheckClassMark(stream);
        value = stream->ReadLong("value");
        a = stream->ReadObjPtr("a");
        if (version == 1) (void)stream->ReadObjPtr("b");
        b = nullptr;
    }
};

/// Once per process: the memory layer, the document kind, the placeholder
/// class, the text class, attribute lists, FuzzNode, MinorNode and
/// MigratedNode, each made through a factory that counts what it makes;
/// installs a fatal routine that records nothing and lets the reader go on.
/// Raises the registry's errors.
void BringUp();

/// Starts counting the graph objects created from now on. Raises nothing.
void BeginTally();
/// Disposes of every counted object still alive and stops counting; the
/// attribute lists first let go of the objects they hold (a read may keep
/// loops of lists, which no list's disposal frees once). Raises what a
/// destructor raises.
void SweepTally();
/// Number of counted objects still alive.
size_t LiveCount();
/// The memory layer's counters and the handle manager's live handles: equal
/// snapshots around an input mean it left nothing allocated.
struct MemCounts {
    int32_t ptrs, ptrBytes, hdls, hdlBytes;
    int64_t orun;
    bool operator==(const MemCounts&) const = default;
};
MemCounts MemNow();
/// Prints "<harness>: <what>" and aborts: a fault the sanitizers cannot see.
[[noreturn]] void Fault(const char* harness, const char* what);

/// Number of failed assertions (calls of the fatal routine) so far.
size_t FatalCount();

}  // namespace ovfuzz
