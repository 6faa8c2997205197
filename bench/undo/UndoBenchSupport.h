// What the undo benchmarks share: the library and the undoable node class,
// brought up once per process.
#pragma once

#include "ovcore/objsys/PClassRegistry.h"

#include "bench/support/LibraryBringUp.h"
#include "tests/undo/UndoNode.h"

namespace ubench {

inline void BringUpUndo() {
    static bool done = false;
    if (done) return;
    done = true;
    benchsupport::BringUpLibrary();
    if (FindPCID("UNode") == 0) undotest::UNode::Register();
}

}  // namespace ubench
