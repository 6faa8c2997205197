// What the fuzzer of the IFF and sequential documents and its corpus maker
// share: the bring-up of those document kinds and a tree node for IFF
// documents.
#pragma once

#include <cstdint>

#include "ovcore/objsys/APortable.h"
#include "ovcore/stream/AStream.h"
#include "tests/support/GraphNode.h"

namespace ovfuzz {

/// The id of TreeNode: 'TREE'.
inline constexpr uint32_t kTreeID = 0x54524545;

/// A node without class marks, as IFF documents hold them: Long "value",
/// ObjPtr "a", ObjPtr "b". It does not own what it points to; it joins the
/// live tally from construction (through ovtest::gNodeLife), so every node a
/// read made is swept.
class TreeNode : public APortable {
public:
    TreeNode() {
        if (ovtest::gNodeLife) ovtest::gNodeLife(this, true);
    }
    ~TreeNode() noexcept(false) override {
        if (ovtest::gNodeLife) ovtest::gNodeLife(this, false);
    }
    static APortable* RegNew() { return new TreeNode; }
    static TreeNode* New(int32_t v, APortable* left = nullptr, APortable* right = nullptr) {
        auto* n = new TreeNode;
        n->IPortable();
        n->value = v;
        n->a = left;
        n->b = right;
        return n;
    }
    uint32_t GetClassID() const override { return kTreeID; }
    unsigned char GetVersionWritten() const override { return 1; }
    unsigned char GetMinVersionRead() const override { return 1; }
    unsigned char GetMaxVersionRead() const override { return 1; }
    const char* GetExtensionDescription() const override { return "NO_EXTENSIONS"; }
    void Put(AStream* s, AIODesc* d) override {
        APortable::Put(s, d);
        s->WriteLong("value", value);
        s->WriteObjPtr("a", a);
        s->WriteObjPtr("b", b);
    }
    void Get(AStream* s, AIODesc* d) override {
        APortable::Get(s, d);
        value = s->ReadLong("value");
        a = s->ReadObjPtr("a");
        b = s->ReadObjPtr("b");
    }

    int32_t value = 0;
    APortable* a = nullptr;
    APortable* b = nullptr;
};

/// BringUp (FuzzGraph.h), then the kinds 'IFFD', 'SEQD' and 'SOBJ' and
/// TreeNode. Once per process.
void BringUpDocKinds();

}  // namespace ovfuzz
