// libFuzzer entry for the readers of the 2-3 trees: each input is a whole
// document stream (an object document, or an IFF document), opened with
// ADomain::OpenFromStream and read with CopyOut, once keeping placeholders
// of unregistered classes and once dropping them. An XError and a failed
// assertion are accepted outcomes. A fault aborts: a sanitizer report, a
// crash or a hang; an object document whose read failed leaving an object
// alive, or the memory layer's counters not back where they were once the
// input's objects are disposed of; a tree a host can reach from the root
// that is not whole (shape, places, counts and sums, the leaf chain, the
// items, a walk from hint 0 that ends after NumItems steps, fetches that
// agree with the walk); a root tree that does not write to a new document
// and read back whole with as many items.
#include "fuzz/TreesFuzz.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "ovcore/init/ObjectSystemClassInit.h"
#include "ovcore/mem/OvHandle.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/objsys/ADomain.h"
#include "ovcore/objsys/AObjDoc.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/MBTable.h"
#include "ovcore/runtime/ThreadContext.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AMemStream.h"
#include "ovcore/trees/A23NodeAC.h"
#include "ovcore/trees/A23Tree16.h"
#include "ovcore/trees/A23TreeAC.h"
#include "ovcore/trees/A23TreeClassInit.h"

#include "fuzz/FuzzGraph.h"

namespace {

using ovfuzz::MemCounts;
using ovfuzz::MemNow;

[[noreturn]] void Fault(const char* what) { ovfuzz::Fault("TreesFuzz", what); }

unsigned char GoOn(char*, char*, int32_t) {
    FtlClearFatalError();
    return 0;
}

// ---- whole trees, checked apart from the library's own check

struct Sums {
    int64_t count;
    uint32_t value;
};

class PointerTreeCheck {
public:
    explicit PointerTreeCheck(bool accumulating) : ac_(accumulating) {}
    std::vector<const A23Node*> Run(const A23Tree* t) {
        tree_ = t;
        if (t->Top()) (void)Node(t->Top(), nullptr, 0);
        if (t->First() != (leaves_.empty() ? nullptr : leaves_.front()) ||
            t->Last() != (leaves_.empty() ? nullptr : leaves_.back()))
            Fault("a tree's first or last leaf is not its end of the leaves");
        for (size_t i = 0; i < leaves_.size(); ++i)
            if (leaves_[i]->Prev() != (i ? leaves_[i - 1] : nullptr) ||
                leaves_[i]->Next() != (i + 1 < leaves_.size() ? leaves_[i + 1] : nullptr))
                Fault("a tree's leaf chain is not its leaves in order");
        return leaves_;
    }

private:
    static uint32_t Value(const A23Node* n) {
        return static_cast<uint32_t>(static_cast<const A23NodeAC*>(n)->iValue);
    }
    Sums Node(const A23Node* n, const A23Node* parent, int depth) {
        if (depth > 64 || !seen_.insert(n).second) Fault("a tree's node has two places");
        if (ac_ && !n->IsInstanceOf("A23NodeAC")) Fault("an accumulating tree holds a plain node");
        if (n->iParent != parent) Fault("a tree's node names another parent");
        if (n->IsLeaf()) {
            if (n->iCount != 1) Fault("a tree's leaf does not count 1");
            if (leafDepth_ < 0) leafDepth_ = depth;
            if (depth != leafDepth_) Fault("a tree's leaves lie at two depths");
            if (void* item = n->iChild[0]) {
                auto* object = static_cast<AObject*>(item);
                if (object == tree_ || !object->IsInstanceOf("AUndoable") ||
                    object->IsInstanceOf("A23Node") || !items_.insert(item).second)
                    Fault("a tree's item is not an AUndoable of its own leaf");
            }
            leaves_.push_back(n);
            return {1, ac_ ? Value(n) : 0};
        }
        if (!n->Child(0) || !n->Child(1)) Fault("a tree's internal node has fewer than two children");
        Sums sum{0, 0};
        for (int i = 0; i < 3 && n->Child(i); ++i) {
            const Sums c = Node(n->Child(i), n, depth + 1);
            sum.count += c.count;
            sum.value += c.value;
        }
        if (sum.count != n->iCount || (ac_ && sum.value != Value(n)))
            Fault("a tree's count or sum is not its children's");
        return sum;
    }

    const bool ac_;
    const A23Tree* tree_ = nullptr;
    int leafDepth_ = -1;
    std::vector<const A23Node*> leaves_;
    std::set<const A23Node*> seen_;
    std::set<const void*> items_;
};

class CompactTreeCheck {
public:
    explicit CompactTreeCheck(const A23Tree16* t) : t_(t) {}
    std::vector<uint16_t> Run() {
        if (t_->TopNum()) (void)Node(t_->TopNum(), 0, 0);
        if (t_->FirstNum() != (leaves_.empty() ? 0 : leaves_.front()) ||
            t_->LastNum() != (leaves_.empty() ? 0 : leaves_.back()))
            Fault("a compact tree's first or last leaf is not its end of the leaves");
        for (size_t i = 0; i < leaves_.size(); ++i) {
            const A23Node16 r = t_->GetRecord(leaves_[i]);
            if (r.child[0] != (i ? leaves_[i - 1] : 0) ||
                r.child[1] != (i + 1 < leaves_.size() ? leaves_[i + 1] : 0))
                Fault("a compact tree's leaf chain is not its leaves in order");
        }
        int steps = 0;
        for (uint16_t f = t_->FreeNum(); f; f = t_->GetRecord(f).child[1])
            if (++steps > t_->NumRecords() || !seen_.insert(f).second || t_->GetRecord(f).count != 0)
                Fault("a compact tree's free list holds a record in use");
        return leaves_;
    }

private:
    Sums Node(uint16_t n, uint16_t parent, int depth) {
        const A23Node16 r = t_->GetRecord(n);
        if (depth > 64 || n > t_->NumRecords() || !seen_.insert(n).second)
            Fault("a compact tree's record has two places");
        if (r.parent != parent) Fault("a compact tree's record names another parent");
        if (r.count == 1) {
            if (leafDepth_ < 0) leafDepth_ = depth;
            if (depth != leafDepth_) Fault("a compact tree's leaves lie at two depths");
            if (r.value < 0) Fault("a compact tree's leaf has a negative value");
            leaves_.push_back(n);
            return {1, static_cast<uint32_t>(r.value)};
        }
        if (!r.child[0] || !r.child[1]) Fault("a compact tree's internal record has fewer than two children");
        Sums sum{0, 0};
        for (uint16_t c : r.child) {
            if (!c) continue;
            const Sums s = Node(c, n, depth + 1);
            sum.count += s.count;
            sum.value += s.value;
        }
        if (sum.count != r.count || sum.value != static_cast<uint32_t>(r.value))
            Fault("a compact tree's count or sum is not its children's");
        return sum;
    }

    const A23Tree16* t_;
    int leafDepth_ = -1;
    std::vector<uint16_t> leaves_;
    std::set<uint16_t> seen_;
};

// The walk from hint 0 until IsPastEnd, both ways, and the fetches
// by index, which must meet the leaves in order.
template <class Fetch>
void Walk(A23Tree* t, const std::vector<intptr_t>& leaves, Fetch fetchIndex) {
    if (t->NumItems() != static_cast<int32_t>(leaves.size())) Fault("a tree's count is not its leaves'");
    size_t steps = 0;
    intptr_t hint = 0;
    for (t->GetNext(&hint); !t->IsPastEnd(hint); t->GetNext(&hint))
        if (steps >= leaves.size() || hint != leaves[steps++])
            Fault("a walk does not meet the leaves in order");
    if (steps != leaves.size()) Fault("a walk ends early");
    for (t->GetPrevious(&hint); !t->IsPastEnd(hint); t->GetPrevious(&hint))
        if (steps == 0 || hint != leaves[--steps]) Fault("a backward walk does not meet the leaves in order");
    for (size_t i = 0; i < leaves.size(); ++i)
        if (fetchIndex(static_cast<int32_t>(i)) != leaves[i]) Fault("a fetch by index misses its leaf");
}

void CheckWhole(AObject* object) {
    auto* t = static_cast<A23Tree*>(object);
    if (object->IsInstanceOf("A23Tree16")) {
        auto* c = static_cast<A23Tree16*>(t);
        const std::vector<uint16_t> records = CompactTreeCheck(c).Run();
        const std::vector<intptr_t> leaves(records.begin(), records.end());
        Walk(t, leaves, [&](int32_t i) {
            ItemInfoAC info{};
            c->FetchByIndex(i, &info);
            return info.hint;
        });
        return;
    }
    const bool ac = object->IsInstanceOf("A23TreeAC");
    std::vector<intptr_t> leaves;
    for (const A23Node* l : PointerTreeCheck(ac).Run(t)) leaves.push_back(reinterpret_cast<intptr_t>(l));
    Walk(t, leaves, [&](int32_t i) {
        if (!ac) {
            intptr_t hint = 0;
            t->GetNth(i, &hint);
            return hint;
        }
        ItemInfoAC info{};
        static_cast<A23TreeAC*>(t)->FetchByIndex(i, &info);
        return info.hint;
    });
}

// The trees a host can reach from the root: the root, the objects a
// TreePair holds, and the items of every tree reached that are trees.
void CheckReachable(APortable* object, std::set<APortable*>& seen) {
    if (!object || seen.size() > 4096 || !seen.insert(object).second) return;
    if (object->IsInstanceOf("TreePair")) {
        CheckReachable(static_cast<treedoc::TreePair*>(object)->a, seen);
        CheckReachable(static_cast<treedoc::TreePair*>(object)->b, seen);
    }
    if (!object->IsInstanceOf("A23Tree")) return;
    CheckWhole(object);
    auto* t = static_cast<A23Tree*>(object);
    intptr_t hint = 0;
    for (void* item = t->GetNext(&hint); !t->IsPastEnd(hint); item = t->GetNext(&hint))
        if (item) CheckReachable(static_cast<APortable*>(static_cast<AObject*>(item)), seen);
}

// ---- reading

// Opens and reads one document from a stream over size bytes; the domain is
// closed whatever happened. Answers the root; raises what reading raises.
APortable* ReadDocument(const uint8_t* data, int32_t size, bool* objectDocument) {
    Handle h = OvNewHandle(size);
    if (size > 0) std::memcpy(*h, data, static_cast<size_t>(size));
    AMemStream* stream = nullptr;
    OvCatchGuard([&] { stream = AMemStream::New(h, size); }, [&] { OvDisposeHandle(h); });
    stream->SetDisposeMem(1);
    ADomain* domain = ADomain::OpenFromStream(stream, 1);  // owns the stream from here on
    *objectDocument = domain->IsInstanceOf("AObjDoc");
    APortable* root = nullptr;
    OvCatchGuard([&] { root = domain->CopyOut(); }, [&] { domain->Close(); });
    domain->Close();
    return root;
}

// A root tree that was read writes to a new document and reads back whole,
// with as many items; what the second read makes joins the tally.
void WriteAndReadBack(A23Tree* root) {
    AVariMemStream* mem = AVariMemStream::New(OvNewHandle(0));
    mem->SetDisposeMem(1);
    AObjDoc* doc = AObjDoc::New(mem, 0, 0);
    bool ok = true;
    APortable* back = nullptr;
    try {
        doc->CopyIn(root);
        std::vector<uint8_t> bytes(*mem->GetBuf(), *mem->GetBuf() + mem->GetLength());
        bool objectDocument = true;
        back = ReadDocument(bytes.data(), static_cast<int32_t>(bytes.size()), &objectDocument);
    } catch (const XError&) {
        ok = false;
    }
    doc->Close();
    mem->Dispose();
    if (!ok || !back || !back->IsInstanceOf(root->ClassName()) ||
        static_cast<A23Tree*>(back)->NumItems() != root->NumItems())
        Fault("a tree that was read did not write and read back");
    CheckWhole(back);
}

}  // namespace

namespace ovfuzz {

void BringUpTrees() {
    static bool done = false;
    if (done) return;
    done = true;
    MBInit();
    ThreadContext::Initialize(ThreadContext::MultiThreaded);
    OvMemInit();
    FtlInstall(&GoOn);
    ObjectSystemClassInit();
    SetDefaultFileCreator(0x4F56465A);  // 'OVFZ'
    A23TreeClassInit();
    A23Tree16::ClassInit();
    treedoc::TreeItem::PCRegister();
    treedoc::TreePair::PCRegister();
}

}  // namespace ovfuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

/// libFuzzer calls this before the first input: the registry the bring-up
/// makes lives to the end and is no input's leak.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ovfuzz::BringUpTrees();
    return 0;
}

/// Reads data as a document in both reader modes, checks every tree it
/// made, and disposes of what it made. Raises nothing: an XError of the
/// read is an accepted outcome; a fault aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ovfuzz::BringUpTrees();
    if (size > 1u << 20) return 0;  // streams count in 32 bits; a megabyte holds any tree here
    for (unsigned char noUnknowns : {0, 1}) {
        AObjDoc::SetNoUnknowns(noUnknowns);
        const MemCounts before = MemNow();
        ovfuzz::BeginTally();
        APortable* root = nullptr;
        bool failed = false;
        bool objectDocument = false;
        try {
            root = ReadDocument(data, static_cast<int32_t>(size), &objectDocument);
        } catch (const XError&) {
            failed = true;
        }
        // The IFF reader leaves a failed chunk's children to it: swept below.
        if (failed && objectDocument && ovfuzz::LiveCount() != 0) Fault("a failed read left objects alive");
        if (!failed) {
            std::set<APortable*> seen;
            CheckReachable(root, seen);
            if (root && root->IsInstanceOf("A23Tree")) {
                WriteAndReadBack(static_cast<A23Tree*>(root));
                static_cast<A23Tree*>(root)->DisposeAll();
            }
        }
        ovfuzz::SweepTally();
        if (!(MemNow() == before)) Fault("the memory layer's counters changed: something leaked");
    }
    AObjDoc::SetNoUnknowns(0);
    return 0;
}
