// The memory undo manager's section of the system dump.
#pragma once

#include "ovcore/base/Export.h"
#include "ovcore/base/OvTypes.h"

OVCORE_API_BEGIN

class AUndoMgrMem;

/// The dump section "Undo Manager": the installed manager's Dump with
/// indent 0, or "UndoMgr not installed.\n". Raises what that Dump raises.
void UndoMgrDumpSection(PrintfRtn printf);
/// Counts `manager` as live and registers UndoMgrDumpSection as the
/// unflagged dump section "Undo Manager" unless it is registered already, so
/// that several managers (or one made again) list it once. Raises
/// "MEM_OUT_OF_MEMORY" and "DMP_TABLE_FULL" (the manager then stays counted,
/// for its destruction to balance). Writes nothing.
void UndoRegisterDumpSection(const AUndoMgrMem* manager);
/// Forgets `manager`; removes the section when no counted manager is left.
/// A manager never counted changes nothing. Raises nothing.
void UndoRemoveDumpSection(const AUndoMgrMem* manager);

OVCORE_API_END
