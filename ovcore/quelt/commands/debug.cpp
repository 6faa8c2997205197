// The debug subsystems of the components: each declares its table beside
// the ids (DebugSubsystemDeclaration), so the list is never kept here.
#include "ovcore/debug/DebugFlags.h"
#include "ovcore/quelt/commands/ComponentCommands.h"

void QueltRegisterDebugSubsystems() { dbgRegDeclaredSubSystems(); }
