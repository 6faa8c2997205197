// A 10,000-node tree (a complete binary tree, so the nesting stays 14 deep)
// written to and read back from an IFF document in memory, against the
// object document of the same tree. Both store the same fields per node:
// an int32 value and two references. The IFF document counts every body
// before it writes (a second walk) but needs no object table; the object
// document numbers the graph into a table and writes flat records.
//
// Every round trip frees the tree it read (Dispose; the node owns its
// children).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "ovcore/mem/OvHandle.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/objsys/ADomain.h"
#include "ovcore/objsys/AIFFDoc.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/objsys/APortable.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/runtime/MBTable.h"
#include "ovcore/runtime/ThreadContext.h"
#include "ovcore/stream/AMemStream.h"
#include "ovcore/stream/AStream.h"

#include "tests/support/Node.h"

namespace {

constexpr int kNodes = 10000;
constexpr uint32_t kTreeNodeID = 0x49544E44;  // 'ITND'

using BenchTreeNode = ovtest::TreeNode<kTreeNodeID, true>;

void BringUp() {
    static bool done = false;
    if (done) return;
    done = true;
    if (MBNextInstall() == 1) MBInit();
    if (!ThreadContext::GetMainThreadContext()) ThreadContext::Initialize(ThreadContext::MultiThreaded);
    OvMemInit();
    if (!ADomain::IsRegistered(AObjDoc::kDomainKey)) AObjDoc::InitClass();
    if (!ADomain::IsRegistered(AIFFDoc::kDomainKey)) AIFFDoc::InitClass();
    PClassAdd(static_cast<int32_t>(kTreeNodeID), "BenchTreeNode", BenchTreeNode::RegNew);
    SetDefaultFileCreator(0x424E4348);  // 'BNCH'
}

// Node i's children are 2i+1 and 2i+2.
BenchTreeNode* Source() {
    static BenchTreeNode* root = [] {
        BringUp();
        std::vector<BenchTreeNode*> nodes(kNodes);
        for (int i = 0; i < kNodes; ++i) nodes[i] = BenchTreeNode::New(i);
        for (int i = 0; i < kNodes; ++i) {
            if (2 * i + 1 < kNodes) nodes[i]->a = nodes[2 * i + 1];
            if (2 * i + 2 < kNodes) nodes[i]->b = nodes[2 * i + 2];
        }
        return nodes[0];
    }();
    return root;
}

int64_t Sum(APortable* p) {
    if (!p) return 0;
    auto* n = static_cast<BenchTreeNode*>(p);
    return n->value + Sum(n->a) + Sum(n->b);
}

void Check(APortable* read, const char* who) {
    if (Sum(read) != int64_t{kNodes} * (kNodes - 1) / 2) {
        std::fprintf(stderr, "%s: the tree read back differs from the one written\n", who);
        std::abort();
    }
}

AVariMemStream* NewMem() {
    AVariMemStream* mem = AVariMemStream::New(OvNewHandle(0));
    mem->SetDisposeMem(1);
    return mem;
}

template <class MakeDoc>
void RoundTrip(benchmark::State& state, MakeDoc make, const char* who) {
    BenchTreeNode* root = Source();
    int64_t bytes = 0;
    for (auto _ : state) {
        ADomain* doc = make(NewMem());
        doc->CopyIn(root);
        APortable* read = doc->CopyOut();
        bytes = doc->GetStream()->GetLength();
        doc->Close();
        Check(read, who);
        read->Dispose();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_IffDocTreeRoundTrip(benchmark::State& state) {
    RoundTrip(
        state, [](AStream* s) -> ADomain* { return AIFFDoc::New(s, 1); }, "AIFFDoc");
}
BENCHMARK(BM_IffDocTreeRoundTrip)->Unit(benchmark::kMillisecond);

void BM_ObjDocTreeRoundTrip(benchmark::State& state) {
    RoundTrip(
        state, [](AStream* s) -> ADomain* { return AObjDoc::New(s, 1, 0x44415441); }, "AObjDoc");
}
BENCHMARK(BM_ObjDocTreeRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace
