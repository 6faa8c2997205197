// The items of the memory undo manager's tables, and the installed manager
// as the pointer callbacks find it.
//
// Threads: as AUndoMgrMem, one thread at a time.
#pragma once

#include <cstdint>

#include "ovcore/undo/AUndoMgrMem.h"

namespace ovcore::detail {

// objList item: keyed by the life id in its first word; level is the mark
// of the level of this manager that last took the object's record.
struct UndoLiveItem {
    int32_t lifeID;
    int32_t level;
    AUndoable* object;
};
// deadList item: keyed by the storage pointer in its first word.
struct UndoDeadItem {
    void* storage;
    int32_t lifeID;
    int32_t pad;
};

inline void* UndoLifeKey(int32_t lifeID) { return reinterpret_cast<void*>(static_cast<intptr_t>(lifeID)); }

/// The installed manager when it is an AUndoMgrMem, else null. Raises nothing.
AUndoMgrMem* UndoInstalledMem();
/// Called by a manager as it goes, so that UndoInstalledMem never answers it.
void UndoForgetInstalledMem(const AUndoMgrMem* manager);

}  // namespace ovcore::detail
