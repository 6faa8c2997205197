// Recording, undoing and redoing 10,000 small edits (one value change per
// level) on a 1,000-node graph of undoable nodes: the memory undo manager
// against a baseline that keeps, per edit, std::vector copies of the
// changed node's stream bytes before and after, and restores them through
// the same stream format. Counters: edits per second (record + undo + redo
// of each edit) and the bytes a level holds.
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "ovcore/mem/OvHandle.h"
#include "ovcore/objsys/APortable.h"
#include "ovcore/stream/AMemStream.h"
#include "ovcore/undo/AUndoLayer.h"
#include "ovcore/undo/AUndoMgrMem.h"

#include "UndoBenchSupport.h"
#include "tests/undo/UndoNode.h"

namespace {

using undotest::UNode;

constexpr int kNodes = 1000;
constexpr int kEdits = 10000;

// The graph: node i refers to node i + 1 and to a random node.
std::vector<UNode*> MakeGraph(bool undoable) {
    std::mt19937 rng(7);
    std::vector<UNode*> n(kNodes);
    for (int i = 0; i < kNodes; ++i) n[i] = UNode::New(i, undoable);
    for (int i = 0; i < kNodes; ++i) {
        n[i]->a = i + 1 < kNodes ? n[i + 1] : nullptr;
        n[i]->b = n[rng() % kNodes];
    }
    return n;
}

void FreeGraph(std::vector<UNode*>& n) {
    for (UNode* node : n) node->Dispose();
    n.clear();
}

std::vector<int> EditTargets() {
    std::mt19937 rng(11);
    std::vector<int> t(kEdits);
    for (int& i : t) i = static_cast<int>(rng() % kNodes);
    return t;
}

void BM_UndoMgrMem(benchmark::State& state) {
    ubench::BringUpUndo();
    const std::vector<int> targets = EditTargets();
    double perLevel = 0;
    for (auto _ : state) {
        AUndoMgrMem* mgr = AUndoMgrMem::New(kEdits + 1);
        AUndoMgr::SetUndoMgr(mgr);
        std::vector<UNode*> n = MakeGraph(true);
        for (int e = 0; e < kEdits; ++e) {
            mgr->SavePoint(nullptr);
            n[targets[e]]->SetValue(e);
        }
        // Measuring walks every level: not part of the work timed.
        state.PauseTiming();
        perLevel = double(mgr->Size()) / double(mgr->NumLevels(0));
        state.ResumeTiming();
        for (int e = 0; e < kEdits; ++e) mgr->Undo();
        for (int e = 0; e < kEdits; ++e) mgr->Redo();
        benchmark::DoNotOptimize(n[targets[0]]->value);
        // The manager goes first (the nodes lose their life ids), then the
        // nodes, which no manager records any more.
        AUndoMgr::SetUndoMgr(nullptr);
        mgr->Dispose();
        FreeGraph(n);
    }
    state.counters["edits/s"] =
        benchmark::Counter(double(kEdits) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bytes/level"] = perLevel;
}
BENCHMARK(BM_UndoMgrMem)->Unit(benchmark::kMillisecond);

// The floor a level sets: each edit makes and disposes of three levels (the
// level recorded, the inverse levels of its undo and of its redo), each with
// its descriptor and its block stream's table and first 2048-byte block.
void BM_UndoLevelFloor(benchmark::State& state) {
    ubench::BringUpUndo();
    for (auto _ : state) {
        for (int e = 0; e < kEdits; ++e) {
            for (int k = 0; k < 3; ++k) {
                AUndoLayer* layer = AUndoLayer::New(nullptr, nullptr);
                benchmark::DoNotOptimize(layer);
                layer->Dispose();
            }
        }
    }
    state.counters["edits/s"] =
        benchmark::Counter(double(kEdits) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UndoLevelFloor)->Unit(benchmark::kMillisecond);

// ---- the baseline: stream bytes of each changed node in std::vectors

std::vector<UNode*>* gNodes = nullptr;

void WriteIndex(void*, AStream* s, const char* label, APortable* o) {
    s->WriteLong(label, o ? static_cast<UNode*>(o)->GetDomainData() : -1);
}
void WriteMark(void*, AStream* s, int32_t, char version) { s->WriteChar("version", version); }
char ReadMark(void*, AStream* s, int32_t) { return s->ReadChar("version"); }
APortable* ReadIndex(void*, AStream* s, const char* label) {
    const int32_t i = s->ReadLong(label);
    return i < 0 ? nullptr : (*gNodes)[static_cast<size_t>(i)];
}

struct Snap {
    int node;
    std::vector<uint8_t> bytes;
};

class Imager {
public:
    Imager() {
        stream = AVariMemStream::New(OvNewHandle(0));
        stream->SetDisposeMem(1);
        stream->SetPtrFuncW(WriteIndex, nullptr);
        stream->SetPtrFuncR(ReadIndex, nullptr);
        stream->SetClassFuncW(WriteMark, nullptr);
        stream->SetClassFuncR(ReadMark, nullptr);
        stream->SetUseTags(1);  // as the undo layers write
        desc = AUndoDesc::New();
    }
    ~Imager() {
        desc->Dispose();
        stream->Dispose();
    }
    Imager(const Imager&) = delete;
    Imager& operator=(const Imager&) = delete;

    Snap Take(int node) {
        stream->SetPosition(0);
        (*gNodes)[static_cast<size_t>(node)]->PutObjectToStream(stream, desc);
        const int32_t len = stream->GetPosition();
        Handle h = stream->GetBuf();
        return {node, std::vector<uint8_t>(*h, *h + len)};
    }
    void Restore(const Snap& s) {
        stream->SetPosition(0);
        stream->Write(const_cast<uint8_t*>(s.bytes.data()), static_cast<int32_t>(s.bytes.size()));
        stream->SetPosition(0);
        (*gNodes)[static_cast<size_t>(s.node)]->GetObjectFromStream(stream, desc);
    }

private:
    AVariMemStream* stream;
    AIODesc* desc;
};

void BM_VectorSnapshots(benchmark::State& state) {
    ubench::BringUpUndo();
    const std::vector<int> targets = EditTargets();
    double perLevel = 0;
    for (auto _ : state) {
        std::vector<UNode*> n = MakeGraph(false);
        for (int i = 0; i < kNodes; ++i) n[i]->SetDomainData(i);
        gNodes = &n;
        Imager imager;
        std::vector<Snap> past;
        std::vector<Snap> future;
        size_t bytes = 0;
        for (int e = 0; e < kEdits; ++e) {
            past.push_back(imager.Take(targets[e]));
            bytes += past.back().bytes.capacity() + sizeof(Snap);
            n[targets[e]]->SetValue(e);
        }
        perLevel = double(bytes) / kEdits;
        for (int e = 0; e < kEdits; ++e) {
            future.push_back(imager.Take(past.back().node));
            imager.Restore(past.back());
            past.pop_back();
        }
        for (int e = 0; e < kEdits; ++e) {
            past.push_back(imager.Take(future.back().node));
            imager.Restore(future.back());
            future.pop_back();
        }
        benchmark::DoNotOptimize(n[targets[0]]->value);
        gNodes = nullptr;
        FreeGraph(n);
    }
    state.counters["edits/s"] =
        benchmark::Counter(double(kEdits) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bytes/level"] = perLevel;
}
BENCHMARK(BM_VectorSnapshots)->Unit(benchmark::kMillisecond);

}  // namespace
