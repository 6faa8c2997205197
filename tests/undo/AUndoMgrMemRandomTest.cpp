// A seeded random walk over three documents, each with its own memory undo
// manager, checked after every step against a model of what the documents'
// histories must restore. The host installs any manager or none; nodes are
// made, changed, linked within and across documents (to themselves too),
// switched on and off for undo and destroyed; every history operation runs
// on any document, installed or not, a manager is disposed of while others
// live, and at random steps an allocation fails (the memory layer's or the
// global operator new), a replay's waiting routine, Unplug or a node's Get
// (an image applied) raises, or the waiting routine or an Unplug runs
// another history operation, closes a document, disposes of a node the host
// holds, or closes a document with every node its manager lists; an
// image's Put in a replay closes a document (its own: the replay stops and
// is undone). The host loads a document into a node or list it has (a new
// object then, out of undo, under a key of its own), also from a replay's
// waiting routine, Unplug or Put. The host
// also hands levels nodes to hold (AddRef), and keeps attribute lists
// (OVCORE_TEST_LISTS=0: none): made under undo, a number set or removed,
// disposed of; each is modelled as a node with a version only, nothing
// linking to it. After a replay that failed once an Unplug returned (a Get
// raising, memory running out while images are applied), the host puts
// back the links its Unplugs dropped from nodes that are live again, as the
// manager's header asks.
//
// The model: a node has a key (its value / 1000) and a state (version =
// value % 1000, the keys of its references, undo on or off). A level maps
// each key it recorded to the key's state when the level first saw it (none:
// the node did not exist); replaying a level records the present state of
// its keys into a level of the other side and puts the level's states back.
// References to a node that is gone read as none (images name nodes by life
// id; the host's Unplug drops its references to a node a replay takes out).
// A document read into the node of key k makes it the node of a new key,
// undo off, no links of its own; references to it follow it; k leaves the
// graph unrecorded, and the levels that name k bring k back as one gone.
// After every step: one object per life id and per key, no reference to an
// object that is not live, the level counts, no fatal error, and the graph
// the model says; at the end nothing is left allocated. Under ASan a node
// freed while a manager still lists it is read by the check. Host code that
// disposes of nodes, reads a document into one or runs another document's
// history in the middle of a replay leaves the model unable to say the
// graph: from then on the seed checks the invariants only.
//
// Seeds: without settings the seeds of the CI set run; OVCORE_TEST_SEED=n
// runs seed n alone, OVCORE_TEST_SEEDS=m runs m seeds from it (or from 1),
// OVCORE_TEST_STEPS the steps of each. OVCORE_TEST_OPS="I0 s0.1 N1 ..."
// replays a list of steps as a failure prints it (a shortened one too);
// OVCORE_TEST_TRACE=seeds prints each seed as it starts, =steps each step
// (a sanitizer's report ends the program without the list).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovcore/base/ScopeExit.h"
#include "ovcore/objsys/AUndoMgr.h"
#include "ovcore/platform/AllocFault.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/undo/AUndoMgrMem.h"

#include "../lists/OutOfMemoryWalk.h"
#include "FakeTime.h"
#include "NewFault.h"
#include "TestSupport.h"
#include "UndoDocument.h"
#include "UndoList.h"
#include "UndoNode.h"

namespace {
namespace OVTEST_FILE {

using undotest::UList;
using undotest::UNode;

constexpr int32_t kDocs = 3;
constexpr int32_t kStartLevels = 6;
constexpr uint32_t kCiSeeds = 48;
constexpr int32_t kCiSteps = 200;
// Keys of the nodes documents read inside a replay name: above every key a
// walk makes.
constexpr int32_t kNestedReadKeys = 1000000;

// ---- steps

// Host steps in capitals, history steps in small letters (their letter is
// the step's text).
enum class Kind : char {
    Install = 'I',  // doc, -1 for none
    Create = 'N',   // key
    Set = 'V',      // key, version
    LinkA = 'A',    // key, target key (0: none)
    LinkB = 'B',
    Undoable = 'O',   // key, 1 on / 0 off
    Destroy = 'D',    // key: references to it go first, as changes
    SavePoint = 's',  // doc, seconds the clock moves first
    Undo = 'u',
    Redo = 'r',
    UndoToTime = 'U',  // doc, time
    RedoToTime = 'R',  // doc, time
    Abort = 'a',
    Merge = 'm',
    Clear = 'c',
    ClearPast = 'p',
    ClearFuture = 'f',
    MaxLevels = 'l',  // doc, n
    Wring = 'w',      // doc, 1: the oldest level, 0: all but the newest
    Replace = 'x',    // doc, the new manager's level count
    Close = 'k',      // doc: only from inside a replay (the host makes a new manager after)
    Hold = 'H',       // doc unused: a node with undo off handed to the installed manager's AddRef
    // Only from inside a replay: the host disposes of the nth node it holds
    // (n = the step's nest document, in key order), or closes a document
    // disposing of every node its manager lists.
    DisposeNode = 'X',
    CloseWithNodes = 'K',
    CreateList = 'L',  // key: an attribute list; Set gives it a version (0: removed), Destroy disposes of it
    // key, new key: a document of one object of the key's class naming the
    // new key read into it. Inside a replay: into the nth node the host can
    // reach (n = the nest document), but the one whose Unplug or Put runs.
    Read = 'G',
};

bool IsHost(Kind k) {
    return k == Kind::Install || k == Kind::Create || k == Kind::Set || k == Kind::LinkA ||
           k == Kind::LinkB || k == Kind::Undoable || k == Kind::Destroy || k == Kind::Hold ||
           k == Kind::CreateList || k == Kind::Read;
}
bool IsReplay(Kind k) {
    return k == Kind::Undo || k == Kind::Redo || k == Kind::UndoToTime || k == Kind::RedoToTime ||
           k == Kind::Abort;
}

struct Step {
    Kind kind = Kind::Install;
    int32_t doc = 0;
    int32_t key = 0;
    int32_t arg = 0;
    // A fault: 'm' the memory layer's nth allocation fails, 'n' the nth
    // operator new, 'w' the nth call of the waiting routine raises, 'u' the
    // nth Unplug raises, 'g' the nth Get of a node raises.
    char fault = 0;
    int32_t faultAt = 0;
    // Host code inside a replay: from the waiting routine ('w'), an Unplug
    // ('u') or an image's Put ('p'), a history step of nestDoc (or its
    // closing).
    char nestFrom = 0;
    Kind nestKind = Kind::Undo;
    int32_t nestDoc = 0;
};

// What a step's text holds after its letter: a key or a document, and an
// argument after a dot; nothing for a letter no step has.
struct Shape {
    bool valid = true;
    bool key = false;
    bool arg = false;
};
Shape ShapeOf(Kind k) {
    switch (k) {
        case Kind::Install: return {};
        case Kind::Create:
        case Kind::CreateList:
        case Kind::Destroy: return {true, true, false};
        case Kind::Set:
        case Kind::LinkA:
        case Kind::LinkB:
        case Kind::Undoable:
        case Kind::Read: return {true, true, true};
        case Kind::SavePoint:
        case Kind::UndoToTime:
        case Kind::RedoToTime:
        case Kind::MaxLevels:
        case Kind::Wring:
        case Kind::Replace: return {true, false, true};
        case Kind::Undo:
        case Kind::Redo:
        case Kind::Abort:
        case Kind::Hold:
        case Kind::Merge:
        case Kind::Clear:
        case Kind::ClearPast:
        case Kind::ClearFuture: return {};
        default: return {false};
    }
}

std::string Text(const Step& s) {
    std::string t(1, static_cast<char>(s.kind));
    const Shape shape = ShapeOf(s.kind);
    t += shape.key ? std::to_string(s.key) : s.doc < 0 ? "-" : std::to_string(s.doc);
    if (shape.arg) t += "." + std::to_string(s.arg);
    if (s.fault) t += "!" + std::string(1, s.fault) + std::to_string(s.faultAt);
    if (s.nestFrom)
        t += "@" + std::string(1, s.nestFrom) + std::string(1, static_cast<char>(s.nestKind)) +
             std::to_string(s.nestDoc);
    return t;
}

std::string Text(const std::vector<Step>& steps, size_t count) {
    std::string t;
    for (size_t i = 0; i < count && i < steps.size(); ++i) t += (i ? " " : "") + Text(steps[i]);
    return t;
}

// The reverse of Text; false for a word it does not know.
bool Parse(const std::string& word, Step& s) {
    if (word.empty()) return false;
    s = Step{};
    s.kind = static_cast<Kind>(word[0]);
    size_t at = 1;
    auto number = [&](int32_t& out) {
        size_t used = 0;
        try {
            out = std::stoi(word.substr(at), &used);
        } catch (...) {
            return false;
        }
        at += used;
        return true;
    };
    auto more = [&](int32_t& out) { return at < word.size() && word[at] == '.' && (++at, number(out)); };
    const Shape shape = ShapeOf(s.kind);
    if (!shape.valid) return false;
    if (s.kind == Kind::Install && word.substr(1, 1) == "-") {
        s.doc = -1;
        at = 2;
    } else if (!number(shape.key ? s.key : s.doc)) {
        return false;
    }
    if (shape.arg && !more(s.arg)) return false;
    if (at < word.size() && word[at] == '!') {
        if (at + 1 >= word.size()) return false;
        s.fault = word[at + 1];
        at += 2;
        if (!number(s.faultAt)) return false;
    }
    if (at < word.size() && word[at] == '@') {
        if (at + 2 >= word.size()) return false;
        s.nestFrom = word[at + 1];
        s.nestKind = static_cast<Kind>(word[at + 2]);
        at += 3;
        if (!number(s.nestDoc)) return false;
    }
    return at == word.size() && s.doc < kDocs && s.nestDoc >= 0 && s.nestDoc < kDocs;
}

// ---- the model

struct State {
    int32_t version = 0;
    int32_t a = 0;  // keys, 0 for none
    int32_t b = 0;
    bool on = true;
    bool operator==(const State&) const = default;
};
using Graph = std::map<int32_t, State>;

struct Level {
    std::map<int32_t, std::optional<State>> records;
    int32_t stamp = 0;
};

struct Doc {
    std::vector<Level> past;  // newest last
    std::vector<Level> future;
    int32_t maxLevels = kStartLevels;
};

struct Model {
    Graph graph;
    Doc doc[kDocs];
    int32_t installed = -1;

    void Cap(std::vector<Level>& list, int32_t maxLevels) {
        while (static_cast<int32_t>(list.size()) > maxLevels) list.erase(list.begin());
    }
    void Normalise() {
        for (auto& [key, s] : graph) {
            if (s.a && !graph.count(s.a)) s.a = 0;
            if (s.b && !graph.count(s.b)) s.b = 0;
        }
    }
    // A change of the node of key (about to be made, or none: about to be
    // created) under the installed manager.
    void Record(int32_t key) {
        if (installed < 0) return;
        Doc& d = doc[installed];
        d.future.clear();
        if (d.past.empty() || d.past.back().records.count(key)) return;
        auto it = graph.find(key);
        d.past.back().records[key] = it == graph.end() ? std::nullopt : std::optional<State>(it->second);
    }
    void RecordIfOn(int32_t key) {
        if (graph.at(key).on) Record(key);
    }
    void SavePoint(int32_t d, int32_t stamp) {
        if (doc[d].maxLevels == 0) return;
        doc[d].past.push_back(Level{{}, stamp});
        Cap(doc[d].past, doc[d].maxLevels);
    }
    // One replay; false when there is nothing left. The node of key keep,
    // created in the level, stays (its Unplug raised after another's returned).
    bool Replay(int32_t d, bool undo, int32_t keep = 0) {
        Doc& dm = doc[d];
        std::vector<Level>& from = undo ? dm.past : dm.future;
        std::vector<Level>& to = undo ? dm.future : dm.past;
        if (from.empty()) return false;
        const Level level = from.back();
        from.pop_back();
        Level inverse{{}, level.stamp};
        for (const auto& [key, was] : level.records) {
            auto it = graph.find(key);
            if (it != graph.end())
                inverse.records[key] = it->second;
            else if (was)
                inverse.records[key] = std::nullopt;
        }
        for (const auto& [key, was] : level.records) {
            if (was)
                graph[key] = *was;
            else if (key != keep)
                graph.erase(key);
        }
        to.push_back(inverse);
        Cap(to, dm.maxLevels);
        Normalise();
        return true;
    }
    // A history step; false when it must raise "UNDO_NOTHING_LEFT".
    bool History(Kind kind, int32_t d, int32_t arg, int32_t stamp) {
        Doc& dm = doc[d];
        switch (kind) {
            case Kind::SavePoint: SavePoint(d, stamp); return true;
            case Kind::Undo: return Replay(d, true);
            case Kind::Redo: return Replay(d, false);
            case Kind::UndoToTime:
                while (!dm.past.empty() && dm.past.back().stamp >= arg) Replay(d, true);
                return true;
            case Kind::RedoToTime:
                while (!dm.future.empty() && dm.future.back().stamp < arg) Replay(d, false);
                return true;
            case Kind::Abort:
                if (!Replay(d, true)) return false;
                dm.future.clear();
                return true;
            case Kind::Merge:
                if (dm.past.empty()) return true;
                if (dm.past.size() >= 2) {
                    const Level cur = dm.past.back();
                    dm.past.pop_back();
                    for (const auto& [key, was] : cur.records) dm.past.back().records.insert({key, was});
                } else {
                    dm.past.pop_back();
                }
                return true;
            case Kind::Clear:
                dm.past.clear();
                dm.future.clear();
                return true;
            case Kind::ClearPast: dm.past.clear(); return true;
            case Kind::ClearFuture: dm.future.clear(); return true;
            case Kind::MaxLevels:
                dm.maxLevels = std::max(arg, 0);
                Cap(dm.past, dm.maxLevels);
                Cap(dm.future, dm.maxLevels);
                return true;
            case Kind::Wring:
                if (arg == 1) {
                    if (dm.past.size() >= 2) dm.past.erase(dm.past.begin());
                } else {
                    while (dm.past.size() > 1) dm.past.erase(dm.past.begin());
                }
                return true;
            case Kind::Replace:
            case Kind::Close:
                dm = Doc{};
                dm.maxLevels = kind == Kind::Replace ? arg : kStartLevels;
                return true;
            default: return true;
        }
    }
};

// ---- host code inside the library's calls

class World;
World* gWorld = nullptr;

// A manager lists nodes and attribute lists alike: each check takes its own.
UNode* AsNode(AObject* object) {
    return object && object->IsInstanceOf("UNode") ? static_cast<UNode*>(object) : nullptr;
}
UList* AsList(AObject* object) {
    return object && object->IsInstanceOf("UList") ? static_cast<UList*>(object) : nullptr;
}

// What the host's routines do during one step.
struct HostWork {
    bool armed = false;
    int32_t raiseWaitAt = 0;  // the nth call raises
    int32_t raiseUnplugAt = 0;
    int32_t waits = 0;
    int32_t unplugs = 0;
    bool raised = false;
    int32_t raisedKey = 0;  // of the node whose Unplug raised
    char nestFrom = 0;
    Kind nestKind = Kind::Undo;
    int32_t nestDoc = 0;
    bool nestRan = false;
    std::string nestCode;
    bool nestClosed = false;
    // The levels of each side the closed manager listed at its close, the
    // one its replay was replaying among them.
    int32_t levelsAtClose[2] = {0, 0};
    // The manager closed from inside the replay: it goes when that replay
    // (or the host's call around it) ends, and the host still unplugs from
    // the nodes it lists till then.
    AUndoMgrMem* closing = nullptr;
    int32_t raiseGetAt = 0;
    int32_t gets = 0;
    // The node whose Unplug runs: the host disposes of it never.
    UNode* unplugging = nullptr;
    // The node whose Put runs: the host disposes of it and reads into it never.
    UNode* putting = nullptr;
    // The links the host's Unplugs dropped in this step: from, which field,
    // to, and their life ids (either may be freed by the step's end).
    struct Dropped {
        UNode* from;
        int32_t fromID;
        bool fieldA;
        UNode* to;
        int32_t toID;
    };
    std::vector<Dropped> dropped;
};
HostWork gHost;

void RunNested();

unsigned char WaitingRoutine(unsigned char, int32_t) {
    if (!gHost.armed) return 0;
    ++gHost.waits;
    if (gHost.raiseWaitAt == gHost.waits) {
        gHost.raised = true;
        +XError("TEST_HOST_ERROR", 0);
    }
    if (gHost.nestFrom == 'w') RunNested();
    return 0;
}

void Unplugged(UNode* node);

void Disposed(AObject* object) {
    if (object == gHost.closing) gHost.closing = nullptr;
}

bool DisposesOfNodes(Kind k) { return k == Kind::DisposeNode || k == Kind::CloseWithNodes; }

// The object the host writes a document of, to read it into another.
AUndoable* gDocumentSource = nullptr;

void UnplugRoutine(UNode* node) {
    // A node a level held, or the one a document is made of: nobody links to it.
    if (node->value < 0 || node == gDocumentSource) return;
    UNode* const outer = gHost.unplugging;
    gHost.unplugging = node;
    struct Restore {
        UNode* outer;
        ~Restore() { gHost.unplugging = outer; }
    } restore{outer};
    const bool disposes = DisposesOfNodes(gHost.nestKind);
    if (gHost.armed) {
        ++gHost.unplugs;
        // A host that fails to unplug has done nothing yet.
        if (gHost.raiseUnplugAt == gHost.unplugs) {
            gHost.raised = true;
            gHost.raisedKey = node->value / 1000;
            +XError("TEST_HOST_ERROR", 0);
        }
        if (gHost.nestFrom == 'u' && !disposes) RunNested();
    }
    Unplugged(node);
    // Once the node is out of the host's hands, its other nodes may go.
    if (gHost.armed && gHost.nestFrom == 'u' && disposes) RunNested();
}

// A replay took the list out (or it is being disposed of): the host lets it go.
void ListUnplugged(UList* list);

// An image's Put, which a replay calls in its first pass only: the host's
// code there, once.
void PutRoutine(UNode* node) {
    if (!gHost.armed || gHost.nestFrom != 'p') return;
    UNode* const outer = gHost.putting;
    gHost.putting = node;
    RunNested();
    gHost.putting = outer;
}

void GetRoutine(UNode*) {
    if (!gHost.armed || gHost.raiseGetAt == 0) return;
    if (++gHost.gets != gHost.raiseGetAt) return;
    gHost.raised = true;
    +XError("TEST_HOST_ERROR", 0);
}

// The memory layer's nth allocation fails while it lives.
class MemoryFault {
public:
    explicit MemoryFault(int32_t n) : n_(n) { ovcore::platform::SetAllocFailAfterForTesting(n); }
    ~MemoryFault() { ovcore::platform::SetAllocFailAfterForTesting(0); }
    MemoryFault(const MemoryFault&) = delete;
    MemoryFault& operator=(const MemoryFault&) = delete;
    bool Fired() const { return ovcore::platform::AllocationsSinceArmedForTesting() >= n_; }

private:
    int32_t n_;
};

// How a step's call ended.
struct Outcome {
    bool raised = false;
    bool outOfMemory = false;
    bool host = false;  // the host's own routine raised
    bool fired = false;
    std::string code;
};

// ---- the world: managers, nodes and the model

class World {
public:
    World() {
        gWorld = this;
        UNode::onUnplug = UnplugRoutine;
        UList::onUnplug = ListUnplugged;
        UNode::onGet = GetRoutine;
        UNode::onPut = PutRoutine;
        previousUI = InstallUIrtns(WaitingRoutine, nullptr, nullptr, nullptr);
        previousDisposed = AObject::iDisposalCB;
        AObject::InstallLogRoutines(AObject::iCreationCB, Disposed);
        lowID = ProbeLifeID();
        before = ovtest::MemNow();
        for (auto& m : mgr) m = AUndoMgrMem::New(kStartLevels);
    }
    ~World() {
        UNode::onUnplug = nullptr;
        UNode::onGet = nullptr;
        UNode::onPut = nullptr;
        UList::onUnplug = nullptr;
        gWorld = nullptr;
        AObject::InstallLogRoutines(AObject::iCreationCB, previousDisposed);
        InstallUIrtns(previousUI.GetWaitingProc(), previousUI.GetThermProc(), previousUI.GetUIResetProc(),
                      previousUI.GetUICloseProc());
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // Runs steps (generated from rng when given, else the list); answers
    // the first problem, with the step it showed in.
    struct Failure {
        std::string problem;
        size_t step = 0;
    };
    Failure Run(std::mt19937* rng, std::vector<Step>& steps, int32_t count) {
        Failure f;
        for (size_t i = 0; rng ? i < static_cast<size_t>(count) : i < steps.size(); ++i) {
            if (rng) steps.push_back(Generate(*rng));
            // A crash (a sanitizer's report) shows no list: traced, each step is printed first.
            if (trace) std::printf("  %zu %s\n", i, Text(steps[i]).c_str()), (void)std::fflush(stdout);
            f.problem = Do(steps[i]);
            if (!f.problem.empty()) {
                f.step = i;
                (void)End();  // so that the next seed starts clean
                return f;
            }
        }
        f.step = steps.size();
        f.problem = End();
        return f;
    }

    void Unplug(UNode* node) {
        // The host drops its references to the node, from every node it
        // knows: its own and those its documents list (a replay of several
        // levels may have made some again since the host last looked).
        // The host notes what it drops, to put it back should the replay
        // fail (in room made before the step: a fault armed for the step is
        // the library's).
        const int32_t nodeID = node->GetLifeID();
        const auto drop = [node, nodeID](UNode* n) {
            const auto note = [&](bool fieldA) {
                if (gHost.armed) gHost.dropped.push_back({n, n->GetLifeID(), fieldA, node, nodeID});
            };
            if (n->a == node) {
                note(true);
                n->a = nullptr;
            }
            if (n->b == node) {
                note(false);
                n->b = nullptr;
            }
        };
        for (auto& [key, n] : nodes) drop(n);
        for (int32_t id = lowID; id <= highID; ++id) {
            for (auto* m : mgr)
                if (m)
                    if (auto* n = AsNode(m->FindObjectByLifeID(id))) drop(n);
            if (gHost.closing)
                if (auto* n = AsNode(gHost.closing->FindObjectByLifeID(id))) drop(n);
        }
        for (auto it = nodes.begin(); it != nodes.end(); ++it)
            if (it->second == node) {
                nodes.erase(it);
                break;
            }
    }

    void Nested() {
        if (gHost.nestRan) return;
        gHost.nestRan = true;
        AUndoMgrMem* m = mgr[gHost.nestDoc];
        try {
            switch (gHost.nestKind) {
                case Kind::SavePoint: m->SavePoint(const_cast<char*>("inner")); break;
                case Kind::Undo: m->Undo(); break;
                case Kind::Redo: m->Redo(); break;
                case Kind::UndoToTime: m->UndoToTime(0); break;
                case Kind::RedoToTime: m->RedoToTime(0x7FFFFFFF); break;
                case Kind::Abort: m->Abort(); break;
                case Kind::Merge: m->MergeSavePoint(); break;
                case Kind::Clear: m->Clear(); break;
                case Kind::ClearPast: m->ClearPast(); break;
                case Kind::ClearFuture: m->ClearFuture(); break;
                case Kind::MaxLevels: m->SetMaxLevels(1); break;
                case Kind::CloseWithNodes:
                    // From a Put the manager writes an image: out first, so
                    // that it records none of the disposals.
                    if (gHost.putting && AUndoMgr::GetUndoMgr() == m) AUndoMgr::SetUndoMgr(nullptr);
                    DisposeListed(m);
                    [[fallthrough]];
                case Kind::Close:
                    if (AUndoMgr::GetUndoMgr() == m) AUndoMgr::SetUndoMgr(nullptr);
                    NoteLifeIDs();
                    gHost.levelsAtClose[kUndoSide] = m->NumLevels(kUndoSide);
                    gHost.levelsAtClose[kRedoSide] = m->NumLevels(kRedoSide);
                    m->Dispose();
                    mgr[gHost.nestDoc] = nullptr;  // made again once the step ends
                    gHost.nestClosed = true;
                    gHost.closing = m;
                    break;
                case Kind::DisposeNode: DisposeHeld(gHost.nestDoc); break;
                case Kind::Read: ReadReachable(gHost.nestDoc); break;
                default: break;
            }
            gHost.nestCode = "";
        } catch (const XError& e) {
            gHost.nestCode = e.GetCode() ? e.GetCode() : "<no code>";
        }
    }

    // Every node the host can reach: its own and those the managers list.
    std::vector<UNode*> Reachable() {
        std::set<UNode*> all;
        for (auto& [key, n] : nodes) all.insert(n);
        NoteLifeIDs();
        for (int32_t id = lowID; id <= highID; ++id)
            for (auto* m : mgr)
                if (m)
                    if (auto* n = AsNode(m->FindObjectByLifeID(id))) all.insert(n);
        return {all.begin(), all.end()};
    }

    // The host disposes of nodes in the middle of a replay: first its links
    // to them go (dropped, as an Unplug drops them), then the nodes. The
    // model cannot follow: the seed checks the invariants from here on.
    void DisposeNodes(const std::vector<UNode*>& gone) {
        exact = false;
        const std::set<UNode*> set(gone.begin(), gone.end());
        for (UNode* n : Reachable()) {
            if (set.count(static_cast<UNode*>(n->a))) n->a = nullptr;
            if (set.count(static_cast<UNode*>(n->b))) n->b = nullptr;
        }
        for (UNode* n : gone) {
            for (auto it = nodes.begin(); it != nodes.end(); ++it)
                if (it->second == n) {
                    nodes.erase(it);
                    break;
                }
            n->Dispose();
        }
    }

    // The nth node the host holds (in key order, n modulo their number),
    // never the one whose Unplug runs.
    void DisposeHeld(int32_t n) {
        std::vector<UNode*> held;
        for (auto& [key, node] : nodes)
            if (node != gHost.unplugging && node != gHost.putting) held.push_back(node);
        if (held.empty()) return;
        DisposeNodes({held[static_cast<size_t>(n) % held.size()]});
    }

    // Every node manager m lists but the one whose Unplug runs: the nodes of
    // a document being closed, those its replay made again too.
    void DisposeListed(AUndoMgrMem* m) {
        NoteLifeIDs();
        std::vector<UNode*> listed;
        std::vector<UList*> attrLists;
        for (int32_t id = lowID; id <= highID; ++id) {
            AObject* object = m->FindObjectByLifeID(id);
            if (auto* n = AsNode(object))
                if (n != gHost.unplugging && n != gHost.putting) listed.push_back(n);
            if (auto* l = AsList(object)) attrLists.push_back(l);
        }
        DisposeNodes(listed);
        for (UList* l : attrLists) l->Dispose();  // its Unplug takes it from the host's
    }

    // The host reads a document into the nth node it can reach (in key
    // order, n modulo their number), never one whose Unplug or Put runs;
    // it holds the node from then on. The model cannot follow.
    void ReadReachable(int32_t n) {
        std::map<int32_t, UNode*> reach;
        for (UNode* node : Reachable())
            if (node != gHost.unplugging && node != gHost.putting) reach[node->value / 1000] = node;
        if (reach.empty()) return;
        exact = false;
        auto it = reach.begin();
        std::advance(it, static_cast<size_t>(n) % reach.size());
        UNode* into = it->second;
        const int32_t key = kNestedReadKeys + ++nestedReads;
        ReadDocument(into, key);
        for (auto held = nodes.begin(); held != nodes.end(); ++held)
            if (held->second == into) {
                nodes.erase(held);
                break;
            }
        nodes[key] = into;
    }

    // The version a document read under the new key holds.
    static int32_t ReadVersion(int32_t key) { return key % 997 + 1; }

    // A document of one object of into's class naming key (no links, the
    // version ReadVersion says); the object it is made of goes after.
    static std::vector<uint8_t> DocumentOf(AUndoable* into, int32_t key) {
        AUndoable* source = nullptr;
        if (AsNode(into)) {
            source = UNode::New(key * 1000 + ReadVersion(key), false);
        } else {
            UList* list = UList::New(key, false);
            list->SetVersion(ReadVersion(key));
            source = list;
        }
        gDocumentSource = source;
        const ovcore::ScopeExit gone([source] {
            source->Dispose();
            gDocumentSource = nullptr;
        });
        return undotest::DocumentOf(source);
    }

    // Reads that document into the node or list, as a host loads a file
    // into an object it has.
    static void ReadDocument(AUndoable* into, int32_t key) {
        const std::vector<uint8_t> document = DocumentOf(into, key);
        undotest::ReadDocumentInto(into, document);
    }

    // The items arrays lists taken out in the step handed over: back to a
    // list a manager lists again, else freed.
    void SettleParked() {
        std::vector<UList::Parked> parked;
        parked.swap(UList::parked);
        for (const UList::Parked& p : parked) {
            bool live = false;
            for (auto* m : mgr)
                if (m && p.lifeID != 0 && m->FindObjectByLifeID(p.lifeID) == p.list) live = true;
            UList::Settle(p, live);
        }
    }

    void ForgetList(UList* list) {
        for (auto it = lists.begin(); it != lists.end(); ++it)
            if (it->second == list) {
                lists.erase(it);
                return;
            }
    }

    // After a replay failed once an Unplug returned (a Get raised, memory
    // ran out while images were applied): each link an Unplug of the step
    // dropped goes back where both nodes are live again (a node is named by
    // its life id: one taken out for good may be freed).
    void PutBackDropped() {
        const auto live = [&](UNode* n, int32_t id) {
            for (auto& [key, held] : nodes)
                if (held == n) return true;
            for (auto* m : mgr)
                if (m && id != 0 && m->FindObjectByLifeID(id) == n) return true;
            return false;
        };
        for (const HostWork::Dropped& d : gHost.dropped) {
            if (!live(d.from, d.fromID) || !live(d.to, d.toID)) continue;
            (d.fieldA ? d.from->a : d.from->b) = d.to;
        }
        gHost.dropped.clear();
    }

private:
    AUndoMgrMem* mgr[kDocs] = {};
    std::map<int32_t, UNode*> nodes;  // the host's, by key
    std::map<int32_t, UList*> lists;  // the host's attribute lists, by key (the same keys)
    std::set<int32_t> listKeys;       // every key made as a list
    Model model;
    const bool trace =
        std::getenv("OVCORE_TEST_TRACE") && std::string(std::getenv("OVCORE_TEST_TRACE")) == "steps";
    // Attribute lists among the generated steps; OVCORE_TEST_LISTS=0 leaves
    // them out (the seeds then walk as they did before lists were added).
    const bool withLists =
        !std::getenv("OVCORE_TEST_LISTS") || std::string(std::getenv("OVCORE_TEST_LISTS")) != "0";
    bool exact = true;  // false once host code changed another document mid-replay
    int32_t nextKey = 1;
    int32_t nestedReads = 0;
    int32_t clock = 1000;
    int32_t lowID = 0;
    int32_t highID = 0;
    ovtest::MemCounts before{};
    UIrtns previousUI;
    AObject::LogRoutine previousDisposed = nullptr;
    const ovtest::FixedWallClock wall{1000};

    // The first life id of this world: ids come from the process's counter.
    static int32_t ProbeLifeID() {
        AUndoMgrMem* m = AUndoMgrMem::New(1);
        AUndoMgr::SetUndoMgr(m);
        UNode* n = UNode::New(0);
        const int32_t id = n->GetLifeID();
        n->Dispose();
        AUndoMgr::SetUndoMgr(nullptr);
        m->Dispose();
        return id + 1;
    }

    // The ids of the nodes the host holds count too: a manager closed from
    // an image's Put gives the Put's links ids after its close was noted,
    // and the manager made for the document after starts from none.
    void NoteLifeIDs() {
        for (auto* m : mgr)
            if (m) highID = std::max(highID, m->GetLastLifeID());
        for (auto& [key, node] : nodes) highID = std::max(highID, node->GetLifeID());
    }

    // ---- generating a step from the model's state

    int32_t AnyKey(std::mt19937& rng) {
        if (model.graph.empty()) return 0;
        auto it = model.graph.begin();
        std::advance(it, rng() % model.graph.size());
        return it->first;
    }

    Step Generate(std::mt19937& rng) {
        Step s;
        const int32_t doc = static_cast<int32_t>(rng() % kDocs);
        const uint32_t roll = rng() % 100;
        const int32_t key = AnyKey(rng);
        if (roll < 8 || (key == 0 && roll < 56)) {
            if (roll < 8) {
                s.kind = Kind::Install;
                s.doc = rng() % 6 == 0 ? -1 : doc;
            } else {
                s.kind = Kind::Create;
                s.key = nextKey++;
            }
        } else if (roll < 18) {
            s.kind = withLists && roll >= 16 ? Kind::CreateList : Kind::Create;
            s.key = nextKey++;
            if (s.kind == Kind::CreateList) listKeys.insert(s.key);
        } else if (roll < 20) {
            s.kind = Kind::Hold;
            s.doc = doc;
        } else if (roll < 56) {
            s.key = key;
            const uint32_t what = rng() % 13;
            if (what == 12) {
                s.kind = Kind::Read;
                s.arg = nextKey++;
                if (listKeys.count(key)) listKeys.insert(s.arg);
            } else if (listKeys.count(key)) {
                s.kind = what < 10 ? Kind::Set : Kind::Destroy;
                s.arg = rng() % 4 == 0 ? 0 : static_cast<int32_t>(rng() % 999) + 1;
            } else if (what < 4) {
                s.kind = Kind::Set;
                s.arg = static_cast<int32_t>(rng() % 999) + 1;
            } else if (what < 9) {
                s.kind = what % 2 ? Kind::LinkA : Kind::LinkB;
                const uint32_t to = rng() % 8;
                s.arg = to == 0 ? 0 : to == 1 ? key : AnyKey(rng);
            } else if (what < 10) {
                s.kind = Kind::Undoable;
                s.arg = model.graph.at(key).on ? 0 : 1;
            } else {
                s.kind = Kind::Destroy;
            }
        } else {
            s.doc = doc;
            const uint32_t what = rng() % 100;
            const Doc& d = model.doc[doc];
            if (what < 30) {
                s.kind = Kind::SavePoint;
                s.arg = static_cast<int32_t>(rng() % 2);
            } else if (what < 50) {
                s.kind = Kind::Undo;
            } else if (what < 64) {
                s.kind = Kind::Redo;
            } else if (what < 68) {
                s.kind = Kind::UndoToTime;
                s.arg = d.past.empty() ? clock : d.past[rng() % d.past.size()].stamp;
            } else if (what < 72) {
                s.kind = Kind::RedoToTime;
                s.arg = d.future.empty() ? clock : d.future[rng() % d.future.size()].stamp + 1;
            } else if (what < 76) {
                s.kind = Kind::Abort;
            } else if (what < 84) {
                s.kind = Kind::Merge;
            } else if (what < 86) {
                s.kind = Kind::Clear;
            } else if (what < 88) {
                s.kind = Kind::ClearPast;
            } else if (what < 90) {
                s.kind = Kind::ClearFuture;
            } else if (what < 94) {
                s.kind = Kind::MaxLevels;
                s.arg = static_cast<int32_t>(rng() % 7);
            } else if (what < 96) {
                s.kind = Kind::Wring;
                s.arg = static_cast<int32_t>(rng() % 2);
            } else {
                s.kind = Kind::Replace;
                s.arg = static_cast<int32_t>(rng() % 7);
            }
        }
        // Faults on every step but installing and replacing a manager: the
        // steps that only give levels back (clears, level limits, wringing)
        // meet the memory layer's fault seam where a level list gives room
        // back (the seam fails a shrinking reallocation too, which the C
        // library never does), and must complete all the same. A
        // destruction cannot refuse (its unlinking changes can).
        const bool faults = s.kind != Kind::Install && s.kind != Kind::Replace;
        const uint32_t chance = rng() % 100;
        if (faults && chance < 12) {
            const uint32_t which = rng() % (IsReplay(s.kind) ? 5 : 2);
            s.fault = "mnwug"[which];
            s.faultAt = 1 + static_cast<int32_t>(rng() % (which < 2 ? 24 : 3));
        } else if (IsReplay(s.kind) && chance < 24) {
            s.nestFrom = "wup"[rng() % 3];
            if (s.nestFrom == 'p') {
                // An image's Put: a document closed (its own mostly, whose
                // replay stops; with its nodes, its own only: another's
                // disposals would be recorded into the image being
                // written), a document read, the history refused.
                const Kind nested[] = {Kind::Close, Kind::Close, Kind::CloseWithNodes,
                                       Kind::Read,  Kind::Undo,  Kind::SavePoint};
                s.nestKind = nested[rng() % std::size(nested)];
                s.nestDoc = rng() % 3 || s.nestKind == Kind::CloseWithNodes
                                ? s.doc
                                : static_cast<int32_t>(rng() % kDocs);
            } else {
                const Kind nested[] = {
                    Kind::SavePoint,   Kind::Undo,        Kind::Redo,           Kind::UndoToTime,
                    Kind::RedoToTime,  Kind::Abort,       Kind::Merge,          Kind::Clear,
                    Kind::ClearPast,   Kind::ClearFuture, Kind::MaxLevels,      Kind::Close,
                    Kind::DisposeNode, Kind::DisposeNode, Kind::CloseWithNodes, Kind::Read};
                s.nestKind = nested[rng() % std::size(nested)];
                s.nestDoc = static_cast<int32_t>(rng() % kDocs);
            }
        }
        return s;
    }

    // ---- running a step

    // Runs work with the fault armed; fired says whether it failed an allocation.
    template <class Fault, class Work>
    static void WhileArmed(const Fault& fault, Work& work, bool& fired) {
        try {
            work();
        } catch (...) {
            fired = fault.Fired();
            throw;
        }
        fired = fault.Fired();
    }

    template <class Work>
    Outcome Attempt(const Step& s, Work&& work) {
        Outcome out;
        gHost = HostWork{};
        gHost.armed = true;
        gHost.raiseWaitAt = s.fault == 'w' ? s.faultAt : 0;
        gHost.raiseUnplugAt = s.fault == 'u' ? s.faultAt : 0;
        gHost.raiseGetAt = s.fault == 'g' ? s.faultAt : 0;
        gHost.dropped.reserve(64 + 4 * (static_cast<size_t>(std::max(highID - lowID, 0)) + nodes.size()));
        // A list's Unplug hands its items over without allocating: the
        // step's failing operator new is the library's (a list made again
        // and taken out by each level of a several-level replay: room for more).
        UList::parked.reserve(16 + 4 * listKeys.size());
        gHost.nestFrom = s.nestFrom;
        gHost.nestKind = s.nestKind;
        gHost.nestDoc = s.nestDoc;
        try {
            if (s.fault == 'm') {
                const MemoryFault fault(s.faultAt);
                WhileArmed(fault, work, out.fired);
            } else if (s.fault == 'n') {
                const ovtest::ScopedNewFault fault(s.faultAt);
                WhileArmed(fault, work, out.fired);
            } else {
                work();
            }
        } catch (const XError& e) {
            out.raised = true;
            out.code = e.GetCode() ? e.GetCode() : "<no code>";
            out.outOfMemory = e.FindCode("MEM_OUT_OF_MEMORY") || ovtest::IsGuardedBadAlloc(e);
            out.host = e.FindCode("TEST_HOST_ERROR");
        } catch (const std::bad_alloc&) {
            out.raised = true;
            out.outOfMemory = true;
            out.code = "std::bad_alloc";
        }
        gHost.armed = false;
        gHost.closing = nullptr;  // gone with the replay
        if (s.fault == 'w' || s.fault == 'u' || s.fault == 'g') out.fired = gHost.raised;
        return out;
    }

    // A raise the step's fault explains, or "" for none.
    static std::string Unexplained(const Step& s, const Outcome& out) {
        if (!out.raised) return "";
        if (out.fired && (s.fault == 'm' || s.fault == 'n') && out.outOfMemory) return "";
        if (out.fired && (s.fault == 'w' || s.fault == 'u' || s.fault == 'g') && out.host) return "";
        return " raised " + out.code;
    }

    UNode* Node(int32_t key) { return key ? nodes.at(key) : nullptr; }

    std::string DoHost(const Step& s) {
        if (s.kind == Kind::Install) {
            AUndoMgr::SetUndoMgr(s.doc < 0 ? nullptr : mgr[s.doc]);
            model.installed = s.doc;
            return "";
        }
        if (s.kind == Kind::Hold) {
            // Kept with the current level (nothing recorded), or disposed of
            // at once without one; a refused keeping leaves it the host's.
            UNode* held = nullptr;
            const Outcome out = Attempt(s, [&] {
                held = UNode::New(-1, false);
                if (AUndoMgr* m = AUndoMgr::GetUndoMgr())
                    OvCatchGuard([&] { m->AddRef(held); }, [&] { held->Dispose(); });
                else
                    held->Dispose();
            });
            return Unexplained(s, out);
        }
        if (s.kind == Kind::Create) {
            UNode* made = nullptr;
            const Outcome out = Attempt(s, [&] { made = UNode::New(s.key * 1000); });
            if (out.raised) return Unexplained(s, out);
            nodes[s.key] = made;
            if (model.installed >= 0) model.Record(s.key);
            model.graph[s.key] = State{0, 0, 0, model.installed >= 0};
            return "";
        }
        if (s.kind == Kind::CreateList) {
            UList* made = nullptr;
            const Outcome out = Attempt(s, [&] { made = UList::New(s.key); });
            if (out.raised) return Unexplained(s, out);
            lists[s.key] = made;
            listKeys.insert(s.key);
            if (model.installed >= 0) model.Record(s.key);
            model.graph[s.key] = State{0, 0, 0, model.installed >= 0};
            return "";
        }
        if (s.kind == Kind::Read) return ReadStep(s);
        if (lists.count(s.key) && model.graph.count(s.key)) return DoList(s);
        // A step for a key the list names but the graph lacks does nothing
        // (a shortened list may have lost the node's creation).
        if (!nodes.count(s.key) || !model.graph.count(s.key)) return "";
        if ((s.kind == Kind::LinkA || s.kind == Kind::LinkB) && s.arg && !nodes.count(s.arg)) return "";
        UNode* n = nodes.at(s.key);
        State& st = model.graph.at(s.key);
        switch (s.kind) {
            case Kind::Set: {
                const Outcome out = Attempt(s, [&] { n->SetValue(s.key * 1000 + s.arg); });
                if (out.raised) return Unexplained(s, out);
                model.RecordIfOn(s.key);
                model.graph.at(s.key).version = s.arg;
                return "";
            }
            case Kind::LinkA:
            case Kind::LinkB: {
                UNode* to = Node(s.arg);
                const Outcome out = Attempt(s, [&] { s.kind == Kind::LinkA ? n->SetA(to) : n->SetB(to); });
                if (out.raised) return Unexplained(s, out);
                model.RecordIfOn(s.key);
                (s.kind == Kind::LinkA ? model.graph.at(s.key).a : model.graph.at(s.key).b) = s.arg;
                return "";
            }
            case Kind::Undoable: {
                const Outcome out =
                    Attempt(s, [&] { n->SetUndoability(static_cast<unsigned char>(s.arg), 0); });
                if (out.raised) return Unexplained(s, out);
                // Without a manager nothing changes; else the before-image
                // holds the old setting.
                if (model.installed >= 0 && st.on != (s.arg != 0)) {
                    model.Record(s.key);
                    model.graph.at(s.key).on = s.arg != 0;
                }
                return "";
            }
            case Kind::Destroy: {
                // References to it go first, each a change of its own.
                for (auto& [key, state] : model.graph) {
                    for (int32_t field = 0; field < 2; ++field) {
                        int32_t& ref = field == 0 ? state.a : state.b;
                        if (ref != s.key) continue;
                        UNode* from = nodes.at(key);
                        const Outcome out =
                            Attempt(s, [&] { field == 0 ? from->SetA(nullptr) : from->SetB(nullptr); });
                        if (out.raised) return Unexplained(s, out);
                        model.RecordIfOn(key);
                        ref = 0;
                    }
                }
                nodes.erase(s.key);
                return DisposeOf(s, n);
            }
            default: return "";
        }
    }

    // A document read into the key's node or list: the object of the new
    // key from then on, undo off, without links (references to it follow
    // it); the old key leaves the graph unrecorded. The read cannot refuse,
    // so the step's fault is not armed.
    std::string ReadStep(const Step& s) {
        if (!model.graph.count(s.key) || s.arg <= 0 || model.graph.count(s.arg)) return "";
        AUndoable* into = nullptr;
        if (nodes.count(s.key)) into = nodes.at(s.key);
        if (lists.count(s.key)) into = lists.at(s.key);
        if (!into) return "";
        Step plain = s;
        plain.fault = 0;
        const Outcome out = Attempt(plain, [&] { ReadDocument(into, s.arg); });
        if (out.raised) return Unexplained(plain, out);
        if (lists.count(s.key)) listKeys.insert(s.arg);
        model.graph.erase(s.key);
        for (auto& [key, state] : model.graph) {
            if (state.a == s.key) state.a = s.arg;
            if (state.b == s.key) state.b = s.arg;
        }
        model.graph[s.arg] = State{ReadVersion(s.arg), 0, 0, false};
        return "";
    }

    // A step on an attribute list: its version set or removed, or the list
    // disposed of (nothing refers to a list).
    std::string DoList(const Step& s) {
        UList* l = lists.at(s.key);
        if (s.kind == Kind::Set) {
            const Outcome out = Attempt(s, [&] { l->SetVersion(s.arg); });
            if (out.raised) return Unexplained(s, out);
            model.RecordIfOn(s.key);
            model.graph.at(s.key).version = s.arg;
            return "";
        }
        if (s.kind != Kind::Destroy) return "";
        lists.erase(s.key);
        return DisposeOf(s, l);
    }

    // The disposal of a Destroy step's node or list, which the host has let
    // go: it cannot refuse, so the step's fault is not armed.
    std::string DisposeOf(const Step& s, AUndoable* object) {
        Step plain = s;
        plain.fault = 0;
        model.RecordIfOn(s.key);
        model.graph.erase(s.key);
        const Outcome out = Attempt(plain, [&] { object->Dispose(); });
        return Unexplained(plain, out);
    }

    void Call(AUndoMgrMem* m, const Step& s) {
        switch (s.kind) {
            case Kind::SavePoint: m->SavePoint(const_cast<char*>("step")); break;
            case Kind::Undo: m->Undo(); break;
            case Kind::Redo: m->Redo(); break;
            case Kind::UndoToTime: m->UndoToTime(s.arg); break;
            case Kind::RedoToTime: m->RedoToTime(s.arg); break;
            case Kind::Abort: m->Abort(); break;
            case Kind::Merge: m->MergeSavePoint(); break;
            case Kind::Clear: m->Clear(); break;
            case Kind::ClearPast: m->ClearPast(); break;
            case Kind::ClearFuture: m->ClearFuture(); break;
            case Kind::MaxLevels: m->SetMaxLevels(s.arg); break;
            case Kind::Wring: (void)m->WringMemory(s.arg == 1 ? 1 : 0x7FFFFFFF, 1); break;
            default: break;
        }
    }

    // The model's expectations for a history step, and whether the real
    // one matched one of them.
    std::string DoHistory(const Step& s, std::vector<Model>& expected) {
        const int32_t d = s.doc;
        if (s.kind == Kind::Replace) {
            const bool installed = AUndoMgr::GetUndoMgr() == mgr[d];
            if (installed) AUndoMgr::SetUndoMgr(nullptr);
            NoteLifeIDs();
            mgr[d]->Dispose();
            mgr[d] = AUndoMgrMem::New(s.arg);
            if (installed) AUndoMgr::SetUndoMgr(mgr[d]);
            model.History(s.kind, d, s.arg, clock);
            expected = {model};
            return "";
        }
        if (s.kind == Kind::SavePoint) {
            clock += s.arg;
            ovtest::FixedWallClock::Set(clock);
        }
        const Model was = model;
        Model done = model;
        const bool left = done.History(s.kind, d, s.arg, clock);
        const int32_t todoBefore =
            mgr[d]->NumLevels(s.kind == Kind::Redo || s.kind == Kind::RedoToTime ? kRedoSide : kUndoSide);
        const Outcome out = Attempt(s, [&] { Call(mgr[d], s); });
        if (out.raised) PutBackDropped();
        gHost.dropped.clear();
        std::string problem;
        // What host code did inside the replay.
        if (gHost.nestRan) {
            const bool refused = !gHost.nestCode.empty();
            const bool same = gHost.nestDoc == d;
            if (gHost.nestKind == Kind::Close || gHost.nestKind == Kind::CloseWithNodes) {
                if (gHost.nestClosed) mgr[gHost.nestDoc] = AUndoMgrMem::New(kStartLevels);
            } else if (gHost.nestKind == Kind::DisposeNode || gHost.nestKind == Kind::Read) {
                if (refused)
                    problem = std::string(gHost.nestKind == Kind::Read ? " reading into" : " disposing of") +
                              " a node inside a replay answered '" + gHost.nestCode + "'";
            } else if (same && gHost.nestCode != "UNDO_REPLAY_RUNNING") {
                problem = " the history from inside its own replay answered '" + gHost.nestCode + "'";
            } else if (!refused) {
                // Another document's history ran in the middle of this
                // replay: the model cannot say what the graph is now.
                exact = false;
            }
        }
        auto closeNested = [&](Model& m) {
            if (gHost.nestClosed) m.History(Kind::Close, gHost.nestDoc, 0, clock);
            if (gHost.nestClosed && m.installed == gHost.nestDoc && !AUndoMgr::GetUndoMgr()) m.installed = -1;
        };
        const bool redoSide = s.kind == Kind::Redo || s.kind == Kind::RedoToTime;
        const bool fromPut = s.nestFrom == 'p';
        if (!out.raised && gHost.nestClosed && gHost.nestDoc == d &&
            (s.kind == Kind::UndoToTime || s.kind == Kind::RedoToTime || fromPut)) {
            // Closed from one of its replays: the call replays no level after
            // it; closed from an image's Put, not that one either (its first
            // pass is undone, the level stays).
            Model m = was;
            const int32_t replayed =
                todoBefore - gHost.levelsAtClose[redoSide ? kRedoSide : kUndoSide] + (fromPut ? 0 : 1);
            for (int32_t i = 0; i < replayed; ++i) m.Replay(d, !redoSide, 0);
            closeNested(m);
            model = m;
            expected = {model};
            return problem;
        }
        if (!out.raised) {
            if (!left) problem += " did not raise UNDO_NOTHING_LEFT";
            closeNested(done);
            model = done;
            expected = {model};
            return problem;
        }
        if (out.code == "UNDO_NOTHING_LEFT" && !left) {
            closeNested(model);
            expected = {model};
            return problem;
        }
        if (const std::string why = Unexplained(s, out); !why.empty()) return problem + why;
        if (!IsReplay(s.kind)) {
            // All or nothing: a failed save point or merge changed nothing.
            closeNested(model);
            expected = {model};
            return problem;
        }
        // A failed replay: the levels replayed before it stand (several to a
        // time), the failed one leaves the objects as they were; the other
        // side may have lost its oldest level to the inverse level, which
        // went again. A host routine's error may instead come once the
        // replay is whole.
        const bool redo = s.kind == Kind::Redo || s.kind == Kind::RedoToTime;
        if (gHost.nestClosed && gHost.nestDoc == d) {
            // The document went with the replay: its counts say nothing.
            Model unchanged = was;
            closeNested(unchanged);
            closeNested(done);
            expected = {unchanged, done};
            model = unchanged;
            return problem;
        }
        const int32_t todoAfter = mgr[d]->NumLevels(redo ? kRedoSide : kUndoSide);
        const int32_t replayed = todoBefore - todoAfter;
        // The levels replayed; the last with keep's node left live.
        const auto replayedModel = [&](int32_t keep) {
            Model m = was;
            for (int32_t i = 0; i < replayed; ++i) m.Replay(d, !redo, i + 1 == replayed ? keep : 0);
            closeNested(m);
            return m;
        };
        const Model partial = replayedModel(0);
        expected = {partial};
        if (out.host) {
            closeNested(done);
            expected.push_back(done);
        }
        // An Unplug that raised after another of its replay returned: that
        // replay went to its end, the node whose Unplug raised still live.
        if (s.fault == 'u' && gHost.raisedKey && replayed > 0)
            expected.push_back(replayedModel(gHost.raisedKey));
        model = partial;
        return problem;
    }

    std::string Do(const Step& s) {
        if (s.kind != Kind::Install && !IsHost(s.kind) && (s.doc < 0 || s.doc >= kDocs)) return "";
        std::vector<Model> expected;
        std::string problem;
        {
            ovtest::RecordingFatal fatal;
            if (IsHost(s.kind)) {
                problem = DoHost(s);
                expected = {model};
            } else {
                problem = DoHistory(s, expected);
            }
            if (fatal.Count() != 0) problem += " fatal error: " + fatal.LastMessage();
        }
        SettleParked();
        NoteLifeIDs();
        std::map<int32_t, UNode*> live;
        std::map<int32_t, UList*> liveLists;
        problem += Observe(live, liveLists);
        if (!problem.empty()) return problem;
        Graph graph;
        problem = Read(live, liveLists, graph);
        if (!problem.empty()) return problem;
        nodes = live;
        lists = liveLists;
        if (!exact) {
            // Invariants only: the model follows what is there.
            model.graph = graph;
            for (int32_t d = 0; d < kDocs; ++d) {
                Doc& dm = model.doc[d];
                dm.maxLevels = mgr[d]->GetMaxLevels();
                dm.past.resize(static_cast<size_t>(mgr[d]->NumLevels(kUndoSide)), Level{{}, clock});
                dm.future.resize(static_cast<size_t>(mgr[d]->NumLevels(kRedoSide)), Level{{}, clock});
            }
            return Bounds();
        }
        for (const Model& m : expected) {
            if (Compare(m, graph).empty()) {
                model = m;
                return Bounds();
            }
        }
        return Compare(expected.front(), graph);
    }

    // ---- what is there

    // The live nodes: the host's and every manager's, one object per life
    // id and per key; references name live nodes only.
    std::string Observe(std::map<int32_t, UNode*>& live, std::map<int32_t, UList*>& liveLists) {
        std::string out;
        std::set<UNode*> all;
        std::set<UList*> allLists;
        for (auto& [key, n] : nodes) all.insert(n);
        for (auto& [key, l] : lists) allLists.insert(l);
        for (int32_t id = lowID; id <= highID; ++id) {
            AUndoable* found = nullptr;
            for (auto* m : mgr) {
                AObject* object = m->FindObjectByLifeID(id);
                auto* u = AsNode(object) ? static_cast<AUndoable*>(AsNode(object)) : AsList(object);
                if (!u) continue;
                if (found && found != u) out += " two objects of life id " + std::to_string(id);
                found = u;
            }
            if (found) {
                if (found->GetLifeID() != id)
                    out += " life id " + std::to_string(id) + " lists another id's object";
                if (UNode* n = AsNode(found)) all.insert(n);
                if (UList* l = AsList(found)) allLists.insert(l);
            }
        }
        std::map<int32_t, AUndoable*> byID;
        std::set<int32_t> keys;
        const auto note = [&](int32_t key, AUndoable* u) {
            if (!keys.insert(key).second) out += " two objects of key " + std::to_string(key);
            if (u->GetLifeID() != 0 && !byID.insert({u->GetLifeID(), u}).second)
                out += " two objects of life id " + std::to_string(u->GetLifeID());
        };
        for (UNode* n : all) {
            live.insert({n->value / 1000, n});
            note(n->value / 1000, n);
        }
        for (UList* l : allLists) {
            liveLists.insert({l->Key(), l});
            note(l->Key(), l);
        }
        for (UNode* n : all) {
            if (n->a && !all.count(static_cast<UNode*>(n->a)))
                out += " node " + std::to_string(n->value / 1000) + " refers to an object that is not live";
            if (n->b && !all.count(static_cast<UNode*>(n->b)))
                out += " node " + std::to_string(n->value / 1000) + " refers to an object that is not live";
        }
        return out;
    }

    static std::string Read(const std::map<int32_t, UNode*>& live, const std::map<int32_t, UList*>& liveLists,
                            Graph& graph) {
        for (auto& [key, l] : liveLists) graph[key] = State{l->Version(), 0, 0, l->IsUndoEnabled() != 0};
        for (auto& [key, n] : live) {
            State s;
            s.version = n->value % 1000;
            s.a = n->a ? static_cast<UNode*>(n->a)->value / 1000 : 0;
            s.b = n->b ? static_cast<UNode*>(n->b)->value / 1000 : 0;
            s.on = n->IsUndoEnabled() != 0;
            graph[key] = s;
        }
        return "";
    }

    static std::string Describe(const Graph& g) {
        std::string out;
        for (auto& [key, s] : g)
            out += " " + std::to_string(key) + ":{" + std::to_string(s.version) + "," + std::to_string(s.a) +
                   "," + std::to_string(s.b) + (s.on ? "" : ",off") + "}";
        return out;
    }

    std::string Compare(const Model& m, const Graph& graph) {
        std::string out;
        if (graph != m.graph) out += " graph" + Describe(graph) + " != model" + Describe(m.graph);
        for (int32_t d = 0; d < kDocs; ++d) {
            const int32_t past = mgr[d]->NumLevels(kUndoSide);
            const int32_t future = mgr[d]->NumLevels(kRedoSide);
            if (past != static_cast<int32_t>(m.doc[d].past.size()) ||
                future != static_cast<int32_t>(m.doc[d].future.size()))
                out += " doc " + std::to_string(d) + " levels " + std::to_string(past) + "/" +
                       std::to_string(future) + " != model " + std::to_string(m.doc[d].past.size()) + "/" +
                       std::to_string(m.doc[d].future.size());
        }
        return out;
    }

    std::string Bounds() {
        std::string out;
        for (int32_t d = 0; d < kDocs; ++d) {
            const int32_t most = mgr[d]->GetMaxLevels();
            if (mgr[d]->NumLevels(kUndoSide) > most || mgr[d]->NumLevels(kRedoSide) > most)
                out += " doc " + std::to_string(d) + " holds more than " + std::to_string(most) + " levels";
        }
        return out;
    }

    // Every node goes, then the managers: nothing is left allocated, and
    // no node still alive was the managers' to free.
    std::string End() {
        std::string out;
        ovtest::RecordingFatal fatal;
        UNode::onUnplug = nullptr;
        UList::onUnplug = nullptr;
        for (auto& m : mgr) m->SavePoint(const_cast<char*>("end"));
        // The images the destructors take must not name nodes gone before.
        for (auto& [key, n] : nodes) n->a = n->b = nullptr;
        AUndoMgr::SetUndoMgr(mgr[0]);
        for (auto& [key, n] : nodes) n->Dispose();
        nodes.clear();
        for (auto& [key, l] : lists) l->Dispose();
        lists.clear();
        listKeys.clear();
        AUndoMgr::SetUndoMgr(nullptr);
        for (auto& m : mgr) {
            m->Dispose();
            m = nullptr;
        }
        SettleParked();
        if (fatal.Count() != 0) out += " fatal error at the end: " + fatal.LastMessage();
        const ovtest::MemCounts after = ovtest::MemNow();
        if (!(after == before)) {
            std::ostringstream text;
            text << " left allocated: " << after << " after, " << before << " before";
            out += text.str();
        }
        return out;
    }
};

void RunNested() {
    if (gWorld) gWorld->Nested();
}
void ListUnplugged(UList* list) {
    if (gWorld) gWorld->ForgetList(list);
}
void Unplugged(UNode* node) {
    if (gWorld) gWorld->Unplug(node);
}

bool ParseList(const std::string& text, std::vector<Step>& steps) {
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        Step s;
        if (!Parse(word, s)) return false;
        steps.push_back(s);
    }
    return true;
}

int32_t EnvNumber(const char* name, int32_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? static_cast<int32_t>(std::strtol(text, nullptr, 10)) : fallback;
}

TEST(UndoAcrossDocuments, RandomStepsAgreeWithTheModel) {
    ovtest::BringUpMemory();
    UNode::Register();
    UList::Register();
    const char* const replay = "--gtest_filter=UndoAcrossDocuments.RandomStepsAgreeWithTheModel";
    if (const char* ops = std::getenv("OVCORE_TEST_OPS")) {
        std::vector<Step> steps;
        ASSERT_TRUE(ParseList(ops, steps)) << ops;
        World world;
        const World::Failure f = world.Run(nullptr, steps, 0);
        EXPECT_EQ(f.problem, "") << "after step " << f.step << " (" << Text(steps, f.step + 1) << ")";
        return;
    }
    const char* one = std::getenv("OVCORE_TEST_SEED");
    const int32_t many = EnvNumber("OVCORE_TEST_SEEDS", 0);
    const uint32_t first = one ? static_cast<uint32_t>(EnvNumber("OVCORE_TEST_SEED", 1)) : 1;
    const uint32_t count = many > 0 ? static_cast<uint32_t>(many) : one ? 1 : kCiSeeds;
    const int32_t steps = EnvNumber("OVCORE_TEST_STEPS", kCiSteps);
    std::printf("seeds %u..%u, %d steps each (rerun one with OVCORE_TEST_SEED=<n> %s)\n", unsigned(first),
                unsigned(first + count - 1), int(steps), replay);
    int32_t failed = 0;
    for (uint32_t seed = first; seed < first + count; ++seed) {
        std::mt19937 rng(seed);
        std::vector<Step> list;
        World::Failure f;
        if (std::getenv("OVCORE_TEST_TRACE"))
            std::printf("seed %u\n", unsigned(seed)), (void)std::fflush(stdout);
        {
            World world;
            f = world.Run(&rng, list, steps);
        }
        if (f.problem.empty()) continue;
        ++failed;
        ADD_FAILURE() << "seed " << seed << " step " << f.step << ":" << f.problem
                      << "\n  rerun: OVCORE_TEST_SEED=" << seed << " " << replay
                      << "\n  steps: OVCORE_TEST_OPS=\"" << Text(list, f.step + 1) << "\"";
        std::fflush(stdout);
    }
    if (count > 1) std::printf("%d of %u seeds failed\n", int(failed), unsigned(count));
}

// Lists the walk found, each shortened to the steps that show its fault.
struct Found {
    const char* what;
    const char* steps;
};
const Found kFound[] = {
    {"an attribute list taken out and made again keeps its version, and its items are freed",
     "I0 s0.0 L1 V1.4 s0.0 V1.0 u0 u0 r0 r0 u0 u0 s0.0 r0 s0.0 D1 u0 r0"},
    {"an undo that takes out a list and fails puts its items back", "I0 s0.0 N2 L1 V1.5 A2.2 s0.0 N3 u0!m3"},
    {"a list's image applied while another document's manager is installed records nothing there",
     "s2.0 I0 L5 I2 V5.774 s0.1 u0 I0 u2"},
    {"a redo that fails after it made a list again frees the list's items", "s2.1 I2 L11 N12 N14 u2 r2!g1"},
    {"an undo whose operator new fails takes out every list, the host's Unplug allocating nothing",
     "s1.0 I1 N9 L10 N11 s1.0 s1.0 u1 u1 u1!n5"},
    {"a list's number replaced where its array cannot give room back keeps the redo history",
     "I0 L3 V3.338!m14 I1 s1.1 D3 u1@wl2 V3.814!m2"},
    {"an undo that runs out of memory in a list's image after an Unplug leaves the host its links to put "
     "back",
     "s1.1 I2 L4 I1 V4.489 I- N8 I1 N11 B8.11 a1!m8"},
    {"an object switched off in the level that made it is freed once an undo takes it out",
     "s2.0 I2 N14 O14.0 u2"},
    {"an undo whose list of take-outs cannot grow leaves no live object for the save point to free",
     "s0.0 I0 N14 u0!n1"},
    {"the same under a redo of a level whose undo made an object again",
     "I2 N8 N12 s0.1 I0 V12.33 D8 I- u0 D12 r0!n2 r0"},
    {"an undo takes out an object another manager still lists: no image restores a link to it",
     "s2.0 I2 N11 s2.1 u2 I1 A11.11 N17 B17.11 I2 D17 u2"},
    {"an Unplug that raises after another of the same undo leaves the links the first dropped",
     "s1.0 N15 I1 N16 N19 A15.19 a1!u2"},
    {"the same for a node's link to itself", "N1 I2 s0.1 N3 O1.1 B3.3 N4 I0 D3 s0.0 D4 m0 D1 u0 r0!u3"},
    {"the same for a link recorded by another document", "s0.0 I0 N1 N2 I1 N3 A3.2 a0!u2"},
    {"an undo to a time whose list of take-outs cannot grow leaves the host free to destroy the object",
     "s2.1 I0 N9 s1.1 I1 D9 N13 N14 U1.1002!n3 I2 D13"},
    {"an undo whose allocation fails after the Unplugs leaves the links they dropped",
     "s0.0 I0 N14 N15 I1 V15.865 N16 A16.15 u0!n4"},
    {"an undo whose level list refuses to give room back leaves no level on both sides",
     "s1.0 s1.1 s1.1 s1.1 w1.1 u1!m7"},
    {"a merge whose level list refuses to give room back leaves no closed level current",
     "s2.1 s2.0 s2.1 s2.0 I1 N14 N17 I2 a2 V17.810 m2!m3 O14.0"},
    {"a document closed from an Unplug still has the host unplug from the nodes it lists",
     "I0 s0.1 N7 I1 N8 A8.7 s0.0 I0 D8 U0.1001@uk0"},
    {"another document closed from the first of several undos goes before the next one",
     "I0 s0.0 N1 s0.0 N2 U0.1000@wk1"},
    {"a level dropped whose held-object list refuses to give room back goes whole, raising nothing",
     "I2 s2.0 s2.1 H0 m2 H1 s2.1 w2.0!m1"},
    {"a node that gets its id from the Put of a document closing there is found when an undo makes it again",
     "N3 I0 s1.1 N7 s2.1 s0.1 N9 B7.3 u0@pk0 B7.9 s2.0 I2 O3.1 D3 u2"},
};

TEST(UndoAcrossDocuments, StepListsTheWalkFoundAgreeWithTheModel) {
    ovtest::BringUpMemory();
    UNode::Register();
    UList::Register();
    for (const Found& c : kFound) {
        SCOPED_TRACE(c.what);
        std::vector<Step> steps;
        ASSERT_TRUE(ParseList(c.steps, steps)) << c.steps;
        World world;
        const World::Failure f = world.Run(nullptr, steps, 0);
        EXPECT_EQ(f.problem, "") << "after step " << f.step << " of " << c.steps;
    }
}

}  // namespace OVTEST_FILE
}  // namespace
