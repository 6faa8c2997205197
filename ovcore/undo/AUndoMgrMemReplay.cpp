// The memory undo manager's replay: Undo, Redo and the operations made of
// them, each replaying one level in phases so that a failure leaves the
// objects as they were.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "ovcore/base/HostCall.h"
#include "ovcore/base/ScopeExit.h"
#include "ovcore/debug/DebugFlags.h"
#include "ovcore/lists/COvList.h"
#include "ovcore/mem/OvMemory.h"
#include "ovcore/objsys/APortable.h"
#include "ovcore/objsys/AUndoable.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/undo/AUndoLayer.h"
#include "ovcore/undo/AUndoMgrMem.h"
#include "ovcore/undo/CoreAttrList.h"
#include "ovcore/undo/internal/UndoMgrLevels.h"

// The assertion's own words: the object is an undoable one.
#define member(p, Cls) ((p) != nullptr && (p)->IsInstanceOf(#Cls))

namespace {
using ovcore::detail::UndoLayerAt;
using ovcore::detail::UndoRemoveAt;

const char* NewestName(COvList* list) {
    const char* name = list->numItems ? UndoLayerAt(list, 1)->GetName() : nullptr;
    return name ? name : "";
}

void DropFrom(std::vector<AUndoable*>& list, const AUndoable* object) {
    list.erase(std::remove(list.begin(), list.end(), object), list.end());
}

// Takes the objects of list out one at a time, so that host code of a
// disposal that disposes of another finds the list without it.
template <class Each>
void TakeEach(std::vector<AUndoable*>& list, Each each) {
    while (!list.empty()) {
        AUndoable* obj = list.back();
        list.pop_back();
        each(obj);
    }
}
}  // namespace

void ovcore::detail::UndoWaitPacer::Tick() {
    if (count_++ % 20 == 0) (void)DisplayWait(0, -1);
}

// A manager the host disposed of from the replay's host code goes once the
// replay has ended; after a failure its disposal's errors are only logged.
void AUndoMgrMem::ReplayOnce(bool undo) {
    OvCatchGuard([&] { ReplayInScope(undo); },
                 [] { (void)ovcore::detail::RunSuppressed([] { DisposeDeferred(); }); });
    DisposeDeferred();
}

void AUndoMgrMem::ReplayInScope(bool undo) {
    const ovcore::detail::UndoReplayScope replaying;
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

// Replays the newest level of todoList in phases, so that a failure leaves
// the objects as they were: first every object the level names is recorded
// into the inverse level (and objects destroyed in the level are made
// again, unseen), then objects created in the level are taken out, then the
// images are applied. A failure in the first phase undoes what it made; a
// failure while images are applied puts the inverse level's images back.
// Everything else that may fail comes before the first Unplug: once the
// host has let an object go, only the level records what it dropped, and a
// host routine's error waits until the replay has ended.
void AUndoMgrMem::Do() {
    undoRedoMode = 1;
    ovcore::ScopeExit reset([&] {
        undoRedoMode = 0;
        recording = 1;
    });
    if (todoList->numItems == 0) +XError("UNDO_NOTHING_LEFT", 0);
    Replay replay;
    replaying = &replay;
    ovcore::ScopeExit forget([&] { replaying = nullptr; });
    replay.level = UndoLayerAt(todoList, 1);
    if (replay.level->IsClosed()) replay.level->ResetToEnd();
    // A failed undo leaves its level the current one, walked and so closed:
    // it takes the next change's records again.
    ovcore::ScopeExit reopen([&] {
        if (todoList == past) (void)ovcore::detail::RunSuppressed([&] { replay.level->ReOpen(); });
    });

    if (!RunReplay(replay)) return;
    // The level is consumed once its images are in: every association runs
    // even when a host routine raises, whose error passes on after.
    reopen.Release();
    ConsumeLevel(replay);
}

// The phases of Do, into the inverse level opened here. A manager disposed
// of from host code of its own first pass (its document closed from an
// image's Put) makes and records nothing more: the pass is undone as on a
// failure, so that the objects it made again, which the host never saw, go
// with it, and the level stays (false). Closed once objects are taken out,
// the level goes to its end (an image left out could keep a link to one).
bool AUndoMgrMem::RunReplay(Replay& replay) {
    OpenInverse(replay);
    OvCatchGuard(
        [&] {
            RecordReplayed(replay);
            if (disposeWhenDone) return;
            KeepTakenOut(replay);
            RoomToForget(replay);
        },
        [&] { ForgetRecorded(replay); });
    if (disposeWhenDone) {
        ForgetRecorded(replay);
        return false;
    }
    TakeOutCreated(replay);
    WaitAfterTakeOut(replay);
    recording = 0;
    OvCatchGuard([&] { ApplyImages(replay); }, [&] { RestoreInverse(replay); });
    replay.errors.Run([&] { DisposeRemadeTakenOut(replay); });
    recording = 1;
    return true;
}

// The inverse level opens as a save point's does, but the oldest level it
// pushes beyond the limit only leaves its list: it goes once the replay is
// done, so that a failed replay loses no level.
void AUndoMgrMem::OpenInverse(Replay& replay) {
    replay.inverse = AddLevel(replay.level->GetName());
    if (!replay.inverse) return;
    replay.inverse->SetTimestamp(replay.level->GetTimestamp());
    if (doneList->numItems > maxLevels) {
        replay.displaced = UndoLayerAt(doneList, doneList->numItems);
        UndoRemoveAt(doneList, doneList->numItems);
    }
}

void AUndoMgrMem::ConsumeLevel(Replay& replay) {
    AUndoLayer* level = replay.level;
    UndoRemoveAt(todoList, 1);
    if (todoList == past)
        --currentGeneration;
    else
        ++currentGeneration;
    replay.errors.Run([&] { ApplyAssociations(level); });
    replay.errors.Run([&] { level->Dispose(); });
    if (AUndoLayer* displaced = std::exchange(replay.displaced, nullptr))
        replay.errors.Run([&] { displaced->Dispose(); });
    replay.errors.Raise();
}

// Phase 1: record every object the level names, and make the destroyed
// objects again.
void AUndoMgrMem::RecordReplayed(Replay& replay) {
    unsigned char isNew = 0;
    int32_t classID = 0;
    int32_t lifeID = 0;
    while (!disposeWhenDone && replay.level->PrevObjectInfo(&isNew, &classID, &lifeID)) {
        AUndoable* obj = ReplayTarget(replay, lifeID);
        if (obj) {
            ImageReplayed(obj);
            // The image's Put (host code) may have read a document into the
            // object: the host's then, no longer the one the level created.
            if (isNew && FindObjectByLifeID(lifeID) == obj) {
                ovcore::detail::UndoRoomFor(replay.takenOut, 1);
                replay.takenOut.push_back(obj);
            }
        } else if (!isNew) {
            MakeAgain(replay, classID, lifeID);
        }
    }
}

// The storage is the manager's whether or not undo is on for the object
// (nobody else would free one switched off in the level that made it); one
// made again by this replay goes at its end. Each is listed before its
// storage is the manager's, so that a failure finds it to give back; the
// objects made again are looked up in a sorted copy, so that a level that
// both makes and deletes many objects replays in linear time.
void AUndoMgrMem::KeepTakenOut(Replay& replay) {
    if (replay.takenOut.empty()) return;
    std::vector<AUndoable*> remade(replay.created);
    std::sort(remade.begin(), remade.end());
    for (AUndoable* obj : replay.takenOut) {
        if (!std::binary_search(remade.begin(), remade.end(), obj)) continue;
        ovcore::detail::UndoRoomFor(replay.remadeOut, 1);
        replay.remadeOut.push_back(obj);
    }
    std::sort(replay.remadeOut.begin(), replay.remadeOut.end());
    for (AUndoable* obj : replay.takenOut)
        if (!std::binary_search(replay.remadeOut.begin(), replay.remadeOut.end(), obj))
            RememberID(obj->GetLifeID(), obj);
}

// One live object per life id in the process: an object another manager's
// replay brought back (or took on) is the one this replay restores, never a
// second one made beside it.
AUndoable* AUndoMgrMem::ReplayTarget(Replay& replay, int32_t lifeID) {
    if (AUndoable* own = FindObjectByLifeID(lifeID)) return own;
    AUndoable* other = FindLive(lifeID);
    if (!other) return nullptr;
    replay.takenOn.push_back(other);
    OvCatchGuard([&] { AddLive(other); }, [&] { replay.takenOn.pop_back(); });
    return other;
}

// A failed replay leaves this manager's table as it was.
void AUndoMgrMem::ForgetTakenOn(Replay& replay) {
    for (AUndoable* obj : replay.takenOn)
        if (Knows(obj)) RemoveLive(obj->GetLifeID());
    replay.takenOn.clear();
}

// An object destroyed in the level, made again from the registry and
// recorded as created in the inverse level.
void AUndoMgrMem::MakeAgain(Replay& replay, int32_t classID, int32_t lifeID) {
    // Room first: an object made is always listed, to be undone on a failure.
    ovcore::detail::UndoRoomFor(replay.created, 1);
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
    ForgetTakenOn(replay);
    // The lists are done with before the disposals below, each of which
    // would look for its object in them (a failure of a large level stays
    // linear). Made from the registry and never restored, the objects own
    // nothing, and undo is off for them: their destructors only take their
    // entries out.
    replay.takenOut.clear();
    replay.remadeOut.clear();
    std::vector<AUndoable*> made;
    made.swap(replay.created);
    TakeEach(made, [](AUndoable* obj) { obj->Dispose(); });
    DropInverse(replay);
}

// Phase 2: objects created in the level leave; their destructors do not run
// (their storage may be needed by a redo's pointers until the next save
// point). Each is dead to every document from then on: no pointer an image
// restores finds it through another manager. The first Unplug that returns
// commits the replay: the host has dropped its links to that object, and
// those outside the level nothing can give back. An Unplug that raises
// before undoes the replay; one that raises after leaves its object live,
// as the host still holds it, and its error waits for the replay's end.
// Host code may dispose of an object of the list meanwhile (LeaveReplay
// takes it out, and clears unplugging when it is the one being unplugged).
void AUndoMgrMem::TakeOutCreated(Replay& replay) {
    std::vector<AUndoable*>& out = replay.takenOut;
    while (replay.unplugged < out.size()) {
        AUndoable* obj = out[replay.unplugged];
        // Disposed of by its own Unplug: gone, and out of the lists.
        bool gone = false;
        const auto unplug = [&] {
            recording = 0;
            replay.unplugging = obj;
            ovcore::ScopeExit on([&] {
                recording = 1;
                gone = replay.unplugging != obj;
                replay.unplugging = nullptr;
            });
            ovcore::CallHost(&AUndoable::Unplug, obj);
        };
        if (!replay.committed) {
            OvCatchGuard(unplug, [&] { ReturnTakenOut(replay); });
            replay.committed = true;
        } else if (XError err; !ovcore::detail::RunGuarded(unplug, err)) {
            replay.errors.Note(err);
            if (gone) continue;
            if (FindID(obj) != 0) ForgetID(obj);  // the storage stays the host's
            out.erase(out.begin() + static_cast<std::ptrdiff_t>(replay.unplugged));
            DropFrom(replay.remadeOut, obj);
            continue;
        }
        if (gone) continue;
        RemoveLive(obj->GetLifeID());
        ForgetElsewhere(obj, replay);
        ++replay.unplugged;
    }
}

// The waiting routine once the objects created in the level are out, as
// the level's first pass ends. Before any Unplug returned, its error undoes
// the replay; after, it waits for the replay's end.
void AUndoMgrMem::WaitAfterTakeOut(Replay& replay) {
    const auto tick = [&] { replay.pacer.Tick(); };
    if (replay.committed)
        replay.errors.Run(tick);
    else
        OvCatchGuard(tick, [&] { ForgetRecorded(replay); });
}

// Whatever host code of the replay disposes of (a document closed from the
// waiting routine, an Unplug that disposes of another object) leaves the
// replay's lists, which are read after host code by pointer. An object not
// yet unplugged goes as any live object does: its storage is no longer the
// manager's. One whose Unplug runs or has run belongs to the manager: the
// disposal fails the take-out assertion where the destruction is told, and
// its storage stays kept until the next save point.
void AUndoMgrMem::LeaveReplay(const AUndoable* object) { LeaveReplayLists(object, false); }

// A document read into an object (from host code of the replay) makes it a
// new object, the host's, which the level no longer names: the replay
// neither takes it out nor gives it back, nor disposes of it should it fail.
// Read into while or after its Unplug ran, it is the host's all the same
// (it holds what it reads into): its storage is no longer kept, and the
// take-out goes on as for an object disposed of there.
void AUndoMgrMem::ReadOutOfReplay(const AUndoable* object) { LeaveReplayLists(object, true); }

void AUndoMgrMem::LeaveReplayLists(const AUndoable* object, bool readInto) {
    Replay* replay = replaying;
    if (!replay) return;
    DropFrom(replay->created, object);
    DropFrom(replay->takenOn, object);
    DropFrom(replay->remadeOut, object);
    std::vector<Replay::Forgotten>& forgotten = replay->forgotten;
    forgotten.erase(std::remove_if(forgotten.begin(), forgotten.end(),
                                   [object](const Replay::Forgotten& f) { return f.object == object; }),
                    forgotten.end());
    std::vector<AUndoable*>& out = replay->takenOut;
    const auto at = std::find(out.begin(), out.end(), object);
    if (at == out.end()) return;
    const auto index = static_cast<size_t>(at - out.begin());
    const bool unplugged = object == replay->unplugging || index < replay->unplugged;
    if (object == replay->unplugging) {
        RemoveLive(object->GetLifeID());
        replay->unplugging = nullptr;
    } else if (index < replay->unplugged) {
        --replay->unplugged;
    }
    auto* storage = const_cast<AUndoable*>(object);
    if ((readInto || !unplugged) && FindID(storage) != 0) ForgetID(storage);
    out.erase(at);
}

// The first Unplug raised: nothing has left the tables. The objects the
// level names get back the state the inverse level recorded (that Unplug
// may have changed some before it raised), and the replay is undone as when
// phase 1 fails.
void AUndoMgrMem::ReturnTakenOut(Replay& replay) {
    recording = 0;
    // Not restored: no pointer read back may find them.
    for (AUndoable* obj : replay.created) RemoveLive(obj->GetLifeID());
    ApplyInverse(replay);
    ForgetRecorded(replay);
}

// An object made again from its image and then taken out through its
// creation record was created and destroyed within the level: it exists
// neither before nor after the replay, and nothing else frees it. Its undo
// is off, so its destructor only takes its entries out.
void AUndoMgrMem::DisposeRemadeTakenOut(Replay& replay) {
    TakeEach(replay.remadeOut, [this](AUndoable* obj) {
        if (FindID(obj) == 0) obj->Dispose();
    });
}

// Phase 3: images, newest first, so that the oldest record wins. Once the
// replay is committed, the waiting routine's error waits for its end. A
// document closed meanwhile still gets every image: one not applied could
// leave a link to an object the replay took out.
void AUndoMgrMem::ApplyImages(Replay& replay) {
    unsigned char isNew = 0;
    int32_t classID = 0;
    int32_t lifeID = 0;
    const auto tick = [&] { replay.pacer.Tick(); };
    replay.level->ResetToEnd();
    while (replay.level->PrevObjectInfo(&isNew, &classID, &lifeID)) {
        if (isNew) continue;
        if (AUndoable* obj = FindObjectByLifeID(lifeID)) replay.level->CopyInto(obj, classID, lifeID);
        if (replay.committed)
            replay.errors.Run(tick);
        else
            tick();
    }
}

// Undoes phase 3: back to the state the inverse level recorded. The objects
// taken out return (their entries left room in the tables, so that this
// needs none), those made again leave (their storage is kept without
// running destructors, as for objects taken out). Links the host dropped in
// Unplug from objects the level does not name stay dropped: the host puts
// them back (the header says how).
void AUndoMgrMem::RestoreInverse(Replay& replay) {
    for (AUndoable* obj : replay.created) {
        RemoveLive(obj->GetLifeID());
        // Their images may have given them objects that live on, so their
        // destructors must not run; what is their own alone goes (an
        // attribute list's items).
        ovcore::detail::DropImageOfMadeAgain(obj);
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
    HandBackForgotten(replay);
    ApplyInverse(replay);
    ForgetTakenOn(replay);
    DropInverse(replay);
}

// The managers that listed an object taken out list it again. Its entry
// left room there; where another took it meanwhile, the object stays
// listed by this manager alone.
void AUndoMgrMem::HandBackForgotten(Replay& replay) {
    for (const Replay::Forgotten& f : replay.forgotten)
        if (f.manager->objList && !f.manager->FindObjectByLifeID(f.object->GetLifeID()))
            (void)ovcore::detail::RunSuppressed([&] { f.manager->AddLive(f.object); });
    replay.forgotten.clear();
}

// The images of the inverse level, which hold the state of every object the
// level names as it was before the replay. A failure here is only logged:
// the replay's own error passes on.
void AUndoMgrMem::ApplyInverse(Replay& replay) {
    AUndoLayer* inverse = replay.inverse;
    if (!inverse) return;
    (void)ovcore::detail::RunSuppressed([&] {
        unsigned char isNew = 0;
        int32_t classID = 0;
        int32_t lifeID = 0;
        if (inverse->IsClosed()) inverse->ResetToEnd();
        while (inverse->PrevObjectInfo(&isNew, &classID, &lifeID)) {
            if (isNew) continue;
            if (AUndoable* obj = FindObjectByLifeID(lifeID)) inverse->CopyInto(obj, classID, lifeID);
        }
    });
}

// Drops the inverse level; the level it displaced is listed again (in the
// room the inverse level held). The objects are as before the replay.
void AUndoMgrMem::DropInverse(Replay& replay) {
    AUndoLayer* inverse = replay.inverse;
    replay.inverse = nullptr;
    if (inverse && doneList->numItems && UndoLayerAt(doneList, 1) == inverse) UndoRemoveAt(doneList, 1);
    if (AUndoLayer* displaced = std::exchange(replay.displaced, nullptr)) doneList->InsertAt(displaced, 1);
    if (inverse) (void)ovcore::detail::RunSuppressed([&] { inverse->Dispose(); });
}

// Associations, newest first: attach to the living object, else detach. A
// routine that raises passes its error on once the others ran (their errors
// only logged).
void AUndoMgrMem::ApplyAssociations(AUndoLayer* level) {
    ovcore::ScopeExit rest([&] {
        while (level->CountAssociations() > 0)
            (void)ovcore::detail::RunSuppressed([&] { ApplyEachAssociation(level); });
    });
    ApplyEachAssociation(level);
    rest.Release();
}

void AUndoMgrMem::ApplyEachAssociation(AUndoLayer* level) {
    AAssociation* a = nullptr;
    while (level->PrevAssociation(&a)) {
        int32_t id = 0;
        aliasSpec_struct spec;
        a->GetAlias(id, spec);
        ovcore::ScopeExit release([&] { a->Dispose(); });
        if (AUndoable* obj = FindLive(id)) {
            if (spec.attach) ovcore::CallHost(spec.attach, obj, &spec);
        } else if (spec.detach) {
            ovcore::CallHost(spec.detach, nullptr, &spec);
        }
    }
}

// A manager the host disposed of from a replay's host code (its document
// closed) replays no further level: a later one would make objects again
// for a document that is gone, with nobody to free them.
void AUndoMgrMem::UndoToTime(int32_t time) {
    AsHostCall([&] {
        int32_t t = 0;
        while (!disposeWhenDone && GetLevelInfo(kUndoSide, 0, nullptr, 0, &t) && t >= time) ReplayOnce(true);
    });
}

void AUndoMgrMem::RedoToTime(int32_t time) {
    AsHostCall([&] {
        int32_t t = 0;
        while (!disposeWhenDone && GetLevelInfo(kRedoSide, 0, nullptr, 0, &t) && t < time) ReplayOnce(false);
    });
}

void AUndoMgrMem::Abort() {
    AsHostCall([&] {
        ReplayOnce(true);
        DisposeLevels(future);
    });
}
