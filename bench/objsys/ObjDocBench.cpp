// A 10,000-object graph with shared objects and cycles written to and read
// back from a memory stream: the object document against cereal's binary
// archive (std::shared_ptr, tracked by pointer) and Boost.Serialization's
// binary archive (raw pointers, object tracking). All three store the same
// fields per node: an int32 value and two references.
//
// Graph shape (the same for all three): node i's first reference is node
// i + 1 (a 10,000-long spine from the root, node 0), its second a random
// other node (fixed seed), so objects are shared and cycles abound. cereal
// and Boost write and read pointers recursively, one level per spine node;
// this depth fits the default 8 MB stack, twice it does not for Boost. The
// document's writer and reader are iterative. cereal tracks only
// shared_ptr, so its nodes hold shared_ptrs; the cycles are cut on freeing.
//
// Every round trip builds and destroys everything it reads: the read graph is
// collected by the same walk for all three and freed the library's way
// (Dispose, delete, dropping the shared_ptrs after cutting the cycles).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <unordered_set>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <cereal/archives/binary.hpp>
#include <cereal/types/memory.hpp>

#include "ovcore/mem/OvHandle.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/objsys/ADomain.h"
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
constexpr int32_t kDocType = 0x44415441;  // 'DATA'

// ---- The shape ------------------------------------------------------------

struct Shape {
    std::vector<int> a, b;  // referenced node per node, -1 for none
    int root = 0;
};

const Shape& TheShape() {
    static const Shape shape = [] {
        std::mt19937 rng(20261214);
        std::uniform_int_distribution<int> pick(0, kNodes - 2);
        Shape s;
        s.a.assign(kNodes, -1);
        s.b.assign(kNodes, -1);
        for (int i = 0; i < kNodes; ++i) {
            if (i + 1 < kNodes) s.a[i] = i + 1;
            int other = pick(rng);
            s.b[i] = other < i ? other : other + 1;  // never itself
        }
        return s;
    }();
    return shape;
}

// ---- Walks shared by the three node kinds ----------------------------------

// Every node reachable from root, each once. Values are distinct node
// numbers, which the checksum below has already confirmed.
template <class N>
std::vector<N*> Collect(N* root) {
    std::vector<N*> all;
    std::vector<char> seen(kNodes, 0);
    std::vector<N*> stack{root};
    all.reserve(kNodes);
    while (!stack.empty()) {
        N* n = stack.back();
        stack.pop_back();
        if (!n || seen[n->value]) continue;
        seen[n->value] = 1;
        all.push_back(n);
        stack.push_back(n->Right());
        stack.push_back(n->Left());
    }
    return all;
}

// A sum over distinct objects (by address) of each node's value and its
// neighbours' values, plus the object count: equal only when the graph and
// its sharing came back intact.
template <class N>
uint64_t Checksum(N* root) {
    std::unordered_set<const N*> seen;
    std::vector<N*> stack{root};
    uint64_t sum = 0;
    while (!stack.empty()) {
        N* n = stack.back();
        stack.pop_back();
        if (!n || !seen.insert(n).second) continue;
        auto v = [](N* m) -> uint64_t { return m ? static_cast<uint64_t>(m->value) + 1 : 0; };
        sum += v(n) * 1000003 + v(n->Left()) * 10007 + v(n->Right());
        stack.push_back(n->Right());
        stack.push_back(n->Left());
    }
    return sum * 65536 + seen.size();
}

uint64_t ShapeChecksum() {
    const Shape& s = TheShape();
    uint64_t sum = 0;
    auto v = [](int m) -> uint64_t { return m < 0 ? 0 : static_cast<uint64_t>(m) + 1; };
    for (int i = 0; i < kNodes; ++i) sum += v(i) * 1000003 + v(s.a[i]) * 10007 + v(s.b[i]);
    return sum * 65536 + kNodes;
}

template <class N>
void Verify(const char* who, N* root) {
    if (Checksum(root) != ShapeChecksum()) {
        std::fprintf(stderr, "%s: the graph read back differs from the one written\n", who);
        std::abort();
    }
}

// ---- The document ---------------------------------------------------------

using ONode = ovtest::GraphNode<0x424E4F44>;  // 'BNOD'

void BringUp() {
    static bool done = false;
    if (done) return;
    done = true;
    if (MBNextInstall() == 1) MBInit();
    if (!ThreadContext::GetMainThreadContext()) ThreadContext::Initialize(ThreadContext::MultiThreaded);
    OvMemInit();
    if (!ADomain::IsRegistered(AObjDoc::kDomainKey)) AObjDoc::InitClass();
    if (FindPCID("BenchNode") == 0) PClassAdd(static_cast<int32_t>(ONode::kID), "BenchNode", ONode::RegNew);
    SetDefaultFileCreator(0x424E4348);  // 'BNCH'
}

ONode* DocSource() {
    static ONode* root = [] {
        BringUp();
        const Shape& s = TheShape();
        std::vector<ONode*> n(kNodes);
        for (int i = 0; i < kNodes; ++i) n[i] = ONode::New(i);
        for (int i = 0; i < kNodes; ++i) {
            n[i]->a = s.a[i] < 0 ? nullptr : n[s.a[i]];
            n[i]->b = s.b[i] < 0 ? nullptr : n[s.b[i]];
        }
        return n[s.root];
    }();
    return root;
}

// A new document holding root; the document owns its stream.
AObjDoc* DocWrite(ONode* root) {
    AVariMemStream* mem = AVariMemStream::New(OvNewHandle(0));
    mem->SetDisposeMem(1);
    AObjDoc* doc = AObjDoc::New(mem, 1, kDocType);
    doc->CopyIn(root);
    return doc;
}

ONode* DocRead(AStream* mem) {
    mem->SetPosition(0);
    ADomain* d = ADomain::OpenFromStream(mem, 0);
    APortable* r = d->CopyOut();
    d->Close();
    return static_cast<ONode*>(r);
}

void DocFree(ONode* root) {
    for (ONode* n : Collect(root)) n->Dispose();
}

// ---- cereal ---------------------------------------------------------------

struct CNode {
    int32_t value = 0;
    std::shared_ptr<CNode> a, b;
    template <class Ar>
    void serialize(Ar& ar) {
        ar(value, a, b);
    }
    CNode* Left() const { return a.get(); }
    CNode* Right() const { return b.get(); }
};

std::shared_ptr<CNode> CerealSource() {
    static std::shared_ptr<CNode> root = [] {
        const Shape& s = TheShape();
        std::vector<std::shared_ptr<CNode>> n(kNodes);
        for (int i = 0; i < kNodes; ++i) {
            n[i] = std::make_shared<CNode>();
            n[i]->value = i;
        }
        for (int i = 0; i < kNodes; ++i) {
            if (s.a[i] >= 0) n[i]->a = n[s.a[i]];
            if (s.b[i] >= 0) n[i]->b = n[s.b[i]];
        }
        return n[s.root];
    }();
    return root;
}

void CerealWrite(std::ostream& out, const std::shared_ptr<CNode>& root) {
    cereal::BinaryOutputArchive ar(out);
    ar(root);
}

std::shared_ptr<CNode> CerealRead(std::istream& in) {
    std::shared_ptr<CNode> root;
    cereal::BinaryInputArchive ar(in);
    ar(root);
    return root;
}

// The cycles keep every node alive: move every reference out into one
// list (which keeps the nodes alive meanwhile), then drop the list.
void CerealFree(std::shared_ptr<CNode>& root) {
    std::vector<CNode*> all = Collect(root.get());
    std::vector<std::shared_ptr<CNode>> keep;
    keep.reserve(2 * all.size());
    for (CNode* n : all) {
        keep.push_back(std::move(n->a));
        keep.push_back(std::move(n->b));
    }
    root.reset();
    keep.clear();
}

// ---- Boost ----------------------------------------------------------------

struct BNode {
    int32_t value = 0;
    BNode* a = nullptr;
    BNode* b = nullptr;
    template <class Ar>
    void serialize(Ar& ar, unsigned) {
        ar& value& a& b;
    }
    BNode* Left() const { return a; }
    BNode* Right() const { return b; }
};

BNode* BoostSource() {
    static BNode* root = [] {
        const Shape& s = TheShape();
        std::vector<BNode*> n(kNodes);
        for (int i = 0; i < kNodes; ++i) {
            n[i] = new BNode;
            n[i]->value = i;
        }
        for (int i = 0; i < kNodes; ++i) {
            n[i]->a = s.a[i] < 0 ? nullptr : n[s.a[i]];
            n[i]->b = s.b[i] < 0 ? nullptr : n[s.b[i]];
        }
        return n[s.root];
    }();
    return root;
}

void BoostWrite(std::ostream& out, BNode* root) {
    boost::archive::binary_oarchive ar(out);
    ar << root;
}

BNode* BoostRead(std::istream& in) {
    BNode* root = nullptr;
    boost::archive::binary_iarchive ar(in);
    ar >> root;
    return root;
}

void BoostFree(BNode* root) {
    for (BNode* n : Collect(root)) delete n;
}

// A read-only view of bytes for the std archives.
struct ByteView : std::streambuf {
    explicit ByteView(std::string& bytes) { setg(bytes.data(), bytes.data(), bytes.data() + bytes.size()); }
};

void Count(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * kNodes); }

// ---- Round trips ------------------------------------------------------------

void BM_ObjDocRoundTrip(benchmark::State& state) {
    ONode* src = DocSource();
    {
        AObjDoc* doc = DocWrite(src);
        ONode* r = DocRead(doc->GetStream());
        Verify("document", r);
        DocFree(r);
        doc->Close();
    }
    for (auto _ : state) {
        AObjDoc* doc = DocWrite(src);
        ONode* r = DocRead(doc->GetStream());
        benchmark::DoNotOptimize(r);
        DocFree(r);
        doc->Close();
    }
    Count(state);
}
BENCHMARK(BM_ObjDocRoundTrip)->Unit(benchmark::kMillisecond);

void BM_ObjDocCerealRoundTrip(benchmark::State& state) {
    std::shared_ptr<CNode> src = CerealSource();
    {
        std::stringstream ss;
        CerealWrite(ss, src);
        std::shared_ptr<CNode> r = CerealRead(ss);
        Verify("cereal", r.get());
        CerealFree(r);
    }
    for (auto _ : state) {
        std::stringstream ss;
        CerealWrite(ss, src);
        std::shared_ptr<CNode> r = CerealRead(ss);
        benchmark::DoNotOptimize(r.get());
        CerealFree(r);
    }
    Count(state);
}
BENCHMARK(BM_ObjDocCerealRoundTrip)->Unit(benchmark::kMillisecond);

void BM_ObjDocBoostRoundTrip(benchmark::State& state) {
    BNode* src = BoostSource();
    {
        std::stringstream ss;
        BoostWrite(ss, src);
        BNode* r = BoostRead(ss);
        Verify("Boost", r);
        BoostFree(r);
    }
    for (auto _ : state) {
        std::stringstream ss;
        BoostWrite(ss, src);
        BNode* r = BoostRead(ss);
        benchmark::DoNotOptimize(r);
        BoostFree(r);
    }
    Count(state);
}
BENCHMARK(BM_ObjDocBoostRoundTrip)->Unit(benchmark::kMillisecond);

// ---- Writing only (into a fresh stream each time) ----------------------------

void BM_ObjDocWrite(benchmark::State& state) {
    ONode* src = DocSource();
    for (auto _ : state) {
        AObjDoc* doc = DocWrite(src);
        benchmark::DoNotOptimize(doc->GetStream()->GetLength());
        doc->Close();
    }
    Count(state);
}
BENCHMARK(BM_ObjDocWrite)->Unit(benchmark::kMillisecond);

void BM_ObjDocCerealWrite(benchmark::State& state) {
    std::shared_ptr<CNode> src = CerealSource();
    for (auto _ : state) {
        std::stringstream ss;
        CerealWrite(ss, src);
        benchmark::DoNotOptimize(ss.tellp());
    }
    Count(state);
}
BENCHMARK(BM_ObjDocCerealWrite)->Unit(benchmark::kMillisecond);

void BM_ObjDocBoostWrite(benchmark::State& state) {
    BNode* src = BoostSource();
    for (auto _ : state) {
        std::stringstream ss;
        BoostWrite(ss, src);
        benchmark::DoNotOptimize(ss.tellp());
    }
    Count(state);
}
BENCHMARK(BM_ObjDocBoostWrite)->Unit(benchmark::kMillisecond);

// ---- Reading only (from bytes written once), the read graph freed -----------

void BM_ObjDocRead(benchmark::State& state) {
    AObjDoc* doc = DocWrite(DocSource());
    for (auto _ : state) {
        ONode* r = DocRead(doc->GetStream());
        benchmark::DoNotOptimize(r);
        DocFree(r);
    }
    doc->Close();
    Count(state);
}
BENCHMARK(BM_ObjDocRead)->Unit(benchmark::kMillisecond);

void BM_ObjDocCerealRead(benchmark::State& state) {
    std::stringstream out;
    CerealWrite(out, CerealSource());
    std::string bytes = out.str();
    for (auto _ : state) {
        ByteView view(bytes);
        std::istream in(&view);
        std::shared_ptr<CNode> r = CerealRead(in);
        benchmark::DoNotOptimize(r.get());
        CerealFree(r);
    }
    Count(state);
}
BENCHMARK(BM_ObjDocCerealRead)->Unit(benchmark::kMillisecond);

void BM_ObjDocBoostRead(benchmark::State& state) {
    std::stringstream out;
    BoostWrite(out, BoostSource());
    std::string bytes = out.str();
    for (auto _ : state) {
        ByteView view(bytes);
        std::istream in(&view);
        BNode* r = BoostRead(in);
        benchmark::DoNotOptimize(r);
        BoostFree(r);
    }
    Count(state);
}
BENCHMARK(BM_ObjDocBoostRead)->Unit(benchmark::kMillisecond);

}  // namespace
