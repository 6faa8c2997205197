// Every allocation of writing and of reading a document fails in turn: each
// run completes or raises "MEM_OUT_OF_MEMORY", and leaves the memory layer's
// counters where they were.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/mem/OvHandle.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/objsys/ADomain.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/objsys/AUnknown.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/platform/AllocFault.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AMemStream.h"
#include "ovcore/text/OvText.h"

#include "Node.h"
#include "TestSupport.h"

namespace {
namespace OVTEST_FILE {

constexpr uint32_t kMNOD = 0x4D4E4F44;  // 'MNOD'

// Objects still alive: nodes enter and leave through their own constructor and destructor, texts
// and placeholders through the log routines. As a set it takes a second insert or erase of the
// same pointer without harm.
std::set<AObject*> gLive;

// A graph node that also holds a text.
class MNode : public ovtest::GraphNode<kMNOD> {
public:
    MNode() { gLive.insert(this); }
    ~MNode() noexcept(false) override { gLive.erase(this); }
    static APortable* RegNew() { return new MNode; }
    static MNode* New(int32_t v) {
        auto* m = new MNode;
        m->IPortable();
        m->value = v;
        return m;
    }
    // Put and Get must handle the name at the same place, after the base node's fields, or the
    // body would be read out of step.
    void Put(AStream* s, AIODesc* d) override {
        Node::Put(s, d);
        s->WriteObjPtr("name", name);
    }
    void Get(AStream* s, AIODesc* d) override {
        Node::Get(s, d);
        name = s->ReadObjPtr("name");
    }
    APortable* name = nullptr;
};

// Nodes are left out here because their constructor already records them.
void TrackCreated(AObject* o) {
    if (o->IsInstanceOf("OvText") || o->IsInstanceOf("AUnknown")) gLive.insert(o);
}
void TrackDisposed(AObject* o) { gLive.erase(o); }
// Starts again from the first element each time, since disposing of an object erases it from the
// set. The loop ends only because each Dispose leads to that erase.
void Sweep() {
    while (!gLive.empty()) (*gLive.begin())->Dispose();
}

// Six nodes with shared objects, a cycle and texts: root -> n1, n2; n1 -> n3,
// root; n2 -> n3, n4; n4 -> n5.
MNode* BuildGraph() {
    std::vector<MNode*> n;
    for (int i = 0; i < 6; ++i) {
        MNode* m = MNode::New(100 + i);
        m->name = new OvText(("node " + std::to_string(i)).c_str());
        gLive.insert(m->name);
        n.push_back(m);
    }
    // Node 3 is shared by nodes 1 and 2, and node 1 points back to the root, so the writer meets
    // both a repeated reference and a cycle.
    n[0]->a = n[1], n[0]->b = n[2];
    n[1]->a = n[3], n[1]->b = n[0];
    n[2]->a = n[3], n[2]->b = n[4];
    n[4]->a = n[5];
    return n[0];
}

// The shape and values of BuildGraph, or a failure.
void ExpectGraph(const MNode* root) {
    ASSERT_NE(root, nullptr);
    const auto* n1 = root->Left();
    const auto* n2 = root->Right();
    ASSERT_TRUE(n1 && n2 && n2->Right() && n2->Right()->Left());
    EXPECT_EQ(n1->a, n2->a);
    EXPECT_EQ(n1->b, root);
    // Follows root, n2, n4 to n5, whose value is 100 + 5.
    EXPECT_EQ(n2->Right()->Left()->value, 105);
    // 100 + 101 + 102 = 303.
    EXPECT_EQ(root->value + n1->value + n2->value, 303);
    ASSERT_TRUE(root->name && root->name->IsInstanceOf("OvText"));
    EXPECT_STREQ(static_cast<char*>(*static_cast<OvText*>(root->name)), "node 0");
}

constexpr int32_t kType = 0x44415441;  // 'DATA'

MNode* Read(const std::vector<uint8_t>& bytes) {
    ADomain* d = ADomain::OpenFromStream(ovtest::StreamOver(bytes), 1);
    APortable* root = nullptr;
    try {
        root = d->CopyOut();
    } catch (...) {
        // The domain is closed on the failing path too; objects already read stay in gLive for the
        // caller to sweep.
        d->Close();
        throw;
    }
    d->Close();
    return static_cast<MNode*>(root);
}

class AObjDocOutOfMemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The registries start empty in each test (the test listener).
        ovtest::BringUpMemory();
        AObjDoc::InitClass();
        AUnknown::PCRegister();
        OvText::PCRegister();
        PClassAdd(static_cast<int32_t>(kMNOD), "MNode", MNode::RegNew);
        SetDefaultFileCreator(0x4F565452);  // 'OVTR'
        AObject::InstallLogRoutines(TrackCreated, TrackDisposed);
    }
    void TearDown() override {
        ovcore::platform::SetAllocFailAfterForTesting(0);
        // Must run while the log routines are still installed: a disposed text leaves gLive only
        // through TrackDisposed.
        Sweep();
        AObject::InstallLogRoutines(nullptr, nullptr);
    }
};

// Run n makes the nth allocation of CopyIn fail. If CopyIn needs 40 allocations, run 41 never
// reaches its fault and is the last.
TEST_F(AObjDocOutOfMemoryTest, EveryFailingAllocationOfCopyIn) {
    const std::vector<uint8_t> reference = ovtest::WriteDocument(BuildGraph(), kType);
    Sweep();
    int completions = 0;
    for (int32_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        // Taken before the graph, stream and document exist, so the comparison at the end covers
        // all three.
        const ovtest::MemCounts before = ovtest::MemNow();
        MNode* root = BuildGraph();
        AVariMemStream* mem = AVariMemStream::New(OvNewHandle(0));
        mem->SetDisposeMem(1);
        AObjDoc* doc = AObjDoc::New(mem, 1, kType);
        // Armed only now, so that allocations made while building the graph and the document are
        // not counted.
        ovcore::platform::SetAllocFailAfterForTesting(n);
        const std::string code = ovtest::RaisedCode([&] { doc->CopyIn(root); });
        // Read before the next call disarms the fault.
        const bool reached = ovcore::platform::AllocationsSinceArmedForTesting() >= n;
        ovcore::platform::SetAllocFailAfterForTesting(0);
        EXPECT_TRUE(code.empty() || code == "MEM_OUT_OF_MEMORY") << code;
        if (code.empty()) {
            // Completed, through the lean writer when the fast one ran out:
            // the same graph, the same length.
            ++completions;
            // The bytes are copied before Close, because the document was given the stream to
            // dispose of.
            const std::vector<uint8_t> bytes = ovtest::StreamBytes(mem);
            EXPECT_EQ(bytes.size(), reference.size());
            // The nodes read back join gLive beside the originals, and the Sweep below takes both
            // graphs.
            MNode* back = Read(bytes);
            ExpectGraph(back);
        }
        doc->Close();
        Sweep();
        EXPECT_EQ(ovtest::MemNow(), before);
        if (!reached) break;
    }
    EXPECT_GE(completions, 1);
}

TEST_F(AObjDocOutOfMemoryTest, EveryFailingAllocationOfCopyOut) {
    const std::vector<uint8_t> bytes = ovtest::WriteDocument(BuildGraph(), kType);
    Sweep();
    for (int32_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        const ovtest::MemCounts before = ovtest::MemNow();
        // Opened before arming, so only the allocations of CopyOut are made to fail.
        ADomain* d = ADomain::OpenFromStream(ovtest::StreamOver(bytes), 1);
        MNode* root = nullptr;
        ovcore::platform::SetAllocFailAfterForTesting(n);
        const XError e = ovtest::Caught([&] { root = static_cast<MNode*>(d->CopyOut()); });
        const bool reached = ovcore::platform::AllocationsSinceArmedForTesting() >= n;
        ovcore::platform::SetAllocFailAfterForTesting(0);
        const bool failed = e.GetCode() != nullptr;
        // The reader says what it was doing on top of the cause.
        if (failed) {
            // Searches all levels of the error, because the out-of-memory code may lie beneath the
            // reader's own.
            EXPECT_TRUE(e.FindCode("MEM_OUT_OF_MEMORY")) << e.GetCode();
        } else {
            ExpectGraph(root);
        }
        d->Close();
        Sweep();
        EXPECT_EQ(ovtest::MemNow(), before);
        if (!reached) {
            // No fault was injected in this last run, so the read has no excuse to fail.
            EXPECT_FALSE(failed);
            break;
        }
    }
}

}  // namespace OVTEST_FILE
}  // namespace
