#include "ovcore/undo/UndoDumpSection.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "ovcore/ThreadAnnotations.h"
#include "ovcore/objsys/AUndoMgr.h"
#include "ovcore/runtime/DumpSections.h"
#include "ovcore/runtime/XError.h"

namespace {

// The managers that registered the section. The section prints whichever
// manager is installed, so one entry serves them all; it goes with the last
// of them. Kept by identity rather than as a count, so that a manager whose
// initialiser failed, or one that was only copied, cannot unbalance it.
ovcore::detail::Mutex& OwnersLock() {
    static ovcore::detail::Mutex lock;
    return lock;
}
std::vector<const AUndoMgrMem*>& Owners() OV_REQUIRES(OwnersLock()) {
    static std::vector<const AUndoMgrMem*> owners;
    return owners;
}

}  // namespace

void UndoMgrDumpSection(PrintfRtn printf) {
    if (AUndoMgr* manager = AUndoMgr::GetUndoMgr())
        manager->Dump(printf, 0);
    else
        printf("UndoMgr not installed.\n");
}

void UndoRegisterDumpSection(const AUndoMgrMem* manager) {
    // The section is installed under the owners' lock (one section for all
    // of them); its refusal, or running out of memory, is logged once the
    // lock is given back.
    const ovcore::detail::RaiseLogDeferred deferLog;
    ovcore::detail::MutexHeld hold(OwnersLock());
    bool stored = true;
    try {
        Owners().push_back(manager);
    } catch (const std::bad_alloc&) {
        stored = false;
    }
    if (!stored) +XError("MEM_OUT_OF_MEMORY", 0);
    if (!DmpIsInstalled(UndoMgrDumpSection)) DmpInstall(UndoMgrDumpSection, "Undo Manager", false);
}

void UndoRemoveDumpSection(const AUndoMgrMem* manager) {
    ovcore::detail::MutexHeld hold(OwnersLock());
    auto& owners = Owners();
    auto it = std::find(owners.begin(), owners.end(), manager);
    if (it == owners.end()) return;
    owners.erase(it);
    if (owners.empty()) DmpRemove(UndoMgrDumpSection);
}
