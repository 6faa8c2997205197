// The memory undo manager's recording: the images of objects created and
// changed, their destruction, objects held with a level, and the pointers
// an image writes and reads, named by life id.
#include <cstdint>
#include <cstdio>

#include "ovcore/base/HostCall.h"
#include "ovcore/base/ScopeExit.h"
#include "ovcore/debug/DebugFlags.h"
#include "ovcore/lists/AHashTable.h"
#include "ovcore/objsys/APortable.h"
#include "ovcore/objsys/AUndoable.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AStream.h"
#include "ovcore/undo/AUndoLayer.h"
#include "ovcore/undo/AUndoMgrMem.h"
#include "ovcore/undo/internal/UndoMgrLevels.h"
#include "ovcore/undo/internal/UndoMgrTables.h"

// The assertion's own words: the object is an undoable one.
#define member(p, Cls) ((p) != nullptr && (p)->IsInstanceOf(#Cls))

namespace {
using ovcore::detail::UndoLifeKey;
using ovcore::detail::UndoLiveItem;
}  // namespace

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
    RefuseWhileWriting(nullptr);
    (void)Bracket([&] {
        if (Tracing()) dprintf("Creating undoable object: %s\n", object->ClassName());
        if (!undoRedoMode) {
            if (ImagedInCurrentLevel(object)) OV_ASSERT_FAILED("obj->GetLastSave() != currentGeneration");
            Know(object);
        }
        RecordImage(object, 1);
    });
}

// From the Put of an image being written (a host's Put that disposes of,
// changes or makes an undoable object), a record would land inside that
// image, and so would the walk that answers whether the level holds one:
// refused before anything is asked or written, the object as it was. A
// change of an object this manager noted in the level (outside a replay)
// records nothing, and its note answers without a walk: it goes on.
void AUndoMgrMem::RefuseWhileWriting(const AUndoable* changed) {
    AUndoLayer* layer = CurrentLayer();
    if (!layer || !layer->IsWriting()) return;
    if (changed && !undoRedoMode && NotedIn(layer, changed)) return;
    +XError("UNDO_RECORD_UNDER_WAY", 0);
}

bool AUndoMgrMem::NotedIn(const AUndoLayer* layer, const AUndoable* object) const {
    const int32_t id = object->GetLifeID();
    UndoLiveItem item{};
    return id != 0 && objList->LocateItem(UndoLifeKey(id), &item, nullptr) && item.object == object &&
           item.level == layer->GetMark();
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
    UndoLiveItem item{};
    int32_t hint = -1;
    const bool listed = objList->LocateItem(UndoLifeKey(id), &item, &hint) && item.object == object;
    if (listed && item.level == layer->GetMark()) return true;
    if (layer->GetNumObjects() == 0 || !layer->HoldsRecordOf(id)) return false;
    if (listed) {
        item.level = layer->GetMark();
        objList->SetItemAtHint(&item, hint);
    }
    return true;
}

void AUndoMgrMem::NoteRecorded(const AUndoable* object, AUndoLayer* layer) {
    UndoLiveItem item{};
    int32_t hint = -1;
    if (!objList->LocateItem(UndoLifeKey(object->GetLifeID()), &item, &hint) || item.object != object) return;
    item.level = layer->GetMark();
    objList->SetItemAtHint(&item, hint);
}

// Host code a replay runs (its waiting routine) may change or dispose of an
// object too: once imaged in the inverse level, it records no more, as
// outside a replay. A disposal calls it from the destructor of each class
// of the object, and those of its bases would record images under their own
// class ids, which a redo would make again as the base class.
void AUndoMgrMem::ObjectChanging(AUndoable* object) {
    if (!recording) return;
    RefuseWhileWriting(object);
    (void)Bracket([&] {
        if (ImagedInCurrentLevel(object)) {
            // Already imaged in this level (say, before an undo took the
            // history back to it): nothing to record, but a change outside
            // a replay still ends the redo history, which would otherwise
            // overwrite it.
            if (!undoRedoMode) DisposeLevels(future);
            return;
        }
        LogImage(object);
    });
}

// A replay's own record of an object its level names (each once): every
// call records.
void AUndoMgrMem::ImageReplayed(AUndoable* object) {
    if (!recording) return;
    RefuseWhileWriting(object);
    (void)Bracket([&] { LogImage(object); });
}

void AUndoMgrMem::LogImage(AUndoable* object) {
    if (Tracing()) dprintf("Logging before-image of undoable object: %s\n", object->ClassName());
    if (!undoRedoMode) Know(object);
    RecordImage(object, 0);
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
    LeaveReplay(object);
    UndoLiveItem found{};
    if (!objList->LocateItem(UndoLifeKey(object->GetLifeID()), &found, nullptr)) return DisposedTwice(object);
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
    AUndoMgrMem* manager = context ? static_cast<AUndoMgrMem*>(context) : ovcore::detail::UndoInstalledMem();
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
    AUndoMgrMem* manager = context ? static_cast<AUndoMgrMem*>(context) : ovcore::detail::UndoInstalledMem();
    if (id == 0 || !manager) return nullptr;
    return manager->FindLive(id);
}
