// Room in the installed undo manager for its note of undoable objects' ends,
// asked for before anything goes: once an object's image is taken and that
// room made, its destruction asks the manager for no memory, so a disposal
// the manager cannot record fails before the object (or the first of many)
// goes. The memory undo manager installs the routine; the fallback does
// nothing.
//
// Threads: as the undo system, one thread at a time; the hook is atomic.
#pragma once

#include <cstdint>

class AUndoMgr;

namespace ovcore::detail {

/// Makes room in installed (not null) for its note of count more ends.
/// Raises "MEM_OUT_OF_MEMORY" (no room made, nothing else changed).
using UndoableEndsProc = void (*)(AUndoMgr* installed, int64_t count);

/// Installs routine (null puts the do-nothing fallback back); answers the
/// routine it replaces. Raises nothing.
UndoableEndsProc SetUndoableEndsHook(UndoableEndsProc routine);

/// Room in the installed manager (none: nothing) for the ends of count
/// undoable objects whose undo is on, each already imaged for the level.
/// Raises what the routine raises.
void ReserveUndoableEnds(int64_t count);

}  // namespace ovcore::detail
