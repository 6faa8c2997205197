// Undoable objects: the notifications to the installed undo manager and the
// deferred deletion of objects whose storage the manager keeps.
#include "ovcore/objsys/AUndoable.h"

#include <cstring>
#include <exception>

#include "ovcore/mem/OvMemory.h"
#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/objsys/internal/ObjsysTesting.h"
#include "ovcore/objsys/internal/UndoableEnds.h"
#include "ovcore/objsys/internal/UndoableGone.h"
#include "ovcore/runtime/Fatal.h"
#include "ovcore/runtime/Hook.h"
#include "ovcore/runtime/UIThreadSafeInstalls.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/stream/AStream.h"

AUndoable* AUndoable::DeferredObject = nullptr;

namespace {
// Flag index -> bit of the lastSave word.
constexpr uint32_t kFlagMasks[4] = {0x80000000u, 0x40000000u, 0x20000000u, 0x10000000u};

uint32_t FlagMask(undoable_flag_t flag) { return flag >= 0 && flag < 4 ? kFlagMasks[flag] : 0; }

constexpr uint32_t kEnabledBit = 0x80000000u;

// Paces the host's waiting routine while many objects switch undo on or off.
uint32_t gWaitCounter = 0;  // unsigned: it passes 2^31 in a long-lived process

// Runs work from a destructor: its error passes on, unless another error is
// already unwinding, when raising would end the process; it is logged then.
template <class Work>
void RunInDestructor(Work&& work) {
    if (std::uncaught_exceptions() == 0) {
        work();
        return;
    }
    ovcore::detail::RunSuppressed(work);
}

void NoOtherManagers(AUndoable*, AUndoMgr*) {}
constinit ovcore::detail::Hook<ovcore::detail::UndoableGoneProc> gUndoableGone{&NoOtherManagers};
void NoManagerKnows(AUndoable*) {}
constinit ovcore::detail::Hook<ovcore::detail::UndoableLeavesProc> gUndoableLeaves{&NoManagerKnows};
void NoRoomNeeded(AUndoMgr*, int64_t) {}
constinit ovcore::detail::Hook<ovcore::detail::UndoableEndsProc> gUndoableEnds{&NoRoomNeeded};
}  // namespace

ovcore::detail::UndoableGoneProc ovcore::detail::SetUndoableGoneHook(UndoableGoneProc routine) {
    return gUndoableGone.Set(routine);
}

ovcore::detail::UndoableLeavesProc ovcore::detail::SetUndoableLeavesHook(UndoableLeavesProc routine) {
    return gUndoableLeaves.Set(routine);
}

ovcore::detail::UndoableEndsProc ovcore::detail::SetUndoableEndsHook(UndoableEndsProc routine) {
    return gUndoableEnds.Set(routine);
}

void ovcore::detail::ReserveUndoableEnds(int64_t count) {
    if (AUndoMgr* manager = AUndoMgr::GetUndoMgr(); manager && count > 0) gUndoableEnds.Get()(manager, count);
}

OV_DEFINE_PERSISTENT(AUndoable)

// What the manager records of the end (the image, room for its note of the
// end) comes before anything goes: a disposal it cannot record raises with
// the object as it was, where the destructor could only let it go unrecorded.
// A disposal from a destructor while another error unwinds cannot raise: its
// error is logged and the object goes, as the destructor's own would be.
void AUndoable::Dispose() {
    if ((lastSave & kEnabledBit) && AUndoMgr::GetUndoMgr()) {
        RunInDestructor([this] {
            SaveUndoState();
            ovcore::detail::ReserveUndoableEnds(1);
        });
    }
    Unplug();
    AObject::Dispose();
}

AObject* AUndoable::Copy() {
    auto* copy = static_cast<AUndoable*>(APortable::Copy());
    // A copy is a new object the manager has no record of.
    copy->lifeID = 0;
    copy->lastSave = 0;
    return copy;
}

// The undoable part writes no class mark: under a store descriptor it adds
// nothing to its object's body (a placeholder's body is exactly its kept
// bytes), under an undo descriptor just the "lastSave" Long.
void AUndoable::Put(AStream* stream, AIODesc* descriptor) {
    APortable::Put(stream, descriptor);
    if (descriptor->GetIOKind() == kIOKindUndo) stream->WriteLong("lastSave", static_cast<int32_t>(lastSave));
}

void AUndoable::Get(AStream* stream, AIODesc* descriptor) {
    APortable::Get(stream, descriptor);
    if (descriptor->GetIOKind() == kIOKindUndo) {
        lastSave = static_cast<uint32_t>(stream->ReadLong("lastSave"));
    } else {
        // Read from a document: undo off and no life id. The managers that
        // list the object forget it first: it is no longer the object their
        // levels name (those bring it back as one destroyed), and with no id
        // its destruction would tell none of them.
        if (lifeID != 0) gUndoableLeaves.Get()(this);
        lastSave = 0;
        lifeID = 0;
    }
}

void AUndoable::SaveUndoState() {
    AUndoMgr* manager = AUndoMgr::GetUndoMgr();
    if (manager && (lastSave & kEnabledBit)) manager->ObjectChanging(this);
}

// The bit changes only after the manager returned, so a raising
// notification leaves the word as it was. The image ObjectChanging takes has
// the old bit: undoing the level switches undo back.
void ResetUndoableWaitCounterForTesting() { gWaitCounter = 0; }

void AUndoable::SetUndoability(unsigned char enable, unsigned char isNew) {
    AUndoMgr* manager = AUndoMgr::GetUndoMgr();
    if (!manager) return;
    if (gWaitCounter++ % 20 == 0) {
        (void)DisplayWait(0, -1);
        // The host's routine may have uninstalled and disposed of the manager.
        manager = AUndoMgr::GetUndoMgr();
        if (!manager) return;
    }
    if (enable) {
        if (lastSave & kEnabledBit) return;
        if (isNew)
            manager->ObjectCreating(this);
        else
            manager->ObjectChanging(this);
        lastSave |= kEnabledBit;
    } else if (lastSave & kEnabledBit) {
        manager->ObjectChanging(this);
        lastSave &= ~kEnabledBit;
    }
}

void AUndoable::SaveUndoStateInDestructor() {
    RunInDestructor([this] { SaveUndoState(); });
}

void ovcore::detail::KeepDyingUndoable(AUndoable* object) {
    AUndoable*& DeferredObject = AUndoable::DeferredObject;  // the assertion's own words
    if (OV_CHECK(DeferredObject == NULL)) DeferredObject = object;
}

AUndoable::~AUndoable() noexcept(false) {
    AUndoMgr* manager = AUndoMgr::GetUndoMgr();
    // Managers not installed may know the object too; they hear first, so
    // that the installed one may go meanwhile without being named after.
    // When one of them keeps the storage, it stays that manager's.
    if (lifeID != 0) gUndoableGone.Get()(this, manager);
    if (DeferredObject == this) return;
    if (!manager) return;
    RunInDestructor([&] {
        if (manager->ObjectDestructing(this)) {
            OV_ASSERT(DeferredObject == NULL);
            DeferredObject = this;
        }
    });
}

void AUndoable::operator delete(void* objStorage) {
    if (DeferredObject) {
        if (OV_CHECK(DeferredObject == objStorage)) {
            // The manager owns the storage now.
            DeferredObject = nullptr;
            return;
        }
    }
    OvDispose(objStorage);
}

void AUndoable::operator delete(void* objStorage, size_t) { operator delete(objStorage); }

void AUndoable::SetLastSave(int32_t generation) {
    lastSave = (lastSave & ~kGenerationMask) | (static_cast<uint32_t>(generation) & kGenerationMask);
}

// The routines get the caller's own spec, not a copy: an attach or detach
// routine may keep or update what it describes.
void AUndoable::AttachAlias(const aliasSpec_struct& spec) {
    AUndoMgr* manager = AUndoMgr::GetUndoMgr();
    if (spec.tag != 0 && manager && (lastSave & kEnabledBit)) (void)manager->ObjectAssociating(this, spec);
    auto* own = const_cast<aliasSpec_struct*>(&spec);
    if (own->attach) own->attach(this, own);
}

void AUndoable::DetachAlias(const aliasSpec_struct& spec) {
    if (spec.tag == 0) return;
    AUndoMgr* manager = AUndoMgr::GetUndoMgr();
    // The manager may record the association and detach when its level goes.
    if (manager && (lastSave & kEnabledBit) && manager->ObjectDisassociating(this, spec)) return;
    auto* own = const_cast<aliasSpec_struct*>(&spec);
    if (own->detach) own->detach(this, own);
}

unsigned char AUndoable::IsUndoableFlagSet(undoable_flag_t flag) const {
    return (lastSave & FlagMask(flag)) != 0;
}
void AUndoable::SetUndoableFlag(undoable_flag_t flag) { lastSave |= FlagMask(flag); }
void AUndoable::ClearUndoableFlag(undoable_flag_t flag) { lastSave &= ~FlagMask(flag); }

void AUndoable::IUndoable(unsigned char) {
    IPortable();
    lifeID = 0;
}
