// The notices every live undo manager hears, installed or not, when an
// undoable object with a life id is destroyed, or leaves undo as a document
// is read into it: a manager would otherwise keep the object in its life-id
// table, and read it once freed. The memory undo manager installs the
// routines; the fallbacks do nothing.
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

/// Told from a document's Get of an object whose life id is not 0, before
/// the id goes: every live manager forgets the object, which stays live and
/// the host's (no storage kept, no end noted). It must not raise.
using UndoableLeavesProc = void (*)(AUndoable* object);

/// Installs routine (null puts the do-nothing fallback back); answers the
/// routine it replaces. Raises nothing.
UndoableLeavesProc SetUndoableLeavesHook(UndoableLeavesProc routine);

}  // namespace ovcore::detail
