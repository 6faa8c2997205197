// The undo-manager interface: the process-wide slot and the do-nothing base.
#include "ovcore/objsys/AUndoMgr.h"

namespace {
// The installed manager; the undo system is used from one thread at a time.
AUndoMgr* gUndoMgr = nullptr;
}  // namespace

// Replaces the slot's pointer and nothing more: the previous manager is not disposed of, so its
// owner must still do that. Null empties the slot.
void AUndoMgr::SetUndoMgr(AUndoMgr* manager) { gUndoMgr = manager; }
// Null until a manager has been installed, so callers must test the result.
AUndoMgr* AUndoMgr::GetUndoMgr() { return gUndoMgr; }

void AUndoMgr::ObjectDisable(AUndoable*) {}
void AUndoMgr::ObjectEnable(AUndoable*, unsigned char) {}
void AUndoMgr::ObjectCreating(AUndoable*) {}
void AUndoMgr::ObjectChanging(AUndoable*) {}
unsigned char AUndoMgr::ObjectAssociating(AUndoable*, const aliasSpec_struct&) { return 0; }
unsigned char AUndoMgr::ObjectDisassociating(AUndoable*, const aliasSpec_struct&) { return 0; }
unsigned char AUndoMgr::ObjectDestructing(AUndoable*) { return 0; }
// Unlike the empty hooks around it, this one acts: the base keeps no history that could hold the
// object, so it calls Dispose at once. Null is skipped.
void AUndoMgr::AddRef(AObject* object) {
    if (object) object->Dispose();
}
unsigned char AUndoMgr::IsThereACurrentLayer() { return 0; }
void AUndoMgr::SavePoint(char*) {}
void AUndoMgr::MergeSavePoint() {}
void AUndoMgr::Undo() {}
void AUndoMgr::Redo() {}
void AUndoMgr::UndoToTime(int32_t) {}
void AUndoMgr::RedoToTime(int32_t) {}
// The buffer passed in is left untouched; only the null result tells the caller there is no name.
char* AUndoMgr::GetUndoNameCopy(char*) { return nullptr; }
char* AUndoMgr::GetRedoNameCopy(char*) { return nullptr; }
int32_t AUndoMgr::NumLevels(UndoRedo_t) { return 0; }
// Answers 0 without writing to either output, in keeping with NumLevels, which reports no levels.
unsigned char AUndoMgr::GetLevelInfo(UndoRedo_t, int32_t, char*, int32_t, int32_t*) { return 0; }
int32_t AUndoMgr::GetGenerationNum() { return 0; }
void AUndoMgr::Clear() {}
void AUndoMgr::ClearPast() {}
void AUndoMgr::ClearFuture() {}
void AUndoMgr::Abort() {}
int32_t AUndoMgr::WringMemory(int32_t, unsigned char) { return 0; }

void UndoSystemClassInit() {}
