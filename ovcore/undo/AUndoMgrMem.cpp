// The memory undo manager: levels of object images, replayed to undo and
// redo.
#include "ovcore/undo/AUndoMgrMem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ovcore/base/ScopeExit.h"
#include "ovcore/debug/DebugFlags.h"
#include "ovcore/lists/AHashTable.h"
#include "ovcore/lists/COvList.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/APortable.h"
#include "ovcore/objsys/AUndoable.h"
#include "ovcore/platform/Time.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/undo/AUndoLayer.h"
#include "ovcore/undo/UndoDumpSection.h"

// The assertion's own words: the object is an undoable one.
#define member(p, Cls) ((p) != nullptr && (p)->IsInstanceOf(#Cls))

namespace {
// objList item: keyed by the life id in its first word.
struct LiveItem {
    int32_t lifeID;
    int32_t pad;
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

// The lists hold their newest level last, so that adding and taking the
// newest level moves nothing; positions here count from the newest (1).
AUndoLayer* LayerAt(COvList* list, int32_t position) {
    return static_cast<AUndoLayer*>(list->NthItem(list->numItems - position + 1));
}

void RemoveAt(COvList* list, int32_t position) { list->DeleteItem(list->numItems - position + 1); }

// Paces the host's waiting routine during one replay: every 20 objects.
class WaitPacer {
public:
    void Tick() {
        if (count_++ % 20 == 0) (void)DisplayWait(0, -1);
    }

private:
    int32_t count_ = 0;
};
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

AUndoMgrMem::~AUndoMgrMem() noexcept(false) {
    UndoRemoveDumpSection(this);
    // A manager disposed of while installed would leave every undoable
    // object calling through a dangling pointer.
    if (AUndoMgr::GetUndoMgr() == this) AUndoMgr::SetUndoMgr(nullptr);
    if (gKnownMem == this) gKnownMem = nullptr;
    recording = 0;
    // The live objects lose their ids first: objects the levels hold die
    // with them below, and no manager hears of it any more.
    if (objList) {
        HTLoopState state;
        objList->LoopInit(&state);
        LiveItem item{};
        while (objList->LoopNextItem(&state, &item, nullptr)) item.object->SetLifeID(0);
        objList->Dispose();
        objList = nullptr;
    }
    if (future) DisposeLevels(future);
    if (past) DisposeLevels(past);
    if (future) future->Dispose();
    if (past) past->Dispose();
    future = past = doneList = todoList = nullptr;
    if (deadList) {
        ReleaseDead();
        deadList->Dispose();
        deadList = nullptr;
    }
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
    const int32_t id = ++lastLifeID;
    object->SetLifeID(id);
    // An object whose entry could not be made keeps no id: nothing could find it.
    OvCatchGuard([&] { AddLive(object); }, [&] { object->SetLifeID(0); });
    return id;
}

// ---- levels

// Each level leaves its list before it is disposed of: its destruction may
// run host code (detaches, held objects) that reaches the manager again.
void AUndoMgrMem::DisposeLevels(COvList* list) { DropOldest(list, 0); }

void AUndoMgrMem::DropOldest(COvList* list, int32_t keep) {
    while (list->numItems > keep) {
        // Emptying a list takes the newest first, which moves nothing.
        const int32_t position = keep == 0 ? 1 : list->numItems;
        AUndoLayer* layer = LayerAt(list, position);
        RemoveAt(list, position);
        if (layer) layer->Dispose();
    }
}

AUndoLayer* AUndoMgrMem::CurrentLayer() {
    return doneList && doneList->numItems ? LayerAt(doneList, 1) : nullptr;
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
void AUndoMgrMem::ObjectCreating(AUndoable* object) {
    if (!recording) return;
    if (Tracing()) dprintf("Creating undoable object: %s\n", object->ClassName());
    if (!undoRedoMode) {
        auto* obj = object;
        OV_ASSERT(obj->GetLastSave() != currentGeneration);
        if (object->GetLifeID() == 0) RegisterObject(object);
    }
    const int32_t lid = object->GetLifeID();
    if (!OV_CHECK(lid != 0)) return;
    SaveImage(object, 1);
    if (!undoRedoMode) {
        object->SetLastSave(currentGeneration);
        DisposeLevels(future);
    }
}

void AUndoMgrMem::ObjectChanging(AUndoable* object) {
    if (!recording) return;
    if (!undoRedoMode && object->GetLastSave() == currentGeneration) {
        // Already imaged in this level (say, before an undo took the history
        // back to it): nothing to record, but the change still ends the redo
        // history, which would otherwise overwrite it.
        DisposeLevels(future);
        return;
    }
    if (Tracing()) dprintf("Logging before-image of undoable object: %s\n", object->ClassName());
    if (!undoRedoMode && object->GetLifeID() == 0) RegisterObject(object);
    const int32_t lid = object->GetLifeID();
    if (!OV_CHECK(lid != 0)) return;
    SaveImage(object, 0);
    if (!undoRedoMode) {
        object->SetLastSave(currentGeneration);
        DisposeLevels(future);
    }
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
    // The storage stays known by its life id until the next save point, so
    // pointers to it written meanwhile name the right object. Without room
    // for that entry the object leaves the table and the error passes on.
    OvCatchGuard([&] { RememberID(lid, object); }, [&] { RemoveLive(lid); });
    RemoveLive(lid);
    if (!undoRedoMode) DisposeLevels(future);
    return 1;
}

// Storage in deadList is the manager's: an object an undo took out (its
// destructor never runs), or one already destroyed. Freeing it now would
// free it again at the next save point; the storage stays with the manager.
unsigned char AUndoMgrMem::DisposedTwice(AUndoable* object) {
    if (!deadList || FindID(object) == 0) return 0;
    char text[160];
    // Named by its life id: a destructor is running, the class is gone.
    std::snprintf(text, sizeof text,
                  "disposal of the object of life id %d that undo took out: the undo manager owns it",
                  static_cast<int>(FindID(object)));
    OV_ASSERT_FAILED(text);
    return 1;
}

void AUndoMgrMem::AddRef(AObject* object) {
    AUndoLayer* layer = CurrentLayer();
    if (layer)
        layer->AddRef(object);
    else if (object)
        object->Dispose();
}

// ---- pointer callbacks

void AUndoMgrMem::WriteCallback(void*, AStream* stream, const char* label, APortable* object) {
    AUndoMgrMem* manager = Installed();
    if (!object || !manager) {
        stream->WriteLong(label, 0);
        return;
    }
    int32_t id = manager->FindID(object);
    if (id == 0) {
        auto* p = object;
        if (!OV_CHECK(member(p, AUndoable))) {
            stream->WriteLong(label, 0);
            return;
        }
        auto* undoable = static_cast<AUndoable*>(object);
        id = undoable->GetLifeID();
        if (id == 0) id = manager->RegisterObject(undoable);
    }
    stream->WriteLong(label, id);
}

APortable* AUndoMgrMem::ReadCallback(void*, AStream* stream, const char* label) {
    const int32_t id = stream->ReadLong(label);
    AUndoMgrMem* manager = Installed();
    if (id == 0 || !manager) return nullptr;
    return manager->FindObjectByLifeID(id);
}

// ---- history

void AUndoMgrMem::RefuseDuringReplay() const {
    if (undoRedoMode) +XError("UNDO_REPLAY_RUNNING", 0);
}

void AUndoMgrMem::SavePoint(char* name) {
    RefuseDuringReplay();
    OpenLevel(name);
}

void AUndoMgrMem::OpenLevel(char* name) {
    if (Tracing()) dprintf("Marking undo savepoint: %s\n", name ? name : "NULL");
    {
        recording = 0;
        ovcore::ScopeExit on([&] { recording = 1; });
        ReleaseDead();
    }
    const int32_t cnt = doneList->numItems;
    OV_ASSERT(cnt <= maxLevels);
    if (maxLevels > 0) {
        // The new level goes in before the oldest goes, so a failure loses nothing.
        AUndoLayer* layer = AUndoLayer::New(ReadCallback, WriteCallback);
        OvCatchGuard(
            [&] {
                layer->SetNameCopy(name);
                layer->SetTimestamp(static_cast<int32_t>(ovcore::platform::WallClockSeconds()));
                doneList->Add(layer);
            },
            [&] { layer->Dispose(); });
        DropOldest(doneList, maxLevels);
    }
    if (!undoRedoMode) ++currentGeneration;
}

namespace {
// The life IDs of the objects a level holds, sorted, each once.
std::vector<int32_t> LifeIDsOf(AUndoLayer* layer) {
    std::vector<int32_t> ids;
    unsigned char isNew = 0;
    int32_t classID = 0;
    int32_t lifeID = 0;
    if (layer->IsClosed()) layer->ResetToEnd();
    while (layer->PrevObjectInfo(&isNew, &classID, &lifeID)) {
        auto at = std::lower_bound(ids.begin(), ids.end(), lifeID);
        if (at == ids.end() || *at != lifeID) ids.insert(at, lifeID);
    }
    return ids;
}

// One record of a level, by position.
struct MergeRecord {
    int32_t start;
    int32_t end;
    unsigned char isNew;
    int32_t classID;
    int32_t lifeID;
};

// The records of cur whose objects prev does not hold, newest first.
std::vector<MergeRecord> RecordsToMerge(AUndoLayer* cur, const std::vector<int32_t>& held) {
    std::vector<MergeRecord> records;
    if (cur->IsClosed()) cur->ResetToEnd();
    MergeRecord r{};
    int32_t end = -1;
    while (cur->PrevObjectInfo(&r.isNew, &r.classID, &r.lifeID)) {
        if (end < 0) end = cur->EndPosition();
        r.start = cur->RecordStart();
        r.end = end;
        end = r.start;
        if (!std::binary_search(held.begin(), held.end(), r.lifeID)) records.push_back(r);
    }
    return records;
}
}  // namespace

// The records of cur that prev does not hold are appended oldest first, so
// that they keep their order: where cur holds several records of one
// object, the oldest must stay the one a replay applies last.
void AUndoMgrMem::MergeSavePoint() {
    RefuseDuringReplay();
    AUndoLayer* cur = CurrentLayer();
    if (!cur) return;
    if (doneList->numItems > 1) {
        AUndoLayer* prev = LayerAt(doneList, 2);
        --currentGeneration;
        const std::vector<int32_t> held = LifeIDsOf(prev);
        const std::vector<MergeRecord> records = RecordsToMerge(cur, held);
        prev->ReOpen();
        for (auto r = records.rbegin(); r != records.rend(); ++r) {
            cur->SeekRecord(r->start, r->end);
            prev->MergeIn(cur, r->isNew, r->classID, r->lifeID);
        }
        for (const int32_t lifeID : LifeIDsOf(cur))
            if (AUndoable* obj = FindObjectByLifeID(lifeID)) obj->SetLastSave(currentGeneration);
        AAssociation* a = nullptr;
        while (cur->PrevAssociation(&a)) prev->CopyAssociation(a);
        prev->TakeHeldObjects(cur);
    }
    RemoveAt(doneList, 1);
    cur->Dispose();
}

namespace {
const char* NewestName(COvList* list) {
    const char* name = list->numItems ? LayerAt(list, 1)->GetName() : nullptr;
    return name ? name : "";
}
}  // namespace

// A replay calls the host (its waiting routine, objects' Unplug). A
// Dispose of the manager asked for there waits until the host's call into
// the history ends, so that nothing below runs on a freed manager.
template <class Work>
void AUndoMgrMem::AsHostCall(Work&& work) {
    RefuseDuringReplay();
    const auto disposeIfAsked = [this] {
        if (!disposeAfterReplay) return;
        disposeAfterReplay = 0;
        Dispose();
    };
    OvCatchGuard(work, [&] { (void)ovcore::detail::RunSuppressed(disposeIfAsked); });
    disposeIfAsked();
}

void AUndoMgrMem::Dispose() {
    if (undoRedoMode) {
        disposeAfterReplay = 1;
        return;
    }
    AUndoMgr::Dispose();
}

void AUndoMgrMem::ReplayOnce(bool undo) {
    if (!undo) {
        if (Tracing()) dprintf("Redoing: %s\n", NewestName(future));
        OV_ASSERT(todoList == future);
        OV_ASSERT(doneList == past);
        Do();
        return;
    }
    if (Tracing()) dprintf("Undoing: %s\n", NewestName(past));
    todoList = past;
    doneList = future;
    ovcore::ScopeExit restore([&] {
        doneList = past;
        todoList = future;
    });
    Do();
}

void AUndoMgrMem::Undo() {
    AsHostCall([&] { ReplayOnce(true); });
}

void AUndoMgrMem::Redo() {
    AsHostCall([&] { ReplayOnce(false); });
}

// One replay of a level: the level, the inverse level recorded from it, and
// the objects the replay has made again or taken out so far.
struct AUndoMgrMem::Replay {
    AUndoLayer* level = nullptr;
    AUndoLayer* inverse = nullptr;
    std::vector<AUndoable*> created;   // made again from images
    std::vector<AUndoable*> takenOut;  // created in the level: go now
    WaitPacer pacer;
};

// Replays the newest level of todoList in phases, so that a failure leaves
// the objects as they were: first every object the level names is recorded
// into the inverse level (and objects destroyed in the level are made
// again, unseen), then objects created in the level are taken out, then the
// images are applied. A failure in the first phase undoes what it made; a
// failure while images are applied puts the inverse level's images back.
void AUndoMgrMem::Do() {
    undoRedoMode = 1;
    ovcore::ScopeExit reset([&] {
        undoRedoMode = 0;
        recording = 1;
    });
    if (todoList->numItems == 0) +XError("UNDO_NOTHING_LEFT", 0);
    Replay replay;
    replay.level = LayerAt(todoList, 1);
    if (replay.level->IsClosed()) replay.level->ResetToEnd();

    OpenLevel(const_cast<char*>(replay.level->GetName()));
    replay.inverse = CurrentLayer();
    if (replay.inverse) replay.inverse->SetTimestamp(replay.level->GetTimestamp());

    OvCatchGuard([&] { RecordReplayed(replay); }, [&] { ForgetRecorded(replay); });
    TakeOutCreated(replay);
    replay.level->ResetToEnd();
    recording = 0;
    OvCatchGuard([&] { ApplyImages(replay); }, [&] { RestoreInverse(replay); });
    DisposeRemadeTakenOut(replay);
    recording = 1;
    ApplyAssociations(replay.level);

    RemoveAt(todoList, 1);
    replay.level->Dispose();
    if (todoList == past)
        --currentGeneration;
    else
        ++currentGeneration;
}

// Phase 1: record every object the level names, and make the destroyed
// objects again.
void AUndoMgrMem::RecordReplayed(Replay& replay) {
    unsigned char isNew = 0;
    int32_t classID = 0;
    int32_t lifeID = 0;
    while (replay.level->PrevObjectInfo(&isNew, &classID, &lifeID)) {
        AUndoable* obj = FindObjectByLifeID(lifeID);
        if (obj) {
            ObjectChanging(obj);
            if (isNew) {
                if (obj->IsUndoEnabled()) RememberID(lifeID, obj);
                replay.takenOut.push_back(obj);
            }
        } else if (!isNew) {
            MakeAgain(replay, classID, lifeID);
        }
    }
    replay.pacer.Tick();
}

// An object destroyed in the level, made again from the registry and
// recorded as created in the inverse level.
void AUndoMgrMem::MakeAgain(Replay& replay, int32_t classID, int32_t lifeID) {
    APortable* made = replay.level->CreateObject(classID, lifeID);
    auto* p = made;
    if (!OV_CHECK(member(p, AUndoable))) {
        if (made) made->Dispose();
        return;
    }
    auto* fresh = static_cast<AUndoable*>(made);
    replay.created.push_back(fresh);
    AddLive(fresh);
    ObjectCreating(fresh);
}

// Undoes phase 1: the objects are as they were before the replay.
void AUndoMgrMem::ForgetRecorded(Replay& replay) {
    recording = 0;
    for (AUndoable* obj : replay.takenOut)
        if (FindID(obj) != 0) ForgetID(obj);
    // Made from the registry and never restored: undo is off for them, so
    // their destructors only take their entries out.
    for (AUndoable* obj : replay.created) obj->Dispose();
    DropInverse(replay);
}

// Phase 2: objects created in the level leave; their destructors do not run
// (their storage may be needed by a redo's pointers until the next save
// point).
void AUndoMgrMem::TakeOutCreated(Replay& replay) {
    for (AUndoable* obj : replay.takenOut) {
        {
            recording = 0;
            ovcore::ScopeExit on([&] { recording = 1; });
            obj->Unplug();
        }
        RemoveLive(obj->GetLifeID());
    }
}

// An object made again from its image and then taken out through its
// creation record was created and destroyed within the level: it exists
// neither before nor after the replay, and nothing else frees it. Its undo
// is off, so its destructor only takes its entries out.
void AUndoMgrMem::DisposeRemadeTakenOut(Replay& replay) {
    for (AUndoable* obj : replay.takenOut) {
        const bool remade =
            std::find(replay.created.begin(), replay.created.end(), obj) != replay.created.end();
        if (remade && FindID(obj) == 0) obj->Dispose();
    }
}

// Phase 3: images, newest first, so that the oldest record wins.
void AUndoMgrMem::ApplyImages(Replay& replay) {
    unsigned char isNew = 0;
    int32_t classID = 0;
    int32_t lifeID = 0;
    while (replay.level->PrevObjectInfo(&isNew, &classID, &lifeID)) {
        if (isNew) continue;
        if (AUndoable* obj = FindObjectByLifeID(lifeID)) replay.level->CopyInto(obj, classID, lifeID);
        replay.pacer.Tick();
    }
}

// Undoes phase 3: back to the state the inverse level recorded. The objects
// taken out return, those made again leave (their storage is kept without
// running destructors, as for objects taken out).
void AUndoMgrMem::RestoreInverse(Replay& replay) {
    for (AUndoable* obj : replay.created) {
        RemoveLive(obj->GetLifeID());
        // Their images may have given them objects that live on, so their
        // destructors must not run.
        try {
            RememberID(obj->GetLifeID(), obj);
        } catch (...) {
            OvDispose(obj);
        }
    }
    for (AUndoable* obj : replay.takenOut) {
        if (FindID(obj) != 0) ForgetID(obj);
        if (!FindObjectByLifeID(obj->GetLifeID())) AddLive(obj);
    }
    if (AUndoLayer* inverse = replay.inverse) {
        unsigned char isNew = 0;
        int32_t classID = 0;
        int32_t lifeID = 0;
        if (inverse->IsClosed()) inverse->ResetToEnd();
        while (inverse->PrevObjectInfo(&isNew, &classID, &lifeID)) {
            if (isNew) continue;
            if (AUndoable* obj = FindObjectByLifeID(lifeID)) inverse->CopyInto(obj, classID, lifeID);
        }
    }
    DropInverse(replay);
}

// Drops the inverse level; the objects are as they were before the replay.
void AUndoMgrMem::DropInverse(Replay& replay) {
    AUndoLayer* inverse = replay.inverse;
    if (inverse && doneList->numItems && LayerAt(doneList, 1) == inverse) {
        RemoveAt(doneList, 1);
        inverse->Dispose();
    }
}

// Associations, newest first: attach to the living object, else detach.
void AUndoMgrMem::ApplyAssociations(AUndoLayer* level) {
    AAssociation* a = nullptr;
    while (level->PrevAssociation(&a)) {
        int32_t id = 0;
        aliasSpec_struct spec;
        a->GetAlias(id, spec);
        ovcore::ScopeExit release([&] { a->Dispose(); });
        if (AUndoable* obj = FindObjectByLifeID(id)) {
            if (spec.attach) spec.attach(obj, &spec);
        } else if (spec.detach) {
            spec.detach(nullptr, &spec);
        }
    }
}

void AUndoMgrMem::UndoToTime(int32_t time) {
    AsHostCall([&] {
        int32_t t = 0;
        while (GetLevelInfo(kUndoSide, 0, nullptr, 0, &t) && t >= time) ReplayOnce(true);
    });
}

void AUndoMgrMem::RedoToTime(int32_t time) {
    AsHostCall([&] {
        int32_t t = 0;
        while (GetLevelInfo(kRedoSide, 0, nullptr, 0, &t) && t < time) ReplayOnce(false);
    });
}

void AUndoMgrMem::Abort() {
    AsHostCall([&] {
        ReplayOnce(true);
        DisposeLevels(future);
    });
}

void AUndoMgrMem::Clear() {
    RefuseDuringReplay();
    if (Tracing()) dprintf("Clearing past and future\n");
    DisposeLevels(future);
    DisposeLevels(past);
}

void AUndoMgrMem::ClearPast() {
    RefuseDuringReplay();
    if (Tracing()) dprintf("Clearing Past\n");
    DisposeLevels(past);
}

void AUndoMgrMem::ClearFuture() {
    RefuseDuringReplay();
    if (Tracing()) dprintf("Clearing Future\n");
    DisposeLevels(future);
}

void AUndoMgrMem::SetMaxLevels(int32_t n) {
    RefuseDuringReplay();
    maxLevels = n < 0 ? 0 : n;
    DropOldest(past, maxLevels);
    DropOldest(future, maxLevels);
}

int32_t AUndoMgrMem::WringMemory(int32_t bytes, unsigned char doIt) {
    if (!doIt || undoRedoMode) return 0;  // a replay's levels stay where it left them
    int64_t freed = 0;
    while (freed < bytes && past->numItems > 1) {
        AUndoLayer* oldest = LayerAt(past, past->numItems);
        freed += oldest->Size();
        RemoveAt(past, past->numItems);
        oldest->Dispose();
    }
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
    AUndoLayer* layer = LayerAt(list, index + 1);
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

void AUndoMgrMem::Dump(PrintfRtn printf, int32_t indent) {
    AObject::Dump(printf, indent);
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
    for (int32_t i = future->numItems; i >= 1; --i) LayerAt(future, i)->Dump(printf, indent + 4);
    printf("%*sPast contains %ld layers (Total Size: %ld bytes).\n", in, "",
           static_cast<long>(past->numItems), static_cast<long>(past->SizeWithItems()));
    for (int32_t i = 1; i <= past->numItems; ++i) LayerAt(past, i)->Dump(printf, indent + 4);
}

int32_t AUndoMgrMem::Size() {
    const int64_t total = int64_t{past->SizeWithItems()} + future->SizeWithItems() + objList->Size() +
                          deadList->Size() + AObject::Size();
    return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}
