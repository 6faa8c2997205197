// Undoing and redoing one large level: a level that makes 80,000 nodes and
// deletes 80,000 others against a level that only makes 80,000. The undo
// takes the made nodes out and makes the deleted ones again; the redo does
// the reverse. Counters: the time of the mixed level's undo and redo, and
// its ratio to the time of the level that only makes (about 2 when replays
// stay linear in the number of objects).
#include <chrono>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "ovcore/undo/AUndoMgrMem.h"

#include "UndoBenchSupport.h"
#include "tests/undo/UndoNode.h"

namespace {

using undotest::UNode;

constexpr int kObjects = 80000;

// Seconds to undo and redo one level that makes kObjects nodes and, with
// deletes, deletes as many made before it.
double ReplaySeconds(bool deletes) {
    AUndoMgrMem* mgr = AUndoMgrMem::New(4);
    AUndoMgr::SetUndoMgr(mgr);
    mgr->SavePoint(nullptr);
    std::vector<UNode*> old;
    if (deletes)
        for (int i = 0; i < kObjects; ++i) old.push_back(UNode::New(i));
    mgr->SavePoint(nullptr);
    std::vector<UNode*> made;
    for (int i = 0; i < kObjects; ++i) made.push_back(UNode::New(kObjects + i));
    for (UNode* n : old) n->Dispose();
    const auto start = std::chrono::steady_clock::now();
    mgr->Undo();
    mgr->Redo();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // The redo made the made nodes again: they are the manager's to list.
    std::vector<AUndoable*> live;
    for (int32_t id = 1; id <= mgr->GetLastLifeID(); ++id)
        if (AUndoable* n = mgr->FindObjectByLifeID(id)) live.push_back(n);
    for (AUndoable* n : live) n->Dispose();
    AUndoMgr::SetUndoMgr(nullptr);
    mgr->Dispose();
    return took.count();
}

void BM_UndoLevelThatMakesAndDeletes(benchmark::State& state) {
    ubench::BringUpUndo();
    double ratio = 0;
    for (auto _ : state) {
        const double mixed = ReplaySeconds(true);
        const double makesOnly = ReplaySeconds(false);
        state.SetIterationTime(mixed);
        ratio = mixed / makesOnly;
    }
    state.counters["ratio to makes only"] = ratio;
    state.counters["objects"] = 2.0 * kObjects;
}
BENCHMARK(BM_UndoLevelThatMakesAndDeletes)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
