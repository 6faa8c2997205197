// What the memory undo manager's files share: positions in its level lists,
// and the bracket around its calls that may reach host code.
//
// Threads: as AUndoMgrMem, one thread at a time.
#pragma once

#include <cstdint>

#include "ovcore/lists/COvList.h"
#include "ovcore/runtime/XError.h"
#include "ovcore/undo/AUndoLayer.h"
#include "ovcore/undo/AUndoMgrMem.h"

namespace ovcore::detail {

// The lists hold their newest level last, so that adding and taking the
// newest level moves nothing; positions here count from the newest (1).
inline AUndoLayer* UndoLayerAt(COvList* list, int32_t position) {
    return static_cast<AUndoLayer*>(list->NthItem(list->numItems - position + 1));
}

inline void UndoRemoveAt(COvList* list, int32_t position) { list->DeleteItem(list->numItems - position + 1); }

}  // namespace ovcore::detail

// Host code the manager reaches (a replay's waiting routine or Unplug, a
// level's detach or held object's Dispose, an image's Put) may dispose of
// the manager: the disposal waits until the outermost call ends, so that
// nothing below runs on a freed manager.
template <class Work>
bool AUndoMgrMem::Bracket(Work&& work) {
    ++hostCallDepth;
    const auto leave = [this] {
        if (--hostCallDepth > 0 || !disposeWhenDone) return false;
        disposeWhenDone = 0;
        Dispose();
        return true;
    };
    OvCatchGuard(work, [&] { (void)ovcore::detail::RunSuppressed([&] { (void)leave(); }); });
    return !leave();
}

template <class Work>
void AUndoMgrMem::AsHostCall(Work&& work) {
    RefuseDuringReplay();
    (void)Bracket(work);
}
