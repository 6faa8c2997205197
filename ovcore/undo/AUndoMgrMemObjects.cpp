// The memory undo managers of the process and the objects they know: life
// ids, the live managers that all hear of a destruction, the tables of live
// objects and of storage kept, and the look-ups across managers.
#include <atomic>
#include <cstdint>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/base/HostCall.h"
#include "ovcore/base/ScopeExit.h"
#include "ovcore/lists/AHashTable.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/object/ObjectOwner.h"
#include "ovcore/objsys/AUndoable.h"
#include "ovcore/objsys/internal/UndoableEnds.h"
#include "ovcore/objsys/internal/UndoableGone.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/undo/AUndoMgrMem.h"
#include "ovcore/undo/internal/UndoMgrLevels.h"
#include "ovcore/undo/internal/UndoMgrTables.h"

namespace {
using ovcore::detail::UndoDeadItem;
using ovcore::detail::UndoLifeKey;
using ovcore::detail::UndoLiveItem;

// The last installed manager found to be an AUndoMgrMem, so that each
// pointer an image writes or reads does not compare class names; a manager
// clears it when it goes.
AUndoMgrMem* gKnownMem = nullptr;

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

AUndoMgrMem* ovcore::detail::UndoInstalledMem() {
    AUndoMgr* m = AUndoMgr::GetUndoMgr();
    if (m && m == gKnownMem) return gKnownMem;
    if (!m || !m->IsInstanceOf("AUndoMgrMem")) return nullptr;
    gKnownMem = static_cast<AUndoMgrMem*>(m);
    return gKnownMem;
}

void ovcore::detail::UndoForgetInstalledMem(const AUndoMgrMem* manager) {
    if (gKnownMem == manager) gKnownMem = nullptr;
}

// ---- the live managers

void AUndoMgrMem::JoinLiveManagers() {
    {
        ovcore::detail::MutexHeld held(gLiveLock);
        nextLive = gLiveManagers;
        gLiveManagers = this;
        gLiveCount.fetch_add(1, std::memory_order_relaxed);
    }
    (void)ovcore::detail::SetUndoableGoneHook(&TellOtherManagers);
    (void)ovcore::detail::SetUndoableLeavesHook(&TellManagersItLeaves);
    (void)ovcore::detail::SetUndoableEndsHook(&RoomForEnds);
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
    UndoLiveItem item{};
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

// ---- tables

void AUndoMgrMem::AddLive(AUndoable* object) {
    UndoLiveItem item{};
    item.lifeID = object->GetLifeID();
    item.object = object;
    objList->AddItem(UndoLifeKey(item.lifeID), &item, nullptr);
}

void AUndoMgrMem::RemoveLive(int32_t lifeID) { (void)objList->RemoveItem(UndoLifeKey(lifeID), nullptr); }

AUndoable* AUndoMgrMem::FindObjectByLifeID(int32_t lifeID) {
    UndoLiveItem item{};
    return objList->LocateItem(UndoLifeKey(lifeID), &item, nullptr) ? item.object : nullptr;
}

void AUndoMgrMem::RememberID(int32_t lifeID, void* storage) {
    UndoDeadItem item{};
    item.storage = storage;
    item.lifeID = lifeID;
    deadList->AddItem(storage, &item, nullptr);
}

int32_t AUndoMgrMem::FindID(void* storage) {
    if (deadList->numItems == 0) return 0;  // asked for every pointer an image writes
    UndoDeadItem item{};
    return deadList->LocateItem(storage, &item, nullptr) ? item.lifeID : 0;
}

void AUndoMgrMem::ForgetID(void* storage) { (void)deadList->RemoveItem(storage, nullptr); }

// Needs no allocation, so that a destruction while memory runs out still
// frees every block: each goes as the walk meets it (freeing a block leaves
// the table's entries as they are), and the table is emptied after, on
// every way out, so that no freed block stays listed.
void AUndoMgrMem::ReleaseDead() {
    if (deadList->numItems == 0) return;  // every save point asks
    ovcore::ScopeExit empty([this] { deadList->RemoveAll(); });
    HTLoopState state;
    deadList->LoopInit(&state);
    UndoDeadItem item{};
    while (deadList->LoopNextItem(&state, &item, nullptr)) OvDispose(item.storage);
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
    UndoLiveItem found{};
    if (!objList->LocateItem(UndoLifeKey(id), &found, nullptr) && FindKeptID(object) == 0) AddLive(object);
    return id;
}

// An object destroyed while this manager was not installed leaves its
// table, or a later replay would write into the freed object.
void AUndoMgrMem::ForgetDestroyed(const AUndoable* object) {
    if (Knows(object)) RemoveLive(object->GetLifeID());
}

bool AUndoMgrMem::Knows(const AUndoable* object) const {
    UndoLiveItem found{};
    return objList && objList->LocateItem(UndoLifeKey(object->GetLifeID()), &found, nullptr) &&
           found.object == object;
}

void AUndoMgrMem::TellOtherManagers(AUndoable* object, AUndoMgr* installed) {
    int32_t keptID = 0;
    {
        ovcore::detail::MutexHeld held(gLiveLock);
        const ovcore::OwnRoutinesOnly ours;  // the life-id tables hash and compare with our own routines
        for (AUndoMgrMem* m = gLiveManagers; m; m = m->nextLive) {
            if (m == installed) continue;
            m->LeaveReplay(object);
            m->ForgetDestroyed(object);
            if (keptID == 0 && m->deadList) keptID = m->FindID(object);
        }
    }
    if (keptID == 0) return;
    // Freed now, the storage would be freed again by the manager keeping it.
    ovcore::detail::KeepDyingUndoable(object);
    (void)ovcore::detail::RunSuppressed([&] { ReportDisposedTwice(keptID); });
}

// A document read into a listed object makes it a new one, out of undo: no
// level names it any more (they bring the old one back as one destroyed),
// so no manager may list it, or its destruction, which tells nobody once it
// has no id, would leave freed storage listed. Unlike a destruction, nothing
// of it is kept or noted as ended, and no redo history goes: the read
// records nothing, and the object is the host's.
void AUndoMgrMem::TellManagersItLeaves(AUndoable* object) {
    ovcore::detail::MutexHeld held(gLiveLock);
    const ovcore::OwnRoutinesOnly ours;  // the life-id tables hash and compare with our own routines
    for (AUndoMgrMem* m = gLiveManagers; m; m = m->nextLive) {
        m->ReadOutOfReplay(object);
        m->ForgetDestroyed(object);
    }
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
