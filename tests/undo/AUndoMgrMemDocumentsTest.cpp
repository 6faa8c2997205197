// Two memory undo managers, one per document, installed in turn (and one
// replaced by a new manager): every history operation after each of the
// interleavings that mixed the documents up, checked step by step against a
// model of what each document's Undo and Redo must restore. Under the
// sanitizers the clean-up also shows that nothing was freed twice or
// written after it was freed.
//
// The model: each node has a key (its value / 1000) and a state (version =
// value % 1000, the keys its references name). A document's level maps each
// key it touched to the key's state when the level first saw it (none: the
// node did not exist). Undo takes the newest level of the document, records
// the present state of those keys into a level of the redo side, and puts
// the level's states back; Redo mirrors it. References to a node that does
// not exist read as none (images name nodes by life id; the host's Unplug
// drops its references to a node an undo takes out).
#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/objsys/AUndoMgr.h"
#include "ovcore/undo/AUndoMgrMem.h"

#include "FakeTime.h"
#include "TestSupport.h"
#include "UndoNode.h"

namespace {
namespace OVTEST_FILE {

using undotest::UNode;

constexpr int32_t kLevels = 10;

struct State {
    int32_t version = 0;
    int32_t a = 0;  // keys, 0 for none
    int32_t b = 0;
    bool operator==(const State&) const = default;
};
using Graph = std::map<int32_t, State>;
using Level = std::map<int32_t, std::optional<State>>;

struct DocModel {
    std::vector<Level> past;  // newest last
    std::vector<Level> future;
    size_t maxLevels = kLevels;
};

enum class Op {
    Install,  // doc (-1: none)
    Mark,     // SavePoint
    Create,   // key
    Set,      // key, version
    LinkA,    // key, target key (0: none)
    Destroy,  // key (references to it dropped first, as recorded changes)
    Undo,
    Redo,
    UndoToTime,  // every past level
    RedoToTime,  // every future level
    Abort,
    Merge,
    Clear,
    ClearPast,
    ClearFuture,
    MaxLevels1,
    Wring,
    Replace,  // the document's manager disposed of and a new one made
};

struct Step {
    Op op;
    int32_t doc = 0;
    int32_t key = 0;
    int32_t arg = 0;
};

// The nodes alive now, by key, for the host's Unplug.
std::map<int32_t, UNode*>* gLive = nullptr;

// The host drops its references to a node a replay takes out.
void DropReferences(UNode* gone) {
    if (!gLive) return;
    for (auto& [key, node] : *gLive) {
        if (node->a == gone) node->a = nullptr;
        if (node->b == gone) node->b = nullptr;
    }
}

int32_t KeyOf(const UNode* n) { return n ? n->value / 1000 : 0; }

class TwoDocuments : public ::testing::Test {
protected:
    void SetUp() override {
        ovtest::BringUpMemory();
        UNode::Register();
        StartWorld();
    }
    void TearDown() override { EndWorld(); }

    // Each case in a world of its own: two managers, no node.
    void StartWorld() {
        installedDoc = -1;
        graph.clear();
        doc[0] = doc[1] = DocModel{};
        orphans.clear();
        live.clear();
        before = ovtest::MemNow();
        for (auto& m : mgr) m = AUndoMgrMem::New(kLevels);
        gLive = &live;
        UNode::onUnplug = DropReferences;
    }
    void EndWorld() {
        // Every node goes while the managers live, then the managers.
        if (!mgr[0]) return;
        gLive = nullptr;  // no Unplug walks the nodes that go
        AUndoMgr::SetUndoMgr(mgr[0]);
        for (auto& [key, node] : live) node->Dispose();
        live.clear();
        AUndoMgr::SetUndoMgr(nullptr);
        for (auto& m : mgr) {
            if (m) m->Dispose();
            m = nullptr;
        }
        UNode::onUnplug = nullptr;
        gLive = nullptr;
        EXPECT_EQ(ovtest::MemNow(), before);
    }

    // ---- the model

    int32_t installedDoc = -1;
    Graph graph;
    DocModel doc[2];

    void RecordChange(int32_t key) {
        if (installedDoc < 0) return;
        DocModel& d = doc[installedDoc];
        d.future.clear();
        if (d.past.empty() || d.past.back().count(key)) return;
        auto it = graph.find(key);
        d.past.back()[key] = it == graph.end() ? std::nullopt : std::optional<State>(it->second);
    }
    void Normalise() {
        for (auto& [key, s] : graph) {
            if (s.a && !graph.count(s.a)) s.a = 0;
            if (s.b && !graph.count(s.b)) s.b = 0;
        }
    }
    static void Cap(std::vector<Level>& list, size_t maxLevels) {
        while (list.size() > maxLevels) list.erase(list.begin());
    }
    // One replay from `from` to `to`; false when there is nothing left.
    bool Replay(std::vector<Level>& from, std::vector<Level>& to, size_t maxLevels) {
        if (from.empty()) return false;
        const Level level = from.back();
        from.pop_back();
        Level inverse;
        for (const auto& [key, was] : level) {
            auto it = graph.find(key);
            if (it != graph.end())
                inverse[key] = it->second;
            else if (was)
                inverse[key] = std::nullopt;
        }
        for (const auto& [key, was] : level) {
            if (was)
                graph[key] = *was;
            else
                graph.erase(key);
        }
        to.push_back(inverse);
        Cap(to, maxLevels);
        Normalise();
        return true;
    }
    // Applies a history step to the model; false when it must raise
    // "UNDO_NOTHING_LEFT".
    bool ModelHistory(const Step& s) {
        DocModel& d = doc[s.doc];
        switch (s.op) {
            case Op::Mark:
                d.past.emplace_back();
                Cap(d.past, d.maxLevels);
                return true;
            case Op::Undo: return Replay(d.past, d.future, d.maxLevels);
            case Op::Redo: return Replay(d.future, d.past, d.maxLevels);
            case Op::UndoToTime:
                while (Replay(d.past, d.future, d.maxLevels)) {
                }
                return true;
            case Op::RedoToTime:
                while (Replay(d.future, d.past, d.maxLevels)) {
                }
                return true;
            case Op::Abort:
                if (!Replay(d.past, d.future, d.maxLevels)) return false;
                d.future.clear();
                return true;
            case Op::Merge:
                if (d.past.size() >= 2) {
                    const Level cur = d.past.back();
                    d.past.pop_back();
                    for (const auto& [key, was] : cur) d.past.back().insert({key, was});
                } else if (!d.past.empty()) {
                    d.past.pop_back();
                }
                return true;
            case Op::Clear:
                d.past.clear();
                d.future.clear();
                return true;
            case Op::ClearPast: d.past.clear(); return true;
            case Op::ClearFuture: d.future.clear(); return true;
            case Op::MaxLevels1:
                d.maxLevels = 1;
                Cap(d.past, 1);
                Cap(d.future, 1);
                return true;
            case Op::Wring:
                while (d.past.size() > 1) d.past.erase(d.past.begin());
                return true;
            case Op::Replace: d = DocModel{}; return true;
            default: return true;
        }
    }

    // ---- the system

    AUndoMgrMem* mgr[2] = {};
    std::map<int32_t, UNode*> live;  // by key
    std::vector<UNode*> orphans;     // alive, listed by no manager
    int32_t maxLifeID = 0;
    ovtest::MemCounts before;
    const ovtest::FixedWallClock clock{1000};

    UNode* Node(int32_t key) {
        auto it = live.find(key);
        EXPECT_NE(it, live.end()) << "no node " << key;
        return it == live.end() ? nullptr : it->second;
    }
    void SetLink(UNode* n, int32_t field, UNode* target) {
        if (field == 0) n->SetA(target);
        if (field == 1) n->SetB(target);
    }

    void RunHost(const Step& s) {
        switch (s.op) {
            case Op::Install:
                installedDoc = s.doc;
                AUndoMgr::SetUndoMgr(s.doc < 0 ? nullptr : mgr[s.doc]);
                return;
            case Op::Create:
                live[s.key] = UNode::New(s.key * 1000);
                RecordChange(s.key);
                graph[s.key] = State{};
                return;
            case Op::Set:
                Node(s.key)->SetValue(s.key * 1000 + s.arg);
                RecordChange(s.key);
                graph[s.key].version = s.arg;
                return;
            case Op::LinkA:
                Node(s.key)->SetA(s.arg ? Node(s.arg) : nullptr);
                RecordChange(s.key);
                graph[s.key].a = s.arg;
                return;
            case Op::Destroy: {
                UNode* gone = Node(s.key);
                for (auto& [key, state] : graph) {
                    for (int32_t field = 0; field < 2; ++field) {
                        int32_t& ref = field == 0 ? state.a : state.b;
                        if (ref != s.key) continue;
                        SetLink(live[key], field, nullptr);
                        RecordChange(key);
                        ref = 0;
                    }
                }
                RecordChange(s.key);
                graph.erase(s.key);
                live.erase(s.key);
                gone->Dispose();
                return;
            }
            default: return;
        }
    }

    void RunHistory(const Step& s) {
        AUndoMgrMem* m = mgr[s.doc];
        const bool expected = ModelHistory(s);
        std::string code = ovtest::RaisedCode([&] {
            switch (s.op) {
                case Op::Mark: m->SavePoint(const_cast<char*>("step")); break;
                case Op::Undo: m->Undo(); break;
                case Op::Redo: m->Redo(); break;
                case Op::UndoToTime: m->UndoToTime(0); break;
                case Op::RedoToTime: m->RedoToTime(2000); break;
                case Op::Abort: m->Abort(); break;
                case Op::Merge: m->MergeSavePoint(); break;
                case Op::Clear: m->Clear(); break;
                case Op::ClearPast: m->ClearPast(); break;
                case Op::ClearFuture: m->ClearFuture(); break;
                case Op::MaxLevels1: m->SetMaxLevels(1); break;
                case Op::Wring: (void)m->WringMemory(0x7FFFFFFF, 1); break;
                case Op::Replace: Replace(s.doc); break;
                default: break;
            }
        });
        EXPECT_EQ(code, expected ? "" : "UNDO_NOTHING_LEFT");
    }

    void Replace(int32_t d) {
        const bool installed = AUndoMgr::GetUndoMgr() == mgr[d];
        maxLifeID = std::max(maxLifeID, mgr[d]->GetLastLifeID());
        if (installed) AUndoMgr::SetUndoMgr(nullptr);
        mgr[d]->Dispose();
        mgr[d] = AUndoMgrMem::New(kLevels);
        if (installed) AUndoMgr::SetUndoMgr(mgr[d]);
        // The nodes only that manager listed are alive and listed by none.
        for (auto& [key, node] : live)
            if (!Listed(node)) orphans.push_back(node);
    }

    bool Listed(const UNode* n) {
        const int32_t id = n->GetLifeID();
        return id != 0 && (mgr[0]->FindObjectByLifeID(id) == n || mgr[1]->FindObjectByLifeID(id) == n);
    }

    // The nodes alive now: those the managers know (one object per life id)
    // and those no manager knows.
    std::string Refresh() {
        for (auto& m : mgr) maxLifeID = std::max(maxLifeID, m->GetLastLifeID());
        std::map<int32_t, UNode*> now;
        std::string problems;
        auto add = [&](UNode* n) {
            auto [it, added] = now.insert({KeyOf(n), n});
            if (!added && it->second != n) problems += " two nodes of key " + std::to_string(KeyOf(n));
        };
        for (int32_t id = 1; id <= maxLifeID; ++id) {
            auto* n0 = static_cast<UNode*>(mgr[0]->FindObjectByLifeID(id));
            auto* n1 = static_cast<UNode*>(mgr[1]->FindObjectByLifeID(id));
            if (n0 && n1 && n0 != n1) problems += " two objects of life id " + std::to_string(id);
            if (n0) add(n0);
            if (n1) add(n1);
        }
        // A node no manager lists is out of every replay's reach: alive.
        std::vector<UNode*> still;
        for (UNode* n : orphans)
            if (!Listed(n)) {
                add(n);
                still.push_back(n);
            }
        orphans = still;
        live = now;
        return problems;
    }

    // The nodes against the model; references must name live nodes.
    std::string Compare() {
        std::string out = Refresh();
        std::map<const UNode*, int32_t> known;
        for (auto& [key, n] : live) known[n] = key;
        Graph got;
        for (auto& [key, n] : live) {
            State s;
            s.version = n->value % 1000;
            for (int32_t field = 0; field < 2; ++field) {
                const UNode* ref = field == 0 ? n->a : n->b;
                int32_t refKey = 0;
                if (ref) {
                    auto it = known.find(ref);
                    if (it == known.end()) {
                        out += " node " + std::to_string(key) + " refers to no live node";
                    } else {
                        refKey = it->second;
                    }
                }
                (field == 0 ? s.a : s.b) = refKey;
            }
            got[key] = s;
        }
        if (got != graph) out += " graph " + Describe(got) + " != model " + Describe(graph);
        return out;
    }
    static std::string Describe(const Graph& g) {
        std::string out;
        for (auto& [key, s] : g)
            out += std::to_string(key) + ":{" + std::to_string(s.version) + "," + std::to_string(s.a) + "," +
                   std::to_string(s.b) + "} ";
        return out;
    }

    void Run(const std::vector<Step>& steps) {
        for (size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step& s = steps[i];
            const bool host = s.op == Op::Install || s.op == Op::Create || s.op == Op::Set ||
                              s.op == Op::LinkA || s.op == Op::Destroy;
            {
                ovtest::RecordingFatal fatal;
                if (host)
                    EXPECT_EQ(ovtest::RaisedCode([&] { RunHost(s); }), "");
                else
                    RunHistory(s);
                EXPECT_EQ(fatal.Count(), 0u) << fatal.LastMessage();
            }
            const std::string problems = Compare();
            ASSERT_EQ(problems, "");
            ASSERT_EQ(mgr[0]->NumLevels(0), static_cast<int32_t>(doc[0].past.size()));
            ASSERT_EQ(mgr[1]->NumLevels(0), static_cast<int32_t>(doc[1].past.size()));
            ASSERT_EQ(mgr[0]->NumLevels(1), static_cast<int32_t>(doc[0].future.size()));
            ASSERT_EQ(mgr[1]->NumLevels(1), static_cast<int32_t>(doc[1].future.size()));
        }
        // Each save point frees what its manager keeps; the nodes still agree.
        for (auto& m : mgr) m->SavePoint(const_cast<char*>("end"));
        for (auto& d : doc) {
            d.past.emplace_back();
            Cap(d.past, d.maxLevels);
        }
        EXPECT_EQ(Compare(), "");
        EXPECT_EQ(mgr[0]->NumDeadObjects() + mgr[1]->NumDeadObjects(), 0);
    }
};

Step Install(int32_t d) { return {Op::Install, d}; }
Step Mark(int32_t d) { return {Op::Mark, d}; }
Step Create(int32_t key) { return {Op::Create, 0, key}; }
Step Set(int32_t key, int32_t version) { return {Op::Set, 0, key, version}; }
Step Link(int32_t key, int32_t target) { return {Op::LinkA, 0, key, target}; }
Step Destroy(int32_t key) { return {Op::Destroy, 0, key}; }
Step On(Op op, int32_t d) { return {op, d}; }

struct Interleaving {
    const char* name;
    std::vector<Step> steps;
};

// The interleavings that mixed the documents up.
const std::vector<Interleaving> kInterleavings = {
    // Both managers at generation 3: the second still images the node the
    // first imaged, and its undo takes back the link to the node it made.
    {"equal generations",
     {Install(0), Mark(0), Create(1), Mark(0), Set(1, 1), Install(1), Mark(1), Mark(1), Create(2), Link(1, 2),
      Set(1, 2)}},
    // The same with the first manager replaced by a new one.
    {"a replaced manager",
     {Install(0), Mark(0), Create(1), Mark(0), Set(1, 1), On(Op::Replace, 0), Mark(0), Mark(0), Create(2),
      Link(1, 2), Set(1, 2)}},
    // The second document took on a node the first then takes out and frees.
    {"a take-out another manager listed",
     {Install(0), Mark(0), Create(1), Install(1), Mark(1), Mark(1), Set(1, 1), Install(0), On(Op::Undo, 0),
      Mark(0), Install(1)}},
    // Both histories can bring the node back.
    {"one node brought back by both",
     {Install(0), Mark(0), Create(1), Mark(0), Install(1), Mark(1), Mark(1), Set(1, 1), Install(0),
      Destroy(1), On(Op::Undo, 0), Install(1)}},
    {"one node brought back by both, the other way",
     {Install(0), Mark(0), Create(1), Create(2), Link(2, 1), Mark(0), Install(1), Mark(1), Set(1, 1),
      Destroy(1), Install(0), Mark(0), On(Op::Undo, 0), On(Op::Undo, 0), Install(1), On(Op::Undo, 1)}},
    // The history of a manager that is not installed, with links.
    {"history of a manager not installed",
     {Install(0), Mark(0), Create(1), Create(2), Mark(0), Link(1, 2), Set(2, 5), Install(1), Mark(1),
      Create(3), Link(3, 1), Install(-1)}},
    // A node made in one document, changed and destroyed under the other.
    {"made in one, destroyed in the other",
     {Install(0), Mark(0), Mark(0), Create(1), Set(1, 1), Install(1), Mark(1), Mark(1), Set(1, 2), Destroy(1),
      Install(0)}},
};

// Every history operation of each document after the interleaving.
const std::vector<std::pair<const char*, std::vector<Step>>> kTails = {
    {"undo each", {On(Op::Undo, 1), On(Op::Undo, 0)}},
    {"undo and redo each",
     {On(Op::Undo, 0), On(Op::Undo, 1), On(Op::Redo, 0), On(Op::Redo, 1), On(Op::Undo, 1), On(Op::Undo, 0)}},
    {"undo to the start, redo to the end",
     {On(Op::UndoToTime, 1), On(Op::UndoToTime, 0), On(Op::RedoToTime, 1), On(Op::RedoToTime, 0),
      On(Op::UndoToTime, 0), On(Op::UndoToTime, 1)}},
    {"abort each", {On(Op::Abort, 1), On(Op::Abort, 0), On(Op::Redo, 0)}},
    {"merge, then undo", {On(Op::Merge, 1), On(Op::Merge, 0), On(Op::Undo, 1), On(Op::Undo, 0)}},
    {"save point, then undo twice",
     {On(Op::Mark, 0), On(Op::Mark, 1), On(Op::Undo, 0), On(Op::Undo, 0), On(Op::Undo, 1), On(Op::Undo, 1)}},
    {"clear one, undo the other", {On(Op::Clear, 0), On(Op::Undo, 1), On(Op::Redo, 1)}},
    {"clear the past of one", {On(Op::Undo, 0), On(Op::ClearPast, 0), On(Op::Undo, 1), On(Op::Redo, 0)}},
    {"clear the future of one", {On(Op::Undo, 1), On(Op::ClearFuture, 1), On(Op::Undo, 0), On(Op::Redo, 1)}},
    {"one level each", {On(Op::MaxLevels1, 0), On(Op::MaxLevels1, 1), On(Op::Undo, 0), On(Op::Undo, 1)}},
    {"wring", {On(Op::Wring, 0), On(Op::Wring, 1), On(Op::Undo, 1), On(Op::Undo, 0)}},
    {"replace after undo", {On(Op::Undo, 1), On(Op::Replace, 1), On(Op::Undo, 0), On(Op::Redo, 0)}},
};

// One test per interleaving, each followed by every tail in turn.
class Interleavings : public TwoDocuments, public ::testing::WithParamInterface<size_t> {};

TEST_P(Interleavings, EveryHistoryOperationAfterItAgreesWithTheModel) {
    const Interleaving& in = kInterleavings[GetParam()];
    for (const auto& [tailName, tail] : kTails) {
        SCOPED_TRACE(std::string(in.name) + " / " + tailName);
        std::vector<Step> steps = in.steps;
        steps.insert(steps.end(), tail.begin(), tail.end());
        EndWorld();
        StartWorld();
        Run(steps);
        if (HasFatalFailure()) return;
    }
}

std::string InterleavingName(const ::testing::TestParamInfo<size_t>& info) {
    std::string name;
    bool upper = true;
    for (const char* c = kInterleavings[info.param].name; *c; ++c) {
        if (*c == ' ' || *c == ',' || *c == '-') {
            upper = true;
            continue;
        }
        name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
        upper = false;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(TwoDocuments, Interleavings, ::testing::Range<size_t>(0, kInterleavings.size()),
                         InterleavingName);

}  // namespace OVTEST_FILE
}  // namespace
