// The notice every live undo manager hears when an undoable object with a
// life id is destroyed, installed or not: a manager not installed would
// otherwise keep the freed object in its life-id table. The memory undo
// manager installs the routine; the fallback does nothing.
//
// Threads: as the undo system, one thread at a time; the hook is atomic.
#pragma once

class AUndoable;
class AUndoMgr;

namespace ovcore::detail {

/// Told from ~AUndoable of an object whose life id is not 0, before the
/// installed manager (installed, possibly null) hears of it; the routine
/// tells every other live manager. It must not raise.
using UndoableGoneProc = void (*)(AUndoable* object, AUndoMgr* installed);

/// Installs routine (null puts the do-nothing fallback back); answers the
/// routine it replaces. Raises nothing.
UndoableGoneProc SetUndoableGoneHook(UndoableGoneProc routine);

}  // namespace ovcore::detail
