// Undoable objects. The undo manager's notifications join these operations
// when the manager exists; until then they behave as with no manager
// installed.
#include "ovcore/objsys/AUndoable.h"

#include <cstring>

#include "ovcore/objsys/PClassRegistry.h"
#include "ovcore/stream/AStream.h"

namespace {
// Flag index -> bit of the lastSave word.
constexpr uint32_t kFlagMasks[4] = {0x80000000u, 0x40000000u, 0x20000000u, 0x10000000u};

uint32_t FlagMask(undoable_flag_t flag) { return flag >= 0 && flag < 4 ? kFlagMasks[flag] : 0; }
}  // namespace

void AUndoable::PCRegister() { PClassAdd(static_cast<int32_t>(kClassID), "AUndoable", RegNew); }

APortable* AUndoable::RegNew() { return new AUndoable; }

void AUndoable::Dispose() {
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
        // Read from a document: undo off and no life id.
        lastSave = 0;
        lifeID = 0;
    }
}

void AUndoable::SaveUndoState() {}

void AUndoable::SetUndoability(unsigned char, unsigned char) {}

void AUndoable::SetLastSave(int32_t generation) {
    lastSave = (lastSave & ~kGenerationMask) | (static_cast<uint32_t>(generation) & kGenerationMask);
}

// The routines get the caller's own spec, not a copy: an attach or detach
// routine may keep or update what it describes.
void AUndoable::AttachAlias(const aliasSpec_struct& spec) {
    auto* own = const_cast<aliasSpec_struct*>(&spec);
    if (own->attach) own->attach(this, own);
}

void AUndoable::DetachAlias(const aliasSpec_struct& spec) {
    if (spec.tag == 0) return;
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
