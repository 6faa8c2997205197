// The memory undo manager: its tables, recording, save points and the
// history operations that drop levels. The replay is in AUndoMgrMemReplay.cpp.
#include "ovcore/undo/AUndoMgrMem.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/base/HostCall.h"
#include "ovcore/base/ScopeExit.h"
#include "ovcore/debug/DebugFlags.h"
#include "ovcore/lists/AHashTable.h"
#include "ovcore/lists/COvList.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/APortable.h"
#include "ovcore/objsys/AUndoable.h"
#include "ovcore/objsys/internal/UndoableGone.h"
#include "ovcore/platform/Time.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/undo/AUndoLayer.h"
#include "ovcore/undo/UndoDumpSection.h"
#include "ovcore/undo/internal/UndoMgrLevels.h"

// The assertion's own words: the object is an undoable one.
#define member(p, Cls) ((p) != nullptr && (p)->IsInstanceOf(#Cls))

namespace {
// objList item: keyed by the life id in its first word; level is the mark
// of the level of this manager that last took the object's record.
struct LiveItem {
    int32_t lifeID;
    int32_t level;
    AUndoable* object;
};
// deadList item: keyed by the storage pointer in its first word.
struct DeadItem {
    void* storage;
    int32_t lifeID;
    int32_t pad;
};

constexpr int16_t kListBlock = 256;

void* LifeKey(int32_t lifeID) { return reinterpret_cast<void*>(static_cast<intptr_t>(lifeID)); }

// The last installed manager found to be an AUndoMgrMem, so that each
// pointer an image writes or reads does not compare class names; a manager
// clears it when it goes.
AUndoMgrMem* gKnownMem = nullptr;

AUndoMgrMem* Installed() {
    AUndoMgr* m = AUndoMgr::GetUndoMgr();
    if (m && m == gKnownMem) return gKnownMem;
    if (!m || !m->IsInstanceOf("AUndoMgrMem")) return nullptr;
    gKnownMem = static_cast<AUndoMgrMem*>(m);
    return gKnownMem;
}

using ovcore::detail::UndoLayerAt;
using ovcore::detail::UndoRemoveAt;

// Life ids of the whole process: two managers (one per document) never give
// two objects one id, so a level of one never names an object of another.
constinit std::atomic<int32_t> gLastLifeID{0};

// The live managers, which all hear of an object's destruction.
constinit ovcore::detail::Mutex gLiveLock;
constinit AUndoMgrMem* gLiveManagers OV_GUARDED_BY(gLiveLock) = nullptr;
// How many there are, so that a lone manager asks no other (changed under
// gLiveLock).
constinit std::atomic<int32_t> gLiveCount{0};
bool OthersLive() { return gLiveCount.load(std::memory_order_relaxed) > 1; }
}  // namespace

// ---- creation and destruction

AUndoMgrMem* AUndoMgrMem::New(int32_t maxLevels) {
    return ovcore::NewObject(new AUndoMgrMem, [&](AUndoMgrMem& manager) { manager.IUndoMgrMem(maxLevels); });
}

namespace {
constexpr DebugSubsystem kUndoSubsystems[] = {{"Undo", &AUndoLayer::UndoDbgID}};
const DebugSubsystemDeclaration kUndoDeclared(kUndoSubsystems);
}  // namespace

void AUndoMgrMem::IUndoMgrMem(int32_t levels) {
    IObject();
    {
        ovcore::detail::MutexHeld held(gLiveLock);
        nextLive = gLiveManagers;
        gLiveManagers = this;
        gLiveCount.fetch_add(1, std::memory_order_relaxed);
    }
    (void)ovcore::detail::SetUndoableGoneHook(&TellOtherManagers);
    dbgRegSubSystems(kUndoSubsystems);
    UndoRegisterDumpSection(this);
    maxLevels = levels < 0 ? 0 : levels;  // as SetMaxLevels: no level is ever made
    lastLifeID = 0;
    currentGeneration = 1;
    undoRedoMode = 0;
    recording = 1;
    objList = AHashTable::New(6000, 4000, sizeof(LiveItem), nullptr, nullptr, HT_NO_DUPLICATES);
    deadList =
        AHashTable::New(500, 500, sizeof(DeadItem), HTDefaultHashPtr, HTDefaultComparePtr, HT_NO_DUPLICATES);
    past = COvList::New();
    future = COvList::New();
    // Long histories grow the lists in steps of this many levels, not three.
    past->SetBlockSize(kListBlock);
    future->SetBlockSize(kListBlock);
    doneList = past;
    todoList = future;
}

void AUndoMgrMem::LeaveLiveManagers() {
    ovcore::detail::MutexHeld held(gLiveLock);
    AUndoMgrMem** link = &gLiveManagers;
    while (*link && *link != this) link = &(*link)->nextLive;
    if (!*link) return;
    *link = nextLive;
    gLiveCount.fetch_sub(1, std::memory_order_relaxed);
}

// While another manager lives, its levels may name any of these objects by
// its life id (an object this one's replay made again is listed here alone,
// and another's levels still name it): the ids stay, and another live
// manager lists the objects, or that manager's undo would miss the object or
// make a second one beside it. Ids are never handed out twice.
void AUndoMgrMem::ForgetLiveObjects() {
    if (!objList) return;
    AUndoMgrMem* heir = nullptr;
    {
        ovcore::detail::MutexHeld held(gLiveLock);
        heir = gLiveManagers;
    }
    if (heir && !heir->objList) heir = nullptr;  // one still being made
    HTLoopState state;
    objList->LoopInit(&state);
    LiveItem item{};
    while (objList->LoopNextItem(&state, &item, nullptr)) {
        if (!heir) {
            item.object->SetLifeID(0);
            continue;
        }
        // Without room there, the object is listed nowhere: a later change
        // takes it on again under its id.
        AUndoable* object = item.object;
        if (heir->FindLive(item.lifeID) == nullptr)
            (void)ovcore::detail::RunSuppressed([&] { heir->AddLive(object); });
    }
    objList->Dispose();
    objList = nullptr;
}

// A level's host error passes on once everything is released, by design.
// NOLINTNEXTLINE(bugprone-exception-escape)
AUndoMgrMem::~AUndoMgrMem() noexcept(false) {
    LeaveLiveManagers();
    // Host code the levels' disposal calls below finds the history refused
    // and a Dispose of the manager already under way.
    ++hostCallDepth;
    UndoRemoveDumpSection(this);
    // A manager disposed of while installed would leave every undoable
    // object calling through a dangling pointer.
    if (AUndoMgr::GetUndoMgr() == this) AUndoMgr::SetUndoMgr(nullptr);
    if (gKnownMem == this) gKnownMem = nullptr;
    recording = 0;
    // The live objects lose their ids first: objects the levels hold die
    // with them below, and no manager hears of it any more. An object
    // another manager knows keeps its id for that one.
    ForgetLiveObjects();
    // Everything goes although a level's host code raises; its first error
    // passes on after.
    ovcore::detail::UndoErrors errors;
    if (future) errors.Run([&] { DisposeLevels(future); });
    if (past) errors.Run([&] { DisposeLevels(past); });
    if (future) future->Dispose();
    if (past) past->Dispose();
    future = past = doneList = todoList = nullptr;
    if (deadList) {
        errors.Run([&] { ReleaseDead(); });
        deadList->Dispose();
        deadList = nullptr;
    }
    errors.Raise();
}

// ---- tables

void AUndoMgrMem::AddLive(AUndoable* object) {
    LiveItem item{};
    item.lifeID = object->GetLifeID();
    item.object = object;
    objList->AddItem(LifeKey(item.lifeID), &item, nullptr);
}

void AUndoMgrMem::RemoveLive(int32_t lifeID) { (void)objList->RemoveItem(LifeKey(lifeID), nullptr); }

AUndoable* AUndoMgrMem::FindObjectByLifeID(int32_t lifeID) {
    LiveItem item{};
    return objList->LocateItem(LifeKey(lifeID), &item, nullptr) ? item.object : nullptr;
}

void AUndoMgrMem::RememberID(int32_t lifeID, void* storage) {
    DeadItem item{};
    item.storage = storage;
    item.lifeID = lifeID;
    deadList->AddItem(storage, &item, nullptr);
}

int32_t AUndoMgrMem::FindID(void* storage) {
    if (deadList->numItems == 0) return 0;  // asked for every pointer an image writes
    DeadItem item{};
    return deadList->LocateItem(storage, &item, nullptr) ? item.lifeID : 0;
}

void AUndoMgrMem::ForgetID(void* storage) { (void)deadList->RemoveItem(storage, nullptr); }

void AUndoMgrMem::ReleaseDead() {
    if (deadList->numItems == 0) return;  // every save point asks
    HTLoopState state;
    deadList->LoopInit(&state);
    DeadItem item{};
    std::vector<void*> blocks;
    while (deadList->LoopNextItem(&state, &item, nullptr)) blocks.push_back(item.storage);
    deadList->RemoveAll();
    for (void* block : blocks) OvDispose(block);
}

int32_t AUndoMgrMem::NumDeadObjects() const { return deadList ? deadList->numItems : 0; }
int32_t AUndoMgrMem::NumLiveObjects() const { return objList ? objList->numItems : 0; }

int32_t AUndoMgrMem::RegisterObject(AUndoable* object) {
    const int32_t id = gLastLifeID.fetch_add(1, std::memory_order_relaxed) + 1;
    lastLifeID = id;
    object->SetLifeID(id);
    // An object whose entry could not be made keeps no id: nothing could find it.
    OvCatchGuard([&] { AddLive(object); }, [&] { object->SetLifeID(0); });
    return id;
}

// An object another manager gave its id (one per document, the host
// switching them) is taken on under that id, so that this manager's replay
// restores the object itself rather than making a second one.
int32_t AUndoMgrMem::Know(AUndoable* object) {
    const int32_t id = object->GetLifeID();
    if (id == 0) return RegisterObject(object);
    // Storage a manager keeps (an object an undo took out) stays out: that
    // manager frees it at its next save point.
    LiveItem found{};
    if (!objList->LocateItem(LifeKey(id), &found, nullptr) && FindKeptID(object) == 0) AddLive(object);
    return id;
}

// An object destroyed while this manager was not installed leaves its
// table, or a later replay would write into the freed object.
void AUndoMgrMem::ForgetDestroyed(const AUndoable* object) {
    if (Knows(object)) RemoveLive(object->GetLifeID());
}

bool AUndoMgrMem::Knows(const AUndoable* object) const {
    LiveItem found{};
    return objList && objList->LocateItem(LifeKey(object->GetLifeID()), &found, nullptr) &&
           found.object == object;
}

void AUndoMgrMem::TellOtherManagers(AUndoable* object, AUndoMgr* installed) {
    int32_t keptID = 0;
    {
        ovcore::detail::MutexHeld held(gLiveLock);
        const ovcore::OwnRoutinesOnly ours;  // the life-id tables hash and compare with our own routines
        for (AUndoMgrMem* m = gLiveManagers; m; m = m->nextLive) {
            if (m == installed) continue;
            m->ForgetDestroyed(object);
            if (keptID == 0 && m->deadList) keptID = m->FindID(object);
        }
    }
    if (keptID == 0) return;
    // Freed now, the storage would be freed again by the manager keeping it.
    ovcore::detail::KeepDyingUndoable(object);
    (void)ovcore::detail::RunSuppressed([&] { ReportDisposedTwice(keptID); });
}

// One live object per life id in the process: a replay or an image of one
// manager finds the object another manager's replay brought back.
AUndoable* AUndoMgrMem::FindLive(int32_t lifeID) {
    if (AUndoable* own = FindObjectByLifeID(lifeID)) return own;
    if (!OthersLive()) return nullptr;
    ovcore::detail::MutexHeld held(gLiveLock);
    const ovcore::OwnRoutinesOnly ours;  // the life-id tables hash and compare with our own routines
    for (AUndoMgrMem* m = gLiveManagers; m; m = m->nextLive)
        if (m != this && m->objList)
            if (AUndoable* found = m->FindObjectByLifeID(lifeID)) return found;
    return nullptr;
}

int32_t AUndoMgrMem::FindKeptID(void* storage) {
    if (const int32_t own = FindID(storage)) return own;
    if (!OthersLive()) return 0;
    ovcore::detail::MutexHeld held(gLiveLock);
    const ovcore::OwnRoutinesOnly ours;  // the storage tables hash and compare with our own routines
    for (AUndoMgrMem* m = gLiveManagers; m; m = m->nextLive)
        if (m != this && m->deadList)
            if (const int32_t id = m->FindID(storage)) return id;
    return 0;
}

// An object this manager takes out is dead to every document from then on:
// a manager still listing it would resolve a pointer an image restores to
// it, or write into its storage once this one frees it. Each manager that
// listed it is noted, to list it again should the replay fail, in the room
// the replay made before its first Unplug; one that came to live since
// finds no room and keeps it forgotten.
void AUndoMgrMem::ForgetElsewhere(AUndoable* object, Replay& replay) {
    if (!OthersLive()) return;
    ovcore::detail::MutexHeld held(gLiveLock);
    const ovcore::OwnRoutinesOnly ours;  // the life-id tables hash and compare with our own routines
    for (AUndoMgrMem* m = gLiveManagers; m; m = m->nextLive) {
        if (m == this || !m->Knows(object)) continue;
        m->RemoveLive(object->GetLifeID());
        if (replay.forgotten.size() < replay.forgotten.capacity()) replay.forgotten.push_back({m, object});
    }
}

// The room ForgetElsewhere notes in: every other live manager for each
// object the replay takes out.
void AUndoMgrMem::RoomToForget(Replay& replay) {
    if (replay.takenOut.empty() || !OthersLive()) return;
    const size_t others = static_cast<size_t>(gLiveCount.load(std::memory_order_relaxed) - 1);
    ovcore::detail::UndoRoomFor(replay.forgotten, replay.takenOut.size() * others);
}

// Every manager disposed of while this thread's replay ran goes now that it
// has ended (a manager's own replay defers its disposal by its bracket).
void AUndoMgrMem::DisposeDeferred() {
    if (ovcore::detail::UndoReplayScope::Active()) return;
    for (;;) {
        AUndoMgrMem* next = nullptr;
        {
            ovcore::detail::MutexHeld held(gLiveLock);
            for (AUndoMgrMem* m = gLiveManagers; m && !next; m = m->nextLive)
                if (m->disposeAfterReplay) next = m;
            if (!next) return;
            next->disposeAfterReplay = 0;
        }
        next->Dispose();
    }
}

// ---- levels

// Each level leaves its list before it is disposed of: its destruction may
// run host code (detaches, held objects) that reaches the manager again.
// Emptying a list takes the newest first, which moves nothing. Every level
// goes even when a level's host code raises (a redo history left in part
// would replay over the change that ended it, a manager's destruction would
// leave the rest unfreed): the first error passes on after.
void AUndoMgrMem::DisposeLevels(COvList* list) { DropOldest(list, 0); }

// A level limit holds even when a level's host code raises: the levels
// beyond it still go, and the first such error passes on after (the others
// are only logged). Leaving its list never fails.
void AUndoMgrMem::DropOldest(COvList* list, int32_t keep) {
    ovcore::detail::UndoErrors errors;
    while (list->numItems > keep) {
        const int32_t position = keep == 0 ? 1 : list->numItems;
        AUndoLayer* layer = UndoLayerAt(list, position);
        UndoRemoveAt(list, position);
        if (layer) errors.Run([layer] { layer->Dispose(); });
    }
    errors.Raise();
}

AUndoLayer* AUndoMgrMem::CurrentLayer() {
    return doneList && doneList->numItems ? UndoLayerAt(doneList, 1) : nullptr;
}

unsigned char AUndoMgrMem::IsThereACurrentLayer() { return CurrentLayer() != nullptr; }

bool AUndoMgrMem::Tracing() const { return dbgTestFlag(AUndoLayer::UndoDbgID, 2) != 0; }

// ---- recording

void AUndoMgrMem::SaveImage(AUndoable* object, unsigned char isNew) {
    AUndoLayer* layer = CurrentLayer();
    if (!layer) return;
    if (isNew) object->SetUndoableFlag(1);
    ovcore::ScopeExit clear([&] {
        if (isNew) object->ClearUndoableFlag(1);
    });
    layer->CopyIn(object);
}

// A change that could not be recorded raises before the object changes, and
// leaves the redo history as it was: the future goes only once the change
// is on record.
// Both run in the bracket: the image's Put and the redo history's disposal
// are host code.
void AUndoMgrMem::ObjectCreating(AUndoable* object) {
    if (!recording) return;
    (void)Bracket([&] {
        if (Tracing()) dprintf("Creating undoable object: %s\n", object->ClassName());
        if (!undoRedoMode) {
            if (ImagedInCurrentLevel(object)) OV_ASSERT_FAILED("obj->GetLastSave() != currentGeneration");
            Know(object);
        }
        RecordImage(object, 1);
    });
}

// The record of a known object; outside a replay the object is imaged for
// this generation and the redo history ends.
void AUndoMgrMem::RecordImage(AUndoable* object, unsigned char isNew) {
    const int32_t lid = object->GetLifeID();
    if (!OV_CHECK(lid != 0)) return;
    SaveImage(object, isNew);
    if (AUndoLayer* layer = CurrentLayer()) NoteRecorded(object, layer);
    if (!undoRedoMode) {
        object->SetLastSave(currentGeneration);
        DisposeLevels(future);
    }
}

// The level decides, whatever the object's generation: another manager
// (another document, or the one this replaced) may have left another number
// on an object the level holds, or the same number on one it does not. The
// table's note answers at once for an object this manager recorded in the
// level (so that a second change in a level never allocates); an empty
// level holds nothing; otherwise (after a replay or a merge, or for an
// object another manager recorded meanwhile) the level's own index answers.
bool AUndoMgrMem::ImagedInCurrentLevel(const AUndoable* object) {
    AUndoLayer* layer = CurrentLayer();
    if (!layer) return object->GetLastSave() == currentGeneration;
    const int32_t id = object->GetLifeID();
    if (id == 0) return false;
    LiveItem item{};
    int32_t hint = -1;
    const bool listed = objList->LocateItem(LifeKey(id), &item, &hint) && item.object == object;
    if (listed && item.level == layer->GetMark()) return true;
    if (layer->GetNumObjects() == 0 || !layer->HoldsRecordOf(id)) return false;
    if (listed) {
        item.level = layer->GetMark();
        objList->SetItemAtHint(&item, hint);
    }
    return true;
}

void AUndoMgrMem::NoteRecorded(const AUndoable* object, AUndoLayer* layer) {
    LiveItem item{};
    int32_t hint = -1;
    if (!objList->LocateItem(LifeKey(object->GetLifeID()), &item, &hint) || item.object != object) return;
    item.level = layer->GetMark();
    objList->SetItemAtHint(&item, hint);
}

void AUndoMgrMem::ObjectChanging(AUndoable* object) {
    if (!recording) return;
    (void)Bracket([&] {
        if (!undoRedoMode && ImagedInCurrentLevel(object)) {
            // Already imaged in this level (say, before an undo took the
            // history back to it): nothing to record, but the change still
            // ends the redo history, which would otherwise overwrite it.
            DisposeLevels(future);
            return;
        }
        if (Tracing()) dprintf("Logging before-image of undoable object: %s\n", object->ClassName());
        if (!undoRedoMode) Know(object);
        RecordImage(object, 0);
    });
}

unsigned char AUndoMgrMem::ObjectAssociating(AUndoable*, const aliasSpec_struct&) { return 0; }

unsigned char AUndoMgrMem::ObjectDisassociating(AUndoable* object, const aliasSpec_struct& spec) {
    AUndoLayer* layer = CurrentLayer();
    if (!layer) return 0;
    layer->CopyAssociation(AAssociation::New(object->GetLifeID(), spec));
    return 1;
}

unsigned char AUndoMgrMem::ObjectDestructing(AUndoable* object) {
    if (Tracing()) dprintf("Undoable object destructing: %s\n", object->ClassName());
    if (!objList) return 0;
    LiveItem found{};
    if (!objList->LocateItem(LifeKey(object->GetLifeID()), &found, nullptr)) return DisposedTwice(object);
    AUndoable* foundObj = found.object;
    const AUndoable* obj = object;
    const int32_t lid = object->GetLifeID();
    if (!OV_CHECK(foundObj == obj)) return 0;
    if (!object->IsUndoEnabled()) {
        RemoveLive(lid);
        return 0;
    }
    // The redo history goes first: its disposal is host code, which may
    // dispose of the manager, and the storage must not be the manager's then
    // (its destruction would free it under the object's destructor).
    if (!undoRedoMode && !Bracket([&] { DisposeLevels(future); })) return 0;
    // The storage stays known by its life id until the next save point, so
    // pointers to it written meanwhile name the right object. Without room
    // for that entry the object leaves the table and the error passes on.
    OvCatchGuard([&] { RememberID(lid, object); }, [&] { RemoveLive(lid); });
    RemoveLive(lid);
    return 1;
}

// Storage in deadList is the manager's: an object an undo took out (its
// destructor never runs), or one already destroyed. Freeing it now would
// free it again at the next save point; the storage stays with the manager.
unsigned char AUndoMgrMem::DisposedTwice(AUndoable* object) {
    if (!deadList || FindID(object) == 0) return 0;
    ReportDisposedTwice(FindID(object));
    return 1;
}

// Named by its life id: a destructor is running, the class is gone.
void AUndoMgrMem::ReportDisposedTwice(int32_t lifeID) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "disposal of the object of life id %d that undo took out: the undo manager owns it",
                  static_cast<int>(lifeID));
    OV_ASSERT_FAILED(text);
}

void AUndoMgrMem::AddRef(AObject* object) {
    AUndoLayer* layer = CurrentLayer();
    if (layer)
        layer->AddRef(object);
    else if (object)
        ovcore::CallHost(&AObject::Dispose, object);  // the manager's work is done
}

// ---- pointer callbacks

// The context is the manager whose level is written or read, installed or
// not (a host may run the history of a document whose manager is not the
// installed one); a layer made without one follows the installed manager.
void AUndoMgrMem::WriteCallback(void* context, AStream* stream, const char* label, APortable* object) {
    AUndoMgrMem* manager = context ? static_cast<AUndoMgrMem*>(context) : Installed();
    if (!object || !manager) {
        stream->WriteLong(label, 0);
        return;
    }
    int32_t id = manager->FindKeptID(object);
    if (id == 0) {
        auto* p = object;
        if (!OV_CHECK(member(p, AUndoable))) {
            stream->WriteLong(label, 0);
            return;
        }
        auto* undoable = static_cast<AUndoable*>(object);
        id = manager->Know(undoable);
    }
    stream->WriteLong(label, id);
}

APortable* AUndoMgrMem::ReadCallback(void* context, AStream* stream, const char* label) {
    const int32_t id = stream->ReadLong(label);
    AUndoMgrMem* manager = context ? static_cast<AUndoMgrMem*>(context) : Installed();
    if (id == 0 || !manager) return nullptr;
    return manager->FindLive(id);
}

// ---- history

// Any replay of this thread counts, another manager's too: its history
// would act on objects the replay is taking out or making again.
void AUndoMgrMem::RefuseDuringReplay() const {
    if (undoRedoMode || hostCallDepth > 0 || ovcore::detail::UndoReplayScope::Active())
        +XError("UNDO_REPLAY_RUNNING", 0);
}

void AUndoMgrMem::Dispose() {
    if (hostCallDepth > 0) {
        // From host code the manager called, or from its own destruction
        // (hostCallDepth stays raised then, and this is never acted on).
        disposeWhenDone = 1;
        return;
    }
    if (ovcore::detail::UndoReplayScope::Active()) {
        // Another manager's replay runs: this one's objects would go back
        // to a table the replay has taken them out of.
        disposeAfterReplay = 1;
        return;
    }
    AUndoMgr::Dispose();
}

void AUndoMgrMem::SavePoint(char* name) {
    AsHostCall([&] { OpenLevel(name); });
}

void AUndoMgrMem::OpenLevel(char* name) {
    AddLevel(name);
    if (maxLevels > 0) DropOldest(doneList, maxLevels);
    if (!undoRedoMode) ++currentGeneration;
}

// The new level goes in before the oldest goes, so a failure loses nothing.
AUndoLayer* AUndoMgrMem::AddLevel(const char* name) {
    if (Tracing()) dprintf("Marking undo savepoint: %s\n", name ? name : "NULL");
    {
        recording = 0;
        ovcore::ScopeExit on([&] { recording = 1; });
        ReleaseDead();
    }
    const int32_t cnt = doneList->numItems;
    OV_ASSERT(cnt <= maxLevels);
    if (maxLevels <= 0) return nullptr;
    AUndoLayer* layer = AUndoLayer::New(ReadCallback, WriteCallback, this);
    OvCatchGuard(
        [&] {
            layer->SetMark(++lastLevelMark);
            layer->SetNameCopy(name);
            layer->SetTimestamp(static_cast<int32_t>(ovcore::platform::WallClockSeconds()));
            doneList->Add(layer);
        },
        [&] { layer->Dispose(); });
    return layer;
}

namespace {
using LifeIDs = ovcore::detail::UndoArray<int32_t>;

// Enters lifeID in ids, kept ascending, each once.
void AddLifeID(LifeIDs& ids, int32_t lifeID) {
    const int32_t* at = std::lower_bound(ids.begin(), ids.end(), lifeID);
    if (at == ids.end() || *at != lifeID) ids.Insert(static_cast<int32_t>(at - ids.begin()), lifeID);
}

// The life IDs of the objects a level holds, ascending, each once.
void LifeIDsOf(AUndoLayer* layer, LifeIDs& ids) {
    unsigned char isNew = 0;
    int32_t classID = 0;
    int32_t lifeID = 0;
    if (layer->IsClosed()) layer->ResetToEnd();
    while (layer->PrevObjectInfo(&isNew, &classID, &lifeID)) AddLifeID(ids, lifeID);
}

// One record of a level, by position.
struct MergeRecord {
    int32_t start;
    int32_t end;
    unsigned char isNew;
    int32_t classID;
    int32_t lifeID;
};

// The records of cur whose objects prev does not hold, newest first; every
// life id of cur into curIDs.
void RecordsToMerge(AUndoLayer* cur, const LifeIDs& held, ovcore::detail::UndoArray<MergeRecord>& records,
                    LifeIDs& curIDs) {
    if (cur->IsClosed()) cur->ResetToEnd();
    MergeRecord r{};
    int32_t end = -1;
    while (cur->PrevObjectInfo(&r.isNew, &r.classID, &r.lifeID)) {
        if (end < 0) end = cur->EndPosition();
        r.start = cur->RecordStart();
        r.end = end;
        end = r.start;
        AddLifeID(curIDs, r.lifeID);
        if (!std::binary_search(held.begin(), held.end(), r.lifeID)) records.Push(r);
    }
}
}  // namespace

// The records of cur that prev does not hold are appended oldest first, so
// that they keep their order: where cur holds several records of one
// object, the oldest must stay the one a replay applies last.
void AUndoMgrMem::MergeSavePoint() {
    AsHostCall([&] { MergeLevels(); });
}

// All or nothing: what may fail (the walks, their arrays, the appended
// records, the held objects' move) comes before anything that shows; a
// failure leaves both levels open as they were and the generation as it was.
void AUndoMgrMem::MergeLevels() {
    AUndoLayer* cur = CurrentLayer();
    if (!cur) return;
    if (doneList->numItems > 1) MergeInto(UndoLayerAt(doneList, 2), cur);
    UndoRemoveAt(doneList, 1);
    cur->Dispose();
}

void AUndoMgrMem::MergeInto(AUndoLayer* prev, AUndoLayer* cur) {
    const bool prevOpen = !prev->IsClosed();
    const int32_t prevRecords = prev->GetNumObjects();
    LifeIDs held;
    LifeIDs curIDs;
    ovcore::detail::UndoArray<MergeRecord> records;
    OvCatchGuard(
        [&] {
            LifeIDsOf(prev, held);
            RecordsToMerge(cur, held, records, curIDs);
            prev->ReOpen();
            OvCatchGuard(
                [&] {
                    for (int32_t i = records.size() - 1; i >= 0; --i) {
                        cur->SeekRecord(records[i].start, records[i].end);
                        prev->MergeIn(cur, records[i].isNew, records[i].classID, records[i].lifeID);
                    }
                    prev->TakeHeldObjects(cur);
                },
                [&] { prev->TakeBackMerged(prevRecords); });
        },
        [&] {
            // The walks closed them; cur stays the current level.
            (void)ovcore::detail::RunSuppressed([&] {
                if (prevOpen) prev->ReOpen();
                cur->ReOpen();
            });
        });
    --currentGeneration;
    for (const int32_t lifeID : curIDs)
        if (AUndoable* obj = FindObjectByLifeID(lifeID)) obj->SetLastSave(currentGeneration);
    AAssociation* a = nullptr;
    while (cur->PrevAssociation(&a)) prev->CopyAssociation(a);
}

// A level's disposal runs host code (deferred detaches, held objects'
// Dispose): each runs in the bracket, so that a disposal of the manager from
// there waits for the call's end.
void AUndoMgrMem::Clear() {
    AsHostCall([&] {
        if (Tracing()) dprintf("Clearing past and future\n");
        DisposeLevels(future);
        DisposeLevels(past);
    });
}

void AUndoMgrMem::ClearPast() {
    AsHostCall([&] {
        if (Tracing()) dprintf("Clearing Past\n");
        DisposeLevels(past);
    });
}

void AUndoMgrMem::ClearFuture() {
    AsHostCall([&] {
        if (Tracing()) dprintf("Clearing Future\n");
        DisposeLevels(future);
    });
}

void AUndoMgrMem::SetMaxLevels(int32_t n) {
    AsHostCall([&] {
        maxLevels = n < 0 ? 0 : n;
        DropOldest(past, maxLevels);
        DropOldest(future, maxLevels);
    });
}

int32_t AUndoMgrMem::WringMemory(int32_t bytes, unsigned char doIt) {
    // A replay's levels stay where it left them; host code the manager
    // called finds nothing to free.
    if (!doIt || undoRedoMode || hostCallDepth > 0 || ovcore::detail::UndoReplayScope::Active()) return 0;
    int64_t freed = 0;
    (void)Bracket([&] {
        while (freed < bytes && past->numItems > 1) {
            AUndoLayer* oldest = UndoLayerAt(past, past->numItems);
            freed += oldest->Size();
            UndoRemoveAt(past, past->numItems);
            oldest->Dispose();
        }
    });
    return static_cast<int32_t>(std::min<int64_t>(freed, INT32_MAX));
}

// ---- queries

int32_t AUndoMgrMem::NumLevels(UndoRedo_t which) {
    return which == kUndoSide ? past->numItems : future->numItems;
}

unsigned char AUndoMgrMem::GetLevelInfo(UndoRedo_t which, int32_t index, char* name, int32_t nameSize,
                                        int32_t* time) {
    COvList* list = which == kUndoSide ? past : future;
    if (index < 0 || index >= list->numItems) return 0;
    AUndoLayer* layer = UndoLayerAt(list, index + 1);
    if (time) *time = layer->GetTimestamp();
    (void)layer->GetNameCopy(name, nameSize);
    return 1;
}

char* AUndoMgrMem::GetUndoNameCopy(char* buffer) {
    return GetLevelInfo(kUndoSide, 0, buffer, 0x7FFFFFFF, nullptr) ? buffer : nullptr;
}

char* AUndoMgrMem::GetRedoNameCopy(char* buffer) {
    return GetLevelInfo(kRedoSide, 0, buffer, 0x7FFFFFFF, nullptr) ? buffer : nullptr;
}

// ---- dump and size

// The host's printf may call back: the history is refused and a disposal
// waits until the dump ends.
void AUndoMgrMem::Dump(PrintfRtn printf, int32_t indent) {
    (void)Bracket([&] { DumpLevels(printf, indent); });
}

void AUndoMgrMem::DumpLevels(PrintfRtn print, int32_t indent) {
    const auto printf = [print](const char* format, auto... args) {
        ovcore::CallHost(print, format, args...);
    };
    AObject::Dump(print, indent);
    const int in = int(indent) + 2;
    printf("%*sMaxLevels: %d\n", in, "", int(maxLevels));
    printf("%*sCurrentGeneration: %ld\n", in, "", static_cast<long>(currentGeneration));
    printf("%*sLastLifeID: %ld\n", in, "", static_cast<long>(lastLifeID));
    printf("%*sUndoRedoMode: %s\n", in, "", undoRedoMode ? "TRUE" : "FALSE");
    printf("%*sobjList items: %ld (%ld bytes)\n", in, "", static_cast<long>(objList->numItems),
           static_cast<long>(objList->Size()));
    printf("%*sDeadList items: %ld (%ld bytes)\n", in, "", static_cast<long>(deadList->numItems),
           static_cast<long>(deadList->Size()));
    printf("\n");
    printf("%*sFuture contains %ld layers (Total Size: %ld bytes)\n", in, "",
           static_cast<long>(future->numItems), static_cast<long>(future->SizeWithItems()));
    for (int32_t i = future->numItems; i >= 1; --i) UndoLayerAt(future, i)->Dump(print, indent + 4);
    printf("%*sPast contains %ld layers (Total Size: %ld bytes).\n", in, "",
           static_cast<long>(past->numItems), static_cast<long>(past->SizeWithItems()));
    for (int32_t i = 1; i <= past->numItems; ++i) UndoLayerAt(past, i)->Dump(print, indent + 4);
}

int32_t AUndoMgrMem::Size() {
    const int64_t total = int64_t{past->SizeWithItems()} + future->SizeWithItems() + objList->Size() +
                          deadList->Size() + AObject::Size();
    return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}
